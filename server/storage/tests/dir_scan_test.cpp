// server/storage/tests/dir_scan_test.cpp -- the directory scan's "." and ".." contract. The
// listings built on it are tested with their replies (server/exec/tests/catalog_reply_test.cpp).
#include "server/storage/tests/storage_test_support.h"

namespace storage_test {
namespace {

class DirScanTest : public StorageTest {};

// Runs a whole scan over a made-up directory and returns the names in the order they were yielded.
std::vector<std::string> scanAll(std::vector<std::string> system) {
  // Has to precede openDirScan, since "somewhere" is not meant to exist on disk.
  fakeDirectory(std::move(system));
  std::vector<std::string> out;
  DirScan* scan = openDirScan("somewhere");
  for (const char* n = nextDirEntry(scan); n != nullptr; n = nextDirEntry(scan)) out.push_back(n);
  closeDirScan(scan);
  // Comes after closeDirScan so that the scan is closed through the same calls that opened it, and
  // later tests see the real directory again.
  resetSysIo();
  return out;
}

TEST_F(DirScanTest, ScanYieldsDotEntriesFirst) {
  using V = std::vector<std::string>;
  // Duplicates are expected, not filtered: in {"a", ".", "..", "b"} the system's dot entries come
  // too late to be absorbed and appear a second time after "a".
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

TEST_F(DirScanTest, ScanOpenFailures) {
  // Every refused open is a null return, which leaves no scan to close.
  EXPECT_EQ(openDirScan(""), nullptr);
  EXPECT_EQ(openDirScan(nullptr), nullptr);
  EXPECT_EQ(openDirScan(std::string(256, 'a').c_str()), nullptr);
  EXPECT_EQ(openDirScan("norvdb/absent"), nullptr);
  writeBytes("plain", "");
  EXPECT_EQ(openDirScan("plain"), nullptr);
  DirScan* scan = openDirScan("norvdb");
  // Fatal, because the reads below need an open scan.
  ASSERT_NE(scan, nullptr);
  EXPECT_STREQ(nextDirEntry(scan), ".");
  EXPECT_STREQ(nextDirEntry(scan), "..");
  std::vector<std::string> rest;  // the system's own "." and ".." may follow in its order
  for (const char* n = nextDirEntry(scan); n != nullptr; n = nextDirEntry(scan)) {
    if (strcmp(n, ".") != 0 && strcmp(n, "..") != 0) rest.push_back(n);
  }
  EXPECT_EQ(rest, std::vector<std::string>{"db1"});
  closeDirScan(scan);
}

}  // namespace
}  // namespace storage_test
