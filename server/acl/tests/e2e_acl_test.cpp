// server/acl/tests/e2e_acl_test.cpp -- access control seen from a client of a real norvd: the
// start-up warnings, rights per user and statement kind, Reload ACL and its replies, the
// administrator gate (including a client run as another user) and a revoked right on an open
// connection.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "tests/support/server_harness.h"

namespace {

using norvtest::TestClient;
using norvtest::TestRoot;
using norvtest::TestServer;

const char* const kAdmin = "acl-admin";  // the server's USER
const uid_t kNobody = 65534;

const std::string kDenied = "-1:Access Denied\n";
const std::string kDbDenied = "-1:Access to database denied\n";
const std::string kNoPermission = "-1:Permission denied\n";

class AclServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* db : {"sales", "shop", "late"})
      ASSERT_EQ(0, mkdir(root_.file(std::string("norvdb/") + db).c_str(), 0700));
  }
  void TearDown() override {
    if (server_.running()) server_.stop();
    EXPECT_FALSE(server_.sanitizerReported()) << server_.stderrText();
  }

  void writeAcl(const std::string& text) {
    ASSERT_TRUE(norvtest::writeFile(root_.file("norv.acl"), text));
  }
  void startServer() {
    ASSERT_TRUE(server_.start(root_.path(), {{"USER", kAdmin}})) << server_.stderrText();
  }
  std::unique_ptr<TestClient> client(const std::string& user) {
    auto c = std::make_unique<TestClient>();
    EXPECT_TRUE(c->connect(server_.port));
    EXPECT_TRUE(c->handshake(user));
    return c;
  }
  // A client of `user` with `db` selected (the selection's reply checked).
  std::unique_ptr<TestClient> clientOn(const std::string& user, const std::string& db) {
    auto c = client(user);
    EXPECT_EQ("1:\n", c->requestText(2, db)) << user << " on " << db;
    return c;
  }
  // Creates table t (a int, b char(8)) with one row in `db`, as `user`.
  void makeTable(const std::string& user, const std::string& db) {
    auto c = clientOn(user, db);
    EXPECT_EQ("1:\n", c->queryText("create table t (a int, b char(8))"));
    EXPECT_EQ("1:\n", c->queryText("insert into t values (1, 'one')"));
  }
  // The first packet of a SELECT over t: its header when the right is there.
  static std::string selectHead(TestClient* c) {
    std::vector<std::string> reply = c->query("select a from t");
    return reply.empty() ? "" : reply[0];
  }
  std::string reload() {
    auto admin = client(kAdmin);
    return admin->requestText(9);
  }

  TestRoot root_;
  TestServer server_;
};

TEST_F(AclServerTest, NoFileWarnsAndOpensEverything) {
  startServer();
  EXPECT_NE(std::string::npos, server_.stderrText().find(
                                   "Warning : Couldn't open ACL file: No such file or directory\n"
                                   "Without an ACL file global access is Read/Write\n\n"))
      << server_.stderrText();
  makeTable("guest", "sales");
  auto c = clientOn("anyone", "sales");
  EXPECT_EQ("1:1:\n", selectHead(c.get()));
  EXPECT_EQ("1:\n", c->queryText("update t set b = 'uno' where a = 1"));
  EXPECT_EQ("1:\n", c->queryText("delete from t where a = 1"));
  EXPECT_EQ("1:\n", c->queryText("drop table t"));
  // Reload with the file still missing: the warning is the reply, everything stays open.
  EXPECT_EQ("-1:Warning - Couldn't open ACL file\n", reload());
  clientOn("anyone", "shop");
}

TEST_F(AclServerTest, EntryWithoutAccessWordsAndFirstMatch) {
  writeAcl(
      "# sales: everyone but guest reads; shop: the same words the other way round\n"
      "database=sales\nread=-guest,*\nwrite=*\naccess=local\n\n"
      "database=shop\nread=*,-guest\nwrite=*\naccess=local\n\n"
      "database=late\nread=*\nwrite=*\nhost=*\n");
  startServer();
  EXPECT_EQ(std::string::npos, server_.stdoutText().find(" at line ")) << server_.stdoutText();
  auto late = client("bob");
  EXPECT_EQ(kDbDenied, late->requestText(2, "late"));  // no access line: nobody gets in
  makeTable("bob", "sales");
  makeTable("bob", "shop");
  auto guestSales = clientOn("Guest", "sales");
  EXPECT_EQ(kDenied, selectHead(guestSales.get()));
  auto guestShop = clientOn("guest", "shop");
  EXPECT_EQ("1:1:\n", selectHead(guestShop.get()));
  auto bob = clientOn("bob", "sales");
  EXPECT_EQ("1:1:\n", selectHead(bob.get()));
}

TEST_F(AclServerTest, StarEntryPlacedLastCoversTheRest) {
  writeAcl(
      "database=sales\nread=*\nwrite=owner\naccess=local\n\n"
      "database=*\nread=*\nwrite=*\naccess=local\n");
  startServer();
  makeTable("owner", "sales");
  auto bob = clientOn("bob", "sales");
  EXPECT_EQ(kDenied, bob->queryText("insert into t values (2, 'two')"));
  EXPECT_EQ("1:1:\n", selectHead(bob.get()));
  auto bobShop = clientOn("bob", "shop");
  EXPECT_EQ("1:\n", bobShop->queryText("create table t (a int, b char(8))"));
}

TEST_F(AclServerTest, ReadOnlyAndWriteOnlyUsersPerStatementKind) {
  writeAcl("database=sales\nread=reader,owner\nwrite=writer,owner\naccess=local\n");
  startServer();
  makeTable("owner", "sales");
  auto owner = clientOn("owner", "sales");
  const std::vector<std::string> before = owner->query("select * from t");
  ASSERT_FALSE(before.empty());
  ASSERT_EQ("1:2:\n", before[0]);

  auto reader = clientOn("reader", "sales");
  EXPECT_EQ(before, reader->query("select * from t"));
  for (const char* sql :
       {"insert into t values (2, 'two')", "delete from t where a = 1",
        "update t set b = 'x' where a = 1", "create table u (a int)", "drop table t"}) {
    SCOPED_TRACE(std::string("reader: ") + sql);
    EXPECT_EQ(kDenied, reader->queryText(sql));
  }
  auto writer = clientOn("writer", "sales");
  for (const char* sql : {"select * from t", "update t set b = 'x' where a = 1"}) {
    SCOPED_TRACE(std::string("writer: ") + sql);
    EXPECT_EQ(kDenied, writer->queryText(sql));
  }
  // The refused statements changed nothing.
  EXPECT_EQ(before, owner->query("select * from t"));
  for (const char* sql : {"insert into t values (2, 'two')", "delete from t where a = 2",
                          "create table u (a int)", "drop table u"}) {
    SCOPED_TRACE(std::string("writer: ") + sql);
    EXPECT_EQ("1:\n", writer->queryText(sql));
  }
}

TEST_F(AclServerTest, FaultyFileAtStartAndOnReload) {
  writeAcl("database=sales\nread=*\naccess=local\n\nbogus=1\ndatabase=shop\naccess=remote\n");
  startServer();
  EXPECT_NE(std::string::npos,
            server_.stdoutText().find("Unknown ACL command \"bogus\" at line 5\n"))
      << server_.stdoutText();
  // The entry before the fault is in force; every database it does not name is refused.
  auto c = client("bob");
  EXPECT_EQ(kDbDenied, c->requestText(2, "shop"));
  EXPECT_EQ(kDbDenied, c->requestText(2, "late"));
  EXPECT_EQ("1:\n", c->requestText(2, "sales"));
  EXPECT_EQ(kDenied, c->queryText("create table t (a int)"));  // read-only

  // Lines 1 to 11 hold two entries; line 12 is a misplaced keyword. The reload is refused and
  // the rules from start-up stay in force as they were.
  const std::string faulty =
      "database=sales\nread=*\nwrite=*\naccess=local\n\n"
      "# the shop is open\n"
      "database=shop\nread=*\nwrite=*\n"
      "access=local\n\n"
      "write=*\n"
      "database=late\naccess=remote\n";
  writeAcl(faulty);
  EXPECT_EQ("-1:Bad entry header location at line 12\n", reload());
  EXPECT_EQ(std::string::npos, server_.stdoutText().find("line 12")) << "reload is quiet";
  auto d = client("bob");
  EXPECT_EQ(kDbDenied, d->requestText(2, "shop"));
  EXPECT_EQ(kDbDenied, d->requestText(2, "late"));
  EXPECT_EQ("1:\n", d->requestText(2, "sales"));
  EXPECT_EQ(kDenied, d->queryText("create table t (a int)"));

  // The mended file takes over: shop and sales are writable, late (unnamed) is open.
  writeAcl(faulty.substr(0, faulty.find("write=*\ndatabase=late")));
  EXPECT_EQ("-100:\n", reload());
  makeTable("bob", "shop");
  auto e = clientOn("bob", "late");

  // A missing file on reload (an editor replacing it): the warning is the reply, nothing opens.
  writeAcl("database=late\nread=*\naccess=local\n");
  EXPECT_EQ("-100:\n", reload());
  ASSERT_EQ(0, unlink(root_.file("norv.acl").c_str()));
  EXPECT_EQ("-1:Warning - Couldn't open ACL file\n", reload());
  EXPECT_EQ(kDenied, e->queryText("create table t (a int)"));
  auto f = clientOn("bob", "late");
  EXPECT_EQ(kDenied, f->queryText("create table t (a int)"));
}

TEST_F(AclServerTest, UnreadableFileAtStartRefusesEverything) {
  ASSERT_EQ(0, mkdir(root_.file("norv.acl").c_str(), 0700));  // there, but no rule file
  startServer();
  EXPECT_NE(std::string::npos, server_.stderrText().find(
                                   "Warning : Couldn't open ACL file: Is a directory\n"
                                   "Every database is refused until the ACL file is reloaded\n\n"))
      << server_.stderrText();
  auto c = client("bob");
  EXPECT_EQ(kDbDenied, c->requestText(2, "sales"));
  ASSERT_EQ(0, rmdir(root_.file("norv.acl").c_str()));
  writeAcl("database=shop\nread=*\naccess=local\n");
  EXPECT_EQ("-100:\n", reload());
  EXPECT_EQ("1:\n", c->requestText(2, "sales"));
}

// Runs the four administrative commands as `user` from a client running under `uid`, in a child
// process. Returns the four replies joined, or "" when the child could not run.
std::string adminCommandsAs(uid_t uid, int port, const std::string& user) {
  int fds[2];
  if (pipe(fds) != 0) return "";
  pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    std::string out;
    if (setgid(uid) == 0 && setuid(uid) == 0) {
      TestClient c;
      if (c.connect(port) && c.handshake(user))
        out = c.requestText(7, "newdb") + c.requestText(8, "sales") + c.requestText(9) +
              c.requestText(10);
    }
    ssize_t ignored = write(fds[1], out.data(), out.size());
    (void)ignored;
    _exit(0);
  }
  close(fds[1]);
  std::string out;
  char buf[512];
  ssize_t n;
  while ((n = read(fds[0], buf, sizeof buf)) > 0) out.append(buf, size_t(n));
  close(fds[0]);
  waitpid(pid, nullptr, 0);
  return out;
}

TEST_F(AclServerTest, AdministrativeCommandsNeedTheAdministrator) {
  startServer();
  const std::string refusedAll = kNoPermission + kNoPermission + kNoPermission + kNoPermission;
  auto bob = client("bob");
  EXPECT_EQ(refusedAll, bob->requestText(7, "newdb") + bob->requestText(8, "sales") +
                            bob->requestText(9) + bob->requestText(10));
  auto cased = client("ACL-ADMIN");
  EXPECT_EQ(kNoPermission, cased->requestText(10));
  struct stat st;
  EXPECT_EQ(0, stat(root_.file("norvdb/sales").c_str(), &st));
  EXPECT_NE(0, stat(root_.file("norvdb/newdb").c_str(), &st));

  // The administrator from the server's own user is served.
  auto admin = client(kAdmin);
  EXPECT_EQ("-1:Warning - Couldn't open ACL file\n", admin->requestText(9));
  EXPECT_EQ("-100:\n", admin->requestText(10));
  EXPECT_EQ(0, server_.wait());
}

TEST_F(AclServerTest, AdministratorsNameFromAnotherUsersSocketIsRefused) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to run a client as another user";
  startServer();
  const std::string refusedAll = kNoPermission + kNoPermission + kNoPermission + kNoPermission;
  EXPECT_EQ(refusedAll, adminCommandsAs(kNobody, server_.port, kAdmin));
  struct stat st;
  EXPECT_EQ(0, stat(root_.file("norvdb/sales").c_str(), &st));
  EXPECT_NE(0, stat(root_.file("norvdb/newdb").c_str(), &st));
  auto admin = client(kAdmin);  // still running, and the real administrator is still served
  EXPECT_EQ("-1:Warning - Couldn't open ACL file\n", admin->requestText(9));
}

TEST_F(AclServerTest, ReloadRecomputesOpenConnections) {
  writeAcl("database=sales\nread=*\nwrite=*\naccess=local\n");
  startServer();
  makeTable("owner", "sales");
  auto bob = clientOn("bob", "sales");
  EXPECT_EQ("1:\n", bob->queryText("insert into t values (2, 'two')"));

  // Bob loses his write right: his open connection feels it at once.
  writeAcl("database=sales\nread=*\nwrite=-bob,*\naccess=local\n");
  EXPECT_EQ("-100:\n", reload());
  EXPECT_EQ(kDenied, bob->queryText("insert into t values (3, 'three')"));
  EXPECT_EQ("1:1:\n", selectHead(bob.get()));

  // And loses everything: the selection stays, every statement is refused.
  writeAcl("database=sales\nread=-bob,*\nwrite=-bob,*\naccess=local\n");
  EXPECT_EQ("-100:\n", reload());
  EXPECT_EQ(kDenied, selectHead(bob.get()));

  // A failed reload changes nothing: a fault on line 1 or a missing file keeps bob out.
  writeAcl("read=*\n");
  EXPECT_EQ("-1:Bad entry header location at line 1\n", reload());
  EXPECT_EQ(kDenied, bob->queryText("insert into t values (3, 'three')"));
  ASSERT_EQ(0, unlink(root_.file("norv.acl").c_str()));
  EXPECT_EQ("-1:Warning - Couldn't open ACL file\n", reload());
  EXPECT_EQ(kDenied, selectHead(bob.get()));
}

}  // namespace
