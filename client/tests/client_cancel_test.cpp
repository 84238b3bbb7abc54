// client/tests/client_cancel_test.cpp -- norvCancel against the real norvd running statements on
// its pool: a long join stopped from another thread while norvQuery waits (also for a user with a
// password), cancels with nothing running or without the key, and the connection in step
// afterwards.
//
// Skipped when this build has no norvd.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <thread>

#include "common/packet.h"
#include "norv.h"
#include "norvd_process.h"
#include "tests/support/run_program.h"
#include "tests/support/temp_dir.h"

namespace {

const char* const LONG_JOIN =
    "select a.v from wide a, wide b, wide c where a.v < b.v and b.v < c.v and c.v < a.v";

std::string errorText() { return norvGetErrorText(nullptr); }

class ClientCancelTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!norvdAvailable()) GTEST_SKIP() << "norvd is not built";
    ASSERT_FALSE(root_.path().empty());
    // One user with a password, whose cancel requests must prove it too.
    ProgramResult made = runProgram({NORVADMIN_PATH, "password", "carol"},
                                    {"NORV_HOME=" + root_.path()}, "pencil\n");
    ASSERT_EQ(0, made.status) << made.out << made.err;
    ASSERT_TRUE(server_.start(root_.path(), {"NORV_WORKERS=4"})) << server_.stderrText();
    ASSERT_EQ(0, mkdir((root_.path() + "/norvdb/test").c_str(), 0755));
    setenv("NORV_TCP_PORT", std::to_string(server_.port()).c_str(), 1);
    setenv("USER", NORVD_ADMIN_USER, 1);
    setPacketTimeout(0);  // the long statement's reply may take long to come
    sock_ = norvConnect("127.0.0.1");
    ASSERT_GE(sock_, 0) << errorText();
    ASSERT_EQ(0, norvSelectDB(sock_, "test")) << errorText();
    ASSERT_EQ(0, norvEnableCancel(sock_)) << errorText();
  }
  void TearDown() override {
    if (!norvdAvailable()) return;
    if (sock_ >= 0) norvClose(sock_);
    EXPECT_TRUE(server_.stop()) << server_.stderrText();
    if (HasFailure()) ADD_FAILURE() << "norvd said:\n" << server_.stderrText();
  }
  // The table "wide" with the values 1 to `rows`, sent ahead in one stream.
  void fillWide(int rows) {
    ASSERT_EQ(0, norvQuery(sock_, "create table wide (v int)")) << errorText();
    for (int value = 1; value <= rows; ++value) {
      std::string insert = "insert into wide values (" + std::to_string(value) + ")";
      ASSERT_EQ(0, norvSendQuery(sock_, insert.c_str())) << errorText();
    }
    while (norvUnreadReplies(sock_) > 0) ASSERT_EQ(0, norvReadReply(sock_)) << errorText();
  }
  // Runs the long join on `sock` in a thread and sends cancel requests until it answers (a
  // request that comes before the statement reaches a worker does nothing). Returns the join's
  // error text, "" when it succeeded.
  std::string runCancelled(int sock) {
    std::atomic<bool> done{false};
    int rc = 0;
    std::string text;
    std::thread runner([&] {
      rc = norvQuery(sock, LONG_JOIN);
      text = errorText();
      done = true;
    });
    int requests = 0;
    for (int tries = 0; tries < 3000 && !done; ++tries) {
      char reason[160];
      EXPECT_EQ(0, norvCancel(sock, reason)) << reason;
      ++requests;
      usleep(20000);
    }
    if (!done) {
      ADD_FAILURE() << "the statement was not stopped after " << requests << " requests";
      server_.stop();  // ends the wait of the runner
    }
    runner.join();
    return rc == 0 ? "" : text;
  }
  // The number of rows `select` answers, or -1 with the failure recorded.
  int rowCount(const char* select) {
    if (norvQuery(sock_, select) < 0) {
      ADD_FAILURE() << select << ": " << errorText();
      return -1;
    }
    NorvResult* result = norvStoreResult();
    int rows = result != nullptr ? result->numRows : -1;
    norvFreeResult(result);
    return rows;
  }

  TempDir root_;
  NorvdProcess server_;
  int sock_ = -1;
};

TEST_F(ClientCancelTest, StopsTheRunningStatementFromAnotherThread) {
  fillWide(1000);
  EXPECT_EQ("Statement cancelled", runCancelled(sock_));

  // The connection is in step: cancels with nothing running do nothing, the next statements
  // answer as always.
  char reason[160];
  EXPECT_EQ(0, norvCancel(sock_, reason)) << reason;
  EXPECT_EQ(1, rowCount("select v from wide where v = 7"));
  EXPECT_EQ(0, norvCancel(sock_, nullptr));
  EXPECT_EQ(1000, rowCount("select v from wide"));
}

TEST_F(ClientCancelTest, AUserWithAPasswordProvesItOnTheSecondConnection) {
  fillWide(1000);
  int carol = norvConnectWith("127.0.0.1", 0, "carol", "pencil");
  ASSERT_GE(carol, 0) << errorText();
  ASSERT_EQ(0, norvSelectDB(carol, "test")) << errorText();
  ASSERT_EQ(0, norvEnableCancel(carol)) << errorText();
  EXPECT_EQ("Statement cancelled", runCancelled(carol));
  norvClose(carol);
}

TEST_F(ClientCancelTest, NeedsTheKeyAndALiveConnection) {
  char reason[160];
  int other = norvConnect("127.0.0.1");
  ASSERT_GE(other, 0) << errorText();
  EXPECT_EQ(-1, norvCancel(other, reason));
  EXPECT_STREQ("Cancel is not enabled on this connection", reason);
  EXPECT_EQ(0, norvEnableCancel(other)) << errorText();
  EXPECT_EQ(0, norvCancel(other, reason)) << reason;  // nothing running: nothing happens
  norvClose(other);

  fillWide(3);
  EXPECT_EQ(0, norvCancel(sock_, reason)) << reason;
  EXPECT_EQ(3, rowCount("select v from wide"));
  norvClose(sock_);
  EXPECT_EQ(-1, norvCancel(sock_, reason));
  EXPECT_STREQ("NORV server has gone away", reason);
  sock_ = -1;
}

}  // namespace
