// server/sql/tests/e2e_query_test.cpp -- statements through a real norvd: one reply per
// statement in order, the right each statement kind needs, syntax errors whatever the rights,
// and a clean leak report for the statement records.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <memory>
#include <string>
#include <vector>

#include "tests/support/server_harness.h"

namespace {

using norvtest::TestClient;

// rw is not named in the rules, so everybody may read and write it. In ro everybody reads and
// only "owner" writes; in wo everybody writes and only "owner" reads.
const char* const kAcl =
    "database=ro\n"
    "read=*\n"
    "write=owner\n"
    "access=local,remote\n"
    "\n"
    "database=wo\n"
    "read=owner\n"
    "write=*\n"
    "access=local,remote\n"
    "\n";

// Fixture giving each test its own root directory and server object. SetUp only prepares the
// files; a test calls start() itself, so that it can pass environment settings first.
class QueryEntryTest : public ::testing::Test {
 protected:
  // mkdir creates just the last path component, so norvdb must already exist under the root.
  // Databases and rules are in place before any test starts the server.
  void SetUp() override {
    for (const char* db : {"rw", "ro", "wo"}) {
      ASSERT_EQ(0, mkdir(root_.file(std::string("norvdb/") + db).c_str(), 0700));
    }
    ASSERT_TRUE(norvtest::writeFile(root_.file("norv.acl"), kAcl));
  }
  // Tests that read the server's output have already stopped it, hence the running() test. The
  // sanitizer check comes after the stop, so that reports written during shutdown are counted too.
  void TearDown() override {
    if (server_.running()) server_.stop();
    EXPECT_FALSE(server_.sanitizerReported()) << server_.stderrText();
  }
  void start(const norvtest::EnvList& env = {}) {
    ASSERT_TRUE(server_.start(root_.path(), env)) << server_.stderrText();
  }
  // Returns a client that is connected, greeted as `user` and attached to `db`. It uses EXPECT
  // because the ASSERT macros return without a value and so cannot stand in a function that
  // returns one.
  std::unique_ptr<TestClient> client(const char* user, const char* db, int timeoutSec = 10) {
    auto c = std::make_unique<TestClient>();
    EXPECT_TRUE(c->connect(server_.port, timeoutSec));
    EXPECT_TRUE(c->handshake(user));
    EXPECT_EQ("1:\n", c->requestText(2, db)) << user << " " << db;
    return c;
  }

  // Members are destroyed in reverse order, so the server object goes before the directory it was
  // started on.
  norvtest::TestRoot root_;
  norvtest::TestServer server_;
};

struct Step {
  const char* sql;
  const char* reply;  // the whole reply, all packets joined
};

// Sends the steps in order over one connection, so a step may rely on tables and rows left by
// earlier ones. A mismatch is recorded with its SQL and the remaining steps still run.
void runSteps(TestClient* c, const Step* steps, size_t count) {
  for (size_t i = 0; i < count; ++i) {
    SCOPED_TRACE(steps[i].sql);
    EXPECT_EQ(steps[i].reply, c->queryText(steps[i].sql));
  }
}

const char* const kEndMarker = "-100:\n";  // after the rows, and after the field descriptions

TEST_F(QueryEntryTest, EveryStatementGetsExactlyOneReplyInOrder) {
  start();
  auto c = client("alice", "rw", 2);
  // The steps build on each other. Two inserts succeed, giving rows (1, 'one', 1.5) and (2, no b,
  // 2.5); the refused ones must add nothing. The update then sets b to 'two' in the second row and
  // the delete removes the first, leaving (2, 'two', 2.5) for the select below.
  static const Step kSteps[] = {
      {"create table t (a int primary key, b char(5), c real)", "1:\n"},
      {"create table t2 (a int, a char(5))", "-1:Duplicate field name 'a'\n"},
      {"create table x (a int, a int;", "-1:Duplicate field name 'a'\n"},
      // Without a column list the values take the table's fields in definition order.
      {"insert into t values (1, 'one', 1.5)", "1:\n"},
      {"insert into t (c, a) values (2.5, 2, 99)", "-1:More values than fields for table 't'\n"},
      {"insert into t (c, a) values (2.5, 2)", "1:\n"},
      {"insert into t values (3, 'toolong')", "-1:Value for field 'b' is too large\n"},
      {"select a from t;", "-1:parse error near \";\"\n"},
      {"select a from t, t;", "-1:Nonunique table name 't'\n"},
      {"", "-1:parse error near \"\"\n"},
      {"select a from t limit 'x'", "-1:parse error near \"'x'\"\n"},
      {"select a from t where a = 4294967296", "-1:parse error near \"4294967296\"\n"},
      {"select abcdefghijklmnopqrst from t",
       "-1:Identifier name 'abcdefghijklmnopqrst' too long\n"},
      // A handler's failure is its errorText as a "-1:" line.
      {"select a from nosuch", "-1:Error reading table \"nosuch\" definition\n"},
      {"update t set b = 'two' where a = 2", "1:\n"},
      {"delete from t where a = 1", "1:\n"},
      {"drop table nosuch", "-1:Unknown table \"nosuch\"\n"},
  };
  runSteps(c.get(), kSteps, sizeof kSteps / sizeof kSteps[0]);

  std::vector<std::string> packets = c->query("select a, b, c from t");
  ASSERT_GE(packets.size(), 3u);
  EXPECT_EQ("1:3:\n", packets[0]);
  // Each value is preceded by its length and a colon: after the leading "1:" that would be 1:2,
  // 3:two and 3:2.5, but the row packet has no "1:" status of its own. The end marker in the next
  // packet shows that this is the only row left.
  EXPECT_EQ("1:23:two3:2.5\n", packets[1]);
  EXPECT_EQ(kEndMarker, packets[2]);

  EXPECT_EQ("1:\n", c->queryText("drop table t"));
  // Nothing else is waiting: a stray second reply would arrive here.
  std::string extra;
  EXPECT_FALSE(c->recvPacket(&extra)) << extra;
}

// A table is refused when its widest row could not leave as one reply line; one at the limit
// is created, and its widest row comes back whole.
TEST_F(QueryEntryTest, TablesWiderThanAReplyLineAreRefused) {
  start();
  auto c = client("alice", "rw");
  static const Step kSteps[] = {
      {"create table two (a char(20000), b char(20000))",
       "-1:Table row too long for a reply packet (32768 Max)\n"},
      {"create table over (a char(16380), b char(16376))",
       "-1:Table row too long for a reply packet (32768 Max)\n"},
      // The older limits keep their say.
      {"create table huge (a char(300000))", "-1:Table row too large (262144 Max)\n"},
      // "16380:" + 16380 + "16375:" + 16375 + "\n" is 32768 bytes.
      {"create table edge (a char(16380), b char(16375))", "1:\n"},
      {"select a from over", "-1:Error reading table \"over\" definition\n"},
  };
  runSteps(c.get(), kSteps, sizeof kSteps / sizeof kSteps[0]);
  const std::string a(16380, 'a'), b(16375, 'b');
  EXPECT_EQ("1:\n", c->queryText("insert into edge (a) values ('" + a + "')"));
  EXPECT_EQ("1:\n", c->queryText("update edge set b = '" + b + "'"));
  std::vector<std::string> packets = c->query("select * from edge");
  ASSERT_GE(packets.size(), 2u);
  EXPECT_EQ("16380:" + a + "16375:" + b + "\n", packets[1]);
}

// A doubled quote inside a literal is one quote; the backslash escape still works beside it.
TEST_F(QueryEntryTest, DoubledQuoteIsOneQuote) {
  start();
  auto c = client("alice", "rw");
  static const Step kSteps[] = {
      {"create table q (s char(12))", "1:\n"},
      {"insert into q values ('It''s')", "1:\n"},
      {"insert into q values ('''\\'''')", "1:\n"},
      {"select s from q where s = 'It''s'", "1:1:\n4:It's\n-100:\n1:q1:s1:22:121:N1:N-100:\n"},
      {"select s from q where s like '''%'", "1:1:\n3:'''\n-100:\n1:q1:s1:22:121:N1:N-100:\n"},
      {"select s from q where s = 'It's'", "-1:parse error near \"s\"\n"},
  };
  runSteps(c.get(), kSteps, sizeof kSteps / sizeof kSteps[0]);
}

TEST_F(QueryEntryTest, EachStatementKindNeedsItsRight) {
  start();
  // In ro only this user may write, so the table and row that the reader meets below have to be
  // made here.
  auto owner = client("owner", "ro");
  EXPECT_EQ("1:\n", owner->queryText("create table t (a int, b int)"));
  EXPECT_EQ("1:\n", owner->queryText("insert into t values (1, 2)"));
  auto ownerWo = client("owner", "wo");
  EXPECT_EQ("1:\n", ownerWo->queryText("create table t (a int, b int)"));

  auto reader = client("bob", "ro");
  // Bob holds just the read right in ro. UPDATE is refused as well, because it needs both read and
  // write.
  static const Step kReadOnly[] = {
      {"create table u (a int)", "-1:Access Denied\n"},
      {"drop table t", "-1:Access Denied\n"},
      {"insert into t values (3, 4)", "-1:Access Denied\n"},
      {"delete from t", "-1:Access Denied\n"},
      {"update t set a = 5", "-1:Access Denied\n"},
      // Syntax errors and construction refusals come before the access test.
      {"insert into t valuse (3, 4)", "-1:parse error near \"valuse\"\n"},
      {"create table u (a int, a int)", "-1:Duplicate field name 'a'\n"},
      {"drop table t;", "-1:parse error near \";\"\n"},
  };
  runSteps(reader.get(), kReadOnly, sizeof kReadOnly / sizeof kReadOnly[0]);
  std::vector<std::string> packets = reader->query("select a from t");
  ASSERT_GE(packets.size(), 2u);
  EXPECT_EQ("1:1:\n", packets[0]);
  // The value is still 1, so the refused DELETE and the refused "set a = 5" did not touch the row.
  EXPECT_EQ("1:1\n", packets[1]);

  auto writer = client("bob", "wo");
  // Bob holds just the write right in wo. UPDATE fails for want of the read right, while DELETE
  // passes even with a WHERE clause, since its entry asks for write alone. The repeated alias x is
  // refused during construction, before anyone looks for table u.
  static const Step kWriteOnly[] = {
      {"select a from t", "-1:Access Denied\n"},
      {"update t set a = 5", "-1:Access Denied\n"},
      {"select a from t where", "-1:parse error near \"\"\n"},
      {"select a from t x, u x", "-1:Nonunique table/alias name 'x'\n"},
      {"insert into t values (7, 8)", "1:\n"},
      {"delete from t where a = 7", "1:\n"},
      {"create table u (a int)", "1:\n"},
      {"drop table u", "1:\n"},
  };
  runSteps(writer.get(), kWriteOnly, sizeof kWriteOnly / sizeof kWriteOnly[0]);
}

TEST_F(QueryEntryTest, StatementRecordsLeaveNoLeakBehind) {
  start({{"TALBREN_DEBUG", "malloc"}});
  {
    // The inner block closes the connection before the server is stopped.
    auto c = client("alice", "rw");
    // The list mixes accepted statements with ones refused at different depths: after a duplicate
    // table, at a stray semicolon, at a second primary key and at an integer out of range. Each
    // leaves a different set of half-built records to release.
    const char* const statements[] = {
        "create table t (a int primary key, b char(8) not null, c real)",
        "insert into t values (1, 'it\\'s', 2.5)",
        "insert into t (a, b) values (2, 'x', 3, 4)",
        "select distinct a, t.b from t x where x.a = 1 or b like 'i%' order by a desc limit 5",
        "select * from t where a = c",
        "update t set c = 1.5 where a = 2",
        "delete from t where b = 'x'",
        "select a from t, t",
        "select a from t;",
        "create table u (a int primary key, b int primary key)",
        "insert into t values (99999999999)",
        "drop table t",
    };
    // What the reply says does not matter here, only that each statement was answered.
    for (const char* sql : statements) EXPECT_FALSE(c->query(sql).empty()) << sql;
  }
  server_.stop(15);
  std::string out = server_.stdoutText();
  // The report must be present first; otherwise the searches for block lines below would pass on
  // empty output.
  ASSERT_NE(std::string::npos, out.find("leaked blocks")) << out.substr(0, 2000);
  EXPECT_NE(std::string::npos, out.find("Found 0 leaked blocks"));
  // No block made by the SQL front end outlives the statements.
  for (const char* file : {"lexer.cpp", "parser.cpp", "query_build.cpp", "query_entry.cpp"}) {
    EXPECT_EQ(std::string::npos, out.find(std::string("Block created at ") + file)) << file;
  }
}

// The entry encloses the whole statement: the handler runs inside norvProcessQuery, and the
// records are released after it, still inside norvParseQuery. Every entry line has its exit.
TEST_F(QueryEntryTest, TraceLinesPairAndNestTheStatement) {
  start({{"TALBREN_DEBUG", "trace"}});
  {
    auto c = client("alice", "rw");
    EXPECT_EQ("1:\n", c->queryText("create table t (a int)"));
    EXPECT_EQ("-1:parse error near \";\"\n", c->queryText("drop table t;"));
    EXPECT_EQ("1:\n", c->queryText("drop table t"));
  }
  server_.stop(15);
  std::string out = server_.stdoutText();
  std::vector<std::string> stack, order;
  size_t pos = 0;
  // Walks the output line by line, ignoring whatever precedes the arrow. `stack` checks the
  // nesting of every traced call, while `order` keeps just the calls compared below. A last line
  // without a newline ends at out.size(), and pos then passes the end and stops the loop.
  while (pos < out.size()) {
    size_t end = out.find('\n', pos);
    if (end == std::string::npos) end = out.size();
    std::string line = out.substr(pos, end - pos);
    pos = end + 1;
    size_t enter = line.find("--> "), exit = line.find("<-- ");
    if (enter != std::string::npos) {
      std::string name = line.substr(enter + 4);
      stack.push_back(name);
      // The handlers and norvClean are recorded on entry only, so the expected sequence has no "-"
      // item for them.
      if (name == "norvParseQuery()" || name == "norvProcessQuery()" || name == "norvCreate()" ||
          name == "norvDrop()" || name == "norvClean()") {
        order.push_back("+" + name);
      }
    } else if (exit != std::string::npos) {
      std::string name = line.substr(exit + 4);
      ASSERT_FALSE(stack.empty()) << line;
      ASSERT_EQ(stack.back(), name) << "exit without its entry";
      stack.pop_back();
      if (name == "norvParseQuery()" || name == "norvProcessQuery()") order.push_back("-" + name);
    }
  }
  EXPECT_TRUE(stack.empty());
  std::string seq;
  for (const std::string& o : order) seq += o + " ";
  // The middle statement is the one with the semicolon: it never reaches norvProcessQuery, yet
  // norvClean still runs inside norvParseQuery.
  EXPECT_EQ(
      "+norvParseQuery() +norvProcessQuery() +norvCreate() -norvProcessQuery() +norvClean() "
      "-norvParseQuery() "
      "+norvParseQuery() +norvClean() -norvParseQuery() "
      "+norvParseQuery() +norvProcessQuery() +norvDrop() -norvProcessQuery() +norvClean() "
      "-norvParseQuery() ",
      seq);
}

}  // namespace
