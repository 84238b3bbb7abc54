// server/storage/tests/catalog_test.cpp -- the database, table and field listings byte for byte,
// and the directory scan's "." and ".." contract.
#include <dirent.h>

#include <algorithm>

#include "server/base/error_text.h"
#include "server/storage/tests/storage_test_support.h"

namespace storage_test {
namespace {

using Lines = std::vector<std::string>;

class CatalogTest : public StorageTest {};

// Sorted copy of the item lines before the end line, which must come last.
Lines itemsOf(Lines got) {
  EXPECT_FALSE(got.empty());
  // EXPECT_FALSE only records the failure and runs on, so this return keeps back() and pop_back()
  // off an empty vector.
  if (got.empty()) return got;
  EXPECT_EQ(got.back(), "-100:\n");
  got.pop_back();
  // readdir promises no order, so callers compare sorted lists.
  std::sort(got.begin(), got.end());
  return got;
}

TEST_F(CatalogTest, DatabaseListing) {
  fs::remove_all("norvdb/db1");
  ASSERT_EQ(norvListDBs(serverSock_), 0);
  EXPECT_EQ(replies(), Lines{"-100:\n"});

  // An entry with a leading dot is left out, while the plain file "notes" is listed next to the
  // directory: the entry's type is not checked.
  fs::create_directories("norvdb/sales");
  fs::create_directories("norvdb/.hidden");
  writeBytes("norvdb/notes", "n");
  norvListDBs(serverSock_);
  EXPECT_EQ(itemsOf(replies()), (Lines{"5:notes\n", "5:sales\n"}));

  fs::remove_all("norvdb");
  EXPECT_EQ(norvListDBs(serverSock_), -1);
  EXPECT_EQ(replies(), Lines{"-1:Can't open directory \"./norvdb\"\n"});
}

TEST_F(CatalogTest, TableListing) {
  // The files are empty, so names alone decide. Only a lower-case ".def" at the very end counts,
  // which rules out "X.DEF", "c.def.bak" and "d.xdef".
  for (const char* name : {"a.def", "a.dat", "a.stk", "b.def", "b.dat", "readme.txt", "X.DEF",
                           "c.def.bak", "d.xdef", ".e.def"}) {
    writeBytes(std::string("norvdb/db1/") + name, "");
  }
  norvListTables(serverSock_, "db1");
  Lines items = itemsOf(replies());
  // ".e.def" is listed unless the system happens to return it before every other entry.
  items.erase(std::remove(items.begin(), items.end(), "2:.e\n"), items.end());
  EXPECT_EQ(items, (Lines{"1:a\n", "1:b\n"}));

  norvListTables(serverSock_, "nodb");
  EXPECT_EQ(replies(), Lines{"-1:Can't open directory \"./norvdb/nodb\"\n"});
}

TEST_F(CatalogTest, FieldListing) {
  createTable("emp", makeFields({{"id", TYPE_INT, 4, 3},
                                 {"name", TYPE_CHAR, 20, FLAG_NOT_NULL},
                                 {"pay", TYPE_REAL, 8, 0}}));
  ASSERT_EQ(norvListFields(serverSock_, "emp", "db1"), 0);
  // Each value is preceded by its length: 3:emp, 2:id, 1:1 (type), 1:4 (length), 1:Y (not null),
  // 1:Y (key), which makes 5+4+3+3+3+3 = 21 bytes. Flags 3 give Y and Y, FLAG_NOT_NULL gives Y and
  // N, 0 gives N and N. Fields keep their declared order, so nothing is sorted here.
  EXPECT_EQ(replies(), (Lines{"3:emp2:id1:11:41:Y1:Y", "3:emp4:name1:22:201:Y1:N",
                              "3:emp3:pay1:31:81:N1:N", "-100:\n"}));
  EXPECT_EQ(std::string("3:emp2:id1:11:41:Y1:Y").size(), 21u);

  EXPECT_EQ(norvListFields(serverSock_, "nosuch", "db1"), -1);
  EXPECT_EQ(replies(), Lines{"-1:Unknown table \"nosuch\"\n"});
}

TEST_F(CatalogTest, FieldListingRefusesNamesThatAreNotIdentifiers) {
  // Files a path-like name could reach if it were passed through.
  fs::create_directories("norvdb/db1/sub");
  createTable("ok_1", makeFields({{"a", TYPE_INT, 4, 0}}));
  // Real definition bytes are planted, so a name followed as a path would find a well-formed table
  // instead of failing for lack of one.
  std::string def = fileBytes(tablePath("ok_1", "def"));
  writeBytes("norvdb/db1/sub/t.def", def);
  writeBytes("norvdb/db1/sub/t.dat", "");
  writeBytes(base_ + "/outside/t.def", def);
  writeBytes(base_ + "/outside/t.dat", "");
  auto before = outsideSnapshot();
  auto treeBefore = snapshot(root_ + "/norvdb", "");
  // Made of letters only, so length is the one thing wrong with it.
  std::string twenty(20, 'a');
  for (const char* name :
       {"", "sub/t", "../../../outside/t", "1abc", "_x", "a-b", "a.b", "a b", twenty.c_str()}) {
    SCOPED_TRACE(std::string("name '") + name + "'");
    EXPECT_EQ(norvListFields(serverSock_, name, "db1"), -1);
    EXPECT_EQ(replies(), Lines{std::string("-1:Unknown table \"") + name + "\"\n"});
  }
  // A name too long for the message is cut so that the line keeps its closing quote.
  std::string huge(5000, 'z');
  EXPECT_EQ(norvListFields(serverSock_, huge.c_str(), "db1"), -1);
  // The text between "-1:" and the newline is 15 + 183 + 1 = 199 characters, counting both quotes.
  EXPECT_EQ(replies(), Lines{"-1:Unknown table \"" + std::string(183, 'z') + "\"\n"});
  EXPECT_EQ(outsideSnapshot(), before);
  EXPECT_EQ(snapshot(root_ + "/norvdb", ""), treeBefore);  // no .stk made anywhere
  // A valid name must still work: one field line and the end line. It runs after the snapshots are
  // compared, so files made by loading this table cannot upset them.
  EXPECT_EQ(norvListFields(serverSock_, "ok_1", "db1"), 0);
  EXPECT_EQ(replies().size(), 2u);
}

// ---- directory scan ----

std::vector<std::string> fakeEntries;
// Index of the next entry to hand out. Its address also serves as the fake DIR handle, which the
// fakes never dereference.
size_t fakeNext = 0;
// One buffer shared by all calls, as with the real readdir: a returned name lasts only until the
// next read.
struct dirent fakeDirent;
DIR* fakeOpendir(const char*) { return reinterpret_cast<DIR*>(&fakeNext); }
struct dirent* fakeReaddir(DIR*) {
  if (fakeNext >= fakeEntries.size()) return nullptr;
  snprintf(fakeDirent.d_name, sizeof fakeDirent.d_name, "%s", fakeEntries[fakeNext++].c_str());
  return &fakeDirent;
}
int fakeClosedir(DIR*) { return 0; }

// The fakes must be in place before the scan opens and stay until it is closed, or the real
// closedir would be given the fake handle. Names are copied into strings at once because the next
// read overwrites them.
std::vector<std::string> scanAll(std::vector<std::string> system) {
  fakeEntries = std::move(system);
  fakeNext = 0;
  sysIo().opendir = fakeOpendir;
  sysIo().readdir = fakeReaddir;
  sysIo().closedir = fakeClosedir;
  std::vector<std::string> out;
  DirScan* scan = openDirScan("somewhere");
  for (const char* n = nextDirEntry(scan); n != nullptr; n = nextDirEntry(scan)) out.push_back(n);
  closeDirScan(scan);
  resetSysIo();
  return out;
}

// "." and ".." come first whatever the system returns. A system "." or ".." is absorbed only if it
// is next in line when its turn comes: {".", "a", ".."} loses its "." but still yields the later
// "..", and {"..", "."} loses ".." and yields "." again.
TEST_F(CatalogTest, ScanYieldsDotEntriesFirst) {
  using V = std::vector<std::string>;
  struct Case {
    V system;
    V want;
  } cases[] = {
      {{".", "..", "a", "b"}, {".", "..", "a", "b"}},
      {{}, {".", ".."}},
      {{"a", "b"}, {".", "..", "a", "b"}},
      {{"a", ".", "..", "b"}, {".", "..", "a", ".", "..", "b"}},
      {{".", "a", ".."}, {".", "..", "a", ".."}},
      {{"..", "."}, {".", "..", "."}},
  };
  for (const Case& c : cases) {
    std::string label;
    for (const auto& e : c.system) label += e + " ";
    SCOPED_TRACE(label);
    EXPECT_EQ(scanAll(c.system), c.want);
  }
}

TEST_F(CatalogTest, ScanOpenFailures) {
  EXPECT_EQ(openDirScan(""), nullptr);
  EXPECT_EQ(openDirScan(nullptr), nullptr);
  EXPECT_EQ(openDirScan(std::string(256, 'a').c_str()), nullptr);
  EXPECT_EQ(openDirScan("norvdb/absent"), nullptr);
  // An existing path that is not a directory fails like a missing one.
  writeBytes("plain", "");
  EXPECT_EQ(openDirScan("plain"), nullptr);
  DirScan* scan = openDirScan("norvdb");
  ASSERT_NE(scan, nullptr);
  EXPECT_STREQ(nextDirEntry(scan), ".");
  EXPECT_STREQ(nextDirEntry(scan), "..");
  std::vector<std::string> rest;  // the system's own "." and ".." may follow in its order
  for (const char* n = nextDirEntry(scan); n != nullptr; n = nextDirEntry(scan)) {
    if (strcmp(n, ".") != 0 && strcmp(n, "..") != 0) rest.push_back(n);
  }
  // The fixture's database is the sole real entry, so no sorting is needed.
  EXPECT_EQ(rest, std::vector<std::string>{"db1"});
  closeDirScan(scan);
}

}  // namespace
}  // namespace storage_test
