// server/exec/tests/fast_paths_test.cpp -- the fast ORDER BY and DISTINCT against the plain
// algorithms that define their results, on random temporary tables: the same bytes in the
// resulting files, ties, holes, NULLs with stray bytes, CHAR tails after a NUL, several keys in
// both directions, the external merge and the read-back of kept rows forced by tiny budgets;
// the hash join against the nested loop, rows, order and errors, on random condition lists;
// LIKE's byte comparisons against the pattern engine; row lines made from slots against those
// made from values.
#include <gtest/gtest.h>
#include <math.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <random>
#include <string>
#include <vector>

#include "server/base/settings.h"
#include "server/base/statement_budget.h"
#include "server/exec/distinct.h"
#include "server/exec/join.h"
#include "server/exec/match.h"
#include "server/exec/row_hash.h"
#include "server/exec/row_line.h"
#include "server/exec/row_visitor.h"
#include "server/exec/select.h"
#include "server/exec/sort.h"
#include "server/exec/tests/exec_fixture.h"
#include "server/exec/tests/fast_paths_support.h"
#include "server/pattern/regex.h"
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
    // Wide values that share their first eight bytes and differ after them.
    if (len > 8 && rng() % 2) {
      n = 8 + rng() % (len - 7);
      for (size_t k = 0; k < n; k++) p[k] = k < 8 ? 'a' : char("ab"[rng() % 2]);
    }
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

// The active records of a data file's bytes, in order.
std::vector<std::string> activeRecords(const std::string& file, size_t recLen) {
  std::vector<std::string> out;
  for (size_t at = 0; at + recLen <= file.size(); at += recLen)
    if (file[at] != 0) out.push_back(file.substr(at, recLen));
  return out;
}

struct OrderSpec {
  const char* field;
  int direction;
};

// The records as a pass writes them: each row made canonical by moveValues.
std::vector<std::string> canonical(const std::vector<std::string>& records, FakeTable* shape) {
  OffsetList offsets;
  EXPECT_EQ(0, setupFields(&shape->entry, offsets, shape->entry.def, nullptr));
  std::vector<std::string> out;
  for (const std::string& rec : records) {
    std::string copy(rec.size(), '\0');
    copy[0] = rec[0];
    moveValues(reinterpret_cast<unsigned char*>(&copy[1]), offsets, shape->entry.def,
               reinterpret_cast<const unsigned char*>(rec.data()) + 1, offsets);
    out.push_back(copy);
  }
  return out;
}

// The sorted table's bytes: [0] the fast sort, [1] the selection. With canonicalRows the
// records are first made what a pass writes, and the fast sort is told so (no re-encoding).
std::vector<std::string> sortedFiles(const std::vector<std::string>& records,
                                     const std::vector<OrderSpec>& keys, size_t budget,
                                     bool canonicalRows = false) {
  std::vector<std::string> out;
  for (int plain = 0; plain < 2; plain++) {
    std::unique_ptr<FakeTable> shape(newShape());
    CacheEntry* source =
        tmpTableWith(&shape->entry, canonicalRows ? canonical(records, shape.get()) : records);
    OrderList orders;
    for (const OrderSpec& k : keys) orders.add("t", k.field, k.direction);
    setSortMemoryBudget(budget);
    CacheEntry* sorted = plain ? createSortedTableBySelection(source, orders.head)
                               : createSortedTable(source, orders.head, canonicalRows);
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
    files = sortedFiles(records, keys, budget, true);
    EXPECT_EQ(files[0], files[1]);
  }
  EXPECT_EQ(tmpDirEntries(), 0u);
}

TEST_F(FastPathTest, SortWithNanKeyFollowsSelection) {
  std::mt19937 rng(11);
  for (int round = 0; round < 10; round++) {
    std::vector<std::string> records(50);
    for (std::string& rec : records) rec = randomRecord(rng, true);
    std::vector<std::string> files = sortedFiles(records, {{"r", ORDER_ASC}, {"i", ORDER_DESC}}, 0);
    EXPECT_EQ(files[0], files[1]);
  }
}

// A sort told that only its first rows are sent keeps those of the full order, ties included.
TEST_F(FastPathTest, SortedFirstRowsAreTheSelectionsFirst) {
  std::mt19937 rng(13);
  const char* fields[] = {"i", "r", "c", "w", "j"};
  for (int round = 0; round < 60; round++) {
    std::vector<std::string> records(size_t(rng() % 300));
    for (std::string& rec : records) rec = randomRecord(rng, round % 10 == 0);
    OrderList orders;
    for (size_t k = 0, n = 1 + rng() % 2; k < n; k++)
      orders.add("t", fields[rng() % 5], rng() % 2 ? ORDER_DESC : ORDER_ASC);
    int limit = 1 + int(rng() % 20);
    SCOPED_TRACE("round " + std::to_string(round) + ", limit " + std::to_string(limit));
    std::unique_ptr<FakeTable> shape(newShape());
    size_t recLen = size_t(shape->entry.rowLen) + 1;
    std::vector<std::string> kept[2];
    for (int plain = 0; plain < 2; plain++) {
      CacheEntry* source = tmpTableWith(&shape->entry, records);
      CacheEntry* sorted = plain ? createSortedTableBySelection(source, orders.head)
                                 : createSortedTable(source, orders.head, false, limit);
      ASSERT_NE(sorted, nullptr) << error();
      kept[plain] = activeRecords(tmpFileBytes(sorted), recLen);
      if (kept[plain].size() > size_t(limit)) kept[plain].resize(size_t(limit));
      freeTmpTable(sorted);
      freeTmpTable(source);
    }
    EXPECT_EQ(kept[0], kept[1]);
  }
}

TEST_F(FastPathTest, SortFailsOnTmpBudgetAndLeavesNoFiles) {
  std::mt19937 rng(3);
  std::vector<std::string> records(400);
  for (std::string& rec : records) rec = randomRecord(rng, false);
  std::unique_ptr<FakeTable> shape(newShape());
  CacheEntry* source = tmpTableWith(&shape->entry, records);
  setenv("NORV_TMP_LIMIT", "2000", 1);
  loadSettings();
  statementBudgetStart();
  OrderList orders;
  orders.add("t", "w", ORDER_ASC);
  setSortMemoryBudget(300);
  CacheEntry* sorted = createSortedTable(source, orders.head);
  setSortMemoryBudget(0);
  unsetenv("NORV_TMP_LIMIT");
  loadSettings();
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
    setRowHashKey(rng(), rng());  // the result may not depend on the hash's key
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

    // The filter used while the rows are written, finished by the full pass when it ran out of
    // room, keeps the same active rows in the same order.
    std::vector<std::string> admitted;
    setDistinctMemoryBudget(budget);
    bool complete = true;
    {
      DistinctFilter filter(int(records.empty() ? 0 : records[0].size() - 1));
      for (const std::string& rec : records) {
        if (rec[0] == 0) continue;
        if (filter.admit(reinterpret_cast<const unsigned char*>(rec.data()) + 1))
          admitted.push_back(rec);
      }
      complete = filter.complete();
    }
    std::unique_ptr<FakeTable> shape(newShape());
    CacheEntry* table = tmpTableWith(&shape->entry, admitted);
    if (!complete) {
      EXPECT_EQ(0, removeDuplicates(table));
    }
    setDistinctMemoryBudget(0);
    EXPECT_EQ(activeRecords(files[1], size_t(shape->entry.rowLen) + 1),
              activeRecords(tmpFileBytes(table), size_t(shape->entry.rowLen) + 1));
    freeTmpTable(table);
  }
}

// An unkeyed multiply-and-shift hash of the kind a client can run backwards: for 16-byte rows
// the second word can be chosen to cancel whatever the first one did.
uint64_t unkeyedMix(uint64_t h, uint64_t word) {
  h = (h ^ word) * 0xFF51AFD7ED558CCDull;
  return h ^ (h >> 32);
}

TEST(RowHashTest, RowsChosenToCollideSpreadOverTheBuckets) {
  std::mt19937_64 rng(3);
  const uint64_t target = 0x0123456789ABCDEFull;
  enum { ROWS = 4000, BUCKET_BITS = 12 };
  std::vector<bool> used(size_t(1) << BUCKET_BITS);
  size_t buckets = 0;
  for (int i = 0; i < ROWS; i++) {
    uint64_t words[2] = {rng(), 0};
    words[1] = unkeyedMix(0x9E3779B97F4A7C15ull ^ 16, words[0]) ^ target;
    ASSERT_EQ(unkeyedMix(unkeyedMix(0x9E3779B97F4A7C15ull ^ 16, words[0]), words[1]),
              unkeyedMix(target, 0));  // every row collides under the unkeyed hash
    unsigned char row[16];
    memcpy(row, words, sizeof row);
    size_t bucket = size_t(hashBytes(row, sizeof row)) & (used.size() - 1);
    if (!used[bucket]) buckets++;
    used[bucket] = true;
  }
  // 4000 random hashes fill about 2500 of 4096 buckets; rows made to collide must do as well.
  EXPECT_GT(buckets, size_t(2000));
}

// Random record bytes for a table of INT, REAL and CHAR fields of the given widths.
std::string randomJoinRecord(std::mt19937& rng, const std::vector<FieldSpec>& fields) {
  std::string rec(1, char(rng() % 10 == 0 ? 0 : 1));
  for (const FieldSpec& f : fields) {
    std::string slot(size_t(f.length) + 1, '\0');
    slot[0] = rng() % 5 == 0 ? 0 : 1;
    if (f.type == TYPE_INT) {
      int32_t v = int32_t(rng() % 4);
      if (rng() % 16 == 0) v = int32_t(rng());  // keys far apart: a sparse range
      memcpy(&slot[1], &v, 4);
    } else if (f.type == TYPE_REAL) {
      static const double values[] = {0.0, -0.0, 1.0, 2.0, NAN};
      double v = values[rng() % 5];
      memcpy(&slot[1], &v, 8);
    } else {
      size_t n = rng() % (size_t(f.length) + 1);
      for (size_t k = 0; k < n; k++) slot[1 + k] = "ab"[rng() % 2];
    }
    if (slot[0] == 0 && rng() % 3 == 0) slot[1] = 1;  // bytes behind a NULL
    rec += slot;
  }
  return rec;
}

// The records of the joined table that the whole list lets through, as the final pass of a
// SELECT sees them, ending with the failure where the list fails.
std::string qualifyingRecords(CacheEntry* joined, CondDesc* conds) {
  OffsetList offsets;
  if (setupConds(joined, offsets, conds, nullptr) < 0) return "failed: " + error();
  std::string out;
  initTable(joined);
  int scanned = forEachActiveRow(joined, [&](unsigned char* row, int) {
    int m = matchRow(joined, row, conds, offsets);
    if (m > 0) out.append(reinterpret_cast<const char*>(row), size_t(joined->rowLen));
    return m < 0 ? VISIT_FAILED : VISIT_NEXT;
  });
  return scanned < 0 ? out + "failed: " + error() : out;
}

// The joined table's bytes of t and u under `conds`, through the nested loop (plain) or the
// fast join, or "failed: " and the error; the tables are released. A list with OR leaves the
// final pass to decide, so only the rows it lets through are compared.
std::string joinedBytes(bool plain, CacheEntry* t, CacheEntry* u, CondDesc* conds) {
  CacheEntry* joined = plain ? joinTablesByNestedLoop(t, u, conds) : joinTables(t, u, conds, "db");
  std::string bytes = !joined                 ? "failed: " + error()
                      : allConjunctive(conds) ? tmpFileBytes(joined)
                                              : qualifyingRecords(joined, conds);
  freeTmpTable(joined);
  freeTmpTable(t);
  freeTmpTable(u);
  return bytes;
}

TEST_F(FastPathTest, HashJoinMatchesNestedLoop) {
  const std::vector<FieldSpec> tFields = {{"a", TYPE_INT, 4, 0},
                                          {"r", TYPE_REAL, 8, 0},
                                          {"c", TYPE_CHAR, 3, 0},
                                          {"w", TYPE_CHAR, 6, 0}};
  const std::vector<FieldSpec> uFields = {{"a", TYPE_INT, 4, 0},
                                          {"r", TYPE_REAL, 8, 0},
                                          {"c", TYPE_CHAR, 5, 0},
                                          {"w", TYPE_CHAR, 2, 0},
                                          {"i", TYPE_INT, 4, 0}};
  FakeTable tShape("t", {tFields[0], tFields[1], tFields[2], tFields[3]});
  FakeTable uShape("u", {uFields[0], uFields[1], uFields[2], uFields[3], uFields[4]});
  std::mt19937 rng(19);
  static const int ops[] = {OP_EQ, OP_EQ, OP_EQ, OP_LT, OP_NE, OP_GE, OP_LIKE, OP_NOT_LIKE};
  int hashable = 0;
  for (int round = 0; round < 600; round++) {
    // Every third round has tiny tables, where no pair meeting the equality is common; every
    // fifth an inner table many times the outer.
    size_t most = round % 3 == 0 ? 4 : 40;
    std::vector<std::string> tRows(rng() % most), uRows(rng() % (round % 5 == 0 ? 8 * most : most));
    for (std::string& r : tRows) r = randomJoinRecord(rng, tFields);
    for (std::string& r : uRows) r = randomJoinRecord(rng, uFields);
    // One equality between the tables, usually of one type, then a few other conditions.
    struct Cond {
      const char* table;
      const char* field;
      int op;
      int valueKind;  // 0 reference, 1 INT, 2 REAL, CHAR 3 "a%" 4 "ab" 6 "a(", 5 NULL
      const char* refTable;
      const char* refField;
      int link;
    };
    std::vector<Cond> conds;
    const char* tNames[] = {"a", "r", "c", "w"};
    const char* uNames[] = {"a", "r", "c", "w", "i"};
    size_t count = 1 + rng() % 3;
    for (size_t k = 0; k < count; k++) {
      Cond c;
      bool onT = rng() % 2;
      c.table = onT ? "t" : "u";
      c.field = onT ? tNames[rng() % 4] : uNames[rng() % 5];
      // Often another equality between the tables, so that an OR can be answered by both.
      bool equality = k == 0 || rng() % 3 == 0;
      c.op = equality ? OP_EQ : ops[rng() % 8];
      c.valueKind = equality ? 0 : int(rng() % 7);
      c.refTable = onT ? "u" : "t";
      c.refField = onT ? uNames[rng() % 5] : tNames[rng() % 4];
      if (equality && rng() % 4 != 0) c.refField = c.field[0] == 'i' ? "a" : c.field;
      if (c.valueKind == 0 && rng() % 6 == 0) c.refTable = c.table;  // same-table reference
      c.link = k == 0 ? BOOL_NONE : (rng() % (round % 2 ? 8 : 3) == 0 ? BOOL_OR : BOOL_AND);
      conds.push_back(c);
    }
    if (rng() % 2)
      std::swap(conds[0], conds[conds.size() - 1]), conds[0].link = BOOL_NONE,
                                                    conds.back().link = BOOL_AND;
    setRowHashKey(rng(), rng());
    // Small budgets hold the outer rows in chunks, and split those whose pairs outgrow theirs.
    setJoinMemoryBudget(round % 4 == 0 ? 40 + rng() % 600 : 0);
    std::string files[2];
    for (int plain = 0; plain < 2; plain++) {
      CacheEntry* t = tmpTableWith(&tShape.entry, tRows);
      CacheEntry* u = tmpTableWith(&uShape.entry, uRows);
      CondList list;
      for (const Cond& c : conds) {
        Value* v = nullptr;
        switch (c.valueKind) {
          case 0:
            v = refValue(c.refTable, c.refField);
            break;
          case 1:
            v = intValue(1);
            break;
          case 2:
            v = realValue("1.0");
            break;
          case 3:
            v = charValue("a%");
            break;
          case 4:
            v = charValue("ab");
            break;
          case 6:
            v = charValue("a(");
            break;  // the engine refuses it
          default:
            v = nullValue();
            break;
        }
        list.add(c.table, c.field, c.op, v, c.link);
      }
      files[plain] = joinedBytes(plain, t, u, list.head);
    }
    if (files[0].compare(0, 7, "failed:") != 0 && !files[0].empty()) hashable++;
    SCOPED_TRACE("round " + std::to_string(round));
    EXPECT_EQ(files[0], files[1]);
  }
  setJoinMemoryBudget(0);
  EXPECT_GT(hashable, 50);
  EXPECT_EQ(tmpDirEntries(), 0u);
}

// Conditions that fail on every pair they are evaluated on, beside an equality that holds on
// no pair: the nested loop fails, so the hash join must not skip the pairs.
TEST_F(FastPathTest, HashJoinKeepsTheNestedLoopsErrors) {
  FakeTable tShape("t", {{"a", TYPE_INT, 4, 0}, {"c", TYPE_CHAR, 4, 0}});
  FakeTable uShape("u", {{"a", TYPE_INT, 4, 0}, {"c", TYPE_CHAR, 4, 0}});
  auto record = [](int32_t a, const char* c) {
    std::string rec(1 + 5 + 5, '\0');
    rec[0] = 1;
    rec[1] = 1;
    memcpy(&rec[2], &a, 4);
    rec[6] = 1;
    memcpy(&rec[7], c, strlen(c));
    return rec;
  };
  static const struct {
    const char* field;
    int op;
    int kind;  // 0 INT literal 1, 1 CHAR literal, 2 reference to t.c
    const char* text;
    bool fails;
  } kCases[] = {
      {"a", OP_NOT_LIKE, 0, "", true},  // LIKE on a number
      {"a", OP_LIKE, 0, "", true},
      {"c", OP_LIKE, 1, "a(", true},       // the engine refuses the pattern
      {"c", OP_NOT_LIKE, 1, "a(", false},  // NOT LIKE is false instead
      {"c", OP_LIKE, 1, "a%", false},
      {"a", OP_EQ, 1, "x", true},  // a literal of the wrong type
      {"a", OP_EQ, 2, "", true},   // a reference of the wrong type
      {"c", OP_NOT_LIKE, 2, "", false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(std::string(c.field) + " " + std::to_string(c.op) + " " + c.text);
    std::string results[2];
    for (int plain = 0; plain < 2; plain++) {
      CacheEntry* t = tmpTableWith(&tShape.entry, {record(1, "ab")});
      CacheEntry* u = tmpTableWith(&uShape.entry, {record(2, "ab"), record(3, "b")});
      CondList list;
      list.add("t", "a", OP_EQ, refValue("u", "a"));
      list.add("u", c.field, c.op,
               c.kind == 0   ? intValue(1)
               : c.kind == 1 ? charValue(c.text)
                             : refValue("t", "c"));
      results[plain] = joinedBytes(plain, t, u, list.head);
    }
    EXPECT_EQ(results[1], results[0]);
    EXPECT_EQ(c.fails, results[1].compare(0, 7, "failed:") == 0) << results[1];
  }
}

TEST(RowLineTest, SlotsGiveTheLineValuesGive) {
  std::mt19937 rng(29);
  std::unique_ptr<FakeTable> shape(newShape());
  for (int round = 0; round < 2000; round++) {
    std::string rec = randomRecord(rng, true);
    if (round % 7 == 0) {  // numbers of every size and sign
      double r;
      uint64_t bits = (uint64_t(rng()) << 32) | rng();
      memcpy(&r, &bits, 8);
      memcpy(&rec[7], &r, 8);
      int32_t i = int32_t(rng());
      memcpy(&rec[2], &i, 4);
    }
    const unsigned char* row = reinterpret_cast<const unsigned char*>(rec.data()) + 1;
    // The select list names fields in another order, one twice.
    FieldDesc* list = nullptr;
    FieldDesc** link = &list;
    for (const char* name : {"w", "r", "i", "c", "j", "i"}) {
      *link = newField("t", name);
      link = &(*link)->next;
    }
    OffsetList offsets;
    ASSERT_EQ(0, setupFields(&shape->entry, offsets, list, nullptr));
    char fromSlots[256] = "";
    char fromValues[256] = "";
    int a = formatPacket(fromSlots, sizeof fromSlots, list, row, offsets);
    extractValues(row, list, offsets);
    int b = formatPacket(fromValues, sizeof fromValues, list);
    EXPECT_EQ(a, b);
    EXPECT_STREQ(fromValues, fromSlots);
    EXPECT_LE(strlen(fromSlots), widestRowLine(list));
    // A line that does not fit fails the same way.
    char small[12] = "";
    char small2[12] = "";
    EXPECT_EQ(formatPacket(small, sizeof small, list),
              formatPacket(small2, sizeof small2, list, row, offsets));
    freeFields(list);
  }
}

// The widest line CREATE TABLE allows for is the one the longest values make.
TEST(RowLineTest, WidestValuesMakeTheWidestLine) {
  FakeTable t("t", {{"i", TYPE_INT, 4, 0}, {"r", TYPE_REAL, 8, 0}, {"c", TYPE_CHAR, 12, 0}});
  std::string rec(1 + 5 + 9 + 13, '\0');
  rec[0] = rec[1] = rec[6] = rec[15] = 1;
  const int32_t i = INT32_MIN;
  const double r = -1.234567890123457e-308;
  memcpy(&rec[2], &i, 4);
  memcpy(&rec[7], &r, 8);
  memset(&rec[16], 'x', 12);
  FieldDesc* list = nullptr;
  FieldDesc** link = &list;
  for (const char* name : {"i", "r", "c"}) {
    *link = newField("t", name);
    link = &(*link)->next;
  }
  OffsetList offsets;
  ASSERT_EQ(0, setupFields(&t.entry, offsets, list, nullptr));
  char line[128] = "";
  ASSERT_EQ(0, formatPacket(line, sizeof line, list,
                            reinterpret_cast<const unsigned char*>(rec.data()) + 1, offsets));
  EXPECT_STREQ("11:-214748364823:-1.234567890123457e-30812:xxxxxxxxxxxx\n", line);
  EXPECT_EQ(strlen(line), widestRowLine(list));
  freeFields(list);
}

bool engineFailed = false;
void noteEngineError(const char*) { engineFailed = true; }

// LIKE straight through the engine: 1, 0, or -1 when it reported an error.
int engineLike(const std::string& subject, const std::string& pattern) {
  setPatternErrorHook(noteEngineError);
  engineFailed = false;
  std::string expr(likeRegexSize(pattern.c_str()), '\0');
  likeToRegex(pattern.c_str(), &expr[0], expr.size());
  RxProgram* program = rxCompile(expr.c_str());
  int found = rxExec(program, subject.c_str());
  rxFree(program);
  installPatternHooks();
  return engineFailed ? -1 : found;
}

TEST(LikeFastPathTest, AgreesWithTheEngine) {
  std::mt19937 rng(23);
  // Mostly shapes the byte comparisons take; some bytes that send a pattern to the engine.
  const char* pieces[] = {"a", "b", "ab", "%", "%%", "*", ".", "+", "_", "\\%", "[", "?", "$"};
  for (int round = 0; round < 20000; round++) {
    std::string pattern;
    size_t count = rng() % 7;  // up to three literals between "%"
    for (size_t k = 0; k < count; k++) pattern += pieces[rng() % (round % 2 ? 13 : 8)];
    std::vector<unsigned char> slot(8, 0);
    size_t length = rng() % 8;
    for (size_t k = 0; k < length; k++) slot[k] = (unsigned char)"ab*.+%"[rng() % 6];
    if (rng() % 4 == 0) slot[rng() % 8] = 0;  // a NUL inside: the text ends there
    std::string subject(reinterpret_cast<const char*>(slot.data()),
                        strnlen(reinterpret_cast<const char*>(slot.data()), 6));
    SCOPED_TRACE("pattern '" + pattern + "' subject '" + subject + "'");
    int fast = likeMatch(slot.data(), pattern.c_str(), 6);
    EXPECT_EQ(fast, engineLike(subject, pattern));
    if (round % 100 == 0) releaseLikePatterns();
  }
  releaseLikePatterns();
}

TEST(LikeFastPathTest, FieldPatternsChangePerRowAndBadOnesFailEachTime) {
  const unsigned char slot[] = "abc";
  static const struct {
    const char* pattern;
    int want;
  } kCases[] = {{"a%", 1}, {"%c", 1},  {"%b%", 1}, {"abc", 1}, {"ab", 0}, {"%", 1},
                {"", 0},   {"a(", -1}, {"a(", -1}, {"a_c", 1}, {"a%", 1}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.pattern);
    EXPECT_EQ(likeMatch(slot, c.pattern, 3), c.want);
  }
  // NOT LIKE with a pattern that does not compile is false, not an error.
  EXPECT_EQ(compareChar(slot, "a(", OP_NOT_LIKE, 3), 0);
  EXPECT_EQ(compareChar(slot, "x%", OP_NOT_LIKE, 3), 1);
  releaseLikePatterns();
}

}  // namespace
