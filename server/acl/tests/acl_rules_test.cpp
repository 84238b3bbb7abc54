// server/acl/tests/acl_rules_test.cpp -- the rule file reader and the access decision: levels per
// user and host for a table of rule files, faulty files with their line numbers and the entries
// left in force, reload, and the pattern matcher.
#include <gtest/gtest.h>
#include <string.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "common/packet.h"
#include "server/acl/acl.h"
#include "server/acl/tests/acl_test_support.h"

namespace {

// Exercises the rule loader and the access decision through their process-wide state. The
// fixture's tests write a rule text, load or reload it, and then look at three results: the level
// checkDbAccess gives a slot holding just a user and a host, the parsed entry list, and the reply
// left in wireBuf. Tables of cases free the list before each load, so that no case leans on the
// one before it. The last two tests need no file and call the pattern matcher and the rights check
// directly.
int levelOf(const char* db, const char* user, const char* host) {
  ConnSlot slot{};
  slot.user = const_cast<char*>(user);
  slot.host = const_cast<char*>(host);
  return checkDbAccess(db, &slot);
}

// Names come out in list order, so comparing the vectors checks the order of the entries as well
// as their presence.
std::vector<std::string> entryNames() {
  std::vector<std::string> names;
  for (const AclEntry* e = aclEntries(); e; e = e->next) names.push_back(e->name);
  return names;
}

// "+pattern" or "-pattern" for each entry of the list.
std::vector<std::string> patterns(const AclName* list) {
  // The sign lets one string comparison cover both the flag and the pattern; a flag other than
  // ACL_DENY shows as "+".
  std::vector<std::string> out;
  for (; list; list = list->next)
    out.push_back((list->flag == ACL_DENY ? "-" : "+") + std::string(list->pattern));
  return out;
}

std::vector<std::string> words(const AclWord* list) {
  std::vector<std::string> out;
  for (; list; list = list->next) out.push_back(list->word);
  return out;
}

// The entry list outlives a single test, so it is freed on both sides of each one. TearDown runs
// before dir_ is destroyed.
class AclFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A fatal failure in SetUp makes GoogleTest skip the test body, so no rule file is written
    // when the work directory could not be set up.
    ASSERT_TRUE(dir_.ok());
    freeAcl();
  }
  void TearDown() override { freeAcl(); }

  // Loads `text` as norv.acl without console output; returns loadAcl's result.
  int load(const std::string& text) {
    writeAclFile(text);
    setupWireBuf();
    return loadAcl(0);
  }

  ScopedWorkDir dir_;
};

// guest is denied by the first read pattern and is no writer, so gets nothing. clerk reads through
// "*" and writes by name, which adds up to ACCESS_RW.
const char* const kSample =
    "database=sales\n"
    "read=-guest,*\n"
    "write=clerk\n"
    "host=*\n"
    "access=local,remote\n"
    "\n";

// Holds strings and not pointers, because some names are built at run time, such as the one of 60
// characters.
struct Probe {
  std::string db;
  std::string user;
  std::string host;
  int want;
};

// A level is the sum of what the read and write lists grant, once the access words let the host
// in. A local host needs the word "local" and no host line; a remote one needs "remote" and a
// matching host pattern. A database that no entry names is open with ACCESS_RW after a good load,
// as "other" shows in the sample.
TEST_F(AclFileTest, LevelsPerUserAndHost) {
  // Lists are tried in order and the first match decides. In the remote-only case bad.example.com
  // meets its deny first, good.example.com passes it and matches "*.EXAMPLE.COM", and example.org
  // matches nothing and is refused. Entries work the same way: "sales" stops at "*les" with read
  // access, and the later entry that also grants write is not consulted.
  const struct {
    const char* what;
    std::string file;
    std::vector<Probe> probes;
  } kCases[] = {
      {"sample entry",
       kSample,
       {{"sales", "guest", "localhost", ACCESS_NONE},
        {"sales", "bob", "localhost", ACCESS_READ},
        {"sales", "clerk", "localhost", ACCESS_RW},
        {"sales", "CLERK", "far.example.com", ACCESS_RW},
        {"SALES", "bob", "localhost", ACCESS_READ},
        {"other", "guest", "localhost", ACCESS_RW}}},
      {"first match decides: allow before deny admits guest",
       "database=sales\nread=*,-guest\naccess=local\n",
       {{"sales", "guest", "localhost", ACCESS_READ}}},
      {"no access words: nobody gets in",
       "database=sales\nread=*\nwrite=*\nhost=*\n",
       {{"sales", "bob", "localhost", ACCESS_NONE},
        {"sales", "bob", "far.example.com", ACCESS_NONE}}},
      {"local only",
       "database=sales\nread=*\nhost=*\naccess=local\n",
       {{"sales", "bob", "localhost", ACCESS_READ},
        {"sales", "bob", "far.example.com", ACCESS_NONE}}},
      {"remote only; host must match an allow pattern first",
       "database=sales\nread=*\nhost=-bad.example.com,*.EXAMPLE.COM\naccess=remote\n",
       {{"sales", "bob", "localhost", ACCESS_NONE},
        {"sales", "bob", "good.example.com", ACCESS_READ},
        {"sales", "bob", "bad.example.com", ACCESS_NONE},
        {"sales", "bob", "example.org", ACCESS_NONE},
        {"sales", "bob", "LOCALHOST", ACCESS_NONE}}},
      {"remote without host lines",
       "database=sales\nread=*\naccess=remote\n",
       {{"sales", "bob", "far.example.com", ACCESS_NONE}}},
      {"write only",
       "database=sales\nwrite=bob\naccess=local\n",
       {{"sales", "bob", "localhost", ACCESS_WRITE}, {"sales", "eve", "localhost", ACCESS_NONE}}},
      {"two matching entries: the first in the file counts",
       "database=*les\nread=*\naccess=local\n\ndatabase=sales\nread=*\nwrite=*\naccess=local\n",
       {{"sales", "bob", "localhost", ACCESS_READ}}},
      {"a \"*\" entry placed last is the rule for every other database",
       "database=sales\nread=*\nwrite=*\naccess=local\n\ndatabase=*\nread=*\naccess=local\n",
       {{"sales", "bob", "localhost", ACCESS_RW}, {"other", "bob", "localhost", ACCESS_READ}}},
      {"several lines of one keyword add to one list, in order",
       "database=sales\nread=-guest\nread=*\naccess=local\naccess=\n",
       {{"sales", "guest", "localhost", ACCESS_NONE}, {"sales", "bob", "localhost", ACCESS_READ}}},
      {"comments neither start nor end an entry",
       "# rules\ndatabase=sales\n  # who reads\nread=*\n#\naccess=local\n",
       {{"sales", "bob", "localhost", ACCESS_READ}}},
      {"spaces, tabs and CR line ends",
       "  database\tsales \r\n\tread bob \t, ann\r\n access local\r\n",
       {{"sales", "ann", "localhost", ACCESS_READ}, {"sales", "eve", "localhost", ACCESS_NONE}}},
      {"the last line counts without a final newline",
       "database=sales\naccess=local\nread=bob",
       {{"sales", "bob", "localhost", ACCESS_READ}}},
      {"access words match case-insensitively",
       "database=sales\nread=*\naccess=LOCAL\n",
       {{"sales", "bob", "localhost", ACCESS_READ}}},
      {"long user names are kept whole",
       "database=" + std::string(19, 'd') + "\nread=-" + std::string(60, 'u') +
           ",*\naccess=local\n",
       {{std::string(19, 'd'), std::string(60, 'u'), "localhost", ACCESS_NONE},
        // the user name cut to 51 characters is another user, who may read
        {std::string(19, 'd'), std::string(51, 'u'), "localhost", ACCESS_READ}}},
      {"blanks around the equals sign of a database line",
       "database = secret\nread=alice\naccess=local\n\ndatabase =*ret\naccess=local\n\n"
       "database= *\nread=*\naccess=local\n",
       {{"secret", "alice", "localhost", ACCESS_READ},
        {"secret", "bob", "localhost", ACCESS_NONE},
        {"turret", "alice", "localhost", ACCESS_NONE},
        {"other", "bob", "localhost", ACCESS_READ}}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    freeAcl();
    ASSERT_EQ(0, load(c.file));
    for (const Probe& p : c.probes) {
      // Names are cut to 20 characters in the failure message only; the lookup below uses them
      // whole.
      SCOPED_TRACE(p.db.substr(0, 20) + " " + p.user.substr(0, 20) + "@" + p.host);
      EXPECT_EQ(p.want, levelOf(p.db.c_str(), p.user.c_str(), p.host.c_str()));
    }
  }
}

// Covers what the splitter drops and keeps: the empty word in "-eve,,clerk" vanishes, and the
// later bare "read=" adds nothing to the list. On a database line a spaced "=" is skipped, so the
// second entry is named "shop".
TEST_F(AclFileTest, WordSplittingAndStoredLists) {
  ASSERT_EQ(0, load("database=sales\n"
                    "read = ann,bob\n"
                    "write=-eve,,clerk\n"
                    "host=-x\n"
                    "access=local,remote\n"
                    "option=verbose\n"
                    "read=\n"
                    "\n"
                    "database = shop\n"));
  // Fatal on purpose: the checks below dereference the first entry, which would be null if nothing
  // had been loaded.
  ASSERT_EQ((std::vector<std::string>{"sales", "shop"}), entryNames());
  const AclEntry* e = aclEntries();
  // With spaces around it the "=" is a value of its own; without them it only ends the keyword.
  EXPECT_EQ((std::vector<std::string>{"+=", "+ann", "+bob"}), patterns(e->readers));
  EXPECT_EQ((std::vector<std::string>{"-eve", "+clerk"}), patterns(e->writers));
  EXPECT_EQ((std::vector<std::string>{"-x"}), patterns(e->hosts));
  EXPECT_EQ((std::vector<std::string>{"local", "remote"}), words(e->access));
  EXPECT_EQ((std::vector<std::string>{"verbose"}), words(e->options));
}

TEST_F(AclFileTest, FaultyFilesNameTheLineAndKeepEarlierEntries) {
  const std::string eleven =  // lines 1 to 11: two entries
      "database=sales\nread=*\nwrite=clerk\naccess=local\n\n"
      "# second entry\n"
      "database=shop\nread=bob\naccess=local\nhost=*\n\n";
  const struct {
    const char* what;
    std::string file;
    const char* reply;
    std::vector<std::string> entries;
  } kCases[] = {
      {"list keyword after a line without words",
       eleven + "read=eve\ndatabase=late\n",
       "-1:Bad entry header location at line 12\n",
       {"sales", "shop"}},
      {"list keyword at the start of the file",
       "write=bob\n",
       "-1:Bad entry header location at line 1\n",
       {}},
      {"database inside an entry drops that entry",
       "database=a\naccess=local\ndatabase=b\n",
       "-1:Bad entry header location at line 3\n",
       {}},
      {"fault inside the second entry keeps the first",
       "database=a\naccess=local\n\ndatabase=b\nread=*\nreed=bob\n",
       "-1:Unknown ACL command \"reed\" at line 6\n",
       {"a"}},
      {"database without a name",
       "database=a\n\n# c\ndatabase=\n",
       "-1:Missing database name at line 4\n",
       {"a"}},
      {"unknown keyword",
       "database=a\nreed=bob\n",
       "-1:Unknown ACL command \"reed\" at line 2\n",
       {}},
      {"keywords are case-sensitive",
       "Database=a\n",
       "-1:Unknown ACL command \"Database\" at line 1\n",
       {}},
      {"a database name with \",\"",
       "database=a\naccess=local\n\ndatabase=secret,archive\n",
       "-1:Bad entry header location at line 4\n",
       {"a"}},
      {"fault on a last line without newline",
       "database=a\n\nbogus",
       "-1:Unknown ACL command \"bogus\" at line 3\n",
       {"a"}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    freeAcl();
    writeAclFile(c.file);
    setupWireBuf();
    int rc = 0;
    // With argument 0 the fault may appear in the reply only; both console streams must stay
    // empty.
    Captured quiet = captureOutput([&] { rc = loadAcl(0); });
    EXPECT_EQ(-1, rc);
    EXPECT_STREQ(c.reply, wireBuf.payload);
    EXPECT_EQ("", quiet.out + quiet.err);
    EXPECT_EQ(c.entries, entryNames());
  }
  // The entries before line 12 stay in force; every database they do not name is refused.
  freeAcl();
  // "sales" admits eve through "*", and "shop" lists only bob. "late" comes after the fault and is
  // not loaded, and "other" would be open after a good load but is refused after a failed one.
  ASSERT_EQ(-1, load(eleven + "read=eve\ndatabase=late\nread=bob\naccess=local\n"));
  EXPECT_EQ(ACCESS_READ, levelOf("sales", "eve", "localhost"));
  EXPECT_EQ(ACCESS_NONE, levelOf("shop", "eve", "localhost"));
  EXPECT_EQ(ACCESS_NONE, levelOf("late", "eve", "localhost"));
  EXPECT_EQ(ACCESS_NONE, levelOf("other", "eve", "localhost"));
  // A fault on line 1 keeps nothing and so refuses everything.
  ASSERT_EQ(-1, load("read=*\n"));
  EXPECT_EQ(ACCESS_NONE, levelOf("sales", "eve", "localhost"));
}

// A database line that is not a plain name must fail the load instead of protecting some other
// name, because unnamed databases are open after a good load. The last name in the list has 20
// characters, one above the limit.
TEST_F(AclFileTest, DatabaseLineThatNamesNoPlainNameFailsClosed) {
  // Each of these once named no database at all, which left "secret" open to everyone.
  const char* const kNames[] = {
      "secret,archive",
      "\"secret\"",
      "'secret'",
      "sec*",
      "secret archive",
      "se=cret",
      "=secret",
      "**",
      "*sec*",
      "secret # comment",
      "twentycharactersname",
  };
  for (const char* name : kNames) {
    SCOPED_TRACE(name);
    freeAcl();
    // Only alice is granted anything, so bob must be refused whichever way the name is read.
    writeAclFile("database=" + std::string(name) + "\nread=alice\nwrite=alice\naccess=local\n");
    setupWireBuf();
    EXPECT_EQ(-1, loadAcl(0));
    EXPECT_STREQ("-1:Bad entry header location at line 1\n", wireBuf.payload);
    EXPECT_EQ(ACCESS_NONE, levelOf("secret", "bob", "localhost"));
    EXPECT_EQ(ACCESS_NONE, levelOf("other", "bob", "localhost"));
  }
  // Nineteen characters are within the limit; "*" alone and "*suffix" are patterns.
  for (const char* name : {"nineteencharactersx", "*", "*ret"}) {
    SCOPED_TRACE(name);
    freeAcl();
    EXPECT_EQ(0, load("database=" + std::string(name) + "\nread=alice\naccess=local\n"));
    // The patterns are probed with "secret", which both match. The load succeeded, so ACCESS_NONE
    // can only come from the entry itself; had the name missed it, bob would get ACCESS_RW.
    EXPECT_EQ(ACCESS_NONE, levelOf(name[0] == '*' ? "secret" : name, "bob", "localhost"));
  }
}

// With argument 1 the message goes to standard output as well, without the "-1:" that the reply
// carries. A good load prints nothing even then.
TEST_F(AclFileTest, VerboseLoadPrintsOnTheConsole) {
  writeAclFile("database=a\nread=*\nfrobnicate\n");
  int rc = 0;
  Captured c = captureOutput([&] { rc = loadAcl(1); });
  EXPECT_EQ(-1, rc);
  EXPECT_EQ("Unknown ACL command \"frobnicate\" at line 3\n", c.out);
  EXPECT_EQ("", c.err);
  EXPECT_STREQ("-1:Unknown ACL command \"frobnicate\" at line 3\n", wireBuf.payload);

  freeAcl();
  writeAclFile("database=a\n");
  c = captureOutput([&] { rc = loadAcl(1); });
  EXPECT_EQ(0, rc);
  EXPECT_EQ("", c.out + c.err);
}

// Tells apart two failures that give the same reply. With no rule file every database is open,
// while a norv.acl that exists but cannot be read refuses them all. The console warning, on
// standard error, states which of the two applies.
TEST_F(AclFileTest, MissingFile) {
  int rc = 0;
  Captured loud = captureOutput([&] { rc = loadAcl(1); });
  EXPECT_EQ(-1, rc);
  EXPECT_EQ("", loud.out);
  EXPECT_EQ(
      "Warning : Couldn't open ACL file: No such file or directory\n"
      "Without an ACL file global access is Read/Write\n\n",
      loud.err);
  EXPECT_STREQ("-1:Warning - Couldn't open ACL file\n", wireBuf.payload);
  EXPECT_EQ(ACCESS_RW, levelOf("sales", "guest", "far.example.com"));

  setupWireBuf();
  Captured quiet = captureOutput([&] { rc = loadAcl(0); });
  EXPECT_EQ(-1, rc);
  EXPECT_EQ("", quiet.out + quiet.err);
  EXPECT_STREQ("-1:Warning - Couldn't open ACL file\n", wireBuf.payload);

  // A directory named norv.acl is there but cannot be read as the rule file: nothing is open.
  ASSERT_EQ(0, mkdir("norv.acl", 0700));
  setupWireBuf();
  Captured dirLoud = captureOutput([&] { rc = loadAcl(1); });
  rmdir("norv.acl");
  EXPECT_EQ(-1, rc);
  EXPECT_EQ("", dirLoud.out);
  EXPECT_EQ(
      "Warning : Couldn't open ACL file: Is a directory\n"
      "Every database is refused until the ACL file is reloaded\n\n",
      dirLoud.err);
  EXPECT_STREQ("-1:Warning - Couldn't open ACL file\n", wireBuf.payload);
  EXPECT_EQ(nullptr, aclEntries());
  EXPECT_EQ(ACCESS_NONE, levelOf("sales", "guest", "localhost"));
}

TEST_F(AclFileTest, ReloadReplacesTheList) {
  ASSERT_EQ(0, load(kSample));
  writeAclFile("database=shop\naccess=local\n");
  // Plants a known reply in wireBuf. A successful reload must leave it alone and a failed one must
  // replace it, so the checks below can tell whether reloadAcl wrote there.
  formatPacket("-100:\n");
  EXPECT_EQ(0, reloadAcl(5));
  EXPECT_STREQ("-100:\n", wireBuf.payload);
  EXPECT_EQ(std::vector<std::string>{"shop"}, entryNames());
  // The sample gave guest ACCESS_NONE on "sales"; ACCESS_RW shows that the old entry is gone and
  // the database is now unnamed.
  EXPECT_EQ(ACCESS_RW, levelOf("sales", "guest", "localhost"));

  // A faulty file, a missing one and an unreadable one: the reply says why, the rules in force
  // stay exactly as they were.
  for (int round = 0; round < 3; round++) {
    SCOPED_TRACE(round);
    const char* reply = "-1:Warning - Couldn't open ACL file\n";
    if (round == 0) {
      writeAclFile("database=a\naccess=local\n\nread=*\n");
      reply = "-1:Bad entry header location at line 4\n";
    } else if (round == 1) {
      // Removing the file also clears the name for the directory that the next round creates.
      unlink("norv.acl");
    } else {
      ASSERT_EQ(0, mkdir("norv.acl", 0700));
    }
    formatPacket("-100:\n");
    EXPECT_EQ(-1, reloadAcl(5));
    // Takes effect in the last round only. Before that norv.acl is a plain file or absent, and
    // rmdir merely fails.
    rmdir("norv.acl");
    EXPECT_STREQ(reply, wireBuf.payload);
    EXPECT_EQ(std::vector<std::string>{"shop"}, entryNames());
    EXPECT_EQ(ACCESS_RW, levelOf("sales", "guest", "localhost"));
    // "shop" has an access word but no readers or writers, so it admits nobody; this shows that
    // the entry is still in force.
    EXPECT_EQ(ACCESS_NONE, levelOf("shop", "guest", "localhost"));
  }
}

// Follows the refusal of unnamed databases across reloads. It begins with the faulty start,
// survives each failed reload and ends with the first good one.
TEST_F(AclFileTest, FaultyStartStaysClosedUntilAGoodReload) {
  ASSERT_EQ(-1, load("database=a\nread=*\naccess=local\n\nbogus\n"));
  EXPECT_EQ(ACCESS_READ, levelOf("a", "bob", "localhost"));
  EXPECT_EQ(ACCESS_NONE, levelOf("b", "bob", "localhost"));
  // A failed reload keeps the start-up rules, refusal of unnamed databases included.
  writeAclFile("database=b\nfrob\n");
  EXPECT_EQ(-1, reloadAcl(5));
  EXPECT_EQ(ACCESS_READ, levelOf("a", "bob", "localhost"));
  EXPECT_EQ(ACCESS_NONE, levelOf("b", "bob", "localhost"));
  unlink("norv.acl");
  // A missing file opens everything at start-up, but on a reload it counts as a failure and "b"
  // stays refused.
  EXPECT_EQ(-1, reloadAcl(5));
  EXPECT_EQ(ACCESS_NONE, levelOf("b", "bob", "localhost"));
  // A good one replaces them, and unnamed databases are open again.
  writeAclFile("database=a\naccess=local\n");
  EXPECT_EQ(0, reloadAcl(5));
  // The new entry for "a" names no readers, so bob loses the access he had, while "b" is now
  // unnamed and open.
  EXPECT_EQ(ACCESS_NONE, levelOf("a", "bob", "localhost"));
  EXPECT_EQ(ACCESS_RW, levelOf("b", "bob", "localhost"));
}

TEST_F(AclFileTest, VeryLongLineIsOneLine) {
  // A line far above 1023 characters is read whole: its tail is not taken for a line of its own.
  std::string readers;
  // The names alone take 3090 characters: 10 of 6, 90 of 7 and 300 of 8, commas included.
  // "-guest,*" therefore lies far into the line, and a tail read separately would be an unknown
  // keyword and fail the load.
  for (int i = 0; i < 400; i++) readers += "user" + std::to_string(i) + ",";
  ASSERT_EQ(0, load("database=sales\naccess=local\nread=" + readers + "-guest,*\n"));
  EXPECT_EQ(ACCESS_NONE, levelOf("sales", "guest", "localhost"));
  EXPECT_EQ(ACCESS_READ, levelOf("sales", "user399", "localhost"));
}

// Only a leading "*" is a wildcard, and it stands for any prefix, the empty one included.
// Elsewhere it is an ordinary character, so "b*b" matches "B*B" but not "bob", and "**" means any
// text that ends in a star. Letter case is ignored.
TEST(AclMatchTest, Patterns) {
  static const struct {
    const char* pattern;
    const char* text;
    int want;
  } kCases[] = {
      {"*", "", 1},
      {"*", "anything", 1},
      {"bob", "bob", 1},
      {"bob", "BOB", 1},
      {"BoB", "bOb", 1},
      {"bob", "bobby", 0},
      {"bob", "", 0},
      {"", "", 1},
      {"*.Example.COM", "a.example.com", 1},
      {"*.example.com", "example.com", 0},
      {"*.com", ".com", 1},
      {"*x", "", 0},
      {"b*b", "bob", 0},
      {"b*b", "B*B", 1},
      {"bo*", "bob", 0},
      {"**", "a*", 1},
      {"**", "ab", 0},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(std::string(c.pattern) + " ~ " + c.text);
    EXPECT_EQ(c.want, aclMatch(c.pattern, c.text));
  }
}

// Every bit of the mask must be in the level: ACCESS_READ does not satisfy ACCESS_RW, though
// ACCESS_RW satisfies ACCESS_READ. A mask of ACCESS_NONE asks for nothing and passes at any level.
TEST(AclRightsTest, CheckAccessNeedsEveryBit) {
  static const struct {
    int level;
    int mask;
    int want;
  } kCases[] = {
      {ACCESS_NONE, ACCESS_READ, 0}, {ACCESS_READ, ACCESS_READ, 1}, {ACCESS_READ, ACCESS_WRITE, 0},
      {ACCESS_READ, ACCESS_RW, 0},   {ACCESS_WRITE, ACCESS_RW, 0},  {ACCESS_WRITE, ACCESS_WRITE, 1},
      {ACCESS_RW, ACCESS_RW, 1},     {ACCESS_RW, ACCESS_READ, 1},   {ACCESS_NONE, ACCESS_NONE, 1},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(std::to_string(c.level) + " & " + std::to_string(c.mask));
    // checkAccess takes only the mask and judges it against the level set here, so this call has
    // to come first.
    setCurrentAccess(c.level);
    EXPECT_EQ(c.want, checkAccess(c.mask));
  }
}

}  // namespace
