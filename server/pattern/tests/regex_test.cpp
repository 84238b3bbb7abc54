// server/pattern/tests/regex_test.cpp -- the expression engine tested directly: matching, group
// positions, every compile and exec error, the optimisation data, the guards (depth, memo
// memory), the allocator hook, and the memo's promise that results do not change.
#include "server/pattern/regex.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>

#include <functional>
#include <random>
#include <regex>
#include <string>
#include <vector>

#include "server/pattern/regex_format.h"
#include "server/pattern/regex_internal.h"
#include "server/pattern/tests/pattern_test_util.h"

namespace {

std::string repeat(const std::string& s, int n) {
  std::string out;
  for (int i = 0; i < n; i++) out += s;
  return out;
}

// Offsets of the nodes of a program, in layout order.
std::vector<int> nodeOffsets(const RxProgram* prog) {
  std::vector<int> out;
  for (int at = RX_FIRST_NODE; at < prog->programSize;) {
    out.push_back(at);
    int code = prog->program[at];
    at += RX_NODE_HEADER;
    if (rxHasStringOperand(code)) {
      at += static_cast<int>(strlen(reinterpret_cast<const char*>(prog->program + at))) + 1;
    }
  }
  return out;
}

int firstNodeOf(const RxProgram* prog, int code) {
  for (int at : nodeOffsets(prog)) {
    if (prog->program[at] == code) return at;
  }
  return -1;
}

TEST(RegexTest, MatchesTable) {
  ErrorCapture errors;
  static const struct {
    const char* pat;
    const char* text;
    int want;
  } kCases[] = {
      {"^a.*b$", "ab", 1},
      {"^a.*b$", "axxb", 1},
      {"^a.*b$", "abx", 0},
      {"a|", "zzz", 1},
      {"a|", "", 1},
      {"", "anything", 1},
      {"()", "", 1},
      {"(a*)?", "", 1},
      {"^?a", "ba", 1},
      {"^[a-a]$", "a", 1},
      {"^[a-a]$", "b", 0},
      {"^[]a]$", "]", 1},
      {"^[]a]$", "a", 1},
      {"^[]a]$", "b", 0},
      {"^[a-]$", "-", 1},
      {"^[a-]$", "a", 1},
      {"^[a-]$", "b", 0},
      {"^[a-c-e]$", "d", 1},
      {"^[a-c-e]$", "-", 0},
      {"^[-a]$", "-", 1},
      {"^[^a]$", "b", 1},
      {"^[^a]$", "a", 0},
      {"^[^a]$", "", 0},
      {"^[^a]*$", "", 1},
      {"^[\\]$", "\\", 1},  // the backslash is ordinary inside a set
      {"^abc*$", "ab", 1},
      {"^abc*$", "abccc", 1},
      {"^abc*$", "abcabc", 0},
      {"^abc?$", "ab", 1},
      {"^abc?$", "abc", 1},
      {"^abc+$", "abcc", 1},
      {"^abc+$", "ab", 0},
      {"b", "abc", 1},
      {"^b", "abc", 0},
      {"c$", "abc", 1},
      {"b$", "abc", 0},
      {"a^", "a", 0},
      {"^a$b", "ab", 0},
      {"^.$", "", 0},
      {"^$", "", 1},
      {"^(ab)+$", "abab", 1},
      {"^(ab)+$", "", 0},
      {"^(ab)+$", "aba", 0},
      {"^(a|bc)*d$", "abcad", 1},
      {"^(a|bc)*d$", "abd", 0},
      {"^a?b$", "b", 1},
      {"^a?b$", "ab", 1},
      {"^a?b$", "aab", 0},
      {"^x+y$", "xxxy", 1},
      {"^x+y$", "y", 0},
      {"^a*ab$", "aaab", 1},
      {"a\\.b", "a.b", 1},
      {"a\\.b", "axb", 0},
      {"a\\*", "a*", 1},
      {"^\\^$", "^", 1},
      {"[0-9]+", "abc123", 1},
      {"^[0-9]+$", "12a", 0},
      {"^jo", "John", 0},
      {"^\xe9+$", "\xe9\xe9", 1},
      {"[\x80-\xff]", "abc\xf0", 1},
      {"[\x80-\xff]", "abc", 0},
      {"^(a|ab)(c|bcd)(d*)$", "abcd", 1},
      {"a[bc]d", "acd", 1},
      {"ab*c", "xxabbbc", 1},
      {"x*abc", "zzabczz", 1},
      {"x*abc", "zzabzz", 0},
      {"(b|c)$", "ab", 1},
      // The second try of the last ".*" starts two before its failed run: only the new
      // counts are tried, and the first of them (at the "b") succeeds.
      {"^.*[ab].*bc$", "axbc", 1},
      {"^.*[ab].*bc$", "axbd", 0},
  };
  // Each case plainly and with the failure memo from the first failed call.
  for (int memoAfter : {RxTuning{}.memoAfter, 0}) {
    rxTuning().memoAfter = memoAfter;
    for (const auto& c : kCases) {
      SCOPED_TRACE(std::string(c.pat) + " ~ " + c.text + " memo after " +
                   std::to_string(memoAfter));
      EXPECT_EQ(c.want, matchResult(c.pat, c.text));
    }
  }
}

TEST(RegexTest, GroupPositions) {
  ErrorCapture errors;
  const std::string groups24 = repeat("(a)", 24);
  const std::string text24 = repeat("a", 24);
  static const struct {
    const char* pat;
    const char* text;
    int group, start, end;  // -1: the group took no part
  } kCases[] = {
      {"(a+)(b*)c", "xaabbc", 0, 1, 6},
      {"(a+)(b*)c", "xaabbc", 1, 1, 3},
      {"(a+)(b*)c", "xaabbc", 2, 3, 5},
      {"(ab)+", "ababx", 1, 2, 4},
      {"(a|ab)(c|bcd)", "abcd", 1, 0, 1},
      {"(a|ab)(c|bcd)", "abcd", 2, 1, 4},
      {"(x)?y", "y", 1, -1, -1},
      {"((a)|b)+", "ab", 2, 0, 1},
      {groups24.c_str(), text24.c_str(), 10, 9, 10},
      {groups24.c_str(), text24.c_str(), 24, 23, 24},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(std::string(c.pat) + " ~ " + c.text + " group " + std::to_string(c.group));
    RxProgram* prog = rxCompile(c.pat);
    ASSERT_NE(prog, nullptr);
    ASSERT_EQ(1, rxExec(prog, c.text));
    const char* start = prog->groupStart[c.group];
    const char* end = prog->groupEnd[c.group];
    EXPECT_EQ(c.start, start ? static_cast<int>(start - c.text) : -1);
    EXPECT_EQ(c.end, end ? static_cast<int>(end - c.text) : -1);
    rxFree(prog);
  }
  EXPECT_TRUE(ErrorCapture::messages().empty());
}

TEST(RegexTest, CompileErrors) {
  ErrorCapture errors;
  const std::string groups25 = repeat("(a)", 25);
  static const struct {
    const char* pat;
    const char* message;
  } kCases[] = {
      {"(a*)*", "*+ operand could be empty"},
      {"(a*)+", "*+ operand could be empty"},
      {"^*", "*+ operand could be empty"},
      {"()+", "*+ operand could be empty"},
      {"a**", "nested *?+"},
      {"a*?", "nested *?+"},
      {"(ab)?+", "nested *?+"},
      {"*a", "?+* follows nothing"},
      {"a|*b", "?+* follows nothing"},
      {"(+a)", "?+* follows nothing"},
      {"[z-a]", "invalid [] range"},
      {"[ab-a]", "invalid [] range"},
      {"[abc", "unmatched []"},
      {"[", "unmatched []"},
      {"[^", "unmatched []"},
      {"[]", "unmatched []"},
      {"(ab", "unmatched ()"},
      {"ab)", "unmatched ()"},
      {"(a))", "unmatched ()"},
      {"((a)", "unmatched ()"},
      {"x\\", "trailing \\"},
      {groups25.c_str(), "too many ()"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.pat);
    ErrorCapture::clear();
    EXPECT_EQ(rxCompile(c.pat), nullptr);
    ASSERT_EQ(1u, ErrorCapture::messages().size());
    EXPECT_EQ(c.message, ErrorCapture::first());
  }

  ErrorCapture::clear();
  EXPECT_EQ(rxCompile(nullptr), nullptr);
  EXPECT_EQ("NULL argument", ErrorCapture::first());

  // 24 groups compile; operators on possibly empty atoms that are allowed.
  for (const std::string& ok :
       {repeat("(a)", 24), std::string("(a*)?"), std::string("^?"), std::string("()?")}) {
    ErrorCapture::clear();
    RxProgram* prog = rxCompile(ok.c_str());
    EXPECT_NE(prog, nullptr) << ok;
    EXPECT_TRUE(ErrorCapture::messages().empty()) << ok;
    rxFree(prog);
  }
}

// One literal of n bytes takes n + 11 program bytes: magic, ALT, LITERAL and NUL, END.
TEST(RegexTest, ProgramSizeLimitExactly) {
  ErrorCapture errors;
  std::string atLimit(RX_MAX_PROGRAM - 12, 'a');
  RxProgram* prog = rxCompile(atLimit.c_str());
  ASSERT_NE(prog, nullptr);
  EXPECT_EQ(RX_MAX_PROGRAM - 1, prog->programSize);
  EXPECT_EQ(1, rxExec(prog, atLimit.c_str()));
  rxFree(prog);

  std::string past(RX_MAX_PROGRAM - 11, 'a');
  EXPECT_EQ(rxCompile(past.c_str()), nullptr);
  EXPECT_EQ("regexp too big", ErrorCapture::first());
}

TEST(RegexTest, ExecErrors) {
  ErrorCapture errors;
  RxProgram* prog = rxCompile("ab");
  ASSERT_NE(prog, nullptr);
  EXPECT_EQ(0, rxExec(nullptr, "ab"));
  EXPECT_EQ("NULL parameter", ErrorCapture::first());
  ErrorCapture::clear();
  EXPECT_EQ(0, rxExec(prog, nullptr));
  EXPECT_EQ("NULL parameter", ErrorCapture::first());
  rxFree(prog);

  // Damaged programs: each is reported, none is read outside its block.
  struct Damage {
    const char* pat;
    const char* message;
    void (*apply)(RxProgram*);
  };
  static const Damage kDamages[] = {
      {"ab", "corrupted program", [](RxProgram* p) { p->program[0] = 0; }},
      {"ab", "memory corruption", [](RxProgram* p) { p->program[firstNodeOf(p, N_LITERAL)] = 99; }},
      {"ab", "corrupted pointers",  // the literal no longer leads to N_END
       [](RxProgram* p) {
         int at = firstNodeOf(p, N_LITERAL);
         p->program[at + 1] = p->program[at + 2] = 0;
       }},
      {"ab", "corrupted pointers",  // a link far outside the program
       [](RxProgram* p) {
         int at = firstNodeOf(p, N_LITERAL);
         p->program[at + 1] = 0x7F;
         p->program[at + 2] = 0xFF;
       }},
      {"a*", "internal foulup",
       [](RxProgram* p) { p->program[firstNodeOf(p, N_STAR) + RX_NODE_HEADER] = N_EMPTY; }},
  };
  for (const auto& d : kDamages) {
    SCOPED_TRACE(d.message);
    ErrorCapture::clear();
    RxProgram* damaged = rxCompile(d.pat);
    ASSERT_NE(damaged, nullptr);
    d.apply(damaged);
    EXPECT_EQ(0, rxExec(damaged, "xxab"));
    ASSERT_FALSE(ErrorCapture::messages().empty());
    EXPECT_EQ(d.message, ErrorCapture::first());
    rxFree(damaged);
  }
}

// The node programs of the repetition shapes, byte for byte: code, next offset (high byte
// first; backwards for a loop-back), operand.
TEST(RegexTest, NodePrograms) {
  ErrorCapture errors;
  static const struct {
    const char* pat;
    std::vector<int> bytes;
  } kCases[] = {
      // ALT(1) -> END(12); STAR(4) -> END, operand LITERAL "a"(7).
      {"a*", {156, 6, 0, 11, 10, 0, 8, 8, 0, 0, 97, 0, 0, 0, 0}},
      // ALT(4)[OPEN(7) ALT(10)[LITERAL "ab"] CLOSE(19) LOOP_BACK(22) back to 4], ALT(25)[EMPTY].
      {"(ab)*", {156, 6, 0,  30, 6, 0, 21, 21, 0, 3, 6, 0, 9, 8, 0, 6, 97,
                 98,  0, 31, 0,  3, 7, 0,  18, 6, 0, 3, 9, 0, 3, 0, 0, 0}},
      // OPEN(4) ALT(7)[LITERAL "ab"] CLOSE(16), ALT(19)[LOOP_BACK(22) back to 4], ALT(25)[EMPTY].
      {"(ab)+", {156, 6, 0, 30, 21, 0, 3, 6,  0, 9, 8, 0, 6, 97, 98, 0, 31,
                 0,   3, 6, 0,  6,  7, 0, 18, 6, 0, 3, 9, 0, 3,  0,  0, 0}},
      // ALT(4)[LITERAL "a" -> EMPTY], ALT(12)[EMPTY(15)], EMPTY -> END(18).
      {"a?", {156, 6, 0, 17, 6, 0, 8, 8, 0, 8, 97, 0, 6, 0, 3, 9, 0, 3, 0, 0, 0}},
      // Two top-level ALTs, each operand going to END(17).
      {"a|b", {156, 6, 0, 8, 8, 0, 13, 97, 0, 6, 0, 8, 8, 0, 5, 98, 0, 0, 0, 0}},
      {"[a-c]+", {156, 6, 0, 13, 11, 0, 10, 4, 0, 0, 97, 98, 99, 0, 0, 0, 0}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.pat);
    RxProgram* prog = rxCompile(c.pat);
    ASSERT_NE(prog, nullptr);
    EXPECT_EQ(c.bytes, std::vector<int>(prog->program, prog->program + prog->programSize));
    rxFree(prog);
  }
}

TEST(RegexTest, OptimisationData) {
  ErrorCapture errors;
  static const struct {
    const char* pat;
    char firstChar;
    int anchored;
    const char* must;  // null: none
  } kCases[] = {
      {"abc", 'a', 0, nullptr},        {"^abc", 0, 1, nullptr},
      {"x*hello.*wor", 0, 0, "hello"}, {"a*bc*de", 0, 0, "de"},  // "bc*" is "b" then "c*"
      {"a*bcd.efg", 0, 0, "efg"},                                // equal lengths: the later one
      {"a|b", 0, 0, nullptr},          {"(ab)c", 0, 0, nullptr},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.pat);
    RxProgram* prog = rxCompile(c.pat);
    ASSERT_NE(prog, nullptr);
    EXPECT_EQ(c.firstChar, prog->firstChar);
    EXPECT_EQ(c.anchored, prog->anchored != 0);
    if (c.must == nullptr) {
      EXPECT_EQ(prog->mustText, nullptr);
    } else {
      ASSERT_NE(prog->mustText, nullptr);
      EXPECT_EQ(c.must, std::string(prog->mustText, prog->mustLength));
    }
    rxFree(prog);
  }
}

TEST(RegexTest, ProgramRunsManyTimes) {
  ErrorCapture errors;
  RxProgram* prog = rxCompile("^(a|b)+c$");
  ASSERT_NE(prog, nullptr);
  EXPECT_EQ(1, rxExec(prog, "abac"));
  EXPECT_EQ(0, rxExec(prog, "abad"));
  EXPECT_EQ(nullptr, prog->groupStart[1]);  // a failed run leaves no stale groups
  EXPECT_EQ(1, rxExec(prog, "bc"));
  rxFree(prog);
}

// The guard at its limit and one step past it: each "a?" nests one call (the try is the first).
TEST(RegexTest, DepthLimitExactly) {
  ErrorCapture errors;
  rxTuning().maxDepth = 40;
  for (int pieces : {39, 40}) {
    SCOPED_TRACE(pieces);
    std::string pat = "^" + repeat("a?", pieces) + "$";
    std::string text(pieces, 'a');
    ErrorCapture::clear();
    RxProgram* prog = rxCompile(pat.c_str());
    ASSERT_NE(prog, nullptr);
    int found = rxExec(prog, text.c_str());
    if (pieces == 39) {
      EXPECT_EQ(1, found);
      EXPECT_EQ(40, rxLastExecStats().peakDepth);
      EXPECT_TRUE(ErrorCapture::messages().empty());
    } else {
      EXPECT_EQ(0, found);
      EXPECT_EQ("recursion too deep", ErrorCapture::first());
    }
    rxFree(prog);
  }
}

// With the real limit: 5001 nested repetitions fail cleanly instead of exhausting the stack.
TEST(RegexTest, DepthLimitDefault) {
  ErrorCapture errors;
  for (int stars : {RX_MAX_DEPTH - 1, RX_MAX_DEPTH}) {
    SCOPED_TRACE(stars);
    std::string pat = repeat(".*", stars) + "x";
    ErrorCapture::clear();
    RxProgram* prog = rxCompile(pat.c_str());
    ASSERT_NE(prog, nullptr);
    int found = rxExec(prog, "abcx");
    EXPECT_EQ(stars < RX_MAX_DEPTH ? 1 : 0, found);
    EXPECT_EQ(stars < RX_MAX_DEPTH ? "" : "recursion too deep", ErrorCapture::first());
    rxFree(prog);
  }
}

// Exponential for a plain backtracker; with the memo each finishes in a bounded number of calls.
TEST(RegexTest, PathologicalExpressions) {
  ErrorCapture errors;
  const std::string as30(30, 'a');
  const std::string ab = repeat("ab", 40);
  static const struct {
    std::string pat, text;
    int want;
  } kCases[] = {
      {"^(a|a)*b$", as30, 0},
      {"^(a+)+b$", as30, 0},
      {"^(a|aa)+$", as30, 1},
      {"^(ab|a|b)*c$", ab, 0},
      {"(x+x+)+y", std::string(40, 'x'), 0},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.pat);
    EXPECT_EQ(c.want, matchResult(c.pat.c_str(), c.text.c_str()));
    EXPECT_LT(rxLastExecStats().calls, 200000);
  }
}

// The memo changes neither answers nor group positions: random expressions, run with the memo
// from the first failure and without it; the answers also agree with std::regex.
TEST(RegexTest, MemoKeepsResults) {
  ErrorCapture errors;
  std::mt19937 rng(20240611);
  auto pick = [&](int n) { return static_cast<int>(rng() % n); };
  std::function<std::string(int)> expr = [&](int depth) -> std::string {
    std::string out;
    int pieces = 1 + pick(3);
    for (int i = 0; i < pieces; i++) {
      std::string atom;
      int kind = pick(depth > 0 ? 8 : 6);
      if (kind == 0)
        atom = "a";
      else if (kind == 1)
        atom = "b";
      else if (kind == 2)
        atom = ".";
      else if (kind == 3)
        atom = "[ab]";
      else if (kind == 4)
        atom = "[^a]";
      else if (kind == 5)
        atom = "ab";
      else
        atom = "(" + expr(depth - 1) + (pick(2) ? "|" + expr(depth - 1) : "") + ")";
      int op = pick(6);
      if (op == 0)
        atom += "*";
      else if (op == 1)
        atom += "+";
      else if (op == 2)
        atom += "?";
      out += atom;
    }
    return out;
  };
  int compared = 0;
  for (int iter = 0; iter < 3000; iter++) {
    std::string pat = (pick(2) ? "^" : "") + expr(2) + (pick(2) ? "$" : "");
    std::string text;
    for (int i = pick(12); i > 0; i--) text += "abc"[pick(3)];
    SCOPED_TRACE(pat + " ~ " + text);
    ErrorCapture::clear();
    RxProgram* prog = rxCompile(pat.c_str());
    if (prog == nullptr) continue;  // e.g. "(a?)*": refused, std::regex would take it
    rxTuning().memoEnabled = false;
    int plain = rxExec(prog, text.c_str());
    std::vector<const char*> plainGroups(prog->groupStart, prog->groupStart + RX_GROUP_SLOTS);
    plainGroups.insert(plainGroups.end(), prog->groupEnd, prog->groupEnd + RX_GROUP_SLOTS);
    rxTuning().memoEnabled = true;
    rxTuning().memoAfter = 0;
    int memo = rxExec(prog, text.c_str());
    std::vector<const char*> memoGroups(prog->groupStart, prog->groupStart + RX_GROUP_SLOTS);
    memoGroups.insert(memoGroups.end(), prog->groupEnd, prog->groupEnd + RX_GROUP_SLOTS);
    rxFree(prog);
    ASSERT_TRUE(ErrorCapture::messages().empty());
    ASSERT_EQ(plain, memo);
    ASSERT_EQ(plainGroups, memoGroups);
    ASSERT_EQ(std::regex_search(text, std::regex(pat)) ? 1 : 0, memo);
    compared++;
  }
  EXPECT_GT(compared, 2000);
}

// A counting allocator: every block the engine takes comes back, also when one is refused.
struct CountingHeap {
  static int live;
  static int calls;
  static int failAt;  // refuse this call (1-based), 0: never
  static void* alloc(size_t size, const char*, int) {
    if (++calls == failAt) return nullptr;
    live++;
    return malloc(size);
  }
  static void release(void* block, const char*, int) {
    live--;
    free(block);
  }
};
int CountingHeap::live = 0;
int CountingHeap::calls = 0;
int CountingHeap::failAt = 0;

TEST(RegexTest, AllocatorHookAndRefusals) {
  ErrorCapture errors;
  setPatternAllocator(&CountingHeap::alloc, &CountingHeap::release);
  const std::string pat = "^" + repeat("a?", 20) + repeat("a", 20) + "$";
  const std::string text(20, 'a');
  int fullCalls = 0;
  for (int failAt = 0;; failAt++) {
    SCOPED_TRACE(failAt);
    CountingHeap::live = CountingHeap::calls = 0;
    CountingHeap::failAt = failAt;
    ErrorCapture::clear();
    RxProgram* prog = rxCompile(pat.c_str());
    int found = rxExec(prog, text.c_str());
    rxFree(prog);
    EXPECT_EQ(0, CountingHeap::live);
    if (failAt == 0) {
      fullCalls = CountingHeap::calls;
      EXPECT_EQ(1, found);
      EXPECT_GT(rxLastExecStats().memoBytes, 0u);
      EXPECT_GE(fullCalls, 3);  // program, memo header, at least one row
      continue;
    }
    EXPECT_EQ(0, found);
    EXPECT_EQ("out of space", ErrorCapture::first());
    if (failAt >= fullCalls) break;
  }
  setPatternAllocator(nullptr, nullptr);
}

// The step budget ends a match exactly where it runs out, whatever shape costs the steps: a
// repetition's candidates, alternatives, or many small pieces with the memo answering.
TEST(RegexTest, StepLimitExactly) {
  ErrorCapture errors;
  static const struct {
    std::string pat, text;
  } kCases[] = {
      {"^" + repeat(".*a", 9) + ".*b$", std::string(300, 'a')},
      {"^(ab|a|b)*c$", repeat("ab", 40)},
      {"^" + repeat("a?", 12) + repeat("a", 12) + "$", std::string(11, 'a')},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.pat);
    rxTuning() = RxTuning{};
    ASSERT_EQ(0, matchResult(c.pat.c_str(), c.text.c_str()));
    const long long steps = rxLastExecStats().steps;
    ASSERT_GT(steps, 100);
    rxTuning().stepLimit = steps;
    EXPECT_EQ(0, matchResult(c.pat.c_str(), c.text.c_str()));
    rxTuning().stepLimit = steps - 1;
    EXPECT_EQ(-1, matchResult(c.pat.c_str(), c.text.c_str()));
    EXPECT_EQ("match too long", ErrorCapture::first());
    EXPECT_EQ(steps, rxLastExecStats().steps);
  }
  // Without the memo plain backtracking is exponential; the budget still ends it.
  rxTuning() = RxTuning{};
  rxTuning().memoEnabled = false;
  rxTuning().stepLimit = 100000;
  const std::string pat = "^" + repeat("a?", 30) + repeat("a", 30) + "$";
  EXPECT_EQ(-1, matchResult(pat.c_str(), std::string(29, 'a').c_str()));
  EXPECT_EQ("match too long", ErrorCapture::first());
}

// The host's tick hook is asked every RX_TICK_INTERVAL steps and stops the match when it says so.
int ticks = 0;
int ticksBeforeStop = 0;
int countTick() { return ++ticks >= ticksBeforeStop ? 1 : 0; }

TEST(RegexTest, TickHookStopsTheMatch) {
  ErrorCapture errors;
  const std::string pat = "^" + repeat(".*a", 9) + ".*b$";
  const std::string text(2000, 'a');
  ASSERT_EQ(0, matchResult(pat.c_str(), text.c_str()));
  const long long steps = rxLastExecStats().steps;
  ASSERT_GT(steps, 5 * RX_TICK_INTERVAL);
  setPatternTickHook(countTick);
  ticks = 0;
  ticksBeforeStop = 1000000;  // never says stop: the answer stands
  EXPECT_EQ(0, matchResult(pat.c_str(), text.c_str()));
  EXPECT_EQ(steps / RX_TICK_INTERVAL, ticks);
  ticks = 0;
  ticksBeforeStop = 3;
  EXPECT_EQ(-1, matchResult(pat.c_str(), text.c_str()));
  EXPECT_EQ("match interrupted", ErrorCapture::first());
  EXPECT_EQ(3 * RX_TICK_INTERVAL, rxLastExecStats().steps);
  setPatternTickHook(nullptr);
  EXPECT_EQ(0, matchResult(pat.c_str(), text.c_str()));
}

// With the real budget: many pieces over a wide text stop after RX_STEP_LIMIT steps, while the
// same pattern over a short text keeps its answer.
TEST(RegexTest, StepLimitDefault) {
  ErrorCapture errors;
  const std::string like = repeat("%_", 2000) + "b";
  EXPECT_EQ(-1, likeResult(like.c_str(), std::string(4000, 'a').c_str()));
  EXPECT_EQ("match too long", ErrorCapture::first());
  EXPECT_EQ(RX_STEP_LIMIT + 1, rxLastExecStats().steps);
  EXPECT_EQ(0, likeResult(like.c_str(), std::string(199, 'a').c_str()));
  EXPECT_EQ(1, likeResult(like.c_str(), (std::string(3999, 'a') + "b").c_str()));
}

TEST(RegexTest, MemoLimitIsAnError) {
  ErrorCapture errors;
  const std::string pat = "^" + repeat(".*a", 9) + ".*b$";
  const std::string text(4096, 'a');
  EXPECT_EQ(0, matchResult(pat.c_str(), text.c_str()));
  EXPECT_GT(rxLastExecStats().memoBytes, 2048u);
  rxTuning().memoLimit = 2048;
  EXPECT_EQ(-1, matchResult(pat.c_str(), text.c_str()));
  EXPECT_EQ("match too complex", ErrorCapture::first());
}

}  // namespace
