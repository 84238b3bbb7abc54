// server/pattern/pattern_bench.cpp -- figures for the pattern engine: LIKE evaluations per second
// as the server does them (translate, compile, match, release for every row), and the time and
// work of the patterns that freeze a plain backtracker. Prints figures; asserts nothing.
#include <stdio.h>
#include <string.h>
#include <time.h>

#include <string>
#include <vector>

#include "server/pattern/regex.h"
#include "server/pattern/regex_internal.h"

namespace {

// Monotonic clock, so a change of the system time cannot distort a measurement; only the
// difference of two calls means anything.
double nowSeconds() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return ts.tv_sec + ts.tv_nsec / 1e9;
}

std::string repeat(const std::string& s, int n) {
  std::string out;
  for (int i = 0; i < n; i++) out += s;
  return out;
}

// One LIKE evaluation the way the server makes it: returns 1, 0, or -1 on failure.
bool failed = false;
// rxExec returns 0 both for no match and after an error, so this flag is what tells the two apart.
void onError(const char*) { failed = true; }

int likeOnce(const char* pattern, const char* subject) {
  char local[1024];
  std::string big;
  char* expr = local;
  size_t need = likeRegexSize(pattern);
  // need counts the closing NUL, so a pattern whose expression takes exactly 1024 bytes still uses
  // the stack buffer.
  if (need > sizeof local) {
    big.resize(need);
    expr = &big[0];
  }
  likeToRegex(pattern, expr, need);
  // Cleared before compiling because rxCompile reports errors too; translation reports nothing
  // through the hook.
  failed = false;
  RxProgram* prog = rxCompile(expr);
  // After a failed compile prog is null: rxExec reports that and gives 0, and rxFree ignores it.
  int found = rxExec(prog, subject);
  rxFree(prog);
  return failed ? -1 : found;
}

// rows must not be empty, since the match percentage divides by the evaluations done. The clock is
// read only after a full pass over rows, and a failed evaluation counts as a non-match.
void typicalRate(const char* label, const char* pattern, const std::vector<std::string>& rows) {
  long long done = 0;
  int hits = 0;
  double start = nowSeconds();
  double elapsed = 0;
  while (elapsed < 0.5) {
    for (const std::string& row : rows) hits += likeOnce(pattern, row.c_str()) == 1;
    done += static_cast<long long>(rows.size());
    elapsed = nowSeconds() - start;
  }
  printf("%-34s %12.0f evaluations/s  (%d%% of rows match)\n", label, done / elapsed,
         static_cast<int>(100.0 * hits / done));
}

void timed(const char* label, const std::string& pattern, const std::string& subject) {
  double start = nowSeconds();
  int result = likeOnce(pattern.c_str(), subject.c_str());
  double ms = (nowSeconds() - start) * 1e3;
  // These are the figures of the latest rxExec, so they must be read before another evaluation.
  const RxExecStats& stats = rxLastExecStats();
  printf("%-46s %9.3f ms  result %2d  calls %10lld  memo hits %9lld  memo %7zu bytes  depth %d\n",
         label, ms, result, stats.calls, stats.memoHits, stats.memoBytes, stats.peakDepth);
}

}  // namespace

int main() {
  setvbuf(stdout, nullptr, _IOLBF, 0);
  setPatternErrorHook(onError);

  std::vector<std::string> names;
  static const char* kNames[] = {"John",  "Joan",     "Jo",   "Ajo", "Johanna",
                                 "Peter", "Jonathan", "Mary", "jo",  "Joseph"};
  // Row 13 is "Ajo" plus six "x": 13 % 10 picks the name, 13 % 7 the suffix length.
  for (int i = 0; i < 100; i++) names.push_back(kNames[i % 10] + std::string(i % 7, 'x'));
  std::vector<std::string> lines;
  for (int i = 0; i < 100; i++) {
    std::string line = repeat("lorem ipsum dolor sit amet ", 8);
    // Five bytes replace five, so all lines stay at 8 * 27 = 216 bytes and one in ten matches.
    if (i % 10 == 0) line.replace(100, 5, "error");
    lines.push_back(line);
  }
  printf("LIKE evaluations (translate + compile + match + release, as per row):\n");
  typicalRate("name LIKE 'Jo%'", "Jo%", names);
  typicalRate("name LIKE 'J_n%'", "J_n%", names);
  typicalRate("line LIKE '%error%' (216 bytes)", "%error%", lines);
  typicalRate("line LIKE '%(error|fatal)%'", "%(error|fatal)%", lines);

  printf("\nPatterns that freeze a plain backtracker (memo on):\n");
  // "?" passes through the LIKE translation unchanged, so each "a?" is an optional "a".
  const std::string optional30 = repeat("a?", 30) + repeat("a", 30);
  timed("30 \"a?\" + 30 \"a\" on 30 a", optional30, std::string(30, 'a'));
  timed("30 \"a?\" + 30 \"a\" on 29 a (no match)", optional30, std::string(29, 'a'));
  // The leading "^" of the translation keeps rxCompile from setting mustText, so a text without
  // "b" still reaches the matcher.
  const std::string wild = repeat("%a", 9) + "%b";
  for (int width : {1024, 8192, 32768}) {
    std::string label = "%a x9 %b on " + std::to_string(width) + " a";
    timed(label.c_str(), wild, std::string(width, 'a'));
    label += " + b";
    timed(label.c_str(), wild, std::string(width, 'a') + "b");
  }
  timed("%a x100 %b on 32768 a", repeat("%a", 100) + "%b", std::string(32768, 'a'));
  timed("(a|aa)%(b|bb)%c on 32768 ab", "(a|aa)%(b|bb)%c", repeat("ab", 16384));

  printf("\nThe same without the memo (small sizes only; plain backtracking):\n");
  rxTuning().memoEnabled = false;
  rxTuning().stepLimit = 1LL << 40;  // the figures show the cost, not the budget
  // With n - 1 "a" the n mandatory ones never fit, so every choice of optionals is tried: about
  // 2^16 = 65536 paths for 16, 2^24 for 24.
  for (int n : {16, 20, 24}) {
    std::string label = std::to_string(n) + " \"a?\" + " + std::to_string(n) + " \"a\" on " +
                        std::to_string(n - 1) + " a";
    timed(label.c_str(), repeat("a?", n) + repeat("a", n), std::string(n - 1, 'a'));
  }
  timed("%a x9 %b on 28 a", wild, std::string(28, 'a'));
  // The tuning is process-wide, so both changes last until this reset.
  rxTuning() = RxTuning{};
  return 0;
}
