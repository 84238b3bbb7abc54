// tests/server/spine_test.cpp -- norvd's wire, handshake, command gates, connection limit,
// stalled peers, signals and shutdown, driven through real sockets.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <memory>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/server_harness.h"

namespace {

using norvtest::TestClient;
using norvtest::TestRoot;
using norvtest::TestServer;

// Checks a live norvd process from outside: reply bytes, captured output, exit status and the PID
// file. The fixture creates a temporary tree with a "shop" database, starts a server on it and,
// after the test, stops it if it still runs and searches its error output for sanitizer reports.
// Tests mostly get their connections from client(), which has already completed the handshake, and
// then exchange length-prefixed "code:argument" packets. A test that needs other settings stops
// the server and starts it again, because the environment is fixed at exec. The StartupTest cases
// manage their own servers and trees.
const char* const ADMIN = "norvadmin-test";

// Builds the wire form without sending it, so that a test can cut a packet short or join many into
// one write. The length goes first, low byte first: "4:\n" becomes 03 00 00 00 followed by its
// three bytes.
std::string packet(const std::string& payload) {
  std::string p(4, '\0');
  uint32_t n = uint32_t(payload.size());
  for (int i = 0; i < 4; ++i) p[i] = char((n >> (8 * i)) & 0xff);
  return p + payload;
}

class SpineTest : public ::testing::Test {
 protected:
  // USER comes first and the caller's entries follow. The child applies them in order with
  // overwriting setenv calls, so a later entry for the same name wins.
  void startServer(const norvtest::EnvList& env = {}) {
    norvtest::EnvList all = {{"USER", ADMIN}};
    all.insert(all.end(), env.begin(), env.end());
    ASSERT_TRUE(server_.start(root_.path(), all)) << server_.stderrText();
  }
  void SetUp() override {
    // TestRoot has already made norvdb, so one level is enough here. Tests that send "2:shop"
    // depend on this directory.
    ASSERT_EQ(0, mkdir(root_.file("norvdb/shop").c_str(), 0700));
    startServer();
  }
  void TearDown() override {
    // A test that waited for the server's own exit has nothing left to stop. The sanitizer check
    // must follow the stop, because leak reports are written when the process exits.
    if (server_.running()) server_.stop();
    EXPECT_FALSE(server_.sanitizerReported()) << server_.stderrText();
  }
  // Uses EXPECT because ASSERT needs a void function. After a failed connect or handshake the
  // caller still gets an object, and its later requests fail in turn.
  std::unique_ptr<TestClient> client(const std::string& user = "alice") {
    auto c = std::make_unique<TestClient>();
    EXPECT_TRUE(c->connect(server_.port));
    EXPECT_TRUE(c->handshake(user));
    return c;
  }

  // Members are destroyed in reverse order, so the server is gone before the tree it works in.
  TestRoot root_;
  TestServer server_;
};

TEST_F(SpineTest, GreetingAndHandshakeBytes) {
  TestClient c;
  ASSERT_TRUE(c.connect(server_.port));
  char raw[64];
  // The prefix 0x14 is 20, the length of the greeting text. The explicit count of 4 keeps the zero
  // bytes, which would otherwise end the string after one character.
  const std::string want = std::string("\x14\0\0\0", 4) + "0:6:1.0.16 for OS/2\n";
  size_t got = 0;
  // A stream may deliver the greeting in pieces. Asking for just the missing bytes also keeps the
  // loop from reading past the greeting.
  while (got < want.size()) {
    ssize_t n = recv(c.fd(), raw + got, want.size() - got, 0);
    ASSERT_GT(n, 0);
    got += size_t(n);
  }
  EXPECT_EQ(want, std::string(raw, got));
  // Empty lines before the name and a further line after it do not spoil the handshake. The next
  // request gets its own normal reply, so the extra line was not taken as a command.
  ASSERT_TRUE(c.sendPacket("\n\nalice\nignored"));
  std::string ack;
  ASSERT_TRUE(c.recvPacket(&ack));
  EXPECT_EQ("-100:\n", ack);
  EXPECT_EQ("-1:Unknown command\n", c.requestText(0));
}

TEST_F(SpineTest, CommandGatesAndRefusals) {
  auto c = client();
  static const struct {
    std::string request;
    std::string reply;
  } kCases[] = {
      {"0:\n", "-1:Unknown command\n"},
      {"11:\n", "-1:Unknown command\n"},
      {"-3:\n", "-1:Unknown command\n"},
      {"hello", "-1:Unknown command\n"},
      {"2:\n", "-1:No Database Selected\n"},
      {"2:", "-1:No Database Selected\n"},
      {"3:select * from t\n", "-1:No Database Selected\n"},
      {"5:\n", "-1:No Database Selected\n"},
      {"6:t\n", "-1:No Database Selected\n"},
      {"6:\n", "-1:No Database Selected\n"},  // the database is tested before the table
      {"7:newdb\n", "-1:Permission denied\n"},
      {"7:\n", "-1:Permission denied\n"},  // the administrator is tested before the name
      {"8:\n", "-1:Permission denied\n"},
      {"8:shop\n", "-1:Permission denied\n"},
      {"9:\n", "-1:Permission denied\n"},
      {"10:\n", "-1:Permission denied\n"},
      {"2:nosuch\n", "-1:Unknown database \"nosuch\"\n"},
      {"2:shop\n", "1:\n"},
      {"2:nosuch\r\n", "-1:Unknown database \"nosuch\"\n"},
      // Init DB keeps 29 characters of the name; longer names are refused like any unknown one.
      {"2:" + std::string(40, 'n') + "\n",
       "-1:Unknown database \"" + std::string(29, 'n') + "\"\n"},
      {"6:\n", "-1:No Table Selected\n"},
      {"6:\r\n", "-1:No Table Selected\n"},
  };
  for (const auto& k : kCases) {
    SCOPED_TRACE(k.request);
    ASSERT_TRUE(c->sendPacket(k.request));
    std::string reply;
    ASSERT_TRUE(c->recvPacket(&reply));
    EXPECT_EQ(k.reply, reply);
  }
  // The failed selection kept the earlier one: Table List still works on "shop".
  EXPECT_EQ("-100:\n", c->requestText(5));
}

TEST_F(SpineTest, AdministratorGatesAndShutdown) {
  auto admin = client(ADMIN);
  // Codes 7 and 8 answer "Permission denied" to alice in the test above. A different refusal here
  // shows that the administrator got past that check and reached the next one.
  EXPECT_EQ("-1:No Database Selected\n", admin->requestText(7, ""));
  EXPECT_EQ("-1:No Database Selected\n", admin->requestText(8, ""));
  auto other = client("mallory");
  EXPECT_EQ("-1:Permission denied\n", other->requestText(10));
  EXPECT_EQ("-1:Unknown command\n", other->requestText(99));  // still served
  EXPECT_EQ("-100:\n", admin->requestText(10));
  // No signal is sent: the server has to exit by itself after code 10. That path ends with status
  // 0, whereas the signal tests expect 1.
  int status = server_.wait(10);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(0, WEXITSTATUS(status));
  std::string out = server_.stdoutText();
  size_t first = out.find("\n\nNormal Server shutdown!\n\n");
  size_t last = out.find("\n\nNorv Daemon Shutdown Complete.\n\n");
  ASSERT_NE(std::string::npos, first);
  ASSERT_NE(std::string::npos, last);
  EXPECT_LT(first, last);
  // The closing message must end exactly where the output ends, so nothing may be printed after
  // it.
  EXPECT_EQ(out.size(), last + strlen("\n\nNorv Daemon Shutdown Complete.\n\n"));
  EXPECT_NE(0, access(root_.file("tmp/norvd.pid").c_str(), F_OK));
}

TEST_F(SpineTest, PidFileHoldsDigitsWithMode0644AndGoesAtSignal) {
  struct stat st;
  ASSERT_EQ(0, stat(root_.file("tmp/norvd.pid").c_str(), &st));
  EXPECT_EQ(0644u, st.st_mode & 0777);
  EXPECT_EQ(std::to_string(server_.pid()), norvtest::readFile(root_.file("tmp/norvd.pid")));

  auto withDb = client();
  ASSERT_EQ("1:\n", withDb->requestText(2, "shop"));
  auto withoutDb = client("bob");
  int status = server_.stop(SIGTERM);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(1, WEXITSTATUS(status));
  std::string out = server_.stdoutText();
  EXPECT_NE(std::string::npos, out.find("\n\nServer Aborting!\n\n"));
  std::regex forced("Forcing close on Socket [0-9]+\n");
  auto hits =
      std::distance(std::sregex_iterator(out.begin(), out.end(), forced), std::sregex_iterator());
  EXPECT_EQ(1, hits) << out;
  EXPECT_NE(std::string::npos, out.find("\n\nNorv Daemon Shutdown Complete.\n\n"));
  EXPECT_NE(0, access(root_.file("tmp/norvd.pid").c_str(), F_OK));
  std::string rest;
  EXPECT_FALSE(withDb->recvPacket(&rest));  // closed by the server
}

TEST_F(SpineTest, SignalDuringACommandWaitsForItsEnd) {
  // A client begins a command packet and stalls; the signal is acted on once the loop is back
  // between commands, with the usual output and status.
  auto c = client();
  // The selection matters for the last check: a connection without a database produces no "Forcing
  // close" line.
  ASSERT_EQ("1:\n", c->requestText(2, "shop"));
  std::string pkt = packet("4:\n");
  // The packet is 4 + 3 = 7 bytes. Five of them give the server the full prefix and the "4", and
  // the last two never come.
  ASSERT_TRUE(c->sendRaw(pkt.substr(0, 5)));
  // Gives the server time to start reading the packet, so that the signal arrives in the middle of
  // it.
  usleep(100000);
  kill(server_.pid(), SIGINT);
  int status = server_.wait(10);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(1, WEXITSTATUS(status));
  EXPECT_NE(std::string::npos, server_.stdoutText().find("Forcing close on Socket"));
}

TEST_F(SpineTest, LargestPacketAcceptedAndOversizedOneDropsOnlyItsClient) {
  auto big = client();
  std::string query = "3:" + std::string(32768 - 2, 'x');
  // request adds "3:" in front and a newline behind, so the payload is 2 + 32765 + 1 = 32768
  // bytes, the largest size accepted.
  EXPECT_EQ("-1:No Database Selected\n", big->requestText(3, std::string(32768 - 3, 'x')));
  ASSERT_TRUE(big->sendRaw(packet(query + "y")));  // 32769 bytes
  std::string reply;
  EXPECT_FALSE(big->recvPacket(&reply));  // dropped without a reply
  EXPECT_NE(std::string::npos, server_.stderrText().find("Packet too large (32769)\n"));
  // A new client shows that the server outlived the oversized packet.
  auto other = client();
  EXPECT_EQ("-1:Unknown command\n", other->requestText(0));
}

TEST_F(SpineTest, PrefixSentOneByteAtATime) {
  auto c = client();
  std::string pkt = packet("2:shop\n");
  // The packet is 4 + 7 = 11 bytes. The pauses, together with TCP_NODELAY on the client socket,
  // let the bytes arrive separately, so the server has to assemble both prefix and payload from
  // small reads.
  for (char ch : pkt) {
    ASSERT_TRUE(c->sendRaw(std::string(1, ch)));
    usleep(5000);
  }
  std::string reply;
  ASSERT_TRUE(c->recvPacket(&reply));
  EXPECT_EQ("1:\n", reply);
}

// Connects `c` from a socket made under the effective user `uid`: the kernel records a socket's
// owner when it is made. Needs root.
bool connectAs(TestClient& c, uid_t uid, int port) {
  if (seteuid(uid) != 0) return false;
  bool ok = c.connect(port);
  if (seteuid(0) != 0) abort();
  return ok;
}

const uid_t NOBODY = 65534;

TEST_F(SpineTest, ConnectionLimitKeepsRoomForTheServersAccount) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to connect as another user";
  for (int limit : {24, 26}) {
    SCOPED_TRACE(limit);
    server_.stop();
    startServer({{"NORV_MAX_CONNECTIONS", limit == 24 ? "" : std::to_string(limit)}});
    std::vector<std::unique_ptr<TestClient>> clients;  // silent once logged in
    for (int i = 0; i < limit; ++i) {
      clients.push_back(std::make_unique<TestClient>());
      ASSERT_TRUE(connectAs(*clients.back(), NOBODY, server_.port));
      ASSERT_TRUE(clients.back()->handshake("user" + std::to_string(i)));
    }
    EXPECT_EQ("-1:Unknown command\n", clients.front()->requestText(0));
    // One more from another account is refused before any greeting.
    TestClient extra;
    ASSERT_TRUE(connectAs(extra, NOBODY, server_.port));
    std::string first, more;
    ASSERT_TRUE(extra.recvPacket(&first));
    EXPECT_EQ("-1:Too many connections\n", first);
    EXPECT_FALSE(extra.recvPacket(&more));
    // The server's own account still gets in, and is the administrator.
    auto admin = client(ADMIN);
    EXPECT_EQ("-1:Warning - Couldn't open ACL file\n", admin->requestText(9));
    admin->request(1);
    // A freed place is taken by the next client.
    clients.back()->request(1);
    clients.pop_back();
    usleep(50000);
    TestClient late;
    ASSERT_TRUE(connectAs(late, NOBODY, server_.port));
    ASSERT_TRUE(late.handshake("late"));
    EXPECT_EQ("-1:Unknown command\n", late.requestText(0));
  }
}

TEST_F(SpineTest, SilentClientIsDroppedAfterTheIdleBound) {
  server_.stop();
  startServer({{"NORV_IDLE_TIMEOUT", "1"}});
  auto silent = client();
  ASSERT_EQ("1:\n", silent->requestText(2, "shop"));
  auto busy = client();
  EXPECT_EQ("-1:Unknown command\n", busy->requestText(0));
  char byte;
  EXPECT_EQ(0, recv(silent->fd(), &byte, 1, 0));  // closed by the server, not timed out
}

TEST_F(SpineTest, StalledClientsAreDroppedWhileOthersAreServed) {
  server_.stop();
  // This value replaces the harness default of 5, because the caller's entries are applied after
  // the defaults.
  startServer({{"NORV_IO_TIMEOUT", "2"}});
  auto idle = client();  // sends nothing after its user name until the end
  auto stalled = client();
  // Six of the 11 bytes: the whole prefix and "2:".
  ASSERT_TRUE(stalled->sendRaw(packet("2:shop\n").substr(0, 6)));  // half a packet
  TestClient silent;  // greeted, never sends its user name
  ASSERT_TRUE(silent.connect(server_.port));
  std::string greeting;
  ASSERT_TRUE(silent.recvPacket(&greeting));

  auto good = client();
  EXPECT_EQ("1:\n", good->requestText(2, "shop"));  // served at once, not after the bound
  std::string reply;
  // The blocking read doubles as the wait for the drop, so no sleep is needed.
  EXPECT_FALSE(stalled->recvPacket(&reply));  // dropped after the bound, no reply
  // A client still in its handshake is told why it is dropped, unlike the one stalled inside a
  // command.
  ASSERT_TRUE(silent.recvPacket(&reply));
  EXPECT_EQ("-1:Bad handshake\n", reply);
  EXPECT_EQ("-100:\n", good->requestText(5));
  // This check has to come last. By now the stalled client, which connected later than idle, has
  // run into the bound, so idle has been quiet for longer than that.
  EXPECT_EQ("-1:Unknown command\n", idle->requestText(0));  // idle is not stalled
}

TEST_F(SpineTest, BadHandshakes) {
  TestClient empty;  // only newlines
  ASSERT_TRUE(empty.connect(server_.port));
  std::string p;
  ASSERT_TRUE(empty.recvPacket(&p));
  // The server skips leading newlines, as the greeting test shows, and here no name is left after
  // them.
  ASSERT_TRUE(empty.sendPacket("\n\n"));
  ASSERT_TRUE(empty.recvPacket(&p));
  EXPECT_EQ("-1:Bad handshake\n", p);

  TestClient zero;  // a zero-length packet
  ASSERT_TRUE(zero.connect(server_.port));
  ASSERT_TRUE(zero.recvPacket(&p));
  // Sends four zero bytes and no payload.
  ASSERT_TRUE(zero.sendPacket(""));
  ASSERT_TRUE(zero.recvPacket(&p));
  EXPECT_EQ("-1:Bad handshake\n", p);

  TestClient gone;  // closes without a user name
  ASSERT_TRUE(gone.connect(server_.port));
  ASSERT_TRUE(gone.recvPacket(&p));
  gone.close();
  // A normal client afterwards shows that the failed handshakes and the early close did not harm
  // the server.
  auto c = client();
  EXPECT_EQ("-1:Unknown command\n", c->requestText(0));
}

TEST_F(SpineTest, ClientThatStopsReadingIsDropped) {
  server_.stop();
  startServer({{"NORV_IO_TIMEOUT", "2"}});
  auto reader = client();
  // Ask for many replies without reading any: the server's sends eventually cannot complete.
  std::string burst;
  // One packet is 7 bytes, so the burst is 140000 bytes and fits under the cut below. The replies
  // are 23 bytes with their prefix, 460000 in total.
  for (int i = 0; i < 20000; ++i) burst += packet("0:\n");
  ASSERT_TRUE(reader->sendRaw(burst.substr(0, 200000)));
  // The first client stays open with its replies unread while this one asks for service.
  auto good = client();
  EXPECT_EQ("-1:Unknown command\n", good->requestText(0));
}

TEST_F(SpineTest, LongPipelineOfCommandsIsAnsweredInFull) {
  // Far more requests than the socket buffers hold, sent without waiting for the answers:
  // the server reads them one per pass from large queued segments, and must not stall on a
  // packet whose rest cannot come in until what is queued has been read.
  auto c = client();
  // That makes 420000 bytes of requests and 1380000 bytes of replies.
  const int count = 60000;
  std::string burst;
  for (int i = 0; i < count; ++i) burst += packet("0:\n");
  // Sending needs its own thread: if replies were read only after the last send, both sides could
  // fill their buffers and wait for each other. Sharing the client works because one thread just
  // sends, the other just receives, and neither changes the descriptor.
  std::thread writer([&] { c->sendRaw(burst); });
  int answered = 0;
  std::string reply;
  while (answered < count && c->recvPacket(&reply) && reply == "-1:Unknown command\n") ++answered;
  // The thread must be joined even when the loop ended early, because destroying a joinable
  // std::thread terminates the program.
  writer.join();
  EXPECT_EQ(count, answered);
}

// kill() does not wait for the stop to take effect; the process state in /proc does.
bool waitUntilStopped(pid_t pid) {
  // Gives up after about a second, 500 rounds of 2 ms. A process that has gone reads as an empty
  // string and also ends in false.
  for (int i = 0; i < 500; ++i) {
    std::string stat = norvtest::readFile("/proc/" + std::to_string(pid) + "/stat");
    // The program name stands in parentheses and may itself contain one, so the last one is used.
    // In "123 (norvd) T 1" it is at index 10 and the state letter at index 12.
    size_t paren = stat.rfind(')');
    if (paren != std::string::npos && paren + 2 < stat.size() && stat[paren + 2] == 'T') {
      return true;
    }
    usleep(2000);
  }
  return false;
}

// Repeats the fixture with debug output switched on. SetUp replaces the base version instead of
// calling it, because that would start a server without the variable.
class DebugOutputTest : public SpineTest {
 protected:
  void SetUp() override {
    ASSERT_EQ(0, mkdir(root_.file("norvdb/shop").c_str(), 0700));
    startServer({{"TALBREN_DEBUG", "general:trace"}});
  }
};

TEST_F(DebugOutputTest, BannerLevelsAndGeneralLines) {
  auto c = client();
  c->requestText(2, "shop");
  c->sendPacket("4294967298:shop\n");  // wider than an int: never taken for code 2
  std::string reply;
  EXPECT_TRUE(c->recvPacket(&reply));
  EXPECT_EQ("-1:Unknown command\n", reply);
  c->request(1);
  usleep(100000);
  server_.stop();
  std::string out = server_.stdoutText();
  EXPECT_NE(std::string::npos, out.find(" = 2147483647 (?\?\?)\n")) << out;
  // The Quit that closed the last connection ends the pass without "Command Processed!".
  EXPECT_NE(std::string::npos, out.find("[norvd] DB QUIT!\n\n\nServer Aborting!\n\n")) << out;
  const std::string rule(55, '-');
  EXPECT_NE(std::string::npos,
            out.find("\n\nNorv Server 1.0.16 for OS/2 starting ...\n\n\n" + rule +
                     "\nTALBREN_DEBUG found.  norvd started with the following :-\n\n"
                     "Debug level : general\nDebug level : trace\n\n" +
                     rule + "\n\n"))
      << out;
  for (const char* line :
       {"[norvd] IP Socket is ", "[norvd] Norv debug mode.  Waiting for connections.\n",
        "[norvd] New connection received on 4\n", "[norvd] Host = localhost\n",
        "[norvd] User = alice\n", "(Init DB)\n", "[norvd] DBName = shop\n",
        "[norvd] Command Processed!\n", "(Quit)\n", "[norvd] DB QUIT!\n"}) {
    EXPECT_NE(std::string::npos, out.find(line)) << line;
  }
  // Every trace entry line has its exit line at the same indentation.
  std::regex traceLine("\\[norvd\\] ( *)(-->|<--) (.*)\n");
  std::vector<std::string> stack;
  for (auto it = std::sregex_iterator(out.begin(), out.end(), traceLine);
       it != std::sregex_iterator(); ++it) {
    std::string key = (*it)[1].str() + (*it)[3].str();
    if ((*it)[2] == "-->") {
      stack.push_back(key);
    } else {
      ASSERT_FALSE(stack.empty()) << key;
      EXPECT_EQ(stack.back(), key);
      stack.pop_back();
    }
  }
  EXPECT_TRUE(stack.empty());
}

TEST_F(DebugOutputTest, NewClientIsGreetedBeforeAWaitingCommand) {
  auto waiting = client();
  // While the process is stopped the kernel still completes connections and queues data, so the
  // command and the new client are both waiting when it resumes.
  kill(server_.pid(), SIGSTOP);  // both arrive while the loop is not looking
  ASSERT_TRUE(waitUntilStopped(server_.pid()));
  ASSERT_TRUE(waiting->sendPacket("0:\n"));
  TestClient late;
  ASSERT_TRUE(late.connect(server_.port));
  usleep(100000);
  kill(server_.pid(), SIGCONT);
  ASSERT_TRUE(late.handshake("late"));
  std::string reply;
  ASSERT_TRUE(waiting->recvPacket(&reply));
  EXPECT_EQ("-1:Unknown command\n", reply);
  std::string out = server_.stdoutText();
  // The last "New connection" line belongs to the late client, and the first "Command" line to the
  // waiting one, the only client that has sent a command.
  size_t greeted = out.rfind("[norvd] New connection received on ");
  size_t served = out.find("[norvd] Command on sock ");
  ASSERT_NE(std::string::npos, greeted);
  ASSERT_NE(std::string::npos, served);
  EXPECT_LT(greeted, served) << out;
}

TEST_F(SpineTest, SegmentationViolationClosesSocketsAndAborts) {
  auto c = client();
  ASSERT_EQ("1:\n", c->requestText(2, "shop"));
  kill(server_.pid(), SIGSEGV);
  int status = server_.wait(10);
  // The process must die from SIGABRT, not exit with a status, so the handling of the bad signal
  // ends in an abort.
  ASSERT_TRUE(WIFSIGNALED(status));
  EXPECT_EQ(SIGABRT, WTERMSIG(status));
  EXPECT_NE(std::string::npos, server_.stderrText().find("\nHit by a sig 11\n\n"));
  std::string out = server_.stdoutText();
  EXPECT_NE(std::string::npos, out.find("\n\nForced server shutdown due to bad signal!\n\n"
                                        "Forcing close on Socket "))
      << out;
  // This path skips the orderly ending, so both its message and the removal of the PID file are
  // absent.
  EXPECT_EQ(std::string::npos, out.find("Shutdown Complete"));
  EXPECT_EQ(0, access(root_.file("tmp/norvd.pid").c_str(), F_OK));  // left behind
}

TEST(StartupTest, SecondServerOnTheSamePortFailsWithoutTouchingTheFirst) {
  TestRoot root;
  TestServer first;
  ASSERT_TRUE(first.start(root.path()));
  // The second server gets the same tree, so it would overwrite this file if it got that far.
  std::string pidBefore = norvtest::readFile(root.file("tmp/norvd.pid"));
  // Forks by hand because TestServer::start picks a free port and retries on a bind failure, and
  // here the collision is wanted.
  pid_t pid = fork();
  if (pid == 0) {
    setenv("NORV_HOME", root.path().c_str(), 1);
    setenv("NORV_TCP_PORT", std::to_string(first.port).c_str(), 1);
    int devnull = open("/dev/null", O_WRONLY);
    dup2(devnull, 1);
    std::string errPath = root.file("second.err");
    int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    dup2(err, 2);
    execl(norvtest::norvdPath().c_str(), "norvd", (char*)nullptr);
    // Status 127 marks a failed exec and cannot be confused with the 1 expected below.
    _exit(127);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(1, WEXITSTATUS(status));
  // Position 0 means that nothing was printed before the message.
  EXPECT_EQ(0u, norvtest::readFile(root.file("second.err")).find("Can't start server : IP Bind "));
  EXPECT_EQ(pidBefore, norvtest::readFile(root.file("tmp/norvd.pid")));
  first.stop();
}

TEST(StartupTest, FindsTheTreeNextToTheExecutableOrAboveIt) {
  TestRoot root;
  std::string bin = root.file("bin");
  ASSERT_EQ(0, mkdir(bin.c_str(), 0755));
  std::string exe = bin + "/norvd";
  // /proc/self/exe names the file itself, so the program is copied beside the tree.
  ASSERT_TRUE(norvtest::writeFile(exe, norvtest::readFile(norvtest::norvdPath())));
  ASSERT_EQ(0, chmod(exe.c_str(), 0755));
  TestRoot elsewhere;  // NORV_HOME without a tree
  ASSERT_EQ(0, rmdir(elsewhere.file("norvdb").c_str()));
  TestServer srv;
  ASSERT_TRUE(srv.start(root.path(), {{"NORV_HOME", elsewhere.path()}}, exe)) << srv.stderrText();
  EXPECT_NE(std::string::npos, srv.stdoutText().find("server located in '" + bin + "'\n"));
  srv.stop();

  TestRoot empty;
  ASSERT_EQ(0, rmdir(empty.file("norvdb").c_str()));
  TestServer none;
  EXPECT_FALSE(none.start(empty.path(), {{"NORV_HOME", empty.path()}}));
  EXPECT_NE(std::string::npos, none.stderrText().find("can't locate database directory!\n"));
}

}  // namespace
