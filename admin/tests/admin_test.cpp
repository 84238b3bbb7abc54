// admin/tests/admin_test.cpp -- norvadmin's command lines, texts, streams and exit statuses:
// against a scripted fake server (which records every packet it receives) and against the real
// norvd when this build has one.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "fake_server.h"
#include "norvd_process.h"
#include "tests/support/run_program.h"
#include "tests/support/temp_dir.h"

namespace {

// usage() prints "where command =" without a newline, so the tab and "drop" follow on the same
// line. main prints "\n" first, hence "\n" + USAGE in the tests.
const std::string USAGE =
    "\n\nusage : norvadmin [-h host] [-q] <Command>\n\n"
    "where command =\t drop DatabaseName\n"
    "\t\t create DatabaseName\n"
    "\t\t shutdown\n"
    "\t\t reload\n"
    "\t\t version\n"
    "\t\t password UserName  (sets it in norv.users under NORV_HOME; -W: ask for yours)\n"
    "\n -q\tQuiet mode.  No verification of commands.\n\n";

// The name "db" is part of the text, so a test that expects this prompt has to drop a database of
// that name. No newline ends it: the answer is read from the input and not echoed, so the next
// output follows directly.
const std::string DROP_PROMPT =
    "\n\nDropping the database is potentially a very bad thing to do.\n"
    "Any data stored in the database will be destroyed.\n\n"
    "Do you really want to drop the \"db\" database?  [Y/N] ";

const std::string DROP_ABORTED = "\n\nOK, aborting database drop!\n\n";

// Runs norvadmin with `args` against the server on `port`, as user "tester", without NORV_HOST
// and without debug levels.
ProgramResult admin(const std::vector<std::string>& args, int port, const std::string& input = "",
                    std::vector<std::string> env = {}) {
  std::vector<std::string> argv = {NORVADMIN_PATH};
  argv.insert(argv.end(), args.begin(), args.end());
  // NAME=value sets a variable, a bare NAME removes it.
  std::vector<std::string> changes = {"NORV_TCP_PORT=" + std::to_string(port), "USER=tester",
                                      "NORV_HOST", "NORV_DEBUG", "TALBREN_DEBUG"};
  // Added last so that a test can override a default: {"USER"} undoes "USER=tester".
  changes.insert(changes.end(), env.begin(), env.end());
  return runProgram(argv, changes, input);
}

std::string failed(const std::string& serverText) {
  return "\nNorv Command failed!\nServer error = " + serverText + "\n\n";
}

// A refusal, with the line naming the user name that was sent.
std::string refusedAs(const std::string& user) {
  // commandFailed() adds this line only when the server text contains "Permission denied"; the
  // wording here is the one for a run with USER set.
  return failed("Permission denied") + "The user name sent was \"" + user +
         "\", taken from USER.\n";
}

// What the server records when the tool connects but sends no command: the user line, the Quit
// from norvClose(), the end of the connection.
const std::vector<std::string> HANDSHAKE_AND_QUIT = {"tester\n", "1:\n", "<closed>"};

// ---- Against the fake server -------------------------------------------------------------

TEST(AdminCommandLine, HelpPrintsUsageWithoutConnecting) {
  // main searches all words for --help before it reads options, so it wins after a host and after
  // a command word alike; "create --help" creates nothing.
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"--help"}, {"-h", "127.0.0.1", "--help"}, {"create", "--help"}}) {
    FakeServer server(answerCommands({}));
    ProgramResult r = admin(args, server.port());
    EXPECT_EQ(0, r.status);
    EXPECT_EQ("\n" + USAGE, r.out);
    EXPECT_EQ("", r.err);
    EXPECT_TRUE(server.received().empty());
  }
}

TEST(AdminCommandLine, VersionWithoutConnecting) {
  FakeServer server(answerCommands({}));
  ProgramResult r = admin({"-h", "127.0.0.1", "--version"}, server.port());
  EXPECT_EQ(0, r.status);
  EXPECT_EQ("norvadmin 1.0.16 for OS/2\n", r.out);
  EXPECT_TRUE(server.received().empty());
}

TEST(AdminCommandLine, RefusalWithoutUserNamesTheFallback) {
  FakeServer server([](FakeConn& conn) {
    // Accepts the login and refuses the command itself, so the message comes from commandFailed()
    // and not from the failed-connect branch.
    if (!fakeHandshake(conn) || !conn.recv(nullptr)) return;
    conn.send("-1:Permission denied\n");
    if (conn.recv(nullptr)) conn.recv(nullptr, 2000);
  });
  ProgramResult r = admin({"reload"}, server.port(), "", {"USER"});
  EXPECT_EQ(1, r.status);
  EXPECT_EQ("\n" + failed("Permission denied") +
                "The user name sent was \"Norv\", the built-in fallback (USER is not set).\n",
            r.out);
  ASSERT_TRUE(server.waitScripts(1));
  EXPECT_EQ("Norv\n", server.received().at(0));
}

TEST(AdminCommandLine, UsageErrors) {
  static const struct Case {
    std::vector<std::string> args;
    bool connects;  // the usage text comes only after connecting
  } kCases[] = {
      {{}, false},
      {{"-q"}, true},  // too few words for an option: a command word
      {{"-h"}, true},
      {{"-h", "127.0.0.1"}, true},
      {{"-h", "127.0.0.1", "-q"}, true},             // nothing left after the options
      {{"-q", "-h", "127.0.0.1", "version"}, true},  // -q before -h: "-h" is the command word
      {{"create"}, true},
      {{"create", "a", "b"}, true},
      {{"drop"}, true},
      {{"shutdown", "now"}, true},
      {{"reload", "x"}, true},
      {{"version", "x"}, true},
      {{"Version"}, true},  // commands are case-sensitive
      {{"status"}, true},
  };
  for (const Case& c : kCases) {
    std::string line;
    for (const std::string& a : c.args) line += a + " ";
    SCOPED_TRACE(line);
    FakeServer server(answerCommands({}));
    ProgramResult r = admin(c.args, server.port());
    EXPECT_EQ(1, r.status);
    EXPECT_EQ("\n" + USAGE, r.out);
    EXPECT_EQ("", r.err);
    if (c.connects) {
      ASSERT_TRUE(server.waitScripts(1));
      EXPECT_EQ(HANDSHAKE_AND_QUIT, server.received());
    } else {
      EXPECT_TRUE(server.received().empty());
    }
  }
}

TEST(AdminCommandLine, VersionReport) {
  FakeServer server(answerCommands({}));
  const std::string port = std::to_string(server.port());
  // The port line has no "(default)" because admin() sets NORV_TCP_PORT. Of the two leading
  // newlines one comes from main, the other from printVersion().
  auto report = [&](const std::string& connection, const std::string& user) {
    return "\n\nVersion Details :-\n\n"
           "\tnorvadmin version \t1.0.16 for OS/2\n"
           "\tNorv connection \t" +
           connection +
           "\n"
           "\tNorv server version \t1.0.16 for OS/2\n"
           "\tNorv protocol version \t6\n"
           "\tNorv TCP socket \t" +
           port +
           "\n"
           "\tNorv root user \t\t" +
           user +
           "\n"
           "\tHost Architecture\tOS/2 32Bit\n";
  };
  ProgramResult r = admin({"version"}, server.port());
  EXPECT_EQ(0, r.status) << r.err;
  EXPECT_EQ(report("localhost via TCP/IP", "tester"), r.out);
  EXPECT_EQ("", r.err);

  r = admin({"-h", "127.0.0.1", "version"}, server.port());
  EXPECT_EQ(report("127.0.0.1 via TCP/IP", "tester"), r.out);
  r = admin({"version"}, server.port(), "", {"NORV_HOST=127.0.0.1"});
  EXPECT_EQ(report("127.0.0.1 via TCP/IP", "tester"), r.out);

  // Without USER the report names "Norv", the name the tool also connected with.
  r = admin({"version"}, server.port(), "", {"USER"});
  EXPECT_EQ(report("localhost via TCP/IP", "Norv"), r.out);
  // Each run leaves three records (user line, Quit, close), so 0 to 8 belong to the first three
  // runs and 9 is the user line of the fourth, the one without USER.
  ASSERT_TRUE(server.waitScripts(4));
  EXPECT_EQ("Norv\n", server.received().at(9));
}

TEST(AdminCommandLine, DropAsksFirst) {
  // Only the first character of the answer counts: "yes" drops, " y" does not. The -q rows have
  // empty input, which would abort the drop if the question were still asked.
  static const struct Case {
    std::vector<std::string> args;
    std::string input;
    bool dropped;
  } kCases[] = {
      {{"drop", "db"}, "n\n", false},
      {{"drop", "db"}, "", false},  // no answer at all
      {{"drop", "db"}, "yes\n", true},
      {{"drop", "db"}, "Y\n", true},
      {{"drop", "db"}, " y\n", false},
      {{"-q", "drop", "db"}, "", true},
      {{"-h", "127.0.0.1", "-q", "drop", "db"}, "", true},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.args.size() == 2 ? "answer '" + c.input + "'" : c.args[c.args.size() - 3]);
    FakeServer server(answerCommands({{8, {"-100:\n"}}}));
    ProgramResult r = admin(c.args, server.port(), c.input);
    EXPECT_EQ(0, r.status);
    bool quiet = c.args.size() > 2;
    std::string prompt = quiet ? "" : DROP_PROMPT;
    EXPECT_EQ("\n" + prompt + (c.dropped ? "" : DROP_ABORTED), r.out);
    EXPECT_EQ(c.dropped ? "Database \"db\" dropped\n" : "", r.err);
    ASSERT_TRUE(server.waitScripts(1));
    // The tool connects before it asks, so a declined drop still records the login and the Quit;
    // only "8:db" is absent.
    std::vector<std::string> want = {"tester\n"};
    if (c.dropped) want.push_back("8:db\n");
    want.push_back("1:\n");
    want.push_back("<closed>");
    EXPECT_EQ(want, server.received());
  }
}

TEST(AdminCommandLine, CommandOutcomes) {
  static const struct Case {
    const char* name;
    std::vector<std::string> args;
    std::vector<std::string> reply;  // to the command
    int status;
    std::string out, err;           // after the leading "\n" of stdout
    // The successful shutdown lists just its command, since main returns there without
    // norvClose(); a refused one closes as usual.
    std::vector<std::string> seen;  // after the user line
  } kCases[] = {
      {"create",
       {"create", "db"},
       {"-100:\n"},
       0,
       "Database \"db\" created.\n",
       "",
       {"7:db\n", "1:\n", "<closed>"}},
      {"create fails",
       {"create", "db"},
       {"-1:Error creating database : db exists!\n"},
       1,
       "",
       failed("Error creating database : db exists!"),
       {"7:db\n", "1:\n", "<closed>"}},
      {"drop fails",
       {"-q", "drop", "db"},
       {"-1:Error dropping database : db doesn't exist\n"},
       1,
       "",
       failed("Error dropping database : db doesn't exist"),
       {"8:db\n", "1:\n", "<closed>"}},
      {"shutdown", {"shutdown"}, {"-100:\n"}, 0, "", "", {"10:\n"}},
      {"shutdown refused",
       {"-h", "127.0.0.1", "shutdown"},
       {"-1:Permission denied\n"},
       1,
       refusedAs("tester"),
       "",
       {"10:\n", "1:\n", "<closed>"}},
      {"reload", {"reload"}, {"-100:\n"}, 0, "", "", {"9:\n", "1:\n", "<closed>"}},
      {"reload fails",
       {"reload"},
       {"-1:Bad entry header location at line 12\n"},
       1,
       failed("Bad entry header location at line 12"),
       "",
       {"9:\n", "1:\n", "<closed>"}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    // Answers the one command, then waits until the client quits or closes.
    FakeServer server([&c](FakeConn& conn) {
      if (!fakeHandshake(conn)) return;
      if (!conn.recv(nullptr)) return;
      for (const std::string& p : c.reply) conn.send(p);
      std::string next;
      // Normally the first read gets the Quit and the second waits for the close. After a
      // successful shutdown the first read already meets the close, and the second is skipped.
      if (conn.recv(&next)) conn.recv(nullptr, 2000);
    });
    ProgramResult r = admin(c.args, server.port());
    EXPECT_EQ(c.status, r.status);
    EXPECT_EQ("\n" + c.out, r.out);
    EXPECT_EQ(c.err, r.err);
    ASSERT_TRUE(server.waitScripts(1));
    std::vector<std::string> want = {"tester\n"};
    want.insert(want.end(), c.seen.begin(), c.seen.end());
    std::vector<std::string> got = server.received();
    // Cuts the record of the close after the user line and the command. The min() keeps resize()
    // from padding a shorter list with empty strings.
    if (c.seen.size() == 1) got.resize(std::min<size_t>(got.size(), 2));  // shutdown: no Quit
    EXPECT_EQ(want, got);
  }
}

TEST(AdminCommandLine, ConnectionFailures) {
  // The error arrives in place of the greeting. main reports it on stderr only; the "\n" on stdout
  // was printed before connecting.
  FakeServer server([](FakeConn& conn) { conn.send("-1:Too many connections\n"); });
  ProgramResult r = admin({"version"}, server.port());
  EXPECT_EQ(1, r.status);
  EXPECT_EQ("\n", r.out);
  EXPECT_EQ("ERROR : Too many connections (localhost)\n", r.err);

  // A refused handshake (an empty user name) names the host too.
  FakeServer refusing([](FakeConn& conn) {
    conn.send(NORV_GREETING);
    if (conn.recv(nullptr)) conn.send("-1:Bad handshake\n");
  });
  // "USER=" sets an empty name, unlike the bare "USER": the fallback does not apply, and the user
  // line is a lone newline.
  r = admin({"create", "d2"}, refusing.port(), "", {"USER="});
  EXPECT_EQ(1, r.status);
  EXPECT_EQ("ERROR : Bad handshake (localhost)\n", r.err);
  ASSERT_TRUE(refusing.waitScripts(1));
  EXPECT_EQ("\n", refusing.received().at(0));

  r = admin({"-h", "127.0.0.1", "create", "db"}, 1);  // nothing listens on port 1
  EXPECT_EQ(1, r.status);
  EXPECT_EQ("\n", r.out);
  // A find() result of 0 means that stderr starts with "Connect: "; the text after it is left
  // open, and only the final ERROR line is compared in full.
  EXPECT_EQ(0u, r.err.find("Connect: ")) << r.err;
  EXPECT_NE(std::string::npos,
            r.err.find("\nERROR : Can't connect to NORV server on 127.0.0.1 (127.0.0.1)\n"))
      << r.err;

  // Names under .invalid are reserved and never resolve. The host appears twice, once in the
  // library's text and once added by main.
  r = admin({"version"}, 1, "", {"NORV_HOST=no-such-host.invalid"});
  EXPECT_EQ(1, r.status);
  EXPECT_EQ("ERROR : Unknown NORV Server Host (no-such-host.invalid) (no-such-host.invalid)\n",
            r.err);
}

// ---- Against the real server -------------------------------------------------------------

class AdminServerTest : public ::testing::Test {
 protected:
  // gtest builds a new fixture object for each test, so each has its own root and server, and no
  // database carries over.
  void SetUp() override {
    if (!norvdAvailable()) GTEST_SKIP() << "norvd is not built";
    ASSERT_FALSE(root_.path().empty());
    ASSERT_TRUE(server_.start(root_.path())) << server_.stderrText();
  }
  void TearDown() override {
    // GTEST_SKIP in SetUp skips the test body but not TearDown, so the check is needed again.
    if (!norvdAvailable()) return;
    // Has to succeed also after ReloadAndShutdown, where the server has already exited.
    EXPECT_TRUE(server_.stop()) << server_.stderrText();
  }
  // norvadmin as the server's administrator (or as `user`).
  ProgramResult run(const std::vector<std::string>& args, const std::string& input = "",
                    const std::string& user = NORVD_ADMIN_USER) {
    return admin(args, server_.port(), input, {"USER=" + user});
  }
  // Looks at the disk instead of asking the server, so a create or drop is judged by its effect
  // and not just by its message.
  bool dbExists(const std::string& db) {
    struct stat st;
    return stat((root_.path() + "/norvdb/" + db).c_str(), &st) == 0;
  }
  // Members are destroyed in reverse order: the server object goes before the directory it runs
  // in.
  TempDir root_;
  NorvdProcess server_;
};

TEST_F(AdminServerTest, CreateDropAndVersion) {
  ProgramResult r = run({"create", "db"});
  EXPECT_EQ(0, r.status) << r.err;
  EXPECT_EQ("\nDatabase \"db\" created.\n", r.out);
  EXPECT_TRUE(dbExists("db"));

  r = run({"create", "db"});
  EXPECT_EQ(1, r.status);
  EXPECT_EQ(failed("Error creating database : db exists!"), r.err);

  r = run({"drop", "db"}, "n\n");
  EXPECT_EQ(0, r.status);
  EXPECT_EQ("\n" + DROP_PROMPT + DROP_ABORTED, r.out);
  EXPECT_TRUE(dbExists("db"));

  r = run({"drop", "db"}, "y\n");
  EXPECT_EQ(0, r.status) << r.err;
  EXPECT_EQ("Database \"db\" dropped\n", r.err);
  EXPECT_FALSE(dbExists("db"));

  // Without -q the empty input would count as a refusal, with status 0, and the drop would never
  // reach the server.
  r = run({"-q", "drop", "db"});
  EXPECT_EQ(1, r.status);
  EXPECT_EQ(failed("Error dropping database : db doesn't exist"), r.err);

  r = run({"-h", "127.0.0.1", "version"});
  EXPECT_EQ(0, r.status) << r.err;
  EXPECT_NE(std::string::npos, r.out.find("\tNorv connection \t127.0.0.1 via TCP/IP\n")) << r.out;
  EXPECT_NE(std::string::npos, r.out.find("\tNorv server version \t1.0.16 for OS/2\n")) << r.out;
  // This line repeats USER, so it holds only while NORVD_ADMIN_USER is "norvtest".
  EXPECT_NE(std::string::npos, r.out.find("\tNorv root user \t\tnorvtest\n")) << r.out;
}

TEST_F(AdminServerTest, ReloadAndShutdown) {
  // Reload fails for want of an ACL file, yet the server must keep running for the commands below.
  ProgramResult r = run({"reload"});
  EXPECT_EQ(1, r.status);
  EXPECT_EQ("\n" + failed("Warning - Couldn't open ACL file"), r.out);

  // The same refusal is expected on stdout for shutdown and on stderr for create.
  r = run({"shutdown"}, "", "someone");  // not the administrator
  EXPECT_EQ(1, r.status);
  EXPECT_EQ("\n" + refusedAs("someone"), r.out);
  r = run({"create", "x"}, "", "someone");
  EXPECT_EQ(1, r.status);
  EXPECT_EQ(refusedAs("someone"), r.err);

  r = run({"shutdown"});
  EXPECT_EQ(0, r.status) << r.out << r.err;
  EXPECT_EQ("\n", r.out);
  // Starts at -1 so that the 0 checked below has to come from waitExit().
  int status = -1;
  EXPECT_TRUE(server_.waitExit(10000, &status));
  EXPECT_EQ(0, status);
}

}  // namespace
