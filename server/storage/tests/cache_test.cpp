// server/storage/tests/cache_test.cpp -- the table-definition cache: lookup, ageing, the victim
// rule, holds of the running statement, loading and invalidation.
#include "server/base/error_text.h"
#include "server/storage/tests/storage_test_support.h"

namespace storage_test {
namespace {

class CacheTest : public StorageTest {
 protected:
  // Makes t0, t1 and so on, each with one INT field and no key. Creating them takes no cache slot,
  // so the tests can count on the first load landing in slot 0.
  void makeTables(int count) {
    for (int i = 0; i < count; ++i) {
      std::string name = "t" + std::to_string(i);
      createTable(name.c_str(), makeFields({{"a", TYPE_INT, 4, 0}}));
    }
  }
  // Loads one table as its own statement.
  int loadAlone(const char* name, const char* realName = nullptr) {
    // The pointer serves only to work out the slot's index, or -1 for a failed load. Ending the
    // hold leaves the table cached but lets a later load replace it, as between two commands.
    CacheEntry* e = loadTableDef(name, realName, "db1");
    releaseCacheHolds();
    return e != nullptr ? static_cast<int>(e - cacheSlot(0)) : -1;
  }
  // A std::string, so that EXPECT_EQ compares the text and not two pointers.
  std::string slotTable(int i) { return cacheSlot(i)->table; }
};

TEST_F(CacheTest, NinthTableReplacesTheOldestSlot) {
  makeTables(9);
  for (int i = 0; i < 8; ++i) EXPECT_EQ(loadAlone(("t" + std::to_string(i)).c_str()), i);
  // Every later load passes over the slots filled before it: t0 starts at 1 and is passed seven
  // times, giving 8, while t7, loaded last, is still at 1.
  for (int i = 0; i < 8; ++i) EXPECT_EQ(cacheSlot(i)->age, 8 - i);
  EXPECT_EQ(loadAlone("t8"), 0);
  EXPECT_EQ(slotTable(0), "t8");
  // A hit resets the age to 1 and ages only the slots before it.
  EXPECT_EQ(loadAlone("t3"), 3);
  EXPECT_EQ(cacheSlot(3)->age, 1);
  // Slot 2 stood at 6 after the filling; the miss on t8 and the hit on t3 each passed it, giving
  // 8. Slot 4 went from 4 to 5 on the miss only, because the search for t3 stopped before it.
  EXPECT_EQ(cacheSlot(2)->age, 8 - 2 + 2);
  EXPECT_EQ(cacheSlot(4)->age, 8 - 4 + 1);
}

TEST_F(CacheTest, VictimRuleOnHandSetAges) {
  makeTables(9);
  struct Case {
    const char* what;
    int ages[8];  // 0 marks a free slot
    int victim;
  } cases[] = {
      {"greatest age", {3, 5, 9, 2, 4, 1, 6, 7}, 2},
      {"equal greatest: lowest index", {3, 9, 5, 9, 4, 1, 6, 7}, 1},
      {"all equal", {4, 4, 4, 4, 4, 4, 4, 4}, 0},
      {"lowest free slot before any old one", {3, 9, 0, 9, 0, 1, 6, 7}, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case starts from an empty cache, so that t0 to t7 fall into slots 0 to 7 again.
    clearTableCache();
    for (int i = 0; i < 8; ++i) {
      ASSERT_EQ(loadAlone(("t" + std::to_string(i)).c_str()), i);
    }
    for (int i = 0; i < 8; ++i) {
      // Age 0 alone does not make a slot free: it must also have no definition and no names, so it
      // is really cleared before the age is set.
      if (c.ages[i] == 0) clearCacheSlot(cacheSlot(i));
      cacheSlot(i)->age = c.ages[i];
    }
    EXPECT_EQ(loadAlone("t8"), c.victim);
    for (int i = 0; i < 8; ++i) {
      if (i == c.victim) continue;
      // The failed search for t8 adds 1 to every used slot but leaves a free one at 0. In the last
      // case slot 2 is taken and slot 4, also free, keeps its 0.
      EXPECT_EQ(cacheSlot(i)->age, c.ages[i] == 0 ? 0 : c.ages[i] + 1) << "slot " << i;
    }
  }
}

TEST_F(CacheTest, AliasHasItsOwnSlotAndDropClearsBoth) {
  makeTables(2);
  int direct = loadAlone("t0");
  int alias = loadAlone("a", "t0");
  EXPECT_NE(direct, alias);
  EXPECT_STREQ(cacheSlot(alias)->realName, "t0");
  EXPECT_STREQ(cacheSlot(alias)->def->table, "a");
  EXPECT_STREQ(cacheSlot(direct)->def->table, "t0");
  // The alias opens the files for itself, so clearing one of the two slots cannot close a
  // descriptor the other uses.
  EXPECT_NE(cacheSlot(direct)->dataFd, cacheSlot(alias)->dataFd);
  EXPECT_EQ(loadAlone("t1"), 2);
  // Slots 0 and 1 stand at 3 and 2 here; the five hits take them to 8 and 7, while slot 2 goes
  // back to 1 each time.
  for (int i = 0; i < 5; ++i) loadAlone("t1");  // age slots 0 and 1 above slot 2

  debugMask = DEBUG_CACHE;
  testing::internal::CaptureStdout();
  ASSERT_EQ(norvDrop("t0", "db1"), 0);
  std::string out = testing::internal::GetCapturedStdout();
  debugMask = 0;
  EXPECT_NE(out.find("Clearing cache entry 0 (db1:t0)\n"), std::string::npos) << out;
  EXPECT_NE(out.find("Clearing cache entry 1 (db1:t0)\n"), std::string::npos) << out;
  EXPECT_EQ(out.find("(db1:a)"), std::string::npos) << out;
  EXPECT_EQ(cacheSlot(direct)->def, nullptr);
  EXPECT_EQ(cacheSlot(alias)->def, nullptr);
  EXPECT_EQ(cacheSlot(alias)->age, 0);
  EXPECT_STREQ(cacheSlot(alias)->table, "");
  // A slot freed by the drop is reused before any used slot, however old.
  createTable("t9", makeFields({{"a", TYPE_INT, 4, 0}}));
  EXPECT_EQ(loadAlone("t9"), 0);
}

TEST_F(CacheTest, CacheTraceLines) {
  makeTables(1);
  debugMask = DEBUG_CACHE;
  testing::internal::CaptureStdout();
  loadAlone("t0");
  loadAlone("t0");
  std::string out = testing::internal::GetCapturedStdout();
  debugMask = 0;
  // The first search misses and so lists all eight slots before the load; the second stops at its
  // match in slot 0. Search and entry lines put the table before the database, the loading line
  // the database first.
  std::string want =
      "[norvd] Table cache search for t0:db1\n"
      "[norvd] Cache entry 0 = :, age = 0\n"
      "[norvd] Cache entry 1 = :, age = 0\n"
      "[norvd] Cache entry 2 = :, age = 0\n"
      "[norvd] Cache entry 3 = :, age = 0\n"
      "[norvd] Cache entry 4 = :, age = 0\n"
      "[norvd] Cache entry 5 = :, age = 0\n"
      "[norvd] Cache entry 6 = :, age = 0\n"
      "[norvd] Cache entry 7 = :, age = 0\n"
      "[norvd] Loading cache entry 0 (db1:t0)\n"
      "[norvd] Table cache search for t0:db1\n"
      "[norvd] Cache entry 0 = t0:db1, age = 1\n"
      "[norvd] Found cache entry at 0\n";
  EXPECT_EQ(out, want);
}

TEST_F(CacheTest, LoadOpensFilesAndFailsCleanly) {
  // Flags 3 are NOT NULL and PRIMARY KEY together, which is what makes the load open a key file.
  createTable("k", makeFields({{"id", TYPE_INT, 4, 3}, {"s", TYPE_CHAR, 5, 0}}));
  createTable("n", makeFields({{"s", TYPE_CHAR, 5, 0}}));
  writeBytes(tablePath("n", "key"), "");  // never opened: the table has no key field
  CacheEntry* k = loadTableDef("k", nullptr, "db1");
  ASSERT_NE(k, nullptr);
  EXPECT_GE(k->keyFd, 0);
  EXPECT_EQ(k->keyLen, 4);
  // Each field takes one byte more than its length: 4 + 1 for the INT and 5 + 1 for the CHAR, 11
  // in all.
  EXPECT_EQ(k->rowLen, 5 + 6);
  EXPECT_TRUE(exists(tablePath("k", "stk")));
  EXPECT_EQ(fileBytes(tablePath("k", "stk")), "");
  struct stat st;
  ASSERT_EQ(stat(tablePath("k", "stk").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  CacheEntry* n = loadTableDef("n", nullptr, "db1");
  ASSERT_NE(n, nullptr);
  EXPECT_EQ(n->keyFd, -1);
  EXPECT_EQ(n->keyLen, 0);
  // k and n lose their holds but stay in slots 0 and 1, which is why the failed load of m below is
  // looked for in slot 2.
  releaseCacheHolds();

  EXPECT_EQ(loadTableDef("absent", nullptr, "db1"), nullptr);
  // The loader's message is the one that stays, not the "Unknown table" that readTableDefFile sets
  // for a missing file.
  EXPECT_STREQ(errorText(), "Error reading table \"absent\" definition");

  // .def present, .dat missing: the load fails, leaves the slot free and is retried next time.
  createTable("m", makeFields({{"a", TYPE_INT, 4, 0}}));
  ASSERT_EQ(unlink(tablePath("m", "dat").c_str()), 0);
  EXPECT_EQ(loadTableDef("m", nullptr, "db1"), nullptr);
  EXPECT_STREQ(errorText(), "Couldn't open data file for m");
  EXPECT_EQ(cacheSlot(2)->def, nullptr);
  EXPECT_EQ(cacheSlot(2)->age, 0);
  // An empty data file is enough: it is a table without records.
  writeBytes(tablePath("m", "dat"), "");
  EXPECT_NE(loadTableDef("m", nullptr, "db1"), nullptr);

  // The key file missing on a keyed table.
  createTable("q", makeFields({{"id", TYPE_INT, 4, 3}}));
  ASSERT_EQ(unlink(tablePath("q", "key").c_str()), 0);
  EXPECT_EQ(loadTableDef("q", nullptr, "db1"), nullptr);
  EXPECT_STREQ(errorText(), "Couldn't open key file for q");
  // A stack file that cannot be made.
  createTable("r", makeFields({{"a", TYPE_INT, 4, 0}}));
  // A directory in the stack file's place cannot be opened for writing even by root, whom mode 0
  // alone would not stop.
  fs::create_directories(tablePath("r", "stk"));
  chmod(tablePath("r", "stk").c_str(), 0);
  EXPECT_EQ(loadTableDef("r", nullptr, "db1"), nullptr);
  EXPECT_STREQ(errorText(), "Couldn't open stack file for r");
}

// A statement's own slots are never the victim. The sequence below makes the plain
// "oldest slot" rule clear a table loaded earlier in the fourth statement.
TEST_F(CacheTest, HeldSlotsAreNeverTheVictim) {
  makeTables(10);
  // In the last statement t0 is found in slot 1, t1 replaces t7 in slot 0 and t2 is found in slot
  // 4. The search for t7 then leaves slots 1, 2, 3, 5 and 6 equal oldest at age 4. By age and
  // index alone slot 1 would go, and t0 with it; as it is held, t6 in slot 2 goes instead.
  const int statements[4][4] = {{7, 0, 6, 8}, {2, 9, 4, 0}, {9, 5, 8, 6}, {0, 1, 2, 7}};
  for (const auto& tables : statements) {
    CacheEntry* got[4];
    for (int i = 0; i < 4; ++i) {
      std::string name = "t" + std::to_string(tables[i]);
      got[i] = loadTableDef(name.c_str(), nullptr, "db1");
      ASSERT_NE(got[i], nullptr) << errorText();
    }
    // Checked only after all four loads, because a slot taken from the statement shows only once a
    // later load has run.
    for (int i = 0; i < 4; ++i) {
      EXPECT_EQ(std::string(got[i]->table), "t" + std::to_string(tables[i]));
      EXPECT_NE(got[i]->def, nullptr);
    }
    releaseCacheHolds();
  }
}

TEST_F(CacheTest, JoinOfTwoCachedTablesWithAFullCache) {
  makeTables(10);
  for (int i = 0; i < 8; ++i) loadAlone(("t" + std::to_string(i)).c_str());
  // Both join tables are cached already; then a third table, an alias and a temporary table.
  CacheEntry* a = loadTableDef("t0", nullptr, "db1");
  CacheEntry* b = loadTableDef("t7", nullptr, "db1");
  // x does not match the slot of t1, since realName is part of a slot's identity. With t0 and t7
  // just used, t1's own slot is the oldest and is replaced by its alias; t8 then takes slot 2.
  CacheEntry* c = loadTableDef("x", "t1", "db1");
  CacheEntry* d = loadTableDef("t8", nullptr, "db1");
  ASSERT_TRUE(a && b && c && d);
  EXPECT_STREQ(a->table, "t0");
  EXPECT_STREQ(b->table, "t7");
  CacheEntry* join = createTmpTable(a, b, nullptr);
  ASSERT_NE(join, nullptr);
  EXPECT_EQ(join->rowLen, a->rowLen + b->rowLen);
  // A temporary table lives outside the cache, so ending the holds would not release it.
  freeTmpTable(join);
  releaseCacheHolds();
}

TEST_F(CacheTest, AllSlotsHeldRefusesAFurtherTable) {
  makeTables(9);
  for (int i = 0; i < 8; ++i)
    ASSERT_NE(loadTableDef(("t" + std::to_string(i)).c_str(), nullptr, "db1"), nullptr);
  EXPECT_EQ(loadTableDef("t8", nullptr, "db1"), nullptr);
  EXPECT_STREQ(errorText(), "Too many tables in statement (8 Max)");
  EXPECT_NE(loadTableDef("t3", nullptr, "db1"), nullptr);  // a held table is still found
  releaseCacheHold(cacheSlot(5));
  // Slot 5 is the only one without a hold, so t8 must go there although slot 0 is older.
  EXPECT_EQ(loadTableDef("t8", nullptr, "db1"), cacheSlot(5));
  releaseCacheHolds();
  // t5 lost its slot to t8, so this is a fresh load, possible again now that no slot is held.
  EXPECT_NE(loadTableDef("t5", nullptr, "db1"), nullptr);
}

TEST_F(CacheTest, DropDatabaseClearsItsSlotsOnly) {
  fs::create_directories("norvdb/db2");
  createTable("t", makeFields({{"a", TYPE_INT, 4, 0}}));
  // The same table name in a second database gets a slot of its own, so clearing by database has
  // to tell the two apart.
  createTable("t", makeFields({{"a", TYPE_INT, 4, 0}}), "db2");
  loadAlone("t");
  ASSERT_NE(loadTableDef("t", nullptr, "db2"), nullptr);
  releaseCacheHolds();
  clearDbSlots("db2");
  EXPECT_STREQ(cacheSlot(0)->db, "db1");
  EXPECT_EQ(cacheSlot(1)->def, nullptr);
  clearTableCache();
  for (int i = 0; i < TABLE_CACHE_SIZE; ++i) EXPECT_EQ(cacheSlot(i)->def, nullptr);
}

}  // namespace
}  // namespace storage_test
