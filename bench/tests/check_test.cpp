// bench/tests/check_test.cpp -- the benchmark's verdicts on rows. A checker that passes wrong
// answers would hide a server fault behind a good figure, so these pin what it must catch.
#include <gtest/gtest.h>

#include "bench/report.h"

namespace norvbench {
namespace {

TEST(BenchRowCheck, ComparesRowsAsMultisets) {
  Rows norvd = {"2\tb", "1\ta", "1\ta"};
  Rows reordered = {"1\ta", "2\tb", "1\ta"};
  // The call sorts both lists in place, so `norvd` is already sorted in the comparisons below.
  EXPECT_EQ(compareRows(&norvd, &reordered, "peer"), "same");

  // The distinct rows are the same and only one copy of "1\ta" is gone, three rows against two;
  // comparing as sets would miss it.
  Rows lostDuplicate = {"1\ta", "2\tb"};
  EXPECT_NE(compareRows(&norvd, &lostDuplicate, "peer").find("peer has 2 rows"), std::string::npos);

  // The counts agree and only the letter case of one value differs. After sorting, "2\tb" meets
  // "2\tB", and the verdict prints the tab as a space.
  Rows otherValue = {"1\ta", "1\ta", "2\tB"};
  std::string verdict = compareRows(&norvd, &otherValue, "peer");
  EXPECT_NE(verdict.find("[2 b] vs [2 B]"), std::string::npos) << verdict;
}

TEST(BenchRowCheck, ChecksTheRequestedOrder) {
  const std::vector<OrderKey> byNumber = {{0, false, true}};
  // The fields are column, descending, numeric: column 0 falls as a number, then column 1 rises as
  // text. So 9 b, 9 c, 3 a is in order, and swapping the first two breaks it.
  const std::vector<OrderKey> descThenText = {{0, true, true}, {1, false, false}};
  const std::vector<OrderKey> byText = {{1, false, false}};
  struct Case {
    const char* what;
    Rows rows;
    std::vector<OrderKey> order;
    bool inOrder;
  } cases[] = {
      {"numbers compare as numbers", {"-5\tx", "2\tx", "10\tx"}, byNumber, true},
      {"a number out of place", {"2\tx", "10\tx", "3\tx"}, byNumber, false},
      {"DESC first key, ties broken by the second", {"9\tb", "9\tc", "3\ta"}, descThenText, true},
      {"second key wrong inside a tie", {"9\tc", "9\tb", "3\ta"}, descThenText, false},
      {"rows tied on every key come in any order", {"5\tx\t1", "5\tx\t0"}, descThenText, true},
      {"text is byte order: upper case first, prefix first",
       {"0\tB", "0\ta", "0\tab", "0\tabc"},
       byText,
       true},
      {"a longer text before its prefix", {"0\tabcd", "0\tabc"}, byText, false},
      {"no order asked", {"3", "1"}, {}, true},
  };
  for (const Case& c : cases) {
    std::string problem = checkOrder(c.rows, c.order);
    // An empty problem means the order holds, so its emptiness is compared with the expected
    // verdict.
    EXPECT_EQ(problem.empty(), c.inOrder) << c.what << ": " << problem;
  }
  // As numbers 2 and 10 are in order, so the first bad pair is 10 before 3; as text the check
  // would have stopped at the first pair.
  EXPECT_EQ(checkOrder({"2\tx", "10\tx", "3\tx"}, byNumber),
            "out of order at row 2: [10 x] before [3 x]");
}

}  // namespace
}  // namespace norvbench
