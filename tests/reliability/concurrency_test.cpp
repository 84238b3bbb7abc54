// tests/reliability/concurrency_test.cpp -- statements of several clients running side by side
// on the statement pool: nobody waits behind another client's long statement on another table,
// a reader sees a writer's statement whole or not at all, DROP TABLE waits for the statements on
// its table, and a shutdown ends a running statement within its bound.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <atomic>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "tests/reliability/reliability_support.h"

namespace {

using norvtest::TestRoot;
using norvtest::TestServer;
using reltest::Row;

// A join of three copies of a 1,000-row table on conditions no triple meets: a billion triples,
// far more than any time limit below lets it try, and no row to send before it ends.
const char* const kLongJoin =
    "select a.v from wide a, wide b, wide c where a.v < b.v and b.v < c.v and c.v < a.v";
const char* const kTimeLimitLine =
    "-1:Statement ran past its time limit (NORV_STATEMENT_TIMEOUT)\n";

class ConcurrencyTest : public ::testing::Test {
 protected:
  void start(const norvtest::EnvList& extra = {}) {
    ASSERT_EQ(0, mkdir(root_.file("norvdb/c").c_str(), 0700));
    // The later of two settings of one variable counts.
    norvtest::EnvList env = {{"NORV_WORKERS", "4"}, {"NORV_SYNC", "off"}};
    env.insert(env.end(), extra.begin(), extra.end());
    ASSERT_TRUE(server_.start(root_.path(), env)) << server_.stderrText();
  }
  std::unique_ptr<norvtest::TestClient> client() {
    auto c = reltest::openClient(server_.port, "c");
    EXPECT_TRUE(c);
    return c;
  }
  // `rows` rows in table `name` (k, v, w), v = k.
  void fill(norvtest::TestClient& c, const std::string& name, int rows) {
    ASSERT_EQ("1:\n",
              c.queryText("create table " + name + " (k int primary key, v int, w char(4))"));
    for (int k = 0; k < rows; ++k) {
      ASSERT_EQ("1:\n", c.queryText("insert into " + name + " values (" + std::to_string(k) + ", " +
                                    std::to_string(k) + ", 'x')"));
    }
  }
  // The packets of one reply up to its end line; that line.
  static std::string lastLine(norvtest::TestClient& c) {
    std::string packet;
    while (c.recvPacket(&packet)) {
      if (packet.compare(0, 3, "-1:") == 0 || packet == "-100:\n") return packet;
    }
    return "(connection closed)";
  }
  // True when a whole packet or more is waiting on the client's socket.
  static bool replyWaiting(const norvtest::TestClient& c) {
    struct pollfd pfd = {c.fd(), POLLIN, 0};
    return poll(&pfd, 1, 0) == 1;
  }

  TestRoot root_;
  TestServer server_;
};

TEST_F(ConcurrencyTest, ALookupIsAnsweredWhileAnotherClientsLongStatementRuns) {
  start({{"NORV_STATEMENT_TIMEOUT", "3"}});
  auto setup = client();
  fill(*setup, "wide", 1000);
  fill(*setup, "small", 10);
  auto heavy = client();
  ASSERT_TRUE(heavy->sendPacket(std::string("3:") + kLongJoin + "\n"));
  auto other = client();
  for (int round = 0; round < 20; ++round) {
    std::vector<Row> rows;
    ASSERT_TRUE(reltest::parseRows(other->query("select v from small where k = 7"), &rows));
    EXPECT_EQ((std::vector<Row>{{"7"}}), rows);
  }
  // Twenty answers came while the join, bounded only by its time limit, still runs.
  EXPECT_FALSE(replyWaiting(*heavy));
  EXPECT_EQ(kTimeLimitLine, lastLine(*heavy));
}

// With full sync the writer's table writes wait for their sync after it lets the table go, and
// the reader waits for them in turn.
class ReaderWriterTest : public ConcurrencyTest,
                         public ::testing::WithParamInterface<const char*> {};

TEST_P(ReaderWriterTest, AReaderSeesAnUpdateWholeOrNotAtAll) {
  start({{"NORV_SYNC", GetParam()}});
  auto setup = client();
  fill(*setup, "t", 2000);
  ASSERT_EQ("1:\n", setup->queryText("update t set v = 0"));
  std::atomic<bool> done{false};
  std::string writerFailure;
  std::thread writer([&] {
    auto w = client();
    for (int n = 1; n <= 40 && w; ++n) {
      std::string reply = w->queryText("update t set v = " + std::to_string(n));
      if (reply != "1:\n") writerFailure = reply;
    }
    done = true;
  });
  auto reader = client();
  int reads = 0;
  while (!done || reads == 0) {
    std::vector<Row> rows;
    ASSERT_TRUE(reltest::parseRows(reader->query("select v from t"), &rows));
    ASSERT_EQ(2000u, rows.size());
    std::set<Row> values(rows.begin(), rows.end());
    ASSERT_EQ(1u, values.size()) << "a half-done UPDATE was seen";
    ++reads;
  }
  writer.join();
  EXPECT_EQ("", writerFailure);
}

INSTANTIATE_TEST_SUITE_P(Sync, ReaderWriterTest, ::testing::Values("off", "full"));

TEST_F(ConcurrencyTest, DropTableWaitsForTheStatementsOnItsTable) {
  start({{"NORV_STATEMENT_TIMEOUT", "1"}});
  auto setup = client();
  fill(*setup, "wide", 1000);
  auto heavy = client();
  ASSERT_TRUE(heavy->sendPacket(std::string("3:") + kLongJoin + "\n"));
  // The drop goes out once the join has had time to take its table (it then holds it for its
  // whole second); its answer comes only after the join's.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  auto dropper = client();
  ASSERT_TRUE(dropper->sendPacket("3:drop table wide\n"));
  EXPECT_EQ(kTimeLimitLine, lastLine(*heavy));
  std::string dropped;
  ASSERT_TRUE(dropper->recvPacket(&dropped));
  EXPECT_EQ("1:\n", dropped);
  EXPECT_EQ("-1:Error reading table \"wide\" definition\n", heavy->queryText("select v from wide"));
}

TEST_F(ConcurrencyTest, OnlyTheSameUserCancelsAStatementByItsKeyAndNumber) {
  start({{"NORV_STATEMENT_TIMEOUT", "60"}});
  auto setup = client();
  fill(*setup, "wide", 1000);
  auto heavy = client();
  std::string key = heavy->requestText(64);
  ASSERT_EQ(0u, key.compare(0, 2, "1:")) << key;
  key = key.substr(2, key.size() - 3);
  ASSERT_EQ("1:\n", heavy->queryText("update wide set v = 1 where k = 1"));  // query 1
  ASSERT_TRUE(heavy->sendPacket(std::string("3:") + kLongJoin + "\n"));      // query 2
  // Another user's cancel, a wrong number and a wrong key all get the same answer and stop
  // nothing.
  auto stranger = reltest::openClient(server_.port, "c", "stranger");
  ASSERT_TRUE(stranger);
  EXPECT_EQ("1:\n", stranger->requestText(65, key + " 2"));
  auto same = client();
  EXPECT_EQ("1:\n", same->requestText(65, key + " 1"));
  EXPECT_EQ("1:\n", same->requestText(65, "x" + key.substr(1) + " 2"));
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_FALSE(replyWaiting(*heavy));
  EXPECT_EQ("1:\n", same->requestText(65, key + " 2"));
  EXPECT_EQ("-1:Statement cancelled\n", lastLine(*heavy));
  // The connection goes on; a cancel of the statement that has ended does nothing.
  EXPECT_EQ("1:\n", same->requestText(65, key + " 2"));
  EXPECT_EQ("1:\n", heavy->queryText("update wide set v = 1 where k = 1"));
}

TEST_F(ConcurrencyTest, ShutdownStopsARunningStatementWithinItsBound) {
  start({{"NORV_STATEMENT_TIMEOUT", "60"}, {"NORV_IO_TIMEOUT", "2"}});
  auto setup = client();
  fill(*setup, "wide", 1000);
  auto heavy = client();
  ASSERT_TRUE(heavy->sendPacket(std::string("3:") + kLongJoin + "\n"));
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  kill(server_.pid(), SIGTERM);
  // Well inside the statement's own 60 s: stopped, taken back, and answered as such.
  int status = server_.wait(20);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(1, WEXITSTATUS(status));
  EXPECT_EQ("-1:Statement cancelled\n", lastLine(*heavy));
  EXPECT_NE(std::string::npos, server_.stdoutText().find("Norv Daemon Shutdown Complete."));
}

}  // namespace
