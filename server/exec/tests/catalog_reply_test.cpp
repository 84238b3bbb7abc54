// server/exec/tests/catalog_reply_test.cpp -- the replies of the database, table and field
// listings and of creating and dropping databases, byte for byte, over a real installation root
// with a socket pair standing in for the client: refusals, listings that end part-way, and the
// debug lines around them.
#include "server/exec/catalog_reply.h"

#include <algorithm>

#include "common/packet.h"
#include "server/base/error_text.h"
#include "server/storage/tests/storage_test_support.h"

namespace storage_test {
namespace {

using Lines = std::vector<std::string>;

class CatalogReplyTest : public StorageTest {};

// Sorted copy of the item lines before the end line, which must come last.
Lines itemsOf(Lines got) {
  EXPECT_FALSE(got.empty());
  if (got.empty()) return got;
  EXPECT_EQ(got.back(), "-100:\n");
  got.pop_back();
  std::sort(got.begin(), got.end());
  return got;
}

TEST_F(CatalogReplyTest, DatabaseListing) {
  fs::remove_all("norvdb/db1");
  replyDatabaseList(serverSock_);
  EXPECT_EQ(replies(), Lines{"-100:\n"});

  fs::create_directories("norvdb/sales");
  fs::create_directories("norvdb/.hidden");
  writeBytes("norvdb/notes", "n");
  replyDatabaseList(serverSock_);
  EXPECT_EQ(itemsOf(replies()), (Lines{"5:notes\n", "5:sales\n"}));

  fs::remove_all("norvdb");
  replyDatabaseList(serverSock_);
  EXPECT_EQ(replies(), Lines{"-1:Can't open directory \"./norvdb\"\n"});
}

TEST_F(CatalogReplyTest, TableListing) {
  for (const char* name : {"a.def", "a.dat", "a.stk", "b.def", "b.dat", "readme.txt", "X.DEF",
                           "c.def.bak", "d.xdef", ".e.def"}) {
    writeBytes(std::string("norvdb/db1/") + name, "");
  }
  replyTableList(serverSock_, "db1");
  Lines items = itemsOf(replies());
  // ".e.def" is listed unless the system happens to return it before every other entry.
  items.erase(std::remove(items.begin(), items.end(), "2:.e\n"), items.end());
  EXPECT_EQ(items, (Lines{"1:a\n", "1:b\n"}));

  replyTableList(serverSock_, "nodb");
  EXPECT_EQ(replies(), Lines{"-1:Can't open directory \"./norvdb/nodb\"\n"});
}

TEST_F(CatalogReplyTest, FieldListing) {
  createTable("emp", makeFields({{"id", TYPE_INT, 4, 3},
                                 {"name", TYPE_CHAR, 20, FLAG_NOT_NULL},
                                 {"pay", TYPE_REAL, 8, 0}}));
  replyFieldList(serverSock_, "emp", "db1");
  EXPECT_EQ(replies(), (Lines{"3:emp2:id1:11:41:Y1:Y", "3:emp4:name1:22:201:Y1:N",
                              "3:emp3:pay1:31:81:N1:N", "-100:\n"}));
  EXPECT_EQ(std::string("3:emp2:id1:11:41:Y1:Y").size(), 21u);

  replyFieldList(serverSock_, "nosuch", "db1");
  EXPECT_EQ(replies(), Lines{"-1:Unknown table \"nosuch\"\n"});
}

TEST_F(CatalogReplyTest, FieldListingRefusesNamesThatAreNotIdentifiers) {
  // Files a path-like name could reach if it were passed through.
  fs::create_directories("norvdb/db1/sub");
  createTable("ok_1", makeFields({{"a", TYPE_INT, 4, 0}}));
  std::string def = fileBytes(tablePath("ok_1", "def"));
  writeBytes("norvdb/db1/sub/t.def", def);
  writeBytes("norvdb/db1/sub/t.dat", "");
  writeBytes(base_ + "/outside/t.def", def);
  writeBytes(base_ + "/outside/t.dat", "");
  auto before = outsideSnapshot();
  auto treeBefore = snapshot(root_ + "/norvdb", "");
  std::string twenty(20, 'a');
  for (const char* name :
       {"", "sub/t", "../../../outside/t", "1abc", "_x", "a-b", "a.b", "a b", twenty.c_str()}) {
    SCOPED_TRACE(std::string("name '") + name + "'");
    replyFieldList(serverSock_, name, "db1");
    EXPECT_EQ(replies(), Lines{std::string("-1:Unknown table \"") + name + "\"\n"});
  }
  // A name too long for the message is cut so that the line keeps its closing quote.
  std::string huge(5000, 'z');
  replyFieldList(serverSock_, huge.c_str(), "db1");
  EXPECT_EQ(replies(), Lines{"-1:Unknown table \"" + std::string(183, 'z') + "\"\n"});
  EXPECT_EQ(outsideSnapshot(), before);
  EXPECT_EQ(snapshot(root_ + "/norvdb", ""), treeBefore);  // no .stk made anywhere
  replyFieldList(serverSock_, "ok_1", "db1");
  EXPECT_EQ(replies().size(), 2u);
}

TEST_F(CatalogReplyTest, CreateAndDropDatabase) {
  replyCreateDatabase(serverSock_, "newdb");
  EXPECT_EQ(replies(), std::vector<std::string>{"-100:\n"});
  struct stat st;
  ASSERT_EQ(stat("norvdb/newdb", &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  replyCreateDatabase(serverSock_, "newdb");
  EXPECT_EQ(replies(), std::vector<std::string>{"-1:Error creating database : newdb exists!\n"});

  // Every file goes, table files or not; cached slots of the database are cleared.
  createTable("t", makeFields({{"a", TYPE_INT, 4, 0}}), "newdb");
  ASSERT_NE(loadTableDef("t", nullptr, "newdb"), nullptr);
  writeBytes("norvdb/newdb/readme.txt", "r");
  writeBytes("norvdb/newdb/.hidden", "h");
  replyDropDatabase(serverSock_, "newdb");
  EXPECT_EQ(replies(), std::vector<std::string>{"-100:\n"});
  EXPECT_FALSE(exists("norvdb/newdb"));
  for (int i = 0; i < TABLE_CACHE_SIZE; ++i) EXPECT_EQ(cacheSlot(i)->def, nullptr);

  replyDropDatabase(serverSock_, "newdb");
  EXPECT_EQ(replies(),
            std::vector<std::string>{"-1:Error dropping database : newdb doesn't exist\n"});

  // A sub-directory refuses the drop before anything is removed.
  fs::create_directories("norvdb/sub/inner");
  writeBytes("norvdb/sub/f", "f");
  replyDropDatabase(serverSock_, "sub");
  EXPECT_EQ(replies(), std::vector<std::string>{"-1:Error dropping database\n"});
  EXPECT_TRUE(exists("norvdb/sub/f"));
  EXPECT_TRUE(exists("norvdb/sub/inner"));
}

TEST_F(CatalogReplyTest, NamesThatWouldLeaveTheTreeAreRefused) {
  fs::create_directories("norvdb/.hid");
  fs::create_directories("norvdb/ok");  // a sub-directory "a" of it must stay untouched too
  auto before = outsideSnapshot();
  auto treeBefore = snapshot(root_ + "/norvdb", "");
  std::string twenty(20, 'a');
  const char* bad[] = {"",       ".",       "..",         "../outside",  "../../outside",
                       ".hid",   "a/b",     "ok/../..",   "a\\b",        "tab\there",
                       "bell\a", "del\x7f", "hi\xc3\xa9", twenty.c_str()};
  for (const char* name : bad) {
    SCOPED_TRACE(std::string("name '") + name + "'");
    EXPECT_EQ(norvInit(name), -1);
    EXPECT_EQ(std::string(errorText()), std::string("Unknown database \"") + name + "\"");
    replyCreateDatabase(serverSock_, name);
    EXPECT_EQ(replies(), std::vector<std::string>{"-1:Error creating database\n"});
    replyDropDatabase(serverSock_, name);
    EXPECT_EQ(replies(), std::vector<std::string>{std::string("-1:Error dropping database : ") +
                                                  name + " doesn't exist\n"});
  }
  EXPECT_EQ(outsideSnapshot(), before);
  EXPECT_EQ(snapshot(root_ + "/norvdb", ""), treeBefore);

  // 19 characters fit everything.
  std::string nineteen(19, 'z');
  replyCreateDatabase(serverSock_, nineteen.c_str());
  EXPECT_EQ(replies(), std::vector<std::string>{"-100:\n"});
  EXPECT_EQ(norvInit(nineteen.c_str()), 0);
  createTable("t", makeFields({{"a", TYPE_INT, 4, 0}}), nineteen.c_str());
  EXPECT_NE(loadTableDef("t", nullptr, nineteen.c_str()), nullptr);
}

TEST_F(CatalogReplyTest, LongRefusedNameIsCutToFitTheReply) {
  std::string huge(40000, 'q');
  replyDropDatabase(serverSock_, huge.c_str());
  std::vector<std::string> got = replies();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].substr(0, 31), "-1:Error dropping database : qq");
  EXPECT_EQ(got[0].substr(got[0].size() - 15), " doesn't exist\n");
  EXPECT_LE(got[0].size(), static_cast<size_t>(MAX_PACKET));
  EXPECT_EQ(norvInit(huge.c_str()), -1);
  EXPECT_EQ(strlen(errorText()), static_cast<size_t>(ERROR_TEXT_SIZE - 1));
}

// A directory that stops yielding entries part-way ends the listing there, with its end line,
// as if it were complete; the items before keep the system's order.
TEST_F(CatalogReplyTest, ListingThatStopsPartWayEndsWithTheItemsSoFar) {
  struct Case {
    const char* what;
    std::vector<std::string> system;
    void (*list)(int sock);
    Lines want;
  } cases[] = {
      {"databases",
       {".", "..", "sales", ".hidden", "notes", "!", "late"},
       [](int sock) { replyDatabaseList(sock); },
       {"5:sales\n", "5:notes\n", "-100:\n"}},
      {"databases, failing after the dot entries",
       {".", "..", "!", "late"},
       [](int sock) { replyDatabaseList(sock); },
       {"-100:\n"}},
      {"tables",
       {".", "..", "a.def", "b.dat", "cc.def", "!", "d.def"},
       [](int sock) { replyTableList(sock, "db1"); },
       {"1:a\n", "2:cc\n", "-100:\n"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fakeDirectory(c.system);
    c.list(serverSock_);
    resetSysIo();
    EXPECT_EQ(replies(), c.want);
  }
}

// A definition that cannot be loaded answers like an unknown table, with nothing before it.
TEST_F(CatalogReplyTest, FieldListingOfAnUnloadableDefinition) {
  for (const std::string& damaged : {std::string(), defRecord("d", "a", 9, 4, 0, true)}) {
    SCOPED_TRACE(damaged.size());
    writeBytes(tablePath("d", "def"), damaged);
    writeBytes(tablePath("d", "dat"), "");
    replyFieldList(serverSock_, "d", "db1");
    EXPECT_EQ(replies(), Lines{"-1:Unknown table \"d\"\n"});
  }
}

// The trace, error and general lines of each command, in their order, around its reply.
TEST_F(CatalogReplyTest, DebugLines) {
  createTable("emp", makeFields({{"id", TYPE_INT, 4, 0}}));
  struct Case {
    const char* what;
    void (*run)(int sock);
    const char* output;
    Lines want;
  } cases[] = {
      {"tables of a missing database",
       [](int sock) { replyTableList(sock, "nodb"); },
       "[norvd] --> norvListTables()\n"
       "[norvd] Can't open directory \"./norvdb/nodb\"\n"
       "[norvd] <-- norvListTables()\n",
       {"-1:Can't open directory \"./norvdb/nodb\"\n"}},
      {"fields",
       [](int sock) { replyFieldList(sock, "emp", "db1"); },
       "[norvd] --> norvListFields()\n"
       "[norvd] Table to list = emp\n"
       "[norvd]   --> loadTableDef()\n"
       "[norvd]     --> readTableDef()\n"
       "[norvd]     <-- readTableDef()\n"
       "[norvd]   <-- loadTableDef()\n"
       "[norvd] <-- norvListFields()\n",
       {"3:emp2:id1:11:41:N1:N", "-100:\n"}},
      {"fields of a refused name",
       [](int sock) { replyFieldList(sock, "a/b", "db1"); },
       "[norvd] --> norvListFields()\n"
       "[norvd] Table to list = a/b\n"
       "[norvd] <-- norvListFields()\n",
       {"-1:Unknown table \"a/b\"\n"}},
      {"create",
       [](int sock) { replyCreateDatabase(sock, "made"); },
       "[norvd] --> createDatabase()\n"
       "[norvd] <-- createDatabase()\n",
       {"-100:\n"}},
      {"drop of a refused name",
       [](int sock) { replyDropDatabase(sock, ".."); },
       "[norvd] --> dropDatabase()\n"
       "[norvd] <-- dropDatabase()\n",
       {"-1:Error dropping database : .. doesn't exist\n"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    debugMask = DEBUG_TRACE | DEBUG_ERROR | DEBUG_GENERAL;
    testing::internal::CaptureStdout();
    c.run(serverSock_);
    std::string out = testing::internal::GetCapturedStdout();
    debugMask = 0;
    EXPECT_EQ(out, c.output);
    EXPECT_EQ(replies(), c.want);
  }
}

}  // namespace
}  // namespace storage_test
