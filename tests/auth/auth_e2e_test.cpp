// tests/auth/auth_e2e_test.cpp -- who may connect, against a real norvd with real clients:
// protected mode's listening address, passwords set by norvadmin and proven by libnorv (and by
// hand-made exchanges where a client must misbehave), the user file's reload and fail-closed
// start, and the TLS port with openssl s_client, libnorv and plain clients.
#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

#include <algorithm>
#include <string>
#include <vector>

#include "client/norv.h"
#include "common/packet.h"
#include "common/scram.h"
#include "tests/support/run_program.h"
#include "tests/support/server_harness.h"

namespace {

using norvtest::EnvList;
using norvtest::TestClient;
using norvtest::TestRoot;
using norvtest::TestServer;

// Runs norvd and its clients as real processes and sockets against a temporary root directory. The
// fixtures keep to one order: user, rule and certificate files go into the root first, the server
// then starts on them, and clients connect last. Settings reach libnorv through this process's
// environment, so they last until changed and the fixtures clear them between tests. Most checks
// go through the library, while raw packets serve where a client must be old, repeat itself or
// stall. The TLS fixture builds on the plain one and adds a certificate and a second port.
const char* const OPENSSL = "/usr/bin/openssl";

// The name the reload test connects under. It falls back to a fixed name because USER may be
// unset, and a null pointer must not become a std::string.
std::string admin() {
  const char* user = getenv("USER");
  return user != nullptr ? user : "Norv";
}

class AuthTest : public ::testing::Test {
 protected:
  void SetUp() override {
    setPacketTimeout(15);
    // A password or TLS mode left in the environment would stand in for what a test leaves out,
    // and the cases expecting "Password required" would get another answer.
    unsetenv("NORV_PASSWORD");
    unsetenv("NORV_TLS");
    // The root doubles as the home directory, so a .norvpass written there by a test is the one
    // libnorv finds.
    setenv("HOME", root_.path().c_str(), 1);  // no ~/.norvpass of the person running the tests
  }
  void TearDown() override {
    if (server_.running()) server_.stop();
    // The server is stopped before its output is read, and the output is added only when the test
    // has already failed, so this never turns a pass into a failure.
    if (HasFailure()) ADD_FAILURE() << server_.stdoutText() << server_.stderrText();
  }

  // Publishes the port after each start, so that connections asking for port 0 reach the server
  // now running. A failed ASSERT here leaves only this helper, and the calling test goes on.
  void start(EnvList env = {}) {
    ASSERT_TRUE(server_.start(root_.path(), env)) << server_.stderrText();
    setenv("NORV_TCP_PORT", std::to_string(server_.port).c_str(), 1);
  }

  // `norvadmin password USER` with the password on standard input.
  void setPassword(const std::string& user, const std::string& password) {
    // This changes the user file only. A running server takes up the new password on Reload, so
    // tests call it before start() unless the reload is what they check.
    ProgramResult result = runProgram({NORVADMIN_PATH, "password", user},
                                      {"NORV_HOME=" + root_.path()}, password + "\n");
    ASSERT_EQ(0, result.status) << result.out << result.err;
  }

  // Connects with libnorv and runs one statement; "" on success, else the error text.
  std::string tryConnect(const char* user, const char* password, const char* host = "127.0.0.1",
                         int port = 0) {
    // A null password leaves libnorv to look in NORV_PASSWORD and .norvpass. Refusals of the user
    // or of the TLS handshake show up here as a negative socket.
    int sock = norvConnectWith(host, port, user, password);
    if (sock < 0) return norvGetErrorText(nullptr);
    int rc = norvQuery(sock, "SELECT 1");  // any reply at all shows the connection is served
    std::string text = rc < 0 ? norvGetErrorText(nullptr) : "";
    norvClose(sock);
    // No database is chosen, so this error is the expected answer of a server that took the
    // statement, and it counts as success.
    return text == "No Database Selected" ? "" : text;
  }

  // The greeting is read, `userPacket` sent; returns the reply line ("" when the socket closed).
  std::string rawFirstReply(TestClient* client, const std::string& userPacket) {
    std::string reply;
    // The one string first takes the greeting and is then overwritten by the reply. The client
    // stays connected, so the caller can carry the exchange on.
    if (!client->connect(server_.port) || !client->recvPacket(&reply) ||
        !client->sendPacket(userPacket) || !client->recvPacket(&reply)) {
      return "";
    }
    return reply;
  }

  // Members are destroyed in reverse order, so the server object goes before the directory it runs
  // in.
  TestRoot root_;
  TestServer server_;
};

// ---- Protected mode ----------------------------------------------------------------------

// The address norvd listens on for `port`, from the kernel's table ("0100007F" is 127.0.0.1).
std::string listeningAddress(int port) {
  char portHex[8];
  // The kernel prints ports as four upper-case hex digits: 5432 becomes "1538". In the search
  // below, the zero remote address and state 0A mark a listening socket.
  snprintf(portHex, sizeof portHex, "%04X", port);
  std::string table = norvtest::readFile("/proc/net/tcp");
  size_t at = 0;
  while ((at = table.find(std::string(":") + portHex + " 00000000:0000 0A", at)) !=
         std::string::npos) {
    // A row looks like "   0: 0100007F:1538 00000000:0000 0A". The first colon after the line
    // break ends the row number, and two characters on the eight digits of the local address
    // begin.
    size_t lineStart = table.rfind('\n', at);
    return table.substr(table.find(':', lineStart) + 2, 8);
  }
  return "";
}

TEST_F(AuthTest, ProtectedModeListensOnLoopbackOnlyWithoutRuleFileOrAddress) {
  // The case without a rule file must come first, since both cases share one root and the second
  // leaves norv.acl behind.
  struct Case {
    bool ruleFile;
    const char* address;  // the listening address expected
  } cases[] = {{false, "0100007F"}, {true, "00000000"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.ruleFile ? "with a rule file" : "without a rule file");
    if (c.ruleFile) {
      // A file holding just a comment is enough: its presence ends protected mode, not any rule in
      // it.
      ASSERT_TRUE(norvtest::writeFile(root_.file("norv.acl"), "# no entries\n"));
    }
    start({{"NORV_BIND_ADDRESS", ""}});
    EXPECT_EQ(c.address, listeningAddress(server_.port));
    bool said = server_.stdoutText().find(
                    "Protected mode: no ACL file, listening on 127.0.0.1 "
                    "only (set NORV_BIND_ADDRESS to listen elsewhere)\n") != std::string::npos;
    EXPECT_EQ(!c.ruleFile, said);
    server_.stop();
  }
}

// ---- Passwords ---------------------------------------------------------------------------

TEST_F(AuthTest, PasswordsRightWrongMissingUnlistedAndOtherCase) {
  ASSERT_TRUE(norvtest::writeFile(root_.file("norv.users"), "# staff\n"));
  // The file starts out readable by others, so the mode check below shows that norvadmin tightens
  // an existing file and not just one it creates.
  chmod(root_.file("norv.users").c_str(), 0644);
  setPassword("alice", "first");
  setPassword("ALICE", "s3cret");  // replaces alice's line: one line a user
  std::string file = norvtest::readFile(root_.file("norv.users"));
  EXPECT_EQ(std::string::npos, file.find("s3cret"));
  EXPECT_EQ(0, file.find("# staff\nALICE SCRAM-SHA-256 4096 "));
  // One line break for the comment and one for the user. Had "ALICE" been added beside "alice",
  // there would be three.
  EXPECT_EQ(2, std::count(file.begin(), file.end(), '\n'));
  struct stat info;
  ASSERT_EQ(0, stat(root_.file("norv.users").c_str(), &info));
  // The mask keeps the permission, setuid, setgid and sticky bits and drops the file type, which
  // st_mode also holds.
  EXPECT_EQ(0600, info.st_mode & 07777);
  start();
  struct Case {
    const char* user;
    const char* password;
    const char* error;  // "" when served
  } cases[] = {
      {"alice", "s3cret", ""},
      {"ALICE", "s3cret", ""},  // listed ignoring case
      {"alice", "wrong", "Password authentication failed"},
      {"alice", nullptr, "Password required"},
      {"bob", nullptr, ""},  // unlisted: as before passwords existed
      {"bob", "anything", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.user) + "/" + (c.password ? c.password : "(none)"));
    EXPECT_EQ(c.error, tryConnect(c.user, c.password));
  }
  // The password from the environment and from ~/.norvpass (only when private).
  setenv("NORV_PASSWORD", "s3cret", 1);
  EXPECT_EQ("", tryConnect("alice", nullptr));
  // The variable has to go before the file is tried, or it could supply the password and hide what
  // the file does.
  unsetenv("NORV_PASSWORD");
  std::string passFile = root_.file(".norvpass");
  // The port field is a wildcard because the server's port is known only at run time.
  ASSERT_TRUE(norvtest::writeFile(passFile, "127.0.0.1:*:alice:s3cret\n"));
  chmod(passFile.c_str(), 0644);
  EXPECT_EQ("Password required", tryConnect("alice", nullptr));
  chmod(passFile.c_str(), 0600);
  EXPECT_EQ("", tryConnect("alice", nullptr));
}

TEST_F(AuthTest, OldClientRefusedForListedUserAndServedForUnlisted) {
  setPassword("alice", "s3cret");
  start();
  TestClient client;
  // The packet holds a user name and no SCRAM message, as a client without password support would
  // send it.
  EXPECT_EQ("-1:Password required\n", rawFirstReply(&client, "alice\n"));
  std::string more;
  EXPECT_FALSE(client.recvPacket(&more));  // closed after the one line
  EXPECT_EQ("-100:\n", rawFirstReply(&client, "bob\n"));
}

// The hand-made client side of an exchange: the client-final message for `serverFirst`.
std::string clientFinal(const std::string& bare, const std::string& serverFirst,
                        const std::string& password) {
  const char *nonce, *saltText, *rounds;
  size_t nonceLen, saltTextLen, roundsLen, saltLen = 0;
  unsigned char salt[SCRAM_MAX_SALT_BYTES];
  // These attributes come from the server's first message, such as "r=...,s=...,i=4096": the
  // joined nonce, the salt in base64 and the iteration count.
  scramAttribute(serverFirst.data(), serverFirst.size(), 'r', &nonce, &nonceLen);
  scramAttribute(serverFirst.data(), serverFirst.size(), 's', &saltText, &saltTextLen);
  scramAttribute(serverFirst.data(), serverFirst.size(), 'i', &rounds, &roundsLen);
  base64Decode(saltText, saltTextLen, salt, sizeof salt, &saltLen);
  unsigned char clientKey[SCRAM_KEY_BYTES], serverKey[SCRAM_KEY_BYTES], proof[SCRAM_KEY_BYTES];
  scramKeys(password.data(), password.size(), salt, saltLen, atoi(rounds), clientKey, serverKey);
  // "biws" is base64 for "n,,", the header that the tests put before the bare message. The two
  // must agree. The nonce is the whole one the server sent back, client part included.
  std::string withoutProof = "c=biws,r=" + std::string(nonce, nonceLen);
  // Both sides compute over these exact bytes. So `bare` comes without its "n,," and `serverFirst`
  // without the packet's "1:" and line end, or a right password would fail.
  std::string authMessage = bare + "," + serverFirst + "," + withoutProof;
  scramClientProof(clientKey, authMessage.data(), authMessage.size(), proof);
  // A 32-byte SHA-256 proof takes 44 base64 characters and a terminator, which fits.
  char proofText[64];
  base64Encode(proof, sizeof proof, proofText, sizeof proofText);
  return withoutProof + ",p=" + proofText;
}

TEST_F(AuthTest, ReplayedExchangeIsRefused) {
  setPassword("alice", "s3cret");
  start();
  // The nonce is fixed so that the second exchange can open with the very same bytes as the first.
  const std::string bare = "n=alice,r=fixedClientNonce";
  TestClient first;
  std::string serverFirst = rawFirstReply(&first, "alice\nSCRAM-SHA-256 n,," + bare);
  // This must be an ASSERT: on an empty reply the size() - 3 below would wrap around and substr
  // would throw.
  ASSERT_EQ(0, serverFirst.find("1:r=fixedClientNonce"));
  // Cuts the "1:" in front and the line end behind: "1:r=ab\n" has 7 characters, and substr(2, 4)
  // leaves "r=ab".
  serverFirst = serverFirst.substr(2, serverFirst.size() - 3);
  std::string recorded = clientFinal(bare, serverFirst, "s3cret");
  std::string reply;
  ASSERT_TRUE(first.sendPacket(recorded) && first.recvPacket(&reply));
  // The v= attribute is the server's own signature, so success also carries the server's proof to
  // the client.
  EXPECT_EQ(0, reply.find("-100:v=")) << reply;

  // The same client messages again: the server's nonce differs, so the proof proves nothing.
  TestClient second;
  EXPECT_EQ(0, rawFirstReply(&second, "alice\nSCRAM-SHA-256 n,," + bare).find("1:r="));
  ASSERT_TRUE(second.sendPacket(recorded) && second.recvPacket(&reply));
  EXPECT_EQ("-1:Password authentication failed\n", reply);
}

TEST_F(AuthTest, FailureDelayHoldsNoSlotAndBlocksNoOne) {
  setPassword("alice", "s3cret");
  // With a single slot, bob can be served below only if the waiting proof does not occupy it.
  start({{"NORV_MAX_CONNECTIONS", "1"}});
  // Four failures in a row: the next proof of (localhost, alice) waits a second.
  for (int failure = 0; failure < 4; ++failure) {
    ASSERT_EQ("Password authentication failed", tryConnect("alice", "wrong"));
  }
  TestClient held;
  std::string reply = rawFirstReply(&held, "alice\nSCRAM-SHA-256 n,,n=alice,r=nonce");
  ASSERT_EQ(0, reply.find("1:r=nonce")) << reply;
  ASSERT_TRUE(
      held.sendPacket(clientFinal("n=alice,r=nonce", reply.substr(2, reply.size() - 3), "wrong")));
  // While that proof waits, another client takes the only slot and is served.
  EXPECT_EQ("", tryConnect("bob", nullptr));
  ASSERT_TRUE(held.recvPacket(&reply));
  EXPECT_EQ("-1:Password authentication failed\n", reply);
}

TEST_F(AuthTest, RequirePasswordRefusesUnlistedUsers) {
  setPassword("alice", "s3cret");
  start({{"NORV_REQUIRE_PASSWORD", "1"}});
  EXPECT_EQ("", tryConnect("alice", "s3cret"));
  EXPECT_EQ("Password required", tryConnect("bob", nullptr));
  // The same text a listed user gets for a wrong password, so the reply does not tell whether bob
  // is listed.
  EXPECT_EQ("Password authentication failed", tryConnect("bob", "anything"));
}

TEST_F(AuthTest, ReloadPutsAChangedUserFileInForceAndKeepsItWhenFaulty) {
  setPassword("alice", "old");
  ASSERT_TRUE(norvtest::writeFile(root_.file("norv.acl"), "# no entries\n"));
  start();
  setPassword("alice", "new");
  EXPECT_EQ("", tryConnect("alice", "old"));  // read at start-up and on Reload only
  // This user has no line in the user file, so no password is needed. The connection stays open
  // across both reloads.
  int sock = norvConnectWith("127.0.0.1", 0, admin().c_str(), nullptr);
  ASSERT_GE(sock, 0) << norvGetErrorText(nullptr);
  EXPECT_EQ(0, norvReloadAcl(sock)) << norvGetErrorText(nullptr);
  EXPECT_EQ("Password authentication failed", tryConnect("alice", "old"));
  EXPECT_EQ("", tryConnect("alice", "new"));

  std::string good = norvtest::readFile(root_.file("norv.users"));
  ASSERT_TRUE(norvtest::writeFile(root_.file("norv.users"), good + "carol SCRAM-SHA-256 x\n"));
  EXPECT_EQ(-1, norvReloadAcl(sock));
  EXPECT_STREQ("Bad user entry at line 2", norvGetErrorText(nullptr));
  EXPECT_EQ("", tryConnect("alice", "new"));  // the users in force stay
  norvClose(sock);
}

TEST_F(AuthTest, FaultyUserFileAtStartFailsClosed) {
  setPassword("alice", "s3cret");
  std::string good = norvtest::readFile(root_.file("norv.users"));
  ASSERT_TRUE(norvtest::writeFile(root_.file("norv.users"), good + "bob SCRAM-SHA-256 1 !\n"));
  start();
  EXPECT_NE(std::string::npos, server_.stdoutText().find("Bad user entry at line 2\n"));
  EXPECT_EQ("", tryConnect("alice", "s3cret"));                // read before the faulty line
  // Unlike a reload, a start has no earlier user list to fall back on. Users not read before the
  // fault are asked for a password instead of being served as unlisted.
  EXPECT_EQ("Password required", tryConnect("bob", nullptr));  // perhaps meant to be listed
}

// ---- TLS ---------------------------------------------------------------------------------

class TlsTest : public AuthTest {
 protected:
  void SetUp() override {
    AuthTest::SetUp();
    // The certificate is self-signed, so it can serve as its own CA in useTls(). It names only the
    // DNS name localhost, which the host check test relies on, and -nodes leaves the key without a
    // passphrase.
    ProgramResult made =
        runProgram({OPENSSL, "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2", "-subj",
                    "/CN=localhost", "-addext", "subjectAltName=DNS:localhost", "-keyout",
                    root_.file("key.pem"), "-out", root_.file("cert.pem")},
                   {});
    ASSERT_EQ(0, made.status) << made.err;
    tlsPort_ = norvtest::freeLoopbackPort();
    ASSERT_GT(tlsPort_, 0);
  }
  // The list is taken by value, so the additions stay out of the caller's copy. The plain port
  // stays open beside the TLS one.
  void startTls(EnvList env = {}) {
    env.push_back({"NORV_TLS_PORT", std::to_string(tlsPort_)});
    env.push_back({"NORV_TLS_CERT", root_.file("cert.pem")});
    env.push_back({"NORV_TLS_KEY", root_.file("key.pem")});
    start(env);
  }
  // Affects connections opened afterwards, so a test can switch modes part-way.
  void useTls(const char* mode) {
    setenv("NORV_TLS", mode, 1);
    setenv("NORV_TLS_CA", root_.file("cert.pem").c_str(), 1);
  }
  void TearDown() override {
    unsetenv("NORV_TLS");
    // The base fixture does not clear this variable, so without this line the path of a finished
    // test's certificate would stay set.
    unsetenv("NORV_TLS_CA");
    AuthTest::TearDown();
  }
  int tlsPort_ = 0;
};

TEST_F(TlsTest, OpensslClientSeesTheCertificateAndTls12OrLater) {
  startTls();
  std::string target = "127.0.0.1:" + std::to_string(tlsPort_);
  for (const char* version : {"-tls1_2", "-tls1_3"}) {
    // The empty standard input lets s_client finish after the handshake instead of waiting for
    // something to send.
    ProgramResult seen = runProgram({OPENSSL, "s_client", "-connect", target, version}, {}, "", 20);
    EXPECT_NE(std::string::npos, seen.out.find("CN = localhost")) << version << seen.out;
    // Index 6 is the last digit of the option: "-tls1_2" gives '2' and "-tls1_3" gives '3'.
    EXPECT_NE(std::string::npos, seen.out.find(version[6] == '2' ? "TLSv1.2" : "TLSv1.3"));
  }
  // Security level 0 lets the client itself offer TLS 1.1. At a stricter level OpenSSL could
  // refuse on its own side, and the server's refusal would go untested.
  ProgramResult old = runProgram(
      {OPENSSL, "s_client", "-connect", target, "-tls1_1", "-cipher", "DEFAULT@SECLEVEL=0"}, {}, "",
      20);
  EXPECT_NE(0, old.status);
  EXPECT_EQ(std::string::npos, old.out.find("CN = localhost"));
}

TEST_F(TlsTest, PortThatCannotBeBoundStopsStartUp) {
  TestServer occupant;  // holds the port the TLS listener asks for
  ASSERT_TRUE(occupant.start(root_.path()));
  tlsPort_ = occupant.port;
  // Calls the server directly because the fixture's start() asserts success, and here the start
  // has to fail.
  EXPECT_FALSE(server_.start(root_.path(), {{"NORV_TLS_PORT", std::to_string(tlsPort_)},
                                            {"NORV_TLS_CERT", root_.file("cert.pem")},
                                            {"NORV_TLS_KEY", root_.file("key.pem")}}));
  EXPECT_NE(std::string::npos, server_.stderrText().find("Can't start server : TLS port "));
  occupant.stop();
}

TEST_F(TlsTest, LibnorvOverTlsWithPasswordAndHostCheck) {
  setPassword("alice", "s3cret");
  startTls();
  useTls("verify-full");
  EXPECT_EQ("", tryConnect("alice", "s3cret", "localhost", tlsPort_));
  EXPECT_EQ("Password authentication failed", tryConnect("alice", "bad", "localhost", tlsPort_));
  // The certificate names localhost, not the address.
  std::string wrongHost = tryConnect("alice", "s3cret", "127.0.0.1", tlsPort_);
  EXPECT_EQ(0, wrongHost.find("TLS handshake with 127.0.0.1 failed")) << wrongHost;
  useTls("require");  // encrypted without the check
  EXPECT_EQ("", tryConnect("bob", nullptr, "127.0.0.1", tlsPort_));
}

TEST_F(TlsTest, LargeRepliesCrossTlsWhole) {
  // A database is a directory under norvdb, made here before the server starts.
  ASSERT_EQ(0, mkdir(root_.file("norvdb/big").c_str(), 0755));
  startTls();
  useTls("require");
  int sock = norvConnectWith("127.0.0.1", tlsPort_, "bob", nullptr);
  ASSERT_GE(sock, 0) << norvGetErrorText(nullptr);
  ASSERT_EQ(0, norvSelectDB(sock, "big"));
  ASSERT_EQ(0, norvQuery(sock, "create table t (id int, pad char(200))"));
  const std::string pad(200, 'x');
  const int rows = 3000;  // some 600 kB of reply: many TLS records, partial writes
  for (int id = 0; id < rows; ++id) {
    std::string sql = "insert into t values (" + std::to_string(id) + ", '" + pad + "')";
    ASSERT_EQ(0, norvSendQuery(sock, sql.c_str())) << norvGetErrorText(nullptr);
    // Inserts are sent without waiting, and the replies are drained after each hundred. Since 3000
    // is a multiple of 100, the last insert (id 2999) drains too, and no reply is left over to be
    // taken for the SELECT's.
    if (id % 100 == 99) {
      while (norvUnreadReplies(sock) > 0) ASSERT_EQ(0, norvReadReply(sock));
    }
  }
  ASSERT_EQ(0, norvQuery(sock, "select id, pad from t")) << norvGetErrorText(nullptr);
  NorvResult* result = norvStoreResult();
  ASSERT_NE(nullptr, result);
  int seen = 0;
  long long idSum = 0;
  while (char** row = norvFetchRow(result)) {
    ++seen;
    idSum += atoi(row[0]);
    EXPECT_EQ(pad, row[1]);
  }
  norvFreeResult(result);
  norvClose(sock);
  EXPECT_EQ(rows, seen);
  // The ids 0 to 2999 add up to 4,498,500. The sum catches one row sent twice in place of another,
  // which the count alone would miss.
  EXPECT_EQ((long long)rows * (rows - 1) / 2, idSum);
}

TEST_F(TlsTest, PlainClientOnTlsPortIsDroppedWhileOthersAreServed) {
  // Shortens the bound on a stalled handshake, so the wait for the plain client to be dropped
  // stays brief.
  startTls({{"NORV_IO_TIMEOUT", "1"}});
  TestClient plain;  // waits for a greeting, sends no TLS: a stalled handshake
  ASSERT_TRUE(plain.connect(tlsPort_));
  useTls("require");
  // The stalled client connected first and is still open, so this shows that its handshake does
  // not hold up the listener.
  EXPECT_EQ("", tryConnect("bob", nullptr, "127.0.0.1", tlsPort_));
  std::string packet;
  EXPECT_FALSE(plain.recvPacket(&packet));  // closed once the bound passed, never a greeting

  // A plain client that speaks first gets nothing it could take for a reply.
  TestClient talker;
  ASSERT_TRUE(talker.connect(tlsPort_));
  ASSERT_TRUE(talker.sendPacket("bob\n"));
  EXPECT_FALSE(talker.recvPacket(&packet));
}

TEST_F(TlsTest, RuleFileKeywordRequiresTls) {
  ASSERT_EQ(0, system(("mkdir -p " + root_.file("norvdb/sales")).c_str()));
  ASSERT_TRUE(norvtest::writeFile(root_.file("norv.acl"),
                                  "database=sales\nread *\nwrite *\naccess local, tls\n"));
  startTls();
  // Plain goes first because useTls() sets the mode for the rest of the test.
  for (bool tls : {false, true}) {
    SCOPED_TRACE(tls ? "TLS" : "plain");
    if (tls) useTls("require");
    int sock = norvConnectWith("localhost", tls ? tlsPort_ : server_.port, "bob", nullptr);
    ASSERT_GE(sock, 0) << norvGetErrorText(nullptr);
    // Both connections are accepted. The rule takes effect when the database is selected, where
    // the plain one is refused.
    EXPECT_EQ(tls ? 0 : -1, norvSelectDB(sock, "sales"));
    if (!tls) {
      EXPECT_STREQ("Access to database denied", norvGetErrorText(nullptr));
    }
    norvClose(sock);
  }
}

}  // namespace
