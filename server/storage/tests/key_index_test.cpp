// server/storage/tests/key_index_test.cpp -- the key index against the plain key-file scan: the
// same answer for every key after random inserts, deletes, key changes, duplicate key records,
// index budgets that evict, cache slots that are replaced, aliases and drops; tables looked up
// by turns that do not fit together, and a build set aside past the statement's time; the
// index kept in <table>.kix across a clean stop, and every change behind its back that must
// make the next start distrust it.
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <functional>
#include <random>

#include "server/base/error_text.h"
#include "server/base/settings.h"
#include "server/base/statement_budget.h"
#include "server/storage/key_index_file.h"
#include "server/storage/load_repair.h"
#include "server/storage/offline_table.h"
#include "server/storage/tests/storage_test_support.h"

namespace storage_test {
namespace {

const int kKeySpace = 120;  // keys 0 .. kKeySpace - 1; some lookups go past it

class KeyIndexTest : public StorageTest {
 protected:
  void SetUp() override {
    StorageTest::SetUp();
    setKeyIndexBudget(size_t(256) << 20);
    for (const char* name : {"t", "w"}) createKeyed(name);
    for (int i = 0; i < 8; ++i) {
      std::string name = "u" + std::to_string(i);
      createTable(name.c_str(), makeFields({{"a", TYPE_INT, 4, 0}}));
    }
  }
  void TearDown() override {
    StorageTest::TearDown();
    setKeyIndexBudget(size_t(256) << 20);
  }

  void createKeyed(const char* name) {
    createTable(name, makeFields({{"id", TYPE_INT, 4, FLAG_NOT_NULL | FLAG_PRIMARY_KEY},
                                  {"v", TYPE_INT, 4, 0}}));
  }

  CacheEntry* load(const char* name, const char* realName = nullptr) {
    CacheEntry* entry = loadTableDef(name, realName, "db1");
    EXPECT_NE(entry, nullptr) << errorText();
    return entry;
  }

  // A row image (id, v) at rowBuf + 1.
  static void buildRow(CacheEntry* entry, int32_t id, int32_t v) {
    unsigned char* row = entry->rowBuf + 1;
    row[0] = 1;
    memcpy(row + 1, &id, 4);
    row[5] = 1;
    memcpy(row + 6, &v, 4);
  }

  // Every key looked up through the index of every entry equals the scan's answer.
  void expectSameAnswers(const char* table, std::initializer_list<CacheEntry*> entries) {
    CacheEntry* plain = load(table);
    for (int key = -2; key < kKeySpace + 2; ++key) {
      Value value = intValue(key);
      int scanned = readKeyScan(plain, &value);
      for (CacheEntry* entry : entries) {
        ASSERT_EQ(readKey(entry, &value), scanned) << table << " key " << key;
      }
    }
  }

  // One random change to table `name`, made the way the statements make it.
  void randomChange(const char* name, std::mt19937& rng) {
    CacheEntry* entry = load(name);
    int records = appendRowNumber(entry);
    int op = static_cast<int>(rng() % 10);
    Value key = intValue(static_cast<int32_t>(rng() % kKeySpace));
    if (op < 5 || records == 0) {  // INSERT, refusing a duplicate
      int hole = popBlankPos(entry);
      if (readKey(entry, &key) >= 0) return;
      buildRow(entry, key.asInt, 0);
      ASSERT_EQ(insertRecord(entry, &key, 1, hole), RECORD_WRITTEN) << errorText();
      return;
    }
    int row = static_cast<int>(rng() % static_cast<unsigned>(records));
    int status = 0;
    initTable(entry);
    unsigned char* image = readRow(entry, &status, row);
    ASSERT_NE(image, nullptr);
    if (!status) return;
    if (op < 8) {  // DELETE of one row
      ASSERT_EQ(deleteRow(entry, row), 0);
      ASSERT_EQ(deleteKey(entry, row), 0);
      pushBlankPos(entry, row);
    } else if (op == 8) {  // UPDATE of the key
      buildRow(entry, key.asInt, 1);
      ASSERT_EQ(updateRecord(entry, &key, 1, image, row), RECORD_WRITTEN);
    } else {  // a second active record with a key another record holds: the first one counts
      ASSERT_EQ(writeKey(entry, &key, row), 0);
    }
  }
};

TEST_F(KeyIndexTest, AnswersWhatTheKeyFileScanAnswers) {
  std::mt19937 rng(12);
  for (int round = 0; round < 60; ++round) {
    SCOPED_TRACE(round);
    for (int i = 0; i < 25; ++i) {
      randomChange(rng() % 4 == 0 ? "w" : "t", rng);
      releaseCacheHolds();
    }
    switch (rng() % 6) {
      case 0:  // the budget holds one small index at most, then nothing, then plenty
        setKeyIndexBudget(rng() % 2 == 0 ? 2048 : 0);
        break;
      case 1:
        setKeyIndexBudget(size_t(256) << 20);
        break;
      case 2:  // every cache slot replaced; the indexes stay
        for (int i = 0; i < 8; ++i) load(("u" + std::to_string(i)).c_str());
        releaseCacheHolds();
        break;
      case 3:
        if (rng() % 4 == 0) {  // the table goes and comes back empty
          ASSERT_EQ(norvDrop("w", "db1"), 0) << errorText();
          createKeyed("w");
        }
        break;
      default:
        break;
    }
    CacheEntry* t = load("t");
    CacheEntry* alias = load("a", "t");
    expectSameAnswers("t", {t, alias});
    expectSameAnswers("w", {load("w")});
    releaseCacheHolds();
    EXPECT_LE(keyIndexBytes(), keyIndexBudget());
  }
}

TEST_F(KeyIndexTest, StaysWithinSixteenBytesPerRecord) {
  CacheEntry* entry = load("t");
  for (int i = 0; i < 20000; ++i) {
    Value key = intValue(i);
    buildRow(entry, i, 0);
    ASSERT_EQ(insertRecord(entry, &key, 1, -1), RECORD_WRITTEN);
  }
  Value probe = intValue(19999);
  dropAllKeyIndexes();
  ASSERT_EQ(readKey(entry, &probe), 19999);  // built from the file
  EXPECT_LE(keyIndexBytes(), 20000u * 16 + 4096);
  for (int i = 20000; i < 40000; ++i) {  // grown by the writes
    Value key = intValue(i);
    buildRow(entry, i, 0);
    ASSERT_EQ(insertRecord(entry, &key, 1, -1), RECORD_WRITTEN);
  }
  probe = intValue(39999);
  ASSERT_EQ(readKey(entry, &probe), 39999);
  EXPECT_LE(keyIndexBytes(), 40000u * 16 + 4096);
}

// Two tables whose indexes do not fit together, looked up by turns: the one indexed first keeps
// its index and the other scans its key file, instead of each lookup dropping one index and
// building the other (an index build per statement).
TEST_F(KeyIndexTest, TablesLookedUpByTurnsNeverRebuildEachOther) {
  for (const char* name : {"t", "w"}) {
    CacheEntry* entry = load(name);
    for (int i = 0; i < 2000; ++i) {
      Value key = intValue(i);
      buildRow(entry, i, 0);
      ASSERT_EQ(insertRecord(entry, &key, 1, -1), RECORD_WRITTEN);
    }
  }
  dropAllKeyIndexes();
  setKeyIndexBudget(30000);  // one index of 2,000 records takes about 20,000 bytes
  Value probe = intValue(1234);
  ASSERT_EQ(readKey(load("t"), &probe), 1234);
  ASSERT_EQ(readKey(load("w"), &probe), 1234);
  const unsigned generation = keyIndexGeneration();
  for (int turn = 0; turn < 40; ++turn) {
    probe = intValue(turn * 37);
    ASSERT_EQ(readKey(load(turn % 2 == 0 ? "t" : "w"), &probe), turn * 37) << turn;
  }
  EXPECT_EQ(keyIndexGeneration(), generation);
  EXPECT_NE(findKeyIndex("db1", "t"), nullptr);
  // Once the indexed table goes unused, the other one may take the room.
  for (int turn = 0; turn < KEY_INDEX_IDLE_USES + 1; ++turn) readKey(load("w"), &probe);
  EXPECT_EQ(findKeyIndex("db1", "t"), nullptr);
  ASSERT_NE(findKeyIndex("db1", "w"), nullptr);
  EXPECT_TRUE(keyIndexComplete(findKeyIndex("db1", "w")));
}

// A build that cannot finish within the statement's remaining time is set aside: the statement
// answers from the key file, and a later statement with time to spare completes the index.
TEST_F(KeyIndexTest, BuildPastTheStatementsTimeIsSetAside) {
  CacheEntry* entry = load("t");
  for (int i = 0; i < 3000; ++i) {
    Value key = intValue(i);
    buildRow(entry, i, 0);
    ASSERT_EQ(insertRecord(entry, &key, 1, -1), RECORD_WRITTEN);
  }
  dropAllKeyIndexes();
  setenv("NORV_STATEMENT_TIMEOUT", "0.001", 1);
  loadSettings();
  statementBudgetStart();
  usleep(5000);  // the statement's time is spent
  Value probe = intValue(2999);
  EXPECT_EQ(readKey(entry, &probe), 2999);
  KeyIndex* index = findKeyIndex("db1", "t");
  EXPECT_TRUE(index == nullptr || !keyIndexComplete(index));
  unsetenv("NORV_STATEMENT_TIMEOUT");
  loadSettings();
  statementBudgetStart();
  EXPECT_EQ(readKey(entry, &probe), 2999);
  index = findKeyIndex("db1", "t");
  ASSERT_NE(index, nullptr);
  EXPECT_TRUE(keyIndexComplete(index));
}

// A clean stop and a new start on the same files, as the server makes them: the cache and the
// indexes go (each complete index written out first), then the start-up sweep runs afresh.
class KeptIndexTest : public KeyIndexTest {
 protected:
  void SetUp() override {
    KeyIndexTest::SetUp();
    CacheEntry* entry = load("t");
    // Indexed while empty, as the first INSERT's key check does: the rows enter as written.
    Value probe = intValue(7);
    ASSERT_EQ(readKey(entry, &probe), -1);
    for (int i = 0; i < 3000; ++i) {
      Value key = intValue(i);
      buildRow(entry, i, i);
      ASSERT_EQ(insertRecord(entry, &key, 1, -1), RECORD_WRITTEN) << errorText();
    }
    ASSERT_EQ(readKey(entry, &probe), 7);
    releaseCacheHolds();
  }

  void cleanStop() {
    clearTableCache();
    initTableCache();
  }
  void start() {
    forgetTableCheck("db1", nullptr);
    ASSERT_EQ(repairAllTables(), 0);
  }
  bool kept() { return fs::exists(tablePath("t", SUFFIX_KIX)); }
};

TEST_F(KeptIndexTest, ComesBackAfterACleanStopAndStaysCurrent) {
  std::mt19937 rng(5);
  for (int restart = 0; restart < 3; ++restart) {
    SCOPED_TRACE(restart);
    cleanStop();
    ASSERT_TRUE(kept());
    ASSERT_EQ(findKeyIndex("db1", "t"), nullptr);
    start();
    KeyIndex* index = findKeyIndex("db1", "t");
    ASSERT_NE(index, nullptr);  // in memory before any statement
    EXPECT_TRUE(keyIndexComplete(index));
    expectSameAnswers("t", {load("t")});
    // Keys beyond those the answers above cover, then writes through the restored index.
    for (int key = 0; key < 3000; key += 97) {
      Value probe = intValue(key);
      CacheEntry* entry = load("t");
      EXPECT_EQ(readKey(entry, &probe), readKeyScan(entry, &probe)) << key;
    }
    for (int i = 0; i < 40; ++i) randomChange("t", rng);
    releaseCacheHolds();
    expectSameAnswers("t", {load("t")});
    releaseCacheHolds();
  }
  // With no room in the budget the files are still vouched for; the index is built on demand.
  cleanStop();
  setKeyIndexBudget(1024);
  start();
  EXPECT_EQ(findKeyIndex("db1", "t"), nullptr);
  EXPECT_TRUE(kept());
  setKeyIndexBudget(size_t(256) << 20);
  expectSameAnswers("t", {load("t")});
}

// Every way the table's files (or the kept index) can change after the index was written, each
// made at once after the clean stop: the next start distrusts the file, checks the files in
// full (realigning key records with their rows) and answers what the files hold; the clean stop
// after it keeps a file the start after that trusts again.
TEST_F(KeptIndexTest, AChangeBehindItsBackIsNeverTrusted) {
  const std::string key = tablePath("t", SUFFIX_KEY);
  const std::string dat = tablePath("t", SUFFIX_DAT);
  const std::string kix = tablePath("t", SUFFIX_KIX);
  // Key record 5 made to hold key 2500: only the realignment from its row puts 5 back.
  auto overwriteKey5 = [&](const std::string& path) {
    int fd = open(path.c_str(), O_WRONLY);
    int32_t other = 2500;
    ASSERT_EQ(pwrite(fd, &other, 4, 5 * 5 + 1), 4);
    close(fd);
  };
  struct Case {
    const char* what;
    std::function<void()> change;
  };
  const Case cases[] = {
      {"a key record rewritten in place", [&] { overwriteKey5(key); }},
      {"the key file replaced by a copy with the old times",
       [&] {
         struct stat st;
         ASSERT_EQ(stat(key.c_str(), &st), 0);
         writeBytes(key + ".copy", fileBytes(key));
         overwriteKey5(key + ".copy");
         struct timespec times[2] = {st.st_atim, st.st_mtim};
         ASSERT_EQ(utimensat(AT_FDCWD, (key + ".copy").c_str(), times, 0), 0);
         ASSERT_EQ(rename((key + ".copy").c_str(), key.c_str()), 0);
       }},
      {"a row appended to the data file without its key record",
       [&] {
         std::string row = fileBytes(dat).substr(0, 11);
         int32_t id = 4000;
         memcpy(&row[2], &id, 4);
         writeBytes(dat, fileBytes(dat) + row);
       }},
      {"the definition written again",
       [&] { writeBytes(tablePath("t", SUFFIX_DEF), fileBytes(tablePath("t", SUFFIX_DEF))); }},
      {"the kept index damaged",
       [&] {
         std::string bytes = fileBytes(kix);
         bytes[bytes.size() - 9] ^= 0x40;
         writeBytes(kix, bytes);
       }},
      {"the kept index cut short",
       [&] { ASSERT_EQ(truncate(kix.c_str(), static_cast<off_t>(fileBytes(kix).size() - 4)), 0); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    cleanStop();
    ASSERT_TRUE(kept());
    c.change();
    start();
    EXPECT_EQ(findKeyIndex("db1", "t"), nullptr);
    expectSameAnswers("t", {load("t")});
    Value five = intValue(5);
    EXPECT_EQ(readKeyScan(load("t"), &five), 5);
    releaseCacheHolds();
    cleanStop();
    start();
    EXPECT_NE(findKeyIndex("db1", "t"), nullptr);
    expectSameAnswers("t", {load("t")});
    releaseCacheHolds();
  }
}

TEST_F(KeptIndexTest, GoesWithItsTableAndIsNoTable) {
  cleanStop();
  ASSERT_TRUE(kept());
  std::vector<std::string> names;
  ASSERT_EQ(listTableNames("norvdb/db1", &names), 0);
  EXPECT_EQ(std::count(names.begin(), names.end(), "t"), 1);
  EXPECT_EQ(names.size(), 10u);  // t, w and u0 .. u7
  start();
  ASSERT_EQ(norvDrop("t", "db1"), 0) << errorText();
  EXPECT_FALSE(kept());
  createKeyed("t");
  EXPECT_EQ(findKeyIndex("db1", "t"), nullptr);
  Value probe = intValue(7);
  EXPECT_EQ(readKey(load("t"), &probe), -1);
}

}  // namespace
}  // namespace storage_test
