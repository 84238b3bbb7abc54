// tools/norvdump/tests/dump_test.cpp -- norvdump round trips: a database with every type,
// NULLs, never-written fields, awkward text, awkward REALs, keys and holes is dumped through the
// server and from its files, loaded by norvsql into empty databases, and must answer every
// SELECT as the original; from the files its stored values are equal bit for bit. With
// PostgreSQL installed, the --postgres script is loaded into a throwaway cluster and compared
// row by row.
#include <glob.h>
#include <gtest/gtest.h>
#include <math.h>
#include <netinet/in.h>
#include <poll.h>
#include <pty.h>
#include <pwd.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "server/records/query.h"
#include "server/storage/offline_table.h"
#include "tests/support/run_program.h"
#include "tests/support/server_harness.h"

namespace {

using norvtest::readFile;
using norvtest::TestClient;
using norvtest::TestRoot;
using norvtest::TestServer;
using norvtest::writeFile;

// The source database. Statements are in the dialect, so "\\" in C++ is one backslash there.
const char* const kSourceStatements[] = {
    "create table kinds (id int not null primary key, name char(16) not null, score real, "
    "note char(40), n int)",
    "insert into kinds values (1, 'sixteen-chars-ok', 0.1, 'it\\'s', 7)",
    "insert into kinds values (2, 'back\\\\slash', -0.0, 'tab\\there\\nnew\\rline\\b', "
    "-2147483648)",
    "insert into kinds values (3, 'gone', 2.5, 'x', 3)",
    "insert into kinds values (4, 'big', 1.0e+300, '#;-- not a comment', 2147483647)",
    "insert into kinds values (5, 'tiny', 4.9406564584124654e-324, '', 0)",
    "insert into kinds values (6, 'sum', 0.30000000000000004, null, null)",
    "insert into kinds values (7, 'inf', 1.0e+999, '\xe9\xff high; bytes', 1)",
    "insert into kinds (id, name) values (8, 'never written')",
    "delete from kinds where id = 3",
    "insert into kinds values (9, 'in a hole', -1.5e-7, 'reused', 9)",
    "create table words (w char(8) not null primary key, r real)",
    "insert into words values ('abc', 1.0)",
    "insert into words values ('ABC', 2.0)",
    "insert into words values ('a\\'b\\\\c', null)",
    "insert into words values ('full8chr', 3.0)",
    "create table reals (k real not null primary key, label char(4))",
    "insert into reals values (0.0, 'zero')",
    "insert into reals values (-0.0, 'neg')",
    "insert into reals values (-1.0e+999, 'ninf')",
    "create table nokey (a int, b char(0), c real)",
    "insert into nokey values (1, '', null)",
    "insert into nokey values (1, '', null)",
    "insert into nokey values (null, null, 2.5)",
    "create table empty (x int)",
    "create table holes (id int not null primary key)",
    "insert into holes values (1)",
    "insert into holes values (2)",
    "delete from holes",
};

// Every answer of these must be the same in a reloaded copy.
const char* const kQueries[] = {
    "select * from kinds",
    "select * from kinds order by score desc",
    "select name, n from kinds where id = 9",
    "select * from kinds where note like '%tab%'",
    "select * from kinds where score = 0.1",
    "select * from kinds where n = 0",
    "select * from words",
    "select * from words where w = 'ABC'",
    "select * from reals order by k",
    "select label from reals where k = -0.0",
    "select * from nokey",
    "select distinct a, b from nokey",
    "select * from empty",
    "select * from holes",
};

const char* const kTables[] = {"empty", "holes", "kinds", "nokey", "reals", "words"};

class DumpTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* db : {"src", "viaserver", "viafiles"}) {
      ASSERT_EQ(mkdir(dbDir(db).c_str(), 0700), 0);
    }
    ASSERT_TRUE(server_.start(root_.path()));
    for (const char* sql : kSourceStatements) ASSERT_EQ(run("src", sql), "1:\n") << sql;
  }

  std::string dbDir(const char* db) const { return root_.file(std::string("norvdb/") + db); }

  // The whole answer to one statement in database `db`.
  std::string run(const char* db, const std::string& sql) {
    TestClient client;
    if (!client.connect(server_.port) || !client.handshake()) return "(no connection)";
    if (client.requestText(2, db) != "1:\n") return "(no database)";
    return client.queryText(sql);
  }

  // norvdump through the test server, named by its options rather than the environment.
  ProgramResult norvdump(std::vector<std::string> args) {
    args.insert(args.begin(), {NORVDUMP_EXE, "-h", "127.0.0.1", "-p", std::to_string(server_.port),
                               "-u", "dumper"});
    return runProgram(args, {"NORV_TCP_PORT=1", "USER"});
  }

  // Loads a script with norvsql into `db`, as a user would.
  void load(const char* db, const std::string& script) {
    ProgramResult result =
        runProgram({NORVSQL_EXE, db}, {"NORV_TCP_PORT=" + std::to_string(server_.port)}, script);
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.err, "");
  }

  void expectSameAnswers(const char* copy) {
    for (const char* sql : kQueries) {
      SCOPED_TRACE(std::string(copy) + ": " + sql);
      std::string want = run("src", sql);
      EXPECT_NE(want.rfind("-1:", 0), 0u) << want;
      EXPECT_EQ(run(copy, sql), want);
    }
  }

  TestRoot root_;
  TestServer server_;
};

// A table's active rows as the file holds them: per field its presence byte and, when present,
// its value bytes (a CHAR's up to its first NUL).
std::vector<std::string> storedRows(const std::string& dir, const char* table) {
  std::vector<std::string> rows;
  OfflineTable files;
  EXPECT_EQ(files.open(dir.c_str(), table, OFFLINE_READ_ONLY), 0) << files.error();
  if (files.dataFd() < 0) return rows;
  RecordReader reader(files.dataFd(), files.recordLen());
  while (const unsigned char* record = reader.next()) {
    if (record[0] == 0) continue;
    std::string row;
    for (size_t idx = 0; idx < files.fields().size(); ++idx) {
      const unsigned char* slot = record + 1 + files.slotOffsets()[idx];
      const FieldDesc* field = files.fields()[idx];
      row += slot[0] ? '\1' : '\0';
      if (!slot[0]) continue;
      size_t len = static_cast<size_t>(field->length);
      if (field->type == TYPE_CHAR) len = strnlen(reinterpret_cast<const char*>(slot + 1), len);
      row.append(reinterpret_cast<const char*>(slot + 1), len);
      row += '|';
    }
    rows.push_back(row);
  }
  return rows;
}

TEST_F(DumpTest, ReloadedCopiesAnswerAsTheOriginalAndFilesAreExactToTheBit) {
  ProgramResult viaServer = norvdump({"src"});
  ASSERT_EQ(viaServer.status, 0) << viaServer.err;
  EXPECT_EQ(viaServer.err, "");
  load("viaserver", viaServer.out);

  // The file dump of a stopped server, loaded once it runs again.
  ASSERT_NE(server_.stop(), -1);
  ProgramResult viaFiles = runProgram({NORVDUMP_EXE, "--files", dbDir("src")}, {});
  ASSERT_EQ(viaFiles.status, 0) << viaFiles.err;
  EXPECT_EQ(viaFiles.err, "");
  ASSERT_TRUE(server_.start(root_.path()));
  load("viafiles", viaFiles.out);

  expectSameAnswers("viaserver");
  expectSameAnswers("viafiles");
  for (const char* table : kTables) {
    SCOPED_TRACE(table);
    EXPECT_EQ(storedRows(dbDir("viafiles"), table), storedRows(dbDir("src"), table));
  }
  // Through the server a REAL carries 16 digits; only the file dump keeps the 17th.
  EXPECT_NE(storedRows(dbDir("viaserver"), "kinds"), storedRows(dbDir("src"), "kinds"));
  // The definitions come back as they were (names, types, widths, flags).
  for (const char* table : kTables) {
    EXPECT_EQ(readFile(dbDir("viafiles") + "/" + table + ".def"),
              readFile(dbDir("src") + "/" + table + ".def"))
        << table;
  }
}

TEST_F(DumpTest, NamedTablesOnly) {
  ProgramResult dump = norvdump({"src", "words", "empty"});
  ASSERT_EQ(dump.status, 0) << dump.err;
  load("viaserver", dump.out);
  EXPECT_EQ(run("viaserver", "select * from words"), run("src", "select * from words"));
  EXPECT_EQ(run("viaserver", "select * from kinds").rfind("-1:", 0), 0u);

  ProgramResult missing = norvdump({"src", "nosuch"});
  EXPECT_EQ(missing.status, 1);
  EXPECT_NE(missing.err.find("nosuch"), std::string::npos) << missing.err;
}

// A row wider than one statement is written as an INSERT and UPDATEs by key; without a key it
// is reported and left out, and the exit status says so. The line ends of `a` take two bytes
// each in a statement, so the rows fit a reply line but not one INSERT.
TEST_F(DumpTest, RowsWiderThanOneStatement) {
  const std::string a(16000, '\n'), b(16000, 'b');
  for (std::string sql : {
           std::string("create table wide (k int not null primary key, a char(16000), b "
                       "char(16000) not null, c int)"),
           "insert into wide (k, b) values (1, '" + b + "')",
           "update wide set a = '" + a + "' where k = 1",
           std::string("insert into wide values (2, 'short', 'row', 5)"),
           std::string("create table widenokey (a char(16000), b char(16000))"),
           "insert into widenokey (a, b) values ('x', '" + b + "')",
           "update widenokey set a = '" + a + "'",
       }) {
    ASSERT_EQ(run("src", sql), "1:\n") << sql.substr(0, 60);
  }
  ASSERT_NE(server_.stop(), -1);
  ProgramResult dump = runProgram({NORVDUMP_EXE, "--files", dbDir("src"), "wide"}, {});
  ASSERT_EQ(dump.status, 0) << dump.err;
  ProgramResult noKey = runProgram({NORVDUMP_EXE, "--files", dbDir("src"), "widenokey"}, {});
  EXPECT_EQ(noKey.status, 1);
  EXPECT_NE(noKey.err.find("widenokey record 0"), std::string::npos) << noKey.err;
  ASSERT_TRUE(server_.start(root_.path()));
  load("viafiles", dump.out);
  EXPECT_EQ(storedRows(dbDir("viafiles"), "wide"), storedRows(dbDir("src"), "wide"));
}

// A torn tail (a write cut short) is not a row: it is left out with a warning. Names that are
// not table names reach no file.
TEST_F(DumpTest, FilesDumpLeavesOutTornTailsAndForeignNames) {
  ASSERT_NE(server_.stop(), -1);
  const std::vector<std::string> args = {NORVDUMP_EXE, "--files", dbDir("src"), "kinds"};
  ProgramResult whole = runProgram(args, {});
  ASSERT_EQ(whole.status, 0) << whole.err;
  const std::string data = dbDir("src") + "/kinds.dat";
  ASSERT_TRUE(writeFile(data, readFile(data) + "\1\1\1"));
  ProgramResult torn = runProgram(args, {});
  EXPECT_EQ(torn.status, 0);
  EXPECT_EQ(torn.out, whole.out);
  EXPECT_NE(torn.err.find("torn record of 3 bytes"), std::string::npos) << torn.err;

  ProgramResult foreign = runProgram({NORVDUMP_EXE, "--files", dbDir("src"), "../src/kinds"}, {});
  EXPECT_EQ(foreign.status, 1);
  EXPECT_NE(foreign.err.find("Unknown table \"../src/kinds\""), std::string::npos) << foreign.err;
}

// ---- PostgreSQL ----

// A throwaway PostgreSQL cluster on 127.0.0.1, run as "nobody" when the test runs as root
// (PostgreSQL refuses to run as root). Skipped when the server programs are not installed.
class ThrowawayPostgres {
 public:
  ~ThrowawayPostgres() {
    if (started_)
      runProgram(as({bin_ + "/pg_ctl", "-D", data_, "-m", "immediate", "-w", "stop"}), {});
  }
  // Empty when the cluster runs; else why it cannot.
  std::string start(const std::string& dir) {
    glob_t found;
    if (glob("/usr/lib/postgresql/*/bin/initdb", 0, nullptr, &found) != 0) return "no initdb";
    std::string initdb = found.gl_pathv[found.gl_pathc - 1];
    globfree(&found);
    bin_ = initdb.substr(0, initdb.rfind('/'));
    if (geteuid() == 0) {
      struct passwd* nobody = getpwnam("nobody");
      if (nobody == nullptr || access("/usr/sbin/runuser", X_OK) != 0) return "no user to run as";
      if (chown(dir.c_str(), nobody->pw_uid, nobody->pw_gid) != 0) return "cannot chown";
      asUser_ = true;
    }
    data_ = dir + "/data";
    port_ = norvtest::freeLoopbackPort();
    ProgramResult init = runProgram(as({initdb, "-D", data_, "-U", "postgres", "-A", "trust", "-E",
                                        "SQL_ASCII", "--locale=C", "--no-sync"}),
                                    {}, "", 120);
    if (init.status != 0) return "initdb failed: " + init.err;
    std::string options =
        "-c listen_addresses=127.0.0.1 -c fsync=off -c full_page_writes=off "
        "-k " +
        dir + " -p " + std::to_string(port_);
    ProgramResult run = runProgram(as({bin_ + "/pg_ctl", "-D", data_, "-o", options, "-l",
                                       dir + "/log", "-w", "-t", "60", "start"}),
                                   {}, "", 90);
    if (run.status != 0) return "pg_ctl start failed: " + run.err + readFile(dir + "/log");
    started_ = true;
    return "";
  }
  ProgramResult psql(const std::vector<std::string>& args) {
    std::vector<std::string> argv = {
        bin_ + "/psql",        "-X", "-q",       "-h", "127.0.0.1", "-p",
        std::to_string(port_), "-U", "postgres", "-d", "postgres"};
    argv.insert(argv.end(), args.begin(), args.end());
    return runProgram(argv, {"PGCLIENTENCODING=SQL_ASCII"}, "", 120);
  }

 private:
  std::vector<std::string> as(std::vector<std::string> argv) const {
    if (asUser_) argv.insert(argv.begin(), {"/usr/sbin/runuser", "-u", "nobody", "--"});
    return argv;
  }

  std::string bin_, data_;
  int port_ = 0;
  bool asUser_ = false;
  bool started_ = false;
};

// One line of COPY's text output as storedRows() writes a row, given the Norv field types.
std::string rowFromCopyLine(const std::string& line, const OfflineTable& files) {
  std::vector<std::string> cells(1);
  std::vector<bool> nulls(1, false);
  for (size_t at = 0; at < line.size(); ++at) {
    char c = line[at];
    if (c == '\t') {
      cells.emplace_back();
      nulls.push_back(false);
    } else if (c == '\\' && at + 1 < line.size()) {
      char e = line[++at];
      if (e == 'N') nulls.back() = true;
      static const char kEscapes[] = "n\nr\rt\tb\bf\fv\v";  // COPY's escape letters
      const char* letter = strchr(kEscapes, e);
      cells.back() += letter != nullptr && e != '\0' ? letter[1] : e;
    } else {
      cells.back() += c;
    }
  }
  std::string row;
  for (size_t idx = 0; idx < cells.size() && idx < files.fields().size(); ++idx) {
    row += nulls[idx] ? '\0' : '\1';
    if (nulls[idx]) continue;
    int type = files.fields()[idx]->type;
    if (type == TYPE_INT) {
      int32_t v = static_cast<int32_t>(strtol(cells[idx].c_str(), nullptr, 10));
      row.append(reinterpret_cast<const char*>(&v), sizeof v);
    } else if (type == TYPE_REAL) {
      double v = strtod(cells[idx].c_str(), nullptr);
      row.append(reinterpret_cast<const char*>(&v), sizeof v);
    } else {
      row += cells[idx];
    }
    row += '|';
  }
  return row;
}

TEST_F(DumpTest, PostgresScriptLoadsEveryValueWithoutLoss) {
  TestRoot pgDir;
  ThrowawayPostgres postgres;
  std::string why = postgres.start(pgDir.path());
  if (!why.empty()) GTEST_SKIP() << "PostgreSQL not usable here: " << why;

  ASSERT_NE(server_.stop(), -1);
  // The source holds text that is not UTF-8: without a character set the dump stops there.
  ProgramResult dump = runProgram({NORVDUMP_EXE, "--postgres", "--files", dbDir("src")}, {});
  EXPECT_EQ(dump.status, 1);
  EXPECT_NE(dump.err.find("norvdump: kinds record 6: field note is not valid UTF-8"),
            std::string::npos)
      << dump.err;
  EXPECT_EQ(dump.out.find("COMMIT"), std::string::npos);
  // Read as LATIN1 it loads (here into an SQL_ASCII database, which keeps the bytes).
  dump =
      runProgram({NORVDUMP_EXE, "--postgres", "--encoding", "latin1", "--files", dbDir("src")}, {});
  ASSERT_EQ(dump.status, 0) << dump.err;
  EXPECT_NE(dump.out.find("SET client_encoding = 'LATIN1';\n"), std::string::npos);
  // Two keys here, one value there: the only thing the script cannot carry over.
  EXPECT_EQ(dump.err,
            "norvdump: warning: the key k of reals holds both 0 and -0, which PostgreSQL takes "
            "as equal; its PRIMARY KEY is left out of the PostgreSQL script\n");
  ASSERT_TRUE(writeFile(pgDir.file("dump.sql"), dump.out));
  ProgramResult load = postgres.psql({"-f", pgDir.file("dump.sql")});
  ASSERT_EQ(load.status, 0) << load.err;
  EXPECT_EQ(load.err, "");

  for (const char* table : kTables) {
    SCOPED_TRACE(table);
    OfflineTable files;
    ASSERT_EQ(files.open(dbDir("src").c_str(), table, OFFLINE_READ_ONLY), 0);
    ProgramResult copy = postgres.psql({"-c", std::string("COPY \"") + table + "\" TO STDOUT"});
    ASSERT_EQ(copy.status, 0) << copy.err;
    std::vector<std::string> got;
    size_t start = 0;
    for (size_t end; (end = copy.out.find('\n', start)) != std::string::npos; start = end + 1) {
      got.push_back(rowFromCopyLine(copy.out.substr(start, end - start), files));
    }
    std::vector<std::string> want = storedRows(dbDir("src"), table);
    std::sort(got.begin(), got.end());
    std::sort(want.begin(), want.end());
    EXPECT_EQ(got, want);
  }
  ProgramResult columns = postgres.psql(
      {"-At", "-c",
       "SELECT column_name, data_type, coalesce(character_maximum_length, 0), is_nullable FROM "
       "information_schema.columns WHERE table_name = 'kinds' ORDER BY ordinal_position"});
  EXPECT_EQ(columns.out,
            "id|integer|0|NO\n"
            "name|character varying|16|NO\n"
            "score|double precision|0|YES\n"
            "note|character varying|40|YES\n"
            "n|integer|0|YES\n");
  ProgramResult key =
      postgres.psql({"-At", "-c", "INSERT INTO \"kinds\" (id, name) VALUES (1, 'x')"});
  EXPECT_NE(key.err.find("duplicate key"), std::string::npos) << key.err;
}

TEST_F(DumpTest, HostFromTheEnvironmentPartsAndOutputFile) {
  const std::string port = std::to_string(server_.port);
  ProgramResult whole = runProgram({NORVDUMP_EXE, "-p", port, "src"}, {"NORV_HOST=127.0.0.1"});
  ASSERT_EQ(whole.status, 0) << whole.err;
  EXPECT_EQ(whole.out.rfind("# norvdump of database \"src\" from server 127.0.0.1\n", 0), 0u);
  ProgramResult nowhere =
      runProgram({NORVDUMP_EXE, "-p", port, "src"}, {"NORV_HOST=no-such-host.invalid"});
  EXPECT_EQ(nowhere.status, 2);
  EXPECT_NE(nowhere.err.find("no-such-host.invalid"), std::string::npos) << nowhere.err;

  // The schema and the rows apart, loaded one after the other, make the same copy; -f writes
  // the same script to a file.
  ProgramResult schema = norvdump({"--schema-only", "src"});
  ProgramResult data = norvdump({"--data-only", "src"});
  ASSERT_EQ(schema.status, 0) << schema.err;
  ASSERT_EQ(data.status, 0) << data.err;
  EXPECT_NE(schema.out.find("CREATE TABLE kinds"), std::string::npos);
  EXPECT_EQ(schema.out.find("INSERT"), std::string::npos);
  EXPECT_NE(data.out.find("INSERT INTO kinds"), std::string::npos);
  EXPECT_EQ(data.out.find("CREATE"), std::string::npos);
  load("viaserver", schema.out);
  load("viaserver", data.out);
  expectSameAnswers("viaserver");
  ProgramResult toFile = norvdump({"-f", root_.file("dump.sql"), "src"});
  ASSERT_EQ(toFile.status, 0) << toFile.err;
  EXPECT_EQ(toFile.out, "");
  EXPECT_EQ(readFile(root_.file("dump.sql")), norvdump({"src"}).out);
  EXPECT_EQ(toFile.err, "");  // no progress when standard error is no terminal
}

// With standard error on a terminal, each table shows with its rows as they are counted.
TEST_F(DumpTest, ProgressOnATerminal) {
  int fd = -1;
  pid_t pid = forkpty(&fd, nullptr, nullptr, nullptr);
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    std::string port = std::to_string(server_.port);
    std::string out = root_.file("dump.sql");
    execl(NORVDUMP_EXE, "norvdump", "-h", "127.0.0.1", "-p", port.c_str(), "-f", out.c_str(), "src",
          nullptr);
    _exit(127);
  }
  std::string shown;
  char chunk[4096];
  for (int waited = 0; waited < 10000; waited += 20) {
    struct pollfd pfd = {fd, POLLIN, 0};
    if (poll(&pfd, 1, 20) <= 0) continue;
    ssize_t n = read(fd, chunk, sizeof chunk);
    if (n <= 0) break;  // norvdump has ended and closed the terminal
    shown.append(chunk, static_cast<size_t>(n));
  }
  int status = -1;
  waitpid(pid, &status, 0);
  close(fd);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << shown;
  EXPECT_NE(shown.find("\rnorvdump: kinds: 8 rows\r\n"), std::string::npos) << shown;
  EXPECT_NE(shown.find("\rnorvdump: empty: 0 rows\r\n"), std::string::npos) << shown;
}

TEST(DumpCommandTest, UsageAndRefusals) {
  ProgramResult help = runProgram({NORVDUMP_EXE, "--help"}, {});
  EXPECT_EQ(help.status, 0);
  EXPECT_EQ(
      help.out.rfind("Usage: norvdump [-h host] [-p port] [-u user] [--postgres] database", 0), 0u);
  EXPECT_EQ(help.err, "");
  static const std::vector<std::string> kBad[] = {
      {},                               // no database
      {"-p"},                           // option without its value
      {"-p", "0", "db"},                // not a port
      {"--frobnicate", "db"},           // unknown option
      {"--files", "/nonexistent/dir"},  // unreadable directory
      {"-p", "1", "db"},                // no server there
      {"--schema-only", "--data-only", "db"},
      {"--postgres", "--encoding", "EBCDIC", "db"},
      {"--encoding", "LATIN1", "db"},  // only PostgreSQL scripts have one
      {"-f", "/nonexistent/dir/out.sql", "db"},
  };
  for (const std::vector<std::string>& args : kBad) {
    std::vector<std::string> argv = {NORVDUMP_EXE};
    argv.insert(argv.end(), args.begin(), args.end());
    ProgramResult result = runProgram(argv, {});
    SCOPED_TRACE(args.empty() ? "(none)" : args[0]);
    EXPECT_EQ(result.status, 2);
    EXPECT_NE(result.err, "");
    EXPECT_EQ(result.out, "");
  }
}

}  // namespace
