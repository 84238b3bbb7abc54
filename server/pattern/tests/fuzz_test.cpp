// server/pattern/tests/fuzz_test.cpp -- random patterns and texts thrown at the engine: nothing
// may crash or read outside its buffers (run it in the sanitizer build), every refusal comes
// with a message, and the memo changes no answer. NORV_FUZZ_ITERS sets the number of rounds.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <random>
#include <string>
#include <vector>

#include "server/pattern/regex.h"
#include "server/pattern/regex_internal.h"
#include "server/pattern/tests/pattern_test_util.h"

namespace {

int fuzzRounds() {
  const char* env = getenv("NORV_FUZZ_ITERS");
  long n = env != nullptr ? strtol(env, nullptr, 10) : 0;
  return n > 0 ? static_cast<int>(n) : 20000;
}

TEST(PatternFuzz, RandomPatternsAndTexts) {
  ErrorCapture errors;
  std::mt19937 rng(99173);
  auto pick = [&](int n) { return static_cast<int>(rng() % n); };
  // Mostly the bytes that mean something, some plain and some high bytes.
  static const char kPatternBytes[] = "^$.[]()|?+*\\-%_ab\xe9\x01";
  static const char kTextBytes[] = "ab-]\\\xe9";
  int compiled = 0;
  for (int round = fuzzRounds(); round > 0; round--) {
    std::string pat;
    for (int n = pick(14); n > 0; n--) pat += kPatternBytes[pick(sizeof kPatternBytes - 1)];
    std::string text;
    for (int n = pick(10); n > 0; n--) text += kTextBytes[pick(sizeof kTextBytes - 1)];
    SCOPED_TRACE(pat + " ~ " + text);

    // Raw expression, and the same bytes as a LIKE pattern.
    std::string like(likeRegexSize(pat.c_str()), '\0');
    ASSERT_GE(likeToRegex(pat.c_str(), &like[0], like.size()), 0);
    for (const char* expr : {pat.c_str(), like.c_str()}) {
      ErrorCapture::clear();
      RxProgram* prog = rxCompile(expr);
      if (prog == nullptr) {
        ASSERT_EQ(1u, ErrorCapture::messages().size());
        continue;
      }
      compiled++;
      ASSERT_TRUE(ErrorCapture::messages().empty());
      rxTuning().memoEnabled = false;
      int plain = rxExec(prog, text.c_str());
      rxTuning().memoEnabled = true;
      rxTuning().memoAfter = 0;
      int memo = rxExec(prog, text.c_str());
      rxTuning() = RxTuning{};
      ASSERT_TRUE(ErrorCapture::messages().empty());
      ASSERT_EQ(plain, memo);
      if (memo) {
        const char* start = prog->groupStart[0];
        const char* end = prog->groupEnd[0];
        ASSERT_TRUE(start >= text.c_str() && start <= end && end <= text.c_str() + text.size());
      }
      rxFree(prog);
    }
  }
  EXPECT_GT(compiled, 0);
}

// Longer patterns on wide texts, memo on: no crash, and the only refusals while matching are the
// guards. A LIKE pattern cannot repeat a group ("*" and "+" are escaped), so its nesting is
// bounded by the pattern and a translated pattern never meets the depth guard.
TEST(PatternFuzz, LongInputsStayWithinGuards) {
  ErrorCapture errors;
  std::mt19937 rng(5150);
  auto pick = [&](int n) { return static_cast<int>(rng() % n); };
  static const char kPatternBytes[] = "^$.[]()|?+*\\-%%%__abab";
  static const char kTextBytes[] = "abababc-";
  for (int round = fuzzRounds() / 10; round > 0; round--) {
    std::string pat;
    for (int n = pick(60); n > 0; n--) pat += kPatternBytes[pick(sizeof kPatternBytes - 1)];
    std::string text;
    for (int n = pick(3000); n > 0; n--) text += kTextBytes[pick(sizeof kTextBytes - 1)];
    SCOPED_TRACE(pat);

    std::string like(likeRegexSize(pat.c_str()), '\0');
    ASSERT_GE(likeToRegex(pat.c_str(), &like[0], like.size()), 0);
    for (const char* expr : {pat.c_str(), like.c_str()}) {
      ErrorCapture::clear();
      RxProgram* prog = rxCompile(expr);
      if (prog == nullptr) continue;
      int found = rxExec(prog, text.c_str());
      rxFree(prog);
      if (ErrorCapture::messages().empty()) continue;
      EXPECT_EQ(0, found);
      ASSERT_EQ(1u, ErrorCapture::messages().size());
      ASSERT_EQ(expr, pat.c_str()) << "a LIKE pattern met a guard: " << ErrorCapture::first();
      std::string message = ErrorCapture::first();
      ASSERT_TRUE(message == "recursion too deep" || message == "match too complex") << message;
    }
  }
}

}  // namespace
