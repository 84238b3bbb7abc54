// client/tests/client_fake_test.cpp -- libnorv against a scripted fake server: the handshake and
// its failures, result parsing (NULLs, empty strings, malformed rows), the pending-result rules,
// cursors, the catalog and administrative calls, the abort handler and the debug output.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <map>
#include <string>
#include <vector>

#include "client/client_state.h"
#include "common/packet.h"
#include "fake_server.h"
#include "norv.h"
#include "tests/support/run_program.h"

namespace {

const std::string DB_LIST = "4:\n";

// Sets the environment the library reads at connect time. The tests bound every wait of the
// packet layer (the library itself waits without limit).
void useServer(const FakeServer& server) {
  // Must run before the connect it is meant for, because the library looks at these variables at
  // connect time. The last argument of setenv overwrites a value left by an earlier test, such as
  // the deliberately wrong port of another case.
  setPacketTimeout(10);
  setenv("NORV_TCP_PORT", std::to_string(server.port()).c_str(), 1);
  setenv("USER", "tester", 1);
}

// Points the environment at this server on every call, so a test that talks to two servers can
// simply call it once for each. The result is the socket number, or -1 with the reason in the
// error text.
int connectTo(const FakeServer& server, const char* host = "127.0.0.1") {
  useServer(server);
  return norvConnect(host);
}

// Copies the library's text into a string of its own, so a comparison or a failure message keeps
// the text even if a later call changes the library's buffer.
std::string errorText() { return norvGetErrorText(nullptr); }

// Greets, then answers every request packet from `replies` by its exact text ("1:\n" for
// requests not listed); ends at Quit or when the client goes away.
FakeServer::Script answerPackets(std::map<std::string, std::vector<std::string>> replies) {
  // The map is captured by value because the script runs after answerPackets has returned, and one
  // server runs the same script again for each new connection.
  return [replies](FakeConn& conn) {
    if (!fakeHandshake(conn)) return;
    std::string packet;
    while (conn.recv(&packet)) {
      // The same text "1:\n" is Quit when it comes from the client and success when it comes from
      // the server. Quit is therefore tested before the lookup and cannot be scripted through
      // `replies`.
      if (packet == "1:\n") {
        // Reads once more after Quit so that the client's close is recorded. This is where the
        // "<closed>" entry at the end of the expected packet lists comes from.
        conn.recv(nullptr, 2000);
        return;
      }
      // The key has to match the whole packet, newline included. A mistyped key is not noticed
      // here: the request just gets the plain success reply below.
      auto it = replies.find(packet);
      if (it == replies.end()) {
        conn.send("1:\n");
        continue;
      }
      for (const std::string& reply : it->second) conn.send(reply);
    }
  };
}

// A two-field SELECT answer with the given row packets.
std::vector<std::string> selectReply(std::vector<std::string> rows) {
  // The answer has a header with the field count, the row packets, an end mark "-100:", one
  // description per field and a second end mark. The count is fixed at 2, so each row packet has
  // to carry two values unless a test wants a malformed reply.
  std::vector<std::string> reply = {"1:2:\n"};
  reply.insert(reply.end(), rows.begin(), rows.end());
  reply.push_back("-100:\n");
  // Values are written as length, colon, text, one after the other. This one reads as "t", "a",
  // "2", "10", "Y", "Y": table, field name, type (2 is CHAR), length 10, not null and primary key.
  // The next one gives table "t", field "b", type 1 (INT), length 4 and no flags.
  reply.push_back("1:t1:a1:22:101:Y1:Y");
  reply.push_back("1:t1:b1:11:41:N1:N");
  reply.push_back("-100:\n");
  return reply;
}

// ---- Connection and handshake ------------------------------------------------------------

TEST(ClientHandshake, KeepsInfoSendsUserAndQuitsOnClose) {
  // With no replies listed, every request other than Quit gets "1:\n". The one server takes the
  // three connections of this test in turn and keeps adding to a single received() list.
  FakeServer server(answerPackets({}));
  int sock = connectTo(server);
  ASSERT_GE(sock, 0) << errorText();
  EXPECT_EQ(6, norvGetProtoInfo());
  EXPECT_STREQ("1.0.16 for OS/2", norvGetServerInfo());
  EXPECT_STREQ("127.0.0.1 via TCP/IP", norvGetHostInfo());
  EXPECT_EQ("", errorText());
  // The value returned by the connect call is a real socket descriptor, so its options can be read
  // directly. Starting from 0 makes sure the nonzero value was put there by getsockopt.
  int noDelay = 0;
  socklen_t optLen = sizeof noDelay;
  ASSERT_EQ(0, getsockopt(sock, IPPROTO_TCP, TCP_NODELAY, &noDelay, &optLen));
  EXPECT_NE(0, noDelay);
  norvClose(sock);
  // The script has to finish before received() is compared, otherwise the last entries might not
  // be there yet.
  ASSERT_TRUE(server.waitScripts(1));
  EXPECT_EQ((std::vector<std::string>{"tester\n", "1:\n", "<closed>"}), server.received());

  // Without a host the library uses localhost; without USER it sends "Norv".
  useServer(server);
  // Has to come after useServer, which sets USER again.
  unsetenv("USER");
  sock = norvConnect(nullptr);
  ASSERT_GE(sock, 0) << errorText();
  EXPECT_STREQ("localhost via TCP/IP", norvGetHostInfo());
  norvClose(sock);
  ASSERT_TRUE(server.waitScripts(2));
  // The first connection left entries 0 to 2 (user line, Quit, close), so the user line of the
  // second one is entry 3.
  EXPECT_EQ("Norv\n", server.received().at(3));

  // A host text too long for the host information is cut to 79 characters (the address reader
  // ignores what follows a blank).
  const std::string longHost = "127.0.0.1 " + std::string(100, 'h');
  sock = norvConnect(longHost.c_str());
  ASSERT_GE(sock, 0) << errorText();
  EXPECT_EQ((longHost + " via TCP/IP").substr(0, 79), norvGetHostInfo());
  norvClose(sock);
}

// Checks that a port argument wins over NORV_TCP_PORT, that port 0 falls back to the variable, and
// that a null user falls back to USER.
TEST(ClientHandshake, ConnectAsChoosesPortAndUser) {
  FakeServer server(answerPackets({}));
  useServer(server);
  static const struct Case {
    bool explicitPort;  // the server's port passed (NORV_TCP_PORT wrong) or 0 (NORV_TCP_PORT right)
    const char* user;
    const char* sent;
  } kCases[] = {
      {true, "alice", "alice\n"},
      {true, nullptr, "tester\n"},
      {false, "bob", "bob\n"},
      {false, nullptr, "tester\n"},
  };
  int done = 0;
  for (const Case& c : kCases) {
    // Port 1 has no listener, so in the explicit cases the connect can succeed only if the
    // argument is used. In the other cases the variable is the only source of the right port.
    setenv("NORV_TCP_PORT", c.explicitPort ? "1" : std::to_string(server.port()).c_str(), 1);
    int sock = norvConnectAs("127.0.0.1", c.explicitPort ? server.port() : 0, c.user);
    ASSERT_GE(sock, 0) << errorText();
    norvClose(sock);
    ASSERT_TRUE(server.waitScripts(++done));
    // Each connection adds exactly three entries, so the user line of connection number `done` is
    // at (done - 1) * 3: entries 0, 3, 6 and 9.
    EXPECT_EQ(c.sent, server.received().at((size_t)(done - 1) * 3)) << c.sent;
  }
}

TEST(ClientHandshake, FailuresCloseTheConnectionWithTheirText) {
  // Longer than the error buffer on purpose. The buffer holds 160 bytes with the closing zero, so
  // 159 of the 300 characters remain.
  const std::string longText(300, 'e');
  static const struct Case {
    const char* name;
    std::vector<std::string> packets;  // sent by the server, in order
    bool readUser;                     // the server reads the user line after the first packet
    std::string want;
  } kCases[] = {
      {"protocol 5",
       {"0:5:1.0.16 for OS/2\n"},
       false,
       "Protocol mismatch. Server Version = 5 Client Version = 6"},
      {"closed after greeting", {NORV_GREETING}, false, "NORV server has gone away"},
      {"closed before greeting", {}, false, "NORV server has gone away"},
      {"empty greeting", {""}, false, "NORV server has gone away"},
      {"refused", {"-1:Too many connections\n"}, false, "Too many connections"},
      {"refused without colon", {"-1\n"}, false, "Unknown NORV error"},
      {"greeting without colon", {"0\n"}, false, "Bad packet received from server"},
      {"refused after user line", {NORV_GREETING, "-1:Bad handshake\n"}, true, "Bad handshake"},
      {"long refusal is cut", {"-1:" + longText + "\n"}, false, longText.substr(0, 159)},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    // The case is captured by reference, which is fine because the table is static and outlives
    // the server.
    FakeServer server([&c](FakeConn& conn) {
      for (size_t i = 0; i < c.packets.size(); ++i) {
        conn.send(c.packets[i]);
        // Reading the user line between the two packets puts the refusal after the client's half
        // of the handshake, not directly after the greeting.
        if (i == 0 && c.readUser) conn.recv(nullptr);
      }
      // Two kinds of case skip the wait, those where the server itself has to be the one that
      // closes: no packet at all, or a good greeting followed by nothing. Returning from the
      // script ends the connection.
      if (!c.packets.empty() && (c.packets[0] != NORV_GREETING || c.readUser))
        conn.recv(nullptr, 2000);  // waits for the client to close
    });
    EXPECT_EQ(-1, connectTo(server));
    EXPECT_EQ(c.want, errorText());
    ASSERT_TRUE(server.waitScripts(1));
    // Same condition as in the script: only there did the server read until the client closed, so
    // only there is a "<closed>" entry certain.
    if (!c.packets.empty() && (c.packets[0] != NORV_GREETING || c.readUser)) {
      EXPECT_EQ("<closed>", server.received().back());
    }
  }
}

// A missing or odd version text does not fail the connection. Without the second colon a fixed
// text stands in, 200 characters are cut to 79, and everything after the second colon is kept, so
// "0:6:x:y" gives "x:y" with the newline removed.
TEST(ClientHandshake, ServerInfoFromGreeting) {
  static const struct {
    std::string greeting, want;
  } kCases[] = {
      {"0:6\n", "Error in server handshake!"},
      {"0:6:" + std::string(200, 'v') + "\n", std::string(79, 'v')},
      {"0:6:x:y\n", "x:y"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.greeting);
    FakeServer server([&c](FakeConn& conn) {
      fakeHandshake(conn, c.greeting);
      conn.recv(nullptr, 2000);
    });
    int sock = connectTo(server);
    ASSERT_GE(sock, 0) << errorText();
    EXPECT_EQ(c.want, norvGetServerInfo());
    norvClose(sock);
  }
}

TEST(ClientHandshake, UnreachableServerAndUnknownHost) {
  // Supplies a port that does have a listener, so in the second half only the host name can make
  // the connect fail.
  FakeServer probe(answerPackets({}));
  int port = probe.port();
  setenv("NORV_TCP_PORT", "1", 1);  // nothing listens on port 1
  // The failed connect also prints a line to stderr. Capturing it lets the test check that the
  // output starts with "Connect: ", since find has to return position 0.
  testing::internal::CaptureStderr();
  EXPECT_EQ(-1, norvConnect("127.0.0.1"));
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ("Can't connect to NORV server on 127.0.0.1", errorText());
  EXPECT_EQ(0u, err.find("Connect: ")) << err;
  setenv("NORV_TCP_PORT", std::to_string(port).c_str(), 1);
  // The top-level name "invalid" is reserved and never resolves, so the lookup fails on any
  // network.
  EXPECT_EQ(-1, norvConnect("no-such-host.invalid"));
  EXPECT_EQ("Unknown NORV Server Host (no-such-host.invalid)", errorText());
}

// A caller's buffer must have at least 160 bytes, since that many are written however short the
// text is. Here the text takes bytes 0 to 19, zeros fill 20 to 159, and byte 160 still holds the
// 'x' put there before the call.
TEST(ClientHandshake, ErrorTextCopyIsPaddedWithZeros) {
  FakeServer server([](FakeConn& conn) { conn.send("-1:Too many connections\n"); });
  EXPECT_EQ(-1, connectTo(server));
  char buf[200];
  memset(buf, 'x', sizeof buf);
  // Given a buffer, the call returns that same buffer, whereas with a null argument it returns a
  // text of the library's own.
  EXPECT_EQ(buf, norvGetErrorText(buf));
  EXPECT_STREQ("Too many connections", buf);
  for (size_t i = strlen("Too many connections"); i < 160; ++i) ASSERT_EQ('\0', buf[i]) << i;
  EXPECT_EQ('x', buf[160]);
}

// ---- Queries and results -----------------------------------------------------------------

TEST(ClientQuery, SelectWithNullsEmptyStringsCursorsAndSeeks) {
  // The rows cover three values that are easy to confuse. "0:" is an empty string, "-2:" is NULL
  // and has no text, and in "5:a:b:c" the length 5 makes the two inner colons part of the value.
  FakeServer server(answerPackets({
      {"3:select a, b from t\n", selectReply({"3:abc0:\n", "5:a:b:c-2:\n", "1:x2:42\n"})},
  }));
  int sock = connectTo(server);
  ASSERT_GE(sock, 0) << errorText();
  ASSERT_EQ(0, norvQuery(sock, "select a, b from t")) << errorText();
  NorvResult* res = norvStoreResult();
  ASSERT_NE(nullptr, res);
  EXPECT_EQ(3, res->numRows);
  EXPECT_EQ(2, res->numFields);

  char** row = norvFetchRow(res);
  ASSERT_NE(nullptr, row);
  EXPECT_STREQ("abc", row[0]);
  ASSERT_NE(nullptr, row[1]);  // an empty string, not a NULL
  EXPECT_STREQ("", row[1]);
  row = norvFetchRow(res);
  ASSERT_NE(nullptr, row);
  EXPECT_STREQ("a:b:c", row[0]);
  EXPECT_EQ(nullptr, row[1]);
  row = norvFetchRow(res);
  ASSERT_NE(nullptr, row);
  EXPECT_STREQ("42", row[1]);
  EXPECT_EQ(nullptr, norvFetchRow(res));

  // Row positions count from 0, so 2 is the last of the three rows. Seeking to 3, the row count,
  // or far beyond it is allowed and leaves the cursor at the end, where a fetch returns null.
  norvDataSeek(res, 0);
  EXPECT_STREQ("abc", norvFetchRow(res)[0]);
  norvDataSeek(res, 2);
  EXPECT_STREQ("x", norvFetchRow(res)[0]);
  norvDataSeek(res, 3);
  EXPECT_EQ(nullptr, norvFetchRow(res));
  norvDataSeek(res, 1000);
  EXPECT_EQ(nullptr, norvFetchRow(res));

  // The field cursor is separate from the row cursor: after all the row fetches and seeks above it
  // still stands at the first field.
  NorvField* f = norvFetchField(res);
  ASSERT_NE(nullptr, f);
  EXPECT_STREQ("a", f->name);
  EXPECT_STREQ("t", f->table);
  EXPECT_EQ(TYPE_CHAR, f->type);
  EXPECT_EQ(10, f->length);
  // Both flags come from the two "Y" values at the end of the first description. Field b has "N"
  // twice and so has flags 0.
  EXPECT_EQ(FLAG_NOT_NULL | FLAG_PRIMARY_KEY, f->flags);
  f = norvFetchField(res);
  ASSERT_NE(nullptr, f);
  EXPECT_STREQ("b", f->name);
  EXPECT_EQ(TYPE_INT, f->type);
  EXPECT_EQ(4, f->length);
  EXPECT_EQ(0, f->flags);
  EXPECT_EQ(nullptr, norvFetchField(res));
  // Field positions also count from 0, and seeking to the field count puts the cursor at the end,
  // as with rows.
  norvFieldSeek(res, 1);
  EXPECT_STREQ("b", norvFetchField(res)->name);
  norvFieldSeek(res, 2);
  EXPECT_EQ(nullptr, norvFetchField(res));
  norvFreeResult(res);
  // Freeing a null result is allowed and does nothing, which lets callers free whatever
  // norvStoreResult returned.
  norvFreeResult(nullptr);
  norvClose(sock);
}

TEST(ClientQuery, PendingResultRules) {
  FakeServer server(answerPackets({
      {"3:select 1\n", selectReply({"1:11:1\n"})},
      {"3:select 2\n", selectReply({"1:21:2\n", "1:21:2\n"})},
      {"3:select none\n", selectReply({})},
      {"3:insert\n", {"1:\n"}},
  }));
  int sock = connectTo(server);
  ASSERT_GE(sock, 0) << errorText();
  // With no SELECT run yet there is nothing to hand over, so the result is null.
  EXPECT_EQ(nullptr, norvStoreResult());

  // A statement without rows leaves the pending SELECT result pending.
  ASSERT_EQ(0, norvQuery(sock, "select 1"));
  ASSERT_EQ(0, norvQuery(sock, "insert"));
  NorvResult* res = norvStoreResult();
  ASSERT_NE(nullptr, res);
  EXPECT_EQ(1, res->numRows);
  norvFreeResult(res);
  // Storing moves the result to the caller, who then has to free it. The connection keeps nothing
  // pending, so a second call returns null.
  EXPECT_EQ(nullptr, norvStoreResult());

  // A SELECT never stored is released by the next one.
  ASSERT_EQ(0, norvQuery(sock, "select 1"));
  ASSERT_EQ(0, norvQuery(sock, "select 2"));
  res = norvStoreResult();
  ASSERT_NE(nullptr, res);
  // The replies differ in their row count, one against two, so this shows that the result comes
  // from the second SELECT.
  EXPECT_EQ(2, res->numRows);
  EXPECT_STREQ("2", norvFetchRow(res)[0]);
  norvFreeResult(res);
  EXPECT_EQ(nullptr, norvStoreResult());

  // No matching rows: a handle with the descriptions and no rows.
  ASSERT_EQ(0, norvQuery(sock, "select none"));
  res = norvStoreResult();
  ASSERT_NE(nullptr, res);
  EXPECT_EQ(0, res->numRows);
  EXPECT_EQ(nullptr, res->queryData);
  EXPECT_EQ(nullptr, norvFetchRow(res));
  EXPECT_EQ(2, res->numFields);
  norvFreeResult(res);
  norvClose(sock);
}

TEST(ClientQuery, ErrorLinesKeepTheConnection) {
  FakeServer server(answerPackets({
      {"3:select 1\n", selectReply({"1:11:1\n"})},
      {"3:bad\n", {"-1:parse error near \"bad\"\n"}},
      {"3:like\n", {"1:2:\n", "1:a1:b\n", "-1:Evaluation of LIKE clause failed\n"}},
      {"3:bare\n", {"-1\n"}},
      {"2:nodb\n", {"-1:Unknown database \"nodb\"\n"}},
      {"2:db\n", {"1:\n"}},
  }));
  int sock = connectTo(server);
  ASSERT_GE(sock, 0) << errorText();
  EXPECT_EQ(-1, norvQuery(sock, "bad"));
  EXPECT_EQ("parse error near \"bad\"", errorText());
  // An error after the header and some rows: nothing stays pending, not even an earlier result.
  ASSERT_EQ(0, norvQuery(sock, "select 1"));
  EXPECT_EQ(-1, norvQuery(sock, "like"));
  EXPECT_EQ("Evaluation of LIKE clause failed", errorText());
  EXPECT_EQ(nullptr, norvStoreResult());
  EXPECT_EQ(-1, norvQuery(sock, "bare"));
  // A bare "-1" has no colon and so carries no message; the library puts its own text in place of
  // the missing one.
  EXPECT_EQ("Unknown NORV error", errorText());
  EXPECT_EQ(-1, norvSelectDB(sock, "nodb"));
  EXPECT_EQ("Unknown database \"nodb\"", errorText());
  EXPECT_EQ(0, norvSelectDB(sock, "db"));
  // A call that succeeds clears the text of the error before it, so an old message cannot be taken
  // for a new one.
  EXPECT_EQ("", errorText());
  // The earlier errors came as complete replies, so the next request still gets the answer that
  // belongs to it.
  EXPECT_EQ(0, norvQuery(sock, "select 1"));
  norvFreeResult(norvStoreResult());
  norvClose(sock);
}

// A server without the cancel commands, and one that sends no key: the connection stays in step
// and norvCancel says it cannot.
TEST(ClientCancel, ServerWithoutTheFeatureIsToldApart) {
  for (const char* keyReply : {"-1:Unknown command\n", "1:\n"}) {
    SCOPED_TRACE(keyReply);
    // The request for the cancel key is "64:\n". One round answers it with an error line, the
    // other with a success line that carries no key, and both have to end in the same message.
    FakeServer server(answerPackets({
        {"64:\n", {keyReply}},
        {"3:select 1\n", selectReply({"1:11:1\n"})},
    }));
    int sock = connectTo(server);
    ASSERT_GE(sock, 0) << errorText();
    EXPECT_EQ(-1, norvEnableCancel(sock));
    EXPECT_EQ("The server cannot cancel statements", errorText());
    // norvCancel writes its reason into the caller's buffer, which here has the 160 bytes of an
    // error text.
    char reason[160];
    EXPECT_EQ(-1, norvCancel(sock, reason));
    EXPECT_STREQ("The server cannot cancel statements", reason);
    // A normal query afterwards shows that the reply to the key request was consumed in full. A
    // leftover packet would be taken for the answer to this SELECT.
    ASSERT_EQ(0, norvQuery(sock, "select 1")) << errorText();
    NorvResult* result = norvStoreResult();
    ASSERT_NE(nullptr, result);
    EXPECT_EQ(1, result->numRows);
    norvFreeResult(result);
    norvClose(sock);
  }
}

// A reply whose lengths or counts do not add up ends the connection, not just the call. In
// "1:a5:ab\n" the second value claims 5 characters where 2 and the newline remain. 2147483647 is
// the largest 32-bit int, so adding it to a position would overflow, and twenty nines do not fit
// even 64 bits. Of the negative lengths only -2 has a meaning, NULL, and that is refused within a
// description.
TEST(ClientQuery, MalformedRepliesDropTheConnection) {
  static const struct Case {
    const char* name;
    std::vector<std::string> reply;
  } kCases[] = {
      {"value past the end", selectReply({"1:a1:b\n", "1:a5:ab\n"})},
      {"negative length", selectReply({"1:a-3:abc\n"})},
      {"missing colon", selectReply({"1:a3abc\n"})},
      {"no digits", selectReply({"1:a:abc\n"})},
      {"too few values", selectReply({"1:a1:b\n", "3:abc\n"})},
      {"huge length", selectReply({"1:a2147483647:b\n"})},
      {"overflowing length", selectReply({"1:a99999999999999999999:b\n"})},
      {"NULL in a description", {"1:1:\n", "-100:\n", "1:t-2:1:22:101:N1:N", "-100:\n"}},
      {"short description", {"1:1:\n", "-100:\n", "1:t1:a\n", "-100:\n"}},
      {"absurd field count", {"1:99999:\n", "-100:\n", "-100:\n"}},
      {"description count differs", {"1:2:\n", "-100:\n", "1:t1:a1:22:101:N1:N", "-100:\n"}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    FakeServer server(
        answerPackets({{"3:select 1\n", selectReply({"1:11:1\n"})}, {"3:select\n", c.reply}}));
    int sock = connectTo(server);
    ASSERT_GE(sock, 0) << errorText();
    // Leaves a good result pending on purpose. The null from norvStoreResult below then shows that
    // the malformed reply discarded this one as well as its own rows.
    ASSERT_EQ(0, norvQuery(sock, "select 1"));
    EXPECT_EQ(-1, norvQuery(sock, "select"));
    EXPECT_EQ("Bad packet received from server", errorText());
    EXPECT_EQ(nullptr, norvStoreResult());
    ASSERT_TRUE(server.waitScripts(1));
    EXPECT_EQ("<closed>", server.received().back());  // dropped without a Quit
  }
}

TEST(ClientQuery, LostConnectionIsReported) {
  static const struct Case {
    const char* name;
    std::vector<std::string> reply;  // then the server closes
  } kCases[] = {
      {"no reply", {}},
      {"empty reply packet", {""}},
      {"during the rows", {"1:2:\n", "1:a1:b\n"}},
      {"during the descriptions", {"1:2:\n", "-100:\n", "1:t1:a1:22:101:Y1:Y"}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    // Reads one request, sends what the case lists and returns, which closes the connection in the
    // middle of the reply.
    FakeServer server([&c](FakeConn& conn) {
      fakeHandshake(conn);
      conn.recv(nullptr);
      for (const std::string& p : c.reply) conn.send(p);
    });
    int sock = connectTo(server);
    ASSERT_GE(sock, 0) << errorText();
    EXPECT_EQ(-1, norvQuery(sock, "select"));
    EXPECT_EQ("NORV server has gone away", errorText());
    // Rows that arrived before the loss are thrown away: a partial result is never offered.
    EXPECT_EQ(nullptr, norvStoreResult());

    // The dropped socket's number now belongs to something else of the program: later calls on
    // the old connection report it gone and touch nothing.
    int fds[2];
    ASSERT_EQ(0, pipe2(fds, O_NONBLOCK));
    ASSERT_EQ(sock, dup2(fds[1], sock));
    EXPECT_EQ(-1, norvQuery(sock, "select"));
    EXPECT_EQ("NORV server has gone away", errorText());
    EXPECT_EQ(-1, norvCreateDB(sock, "x"));
    EXPECT_EQ(nullptr, norvListDBs(sock));
    norvClose(sock);
    // F_GETFD fails with -1 on a closed descriptor, so any other value means norvClose left this
    // number alone.
    EXPECT_NE(-1, fcntl(sock, F_GETFD));  // still open
    char byte;
    EXPECT_EQ(-1, read(fds[0], &byte, 1));  // nothing was written to it
    close(sock);
    close(fds[0]);
    close(fds[1]);
  }
}

TEST(ClientQuery, RequestTooLongForOnePacketIsNotSent) {
  FakeServer server(answerPackets({}));
  int sock = connectTo(server);
  ASSERT_GE(sock, 0) << errorText();
  // A packet holds at most 32768 bytes. The 32765 characters here plus "3:" and the newline make
  // exactly 32768, so one more character is refused.
  const std::string fits(32768 - 3, 'q');  // "3:" + text + "\n" fills the packet exactly
  EXPECT_EQ(-1, norvQuery(sock, (fits + "q").c_str()));
  EXPECT_EQ("Query too long for one packet", errorText());
  EXPECT_EQ(-1, norvSelectDB(sock, std::string(40000, 'd').c_str()));
  EXPECT_EQ("Database name too long for one packet", errorText());
  EXPECT_EQ(-1, norvCreateDB(sock, std::string(40000, 'd').c_str()));
  EXPECT_EQ("Name too long for one packet", errorText());
  // Run after three refused calls, this shows that a request that is too long costs only its own
  // call and leaves the connection usable.
  EXPECT_EQ(0, norvQuery(sock, fits.c_str())) << errorText();
  norvClose(sock);
  ASSERT_TRUE(server.waitScripts(1));
  // Only the statement that fits appears between the user line and Quit, so the refused requests
  // put no bytes on the wire.
  EXPECT_EQ((std::vector<std::string>{"tester\n", "3:" + fits + "\n", "1:\n", "<closed>"}),
            server.received());
}

// ---- Statements sent ahead ------------------------------------------------------------------

TEST(ClientPipeline, RepliesAreReadInOrderHoweverTheBytesArrive) {
  // The server reads all three statements first, then answers them in one write, except the last
  // reply, which comes a byte at a time.
  FakeServer server([](FakeConn& conn) {
    if (!fakeHandshake(conn)) return;
    // Holds back every reply until all three statements have arrived, so the client cannot have
    // waited for an answer between its sends.
    for (int i = 0; i < 3; ++i) conn.recv(nullptr);
    // sendRaw writes bytes as they are, so each packet has to be framed here. Packed into one
    // write, several replies can reach the client in a single read, and it has to keep the surplus
    // for later calls.
    std::string burst = framePacket("1:\n");
    for (const std::string& p : selectReply({"1:11:x\n", "1:2-2:\n"})) burst += framePacket(p);
    conn.sendRaw(burst);
    for (char byte : framePacket("-1:no such table\n")) conn.sendRaw(std::string(1, byte));
    // The loop stops at Quit without reading again, so the list expected at the end has no
    // "<closed>" entry.
    std::string packet;
    while (conn.recv(&packet) && packet != "1:\n") conn.send("1:\n");
  });
  int sock = connectTo(server);
  ASSERT_GE(sock, 0) << errorText();
  // Nothing has been sent ahead yet, so there is no reply to wait for, and the call fails at once
  // instead of blocking.
  EXPECT_EQ(-1, norvReadReply(sock));
  EXPECT_EQ("No statement sent ahead awaits its reply", errorText());
  ASSERT_EQ(0, norvSendQuery(sock, "insert"));
  ASSERT_EQ(0, norvSendQuery(sock, "select"));
  EXPECT_EQ(-1, norvSendQuery(sock, std::string(40000, 'q').c_str()));  // not sent, not counted
  EXPECT_EQ("Query too long for one packet", errorText());
  ASSERT_EQ(0, norvSendQuery(sock, "select gone"));
  // Three statements went out; the oversized one between them was refused and is not counted.
  EXPECT_EQ(3, norvUnreadReplies(sock));
  // Other requests would take a reply that is not theirs.
  EXPECT_EQ(-1, norvQuery(sock, "x"));
  EXPECT_EQ("Replies of statements sent ahead are still unread", errorText());
  EXPECT_EQ(-1, norvSelectDB(sock, "db"));
  EXPECT_EQ(nullptr, norvListDBs(sock));

  EXPECT_EQ(0, norvReadReply(sock)) << errorText();
  // The first reply belongs to the insert, which has no rows, so nothing is pending until the
  // SELECT's reply has been read.
  EXPECT_EQ(nullptr, norvStoreResult());
  EXPECT_EQ(0, norvReadReply(sock)) << errorText();
  NorvResult* res = norvStoreResult();
  ASSERT_NE(nullptr, res);
  ASSERT_EQ(2, res->numRows);
  // Row "1:11:x" holds "1" and "x", and row "1:2-2:" holds "2" and NULL, so the second column
  // gives "x" and then null.
  EXPECT_STREQ("x", norvFetchRow(res)[1]);
  EXPECT_EQ(nullptr, norvFetchRow(res)[1]);
  norvFreeResult(res);
  // An error line is a complete reply too. It makes this call return -1 but still counts as read,
  // which brings the number of unread replies to 0.
  EXPECT_EQ(-1, norvReadReply(sock));
  EXPECT_EQ("no such table", errorText());
  EXPECT_EQ(0, norvUnreadReplies(sock));
  EXPECT_EQ(0, norvQuery(sock, "after")) << errorText();  // the connection is usable again
  norvClose(sock);
  ASSERT_TRUE(server.waitScripts(1));
  EXPECT_EQ((std::vector<std::string>{"tester\n", "3:insert\n", "3:select\n", "3:select gone\n",
                                      "3:after\n", "1:\n"}),
            server.received());
}

TEST(ClientPipeline, RepliesArrivingWhileSendingAreTakenIn) {
  // Like norvd, the server writes each reply whole before it reads the next statement. With small
  // socket buffers on both ends, a client that only wrote would block for good once the server
  // blocks on a reply nobody reads.
  const int kStatements = 200;
  // Large but legal: with its prefix "30000:" and the newline, a row packet has 30007 bytes, under
  // the limit of 32768.
  const std::string bigValue(30000, 'v');
  const int small = 65536;  // bytes; far below what is in flight either way
  // The script uses the local variables above by reference, so they have to be declared before the
  // server in order to outlive it.
  FakeServer server([&](FakeConn& conn) {
    setsockopt(conn.fd(), SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    setsockopt(conn.fd(), SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
    if (!fakeHandshake(conn)) return;
    std::string packet;
    std::vector<std::string> reply = {
        "1:1:\n",  "30000:" + bigValue + "\n", "30000:" + bigValue + "\n",
        "-100:\n", "1:t1:v1:25:300001:N1:N",   "-100:\n"};
    for (int i = 0; i < kStatements && conn.recv(&packet, 10000); ++i)
      for (const std::string& p : reply)
        if (!conn.send(p)) return;
    conn.recv(&packet, 2000);
  });
  int sock = connectTo(server);
  ASSERT_GE(sock, 0) << errorText();
  setsockopt(sock, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
  setsockopt(sock, SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
  // The blanks only add bulk. A statement packet is about 30 KB and each reply about 60 KB, so 200
  // of them make roughly 6 MB one way and 12 MB the other, against buffers of 64 KB.
  const std::string statement = "select" + std::string(30000, ' ');
  // No reply is read in this loop. It can finish only if norvSendQuery takes in arriving bytes
  // while it waits for room to write.
  for (int i = 0; i < kStatements; ++i)
    ASSERT_EQ(0, norvSendQuery(sock, statement.c_str())) << i << ": " << errorText();
  for (int i = 0; i < kStatements; ++i) {
    ASSERT_EQ(0, norvReadReply(sock)) << i << ": " << errorText();
    NorvResult* res = norvStoreResult();
    ASSERT_NE(nullptr, res);
    EXPECT_EQ(2, res->numRows);
    // Comparing the full 30000 characters for every statement shows that replies taken in during
    // the sends were kept whole and in order.
    EXPECT_EQ(bigValue, norvFetchRow(res)[0]);
    norvFreeResult(res);
  }
  norvClose(sock);
}

TEST(ClientPipeline, OversizedOrLostReplyDropsTheConnection) {
  static const struct Case {
    const char* name;
    // A packet starts with a four-byte length, lowest byte first: 0x40 and 0x9c give 64 + 156 *
    // 256 = 40000, above the 32768 a packet may hold. The explicit sizes passed to std::string
    // keep the zero bytes, at which a plain literal would end.
    std::string bytes;  // sent after the statement, then the server closes
  } kCases[] = {
      {"too large", std::string("\x40\x9c\x00\x00", 4) + std::string(100, 'x')},  // 40000
      {"cut in the prefix", std::string("\x03\x00", 2)},
      {"cut in the payload", std::string("\x05\x00\x00\x001:", 6)},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    FakeServer server([&c](FakeConn& conn) {
      fakeHandshake(conn);
      conn.recv(nullptr);
      conn.sendRaw(c.bytes);
    });
    int sock = connectTo(server);
    ASSERT_GE(sock, 0) << errorText();
    ASSERT_EQ(0, norvSendQuery(sock, "select"));
    EXPECT_EQ(-1, norvReadReply(sock));
    EXPECT_EQ("NORV server has gone away", errorText());
    // Dropping the connection also clears the count of unread replies, so a loop that reads until
    // the count is 0 comes to an end. Later sends are refused.
    EXPECT_EQ(0, norvUnreadReplies(sock));
    EXPECT_EQ(-1, norvSendQuery(sock, "select"));
  }
}

// ---- Catalog and administrative calls ----------------------------------------------------

TEST(ClientCatalog, ListingsHaveFixedDescriptionsAndLeavePendingAlone) {
  // Listing replies have no header packet: the rows or descriptions come at once, and "-100:" ends
  // them. In the field listing "3:emp2:id1:11:41:Y1:Y" reads as table "emp", field "id", type 1,
  // length 4 and both flags set.
  FakeServer server(answerPackets({
      {"3:select 1\n", selectReply({"1:11:1\n"})},
      {"4:\n", {"3:one\n", "3:two\n", "-100:\n"}},
      {"5:\n", {"-100:\n"}},
      {"6:emp\n", {"3:emp2:id1:11:41:Y1:Y", "3:emp4:name1:22:201:Y1:N", "-100:\n"}},
      {"6:nope\n", {"-1:Unknown table \"nope\"\n"}},
  }));
  int sock = connectTo(server);
  ASSERT_GE(sock, 0) << errorText();
  ASSERT_EQ(0, norvQuery(sock, "select 1"));

  NorvResult* dbs = norvListDBs(sock);
  ASSERT_NE(nullptr, dbs);
  EXPECT_EQ(2, dbs->numRows);
  EXPECT_EQ(1, dbs->numFields);
  EXPECT_STREQ("one", norvFetchRow(dbs)[0]);
  EXPECT_STREQ("two", norvFetchRow(dbs)[0]);
  // The server sent only the names, so this description comes from the library itself.
  NorvField* f = norvFetchField(dbs);
  ASSERT_NE(nullptr, f);
  EXPECT_STREQ("Norv Catalog", f->table);
  EXPECT_STREQ("Database", f->name);
  EXPECT_EQ(TYPE_CHAR, f->type);
  EXPECT_EQ(19, f->length);
  EXPECT_EQ(0, f->flags);
  norvFreeResult(dbs);

  // An empty listing is not an error: the caller gets a handle with no rows that still has its
  // description and has to be freed.
  NorvResult* tables = norvListTables(sock);
  ASSERT_NE(nullptr, tables);
  EXPECT_EQ(0, tables->numRows);
  EXPECT_STREQ("Table", norvFetchField(tables)->name);
  norvFreeResult(tables);

  NorvResult* fields = norvListFields(sock, "emp");
  ASSERT_NE(nullptr, fields);
  // A field listing returns its answer as field descriptions, so it has fields but no rows, and
  // norvFetchRow returns null from the start.
  EXPECT_EQ(0, fields->numRows);
  EXPECT_EQ(2, fields->numFields);
  EXPECT_EQ(nullptr, norvFetchRow(fields));
  f = norvFetchField(fields);
  EXPECT_STREQ("id", f->name);
  EXPECT_EQ(FLAG_NOT_NULL | FLAG_PRIMARY_KEY, f->flags);
  f = norvFetchField(fields);
  EXPECT_STREQ("name", f->name);
  EXPECT_EQ(20, f->length);
  EXPECT_EQ(FLAG_NOT_NULL, f->flags);
  norvFreeResult(fields);

  EXPECT_EQ(nullptr, norvListFields(sock, "nope"));
  EXPECT_EQ("Unknown table \"nope\"", errorText());

  NorvResult* res = norvStoreResult();  // the SELECT before the listings is still pending
  ASSERT_NE(nullptr, res);
  EXPECT_EQ(1, res->numRows);
  norvFreeResult(res);
  norvClose(sock);
}

TEST(ClientCatalog, AdministrativeCallsSendTheirCommands) {
  // The script is keyed by command number here, not by packet text. The calls have to accept
  // "-100:" as success, and the error text is all that follows the first colon, so the " : "
  // within the second reply is kept.
  FakeServer server(answerCommands({
      {7, {"-100:\n"}},
      {8, {"-1:Error dropping database : x doesn't exist\n"}},
      {9, {"-1:Warning - Couldn't open ACL file\n"}},
      {10, {"-1:Permission denied\n"}},
  }));
  int sock = connectTo(server);
  ASSERT_GE(sock, 0) << errorText();
  EXPECT_EQ(0, norvCreateDB(sock, "x"));
  EXPECT_EQ(-1, norvDropDB(sock, "x"));
  EXPECT_EQ("Error dropping database : x doesn't exist", errorText());
  EXPECT_EQ(-1, norvReloadAcl(sock));
  EXPECT_EQ("Warning - Couldn't open ACL file", errorText());
  EXPECT_EQ(-1, norvShutdown(sock));
  EXPECT_EQ("Permission denied", errorText());
  norvClose(sock);
  ASSERT_TRUE(server.waitScripts(1));
  // Commands with a name carry it after the colon, while reload and shutdown send only their
  // number. The refused shutdown leaves the connection open, so the normal Quit still follows.
  EXPECT_EQ(
      (std::vector<std::string>{"tester\n", "7:x\n", "8:x\n", "9:\n", "10:\n", "1:\n", "<closed>"}),
      server.received());
}

// ---- Abort handler -----------------------------------------------------------------------

volatile sig_atomic_t programAborts = 0;
// Only counts, in a type that a signal handler may write. Because it returns, raise(SIGABRT)
// returns too and the test process goes on.
void programAbortHandler(int) { programAborts = programAborts + 1; }

TEST(ClientSignals, AbortHandlerStaysWhileAnyConnectionIsOpen) {
  struct sigaction mine = {}, before = {};
  mine.sa_handler = programAbortHandler;
  sigemptyset(&mine.sa_mask);
  // Has to be installed before the first connect, since the library puts back whichever handler it
  // found. The one from before the test is kept in `before` and restored at the end.
  ASSERT_EQ(0, sigaction(SIGABRT, &mine, &before));
  programAborts = 0;

  // Keeps a connection open until the client sends something or closes. A close without Quit is
  // recorded as "<closed>", which is how the test sees what the library's handler did.
  auto holdOpen = [](FakeConn& conn) {
    fakeHandshake(conn);
    conn.recv(nullptr);
  };
  FakeServer server(holdOpen), other(holdOpen);  // one connection at a time each
  int sock = connectTo(server);
  ASSERT_GE(sock, 0) << errorText();
  raise(SIGABRT);  // the library's handler closes the connection instead of ours running
  EXPECT_EQ(0, programAborts);
  ASSERT_TRUE(server.waitScripts(1));
  EXPECT_EQ("<closed>", server.received().back());
  raise(SIGABRT);  // our handler is back
  EXPECT_EQ(1, programAborts);

  // Two connections: closing the first leaves the program protected, closing the second gives
  // it its own handler back.
  int first = connectTo(server);
  int second = connectTo(other);
  ASSERT_GE(first, 0) << errorText();
  ASSERT_GE(second, 0) << errorText();
  norvClose(first);
  raise(SIGABRT);
  // The count has not moved, so the library's handler took this signal although one of the two
  // connections was already closed.
  EXPECT_EQ(1, programAborts);
  norvClose(second);
  raise(SIGABRT);
  EXPECT_EQ(2, programAborts);

  // A handshake the server refuses also gives the handler back.
  FakeServer refusing([](FakeConn& conn) { conn.send("-1:Too many connections\n"); });
  EXPECT_EQ(-1, connectTo(refusing));
  raise(SIGABRT);
  EXPECT_EQ(3, programAborts);
  sigaction(SIGABRT, &before, nullptr);
}

// ---- Malloc-level lines of storing a result and listing fields ----------------------------

// The malloc-level lines one call prints, addresses and sizes replaced by "@": the level is
// switched on directly, since the environment is read only at the first connect.
template <typename Call>
std::vector<std::string> mallocLines(Call call) {
  // The mask is shared by the whole process, so it is put back after the call; otherwise later
  // tests would print these lines as well.
  const int savedMask = clientDebugMask;
  clientDebugMask = CLIENT_DEBUG_MALLOC;
  testing::internal::CaptureStdout();
  call();
  std::string out = testing::internal::GetCapturedStdout();
  clientDebugMask = savedMask;
  std::vector<std::string> lines;
  size_t start = 0;
  // Takes only lines that end in a newline; text after the last one is left out.
  for (size_t nl; (nl = out.find('\n', start)) != std::string::npos; start = nl + 1) {
    std::string line = out.substr(start, nl - start);
    // Cuts behind the "@", as in "Result Handle - malloc @ ..." becoming "Result Handle - malloc
    // @", because addresses change from run to run.
    size_t at = line.find(" @ ");
    if (at != std::string::npos) line = line.substr(0, at) + " @";
    lines.push_back(line);
  }
  return lines;
}

TEST(ClientDebug, StoringAResultAndListingFieldsLogOnlyTheirAllocations) {
  FakeServer server(answerPackets({
      {"3:select a, b from t\n", selectReply({"1:11:x\n", "1:2-2:\n"})},
      {"6:emp\n",
       {"3:emp2:id1:11:41:Y1:Y", "3:emp4:name1:22:201:Y1:N", "3:emp1:r1:31:81:N1:N",
        "3:emp1:s1:21:11:N1:N", "-100:\n"}},
  }));
  int sock = connectTo(server);
  ASSERT_GE(sock, 0) << errorText();
  const std::string row = "[libnorv] Query data row - malloc @";
  const std::string entry = "[libnorv] Field List Entry - malloc @";
  const std::string handle = "[libnorv] Result Handle - malloc @";
  // The query logs four row allocations for two rows of data: the two field descriptions arrive as
  // rows and are logged the same way. The field entries appear only once the result is stored.
  EXPECT_EQ((std::vector<std::string>{row, row, row, row}),
            mallocLines([&] { ASSERT_EQ(0, norvQuery(sock, "select a, b from t")); }));
  NorvResult* res = nullptr;
  EXPECT_EQ((std::vector<std::string>{handle, entry, entry}),
            mallocLines([&] { res = norvStoreResult(); }));
  ASSERT_NE(nullptr, res);
  // The order is part of the check: rows first, then field entries, then the handle that leads to
  // them. The uneven spacing and capitals have to match the library's output exactly.
  EXPECT_EQ((std::vector<std::string>{
                "[libnorv] Query data row - free @", "[libnorv] Query data row - free @",
                "[libnorv] Field List Entry- free @", "[libnorv] Field List Entry- free @",
                "[libnorv] Result Handle - Free @"}),
            mallocLines([&] { norvFreeResult(res); }));
  NorvResult* fields = nullptr;
  // In a listing the handle comes first, then one row for each of the four descriptions received,
  // then one entry for each field.
  EXPECT_EQ((std::vector<std::string>{handle, row, row, row, row, entry, entry, entry, entry}),
            mallocLines([&] { fields = norvListFields(sock, "emp"); }));
  ASSERT_NE(nullptr, fields);
  EXPECT_EQ(4, fields->numFields);
  norvFreeResult(fields);
  norvClose(sock);
}

// ---- Debug output (in a separate process, since the levels are read once) -----------------

TEST(ClientDebug, VariableChoice) {
  FakeServer server(answerPackets({{"2:db\n", {"1:\n"}}, {"3:x\n", {"1:\n"}}}));
  const std::string port = "NORV_TCP_PORT=" + std::to_string(server.port());
  static const struct Case {
    // An entry without "=" carries no value. When neither variable has one, the program must print
    // no library line at all.
    std::vector<std::string> env;
    std::string banner;  // "" when there is none
  } kCases[] = {
      {{"NORV_DEBUG=norv_query", "TALBREN_DEBUG"}, "NORV_DEBUG found."},
      {{"NORV_DEBUG", "TALBREN_DEBUG=norv_query"}, "TALBREN_DEBUG found."},
      {{"NORV_DEBUG=norv_query", "TALBREN_DEBUG=norv_api"}, "NORV_DEBUG found."},
      {{"NORV_DEBUG", "TALBREN_DEBUG"}, ""},
  };
  for (const Case& c : kCases) {
    std::vector<std::string> env = c.env;
    env.insert(env.end(), {port, "USER=tester"});
    // Each run is a new process that reads the variables afresh, and the one server answers all
    // four runs in turn.
    ProgramResult r = runProgram({NORV_EXAMPLE_PATH, "db", "x", "127.0.0.1"}, env);
    ASSERT_EQ(0, r.status) << r.err;
    if (c.banner.empty()) {
      EXPECT_EQ(std::string::npos, r.out.find("[libnorv]")) << r.out;
      continue;
    }
    // The banner starts with a newline, 55 dashes and another newline, so the text naming the
    // variable begins at position 57.
    EXPECT_EQ(1u + 55 + 1, r.out.find(c.banner)) << r.out;
    EXPECT_NE(std::string::npos, r.out.find("[libnorv] Query = \"x\"\n")) << r.out;  // its words
    // Matters for the case where both variables are set: TALBREN_DEBUG asks for the api level
    // there, so its absence shows that only NORV_DEBUG was read.
    EXPECT_EQ(std::string::npos, r.out.find("Debug level : api")) << r.out;
  }
}

TEST(ClientDebug, LevelsFromTheDebugVariable) {
  FakeServer server(
      answerPackets({{"2:db\n", {"1:\n"}}, {"3:select a, b from t\n", selectReply({"1:1-2:\n"})}}));
  ProgramResult r = runProgram({NORV_EXAMPLE_PATH, "db", "select a, b from t", "127.0.0.1"},
                               {"NORV_TCP_PORT=" + std::to_string(server.port()), "USER=tester",
                                "NORV_DEBUG=norv_api:other:norv_query:norv_malloc"});
  ASSERT_EQ(0, r.status) << r.err;
  const std::string dashes(55, '-');
  // Position 0 means that the banner comes before any other output. The unknown word "other" in
  // the colon-separated list is passed over without a message, and the words after it still count.
  EXPECT_EQ(0u, r.out.find("\n" + dashes +
                           "\nNORV_DEBUG found. libnorv started with the "
                           "following:-\n\nDebug level : api\nDebug level : query\nDebug level : "
                           "malloc\n\n" +
                           dashes + "\n\n"))
      << r.out;
  // Each text only has to occur somewhere, so their order is not checked. The greeting is logged
  // with the newline of its packet, which is why the closing quote stands on the next line, and
  // the example program prints the "-2:" value as NULL.
  for (const std::string& line :
       {"[libnorv] Server name = 127.0.0.1.  Using TCP sock (" + std::to_string(server.port()) +
            ")\n",
        std::string("[libnorv] Norv protocol version - API=6, server=6\n"),
        std::string("[libnorv] Server greeting = '1.0.16 for OS/2\n'\n"),
        std::string("[libnorv] Select Database = \"db\"\n"),
        std::string("[libnorv] Query = \"select a, b from t\"\n"),
        std::string("[libnorv] Query data row - malloc @ "),
        std::string("[libnorv] Result Handle - malloc @ "),
        std::string("[libnorv] Field List Entry - malloc @ "),
        std::string("[libnorv] Field List Entry- free @ "),
        std::string("[libnorv] Result Handle - Free @ "), std::string("a\tb\n1\tNULL\n(1 rows)\n"),
        std::string(") closed\n")}) {
    EXPECT_NE(std::string::npos, r.out.find(line)) << line << "\n---\n" << r.out;
  }
}

}  // namespace
