// tests/server/reply_queue_test.cpp -- replies queued per connection: clients that stop reading
// hold up nobody else, slow and steady readers get every byte, pipelined commands are answered
// in order, the queues' bound drops the largest first, and shutdown drains within its bound.
#include <arpa/inet.h>
#include <errno.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/server_harness.h"

namespace {

using norvtest::TestClient;
using norvtest::TestRoot;
using norvtest::TestServer;

std::string packet(const std::string& payload) {
  std::string p(4, '\0');
  uint32_t n = uint32_t(payload.size());
  for (int i = 0; i < 4; ++i) p[i] = char((n >> (8 * i)) & 0xff);
  return p + payload;
}

const char* const BIG_SELECT = "select * from big";
const int BIG_ROWS = 3000;
const size_t BIG_ROW_BYTES = 4 * 490;  // about 6 MB of reply: more than the sockets between hold

class ReplyQueueTest : public ::testing::Test {
 protected:
  // Starts the server and fills the table; the reply of BIG_SELECT is kept
  // unless `keepReply` is false (a bound below its size would drop the one
  // asking).
  void start(const norvtest::EnvList& env, bool keepReply = true) {
    ASSERT_EQ(0, mkdir(root_.file("norvdb/shop").c_str(), 0700));
    ASSERT_TRUE(server_.start(root_.path(), env)) << server_.stderrText();
    setup_ = client();
    TestClient* setup = setup_.get();
    ASSERT_EQ("1:\n", setup->queryText("create table big (id int, a char(500), b "
                                       "char(500), c char(500), d char(500))"));
    std::string text;
    for (char ch : {'a', 'b', 'c', 'd'}) text += ", '" + std::string(490, ch) + "'";
    for (int i = 0; i < BIG_ROWS; ++i) {
      ASSERT_EQ("1:\n",
                setup->queryText("insert into big values (" + std::to_string(i) + text + ")"));
    }
    if (!keepReply) return;
    bigReply_ = setup->queryText(BIG_SELECT);
    ASSERT_GT(bigReply_.size(), BIG_ROWS * BIG_ROW_BYTES);
  }
  // Waits (bounded) until the server's output holds `count` lines `line`.
  bool waitForLines(const std::string& line, int count) {
    for (int i = 0; i < 300; ++i) {
      std::string out = server_.stdoutText();
      int seen = 0;
      for (size_t at = out.find(line); at != std::string::npos; at = out.find(line, at + 1)) ++seen;
      if (seen >= count) return true;
      usleep(50000);
    }
    return false;
  }
  void TearDown() override {
    if (server_.running()) server_.stop();
    EXPECT_FALSE(server_.sanitizerReported()) << server_.stderrText();
  }
  std::unique_ptr<TestClient> client() {
    auto c = std::make_unique<TestClient>();
    EXPECT_TRUE(c->connect(server_.port));
    EXPECT_TRUE(c->handshake("alice"));
    EXPECT_EQ("1:\n", c->requestText(2, "shop"));
    return c;
  }
  // Reads until the server closes the connection (bounded by the client's
  // receive timeout).
  static std::string readToEnd(TestClient& c, useconds_t pause = 0, size_t step = 1 << 20) {
    std::string all;
    std::vector<char> buf(step);
    for (;;) {
      ssize_t n = recv(c.fd(), buf.data(), buf.size(), 0);
      if (n <= 0) return all;
      all.append(buf.data(), size_t(n));
      if (pause != 0) usleep(pause);
    }
  }
  // The bytes of a reply as they travel: every packet with its prefix.
  static std::string framed(const std::vector<std::string>& packets) {
    std::string all;
    for (const std::string& p : packets) all += packet(p);
    return all;
  }

  TestRoot root_;
  TestServer server_;
  std::unique_ptr<TestClient> setup_;  // stays connected, so that only the clients under test quit
  std::string bigReply_;
};

TEST_F(ReplyQueueTest, ClientsThatStopReadingHoldUpNobodyElse) {
  start({{"NORV_IO_TIMEOUT", "5"}, {"TALBREN_DEBUG", "general"}});
  std::vector<std::unique_ptr<TestClient>> stalled;
  for (int i = 0; i < 6; ++i) {
    stalled.push_back(client());
    int small = 65536;  // no growing receive window that could take a whole reply
    setsockopt(stalled.back()->fd(), SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    ASSERT_TRUE(stalled.back()->sendPacket(std::string("3:") + BIG_SELECT + "\n"));
  }
  auto other = client();
  EXPECT_EQ("1:1:\n", other->queryText("select id from big where id = 7").substr(0, 5));
  EXPECT_EQ("-1:Unknown command\n", other->requestText(0));
  ASSERT_TRUE(other->sendPacket("0:\n"));
  std::string last;
  ASSERT_TRUE(other->recvPacket(&last));
  // Every one of the stalled clients is dropped once its reply stops moving,
  // and has had the start of it.
  ASSERT_TRUE(waitForLines("[norvd] DB QUIT!\n", 6)) << server_.stdoutText();
  for (auto& c : stalled) {
    std::string got = readToEnd(*c);
    EXPECT_GT(got.size(), size_t(0));
    EXPECT_LT(got.size(), bigReply_.size());
  }
  // The other client's commands were all served before the first stalled client
  // was dropped.
  std::string out = server_.stdoutText();
  size_t lastServed = out.rfind("(\?\?\?)\n");
  size_t firstDrop = out.find("[norvd] DB QUIT!\n");
  ASSERT_NE(std::string::npos, lastServed) << out;
  ASSERT_NE(std::string::npos, firstDrop) << out;
  EXPECT_LT(lastServed, firstDrop);
  EXPECT_EQ("3:big\n-100:\n", other->requestText(5));
}

TEST_F(ReplyQueueTest, SlowReaderGetsEveryByte) {
  start({{"NORV_IO_TIMEOUT", "5"}});
  auto slow = client();
  auto reference = client();
  std::vector<std::string> expected = reference->query(BIG_SELECT);
  ASSERT_TRUE(slow->sendPacket(std::string("3:") + BIG_SELECT + "\n"));
  ASSERT_TRUE(slow->sendPacket("1:\n"));  // Quit after the reply: the server then closes
  std::string got = readToEnd(*slow, 2000, 16384);
  EXPECT_TRUE(got == framed(expected))
      << got.size() << " bytes, expected " << framed(expected).size();
}

TEST_F(ReplyQueueTest, SteadySlowReaderIsNotDroppedMidReply) {
  // The reader takes a little every few milliseconds: far less than the socket
  // buffers hold drains within the I/O bound, so the kernel never reports the
  // socket writable in time, yet the socket takes more bytes all along.
  start({{"NORV_IO_TIMEOUT", "1"}});
  std::vector<std::string> expected = setup_->query(BIG_SELECT);
  auto slow = client();
  ASSERT_TRUE(slow->sendPacket(std::string("3:") + BIG_SELECT + "\n"));
  ASSERT_TRUE(slow->sendPacket("1:\n"));
  std::string got = readToEnd(*slow, 25000, 16384);
  EXPECT_TRUE(got == framed(expected))
      << got.size() << " bytes, expected " << framed(expected).size();
}

TEST_F(ReplyQueueTest, QueuedReplyLeavesBeforeTheServerEnds) {
  start({{"NORV_IO_TIMEOUT", "5"}});
  std::vector<std::string> expected = setup_->query(BIG_SELECT);
  auto c = client();
  int small = 65536;
  setsockopt(c->fd(), SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
  ASSERT_TRUE(c->sendPacket(std::string("3:") + BIG_SELECT + "\n"));
  usleep(300000);  // the reply is queued, most of it still in the server
  kill(server_.pid(), SIGTERM);
  std::string got = readToEnd(*c, 1000, 65536);
  EXPECT_TRUE(got == framed(expected))
      << got.size() << " bytes, expected " << framed(expected).size();
  int status = server_.wait(20);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(1, WEXITSTATUS(status));
}

// True when a connection to `port` is refused within a bounded number of tries.
// Each try waits at most 50 ms for its connect, since a full accept queue drops
// the attempt instead.
bool refusesConnections(int port) {
  for (int i = 0; i < 100; ++i) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
    struct sockaddr_in addr {};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(uint16_t(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int err = 0;
    if (connect(fd, reinterpret_cast<struct sockaddr*>(&addr), sizeof addr) != 0) err = errno;
    if (err == EINPROGRESS) {
      struct pollfd pfd = {fd, POLLOUT, 0};
      socklen_t len = sizeof err;
      err = poll(&pfd, 1, 50) == 1 && getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) == 0
                ? err
                : EINPROGRESS;
    }
    close(fd);
    if (err == ECONNREFUSED) return true;
  }
  return false;
}

TEST_F(ReplyQueueTest, ShutdownStopsListeningAndEndsItsDrainAtTheBound) {
  // A 24 MB reply queued for a reader that takes about 1 MB/s: under the
  // default I/O bound it keeps moving, but the drain ends five seconds after
  // the signal, long before the reader could take it all. The server stops
  // taking connections at once.
  start({{"NORV_IO_TIMEOUT", ""}});
  const std::string join =
      "select x.a, x.b, x.c, x.d, y.a, y.b, y.c, y.d from "
      "big x, big y where y.id < 2";
  std::vector<std::string> expected = setup_->query(join);
  ASSERT_GT(expected.size(), size_t(2 * BIG_ROWS));
  auto slow = client();
  int small = 65536;  // what stays in flight is the server's send buffer, not a
                      // growing window
  setsockopt(slow->fd(), SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
  ASSERT_TRUE(slow->sendPacket("3:" + join + "\n"));
  std::string head;
  ASSERT_TRUE(slow->recvPacket(&head));
  kill(server_.pid(), SIGTERM);
  EXPECT_TRUE(refusesConnections(server_.port));
  std::string got = packet(head) + readToEnd(*slow, 30000, 32768);
  EXPECT_LT(got.size(), framed(expected).size());
  int status = server_.wait(20);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(1, WEXITSTATUS(status));
  EXPECT_NE(std::string::npos, server_.stdoutText().find("Norv Daemon Shutdown Complete."));
}

TEST_F(ReplyQueueTest, PipelinedPacketsAreAnsweredInOrder) {
  start({});
  auto c = client();
  const std::vector<std::pair<int, std::string>> commands = {{3, "select id from big where id < 3"},
                                                             {0, ""},
                                                             {6, "big"},
                                                             {3, "select nothing from big"},
                                                             {2, "nowhere"},
                                                             {3, BIG_SELECT},
                                                             {5, ""}};
  std::vector<std::string> expected;
  std::string burst;
  for (const auto& [code, arg] : commands) {
    for (const std::string& p : c->request(code, arg)) expected.push_back(p);
    burst += packet(std::to_string(code) + ":" + arg + "\n");
  }
  burst += packet("1:\n");
  ASSERT_TRUE(c->sendRaw(burst));
  EXPECT_TRUE(readToEnd(*c) == framed(expected));
}

TEST_F(ReplyQueueTest, OutputBoundDropsTheLargestQueueFirst) {
  // The statement runs on the loop, so the whole reply is queued before the hog can read: on a
  // worker the reply would leave while it is made, to a hog that reads as soon as it may.
  start({{"NORV_OUTPUT_LIMIT", "200000"}, {"NORV_WORKERS", "1"}}, false);
  auto hog = client();
  ASSERT_TRUE(hog->sendPacket(std::string("3:") + BIG_SELECT + "\n"));
  auto other = client();
  EXPECT_EQ("-1:Unknown command\n", other->requestText(0));
  std::string got = readToEnd(*hog);  // what left before the queue was given up, then the end
  EXPECT_LT(got.size(), BIG_ROWS * BIG_ROW_BYTES);
  EXPECT_EQ("3:big\n-100:\n", other->requestText(5));
}

}  // namespace
