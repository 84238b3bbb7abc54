// server/exec/tests/io_fault_test.cpp -- statements whose reads or writes fail part-way. Every
// read through the system-call table is counted and the Nth one fails, for every N the
// statement reaches: a failed read ends the statement with an error naming the table; it never
// passes for the end of the table or for a key that is not there. A write that fails leaves the
// data and key file agreeing on every row.
#include <errno.h>

#include <algorithm>
#include <string>
#include <vector>

#include "server/acl/acl.h"
#include "server/base/error_text.h"
#include "server/query/tests/statement_test_support.h"
#include "server/storage/tests/storage_test_support.h"

namespace {

using storage_test::StatementTest;

int readsSoFar = 0;
int failingRead = 0;  // 1-based; 0 for none

bool readFails() { return ++readsSoFar == failingRead; }

ssize_t countedRead(int fd, void* buf, size_t n) {
  if (readFails()) {
    errno = EIO;
    return -1;
  }
  return ::read(fd, buf, n);
}

ssize_t countedPread(int fd, void* buf, size_t n, off_t at) {
  if (readFails()) {
    errno = EIO;
    return -1;
  }
  return ::pread(fd, buf, n, at);
}

// Table t (id INT PRIMARY KEY, v INT, pad CHAR(200)): 3,000 records of 212 bytes, so a scan
// refills the read buffer three times.
class IoFaultTest : public StatementTest {
 protected:
  void SetUp() override {
    StatementTest::SetUp();
    ASSERT_EQ(run("create table t (id int primary key, v int, pad char(200))"), "1:\n");
    for (int i = 0; i < kRows; ++i) {
      ASSERT_EQ(run("insert into t values (" + std::to_string(i) + ", 0, 'p')"), "1:\n");
    }
  }

  // Runs `sql` with read number `n` failing, every other read passing. *fired says whether the
  // statement got as far as that read.
  std::string runFailing(const std::string& sql, int n, bool* fired) {
    readsSoFar = 0;
    failingRead = n;
    sysIo().read = countedRead;
    sysIo().pread = countedPread;
    std::string reply = run(sql);
    resetSysIo();
    *fired = readsSoFar >= n;
    failingRead = 0;
    return reply;
  }

  static bool endsWith(const std::string& text, const std::string& tail) {
    return text.size() >= tail.size() &&
           text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
  }

  static const int kRows = 3000;
};

const char kDataFailed[] = "-1:Couldn't read data file for t\n";
const char kKeyFailed[] = "-1:Couldn't read key file for t\n";

TEST_F(IoFaultTest, ScansEndWithAnErrorInsteadOfAShortAnswer) {
  std::string whole = run("select id from t where v = 0");
  struct Case {
    const char* sql;
    const char* done;  // the reply when no read fails
  };
  for (const Case& c : {Case{"select id from t where v = 0", whole.c_str()},
                        Case{"update t set v = 0 where v = 0", "1:\n"},
                        Case{"select id from t where id = 2999", nullptr},
                        Case{"update t set v = 0 where id = 2999", "1:\n"},
                        Case{"delete from t where id = 2999", "1:\n"}}) {
    int n = 1;
    for (bool fired = true; fired; ++n) {
      SCOPED_TRACE(std::string(c.sql) + " failing read " + std::to_string(n));
      dropAllKeyIndexes();  // the key lookups read the key file too
      std::string reply = runFailing(c.sql, n, &fired);
      if (!fired) {
        if (c.done != nullptr) {
          EXPECT_EQ(reply, c.done);
        }
        EXPECT_TRUE(endsWith(reply, "-100:\n") || reply == "1:\n") << reply;
      } else {
        EXPECT_TRUE(endsWith(reply, kDataFailed) || endsWith(reply, kKeyFailed)) << reply;
      }
    }
    EXPECT_GT(n, 2) << c.sql << " read nothing";
  }
}

// The passes over temporary tables (DISTINCT, ORDER BY, joins) end the same way when a read of
// the source or of a temporary table fails: an error line, never a short answer.
TEST_F(IoFaultTest, TemporaryTablePassesEndWithAnError) {
  const std::string failed = "-1:Couldn't read data file for ";
  for (const char* sql : {"select distinct v from t", "select id, v from t order by v, id",
                          "select a.id from t a, t b where a.id = b.id",
                          "select a.id from t a, t b where a.id = b.v"}) {
    std::string whole = run(sql);
    ASSERT_TRUE(endsWith(whole, "-100:\n")) << sql << ": " << whole.substr(0, 200);
    int n = 1;
    for (bool fired = true; fired; ++n) {
      SCOPED_TRACE(std::string(sql) + " failing read " + std::to_string(n));
      std::string reply = runFailing(sql, n, &fired);
      if (!fired) {
        EXPECT_EQ(reply, whole);
      } else {
        size_t last = reply.rfind("-1:");
        ASSERT_NE(last, std::string::npos) << reply.substr(0, 200);
        EXPECT_EQ(reply.compare(last, failed.size(), failed), 0) << reply.substr(last);
        EXPECT_TRUE(endsWith(reply, "\n"));
      }
    }
    EXPECT_GT(n, 2) << sql << " read nothing";
  }
}

TEST_F(IoFaultTest, DeleteThatFailsPartWayDeletesNothing) {
  std::string before = run("select id from t");
  bool fired = false;
  // The second read is the second buffer-full of the scan, after a first buffer-full deleted.
  EXPECT_EQ(runFailing("delete from t where v = 0", 2, &fired), kDataFailed);
  ASSERT_TRUE(fired);
  EXPECT_EQ(run("select id from t"), before);
  EXPECT_EQ(run("insert into t values (0, 1, 'back')"), "-1:Non unique key value in field 'id'\n");
  EXPECT_EQ(run("select v from t where id = 0"), "1:1:\n1:0\n-100:\n1:t1:v1:11:41:N1:N-100:\n");
}

TEST_F(IoFaultTest, KeyedInsertNeverTakesAFailedReadForAFreeKey) {
  struct Case {
    const char* sql;
    const char* done;
  };
  for (const Case& c :
       {Case{"insert into t values (5, 1, 'dup')", "-1:Non unique key value in field 'id'\n"},
        Case{"insert into t values (7000, 1, 'new')", "1:\n"}}) {
    const char* sql = c.sql;
    int n = 1;
    for (bool fired = true; fired; ++n) {
      SCOPED_TRACE(std::string(sql) + " failing read " + std::to_string(n));
      if (n % 2 == 1) dropAllKeyIndexes();  // the build from the file, then the confirming read
      std::string reply = runFailing(sql, n, &fired);
      EXPECT_EQ(reply, fired ? kKeyFailed : c.done);
    }
  }
  EXPECT_EQ(run("select id from t where id = 7000"),
            "1:1:\n4:7000\n-100:\n1:t2:id1:11:41:Y1:Y-100:\n");
}

int failingWriteFd = -1;

ssize_t failingPwrite(int fd, const void* buf, size_t n, off_t at) {
  if (fd == failingWriteFd) {
    errno = ENOSPC;
    return -1;
  }
  return ::pwrite(fd, buf, n, at);
}

TEST_F(IoFaultTest, FailedWritesLeaveRowAndKeyAgreeing) {
  struct Case {
    const char* sql;
    bool keyFile;  // whose writes fail: the key file, else the data file
    const char* reply;
  };
  for (const Case& c :
       {Case{"update t set id = 9000 where id = 5", false, "-1:Data write failed\n"},
        Case{"update t set id = 9001 where v = 0", true, "-1:Write of key failed\n"},
        Case{"delete from t where id = 6", true, "-1:Write of key failed\n"}}) {
    SCOPED_TRACE(c.sql);
    // A statement taken back reopens the table's files, so they are looked up each time.
    CacheEntry* t = loadTableDef("t", nullptr, db_);
    ASSERT_NE(t, nullptr);
    releaseCacheHolds();
    failingWriteFd = c.keyFile ? t->keyFd : t->dataFd;
    sysIo().pwrite = failingPwrite;
    EXPECT_EQ(run(c.sql), c.reply);
    resetSysIo();
  }
  // Every row still answers to its own key, and to no other.
  for (int id : {0, 5, 6, 2999}) {
    EXPECT_EQ(run("select id from t where id = " + std::to_string(id)),
              "1:1:\n" + std::to_string(std::to_string(id).size()) + ":" + std::to_string(id) +
                  "\n-100:\n1:t2:id1:11:41:Y1:Y-100:\n");
  }
  for (int id : {9000, 9001}) {
    EXPECT_EQ(run("select id from t where id = " + std::to_string(id)),
              "1:1:\n-100:\n1:t2:id1:11:41:Y1:Y-100:\n");
  }
  EXPECT_EQ(run("insert into t values (6, 1, 'dup')"), "-1:Non unique key value in field 'id'\n");
}

}  // namespace
