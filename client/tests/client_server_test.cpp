// client/tests/client_server_test.cpp -- libnorv against the real norvd on 127.0.0.1: handshake
// and refusals, database selection, INSERT and SELECT with NULLs and empty strings, the pending
// result, seeks, the catalog handles and the administrative calls with their failures.
//
// Skipped when this build has no norvd.
#include <gtest/gtest.h>
#include <math.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "common/packet.h"
#include "norv.h"
#include "norvd_process.h"
#include "tests/support/temp_dir.h"

namespace {

// Each test drives libnorv against a norvd process of its own, working in the fixture's temporary
// directory. SetUp starts the server first and then points the library at it through NORV_TCP_PORT
// and USER, so a test body can simply connect. Databases are made as directories or through
// administrative calls, then statements go out on a socket and the rows, field descriptions and
// error text are compared. The error text and the pending result are fetched without naming a
// socket, so a test has to read them before its next library call. TearDown stops the server and
// attaches its output to a failed test.
std::string errorText() { return norvGetErrorText(nullptr); }

class ClientServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A skip here leaves out the test body, but gtest still calls TearDown, which is why TearDown
    // makes the same check before it touches the server.
    if (!norvdAvailable()) GTEST_SKIP() << "norvd is not built";
    ASSERT_FALSE(root_.path().empty());
    ASSERT_TRUE(server_.start(root_.path(), {"TALBREN_DEBUG=general"})) << server_.stderrText();
    // The port is known only once the server has started. USER is set again for each test because
    // the environment belongs to the whole process and one test changes it to another account.
    setenv("NORV_TCP_PORT", std::to_string(server_.port()).c_str(), 1);
    setenv("USER", NORVD_ADMIN_USER, 1);
    setPacketTimeout(15);  // a server that stops answering fails the test instead of hanging it
  }
  void TearDown() override {
    if (!norvdAvailable()) return;
    // This also runs after the test that has shut the server down itself, so stop() is expected to
    // succeed for a process that has already exited.
    EXPECT_TRUE(server_.stop()) << server_.stderrText();
    // A failed stop() counts here too, as the expectation above has already marked the test as
    // failed.
    if (HasFailure())
      ADD_FAILURE() << "norvd said:\n" << server_.stdoutText() << server_.stderrText();
  }
  void makeDb(const std::string& name) {
    // A database is just a directory below norvdb, so this needs no connection and works while the
    // server is running. A failed assertion leaves only this helper; the calling test goes on.
    ASSERT_EQ(0, mkdir((root_.path() + "/norvdb/" + name).c_str(), 0755));
  }
  // Connects as the administrator and selects `db`.
  int open(const char* db) {
    // A null `db` leaves the connection without a selected database. The checks are EXPECT because
    // the ASSERT macros need a function returning void, so a caller may get a negative socket
    // back.
    int sock = norvConnect("127.0.0.1");
    EXPECT_GE(sock, 0) << errorText();
    if (sock >= 0 && db) {
      EXPECT_EQ(0, norvSelectDB(sock, db)) << errorText();
    }
    return sock;
  }
  ::testing::AssertionResult exec(int sock, const char* sql) {
    // Returning an AssertionResult lets ASSERT_TRUE stop the calling test and print both the
    // statement and the library's error text.
    if (norvQuery(sock, sql) == 0) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << sql << ": " << errorText();
  }

  TempDir root_;
  NorvdProcess server_;
};

TEST_F(ClientServerTest, HandshakeInfo) {
  int sock = norvConnect("127.0.0.1");
  ASSERT_GE(sock, 0) << errorText();
  EXPECT_EQ(6, norvGetProtoInfo());
  EXPECT_STREQ("1.0.16 for OS/2", norvGetServerInfo());
  EXPECT_STREQ("127.0.0.1 via TCP/IP", norvGetHostInfo());
  norvClose(sock);
  sock = norvConnect(nullptr);
  ASSERT_GE(sock, 0) << errorText();
  EXPECT_STREQ("localhost via TCP/IP", norvGetHostInfo());
  norvClose(sock);
}

// norvConnect from a socket owned by another account: the server lets its own account (and
// root) in beyond the connection limit, so only such clients meet the limit.
int connectAsNobody() {
  // Only the effective user id changes, so the process, whose real id is still root, can switch
  // back. The result -2 keeps a failed switch apart from the -1 of a refused connection.
  if (seteuid(65534) != 0) return -2;
  int sock = norvConnect("127.0.0.1");
  // Carrying on under the wrong account would spoil every later step of the process, so this ends
  // it at once.
  if (seteuid(0) != 0) abort();
  return sock;
}

TEST_F(ClientServerTest, TwentyFifthConnectionIsRefused) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to connect as another account";
  std::vector<int> socks;
  // These 24 connections fill the server, and they must stay open in `socks` for the next one to
  // be refused.
  for (int i = 0; i < 24; ++i) {
    int sock = connectAsNobody();
    ASSERT_GE(sock, 0) << i << ": " << errorText();
    socks.push_back(sock);
  }
  EXPECT_EQ(-1, connectAsNobody());
  EXPECT_EQ("Too many connections", errorText());
  norvClose(socks.back());
  socks.pop_back();
  // Once the server has taken the Quit there is room again.
  int again = -1;
  // The server handles the close in its own time, so the test tries up to 200 times, 10 ms apart,
  // which is about two seconds. Any error other than the limit ends the test at once.
  for (int attempt = 0; attempt < 200 && again < 0; ++attempt) {
    again = connectAsNobody();
    if (again < 0) {
      ASSERT_EQ("Too many connections", errorText());
      usleep(10000);
    }
  }
  EXPECT_GE(again, 0) << errorText();
  if (again >= 0) norvClose(again);
  for (int sock : socks) norvClose(sock);
}

TEST_F(ClientServerTest, SelectDatabase) {
  makeDb("db1");
  int sock = open(nullptr);
  EXPECT_EQ(-1, norvQuery(sock, "select a from t"));
  EXPECT_EQ("No Database Selected", errorText());
  EXPECT_EQ(-1, norvSelectDB(sock, "nodb"));
  EXPECT_EQ("Unknown database \"nodb\"", errorText());
  EXPECT_EQ(0, norvSelectDB(sock, "db1")) << errorText();
  // A successful call clears the text left by the failed one before it.
  EXPECT_EQ("", errorText());
  norvClose(sock);
}

TEST_F(ClientServerTest, InsertAndSelectWithNullsAndEmptyStrings) {
  makeDb("db");
  int sock = open("db");
  ASSERT_TRUE(exec(sock, "create table t (a int, b char(10), c real)"));
  ASSERT_TRUE(exec(sock, "insert into t values (1, 'x', null)"));
  ASSERT_TRUE(exec(sock, "insert into t values (2, '', 1.5)"));
  ASSERT_TRUE(exec(sock, "insert into t values (null, null, 0.1)"));
  EXPECT_EQ(nullptr, norvStoreResult());  // INSERT leaves nothing pending
  ASSERT_TRUE(exec(sock, "select a, b, c from t"));
  NorvResult* res = norvStoreResult();
  ASSERT_NE(nullptr, res);
  ASSERT_EQ(3, res->numRows);
  ASSERT_EQ(3, res->numFields);
  char** row = norvFetchRow(res);
  EXPECT_STREQ("1", row[0]);
  EXPECT_STREQ("x", row[1]);
  EXPECT_EQ(nullptr, row[2]);
  row = norvFetchRow(res);
  EXPECT_STREQ("2", row[0]);
  // NULL arrives as a null pointer and an empty string as a pointer to a zero byte. The pointer is
  // checked first so that the two cannot be confused.
  ASSERT_NE(nullptr, row[1]);
  EXPECT_STREQ("", row[1]);
  EXPECT_STREQ("1.5", row[2]);
  row = norvFetchRow(res);
  EXPECT_EQ(nullptr, row[0]);
  EXPECT_EQ(nullptr, row[1]);
  EXPECT_STREQ("0.1", row[2]);
  EXPECT_EQ(nullptr, norvFetchRow(res));
  // Rows count from 0, so this goes back to the second row, the one whose `a` is 2.
  norvDataSeek(res, 1);
  EXPECT_STREQ("2", norvFetchRow(res)[0]);
  // Position 3 equals numRows, just past the last row, and the next fetch reports the end.
  norvDataSeek(res, 3);
  EXPECT_EQ(nullptr, norvFetchRow(res));

  // The length is the storage size for INT and REAL but the declared width for CHAR, hence 10 for
  // char(10).
  static const struct {
    const char* name;
    int type, length;
  } kFields[] = {{"a", TYPE_INT, 4}, {"b", TYPE_CHAR, 10}, {"c", TYPE_REAL, 8}};
  for (const auto& want : kFields) {
    NorvField* f = norvFetchField(res);
    ASSERT_NE(nullptr, f);
    EXPECT_STREQ(want.name, f->name);
    EXPECT_STREQ("t", f->table);
    EXPECT_EQ(want.type, f->type) << want.name;
    EXPECT_EQ(want.length, f->length) << want.name;
    EXPECT_EQ(0, f->flags);
  }
  // The loop has used up all three fields. Seeking to 2, counted from 0, makes the last one
  // available again.
  norvFieldSeek(res, 2);
  EXPECT_STREQ("c", norvFetchField(res)->name);
  norvFreeResult(res);

  EXPECT_EQ(-1, norvQuery(sock, "select nosuch from t"));
  EXPECT_NE("", errorText());
  // A SELECT that matches nothing still leaves a result with its field descriptions, unlike an
  // INSERT, after which norvStoreResult returns null.
  ASSERT_TRUE(exec(sock, "select a from t where a = 99"));
  res = norvStoreResult();
  ASSERT_NE(nullptr, res);
  EXPECT_EQ(0, res->numRows);
  EXPECT_EQ(1, res->numFields);
  norvFreeResult(res);
  norvClose(sock);
}

// Hostile values go in through placeholders and come back byte for byte; an injection attempt
// stays a value.
TEST_F(ClientServerTest, PlaceholderValuesRoundTrip) {
  makeDb("db");
  int sock = open("db");
  ASSERT_TRUE(exec(sock, "create table t (k int, s char(200), r real)"));
  const char* texts[] = {"It's",          "back\\slash\\",      "?#'\\'", "two\nlines\r\t\b",
                         "\xff\x80 high", "x'); drop table t #"};
  const double reals[] = {0.1, -0.0, 1e300, -2.5e-300, INFINITY, 0.30000000000000004};
  for (int idx = 0; idx < 6; ++idx) {
    NorvValue values[] = {{NORV_VALUE_INT, idx, 0, nullptr},
                          {NORV_VALUE_TEXT, 0, 0, texts[idx]},
                          {NORV_VALUE_REAL, 0, reals[idx], nullptr}};
    // The statement ends in a comment holding a question mark and a lone quote. Three values fit
    // only if the scan stops counting placeholders at the # sign.
    ASSERT_EQ(0, norvQueryValues(sock, "insert into t values (?, ?, ?) # ? '", values, 3))
        << idx << ": " << errorText();
  }
  // Searching for the last text shows that it was stored as plain data: one row matches, the one
  // inserted with idx 5.
  NorvValue key = {NORV_VALUE_TEXT, 0, 0, texts[5]};
  ASSERT_EQ(0, norvQueryValues(sock, "select k, s, r from t where s = ?", &key, 1)) << errorText();
  NorvResult* res = norvStoreResult();
  ASSERT_NE(nullptr, res);
  ASSERT_EQ(1, res->numRows);
  EXPECT_STREQ("5", norvFetchRow(res)[0]);
  norvFreeResult(res);
  ASSERT_TRUE(exec(sock, "select k, s, r from t"));
  res = norvStoreResult();
  ASSERT_NE(nullptr, res);
  ASSERT_EQ(6, res->numRows);
  for (int idx = 0; idx < 6; ++idx) {
    char** row = norvFetchRow(res);
    EXPECT_STREQ(texts[idx], row[1]) << idx;
    double back = strtod(row[2], nullptr);
    // The equality test is needed for INFINITY, where the difference is NaN and the tolerance
    // comparison would be false. Other values may differ by a relative 1e-15 after the trip
    // through text.
    EXPECT_TRUE(back == reals[idx] || fabs(back - reals[idx]) <= fabs(reals[idx]) * 1e-15)
        << idx << ": " << row[2];
  }
  norvFreeResult(res);
  // 1LL << 31 is 2147483648, one more than the largest INT, so the library refuses it while
  // building the statement. The table must still hold six rows afterwards.
  NorvValue tooBig = {NORV_VALUE_INT, 1LL << 31, 0, nullptr};
  EXPECT_EQ(-1, norvQueryValues(sock, "insert into t (k) values (?)", &tooBig, 1));
  ASSERT_TRUE(exec(sock, "select k from t"));  // the connection is still in step
  res = norvStoreResult();
  ASSERT_NE(nullptr, res);
  EXPECT_EQ(6, res->numRows);
  norvFreeResult(res);
  norvClose(sock);
}

TEST_F(ClientServerTest, SelectNotStoredIsReleasedByTheNext) {
  makeDb("db");
  int sock = open("db");
  ASSERT_TRUE(exec(sock, "create table t (k int primary key, v char(5) not null)"));
  ASSERT_TRUE(exec(sock, "insert into t values (1, 'one')"));
  ASSERT_TRUE(exec(sock, "insert into t values (2, 'two')"));
  // This result is never stored. The next SELECT takes its place, while the INSERT after that
  // leaves the pending result alone, so the row stored below comes from the second SELECT.
  ASSERT_TRUE(exec(sock, "select k from t"));
  ASSERT_TRUE(exec(sock, "select v, k from t where k = 2"));
  ASSERT_TRUE(exec(sock, "insert into t values (3, 'three')"));
  NorvResult* res = norvStoreResult();
  ASSERT_NE(nullptr, res);
  EXPECT_EQ(1, res->numRows);
  EXPECT_EQ(2, res->numFields);
  char** row = norvFetchRow(res);
  EXPECT_STREQ("two", row[0]);
  EXPECT_STREQ("2", row[1]);
  NorvField* v = norvFetchField(res);
  EXPECT_EQ(FLAG_NOT_NULL, v->flags);
  NorvField* k = norvFetchField(res);
  // A primary key column reports NOT NULL as well, although the table definition did not say so
  // for `k`.
  EXPECT_EQ(FLAG_NOT_NULL | FLAG_PRIMARY_KEY, k->flags);
  norvFreeResult(res);
  // Storing hands the pending result over, so a second call finds nothing.
  EXPECT_EQ(nullptr, norvStoreResult());
  norvClose(sock);
}

TEST_F(ClientServerTest, CatalogHandles) {
  int sock = open(nullptr);
  NorvResult* dbs = norvListDBs(sock);
  ASSERT_NE(nullptr, dbs) << errorText();
  EXPECT_EQ(0, dbs->numRows);
  NorvField* f = norvFetchField(dbs);
  ASSERT_NE(nullptr, f);
  EXPECT_STREQ("Norv Catalog", f->table);
  EXPECT_STREQ("Database", f->name);
  EXPECT_EQ(TYPE_CHAR, f->type);
  EXPECT_EQ(19, f->length);
  norvFreeResult(dbs);
  EXPECT_EQ(nullptr, norvListTables(sock));
  EXPECT_EQ("No Database Selected", errorText());

  // The directory is made while the connection is open, and the next listing must show it without
  // reconnecting.
  makeDb("db");
  dbs = norvListDBs(sock);
  ASSERT_NE(nullptr, dbs) << errorText();
  ASSERT_EQ(1, dbs->numRows);
  EXPECT_STREQ("db", norvFetchRow(dbs)[0]);
  norvFreeResult(dbs);

  ASSERT_EQ(0, norvSelectDB(sock, "db")) << errorText();
  ASSERT_TRUE(
      exec(sock, "create table emp (id int primary key, name char(20) not null, pay real)"));
  NorvResult* tables = norvListTables(sock);
  ASSERT_NE(nullptr, tables) << errorText();
  ASSERT_EQ(1, tables->numRows);
  EXPECT_STREQ("emp", norvFetchRow(tables)[0]);
  EXPECT_STREQ("Table", norvFetchField(tables)->name);
  norvFreeResult(tables);

  NorvResult* fields = norvListFields(sock, "emp");
  ASSERT_NE(nullptr, fields) << errorText();
  // The table's columns are described by the fields of this handle, not by its rows, so the row
  // count is 0 and the first fetch returns null.
  EXPECT_EQ(3, fields->numFields);
  EXPECT_EQ(0, fields->numRows);
  EXPECT_EQ(nullptr, norvFetchRow(fields));
  static const struct {
    const char* name;
    int type, length, flags;
  } kFields[] = {{"id", TYPE_INT, 4, FLAG_NOT_NULL | FLAG_PRIMARY_KEY},
                 {"name", TYPE_CHAR, 20, FLAG_NOT_NULL},
                 {"pay", TYPE_REAL, 8, 0}};
  for (const auto& want : kFields) {
    f = norvFetchField(fields);
    ASSERT_NE(nullptr, f);
    EXPECT_STREQ(want.name, f->name);
    EXPECT_STREQ("emp", f->table);
    EXPECT_EQ(want.type, f->type) << want.name;
    EXPECT_EQ(want.length, f->length) << want.name;
    EXPECT_EQ(want.flags, f->flags) << want.name;
  }
  norvFreeResult(fields);
  EXPECT_EQ(nullptr, norvListFields(sock, "nope"));
  EXPECT_EQ("Unknown table \"nope\"", errorText());
  norvClose(sock);
}

TEST_F(ClientServerTest, AdministrativeCallsAndTheirFailures) {
  int sock = open(nullptr);
  EXPECT_EQ(0, norvCreateDB(sock, "made")) << errorText();
  // The reply alone is not enough: the directory must really appear on disk, and must be gone
  // again after the drop.
  struct stat st;
  EXPECT_EQ(0, stat((root_.path() + "/norvdb/made").c_str(), &st));
  EXPECT_EQ(-1, norvCreateDB(sock, "made"));
  EXPECT_EQ("Error creating database : made exists!", errorText());
  EXPECT_EQ(0, norvDropDB(sock, "made")) << errorText();
  EXPECT_NE(0, stat((root_.path() + "/norvdb/made").c_str(), &st));
  EXPECT_EQ(-1, norvDropDB(sock, "made"));
  EXPECT_EQ("Error dropping database : made doesn't exist", errorText());
  EXPECT_EQ(-1, norvReloadAcl(sock));
  EXPECT_EQ("Warning - Couldn't open ACL file", errorText());
  norvClose(sock);

  // Not the administrator: every administrative call is refused and the server keeps running.
  setenv("USER", "someone", 1);
  // The user name is sent during the handshake, so a change of USER takes effect only on a new
  // connection.
  sock = open(nullptr);
  EXPECT_EQ(-1, norvCreateDB(sock, "x"));
  EXPECT_EQ("Permission denied", errorText());
  EXPECT_EQ(-1, norvDropDB(sock, "x"));
  EXPECT_EQ("Permission denied", errorText());
  EXPECT_EQ(-1, norvReloadAcl(sock));
  EXPECT_EQ("Permission denied", errorText());
  // The successful connection further down shows that this refused shutdown left the server
  // running.
  EXPECT_EQ(-1, norvShutdown(sock));
  EXPECT_EQ("Permission denied", errorText());
  norvClose(sock);

  setenv("USER", NORVD_ADMIN_USER, 1);
  sock = open(nullptr);
  EXPECT_EQ(0, norvShutdown(sock)) << errorText();
  // Starting from -1 means that the 0 expected below can only have come from the server's exit.
  int status = -1;
  EXPECT_TRUE(server_.waitExit(10000, &status));
  EXPECT_EQ(0, status);
  // The server has gone: the next request on the connection reports it.
  EXPECT_EQ(nullptr, norvListDBs(sock));
  EXPECT_EQ("NORV server has gone away", errorText());
}

TEST_F(ClientServerTest, StatementsSentAheadAnswerInOrder) {
  makeDb("db");
  int sock = open("db");
  ASSERT_TRUE(exec(sock, "create table t (k int primary key, v char(200))"));
  // Inserts sent ahead, every tenth a duplicate key: the failures come back exactly there.
  const int kInserts = 3000;
  std::vector<int> failed;
  int next = 0;
  for (int i = 0; i < kInserts; ++i) {
    // When i ends in 9 the previous key is sent again: i = 9 sends 8 and i = 19 sends 18. No
    // stored key therefore ends in 9.
    int key = i % 10 == 9 ? i - 1 : i;
    std::string sql = "insert into t values (" + std::to_string(key) + ", '" +
                      std::string(150, (char)('a' + i % 26)) + "')";
    ASSERT_EQ(0, norvSendQuery(sock, sql.c_str())) << errorText();
    // Once 500 replies are outstanding, one is read for each statement sent, so the backlog stops
    // growing. `next` counts replies rather than statements, which makes `failed` a list of reply
    // positions.
    if (norvUnreadReplies(sock) >= 500) {
      if (norvReadReply(sock) < 0) failed.push_back(next);
      ++next;
    }
  }
  while (norvUnreadReplies(sock) > 0) {
    if (norvReadReply(sock) < 0) failed.push_back(next);
    ++next;
  }
  ASSERT_EQ(kInserts / 10, (int)failed.size());
  // The failures must sit at 9, 19, 29 and so on, which shows that replies come back in the order
  // of sending.
  for (size_t i = 0; i < failed.size(); ++i) EXPECT_EQ((int)(10 * i + 9), failed[i]);

  // SELECTs sent ahead: each answer is whole and in its place.
  const int kSelects = 20;
  for (int i = 0; i < kSelects; ++i) {
    std::string sql = "select k, v from t where k >= " + std::to_string(i * 100);
    ASSERT_EQ(0, norvSendQuery(sock, sql.c_str())) << errorText();
  }
  for (int i = 0; i < kSelects; ++i) {
    // Each reply must be stored before the next one is read, since only one result can be pending.
    ASSERT_EQ(0, norvReadReply(sock)) << i << ": " << errorText();
    NorvResult* res = norvStoreResult();
    ASSERT_NE(nullptr, res);
    // For i = 3 the query asks for k >= 300: 2700 keys were tried from there on and nine in ten
    // were stored, giving 2430 rows.
    EXPECT_EQ((kInserts - i * 100) * 9 / 10, res->numRows) << i;  // no key ends in 9
    norvFreeResult(res);
  }
  // With all replies read, an ordinary query works on the same connection again.
  EXPECT_TRUE(exec(sock, "select k from t where k = 0"));
  norvFreeResult(norvStoreResult());
  norvClose(sock);
}

}  // namespace
