// server/pattern/regex.h -- the regular-expression engine behind LIKE, and the LIKE translation.
//
// The engine compiles an expression into a byte-coded node program (rxCompile) and matches it
// against NUL-terminated texts by backtracking (rxExec). It includes nothing of the server: the
// host installs an error hook and, if it wants, its own allocator. Until it does, errors go
// nowhere and memory comes from malloc/free.
//
// Expression syntax: branches separated by "|"; pieces are an atom optionally followed by "*",
// "+" or "?"; atoms are "(" expression ")" (a numbered group, at most RX_MAX_GROUPS), "^" (start
// of text), "$" (end of text), "." (any byte), "[set]" / "[^set]" with ranges, a backslash and any
// byte (that byte), or a run of ordinary bytes. Matching is case-sensitive and byte-wise.
//
// Guards: the matcher remembers every (node, position) pair that has failed during one rxExec,
// so no pair is tried twice and the cost stays polynomial; it allows at most RX_MAX_DEPTH nested
// matcher calls, at most RX_MEMO_LIMIT bytes of remembered failures and at most RX_STEP_LIMIT
// steps of work (a matcher call, or one candidate end of a repetition tried), so that no single
// match holds its caller for long. Past any bound it reports an error through the hook and
// rxExec returns 0.
//
// Not thread-safe: the hooks are process-wide. Compilation and matching keep their working state
// per call, so one program may be executed many times, also from inside a hook.
//
// Use from the server (once at start-up, then per LIKE evaluation):
//   setPatternErrorHook(patternError);                  // sets patternFailed
//   setPatternTickHook(statementTimeCheck);             // optional: stops a statement's match
//   setPatternAllocator(trackedMallocRaw, trackedFree);
//   ...
//   likeToRegex(pattern, expr, likeRegexSize(pattern)); // expr: at least that many bytes
//   patternFailed = 0;
//   RxProgram* prog = rxCompile(expr);                  // null after an error
//   int found = rxExec(prog, subject);                  // a null program is reported, gives 0
//   rxFree(prog);                                       // then patternFailed decides
#ifndef NORV_SERVER_PATTERN_REGEX_H
#define NORV_SERVER_PATTERN_REGEX_H

#include <stddef.h>

constexpr int RX_GROUP_SLOTS = 25;             // entry 0 is the whole match, 1..24 the groups
constexpr int RX_MAX_GROUPS = 24;              // groups a pattern may open
constexpr int RX_MAX_PROGRAM = 32767;          // bytes; a node program must stay below this
constexpr int RX_MAX_DEPTH = 5000;             // nested matcher calls during one rxExec
constexpr size_t RX_MEMO_LIMIT = 32u << 20;    // bytes of failure memo during one rxExec
constexpr long long RX_STEP_LIMIT = 10000000;  // matcher steps during one rxExec
constexpr long long RX_TICK_INTERVAL = 1024;   // steps between two calls of the tick hook

// A compiled expression: one allocation owned by the caller, released with rxFree.
struct RxProgram {
  const char* groupStart[RX_GROUP_SLOTS];  // after a match: start of the match / of group n,
  const char* groupEnd[RX_GROUP_SLOTS];    // and its end; null when the group took no part
  char firstChar;                          // byte every match begins with, 0 when unknown
  char anchored;                           // nonzero: a match can only begin at the text start
  const char* mustText;    // literal every match contains (into the program), or null
  int mustLength;          // its length in bytes
  int programSize;         // bytes of the node program, magic byte included
  unsigned char* program;  // the node program (same block): 0x9C, then the nodes
};

// Compiles pattern. Returns a new program, or null after reporting the error through the hook.
RxProgram* rxCompile(const char* pattern);

// Matches program against text (NUL-terminated) anywhere, unless the expression anchors it.
// Returns 1 on a match and fills groupStart/groupEnd (pointers into text), else 0. A null
// program or text, a damaged program, or a match past the guards reports an error and returns 0.
int rxExec(RxProgram* program, const char* text);

// Releases a program from rxCompile through the release hook; null is ignored.
void rxFree(RxProgram* program);

// The host's error routine: called with a short message for every error the engine detects,
// while compiling or matching. Null installs "ignore errors".
typedef void (*PatternErrorHook)(const char* message);
void setPatternErrorHook(PatternErrorHook hook);

// The host's progress check: called once every RX_TICK_INTERVAL steps of a match, so that a
// host bounding a whole statement's time can stop a long match. A nonzero return stops the
// match with the error "match interrupted". Null (the default) installs "never stop".
typedef int (*PatternTickHook)();
void setPatternTickHook(PatternTickHook hook);

// The host's allocator: alloc(size, file, line) returns a block (zero fill not needed) or null;
// release(block, file, line) frees one. file and line name the engine's calling statement. Passing
// null for both restores malloc/free. Change it only while no program from the old pair is live.
typedef void* (*PatternAllocFn)(size_t size, const char* file, int line);
typedef void (*PatternReleaseFn)(void* block, const char* file, int line);
void setPatternAllocator(PatternAllocFn alloc, PatternReleaseFn release);

// LIKE translation. The expression is "^", the translated pattern, "$":
//   "%", or a run of them       -> ".*"
//   "_"                         -> "."
//   "*", "+", "."               -> a backslash and the character (literal)
//   backslash, then "%" or "_"  -> that "%" or "_" alone (a literal; both bytes consumed)
//   backslash, then any other c -> a backslash and c: c literally, so "\[" opens no set and
//                                  "\\" is one literal backslash (both bytes consumed)
//   backslash as the last byte  -> a literal backslash (backslash, backslash)
//   any other byte              -> itself; "[", "]", "(", ")", "|", "?", "^", "$" keep their
//                                  meaning in the expression
// The expression has no length limit; it needs at most 2 * strlen(pattern) + 3 bytes.
//
// likeRegexSize: the exact bytes likeToRegex writes for pattern, its NUL included (0 for null).
// likeToRegex: writes the expression and its NUL into out. Returns the expression's length
// without the NUL, or -1 when pattern or out is null or outSize < likeRegexSize(pattern); then
// out (when outSize > 0) holds the empty string. Reports nothing through the error hook.
size_t likeRegexSize(const char* pattern);
int likeToRegex(const char* pattern, char* out, size_t outSize);

#endif  // NORV_SERVER_PATTERN_REGEX_H
