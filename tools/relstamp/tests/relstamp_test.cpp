// tools/relstamp/tests/relstamp_test.cpp -- tests of relstamp: the record it writes fresh and
// over an earlier file, its standard-output line, its messages and exit statuses.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/file_text.h"
#include "tests/support/run_program.h"
#include "tests/support/temp_dir.h"
#include "tools/relstamp/syslevel.h"

namespace {

const char* const kRelstamp = RELSTAMP_EXE;
const char* const kStampLine = "Norv 1.0.16 for OS/2 --> 1.0.16 e\n";

// Runs relstamp with `args` in `workDir`.
ProgramResult runRelstamp(const std::vector<std::string>& args, const std::string& workDir) {
  std::vector<std::string> argv = {kRelstamp};
  argv.insert(argv.end(), args.begin(), args.end());
  return runProgram(argv, {}, "", 30, workDir);
}

void writeFile(const std::string& path, const std::string& bytes) {
  FILE* f = fopen(path.c_str(), "wb");
  ASSERT_NE(f, nullptr) << path;
  ASSERT_EQ(fwrite(bytes.data(), 1, bytes.size(), f), bytes.size());
  ASSERT_EQ(fclose(f), 0);
}

// The record of a first stamp, written out field by field from the documented layout.
std::string expectedFreshStamp() {
  std::string rec(SYSLEVEL_SIZE, '\0');
  rec[0] = '\xFF';
  rec[1] = '\xFF';
  rec.replace(2, 8, "SYSLEVEL");
  rec[15] = 1;
  rec[33] = 0x25;
  rec[40] = 0x10;
  rec.replace(44, 8, "-------_");
  rec.replace(52, 8, "010010e_");
  rec.replace(60, 20, "Norv 1.0.16 for OS/2");
  rec.replace(140, 9, " 1.0.16 e");
  return rec;
}

std::string hexDiff(const std::string& want, const std::string& got) {
  std::string d;
  char line[64];
  for (size_t i = 0; i < want.size() || i < got.size(); i++) {
    int w = i < want.size() ? (unsigned char)want[i] : -1;
    int g = i < got.size() ? (unsigned char)got[i] : -1;
    if (w != g) {
      snprintf(line, sizeof line, "offset %zu: want %d got %d\n", i, w, g);
      d += line;
    }
  }
  return d;
}

TEST(RelstampTest, FreshRecordHasEveryField) {
  TempDir dir("relstamp");
  std::string path = dir.path() + "/syslevel.nrv";
  ProgramResult run = runRelstamp({path}, dir.path());
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out, kStampLine);
  EXPECT_EQ(run.err, "");
  std::string rec = norvtest::readFile(path);
  ASSERT_EQ(rec.size(), size_t(SYSLEVEL_SIZE));
  EXPECT_EQ(rec, expectedFreshStamp()) << hexDiff(expectedFreshStamp(), rec);
}

TEST(RelstampTest, SecondStampMovesLevelTo44) {
  TempDir dir("relstamp");
  std::string path = dir.path() + "/syslevel.nrv";
  ASSERT_EQ(runRelstamp({path}, dir.path()).status, 0);
  ProgramResult run = runRelstamp({path}, dir.path());
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out, kStampLine);
  std::string want = expectedFreshStamp();
  want.replace(44, 8, "010010e_");
  std::string rec = norvtest::readFile(path);
  EXPECT_EQ(rec, want) << hexDiff(want, rec);
}

// A 10-byte file replaces the start of the fresh record; the rest is fresh.
TEST(RelstampTest, ShortExistingFileReplacesOnlyItsBytes) {
  TempDir dir("relstamp");
  std::string path = dir.path() + "/short.nrv";
  writeFile(path, "ABCDEFGHIJ");
  ASSERT_EQ(runRelstamp({path}, dir.path()).status, 0);
  std::string want = expectedFreshStamp();
  want.replace(0, 10, "ABCDEFGHIJ");
  std::string rec = norvtest::readFile(path);
  EXPECT_EQ(rec, want) << hexDiff(want, rec);
}

// A longer foreign file: every byte the stamp does not name is kept, its level at 52 moves to
// 44, and the result is cut to one record.
TEST(RelstampTest, ExistingFileKeepsUnstampedBytes) {
  TempDir dir("relstamp");
  std::string path = dir.path() + "/foreign.nrv";
  std::string earlier(200, '\xAA');
  earlier.replace(52, 8, "ABCDEFG_");
  writeFile(path, earlier);
  ASSERT_EQ(runRelstamp({path}, dir.path()).status, 0);

  std::string want(SYSLEVEL_SIZE, '\xAA');
  want[40] = 0x10;
  want.replace(44, 8, "ABCDEFG_");
  want.replace(52, 8, "010010e_");
  want.replace(60, 80, std::string("Norv 1.0.16 for OS/2") + std::string(60, '\0'));
  want.replace(140, 10, std::string(" 1.0.16 e", 10));  // with its NUL; 150..165 kept
  std::string rec = norvtest::readFile(path);
  EXPECT_EQ(rec, want) << hexDiff(want, rec);
}

TEST(RelstampTest, WrongArgumentCountWritesNothing) {
  TempDir dir("relstamp");
  const std::vector<std::vector<std::string>> kArgLists = {{}, {"one.nrv", "two.nrv"}};
  for (const auto& args : kArgLists) {
    SCOPED_TRACE(args.size());
    ProgramResult run = runRelstamp(args, dir.path());
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, std::string("syntax: ") + kRelstamp + " <filename>\a\n");
    EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
  }
}

TEST(RelstampTest, HelpPrintsUsageAndWritesNothing) {
  TempDir dir("relstamp");
  ProgramResult run = runRelstamp({"--help"}, dir.path());
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out.rfind("usage: relstamp <filename>\n", 0), 0u) << run.out;
  EXPECT_EQ(run.err, "");
  EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
  // A file that really is named so is still reachable through a path.
  EXPECT_EQ(runRelstamp({"./--help"}, dir.path()).status, 0);
  EXPECT_EQ(norvtest::readFile(dir.path() + "/--help").size(), 166u);
}

// Targets that cannot be written even by root: below a regular file, a directory, and a
// device whose writes fail (the failure shows only when the file is closed).
TEST(RelstampTest, UnwritableTargetExitsWith3) {
  TempDir dir("relstamp");
  writeFile(dir.path() + "/plain", "x");
  ASSERT_EQ(::mkdir((dir.path() + "/adir").c_str(), 0755), 0);
  std::vector<std::string> targets = {dir.path() + "/plain/sub.nrv", dir.path() + "/adir"};
  if (::access("/dev/full", W_OK) == 0) targets.push_back("/dev/full");
  for (const std::string& target : targets) {
    SCOPED_TRACE(target);
    ProgramResult run = runRelstamp({target}, dir.path());
    EXPECT_EQ(run.status, 3);
    EXPECT_EQ(run.out, kStampLine);
    EXPECT_EQ(run.err, "Can't set create '" + target + "'!\a\n");
  }
  EXPECT_EQ(norvtest::readFile(dir.path() + "/plain"), "x");
  EXPECT_TRUE(std::filesystem::is_directory(dir.path() + "/adir"));
}

TEST(SyslevelTest, TitleNumbers) {
  static const struct {
    const char* title;
    int major, minor, revision;
  } kCases[] = {
      {"Norv 1.0.16 for OS/2", 1, 0, 16},
      {"Norv 2.5", 2, 5, 0},
      {"Norv 3.1.4beta for OS/2", 3, 1, 4},
      {"Norv", 0, 0, 0},
      {"", 0, 0, 0},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.title);
    LevelNumbers n;
    parseTitleNumbers(c.title, &n);
    EXPECT_EQ(n.major, c.major);
    EXPECT_EQ(n.minor, c.minor);
    EXPECT_EQ(n.revision, c.revision);
  }
}

// The title field: "<unknown>" for an empty title; a title of 80 or more characters fills the
// field without a NUL and leaves the version text at 140 untouched by it.
TEST(SyslevelTest, TitleField) {
  unsigned char rec[SYSLEVEL_SIZE];
  LevelNumbers n = {2, 3, 300};
  makeFreshRecord(rec);
  stampRecord(rec, "", n, 'x');
  EXPECT_EQ(memcmp(rec + 60, "<unknown>\0", 10), 0);
  EXPECT_EQ(rec[40], 0x23);
  EXPECT_EQ(memcmp(rec + 52, "02032Cx_", 8), 0);  // revision & 255 = 44 = 0x2C
  EXPECT_EQ(memcmp(rec + 140, " 2.3.300 x\0", 11), 0);

  std::string longTitle(90, 'T');
  stampRecord(rec, longTitle.c_str(), n, 'x');
  EXPECT_EQ(memcmp(rec + 60, longTitle.data(), 80), 0);
  EXPECT_EQ(memcmp(rec + 140, " 2.3.300 x\0", 11), 0);
  EXPECT_EQ(memcmp(rec + 44, "02032Cx_", 8), 0);
}

}  // namespace
