// server/exec/tests/sorted_reply_test.cpp -- ORDER BY replies made in-process, the sorted rows
// handed straight to the reply: rows merged from many runs give the bytes of rows sorted in
// memory, and a write that fails anywhere in the sort answers the error line alone, never part
// of a result.
#include <errno.h>
#include <unistd.h>

#include <string>

#include "server/acl/acl.h"
#include "server/exec/sort.h"
#include "server/query/tests/statement_test_support.h"

namespace {

using storage_test::StatementTest;

int writesSoFar = 0;
int failingWrite = 0;  // 1-based; 0 for none

ssize_t countedWrite(int fd, const void* buf, size_t n) {
  if (++writesSoFar == failingWrite) {
    errno = ENOSPC;
    return -1;
  }
  return ::write(fd, buf, n);
}

const char* const kSorts[] = {
    "select id, v from t order by v, id",
    "select v, c from t order by c desc, v",
    "select c, id from t order by c",
    "select id, c, v from t order by v desc, c limit 25",
    "select distinct v, c from t order by c, v",
};

// Table t (id INT PRIMARY KEY, v INT, c CHAR(6)): 600 rows, many ties in v and c.
class SortedReplyTest : public StatementTest {
 protected:
  void SetUp() override {
    StatementTest::SetUp();
    ASSERT_EQ(run("create table t (id int primary key, v int, c char(6))"), "1:\n");
    for (int i = 0; i < 600; ++i) {
      std::string c = std::string(1, char('a' + i % 5)) + std::to_string(i % 11);
      ASSERT_EQ(run("insert into t values (" + std::to_string(i) + ", " + std::to_string(i % 7) +
                    ", '" + c + "')"),
                "1:\n");
    }
  }
  void TearDown() override {
    setSortMemoryBudget(0);
    StatementTest::TearDown();
  }

  static bool endsWith(const std::string& text, const std::string& tail) {
    return text.size() >= tail.size() &&
           text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
  }
  bool tmpEmpty() { return storage_test::fs::is_empty(root_ + "/tmp"); }
};

TEST_F(SortedReplyTest, RowsMergedFromRunsGiveTheBytesOfRowsSortedInMemory) {
  for (const char* sql : kSorts) {
    SCOPED_TRACE(sql);
    std::string whole = run(sql);
    ASSERT_TRUE(endsWith(whole, "-100:\n")) << whole.substr(0, 200);
    setSortMemoryBudget(400);  // runs of a few rows each
    EXPECT_EQ(run(sql), whole);
    setSortMemoryBudget(0);
    EXPECT_TRUE(tmpEmpty());
  }
}

TEST_F(SortedReplyTest, AFailedWriteAnswersTheErrorLineAlone) {
  setSortMemoryBudget(400);
  for (const char* sql : kSorts) {
    std::string whole = run(sql);
    int n = 1;
    for (bool fired = true; fired; ++n) {
      SCOPED_TRACE(std::string(sql) + " failing write " + std::to_string(n));
      writesSoFar = 0;
      failingWrite = n;
      sysIo().write = countedWrite;
      std::string reply = run(sql);
      resetSysIo();
      fired = writesSoFar >= n;
      if (fired) {
        EXPECT_EQ(reply.rfind("-1:", 0), 0u) << reply.substr(0, 200);
        EXPECT_EQ(reply.find('\n'), reply.size() - 1) << reply.substr(0, 200);
      } else {
        EXPECT_EQ(reply, whole);
      }
      EXPECT_TRUE(tmpEmpty());
    }
    EXPECT_GT(n, 3) << sql << " wrote no runs";
  }
  failingWrite = 0;
}

}  // namespace
