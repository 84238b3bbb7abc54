// server/storage/tests/key_index_test.cpp -- the key index against the plain key-file scan: the
// same answer for every key after random inserts, deletes, key changes, duplicate key records,
// index budgets that evict, cache slots that are replaced, aliases and drops.
#include <random>

#include "server/base/error_text.h"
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

}  // namespace
}  // namespace storage_test
