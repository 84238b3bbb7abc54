// server/exec/tests/fast_paths_test.cpp -- the fast ORDER BY and DISTINCT against the plain
// algorithms that define their results, on random temporary tables: the same bytes in the
// resulting files, ties, holes, NULLs with stray bytes, CHAR tails after a NUL, several keys in
// both directions, the external merge and the read-back of kept rows forced by tiny budgets.
#include <gtest/gtest.h>
#include <math.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <random>
#include <string>
#include <vector>

#include "server/base/statement_budget.h"
#include "server/exec/distinct.h"
#include "server/exec/sort.h"
#include "server/exec/tests/exec_fixture.h"
#include "server/exec/tests/fast_paths_support.h"
#include "server/storage/storage.h"

using namespace exectest;

namespace {

class FastPathTest : public TmpDirTest {};

// The columns every random table has: a few values each, so that ties are common.
FakeTable* newShape() {
  return new FakeTable("t", {{"i", TYPE_INT, 4, 0},
                             {"r", TYPE_REAL, 8, 0},
                             {"c", TYPE_CHAR, 3, 0},
                             {"w", TYPE_CHAR, 12, 0},
                             {"j", TYPE_INT, 4, 0}});
}

// Random record bytes for the shape: small value ranges, NULL slots that keep stray bytes,
// CHAR values with bytes after their NUL, and some deleted records.
std::string randomRecord(std::mt19937& rng, bool withNan) {
  std::string rec(1 + 5 + 9 + 4 + 13 + 5, '\0');
  rec[0] = rng() % 8 == 0 ? 0 : 1;
  auto slot = [&](size_t at, size_t len, auto fill) {
    rec[at] = rng() % 6 == 0 ? 0 : 1;
    fill(&rec[at + 1], len);
    if (rec[at] == 0 && rng() % 2) rec[at + 1] = char(rng());  // stray bytes behind a NULL
  };
  slot(1, 4, [&](char* p, size_t) {
    int32_t v = int32_t(rng() % 7) - 3;
    if (rng() % 10 == 0) v = int32_t(rng());
    memcpy(p, &v, 4);
  });
  slot(6, 8, [&](char* p, size_t) {
    static const double values[] = {-1.5, -0.0, 0.0, 2.25, 1e300, -1e-300};
    double v = values[rng() % 6];
    if (withNan && rng() % 5 == 0) v = NAN;
    memcpy(p, &v, 8);
  });
  auto text = [&](char* p, size_t len) {
    size_t n = rng() % (len + 1);
    for (size_t k = 0; k < n; k++) p[k] = char("ab\xe9"[rng() % 3]);
    if (n + 1 < len && rng() % 3 == 0) p[n + 1] = 'z';  // a tail after the NUL
  };
  slot(15, 3, text);
  slot(19, 12, text);
  slot(32, 4, [&](char* p, size_t) {
    int32_t v = int32_t(rng() % 3);
    memcpy(p, &v, 4);
  });
  return rec;
}

struct OrderSpec {
  const char* field;
  int direction;
};

std::vector<std::string> sortedFiles(const std::vector<std::string>& records,
                                     const std::vector<OrderSpec>& keys, size_t budget) {
  std::vector<std::string> out;
  for (int plain = 0; plain < 2; plain++) {
    std::unique_ptr<FakeTable> shape(newShape());
    CacheEntry* source = tmpTableWith(&shape->entry, records);
    OrderList orders;
    for (const OrderSpec& k : keys) orders.add("t", k.field, k.direction);
    setSortMemoryBudget(budget);
    CacheEntry* sorted = plain ? createSortedTableBySelection(source, orders.head)
                               : createSortedTable(source, orders.head);
    setSortMemoryBudget(0);
    out.push_back(sorted ? tmpFileBytes(sorted) : "failed: " + error());
    freeTmpTable(sorted);
    freeTmpTable(source);
  }
  return out;
}

TEST_F(FastPathTest, SortMatchesSelectionOnRandomTables) {
  std::mt19937 rng(7);
  const char* fields[] = {"i", "r", "c", "w", "j"};
  for (int round = 0; round < 60; round++) {
    std::vector<std::string> records(size_t(rng() % 300));
    for (std::string& rec : records) rec = randomRecord(rng, false);
    std::vector<OrderSpec> keys(1 + rng() % 3);
    for (OrderSpec& k : keys) {
      k.field = fields[rng() % 5];
      k.direction = rng() % 2 ? ORDER_DESC : ORDER_ASC;
    }
    // Every third round merges runs of a few rows each.
    size_t budget = round % 3 == 0 ? 64 + rng() % 400 : 0;
    SCOPED_TRACE("round " + std::to_string(round) + ", budget " + std::to_string(budget));
    std::vector<std::string> files = sortedFiles(records, keys, budget);
    EXPECT_EQ(files[0], files[1]);
  }
  EXPECT_EQ(tmpDirEntries(), 0u);
}

TEST_F(FastPathTest, SortWithNanKeyFollowsSelection) {
  std::mt19937 rng(11);
  for (int round = 0; round < 10; round++) {
    std::vector<std::string> records(50);
    for (std::string& rec : records) rec = randomRecord(rng, true);
    std::vector<std::string> files =
        sortedFiles(records, {{"r", ORDER_ASC}, {"i", ORDER_DESC}}, 0);
    EXPECT_EQ(files[0], files[1]);
  }
}

TEST_F(FastPathTest, SortFailsOnTmpBudgetAndLeavesNoFiles) {
  std::mt19937 rng(3);
  std::vector<std::string> records(400);
  for (std::string& rec : records) rec = randomRecord(rng, false);
  std::unique_ptr<FakeTable> shape(newShape());
  CacheEntry* source = tmpTableWith(&shape->entry, records);
  setenv("NORV_TMP_LIMIT", "2000", 1);
  statementBudgetStart();
  OrderList orders;
  orders.add("t", "w", ORDER_ASC);
  setSortMemoryBudget(300);
  CacheEntry* sorted = createSortedTable(source, orders.head);
  setSortMemoryBudget(0);
  unsetenv("NORV_TMP_LIMIT");
  statementBudgetStart();
  EXPECT_EQ(sorted, nullptr);
  EXPECT_NE(error().find("NORV_TMP_LIMIT"), std::string::npos) << error();
  freeTmpTable(source);
  EXPECT_EQ(tmpDirEntries(), 0u);
}

TEST_F(FastPathTest, DistinctKeepsWhatThePlainPassKeeps) {
  std::mt19937 rng(5);
  for (int round = 0; round < 40; round++) {
    std::vector<std::string> records(size_t(rng() % 400));
    for (std::string& rec : records) {
      rec = randomRecord(rng, round % 2 == 1);
      // Fewer distinct rows: most columns pinned.
      if (rng() % 2) memset(&rec[6], 0, rec.size() - 6);
    }
    size_t budget = round % 4 == 0 ? 1 + rng() % 200 : 0;  // kept rows read back from the file
    SCOPED_TRACE("round " + std::to_string(round));
    std::string files[2];
    for (int plain = 0; plain < 2; plain++) {
      std::unique_ptr<FakeTable> shape(newShape());
      CacheEntry* table = tmpTableWith(&shape->entry, records);
      setDistinctMemoryBudget(budget);
      int rc = plain ? removeDuplicatesPlain(table) : removeDuplicates(table);
      setDistinctMemoryBudget(0);
      EXPECT_EQ(rc, 0) << error();
      files[plain] = tmpFileBytes(table);
      freeTmpTable(table);
    }
    EXPECT_EQ(files[0], files[1]);
  }
}

}  // namespace
