// server/exec/tests/e2e_modify_test.cpp -- INSERT, UPDATE and DELETE through a real norvd: the
// order of their checks and messages, key maintenance and hole reuse, with the table files
// checked afterwards.
#include <sys/stat.h>

#include "server/exec/tests/e2e_support.h"

namespace {

using exece2e::ExecServerTest;
using exece2e::le32;
using exece2e::le64;
using exece2e::record;
using exece2e::Rows;

class ModifyTest : public ExecServerTest {
 protected:
  // Table t: k INT key (slot 5 bytes), s CHAR(5) NOT NULL (6), r REAL (9): records of 21 bytes.
  void makeT() { ok("create table t (k int primary key, s char(5) not null, r real)"); }
  std::string tRecord(size_t row) { return record(file("t.dat"), 21, row); }
  std::string tKey(size_t row) { return record(file("t.key"), 5, row); }
};

TEST_F(ModifyTest, InsertWritesTheRecordAndItsKey) {
  makeT();
  ok("insert into t values (1, 'abcde', 5)");  // full-width CHAR has no terminator; 5 is 5.0
  ok("insert into t (s, k) values ('a', 2)");
  EXPECT_EQ(std::string("\1\1") + le32(1) + "\1abcde" + "\1" + le64(5.0), tRecord(0));
  EXPECT_EQ(std::string("\1\1") + le32(2) + std::string("\1a\0\0\0\0", 6) + std::string(9, '\0'),
            tRecord(1));
  EXPECT_EQ(42u, file("t.dat").size());
  EXPECT_EQ(std::string("\1") + le32(1) + "\1" + le32(2), file("t.key"));
  EXPECT_EQ((Rows{"1|abcde|5", "2|a|NULL"}), rows("select k, s, r from t"));
}

TEST_F(ModifyTest, InsertChecksInOrder) {
  makeT();
  ok("insert into t values (1, 'x', 1)");
  static const struct {
    const char* sql;
    const char* reply;
  } kCases[] = {
      {"insert into nosuch values (1)", "-1:Error reading table \"nosuch\" definition\n"},
      {"insert into nosuch values (1, 2)", "-1:Error reading table \"nosuch\" definition\n"},
      // Values without a field to go to are refused before anything else is looked at.
      {"insert into t values (3, 'x', 1, 9)", "-1:More values than fields for table 't'\n"},
      {"insert into t (k, nosuch) values (3, 1, 2)", "-1:More values than fields for table 't'\n"},
      {"insert into t (s) values ('a', 'b', 'c')", "-1:More values than fields for table 't'\n"},
      {"insert into t (k, nosuch) values (3, 1)", "-1:Unknown field \"t.nosuch\"\n"},
      {"insert into t values (3.5, 'x', 1)", "-1:Literal value for 'k' is wrong type\n"},
      {"insert into t values (3, 'abcdef', 1)", "-1:Value for field 's' is too large\n"},
      {"insert into t values (3, 'x', 'y')", "-1:Literal value for 'r' is wrong type\n"},
      {"insert into t (k, s) values (3)", "-1:No value specified for field 's'\n"},
      {"insert into t (k, k, s) values (3, 4, 'x')", "-1:Field 'k' not unique\n"},
      {"insert into t (k, s, s) values (3, 'x')", "-1:Field 's' not unique\n"},
      {"insert into t (k, r) values (1, 2)", "-1:Non unique key value in field 'k'\n"},
      {"insert into t (k) values (3)", "-1:Field \"s\" cannot be null\n"},
      {"insert into t values (null, 'q', 1)", "-1:Field \"k\" cannot be null\n"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.sql);
    EXPECT_EQ(c.reply, text(c.sql));
  }
  // The all-zero key of a NULL matches the INT key 0: the duplicate test comes first.
  ok("insert into t values (0, 'z', 0)");
  EXPECT_EQ("-1:Non unique key value in field 'k'\n", text("insert into t values (null, 'q', 1)"));
  EXPECT_EQ(42u, file("t.dat").size());
  EXPECT_EQ(10u, file("t.key").size());
  EXPECT_EQ((Rows{"1|x", "0|z"}), rows("select k, s from t"));
}

TEST_F(ModifyTest, DeleteMarksBothFilesAndInsertReusesTheHole) {
  ok("create table h (k int primary key, v int)");
  for (int i = 0; i < 10; i++)
    ok("insert into h values (" + std::to_string(i) + ", " + std::to_string(i % 3) + ")");
  ok("delete from h where k = 3");
  EXPECT_EQ('\0', record(file("h.dat"), 11, 3)[0]);
  EXPECT_EQ(std::string("\0", 1) + le32(3), record(file("h.key"), 5, 3));
  EXPECT_EQ(le32(3), file("h.stk"));
  EXPECT_EQ(Rows{}, rows("select v from h where k = 3"));

  ok("insert into h values (30, 7)");  // fills the hole
  EXPECT_EQ(std::string("\1\1") + le32(30) + "\1" + le32(7), record(file("h.dat"), 11, 3));
  EXPECT_EQ(std::string("\1") + le32(30), record(file("h.key"), 5, 3));
  EXPECT_EQ("", file("h.stk"));
  ok("insert into h values (3, 8)");  // the deleted key may come back; it is appended
  EXPECT_EQ(std::string("\1") + le32(3), record(file("h.key"), 5, 10));
  EXPECT_EQ(11u * 11, file("h.dat").size());
  EXPECT_EQ((Rows{"8"}), rows("select v from h where k = 3"));
  EXPECT_EQ((Rows{"7"}), rows("select v from h where k = 30"));

  // OR on the key scans; the holes go on the stack in record order.
  ok("delete from h where k = 1 or k = 2");
  EXPECT_EQ(le32(1) + le32(2), file("h.stk"));
  ok("insert into h values (50, 0)");
  EXPECT_EQ(std::string("\1") + le32(50), record(file("h.key"), 5, 2));
  EXPECT_EQ(le32(1), file("h.stk"));

  ok("create table e (a int)");
  ok("delete from e");
  ok("insert into e values (1)");
  ok("insert into e values (2)");
  ok("insert into e values (3)");
  ok("delete from e");
  EXPECT_EQ(le32(0) + le32(1) + le32(2), file("e.stk"));
  ok("insert into e values (4)");
  EXPECT_EQ((Rows{"4"}), rows("select a from e"));
  EXPECT_EQ(std::string("\1\1") + le32(4), record(file("e.dat"), 6, 2));
  EXPECT_EQ(le32(0) + le32(1), file("e.stk"));
}

TEST_F(ModifyTest, DeleteErrorsAndConditions) {
  makeT();
  ok("insert into t values (1, 'x', 1)");
  ok("insert into t values (2, 'y', 2)");
  EXPECT_EQ("-1:Unknown field \"zz\"\n", text("delete from t where zz = 1"));
  EXPECT_EQ("-1:Bad type for comparison of 'k'\n", text("delete from t where k = 'x'"));
  EXPECT_EQ("-1:Evaluation of LIKE clause failed\n", text("delete from t where s like '(x'"));
  EXPECT_EQ("-1:Error reading table \"nosuch\" definition\n", text("delete from nosuch"));
  EXPECT_EQ((Rows{"1", "2"}), rows("select k from t"));
  ok("delete from t where s not like '(x' or k = 1");  // a failed NOT LIKE is false
  EXPECT_EQ((Rows{"2"}), rows("select k from t"));
}

TEST_F(ModifyTest, UpdateInPlaceWithKeyMaintenance) {
  ok("create table u (k int primary key, a int, s char(4) not null, r real)");
  ok("update u set a = 1");  // empty table
  ok("insert into u values (1, 10, 'x', 1.5)");
  ok("insert into u values (2, 20, 'yyyy', 2.5)");
  ok("insert into u values (3, 30, 'z', 3.5)");

  ok("update u set a = 5 where k = 3");
  EXPECT_EQ((Rows{"1|10", "2|20", "3|5"}), rows("select k, a from u"));
  ok("update u set k = 3 where k = 3");  // a row keeps its own key
  EXPECT_EQ("-1:Non unique key value in field 'k'\n", text("update u set k = 2 where k = 3"));
  EXPECT_EQ((Rows{"1|10", "2|20", "3|5"}), rows("select k, a from u"));
  EXPECT_EQ("-1:Field \"s\" cannot be null\n", text("update u set s = null where k = 1"));
  EXPECT_EQ((Rows{"x"}), rows("select s from u where k = 1"));

  ok("update u set r = 2, s = 'q' where k = 2");  // INT into REAL; shorter CHAR zero-padded
  // Record 1 (25 bytes): status, k slot (5), a slot (5), s slot (5), r slot (9).
  EXPECT_EQ(std::string("\1\1") + le32(2) + "\1" + le32(20) + std::string("\1q\0\0\0", 5) + "\1" +
                le64(2.0),
            record(file("u.dat"), 25, 1));

  // The second row fails: the statement is taken back, the first row keeps its old key.
  std::string keysBefore = file("u.key");
  EXPECT_EQ("-1:Non unique key value in field 'k'\n", text("update u set k = 9"));
  EXPECT_EQ((Rows{"1", "2", "3"}), rows("select k from u"));
  EXPECT_EQ(keysBefore, file("u.key"));
  EXPECT_EQ(Rows{}, rows("select a from u where k = 9"));
  ok("update u set k = 7 where k = 1");
  EXPECT_EQ((Rows{"10"}), rows("select a from u where k = 7"));
  EXPECT_EQ(Rows{}, rows("select a from u where k = 9"));
  EXPECT_EQ(std::string("\1") + le32(7), record(file("u.key"), 5, 0));

  static const struct {
    const char* sql;
    const char* reply;
  } kCases[] = {
      {"update u set s = 'abcde'", "-1:Value for field 's' is too large\n"},
      {"update u set a = 1 where nosuch = 1", "-1:Unknown field \"nosuch\"\n"},
      {"update u set nosuch = 1", "-1:Unknown field \"u.nosuch\"\n"},
      {"update u set a = 'x'", "-1:Literal value for 'a' is wrong type\n"},
      {"update u set a = 1 where s like 5", "-1:Bad type for comparison of 's'\n"},
      {"update nosuch set a = 1", "-1:Error reading table \"nosuch\" definition\n"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.sql);
    EXPECT_EQ(c.reply, text(c.sql));
  }
  EXPECT_EQ((Rows{"7|10|x|1.5", "2|20|q|2", "3|5|z|3.5"}), rows("select k, a, s, r from u"));
  EXPECT_EQ(75u, file("u.dat").size());
  EXPECT_EQ(15u, file("u.key").size());
}

TEST_F(ModifyTest, FailedInsertKeepsTheHole) {
  // Records of 9 bytes: status, k slot (5), s slot (3).
  ok("create table h (k int primary key, s char(2) not null)");
  ok("insert into h values (1, 'a')");
  ok("insert into h values (2, 'b')");
  ok("insert into h values (3, 'c')");
  ok("delete from h where k = 1");
  ok("delete from h where k = 2");
  EXPECT_EQ(le32(0) + le32(1), file("h.stk"));
  // A refused row changes nothing: the hole stays on the stack for the next INSERT.
  EXPECT_EQ("-1:Non unique key value in field 'k'\n", text("insert into h values (3, 'x')"));
  EXPECT_EQ(le32(0) + le32(1), file("h.stk"));
  EXPECT_EQ("-1:Field \"s\" cannot be null\n", text("insert into h (k) values (9)"));
  EXPECT_EQ(le32(0) + le32(1), file("h.stk"));
  EXPECT_EQ('\0', record(file("h.dat"), 9, 0)[0]);
  EXPECT_EQ('\0', record(file("h.dat"), 9, 1)[0]);
  ok("insert into h values (4, 'd')");  // the top of the stack: record 1
  EXPECT_EQ(std::string("\1\1") + le32(4) + std::string("\1d\0", 3), record(file("h.dat"), 9, 1));
  EXPECT_EQ(std::string("\1") + le32(4), record(file("h.key"), 5, 1));
  EXPECT_EQ(le32(0), file("h.stk"));
  EXPECT_EQ(27u, file("h.dat").size());
  EXPECT_EQ(15u, file("h.key").size());
  EXPECT_EQ((Rows{"4", "3"}), rows("select k from h"));
}

// Lines at the key level: one per key lookup of UPDATE and DELETE (a miss shows the row number
// -1 as unsigned), none when an OR makes them scan. The key file is touched by a delete of a
// keyed table only.
TEST_F(ModifyTest, KeyLookupLinesOfUpdateAndDelete) {
  makeT();
  ok("insert into t values (1, 'a', 1)");
  ok("insert into t values (2, 'b', 2)");
  ok("insert into t values (3, 'c', 3)");
  ok("create table n (a int)");
  ok("insert into n values (1)");
  server_.stop();
  startServer({{"TALBREN_DEBUG", "key:trace"}});
  ok("update t set s = 'q' where k = 2");
  ok("update t set s = 'r' where k = 2 or k = 3");
  ok("delete from t where k = 9");
  ok("delete from t where k = 1 and s = 'a'");
  ok("delete from n where a = 1");
  EXPECT_EQ((Rows{"2|r", "3|r"}), rows("select k, s from t"));
  EXPECT_EQ(Rows{}, rows("select a from n"));
  server_.stop();
  std::string out = server_.stdoutText();
  std::string keyLines;
  for (size_t at = out.find("[norvd] Primary Key gave row "); at != std::string::npos;
       at = out.find("[norvd] Primary Key gave row ", at + 1))
    keyLines += out.substr(at, out.find('\n', at) + 1 - at);
  EXPECT_EQ(
      "[norvd] Primary Key gave row 1\n"
      "[norvd] Primary Key gave row 4294967295\n"
      "[norvd] Primary Key gave row 0\n",
      keyLines);
  size_t deleteKeys = 0;
  for (size_t at = out.find("--> deleteKey()"); at != std::string::npos;
       at = out.find("--> deleteKey()", at + 1))
    deleteKeys++;
  EXPECT_EQ(1u, deleteKeys) << out;
}

// A LIKE too deep for the matcher fails the statement and changes nothing; NOT LIKE is false.
TEST_F(ModifyTest, LikePastTheMatcherDepthFailsTheStatement) {
  // Each "%a" the search passes is one more nested call: 5,100 of them over 6,000 "a".
  ok("create table p (s char(6000))");
  ok("insert into p values ('" + std::string(6000, 'a') + "')");
  std::string deep;
  for (int i = 0; i < 5100; i++) deep += "%a";
  EXPECT_EQ("-1:Evaluation of LIKE clause failed\n",
            text("delete from p where s like '" + deep + "'"));
  EXPECT_EQ("-1:Evaluation of LIKE clause failed\n",
            text("update p set s = 'x' where s like '" + deep + "'"));
  ok("delete from p where s not like '" + deep + "'");
  ok("update p set s = 'x' where s not like '" + deep + "'");
  EXPECT_EQ((Rows{std::string(6000, 'a')}), rows("select s from p"));
  ok("delete from p where s like '" + std::string(4000, '%') + "'");
  EXPECT_EQ(Rows{}, rows("select s from p"));
}

// UPDATE names its own failed data write "Data write failed" and echoes "Error on data write".
// The server runs under a 1,024-byte file-size limit: records of 107 bytes below it can be
// rewritten, record 15 cannot.
TEST_F(ModifyTest, UpdateReportsAFailedDataWrite) {
  ok("create table t (k int primary key, pad char(100))");
  for (int i = 0; i < 20; i++) ok("insert into t values (" + std::to_string(i) + ", 'p')");
  server_.stop();
  std::string wrapper = root_.file("limited-norvd.sh");
  ASSERT_TRUE(norvtest::writeFile(
      wrapper, "#!/bin/bash\ntrap '' XFSZ\nulimit -f 1\nexec '" + norvtest::norvdPath() + "'\n"));
  ASSERT_EQ(0, chmod(wrapper.c_str(), 0700));
  ASSERT_TRUE(server_.start(root_.path(), {{"TALBREN_DEBUG", "error"}}, wrapper))
      << server_.stderrText();
  client_ = std::make_unique<norvtest::TestClient>();
  ASSERT_TRUE(client_->connect(server_.port));
  ASSERT_TRUE(client_->handshake("alice"));
  ASSERT_EQ("1:\n", client_->requestText(2, "shop"));

  ok("update t set pad = 'q' where k = 1");
  EXPECT_EQ("-1:Data write failed\n", text("update t set pad = 'q' where k = 15"));
  EXPECT_EQ((Rows{"q"}), rows("select pad from t where k = 1"));
  EXPECT_EQ((Rows{"p"}), rows("select pad from t where k = 15"));
  EXPECT_EQ(20u * 107, file("t.dat").size());
  server_.stop();
  EXPECT_NE(std::string::npos,
            server_.stdoutText().find("[norvd] Data write failed\n[norvd] Error on data write\n"))
      << server_.stdoutText();
}

}  // namespace
