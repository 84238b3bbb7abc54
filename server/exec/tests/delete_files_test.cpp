// server/exec/tests/delete_files_test.cpp -- what a DELETE leaves in the table files, against
// the files before it: every deleted record's status byte in the data file and the key file is
// 0 and no other byte changed, and the stack has gained the deleted numbers in ascending order
// after the entries it held. The writes go a read-buffer-full at a time, so the cases cross
// buffer boundaries, skip holes, and take the key shortcut.
#include <errno.h>
#include <stdint.h>
#include <unistd.h>

#include <set>
#include <string>
#include <vector>

#include "server/acl/acl.h"
#include "server/base/error_text.h"
#include "server/query/tests/statement_test_support.h"
#include "server/storage/tests/storage_test_support.h"

namespace {

using storage_test::fileBytes;
using storage_test::StatementTest;

// Two tables of 3,000 rows: t keyed, with records of 212 bytes (a scan refills the read buffer
// three times), and n without a key, with records of 11 bytes (all in one buffer-full).
class DeleteFilesTest : public StatementTest {
 protected:
  void SetUp() override {
    StatementTest::SetUp();
    ASSERT_EQ(run("create table t (id int primary key, v int, pad char(200))"), "1:\n");
    ASSERT_EQ(run("create table n (id int, v int)"), "1:\n");
    for (int i = 0; i < kRows; ++i) {
      std::string values = std::to_string(i) + ", " + std::to_string(i % 7);
      ASSERT_EQ(run("insert into t values (" + values + ", 'p')"), "1:\n");
      ASSERT_EQ(run("insert into n values (" + values + ")"), "1:\n");
    }
  }

  std::string file(const std::string& table, const char* suffix) {
    return fileBytes(std::string("norvdb/") + db_ + "/" + table + "." + suffix);
  }

  static const int kRows = 3000;
};

struct RecordFile {
  const char* suffix;
  size_t recordLen;
};

// `before` with the status byte of each of `rows` cleared.
std::string marked(std::string before, size_t recordLen, const std::set<int>& rows) {
  for (int row : rows) before[size_t(row) * recordLen] = '\0';
  return before;
}

std::string stackEntries(const std::set<int>& rows) {
  std::string out;
  for (int row : rows) {
    auto n = uint32_t(row);
    for (int i = 0; i < 4; ++i) out += char((n >> (8 * i)) & 0xFF);
  }
  return out;
}

TEST_F(DeleteFilesTest, ClearsExactlyTheDeletedStatusBytesAndPushesTheirNumbers) {
  struct Case {
    const char* table;
    const char* where;
    bool (*deletes)(int id);  // which ids the condition takes (among rows still there)
  } cases[] = {
      {"t", "v = 3", [](int id) { return id % 7 == 3; }},
      {"n", "v = 3", [](int id) { return id % 7 == 3; }},
      {"t", "id = 1365", [](int id) { return id == 1365; }},  // the key shortcut
      {"t", "id < 40 or id > 2990", [](int id) { return id < 40 || id > 2990; }},
      {"n", "id >= 1000 and id < 1300", [](int id) { return id >= 1000 && id < 1300; }},
      {"t", "v < 5", [](int id) { return id % 7 < 5; }},  // around the holes above
      {"n", "id > 0", [](int id) { return id > 0; }},
      {"t", "id = 1365", [](int) { return false; }},  // already deleted
      {"t", "v > 0 or v = 0", [](int) { return true; }},
  };
  std::set<int> gone[2];  // ids deleted so far from t and from n
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.table) + " where " + c.where);
    bool keyed = c.table[0] == 't';
    std::set<int>& deleted = gone[keyed ? 0 : 1];
    std::set<int> now;
    for (int id = 0; id < kRows; ++id) {
      if (deleted.count(id) == 0 && c.deletes(id)) now.insert(id);
    }
    std::vector<RecordFile> files = {{"dat", keyed ? 212u : 11u}};
    if (keyed) files.push_back({"key", 5});
    std::vector<std::string> before;
    for (const RecordFile& f : files) before.push_back(file(c.table, f.suffix));
    std::string stackBefore = file(c.table, "stk");

    ASSERT_EQ(run(std::string("delete from ") + c.table + " where " + c.where), "1:\n");

    for (size_t i = 0; i < files.size(); ++i) {
      EXPECT_TRUE(file(c.table, files[i].suffix) == marked(before[i], files[i].recordLen, now))
          << files[i].suffix << " file";
    }
    EXPECT_TRUE(file(c.table, "stk") == stackBefore + stackEntries(now)) << "stack";
    deleted.insert(now.begin(), now.end());
  }
}

// A DELETE that fails after it has marked rows -- its key file cannot be read part-way through
// the scan -- leaves every file as it was, and the next DELETE of the same rows writes them.
TEST_F(DeleteFilesTest, FailedKeyReadLeavesTheFilesAsTheyWere) {
  std::string before = file("t", "dat") + file("t", "key") + file("t", "stk");
  CacheEntry* entry = loadTableDef("t", nullptr, db_);
  ASSERT_NE(entry, nullptr);
  releaseCacheHolds();
  static int keyFd;
  static int keyReads;
  keyFd = entry->keyFd;
  keyReads = 0;
  sysIo().pread = [](int fd, void* buf, size_t n, off_t at) -> ssize_t {
    if (fd == keyFd && ++keyReads == 2) {
      errno = EIO;
      return -1;
    }
    return ::pread(fd, buf, n, at);
  };
  EXPECT_EQ(run("delete from t where v = 3"), "-1:Couldn't read key file for t\n");
  resetSysIo();
  EXPECT_GE(keyReads, 2);
  EXPECT_TRUE(file("t", "dat") + file("t", "key") + file("t", "stk") == before) << "files changed";
  EXPECT_EQ(run("delete from t where v = 3"), "1:\n");
  EXPECT_EQ(run("select id from t where id = 3"), "1:1:\n-100:\n1:t2:id1:11:41:Y1:Y-100:\n");
}

}  // namespace
