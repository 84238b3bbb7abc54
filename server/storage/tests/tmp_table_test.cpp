// server/storage/tests/tmp_table_test.cpp -- temporary-table names and their wrap, the three
// kinds of temporary table, wide join rows, and removal.
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "server/base/error_text.h"
#include "server/storage/tests/storage_test_support.h"

namespace storage_test {
namespace {

// Checks temporary tables from the drawing of a name to the removal of the data file. Source
// tables are created and loaded in db1, createTmpTable copies all or some of their fields, and
// rows then go through the same writeRow and readRow as for stored tables. The name counter is
// shared by the whole process, so tests that expect exact names or file paths first set it to 0.
// Tables made here lie outside the cache and are released with freeTmpTable.
class TmpTableTest : public StorageTest {};

// Copies the name into a string and frees the allocated one, so callers have nothing to release. A
// failed allocation gives an empty string.
std::string takeName(const char* prefix = nullptr) {
  char* name = makeTmpName(prefix);
  std::string out = name != nullptr ? name : "";
  NORV_FREE(name);
  return out;
}

TEST_F(TmpTableTest, NameSequenceWraps) {
  setTmpNameCounter(0);
  EXPECT_EQ(takeName(), "tmp/norv.001");
  EXPECT_EQ(takeName("other"), "tmp/other.002");
  // Uses up 003 to 997, so the next name is the last one before the wrap.
  for (int i = 3; i < 998; ++i) takeName();
  EXPECT_EQ(takeName(), "tmp/norv.998");
  EXPECT_EQ(takeName(), "tmp/norv.001");  // the 999th name
}

// Statements on several threads draw names at once: no two get the same one.
TEST_F(TmpTableTest, NamesDrawnAtOnceAreDistinct) {
  setTmpNameCounter(0);
  enum { THREADS = 4, EACH = 200 };  // fewer names than the wrap
  std::vector<std::string> names[THREADS];
  std::vector<std::thread> threads;
  // Each thread appends to a vector of its own, so the name counter is the only thing they share
  // and no lock is needed here.
  for (auto& mine : names) {
    threads.emplace_back([&mine] {
      for (int i = 0; i < EACH; ++i) mine.push_back(takeName());
    });
  }
  // The vectors may be read only after every thread has finished.
  for (std::thread& thread : threads) thread.join();
  std::set<std::string> all;
  for (const auto& mine : names) all.insert(mine.begin(), mine.end());
  EXPECT_EQ(all.size(), size_t(THREADS * EACH));
}

TEST_F(TmpTableTest, ReducedOrderedAndJoinedCopies) {
  createTable("emp", makeFields({{"a", TYPE_INT, 4, 3},
                                 {"b", TYPE_CHAR, 10, 1},
                                 {"c", TYPE_REAL, 8, 0},
                                 {"d", TYPE_INT, 4, 0},
                                 {"e", TYPE_CHAR, 3, 0}}));
  createTable("dept", makeFields({{"x", TYPE_INT, 4, 0}, {"y", TYPE_CHAR, 2, 0}}));
  CacheEntry* emp = loadTableDef("emp", nullptr, "db1");
  CacheEntry* dept = loadTableDef("dept", nullptr, "db1");
  ASSERT_TRUE(emp && dept);

  setTmpNameCounter(0);
  // Only name and table matter for picking, so type and length stay 0. The list is out of order on
  // purpose, and zz matches no field and is passed over.
  FieldDesc* pick = makeFields({{"d", 0, 0, 0}, {"b", 0, 0, 0}, {"zz", 0, 0, 0}});
  // A field is matched by table name as well as by its own name, so the entries need both.
  for (FieldDesc* f = pick; f != nullptr; f = f->next) strcpy(f->table, "emp");
  CacheEntry* reduced = createTmpTable(emp, nullptr, pick);
  freeFields(pick);
  ASSERT_NE(reduced, nullptr);
  EXPECT_STREQ(reduced->table, "norv.001");
  EXPECT_TRUE(exists("tmp/norv.001.dat"));
  EXPECT_EQ(reduced->isTmp, 1);
  EXPECT_EQ(reduced->stackFd, -1);
  EXPECT_EQ(reduced->keyFd, -1);
  EXPECT_EQ(reduced->keyLen, 0);
  EXPECT_EQ(reduced->keyBuf, nullptr);
  EXPECT_STREQ(reduced->description, "");
  // emp's order, whatever the list's order; flags kept.
  ASSERT_NE(reduced->def, nullptr);
  EXPECT_STREQ(reduced->def->name, "b");
  EXPECT_EQ(reduced->def->flags, 1);
  ASSERT_NE(reduced->def->next, nullptr);
  EXPECT_STREQ(reduced->def->next->name, "d");
  EXPECT_EQ(reduced->def->next->next, nullptr);
  // CHAR 10 takes 11 bytes and INT takes 5, one extra byte for each field.
  EXPECT_EQ(reduced->rowLen, 11 + 5);

  CacheEntry* join = createTmpTable(emp, dept, nullptr);
  ASSERT_NE(join, nullptr);
  int count = 0;
  for (FieldDesc* f = join->def; f != nullptr; f = f->next) ++count;
  EXPECT_EQ(count, 7);
  EXPECT_EQ(join->rowLen, emp->rowLen + dept->rowLen);
  EXPECT_STREQ(join->def->table, "emp");
  snprintf(join->description, sizeof join->description, "'%s (%s+%s)'", join->table, "emp", "dept");

  // Rows go in and come back; the description names the table in traces.
  std::vector<unsigned char> rowImage(static_cast<size_t>(join->rowLen), 0);
  rowImage[0] = 1;
  rowImage[1] = 42;
  ASSERT_EQ(writeRow(join, rowImage.data(), -1), 0);
  ASSERT_EQ(writeRow(join, rowImage.data(), -1), 0);
  // Tracing is on for this one read only, so the captured output is exactly one line.
  debugMask = DEBUG_ACCESS;
  testing::internal::CaptureStdout();
  int status = 0;
  unsigned char* back = readRow(join, &status, 1);
  std::string out = testing::internal::GetCapturedStdout();
  debugMask = 0;
  ASSERT_NE(back, nullptr);
  EXPECT_EQ(back[1], 42);
  EXPECT_EQ(out, "[norvd] readRow() : 1 of 'norv.002 (emp+dept)' - Active\n");
  // Each record is the row and one status byte. emp's row is 34 bytes and dept's 8, so a join
  // record takes 43 and the file 86.
  EXPECT_EQ(fileBytes("tmp/norv.002.dat").size(), 2u * (join->rowLen + 1));

  freeTmpTable(reduced);
  freeTmpTable(join);
  EXPECT_FALSE(exists("tmp/norv.001.dat"));
  EXPECT_FALSE(exists("tmp/norv.002.dat"));
}

TEST_F(TmpTableTest, EmptyTableNamesTakeTheSourceName) {
  createTable("s", makeFields({{"a", TYPE_INT, 4, 0}}));
  CacheEntry* src = loadTableDef("s", nullptr, "db1");
  ASSERT_NE(src, nullptr);
  CacheEntry* first = createTmpTable(src, nullptr, nullptr);
  ASSERT_NE(first, nullptr);
  first->def->table[0] = '\0';
  CacheEntry* second = createTmpTable(first, nullptr, nullptr);
  ASSERT_NE(second, nullptr);
  EXPECT_STREQ(second->def->table, first->table);
  // The fields are copies, so the first table can go before the second that was made from it.
  freeTmpTable(first);
  freeTmpTable(second);
}

TEST_F(TmpTableTest, JoinRowWiderThanTheReadBuffer) {
  createTable("w1", makeFields({{"c", TYPE_CHAR, 200000, 0}}));
  createTable("w2", makeFields({{"c", TYPE_CHAR, 200000, 0}}));
  CacheEntry* a = loadTableDef("w1", nullptr, "db1");
  CacheEntry* b = loadTableDef("w2", nullptr, "db1");
  ASSERT_TRUE(a && b);
  CacheEntry* join = createTmpTable(a, b, nullptr);
  ASSERT_NE(join, nullptr);
  // Two rows of 200,001 bytes each. With the status byte a record takes 400,003, well over the
  // usual 262,144-byte buffer.
  EXPECT_EQ(join->rowLen, 400002);
  EXPECT_GE(join->readBufSize, join->rowLen + 1);
  std::vector<unsigned char> image(static_cast<size_t>(join->rowLen), 'w');
  for (int i = 0; i < 3; ++i) ASSERT_EQ(writeRow(join, image.data(), -1), 0);
  int status = 0;
  for (int i = 0; i < 3; ++i) {
    unsigned char* r = readRow(join, &status, i);
    ASSERT_NE(r, nullptr) << i;
    EXPECT_EQ(status, 1);
    EXPECT_EQ(r[join->rowLen - 1], 'w');
  }
  // Three records were written, so number 3 lies past the end and gives null.
  EXPECT_EQ(readRow(join, &status, 3), nullptr);
  freeTmpTable(join);
}

TEST_F(TmpTableTest, MissingTmpDirectoryFails) {
  createTable("s", makeFields({{"a", TYPE_INT, 4, 0}}));
  CacheEntry* src = loadTableDef("s", nullptr, "db1");
  ASSERT_NE(src, nullptr);
  // Removed only after the source is loaded, so that the open of the new data file is what fails:
  // creating a file does not create its directory.
  fs::remove_all("tmp");
  EXPECT_EQ(createTmpTable(src, nullptr, nullptr), nullptr);
  EXPECT_STREQ(errorText(), "Couldn't create temporary table");
}

}  // namespace
}  // namespace storage_test
