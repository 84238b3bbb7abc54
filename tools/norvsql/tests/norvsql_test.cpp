// tools/norvsql/tests/norvsql_test.cpp -- norvsql: how it finds statements, its script mode
// (output, failures and their lines, exit statuses, -s, -c, many statements in flight) and its
// terminal mode through a pseudo-terminal, against a real norvd.
#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "result_format.h"
#include "statement_text.h"
#include "tests/support/run_program.h"
#include "tests/support/server_harness.h"

namespace {

// ---- Finding statements ------------------------------------------------------------------

TEST(StatementText, ScriptLines) {
  static const struct Case {
    const char* line;
    bool skipped;
    const char* statement;  // when not skipped
  } kCases[] = {
      {"", true, ""},
      {"   \t ", true, ""},
      {"-- a comment", true, ""},
      {"  # another", true, ""},
      {"select a from t", false, "select a from t"},
      {"select a from t;", false, "select a from t"},
      {"select a from t ;  \r", false, "select a from t"},
      {"select a from t;;", false, "select a from t;"},  // only one ";" is dropped
      {"insert into t values ('a;')", false, "insert into t values ('a;')"},
      {"insert into t values ('x;", false, "insert into t values ('x;"},  // in the string
      {"insert into t values ('it\\'s;", false, "insert into t values ('it\\'s;"},
      {"insert into t values ('--', '#');", false, "insert into t values ('--', '#')"},
      {"-x", false, "-x"},
  };
  for (const Case& c : kCases) {
    EXPECT_EQ(c.skipped, isSkippedLine(c.line)) << c.line;
    if (!c.skipped) {
      EXPECT_EQ(c.statement, scriptStatement(c.line)) << c.line;
    }
  }
}

TEST(StatementText, TerminalLinesEndStatementsAtSemicolonsOutsideStrings) {
  static const struct Case {
    std::vector<std::string> lines;
    std::vector<std::string> statements;
    std::string pending;  // left over after the lines
  } kCases[] = {
      {{"select a", "  from t;"}, {"select a\n  from t"}, ""},
      {{"select 1; select 2;", "select"}, {"select 1", "select 2"}, "select"},
      {{"insert into t values ('a;", "-- data", "b');"},
       {"insert into t values ('a;\n-- data\nb')"},
       ""},
      {{"select a", "-- a comment", "# another", "from t;"}, {"select a\nfrom t"}, ""},
      {{"select 1; -- select 2;", "select '--' from t; --"},
       {"select 1", "select '--' from t"},
       ""},
      {{"select a\r", "from t where a = 'x\r", "y';\r"},
       {"select a\nfrom t where a = 'x\r\ny'"},
       ""},
      {{"select a from t # first; second", "where a = '#;';"},
       {"select a from t \nwhere a = '#;'"},
       ""},
      {{"insert into t values ('\\';');"}, {"insert into t values ('\\';')"}, ""},
      {{";", "  ;  ", ""}, {}, ""},
  };
  for (const Case& c : kCases) {
    std::string pending;
    QuoteState state;
    std::vector<std::string> done;
    for (const std::string& line : c.lines) takeTerminalLine(line, &pending, &state, &done);
    EXPECT_EQ(c.statements, done) << c.lines[0];
    EXPECT_EQ(c.pending, pending) << c.lines[0];
  }
}

TEST(StatementText, ScriptsEndStatementsAtSemicolonsOrWhereTheNextStatementStarts) {
  static const struct Case {
    std::vector<std::string> lines;
    std::vector<std::string> pieces;  // "N: text", "N: \\cmd" for commands, "N: quit"
  } kCases[] = {
      // The schema file: one statement over five lines, then one a line without ";".
      {{"create table t2 (", "  a int,", "  b char(20) -- the name", "  c real", ");",
        "insert into t2 values (1, 'x;y', 1.5)", "INSERT into t2 values (2, 'z', 2)"},
       {"1: create table t2 (\n  a int,\n  b char(20) \n  c real\n)",
        "6: insert into t2 values (1, 'x;y', 1.5)", "7: INSERT into t2 values (2, 'z', 2)"}},
      {{"select a", "  from t", "where a = 1", "# a comment", "select b from t; select c",
        "from t;"},
       {"1: select a\n  from t\nwhere a = 1", "5: select b from t", "5: select c\nfrom t"}},
      // A string runs over lines; a keyword inside it starts nothing. (The runner stops at quit.)
      {{"insert into t values ('two", "select lines')", "\\d t", "select a from t", "quit",
        "select never"},
       {"1: insert into t values ('two\nselect lines')", "3: \\d t", "4: select a from t",
        "5: quit", "6: select never"}},
      {{"select a from t;;", "  ;  ", "", "selectx y", "select z"},
       {"1: select a from t", "4: selectx y", "5: select z"}},
  };
  for (const Case& c : kCases) {
    ScriptSplitter splitter;
    std::vector<ScriptPiece> pieces;
    long lineNo = 0;
    for (const std::string& line : c.lines) splitter.takeLine(line, ++lineNo, &pieces);
    splitter.finish(&pieces);
    std::vector<std::string> got;
    for (const ScriptPiece& piece : pieces)
      got.push_back(std::to_string(piece.line) + ": " +
                    (piece.kind == ScriptPiece::QUIT ? "quit" : piece.text));
    EXPECT_EQ(c.pieces, got) << c.lines[0];
  }
}

TEST(ResultFormat, DisplayWidthCountsColumnsNotBytes) {
  EXPECT_EQ(3u, displayWidth("abc"));
  EXPECT_EQ(9u, displayWidth("ünïcödé ✓"));
  EXPECT_EQ(4u, displayWidth("日本"));
  EXPECT_EQ(2u, displayWidth("😀"));
  EXPECT_EQ(1u, displayWidth("e\u0301"));   // e and a combining accent
  EXPECT_EQ(2u, displayWidth("\xff\xfe"));  // stray bytes
}

TEST(ResultFormat, CsvAndJsonFieldsKeepEveryValueApart) {
  TextTable table;
  table.header = {"k", "t", "r"};
  table.numeric = {true, false, true};
  table.rows = {{"1", "plain", "1.5"}, {"-2", "a,\"b\"\nc", nullptr}, {nullptr, "", "inf"}};
  OutputSettings csv;
  csv.format = FORMAT_CSV;
  OutputSettings json;
  json.format = FORMAT_JSON;
  static const struct Case {
    const OutputSettings* settings;
    const char* want;
  } kCases[] = {
      {&csv, "k,t,r\r\n1,plain,1.5\r\n-2,\"a,\"\"b\"\"\nc\",\r\n,\"\",inf\r\n"},
      {&json,
       "[\n{\"k\":1,\"t\":\"plain\",\"r\":1.5},\n{\"k\":-2,\"t\":\"a,\\\"b\\\"\\nc\",\"r\":null},"
       "\n{\"k\":null,\"t\":\"\",\"r\":\"inf\"}\n]\n"},
  };
  for (const Case& c : kCases) {
    char* text = nullptr;
    size_t size = 0;
    FILE* out = open_memstream(&text, &size);
    writeTable(out, table, *c.settings);
    fclose(out);
    EXPECT_EQ(c.want, std::string(text, size));
    free(text);
  }
}

// ---- Against a server ----------------------------------------------------------------------

class NorvsqlTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(server_.start(root_.path())) << server_.stderrText();
    ASSERT_EQ(0, mkdir(root_.file("norvdb/db").c_str(), 0755));
  }
  void TearDown() override {
    server_.stop();
    EXPECT_FALSE(server_.sanitizerReported()) << server_.stderrText();
  }

  // Runs norvsql with `args` (the server's port given with -p), `input` on standard input.
  ProgramResult run(std::vector<std::string> args, const std::string& input = "") {
    args.insert(args.begin(),
                {NORVSQL_PATH, "-h", "127.0.0.1", "-p", std::to_string(server_.port)});
    return runProgram(args, {"NORV_TCP_PORT=1", "USER=tester", "NORV_HOST"}, input, 120);
  }
  std::string writeScript(const std::string& text) {
    std::string path = root_.file("script.sql");
    EXPECT_TRUE(norvtest::writeFile(path, text));
    return path;
  }

  norvtest::TestRoot root_;
  norvtest::TestServer server_;
};

TEST_F(NorvsqlTest, ScriptOutputEscapesValuesAndReportsFailuresByLine) {
  const std::string script =
      "create table t (a int, b char(20), c real);\n"
      "insert into t values (1, 'tab\\there', 1.5)\n"
      "# a comment\n"
      "insert into t values (2, 'new\\nline', null);\n"
      "\n"
      "insert into t values (3, 'back\\\\slash', 2)\n"
      "-- another comment\n"
      "insert into t values (null, 'semi;colon # -- ', 0)\n"
      "select a, b, c from t\n"
      "select nosuch from t\n"
      "insert into t values (1, 2, 3, 4)\n";
  const std::string want =
      "a\tb\tc\n"
      "1\ttab\\there\t1.5\n"
      "2\tnew\\nline\t\\N\n"
      "3\tback\\\\slash\t2\n"
      "\\N\tsemi;colon # -- \t0\n";
  // From a file, from a pipe, and statement by statement with -s until the first failure.
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"-f", writeScript(script), "db"},
        std::vector<std::string>{"db"}}) {
    SCOPED_TRACE(args[0]);
    ProgramResult r = run(args, args[0] == "db" ? script : "");
    EXPECT_EQ(1, r.status) << r.err;
    EXPECT_EQ(want, r.out);
    EXPECT_EQ(0u, r.err.find("line 10: ERROR: Unknown field \"t.nosuch\"\nline 11: ERROR: "))
        << r.err;
    EXPECT_EQ(std::string::npos, r.err.find("line 12")) << r.err;
    ASSERT_EQ(0, run({"-c", "drop table t", "db"}).status);
  }
  ProgramResult r = run({"-s", "db"}, script);
  EXPECT_EQ(1, r.status);
  EXPECT_EQ(want, r.out);
  EXPECT_EQ("line 10: ERROR: Unknown field \"t.nosuch\"\n", r.err);
}

TEST_F(NorvsqlTest, OverlongOrZeroByteLinesAreRefusedWholeAndNeverSplit) {
  ASSERT_EQ(0,
            run({"-c", "create table victim (a int)", "-c", "insert into victim values (7)", "db"})
                .status);
  // The tail past one packet reads as a statement of its own if the line were ever cut.
  std::string padded = "select a from victim" + std::string(32767 - 20, ' ') + "delete from victim";
  padded += std::string(100000 - padded.size(), ' ');
  ASSERT_EQ(100000u, padded.size());
  for (bool bulk : {true, false}) {
    SCOPED_TRACE(bulk ? "in flight" : "-s");
    std::vector<std::string> args = {"db"};
    if (!bulk) args.insert(args.begin(), "-s");
    const std::string zeroByte("delete from victim\0 where a = 8", 32);
    ProgramResult r =
        run(args, "select a from victim\n" + padded + "\n" + zeroByte + "\nselect a from victim\n");
    EXPECT_EQ(1, r.status);
    EXPECT_EQ(bulk ? "line 2: ERROR: Query too long for one packet\n"
                     "line 3: ERROR: Statement contains a zero byte\n"
                   : "line 2: ERROR: Query too long for one packet\n",
              r.err);
    EXPECT_EQ(bulk ? "a\n7\na\n7\n" : "a\n7\n", r.out);  // -s stops at the refusal
  }
}

TEST_F(NorvsqlTest, ExitStatusesAndOptions) {
  ASSERT_EQ(0, run({"-c", "create table t (a int primary key)", "db"}).status);
  static const struct Case {
    std::vector<std::string> args;
    std::string input;
    int status;
    std::string out;      // exact, when not "*"
    std::string errPart;  // contained in standard error
  } kCases[] = {
      {{"-c", "insert into t values (1)", "-c", "select a from t;", "db"}, "", 0, "a\n1\n", ""},
      {{"-c", "insert into t values (1)", "-c", "select a from t", "db"},
       "",
       1,
       "a\n1\n",
       "line 1: ERROR: Non unique key value"},
      // -c statements run instead of standard input.
      {{"-c", "select a from t", "db"}, "insert into t values (2)\n", 0, "a\n1\n", ""},
      {{"db"}, "   \n-- nothing\n", 0, "", ""},
      {{"db"}, "select a from t\n  QUIT ;\nselect nosuch from t\n", 0, "a\n1\n", ""},
      {{"db"}, "select a from t\n\\q\nselect nosuch from t\n", 0, "a\n1\n", ""},
      {{"-f", "-", "db"}, "select a from t\n", 0, "a\n1\n", ""},
      {{"nodb"}, "select a from t\n", 2, "", "ERROR: Unknown database \"nodb\""},
      {{"-u", "", "db"}, "", 2, "", "ERROR: Bad handshake"},
      {{"-p", "x", "db"}, "", 2, "", "bad port"},
      {{"-q", "db"}, "", 2, "", "unknown option -q"},
      {{"db", "other"}, "", 2, "", "more than one database"},
      {{}, "", 2, "", "no database given"},
      {{"-f", "/nonexistent/file", "db"}, "", 2, "", "cannot open"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.args.empty() ? "(no arguments)" : c.args.back());
    ProgramResult r = run(c.args, c.input);
    EXPECT_EQ(c.status, r.status) << r.err;
    EXPECT_EQ(c.out, r.out);
    EXPECT_NE(std::string::npos, r.err.find(c.errPart)) << r.err;
  }
  // No server: status 2. The host comes from -h, else NORV_HOST, else localhost.
  ProgramResult r = runProgram({NORVSQL_PATH, "-p", "1", "db"}, {"NORV_HOST"}, "", 30);
  EXPECT_EQ(2, r.status);
  EXPECT_NE(std::string::npos, r.err.find("ERROR: Can't connect to NORV server on localhost"))
      << r.err;
  r = runProgram({NORVSQL_PATH, "-p", "1", "db"}, {"NORV_HOST=127.0.0.1"}, "", 30);
  EXPECT_NE(std::string::npos, r.err.find("ERROR: Can't connect to NORV server on 127.0.0.1"))
      << r.err;
  // --help wins over everything else and needs no server.
  r = runProgram({NORVSQL_PATH, "-p", "1", "--help", "db"}, {}, "", 30);
  EXPECT_EQ(0, r.status);
  EXPECT_EQ(0u, r.out.find("usage: norvsql [-h host] [-p port] [-u user] [-c statement]..."));
  EXPECT_EQ("", r.err);
}

TEST_F(NorvsqlTest, StatementsInFlightReportEveryFailureAtItsLine) {
  // Many more statements than the window holds; duplicates at known lines, and a SELECT whose
  // rows must come out where it stands.
  std::string script = "create table t (k int primary key, v char(10))\n";
  std::string wantErr;
  const int kLines = 6000;
  for (int line = 2; line <= kLines; ++line) {
    if (line == 3000) {
      script += "select k from t where k < 3\n";
    } else if (line % 500 == 0) {
      script += "insert into t values (2, 'again')\n";
      wantErr += "line " + std::to_string(line) + ": ERROR: Non unique key value in field 'k'\n";
    } else {
      script += "insert into t values (" + std::to_string(line) + ", 'v')\n";
    }
  }
  script += "select k from t where k > " + std::to_string(kLines - 2) + "\n";
  ProgramResult r = run({"db"}, script);
  EXPECT_EQ(1, r.status);
  EXPECT_EQ(wantErr, r.err);
  EXPECT_EQ("k\n2\nk\n" + std::to_string(kLines - 1) + "\n", r.out);  // line 6000 failed
}

TEST_F(NorvsqlTest, SchemaFilesLoadAndScriptsRunCommandsAndFormats) {
  // A schema file as people write them: statements over several lines, ";" at their ends,
  // comments, backslash commands; errors named by the line their statement starts on.
  const std::string schema =
      "-- the schema\n"
      "create table t2 (\n"
      "  id int primary key,\n"
      "  name char(20) not null,  -- shown\n"
      "  height real\n"
      ");\n"
      "insert into t2 values (1, 'a;b', 1.5); insert into t2 values (2, 'two\n"
      "lines', null);\n"
      "insert into t2 values (3, 'c', 2)\n"
      "\\d t2\n"
      "select id, name\n"
      "  from T2\n"
      "  where id = 1;\n"
      "select id from t2 where id = 3\n";
  ProgramResult r = run({"-f", writeScript(schema), "db"});
  EXPECT_EQ(1, r.status);
  EXPECT_EQ(
      "Field\tType\tLength\tNot Null\tKey\n"
      "id\tint\t4\tyes\tprimary\n"
      "name\tchar\t20\tyes\t\n"
      "height\treal\t8\tno\t\n"
      "id\n3\n",
      r.out);
  EXPECT_EQ(
      "line 11: ERROR: Error reading table \"T2\" definition\n"
      "HINT: there is no table \"T2\" in this database; names are case-sensitive (\\d lists the "
      "tables)\n",
      r.err);

  static const struct Case {
    std::vector<std::string> args;
    const char* out;
  } kCases[] = {
      {{"-c", "select id, name, height from t2"},
       "id\tname\theight\n1\ta;b\t1.5\n2\ttwo\\nlines\t\\N\n3\tc\t2\n"},
      {{"-A", "-c", "select id, height from t2"}, "id|height\n1|1.5\n2|\n3|2\n"},
      {{"-F", ";", "-t", "-c", "select id, height from t2 where id < 3"}, "1;1.5\n2;\n"},
      {{"--csv", "-c", "select id, name from t2 where id = 2"}, "id,name\r\n2,\"two\nlines\"\r\n"},
      {{"--json", "-t", "-c", "select id, height from t2 where id > 1"},
       "[\n{\"id\":2,\"height\":null},\n{\"id\":3,\"height\":2}\n]\n"},
      {{"-c", "\\format aligned", "-c", "select id from t2 where id = 1"}, "id\n--\n 1\n(1 row)\n"},
      {{"-c", "\\h drop"}, "DROP TABLE name\n"},
      {{"-c", "\\x", "-c", "\\format aligned", "-c", "select id, name from t2 where id = 3"},
       "-[ RECORD 1 ]\nid   | 3\nname | c\n(1 row)\n"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.args[0]);
    std::vector<std::string> args = c.args;
    args.push_back("db");
    r = run(args);
    EXPECT_EQ(0, r.status) << r.err;
    EXPECT_EQ(c.out, r.out);
  }
}

TEST_F(NorvsqlTest, CopyIncludeAndOutputFiles) {
  ASSERT_EQ(0, run({"-c", "create table t (k int primary key, v char(20), r real)", "db"}).status);
  // A header, a quoted field over two lines, then a row that does not fit at line 5.
  ASSERT_TRUE(norvtest::writeFile(root_.file("in.csv"),
                                  "k,v,r\r\n1,plain,1.5\r\n2,\"multi\nline, \"\"quoted\"\"\",\r\n"
                                  "x,bad,1\r\n4,,1e3\r\n"));
  const std::string copyIn = "\\copy t from '" + root_.file("in.csv") + "' header";
  for (bool stop : {true, false}) {
    SCOPED_TRACE(stop ? "-s" : "in flight");
    ASSERT_EQ(0, run({"-c", "delete from t", "db"}).status);
    std::vector<std::string> args = {"-c", copyIn, "db"};
    if (stop) args.insert(args.begin(), "-s");
    ProgramResult r = run(args);
    EXPECT_EQ(1, r.status);
    EXPECT_EQ("line 5 of " + root_.file("in.csv") + ": ERROR: field 1 (\"x\") is not an INT\n",
              r.err);
    r = run({"-c", "select k, v, r from t order by k", "db"});
    EXPECT_EQ(stop ? "k\tv\tr\n1\tplain\t1.5\n2\tmulti\\nline, \"quoted\"\t\\N\n"
                   : "k\tv\tr\n1\tplain\t1.5\n2\tmulti\\nline, \"quoted\"\t\\N\n4\t\\N\t1000\n",
              r.out);
  }
  // Out again as CSV; \i runs a file; \o sends results to a file.
  ASSERT_TRUE(norvtest::writeFile(root_.file("part.sql"), "select k from t\n  where k = 4;\n"));
  ProgramResult r =
      run({"db"}, "\\copy (select k, v from t where k < 3 order by k) to '" +
                      root_.file("out.csv") + "'\n\\o " + root_.file("o.txt") + "\n\\i " +
                      root_.file("part.sql") + "\n\\o\nselect k from t where k = 1\n");
  EXPECT_EQ(0, r.status) << r.err;
  EXPECT_EQ("k\n1\n", r.out);
  EXPECT_EQ("1,plain\r\n2,\"multi\nline, \"\"quoted\"\"\"\r\n",
            norvtest::readFile(root_.file("out.csv")));
  EXPECT_EQ("k\n4\n", norvtest::readFile(root_.file("o.txt")));
  r = run({"db"}, "\\i /nonexistent.sql\n\\copy t from\n\\nosuch\n");
  EXPECT_EQ(1, r.status);
  EXPECT_EQ(
      "line 1: ERROR: cannot open \"/nonexistent.sql\": No such file or directory\n"
      "line 2: ERROR: usage: \\copy TABLE from FILE [header], \\copy TABLE to FILE [header] or "
      "\\copy (SELECT ...) to FILE [header]\n"
      "line 3: ERROR: unknown command \\nosuch; \\? lists the commands\n",
      r.err);
}

TEST_F(NorvsqlTest, HintsStandBesideTheServersError) {
  ASSERT_EQ(0, run({"-c", "create table t (a int, b char(5))", "db"}).status);
  static const struct Case {
    const char* statement;
    const char* hint;  // contained in the HINT line; "" for none
  } kCases[] = {
      {"select b from t order by a", "ORDER BY takes only fields of the select list"},
      {"select count(*) from t", "no aggregates"},
      {"select a from t where a is null", "no IS NULL"},
      {"select a from t where (a = 1)", "no parentheses"},
      {"insert into t values (4294967296, 'x')", "an INT holds -2147483648 to 2147483647"},
      {"select nosuch from t", ""},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.statement);
    ProgramResult r = run({"-c", c.statement, "db"});
    EXPECT_EQ(1, r.status);
    size_t hint = r.err.find("\nHINT: ");
    EXPECT_EQ(0u, r.err.find("line 1: ERROR: ")) << r.err;
    if (*c.hint == '\0') {
      EXPECT_EQ(std::string::npos, hint) << r.err;
    } else {
      EXPECT_NE(std::string::npos, r.err.find(c.hint, hint)) << r.err;
    }
  }
}

// ---- The terminal ----------------------------------------------------------------------------

// norvsql on a pseudo-terminal: what is typed goes in, what it shows is collected.
class Terminal {
 public:
  // `env`: "NAME=value" settings for norvsql; `rows`: the terminal's height (0: none given).
  Terminal(int port, const std::string& home = "/nonexistent",
           const std::vector<std::string>& env = {}, unsigned short rows = 0) {
    struct winsize size = {rows, 80, 0, 0};
    pid_ = forkpty(&fd_, nullptr, nullptr, rows > 0 ? &size : nullptr);
    if (pid_ == 0) {
      setenv("USER", "tester", 1);
      setenv("HOME", home.c_str(), 1);
      // No locale named: norvsql must still keep typed UTF-8 text.
      for (const char* name : {"LANG", "LC_ALL", "LC_CTYPE", "PAGER"}) unsetenv(name);
      for (const std::string& setting : env) {
        size_t equals = setting.find('=');
        setenv(setting.substr(0, equals).c_str(), setting.substr(equals + 1).c_str(), 1);
      }
      std::string portText = std::to_string(port);
      execl(NORVSQL_PATH, "norvsql", "-h", "127.0.0.1", "-p", portText.c_str(), "db", nullptr);
      _exit(127);
    }
  }
  ~Terminal() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    if (fd_ >= 0) close(fd_);
  }
  bool started() const { return pid_ > 0; }
  // Types `keys`. With the line editor, first waits (bounded) until it has the terminal in its
  // own mode: keys typed while the terminal still echoes by itself would show twice.
  void type(const std::string& keys) {
#ifdef NORVSQL_HAVE_LIBEDIT
    struct termios mode;
    for (int waited = 0; waited < 2000 && tcgetattr(fd_, &mode) == 0 && (mode.c_lflag & ICANON);
         waited += 5)
      usleep(5000);
#endif
    ASSERT_EQ((ssize_t)keys.size(), write(fd_, keys.data(), keys.size()));
  }
  // Ctrl-C at once, whatever mode the terminal is in (while a statement runs it is not the line
  // editor's).
  void interrupt() { ASSERT_EQ(1, write(fd_, "\x03", 1)); }
  // Collects output until `text` shows up after the first `from` bytes (wait bounded by
  // `boundMs`). True when it did.
  bool waitFor(const std::string& text, size_t from = 0, int boundMs = 10000) {
    for (int waited = 0; waited < boundMs; waited += 20) {
      if (shown_.size() >= from && shown_.find(text, from) != std::string::npos) return true;
      struct pollfd pfd = {fd_, POLLIN, 0};
      if (poll(&pfd, 1, 20) > 0) {
        char chunk[4096];
        ssize_t n = read(fd_, chunk, sizeof chunk);
        if (n <= 0) return false;
        shown_.append(chunk, (size_t)n);
      }
    }
    return false;
  }
  // The exit status once it ends (bounded wait); -1 when it did not, 1000 + the signal number
  // when a signal ended it. What it still shows is collected.
  int exitStatus() {
    for (int waited = 0; waited < 10000; waited += 20) {
      int status;
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 1000 + WTERMSIG(status);
      }
      char chunk[4096];
      struct pollfd pfd = {fd_, POLLIN, 0};
      ssize_t n = poll(&pfd, 1, 20) > 0 ? read(fd_, chunk, sizeof chunk) : 0;
      if (n > 0)
        shown_.append(chunk, (size_t)n);
      else
        usleep(20000);  // nothing to read, or the terminal's far end has closed
    }
    return -1;
  }
  size_t rawSize() const { return shown_.size(); }
  // Everything shown, with the terminal's "\r\n" as "\n" and without the "^C" that a terminal
  // in plain line mode echoes for Ctrl-C.
  std::string shown() const {
    std::string text;
    for (size_t pos = 0; pos < shown_.size(); ++pos) {
      if (shown_.compare(pos, 2, "^C") == 0)
        ++pos;
      else if (shown_[pos] != '\r')
        text += shown_[pos];
    }
    return text;
  }

 private:
  int fd_ = -1;
  pid_t pid_ = -1;
  std::string shown_;
};

TEST_F(NorvsqlTest, TerminalSession) {
  ASSERT_EQ(0, run({"-c", "create table t (a int primary key, b char(10), c real)", "-c",
                    "insert into t values (1, 'one', 1.5)", "-c",
                    "insert into t values (22, null, 0)", "db"})
                   .status);
  Terminal term(server_.port);
  ASSERT_TRUE(term.started());
  ASSERT_TRUE(term.waitFor("db> ")) << term.shown();
  EXPECT_NE(std::string::npos, term.shown().find("database \"db\""));

  // One step per row: keys typed, then what the shell shows up to its next prompt.
  static const struct Step {
    const char* keys;
    const char* shown;
  } kSteps[] = {
      {"select a, b\r", "select a, b\ndb-> "},
      {"  from t;\r",
       "  from t;\n"
       " a  b\n"
       "--  ----\n"
       " 1  one\n"
       "22  NULL\n"
       "(2 rows)\n"
       "db> "},
      {"select nosuch from t;\r", "select nosuch from t;\nERROR: Unknown field \"t.nosuch\"\ndb> "},
      {"insert into t values (3, 'a;b', 2); -- a comment\r",
       "insert into t values (3, 'a;b', 2); -- a comment\nOK\ndb> "},
      {"\\d\r", "\\d\nTable\n-----\nt\n(1 row)\ndb> "},
      {"\\d t\r",
       "\\d t\n"
       "Field  Type  Length  Not Null  Key\n"
       "-----  ----  ------  --------  -------\n"
       "a      int        4  yes       primary\n"
       "b      char      10  no\n"
       "c      real       8  no\n"
       "(3 rows)\n"
       "db> "},
      // A line that starts a statement ends the one left open without ";".
      {"insert into t values (4, 'x', 1)\r", "insert into t values (4, 'x', 1)\ndb-> "},
      {"select a from t where a = 4;\r",
       "select a from t where a = 4;\nOK\na\n-\n4\n(1 row)\ndb> "},
      {"select a fr\x03", "select a fr\ndb> "},  // Ctrl-C abandons the line
      {"\\c nodb\r", "\\c nodb\nERROR: Unknown database \"nodb\"\ndb> "},
  };
  for (const Step& step : kSteps) {
    size_t before = term.rawSize();
    std::string shownBefore = term.shown();
    std::string keys = step.keys;
    if (keys.back() == '\x03') {
      // The terminal drops typed keys not yet read when Ctrl-C comes: let them be read first.
      term.type(keys.substr(0, keys.size() - 1));
      ASSERT_TRUE(term.waitFor(keys.substr(0, keys.size() - 1), before)) << term.shown();
      keys = "\x03";
    }
    term.type(keys);
    ASSERT_TRUE(term.waitFor("> ", before + 1)) << term.shown();
    EXPECT_EQ(step.shown, term.shown().substr(shownBefore.size())) << step.keys;
  }
  term.type("\\q\r");
  EXPECT_EQ(0, term.exitStatus()) << term.shown();
}

// Ctrl-C while a statement runs sends the cancel request: the statement's reply is the server's
// error line, and the shell goes on with the same connection.
TEST_F(NorvsqlTest, CtrlCCancelsTheRunningStatement) {
  server_.stop();  // again, with statements on the worker pool
  ASSERT_TRUE(server_.start(root_.path(), {{"NORV_WORKERS", "4"}})) << server_.stderrText();
  std::string fill = "create table wide (v int)\n";
  for (int value = 1; value <= 1000; ++value)
    fill += "insert into wide values (" + std::to_string(value) + ")\n";
  ASSERT_EQ(0, run({"db"}, fill).status);

  Terminal term(server_.port);
  ASSERT_TRUE(term.started());
  ASSERT_TRUE(term.waitFor("db> ")) << term.shown();
  const std::string join =
      "select a.v from wide a, wide b, wide c where a.v < b.v and b.v < c.v and c.v < a.v;";
  size_t before = term.rawSize();
  term.type(join + "\r");
  ASSERT_TRUE(term.waitFor("< a.v;", before)) << term.shown();  // the echo wraps at 80 columns
  // A request that comes before the statement reaches a worker does nothing: Ctrl-C again until
  // the reply shows (bounded).
  bool cancelled = false;
  for (int tries = 0; tries < 100 && !cancelled; ++tries) {
    term.interrupt();
    cancelled = term.waitFor("ERROR: Statement cancelled", before, 200);
  }
  ASSERT_TRUE(cancelled) << term.shown();
  ASSERT_TRUE(term.waitFor("db> ", before)) << term.shown();

  before = term.rawSize();
  term.type("select v from wide where v = 7;\r");
  ASSERT_TRUE(term.waitFor("(1 row)", before)) << term.shown();
  term.type("\\q\r");
  EXPECT_EQ(0, term.exitStatus()) << term.shown();
}

#ifdef NORVSQL_HAVE_LIBEDIT
TEST_F(NorvsqlTest, TerminalHistoryOutlivesTheSession) {
  {
    Terminal term(server_.port, root_.path());
    ASSERT_TRUE(term.waitFor("db> "));
    term.type("\\l\r");
    ASSERT_TRUE(term.waitFor("(1 row)"));
    term.type("\\q\r");
    EXPECT_EQ(0, term.exitStatus());
  }
  Terminal term(server_.port, root_.path());
  ASSERT_TRUE(term.waitFor("db> "));
  size_t before = term.rawSize();
  term.type("\x1b[A\x1b[A\r");  // two lines back: \l
  EXPECT_TRUE(term.waitFor("(1 row)", before)) << term.shown();
}
#endif

#ifdef NORVSQL_HAVE_LIBEDIT
TEST_F(NorvsqlTest, TerminalKeepsTypedTextCompletesAndRecallsWholeStatements) {
  ASSERT_EQ(0, run({"-c", "create table words (id int, term char(40))", "db"}).status);
  ASSERT_TRUE(norvtest::writeFile(root_.file(".norvsqlrc"), "\\timing on\n"));
  Terminal term(server_.port, root_.path());
  ASSERT_TRUE(term.waitFor("db> ")) << term.shown();
  static const struct Step {
    const char* keys;
    const char* shown;  // contained in what the step shows
  } kSteps[] = {
      {"insert into words values (1, 'ünïcödé ✓');\r", "OK\nTime: "},
      {"insert into words values (22, '日本語');\r", "OK\nTime: "},
      // Display width keeps the columns straight.
      {"select term, id from words;\r",
       "term       id\n---------  --\nünïcödé ✓   1\n日本語     22\n(2 rows)\nTime: "},
      {"\\timing off\r", "Timing is off."},
      // Tab completes a keyword and a table name.
      {"sel\tid fr\twor\twhere id = 1;\r", "ds where id = 1;\nid\n--\n 1\n(1 row)\n"},
      {"select id\rfrom words where id = 22;\r", "22\n(1 row)"},
      {"\x1b[A", "select id from words where id = 22;"},
      {"\x15select id from Words;\r", "HINT: there is no table \"Words\""},
  };
  for (const Step& step : kSteps) {
    size_t before = term.rawSize();
    std::string shownBefore = term.shown();
    term.type(step.keys);
    // Until the next prompt "db> " (a statement's second line has "db-> "), the recalled line,
    // or the hint after the line that Ctrl-U cleared.
    const char* until = step.keys[0] == '\x1b' ? "22;" : step.keys[0] == '\x15' ? "HINT" : "db> ";
    ASSERT_TRUE(term.waitFor(until, before + 1)) << term.shown();
    EXPECT_NE(std::string::npos, term.shown().find(step.shown, shownBefore.size()))
        << step.keys << "\n"
        << term.shown().substr(shownBefore.size());
  }
  term.type("\\q\r");
  EXPECT_EQ(0, term.exitStatus());
  ProgramResult r = run({"-c", "select term from words where id = 1", "db"});
  EXPECT_EQ("term\nünïcödé ✓\n", r.out);  // stored byte for byte
}
#endif

TEST_F(NorvsqlTest, TerminalPagesResultsTallerThanItself) {
  std::string script = "create table t (k int)\n";
  for (int k = 1; k <= 10; ++k) script += "insert into t values (" + std::to_string(k) + ")\n";
  ASSERT_EQ(0, run({"db"}, script).status);
  Terminal term(server_.port, "/nonexistent", {"PAGER=sed 's/^/paged: /'"}, 8);
  ASSERT_TRUE(term.waitFor("db> ")) << term.shown();
  size_t before = term.rawSize();
  term.type("select k from t where k = 1;\r");
  ASSERT_TRUE(term.waitFor("db> ", before + 1)) << term.shown();
  EXPECT_EQ(std::string::npos, term.shown().find("paged: ")) << term.shown();
  before = term.rawSize();
  term.type("select k from t;\r");
  ASSERT_TRUE(term.waitFor("db> ", before + 1)) << term.shown();
  EXPECT_NE(std::string::npos, term.shown().find("paged: (10 rows)\n")) << term.shown();
  term.type("\\q\r");
  EXPECT_EQ(0, term.exitStatus());
}

}  // namespace
