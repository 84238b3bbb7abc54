// server/storage/tests/e2e_storage_test.cpp -- the storage engine through a real norvd: the
// database commands and their refusals, the three listings, CREATE/INSERT/UPDATE/DELETE/DROP
// read back from the table files byte by byte, an append that hits the file-size limit, the
// repair of damaged files when a table is first loaded, and joins while the cache is full.
#include <gtest/gtest.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/server_harness.h"

namespace {

namespace fs = std::filesystem;
using norvtest::readFile;
using norvtest::TestClient;

const char* const kAdmin = "storeadmin";
// One rule for an unrelated database; every other database is open to everybody.
const char* const kAcl = "database=locked\nread=nobody\nwrite=nobody\naccess=local\n\n";

std::string le32(uint32_t v) {
  std::string s(4, '\0');
  for (int i = 0; i < 4; ++i) s[i] = static_cast<char>(v >> (8 * i));
  return s;
}

std::string leDouble(double d) {
  std::string s(8, '\0');
  memcpy(&s[0], &d, 8);
  return s;
}

// Every entry under `dir` with its contents, skipping the sub-tree `skip`.
std::map<std::string, std::string> snapshot(const std::string& dir, const std::string& skip) {
  std::map<std::string, std::string> out;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(dir, ec);
       !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    std::string p = it->path().string();
    if (p == skip) {
      it.disable_recursion_pending();
      continue;
    }
    out[p] = it->is_regular_file() ? readFile(p) : "<dir>";
  }
  return out;
}

class StorageE2eTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(norvtest::writeFile(root_.file("norv.acl"), kAcl)); }
  void TearDown() override {
    if (server_.running()) server_.stop();
    EXPECT_FALSE(server_.sanitizerReported()) << server_.stderrText();
  }
  void start(const std::string& exe = "") {
    ASSERT_TRUE(server_.start(root_.path(), {{"USER", kAdmin}}, exe)) << server_.stderrText();
  }
  std::unique_ptr<TestClient> client(const char* user = kAdmin) {
    auto c = std::make_unique<TestClient>();
    EXPECT_TRUE(c->connect(server_.port, 10));
    EXPECT_TRUE(c->handshake(user));
    return c;
  }
  std::unique_ptr<TestClient> clientIn(const char* db) {
    auto c = client();
    EXPECT_EQ("1:\n", c->requestText(2, db));
    return c;
  }
  void makeDb(const char* db) {
    ASSERT_EQ(0, mkdir(root_.file(std::string("norvdb/") + db).c_str(), 0700));
  }
  std::string tableFile(const char* db, const char* table, const char* suffix) {
    return readFile(root_.file(std::string("norvdb/") + db + "/" + table + "." + suffix));
  }
  bool tableFileExists(const char* db, const char* table, const char* suffix) {
    struct stat st;
    std::string p = root_.file(std::string("norvdb/") + db + "/" + table + "." + suffix);
    return stat(p.c_str(), &st) == 0;
  }

  norvtest::TestRoot root_;
  norvtest::TestServer server_;
};

TEST_F(StorageE2eTest, DatabaseCommandsAndListings) {
  start();
  auto c = client();
  EXPECT_EQ("-100:\n", c->requestText(4));  // empty database root
  EXPECT_EQ("-100:\n", c->requestText(7, "shop"));
  struct stat st;
  ASSERT_EQ(0, stat(root_.file("norvdb/shop").c_str(), &st));
  EXPECT_EQ(0700u, st.st_mode & 0777);
  EXPECT_EQ("-1:Error creating database : shop exists!\n", c->requestText(7, "shop"));
  ASSERT_TRUE(norvtest::writeFile(root_.file("norvdb/notes"), "n"));
  std::vector<std::string> dbs = c->request(4);
  ASSERT_EQ(3u, dbs.size());
  EXPECT_EQ("-100:\n", dbs.back());
  std::sort(dbs.begin(), dbs.end() - 1);
  EXPECT_EQ("4:shop\n", dbs[0]);
  EXPECT_EQ("5:notes\n", dbs[1]);

  EXPECT_EQ("-1:Unknown database \"nodb\"\n", c->requestText(2, "nodb"));
  EXPECT_EQ("-1:No Database Selected\n", c->requestText(5));
  EXPECT_EQ("1:\n", c->requestText(2, "shop"));
  EXPECT_EQ("1:\n", c->queryText(
                        "create table emp (id int primary key, name char(20) not null, pay real)"));
  ASSERT_TRUE(norvtest::writeFile(root_.file("norvdb/shop/readme.txt"), "r"));
  ASSERT_TRUE(norvtest::writeFile(root_.file("norvdb/shop/X.DEF"), ""));
  EXPECT_EQ("3:emp\n-100:\n", c->requestText(5));
  EXPECT_EQ("3:emp2:id1:11:41:Y1:Y3:emp4:name1:22:201:Y1:N3:emp3:pay1:31:81:N1:N-100:\n",
            c->requestText(6, "emp"));
  EXPECT_EQ("-1:Unknown table \"nosuch\"\n", c->requestText(6, "nosuch"));

  // A second client keeps its selection while the database goes away under it.
  EXPECT_EQ("-1:Permission denied\n", client("someone")->requestText(8, "shop"));
  EXPECT_EQ("-100:\n", c->requestText(8, "shop"));
  EXPECT_FALSE(fs::exists(root_.file("norvdb/shop")));
  EXPECT_EQ("-1:Error dropping database : shop doesn't exist\n", c->requestText(8, "shop"));
}

TEST_F(StorageE2eTest, NamesThatWouldLeaveTheTreeAreRefused) {
  makeDb("inner");
  fs::create_directories(root_.file("norvdb/inner/sub"));
  ASSERT_TRUE(norvtest::writeFile(root_.file("norvdb/inner/sub/t.def"), ""));
  ASSERT_TRUE(norvtest::writeFile(root_.file("keep.txt"), "keep"));
  start();
  auto before = snapshot(root_.path(), root_.file("norvdb"));
  auto tree = snapshot(root_.file("norvdb"), "");
  std::string parent = fs::path(root_.path()).parent_path().string();
  std::string probe = "norvprobe" + std::to_string(getpid());
  auto c = client();
  const std::string bad[] = {"..",     ".",    "../" + probe, "../../" + probe,     "inner/sub",
                             ".inner", "a\\b", "tab\tx",      std::string(20, 'n'), "del\x7f"};
  for (const std::string& name : bad) {
    SCOPED_TRACE("name '" + name + "'");
    EXPECT_EQ("-1:Unknown database \"" + name + "\"\n", c->requestText(2, name));
    EXPECT_EQ("-1:Error creating database\n", c->requestText(7, name));
    EXPECT_EQ("-1:Error dropping database : " + name + " doesn't exist\n", c->requestText(8, name));
  }
  EXPECT_EQ("1:\n", c->requestText(2, "inner"));
  for (const char* table : {"sub/t", "../inner/sub/t", "../../keep", "9t", "t-t"}) {
    SCOPED_TRACE(table);
    EXPECT_EQ(std::string("-1:Unknown table \"") + table + "\"\n", c->requestText(6, table));
  }
  EXPECT_EQ(before, snapshot(root_.path(), root_.file("norvdb")));
  EXPECT_EQ(tree, snapshot(root_.file("norvdb"), ""));
  EXPECT_FALSE(fs::exists(parent + "/" + probe));
  EXPECT_FALSE(fs::exists(root_.file(probe)));

  std::string nineteen(19, 'z');
  EXPECT_EQ("-100:\n", c->requestText(7, nineteen));
  EXPECT_EQ("1:\n", c->requestText(2, nineteen));
  EXPECT_EQ("1:\n", c->queryText("create table t (a int)"));
  EXPECT_EQ("1:\n", c->queryText("insert into t values (5)"));
  EXPECT_EQ("1:1:\n1:5\n-100:\n1:t1:a1:11:41:N1:N-100:\n", c->queryText("select * from t"));
}

TEST_F(StorageE2eTest, StatementsReadBackFromTheFiles) {
  makeDb("db");
  start();
  auto c = clientIn("db");
  EXPECT_EQ("1:\n",
            c->queryText("create table emp (id int primary key, name char(5) not null, pay real)"));
  EXPECT_EQ("-1:Table \"emp\" exists\n", c->queryText("create table emp (x int)"));
  EXPECT_EQ("1:\n", c->queryText("insert into emp values (7, 'abc', 1.5)"));
  EXPECT_EQ("1:\n", c->queryText("insert into emp values (-2, 'fives', null)"));
  EXPECT_EQ("1:\n", c->queryText("insert into emp values (9, 'x', 2.25)"));
  EXPECT_EQ("-1:Non unique key value in field 'id'\n",
            c->queryText("insert into emp values (9, 'y', 0)"));

  // id INT (5) + name CHAR(5) (6) + pay REAL (9): rowLen 20, records of 21 bytes.
  auto record = [](bool active, int32_t id, const char* name, bool payNull, double pay) {
    std::string name5(5, '\0');
    memcpy(&name5[0], name, strnlen(name, 5));
    return std::string(1, active ? '\1' : '\0') + '\1' + le32(static_cast<uint32_t>(id)) + '\1' +
           name5 + (payNull ? std::string(9, '\0') : '\1' + leDouble(pay));
  };
  auto key = [](bool active, int32_t id) {
    return std::string(1, active ? '\1' : '\0') + le32(static_cast<uint32_t>(id));
  };
  EXPECT_EQ(record(true, 7, "abc", false, 1.5) + record(true, -2, "fives", true, 0) +
                record(true, 9, "x", false, 2.25),
            tableFile("db", "emp", "dat"));
  EXPECT_EQ(key(true, 7) + key(true, -2) + key(true, 9), tableFile("db", "emp", "key"));
  EXPECT_EQ("", tableFile("db", "emp", "stk"));

  EXPECT_EQ("1:\n", c->queryText("delete from emp where id = -2"));
  EXPECT_EQ("1:\n", c->queryText("delete from emp where id = 7"));
  std::string dat = tableFile("db", "emp", "dat");
  EXPECT_EQ(record(false, 7, "abc", false, 1.5) + record(false, -2, "fives", true, 0) +
                record(true, 9, "x", false, 2.25),
            dat);  // holes keep their old bytes
  EXPECT_EQ(key(false, 7) + key(false, -2) + key(true, 9), tableFile("db", "emp", "key"));
  EXPECT_EQ(le32(1) + le32(0), tableFile("db", "emp", "stk"));

  EXPECT_EQ("1:\n", c->queryText("insert into emp values (7, 'again', 3.0)"));  // into hole 0
  EXPECT_EQ(le32(1), tableFile("db", "emp", "stk"));
  EXPECT_EQ("1:\n", c->queryText("update emp set name = 'upd', id = 11 where id = 9"));
  EXPECT_EQ(record(true, 7, "again", false, 3.0) + record(false, -2, "fives", true, 0) +
                record(true, 11, "upd", false, 2.25),
            tableFile("db", "emp", "dat"));
  EXPECT_EQ(key(true, 7) + key(false, -2) + key(true, 11), tableFile("db", "emp", "key"));
  EXPECT_EQ("1:\n", c->queryText("insert into emp values (1, 'one', 0)"));  // into hole 1
  EXPECT_EQ("1:\n", c->queryText("insert into emp values (2, 'two', 0)"));  // appended
  EXPECT_EQ(record(true, 1, "one", false, 0), tableFile("db", "emp", "dat").substr(21, 21));
  EXPECT_EQ(record(true, 2, "two", false, 0), tableFile("db", "emp", "dat").substr(63));
  EXPECT_EQ(key(true, 7) + key(true, 1) + key(true, 11) + key(true, 2),
            tableFile("db", "emp", "key"));
  EXPECT_EQ("", tableFile("db", "emp", "stk"));

  // A table too wide for the read buffer is refused and leaves no file.
  EXPECT_EQ("-1:Table row too large (262144 Max)\n",
            c->queryText("create table big (a char(262143))"));
  EXPECT_FALSE(tableFileExists("db", "big", "def"));
  EXPECT_FALSE(tableFileExists("db", "big", "dat"));
  // One within the read buffer still has to fit a reply line.
  EXPECT_EQ("-1:Table row too long for a reply packet (32768 Max)\n",
            c->queryText("create table fits (a char(262142))"));
  EXPECT_FALSE(tableFileExists("db", "fits", "def"));

  EXPECT_EQ("1:\n", c->queryText("drop table emp"));
  for (const char* suffix : {"def", "dat", "key", "stk"})
    EXPECT_FALSE(tableFileExists("db", "emp", suffix));
  EXPECT_EQ("-1:Unknown table \"emp\"\n", c->queryText("drop table emp"));
  EXPECT_EQ("-1:Error reading table \"emp\" definition\n", c->queryText("select * from emp"));
}

// An append that hits the file-size limit in the middle of its data record: the INSERT fails,
// the key record written for it is cut off again, no half record stays, and every later row
// (into holes, as the file cannot grow) lands beside its own key.
TEST_F(StorageE2eTest, FailedAppendUnderFileSizeLimitKeepsFilesAligned) {
  makeDb("db");
  std::string wrapper = root_.file("limited-norvd.sh");
  ASSERT_TRUE(norvtest::writeFile(
      wrapper, "#!/bin/bash\ntrap '' XFSZ\nulimit -f 1\nexec '" + norvtest::norvdPath() + "'\n"));
  ASSERT_EQ(0, chmod(wrapper.c_str(), 0700));
  start(wrapper);
  auto c = clientIn("db");
  // Records of 1 + 5 + 101 = 107 bytes; 1,024 bytes hold 9 of them and part of a 10th.
  ASSERT_EQ("1:\n", c->queryText("create table t (id int primary key, pad char(100))"));
  for (int i = 0; i < 9; ++i) {
    ASSERT_EQ("1:\n", c->queryText("insert into t values (" + std::to_string(i) + ", 'p')"));
  }
  EXPECT_EQ("-1:Error on data write\n", c->queryText("insert into t values (100, 'fails')"));
  EXPECT_EQ(9u * 107, tableFile("db", "t", "dat").size());
  std::string keys = tableFile("db", "t", "key");
  EXPECT_EQ(9u * 5, keys.size());  // the failed row's key record went with it
  EXPECT_EQ("1:1:\n-100:\n1:t2:id1:11:41:Y1:Y-100:\n",
            c->queryText("select id from t where id = 100"));
  EXPECT_EQ("-1:Error on data write\n", c->queryText("insert into t values (101, 'fails')"));

  EXPECT_EQ("1:\n", c->queryText("delete from t where id = 3"));
  EXPECT_EQ("1:\n", c->queryText("delete from t where id = 5"));
  EXPECT_EQ("1:\n", c->queryText("insert into t values (50, 'a')"));
  EXPECT_EQ("1:\n", c->queryText("insert into t values (30, 'b')"));
  std::string dat = tableFile("db", "t", "dat");
  keys = tableFile("db", "t", "key");
  for (size_t r = 0; r < dat.size() / 107; ++r) {
    SCOPED_TRACE(r);
    EXPECT_EQ(dat[r * 107], keys[r * 5]);
    EXPECT_EQ(dat.substr(r * 107 + 2, 4), keys.substr(r * 5 + 1, 4));
  }
  for (int id : {0, 1, 2, 4, 6, 7, 8, 50, 30}) {
    SCOPED_TRACE(id);
    std::string want = "1:1:\n" + std::to_string(std::to_string(id).size()) + ":" +
                       std::to_string(id) + "\n-100:\n1:t2:id1:11:41:Y1:Y-100:\n";
    EXPECT_EQ(want, c->queryText("select id from t where id = " + std::to_string(id)));
  }
}

// The limit without a shell that ignores the signal for the server: norvd itself must not die
// of SIGXFSZ. Every INSERT past the limit is answered with the error line, the server serves on,
// data and key file keep the same whole number of records, and once the limit is gone the keys
// that failed are free.
TEST_F(StorageE2eTest, InsertsPastTheFileSizeLimitFailAndLeaveTheKeysFree) {
  makeDb("db");
  std::string wrapper = root_.file("limited-norvd.sh");
  ASSERT_TRUE(norvtest::writeFile(
      wrapper, "#!/bin/bash\nulimit -f 1\nexec '" + norvtest::norvdPath() + "'\n"));
  ASSERT_EQ(0, chmod(wrapper.c_str(), 0700));
  start(wrapper);
  auto c = clientIn("db");
  ASSERT_EQ("1:\n", c->queryText("create table t (id int primary key, pad char(100))"));
  int accepted = 0;
  for (int i = 0; i < 12; ++i) {
    std::string reply = c->queryText("insert into t values (" + std::to_string(i) + ", 'p')");
    if (reply == "1:\n") {
      ++accepted;
      continue;
    }
    EXPECT_EQ("-1:Error on data write\n", reply) << i;
  }
  EXPECT_EQ(9, accepted);
  auto other = clientIn("db");
  EXPECT_EQ("1:1:\n1:8\n-100:\n1:t2:id1:11:41:Y1:Y-100:\n",
            other->queryText("select id from t where id = 8"));
  EXPECT_EQ(9u * 107, tableFile("db", "t", "dat").size());
  EXPECT_EQ(9u * 5, tableFile("db", "t", "key").size());
  ASSERT_EQ(0, server_.stop() & 0x7f) << "norvd died of a signal";

  start();
  c = clientIn("db");
  for (int i = 9; i < 12; ++i) {
    EXPECT_EQ("1:\n", c->queryText("insert into t values (" + std::to_string(i) + ", 'q')"));
  }
  EXPECT_EQ("1:1:\n2:11\n-100:\n1:t2:id1:11:41:Y1:Y-100:\n",
            c->queryText("select id from t where id = 11"));
  EXPECT_EQ(12u * 107, tableFile("db", "t", "dat").size());
  EXPECT_EQ(12u * 5, tableFile("db", "t", "key").size());
}

// Files left by a crash: a torn data record at the end, key records past the data file's end,
// a key record marked deleted under an active row and one holding another row's key. The first
// statement after the start sees the repaired files; each repair is reported at the error level.
TEST_F(StorageE2eTest, DamagedFilesAreRepairedWhenTheTableIsFirstLoaded) {
  makeDb("db");
  start();
  auto c = clientIn("db");
  ASSERT_EQ("1:\n", c->queryText("create table t (id int primary key, v int)"));
  for (int i = 0; i < 5; ++i) {
    ASSERT_EQ("1:\n", c->queryText("insert into t values (" + std::to_string(i) + ", " +
                                   std::to_string(i * 10) + ")"));
  }
  c.reset();
  server_.stop();
  // Records: data 1 + 5 + 5 = 11 bytes, key 1 + 4 = 5 bytes.
  std::string dat = tableFile("db", "t", "dat");
  std::string key = tableFile("db", "t", "key");
  ASSERT_EQ(5u * 11, dat.size());
  ASSERT_EQ(5u * 5, key.size());
  std::string damagedKey = key;
  damagedKey[2 * 5] = '\0';                   // row 2 active, its key record not
  damagedKey.replace(3 * 5 + 1, 4, le32(1));  // row 3's key record says 1
  damagedKey += std::string("\1") + le32(7) + "\1" + le32(8) + "\1\7";  // past the end
  std::string datPath = root_.file("norvdb/db/t.dat");
  std::string keyPath = root_.file("norvdb/db/t.key");
  ASSERT_TRUE(norvtest::writeFile(datPath, dat + std::string("\1\7\0", 3)));
  ASSERT_TRUE(norvtest::writeFile(keyPath, damagedKey));

  ASSERT_TRUE(server_.start(root_.path(), {{"USER", kAdmin}, {"NORV_DEBUG", "error"}}))
      << server_.stderrText();
  c = clientIn("db");
  for (int id : {1, 2, 3}) {
    SCOPED_TRACE(id);
    EXPECT_EQ("1:1:\n2:" + std::to_string(id * 10) + "\n-100:\n1:t1:v1:11:41:N1:N-100:\n",
              c->queryText("select v from t where id = " + std::to_string(id)));
  }
  EXPECT_EQ("1:1:\n-100:\n1:t1:v1:11:41:N1:N-100:\n", c->queryText("select v from t where id = 7"));
  EXPECT_EQ("1:\n", c->queryText("insert into t values (7, 70)"));
  EXPECT_EQ(dat + "\1" + std::string("\1", 1) + le32(7) + "\1" + le32(70),
            tableFile("db", "t", "dat"));
  EXPECT_EQ(key + "\1" + le32(7), tableFile("db", "t", "key"));
  server_.stop();
  std::string log = server_.stdoutText();
  EXPECT_NE(log.find("Table t of db: cut a torn record of 3 bytes from the data file\n"),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("Table t of db: dropped 3 key records past the end of the data file\n"),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("Table t of db: key record 2 rewritten from its row\n"), std::string::npos);
  EXPECT_NE(log.find("Table t of db: key record 3 rewritten from its row\n"), std::string::npos);
  // What was cut is kept beside the table and named on the console.
  EXPECT_EQ(std::string("\1\7\0", 3), tableFile("db", "t", "dat.cut"));
  EXPECT_EQ(damagedKey.substr(25), tableFile("db", "t", "key.cut"));
  EXPECT_NE(log.find("Table t of db: the 3 bytes cut from norvdb/db/t.dat are kept in "
                     "norvdb/db/t.dat.cut\n"),
            std::string::npos)
      << log;
}

// The repair runs at start-up, before the server listens: by the time a client can connect,
// a lost key file is whole again, so no client waits behind its rebuild.
TEST_F(StorageE2eTest, LostKeyFileIsRebuiltBeforeTheServerListens) {
  makeDb("db");
  start();
  auto c = clientIn("db");
  ASSERT_EQ("1:\n", c->queryText("create table t (id int primary key, v int)"));
  for (int i = 0; i < 300; ++i) {
    ASSERT_EQ("1:\n", c->queryText("insert into t values (" + std::to_string(i) + ", 0)"));
  }
  ASSERT_EQ("1:\n", c->queryText("delete from t where id = 7"));
  c.reset();
  server_.stop();
  const std::string key = tableFile("db", "t", "key");
  ASSERT_TRUE(norvtest::writeFile(root_.file("norvdb/db/t.key"), ""));
  start();
  EXPECT_EQ(key, tableFile("db", "t", "key"));
}

// One flipped bit in a definition (CHAR(10) read as CHAR(11)) shifts every record: the table
// answers as an unreadable definition, and not a byte of its files is cut or rewritten.
TEST_F(StorageE2eTest, DamagedDefinitionNeverCutsRows) {
  makeDb("db");
  start();
  auto c = clientIn("db");
  ASSERT_EQ("1:\n", c->queryText("create table keyed (name char(10) primary key, n int)"));
  for (int i = 0; i < 12; ++i) {
    ASSERT_EQ("1:\n", c->queryText("insert into keyed values ('row" + std::to_string(i) + "', " +
                                   std::to_string(i) + ")"));
  }
  c.reset();
  server_.stop();
  std::string def = tableFile("db", "keyed", "def");
  def[48] = 11;  // the length word of field name
  ASSERT_TRUE(norvtest::writeFile(root_.file("norvdb/db/keyed.def"), def));
  const auto before = snapshot(root_.file("norvdb"), "");
  start();
  c = clientIn("db");
  for (int round = 0; round < 2; ++round) {
    EXPECT_EQ("-1:Error reading table \"keyed\" definition\n",
              c->queryText("select n from keyed where name = 'row3'"));
  }
  c.reset();
  server_.stop();
  EXPECT_EQ(before, snapshot(root_.file("norvdb"), ""));
  EXPECT_NE(server_.stdoutText().find("Table keyed of db: the files do not fit the definition"),
            std::string::npos)
      << server_.stdoutText();
}

TEST_F(StorageE2eTest, JoinsWhileTheCacheIsFull) {
  makeDb("db");
  start();
  auto c = clientIn("db");
  for (int i = 0; i < 10; ++i) {
    std::string t = "t" + std::to_string(i);
    ASSERT_EQ("1:\n", c->queryText("create table " + t + " (a int, v char(4))"));
    ASSERT_EQ("1:\n", c->queryText("insert into " + t + " values (" + std::to_string(i) + ", 'v" +
                                   std::to_string(i) + "')"));
  }
  for (int i = 0; i < 8; ++i) {
    ASSERT_EQ("1:1:\n1:" + std::to_string(i) + "\n-100:\n2:t" + std::to_string(i) +
                  "1:a1:11:41:N1:N-100:\n",
              c->queryText("select a from t" + std::to_string(i)));
  }
  // Two cached tables, then statements whose loads would make the plain oldest-slot rule clear
  // a table loaded earlier in the same statement.
  std::vector<std::vector<int>> joins = {
      {0, 7}, {7, 0, 6, 8}, {2, 9, 4, 0}, {9, 5, 8, 6}, {0, 1, 2, 7}};
  for (const auto& tables : joins) {
    std::string from, select, row;
    for (int t : tables) {
      std::string name = "t" + std::to_string(t);
      from += (from.empty() ? "" : ", ") + name;
      select += (select.empty() ? "" : ", ") + name + ".a, " + name + ".v";
      row += "1:" + std::to_string(t) + "2:v" + std::to_string(t);
    }
    SCOPED_TRACE(from);
    std::vector<std::string> got = c->query("select " + select + " from " + from);
    ASSERT_GE(got.size(), 3u);
    EXPECT_EQ("1:" + std::to_string(tables.size() * 2) + ":\n", got[0]);
    EXPECT_EQ(row + "\n", got[1]);
    EXPECT_EQ("-100:\n", got[2]);
  }
  // A table under two aliases: two slots, both cleared by the drop.
  EXPECT_EQ("1:2:\n1:32:v3\n-100:\n1:x1:a1:11:41:N1:N1:y1:v1:21:41:N1:N-100:\n",
            c->queryText("select x.a, y.v from t3 x, t3 y"));
  EXPECT_EQ("1:\n", c->queryText("drop table t3"));
  EXPECT_EQ("-1:Error reading table \"x\" definition\n", c->queryText("select x.a from t3 x"));
}

}  // namespace
