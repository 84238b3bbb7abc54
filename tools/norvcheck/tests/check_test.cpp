// tools/norvcheck/tests/check_test.cpp -- norvcheck against damaged table files: each kind of
// damage is found with its table and record, --repair mends what the rows allow and nothing
// else, a running server makes it refuse, and a database written by a real norvd checks clean.
#include <gtest/gtest.h>
#include <stdint.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <string>

#include "server/base/error_text.h"
#include "server/storage/tests/storage_test_support.h"
#include "tests/support/run_program.h"
#include "tests/support/server_harness.h"

namespace {

using norvtest::readFile;
using norvtest::TestRoot;
using norvtest::writeFile;

using storage_test::le32;

// Table t (id INT NOT NULL PRIMARY KEY, name CHAR(4)): a record is status, then the id slot
// (presence + 4 bytes) and the name slot (presence + 4 bytes), 11 bytes in all.
std::string dataRecord(int status, int id, const char* name) {
  std::string r(1, static_cast<char>(status));
  r += '\1' + le32(static_cast<uint32_t>(id));
  std::string text(4, '\0');
  memcpy(&text[0], name, strnlen(name, 4));
  return r + '\1' + text;
}
std::string keyRecord(int status, int id) {
  return std::string(1, static_cast<char>(status)) + le32(static_cast<uint32_t>(id));
}

// The healthy table: records 0 and 2 active (ids 1 and 3), record 1 deleted and on the stack.
struct Files {
  std::string def = storage_test::defRecord("t", "id", 1, 4, 3, false) +
                    storage_test::defRecord("t", "name", 2, 4, 0, true);
  std::string dat = dataRecord(1, 1, "a") + dataRecord(0, 2, "b") + dataRecord(1, 3, "c");
  std::string key = keyRecord(1, 1) + keyRecord(0, 2) + keyRecord(1, 3);
  std::string stk = le32(1);
};

class CheckTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = root_.file("norvdb/db");
    ASSERT_EQ(mkdir(dir_.c_str(), 0700), 0);
  }
  void write(const Files& files) {
    ASSERT_TRUE(writeFile(path("def"), files.def));
    ASSERT_TRUE(writeFile(path("dat"), files.dat));
    ASSERT_TRUE(writeFile(path("key"), files.key));
    ASSERT_TRUE(writeFile(path("stk"), files.stk));
  }
  std::string path(const char* suffix) const { return dir_ + "/t." + suffix; }
  ProgramResult check(bool repair = false) {
    std::vector<std::string> argv = {NORVCHECK_EXE};
    if (repair) argv.push_back("--repair");
    argv.push_back(dir_);
    return runProgram(argv, {});
  }

  TestRoot root_;
  std::string dir_;
};

TEST_F(CheckTest, HealthyTableIsClean) {
  write(Files());
  ProgramResult result = check();
  EXPECT_EQ(result.status, 0) << result.out << result.err;
  EXPECT_EQ(result.out, "");
}

// Each kind of damage is found and reported with its record. --repair mends what the rows
// decide; what only the user can decide (which row of two to keep, what a lost definition said)
// is reported as not repaired, and the rows stay as they are.
TEST_F(CheckTest, EachDamageIsFoundAndRepairedOnlyFromTheRows) {
  const Files healthy;
  static const struct Case {
    const char* name;
    std::function<void(Files*)> damage;
    const char* finding;  // a line of the report
    bool repairs;
  } kCases[] = {
      {"torn data tail", [](Files* f) { f->dat += std::string(3, '\1'); },
       "t: record 3: data file ends in a torn record (3 of 11 bytes)", true},
      {"key file longer than the data file", [](Files* f) { f->key += keyRecord(1, 9); },
       "t: key file has 4 records, data file 3", true},
      {"key file shorter than the data file", [](Files* f) { f->key.resize(5); },
       "t: key file has 1 records, data file 3", true},
      {"torn key tail", [](Files* f) { f->key += "\1\1"; },
       "t: record 3: key file ends in a torn record (2 of 5 bytes)", true},
      {"missing key file", [](Files* f) { f->key.clear(); }, "t: key file missing", true},
      {"key status disagrees", [](Files* f) { f->key[5] = 1; },
       "t: record 1: key record is active but the row is deleted", true},
      {"key value differs", [](Files* f) { f->key.replace(11, 4, le32(7)); },
       "t: record 2: key value differs from the row's key field", true},
      {"duplicate active keys", [](Files* f) { f->key.replace(11, 4, le32(1)); },
       "t: record 2: active key record repeats the key of record 0", true},
      {"stack names an active record", [](Files* f) { f->stk += le32(2); },
       "t: record 2: stack entry 1 names an active record", true},
      {"stack names a record twice", [](Files* f) { f->stk += le32(1); },
       "t: record 1: stack entry 1 names the record again (first named by entry 0)", true},
      {"stack names a record past the end", [](Files* f) { f->stk += le32(40); },
       "t: record 40: stack entry 1 names a record past the data file's end", true},
      {"torn stack tail", [](Files* f) { f->stk += "\1"; },
       "t: stack file ends in a partial entry of 1 bytes", true},
      // A status or presence byte that is neither 0 nor 1 says the definition no longer
      // describes the rows: repairing under it would write into real records.
      {"status byte neither 0 nor 1", [](Files* f) { f->dat[22] = 5; },
       "t: record 2: status byte is 5, neither 0 (deleted) nor 1 (active)", false},
      {"definition that no longer fits the rows (name CHAR(4) read as CHAR(5))",
       [](Files* f) {
         f->def.replace(64, 64, storage_test::defRecord("t", "name", 2, 5, 0, true));
       },
       "t: the files do not fit the definition; the table is not repaired", false},
      {"second PRIMARY KEY flag", [](Files* f) { f->def[64 + 56] = 2; },
       "t: field name is flagged PRIMARY KEY as well as field id", true},
      {"torn definition tail", [](Files* f) { f->def += "xy"; },
       "t: definition file ends in a partial record of 2 bytes", true},
      {"unreadable definition", [](Files* f) { f->def = "short"; },
       "t: Error reading table \"t\" definition", false},
      {"two rows with one key",
       [](Files* f) {
         f->dat.replace(24, 4, le32(1));
         f->key.replace(11, 4, le32(1));
       },
       "t: record 2: row holds the same primary key as record 0 (delete one of the two)", false},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    Files files;
    c.damage(&files);
    write(files);
    if (files.key.empty()) unlink(path("key").c_str());

    ProgramResult found = check();
    EXPECT_EQ(found.status, 1);
    EXPECT_NE(found.out.find(std::string(c.finding) + "\n"), std::string::npos) << found.out;

    ProgramResult repaired = check(true);
    if (!c.repairs) {
      EXPECT_EQ(repaired.status, 1);
      EXPECT_NE(repaired.out.find("not repaired: "), std::string::npos) << repaired.out;
      EXPECT_EQ(readFile(path("dat")), files.dat);
      EXPECT_EQ(readFile(path("def")), files.def);
      continue;
    }
    EXPECT_EQ(repaired.status, 0) << repaired.out << repaired.err;
    EXPECT_EQ(repaired.out.find("not repaired"), std::string::npos) << repaired.out;
    EXPECT_EQ(check().status, 0);
    // The rows and the definition survive; key and stack say what the rows say.
    EXPECT_EQ(readFile(path("dat")), healthy.dat);
    EXPECT_EQ(readFile(path("def")), healthy.def);
    EXPECT_EQ(readFile(path("key")), healthy.key);
    EXPECT_EQ(readFile(path("stk")), healthy.stk);
  }
}

// A CHAR key value with a stray byte after its end reads as the shorter value but can no longer
// be found by it, so a duplicate would be accepted. --repair clears the stray byte; the row stays.
TEST_F(CheckTest, StrayByteAfterACharKeyIsFoundAndCleared) {
  // Table t (name CHAR(4) NOT NULL PRIMARY KEY): records of 6 bytes, key records of 5.
  Files files;
  files.def = storage_test::defRecord("t", "name", 2, 4, 3, true);
  files.dat = std::string("\1\1ab\0\0", 6) + std::string("\1\1cd\0\0", 6);
  files.key = std::string("\1ab\0\0", 5) + std::string("\1cd\0\0", 5);
  files.stk.clear();
  const std::string healthy = files.dat;
  files.dat[5] = 'x';  // "ab\0x"
  write(files);
  ProgramResult found = check();
  EXPECT_EQ(found.status, 1);
  EXPECT_NE(found.out.find("t: record 0: key field name holds a stray byte after the end of its "
                           "value\n"),
            std::string::npos)
      << found.out;
  ProgramResult repaired = check(true);
  EXPECT_EQ(repaired.status, 0) << repaired.out;
  EXPECT_EQ(readFile(path("dat")), healthy);
  EXPECT_EQ(readFile(path("key")), files.key);
}

// What a repair cuts is kept beside the table, and named.
TEST_F(CheckTest, CutBytesAreKeptInASideFile) {
  Files files;
  files.dat += "\1\7\7";
  write(files);
  ProgramResult repaired = check(true);
  EXPECT_EQ(repaired.status, 0) << repaired.out;
  EXPECT_EQ(readFile(path("dat.cut")), "\1\7\7");
  EXPECT_NE(repaired.out.find("kept in " + path("dat.cut")), std::string::npos) << repaired.out;
}

// A repair made as root must not leave files the server's own user cannot open.
TEST_F(CheckTest, RewrittenFilesKeepTheirOwnerAndMode) {
  Files damaged;
  damaged.key += keyRecord(1, 9);
  damaged.stk += le32(2);
  write(damaged);
  const uid_t owner = geteuid() == 0 ? 65534 : geteuid();
  for (const char* suffix : {"def", "dat", "key", "stk"}) {
    ASSERT_EQ(chmod(path(suffix).c_str(), 0640), 0);
    if (geteuid() == 0) {
      ASSERT_EQ(chown(path(suffix).c_str(), owner, owner), 0);
    }
  }
  ASSERT_EQ(check(true).status, 0);
  for (const char* suffix : {"key", "stk"}) {
    SCOPED_TRACE(suffix);
    struct stat st;
    ASSERT_EQ(stat(path(suffix).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    EXPECT_EQ(st.st_uid, owner);
  }
}

TEST_F(CheckTest, MissingDataFileIsAFinding) {
  write(Files());
  unlink(path("dat").c_str());
  ProgramResult result = check(true);
  EXPECT_EQ(result.status, 1);
  EXPECT_NE(result.out.find("t: Couldn't open data file"), std::string::npos) << result.out;
}

TEST_F(CheckTest, RefusesWhileTheServerRuns) {
  Files damaged;
  damaged.dat += "x";
  write(damaged);
  ASSERT_TRUE(writeFile(root_.file("tmp/norvd.pid"), std::to_string(getpid())));
  for (bool repair : {false, true}) {
    ProgramResult result = check(repair);
    EXPECT_EQ(result.status, 2);
    EXPECT_NE(result.err.find("is running"), std::string::npos) << result.err;
    EXPECT_EQ(result.out, "");
  }
  EXPECT_EQ(readFile(path("dat")), damaged.dat);

  // A PID file left behind by a server that is gone does not stop the check.
  pid_t child = fork();
  if (child == 0) _exit(0);
  ASSERT_GT(child, 0);
  waitpid(child, nullptr, 0);
  ASSERT_TRUE(writeFile(root_.file("tmp/norvd.pid"), std::to_string(child)));
  EXPECT_EQ(check().status, 1);
}

TEST_F(CheckTest, UsageAndHelp) {
  ProgramResult help = runProgram({NORVCHECK_EXE, "--help"}, {});
  EXPECT_EQ(help.status, 0);
  EXPECT_EQ(help.out.rfind("Usage: norvcheck [--repair] DATABASE-DIRECTORY\n", 0), 0u);
  EXPECT_EQ(help.err, "");
  EXPECT_EQ(runProgram({NORVCHECK_EXE}, {}).status, 2);
  EXPECT_EQ(runProgram({NORVCHECK_EXE, "--fix", dir_}, {}).status, 2);
  EXPECT_EQ(runProgram({NORVCHECK_EXE, root_.file("norvdb/none")}, {}).status, 2);
}

// A database that a real server wrote, holes and reused holes included, checks clean.
TEST(CheckServerTest, ServerWrittenDatabaseIsClean) {
  TestRoot root;
  ASSERT_EQ(mkdir(root.file("norvdb/db").c_str(), 0700), 0);
  norvtest::TestServer server;
  ASSERT_TRUE(server.start(root.path()));
  norvtest::TestClient client;
  ASSERT_TRUE(client.connect(server.port));
  ASSERT_TRUE(client.handshake());
  ASSERT_EQ(client.requestText(2, "db"), "1:\n");
  for (const char* sql : {
           "create table k (id int not null primary key, s char(6), r real)",
           "create table w (name char(5) not null primary key)",
           "create table plain (a int)",
           "insert into k values (1, 'one', 0.5)",
           "insert into k values (2, 'two', null)",
           "insert into k values (3, 'three', -0.0)",
           "delete from k where id = 2",
           "insert into k values (4, 'four', 4.0)",
           "delete from k where id = 1",
           "update k set s = 'x' where id = 3",
           "insert into w values ('ab')",
           "insert into w values ('abcde')",
           "delete from w where name = 'ab'",
           "insert into plain values (1)",
           "delete from plain",
       }) {
    ASSERT_EQ(client.queryText(sql), "1:\n") << sql;
  }
  client.close();
  ASSERT_NE(server.stop(), -1);
  ProgramResult result = runProgram({NORVCHECK_EXE, root.file("norvdb/db")}, {});
  EXPECT_EQ(result.status, 0) << result.out << result.err;
  EXPECT_EQ(result.out, "");
}

}  // namespace
