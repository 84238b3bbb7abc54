// server/pattern/regex_internal.h -- what the engine's own files share beyond the public header:
// the calls into the installed hooks, and the matcher's tuning and work figures, which tests and
// the benchmark read and adjust. The server never includes this file.
#ifndef NORV_SERVER_PATTERN_REGEX_INTERNAL_H
#define NORV_SERVER_PATTERN_REGEX_INTERNAL_H

#include <stddef.h>

#include "server/pattern/regex.h"

// Hands message to the installed error hook.
void rxReportError(const char* message);

// Calls the installed tick hook; its result (0 when none is installed).
int rxHostTick();

// Allocate / release through the installed allocator, naming the calling statement.
void* rxAlloc(size_t size, const char* file, int line);
void rxRelease(void* block, const char* file, int line);
#define RX_ALLOC(size) rxAlloc((size), __FILE__, __LINE__)
#define RX_RELEASE(block) rxRelease((block), __FILE__, __LINE__)

// Limits and switches of the matcher. Production keeps the defaults; tests lower the limits to
// reach them cheaply and switch the memo off to compare results with and without it.
struct RxTuning {
  int maxDepth = RX_MAX_DEPTH;          // nested matcher calls allowed
  size_t memoLimit = RX_MEMO_LIMIT;     // bytes of failure memo per rxExec
  long long stepLimit = RX_STEP_LIMIT;  // matcher steps per rxExec
  int memoAfter = 32;                   // failed calls seen before the memo is set up
  bool memoEnabled = true;              // false: plain backtracking (tests only)
};
RxTuning& rxTuning();

// Work done by the most recent rxExec, for tests and the benchmark.
struct RxExecStats {
  long long calls = 0;     // matcher calls made (memo hits included)
  long long memoHits = 0;  // calls answered from the memo
  long long steps = 0;     // work counted against RxTuning::stepLimit
  int peakDepth = 0;       // deepest nesting reached
  size_t memoBytes = 0;    // memo memory allocated
};
const RxExecStats& rxLastExecStats();

#endif  // NORV_SERVER_PATTERN_REGEX_INTERNAL_H
