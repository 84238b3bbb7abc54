// server/exec/match.h -- evaluation of a WHERE list against one row, and the row order of an
// ORDER BY list.
//
// Both work on rows of a bound table (binding.h): every entry carries its field's type and
// length, and the offset list gives each entry's slot. A comparison has the row's value on the
// left and the condition's value on the right.
#ifndef NORV_SERVER_EXEC_MATCH_H
#define NORV_SERVER_EXEC_MATCH_H

struct CacheEntry;
struct CondDesc;
struct OrderDesc;

// 1 when the row satisfies the list, 0 when not, -1 with errorText set on error. Conditions are
// combined strictly from left to right by their own connectives, with no precedence and no
// short cut: every condition is evaluated. An empty list gives 1.
int matchRow(CacheEntry* entry, const unsigned char* row, CondDesc* conds, const int* offsets);

// -1, 0 or 1; negative when a comes first in the order of the list. A present row comes before
// an absent one.
int compareRows(const unsigned char* a, const unsigned char* b, OrderDesc* orders,
                const int* offsets);

// The six comparison operators on two numbers or two unsigned bytes: 1 or 0.
int compareInt(int left, int right, int op);
int compareReal(double left, double right, int op);
int compareByte(unsigned char left, unsigned char right, int op);

// Comparison of a CHAR slot's value bytes with a text (bounded by the field length), or LIKE /
// NOT LIKE. 1 or 0; -1 when a LIKE evaluation failed.
int compareChar(const unsigned char* slot, const char* text, int op, int length);

// Installs the pattern engine's error hook and allocator. Called once at start-up (likeMatch
// installs them itself when that has not happened, as in tests).
void installPatternHooks();

// True when LIKE with this pattern is answered by byte comparisons, so it cannot fail.
bool likeCannotFail(const char* pattern);

class LikePatterns;

// A statement's own compiled LIKE patterns, the ones LIKE uses while the scope lasts; the query
// entry holds one for each statement. Outside every scope the process's own set is used.
class LikePatternsScope {
 public:
  LikePatternsScope();
  ~LikePatternsScope();
  LikePatternsScope(const LikePatternsScope&) = delete;
  LikePatternsScope& operator=(const LikePatternsScope&) = delete;

 private:
  LikePatterns* own_;
  LikePatterns* saved_;
};

// Releases the patterns the running statement compiled. The dispatcher calls it when a
// statement's handler is done.
void releaseLikePatterns();

// LIKE of the slot's text (at most length bytes, up to its first NUL) against the pattern: 1 on
// a match, 0 on none, -1 with "Evaluation of LIKE clause failed" when the pattern matcher
// reported an error (the engine's reason goes to the error level first). Patterns are translated
// and compiled once per statement (until releaseLikePatterns); a pattern that is a literal with at
// most a leading and a trailing run of "%" is answered by comparing bytes, with the engine's
// answers.
int likeMatch(const unsigned char* slot, const char* pattern, int length);

#endif
