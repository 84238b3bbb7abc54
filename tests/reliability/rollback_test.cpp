// tests/reliability/rollback_test.cpp -- an UPDATE of 10,000 rows that fails part-way (its Nth
// table write fails, its time runs out) or whose server is killed part-way leaves the table's
// files byte for byte as they were before it, and the key index answers as the key file does;
// and the NORV_SYNC setting's refusal of an unknown value.
#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <thread>

#include "server/acl/acl.h"
#include "server/base/settings.h"
#include "server/query/tests/statement_test_support.h"
#include "server/storage/tests/storage_test_support.h"
#include "tests/support/server_harness.h"

namespace {

using storage_test::fileBytes;
using storage_test::StatementTest;

const int kRows = 10000;
const char kCreate[] = "create table t (id int primary key, v int, pad char(200))";
const char kUpdate[] = "update t set v = 1, pad = 'changed' where pad like '%p%'";

std::string insertRow(int i) {
  return "insert into t values (" + std::to_string(i) + ", 0, 'p" + std::to_string(i) + "')";
}

// The table's files, in one text.
std::string tableImage(const std::string& dir) {
  return fileBytes(dir + "/t.dat") + "|" + fileBytes(dir + "/t.key") + "|" +
         fileBytes(dir + "/t.stk");
}

int dataWrites = 0;
int failingDataWrite = 0;
int dataFd = -1;

ssize_t failingPwrite(int fd, const void* buf, size_t n, off_t at) {
  if (fd == dataFd && ++dataWrites == failingDataWrite) {
    errno = ENOSPC;
    return -1;
  }
  return ::pwrite(fd, buf, n, at);
}

class RollbackTest : public StatementTest {
 protected:
  void SetUp() override {
    StatementTest::SetUp();
    ASSERT_EQ(run(kCreate), "1:\n");
    for (int i = 0; i < kRows; ++i) ASSERT_EQ(run(insertRow(i)), "1:\n");
  }
  void TearDown() override {
    unsetenv("NORV_STATEMENT_TIMEOUT");
    StatementTest::TearDown();
  }
  // Every key lookup answers as the key file says.
  void expectKeysAnswer() {
    for (int id : {0, 1, 4999, 5000, kRows - 1}) {
      std::string text = std::to_string(id);
      EXPECT_EQ(run("select v from t where id = " + text),
                "1:1:\n1:0\n-100:\n1:t1:v1:11:41:N1:N-100:\n")
          << id;
    }
    EXPECT_EQ(run(insertRow(7)), "-1:Non unique key value in field 'id'\n");
  }
};

TEST_F(RollbackTest, FailedUpdateLeavesTheFilesAsBefore) {
  struct Case {
    const char* what;
    int failingWrite;     // the data-file write that fails; 0 for none
    const char* timeout;  // NORV_STATEMENT_TIMEOUT; null for the default
    const char* reply;
  } cases[] = {
      {"first write fails", 1, nullptr, "-1:Data write failed\n"},
      {"write 5000 fails", 5000, nullptr, "-1:Data write failed\n"},
      {"last write fails", kRows, nullptr, "-1:Data write failed\n"},
      {"time runs out", 0, "0.001", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CacheEntry* entry = loadTableDef("t", nullptr, db_);
    ASSERT_NE(entry, nullptr);
    releaseCacheHolds();
    std::string before = tableImage("norvdb/db1");
    dataFd = entry->dataFd;
    dataWrites = 0;
    failingDataWrite = c.failingWrite;
    sysIo().pwrite = failingPwrite;
    if (c.timeout != nullptr) setenv("NORV_STATEMENT_TIMEOUT", c.timeout, 1);
    loadSettings();
    std::string reply = run(kUpdate);
    unsetenv("NORV_STATEMENT_TIMEOUT");
    loadSettings();
    resetSysIo();
    if (c.reply != nullptr) {
      EXPECT_EQ(reply, c.reply);
      EXPECT_GE(dataWrites, c.failingWrite) << "the failing write was reached";
    } else {
      EXPECT_EQ(reply.compare(0, 3, "-1:"), 0) << reply;
    }
    EXPECT_TRUE(tableImage("norvdb/db1") == before) << "files changed";
    expectKeysAnswer();
  }
}

// A DELETE of every row keeps its status bytes, key marks and stack pushes as a few long
// operations: when the first or the second data-file write of them fails, every byte the
// statement wrote is put back.
TEST_F(RollbackTest, FailedDeleteLeavesTheFilesAsBefore) {
  for (int failing : {1, 2}) {
    SCOPED_TRACE(failing);
    CacheEntry* entry = loadTableDef("t", nullptr, db_);
    ASSERT_NE(entry, nullptr);
    releaseCacheHolds();
    std::string before = tableImage("norvdb/db1");
    dataFd = entry->dataFd;
    dataWrites = 0;
    failingDataWrite = failing;
    sysIo().pwrite = failingPwrite;
    std::string reply = run("delete from t where pad like 'p%'");
    resetSysIo();
    EXPECT_EQ(reply.compare(0, 3, "-1:"), 0) << reply;
    EXPECT_TRUE(tableImage("norvdb/db1") == before) << "files changed";
    expectKeysAnswer();
  }
  EXPECT_EQ(run("delete from t where pad like 'p%'"), "1:\n");
  EXPECT_EQ(run("select v from t where id = 1"), "1:1:\n-100:\n1:t1:v1:11:41:N1:N-100:\n");
}

// kill -9 while the UPDATE runs, at spread-out moments: after the restart the files are the
// image before the statement, or (when the statement had finished) the image after it.
TEST(RollbackKillTest, KilledUpdateLeavesTheFilesBeforeOrAfter) {
  norvtest::TestRoot root;
  std::string dir = root.file("norvdb/db1");
  ASSERT_EQ(0, mkdir(dir.c_str(), 0700));
  norvtest::TestServer server;
  norvtest::TestClient client;
  auto start = [&] {
    ASSERT_TRUE(server.start(root.path())) << server.stderrText();
    ASSERT_TRUE(client.connect(server.port));
    ASSERT_TRUE(client.handshake("alice"));
    ASSERT_EQ("1:\n", client.requestText(2, "db1"));
  };
  start();
  ASSERT_EQ("1:\n", client.queryText(kCreate));
  for (int i = 0; i < kRows; ++i) ASSERT_TRUE(client.sendPacket("3:" + insertRow(i) + "\n"));
  for (int i = 0; i < kRows; ++i) {
    std::string reply;
    ASSERT_TRUE(client.recvPacket(&reply));
    ASSERT_EQ("1:\n", reply) << i;
  }
  // Its image after, and how long it takes.
  client.close();
  server.stop();
  std::string before = tableImage(dir);
  start();
  auto began = std::chrono::steady_clock::now();
  ASSERT_EQ("1:\n", client.queryText(kUpdate));
  auto took = std::chrono::steady_clock::now() - began;
  client.close();
  server.stop();
  std::string after = tableImage(dir);
  ASSERT_NE(before, after);

  for (int round = 1; round <= 4; ++round) {
    SCOPED_TRACE(round);
    // Back to the image before: the update is sent again, and cut short.
    start();
    ASSERT_EQ("1:\n", client.queryText("update t set v = 0, pad = 'p' where v = 1"));
    client.close();
    server.stop();
    std::string reset = tableImage(dir);
    start();
    ASSERT_TRUE(client.sendPacket(std::string("3:") + kUpdate + "\n"));
    std::this_thread::sleep_for(took * round / 5);
    kill(server.pid(), SIGKILL);
    server.stop();
    client.close();
    start();  // plays the journal back before it listens
    client.close();
    server.stop();
    std::string now = tableImage(dir);
    EXPECT_TRUE(now == reset || now == after) << "a half-done update survived";
  }
}

// NORV_SYNC takes "full" or "off"; anything else stops the server before it listens.
TEST(SyncSettingTest, UnknownValueStopsStartUpNamingIt) {
  norvtest::TestRoot root;
  norvtest::TestServer server;
  EXPECT_FALSE(server.start(root.path(), {{"NORV_SYNC", "sometimes"}}));
  EXPECT_NE(server.stderrText().find("Unknown NORV_SYNC value \"sometimes\""), std::string::npos)
      << server.stderrText();
}

}  // namespace
