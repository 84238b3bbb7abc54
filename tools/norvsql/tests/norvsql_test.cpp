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

// ---- The terminal ----------------------------------------------------------------------------

// norvsql on a pseudo-terminal: what is typed goes in, what it shows is collected.
class Terminal {
 public:
  Terminal(int port, const std::string& home = "/nonexistent") {
    pid_ = forkpty(&fd_, nullptr, nullptr, nullptr);
    if (pid_ == 0) {
      setenv("USER", "tester", 1);
      setenv("HOME", home.c_str(), 1);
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
  // Collects output until `text` shows up after the first `from` bytes (bounded wait). True
  // when it did.
  bool waitFor(const std::string& text, size_t from = 0) {
    for (int waited = 0; waited < 10000; waited += 20) {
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

}  // namespace
