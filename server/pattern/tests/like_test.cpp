// server/pattern/tests/like_test.cpp -- LIKE through the engine: the translation and its buffer
// contract, LIKE results (backslash escapes included), the patterns that freeze a plain
// backtracker, and a randomized comparison with std::regex on the same expressions.
#include <gtest/gtest.h>

#include <random>
#include <regex>
#include <string>

#include "server/pattern/regex.h"
#include "server/pattern/regex_internal.h"
#include "server/pattern/tests/pattern_test_util.h"

namespace {

std::string translated(const char* pattern) {
  std::string out(likeRegexSize(pattern), '\0');
  int len = likeToRegex(pattern, &out[0], out.size());
  if (len < 0) return "<refused>";
  EXPECT_EQ(static_cast<size_t>(len) + 1, out.size());
  out.resize(len);
  return out;
}

std::string repeat(const std::string& s, int n) {
  std::string out;
  for (int i = 0; i < n; i++) out += s;
  return out;
}

TEST(LikeTest, Translation) {
  static const struct {
    const char* like;
    const char* expr;
  } kCases[] = {
      {"", "^$"},
      {"ab%", "^ab.*$"},
      {"%%a%%%b\\%%", "^.*a.*b%.*$"},  // runs of "%" are one; an escaped one stays
      {"a_c", "^a.c$"},
      {"3.5%", "^3\\.5.*$"},
      {"100\\%", "^100%$"},
      {"a\\_b", "^a_b$"},
      {"*+", "^\\*\\+$"},
      {"a[bc]?(d|e)^$", "^a[bc]?(d|e)^$$"},
      {"a\\[b", "^a\\[b$"},   // escaped: opens no set
      {"a\\", "^a\\\\$"},     // a last backslash is a backslash
      {"\\\\%", "^\\\\.*$"},  // an escaped backslash, then a wildcard
      {"\\x\\.", "^\\x\\.$"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.like);
    EXPECT_EQ(c.expr, translated(c.like));
  }
}

TEST(LikeTest, TranslationBufferContract) {
  const char* pattern = "a%b_";
  size_t need = likeRegexSize(pattern);
  EXPECT_EQ(strlen("^a.*b.$") + 1, need);
  char small[8];
  EXPECT_EQ(-1, likeToRegex(pattern, small, need - 1));
  EXPECT_STREQ("", small);
  EXPECT_EQ(static_cast<int>(need - 1), likeToRegex(pattern, small, need));
  EXPECT_EQ(-1, likeToRegex(nullptr, small, sizeof small));
  EXPECT_EQ(-1, likeToRegex(pattern, nullptr, 100));
  EXPECT_EQ(0u, likeRegexSize(nullptr));
  // Longer than any fixed buffer would be: 3000 "*" need 6003 bytes; 3000 "%" are one ".*".
  std::string wide(3000, '*');
  EXPECT_EQ(6003u, likeRegexSize(wide.c_str()));
  EXPECT_EQ(1, likeResult(wide.c_str(), wide.c_str()));
  EXPECT_EQ(5u, likeRegexSize(std::string(3000, '%').c_str()));
  EXPECT_EQ(1, likeResult(std::string(3000, '%').c_str(), "anything"));
}

TEST(LikeTest, Matches) {
  ErrorCapture errors;
  static const struct {
    const char* pat;
    const char* text;
    int want;  // -1: the evaluation fails
  } kCases[] = {
      {"Jo%", "John", 1},
      {"Jo%", "Jo", 1},
      {"Jo%", "jo", 0},
      {"Jo%", "Ajo", 0},
      {"J_n", "Jon", 1},
      {"J_n", "Joan", 0},
      {"a[bc]d", "abd", 1},
      {"a[bc]d", "acd", 1},
      {"a[bc]d", "aed", 0},
      {"(ab", "ab", -1},
      {"%", "", 1},
      {"_", "", 0},
      {"", "", 1},
      {"", "x", 0},
      {"a%", "a", 1},
      {"%c", "abc", 1},
      {"%c", "abcd", 0},
      {"3.5%", "3.5 kg", 1},
      {"3.5%", "325", 0},
      {"a*", "a*", 1},
      {"a*", "aa", 0},
      {"a+", "a+", 1},
      {"a+", "aa", 0},
      {"100\\%", "100%", 1},
      {"100\\%", "1000", 0},
      {"a\\_", "a_", 1},
      {"a\\_", "ab", 0},
      {"colou?r", "color", 1},
      {"colou?r", "colour", 1},
      {"(red|blue)%", "blue sky", 1},
      {"(red|blue)%", "green", 0},
      // A backslash before anything else is that byte literally.
      {"a\\[b", "a[b", 1},
      {"a\\[b", "ab", 0},
      {"a\\(", "a(", 1},
      {"a\\", "a\\", 1},
      {"a\\", "a", 0},
      {"\\\\%", "\\x", 1},
      {"\\\\%", "x", 0},
      {"\\q", "q", 1},
      {"a\\$", "a$", 1},
      {"\\?", "?", 1},
      {"\\?", "", 0},
      {"a\\", "a\\b", 0},  // the "$" is kept: the whole text must match
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(std::string(c.pat) + " ~ " + c.text);
    EXPECT_EQ(c.want, likeResult(c.pat, c.text));
  }
}

// Hours for a plain backtracker; here a bounded number of matcher calls, same answers.
TEST(LikeTest, PathologicalPatterns) {
  ErrorCapture errors;
  const std::string optional30 = repeat("a?", 30) + repeat("a", 30);
  const std::string manyWild = repeat("%a", 9) + "%b";
  const std::string as32k(32 * 1024, 'a');
  static const struct {
    const std::string* pat;
    std::string text;
    int want;
  } kCases[] = {
      {&optional30, std::string(30, 'a'), 1},
      {&optional30, std::string(60, 'a'), 1},
      {&optional30, std::string(29, 'a'), 0},
      {&optional30, std::string(61, 'a'), 0},
      {&manyWild, as32k, 0},
      {&manyWild, as32k + "b", 1},
      {&manyWild, std::string(200, 'a') + "b" + std::string(200, 'a'), 0},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(*c.pat + " ~ " + std::to_string(c.text.size()) + " bytes");
    EXPECT_EQ(c.want, likeResult(c.pat->c_str(), c.text.c_str()));
    // Polynomial, and far from quadratic in the text for the wildcards.
    EXPECT_LT(rxLastExecStats().calls, 40LL * (c.text.size() + 1) + 10000);
    EXPECT_LE(rxLastExecStats().memoBytes, RX_MEMO_LIMIT);
  }
}

// Random LIKE patterns over the syntax LIKE and std::regex share, on random texts: the engine
// and std::regex agree on the translated expression.
TEST(LikeTest, AgreesWithStdRegex) {
  ErrorCapture errors;
  std::mt19937 rng(7031);
  auto pick = [&](int n) { return static_cast<int>(rng() % n); };
  static const char* kAtoms[] = {"a",     "b",      "c",       "%",   "_",    "\\%",  "\\_",
                                 ".",     "*",      "+",       "\\[", "\\\\", "[ab]", "[^b]",
                                 "[a-c]", "(a|bc)", "(%b|c_)", "()",  "(a|)"};
  static const char kTextBytes[] = "abc.*+%_[\\";
  int matched = 0;
  for (int iter = 0; iter < 4000; iter++) {
    std::string pat;
    for (int n = pick(6); n > 0; n--) {
      const char* atom = kAtoms[pick(sizeof kAtoms / sizeof kAtoms[0])];
      pat += atom;
      bool quantifiable = atom[0] != '%' && pick(4) == 0;  // "%?" is ".*?", lazy for std::regex
      if (quantifiable) pat += "?";
    }
    if (pick(10) == 0) pat += "\\";  // a last backslash
    std::string text;
    for (int n = pick(8); n > 0; n--) text += kTextBytes[pick(sizeof kTextBytes - 1)];

    SCOPED_TRACE(pat + " ~ " + text);
    std::string expr = translated(pat.c_str());
    int ours = likeResult(pat.c_str(), text.c_str());
    ASSERT_NE(-1, ours) << ErrorCapture::first();
    int reference = std::regex_search(text, std::regex(expr)) ? 1 : 0;
    ASSERT_EQ(reference, ours) << expr;
    matched += ours;
  }
  EXPECT_GT(matched, 100);  // the comparison is not all "no match"
}

}  // namespace
