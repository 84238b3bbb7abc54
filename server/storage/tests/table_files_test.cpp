// server/storage/tests/table_files_test.cpp -- CREATE TABLE and DROP TABLE against the exact
// bytes of the table files, readTableDef on good and damaged definitions, and selecting a
// database. Creating and dropping databases are tested with their replies
// (server/exec/tests/catalog_reply_test.cpp).
#include <fcntl.h>

#include "server/base/error_text.h"
#include "server/storage/tests/storage_test_support.h"

namespace storage_test {
namespace {

// Runs table creation, definition reading and dropping against real files, comparing the return
// code, errorText() and the bytes left on disk. Definitions come either from createTable or, when
// they must be odd or damaged, straight from writeBytes with records made by defRecord. Input and
// output failures are produced by replacing a function in the shared sysIo() table, so a test that
// does this calls resetSysIo() right after the call it examines. Refused calls are also checked
// for what they must leave alone: files that were there before, and the reply stream.
class TableFilesTest : public StorageTest {};

TEST_F(TableFilesTest, CreateWritesDefinitionRecordsAndEmptyFiles) {
  createTable("emp", makeFields({{"id", TYPE_INT, 4, FLAG_NOT_NULL | FLAG_PRIMARY_KEY},
                                 {"name", TYPE_CHAR, 10, FLAG_NOT_NULL},
                                 {"salary", TYPE_REAL, 8, 0}}));
  // One record per field, in field order. The codes 1, 2 and 3 stand for INT, CHAR and REAL; id's
  // two flags together are stored as 3 and name's NOT NULL alone as 1. The last argument marks the
  // final record, so it is true for salary only.
  EXPECT_EQ(fileBytes(tablePath("emp", "def")), defRecord("emp", "id", 1, 4, 3, false) +
                                                    defRecord("emp", "name", 2, 10, 1, false) +
                                                    defRecord("emp", "salary", 3, 8, 0, true));
  EXPECT_TRUE(exists(tablePath("emp", "dat")));
  EXPECT_EQ(fileBytes(tablePath("emp", "dat")), "");
  EXPECT_TRUE(exists(tablePath("emp", "key")));
  EXPECT_EQ(fileBytes(tablePath("emp", "key")), "");
  EXPECT_FALSE(exists(tablePath("emp", "stk")));  // made by the first load
  struct stat st;
  ASSERT_EQ(stat(tablePath("emp", "def").c_str(), &st), 0);
  // The mask drops the file-type bits that stat also reports, leaving just the permissions: read
  // and write for the owner.
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  // Without a key: no key file.
  createTable("nokey", makeFields({{"a", TYPE_INT, 4, 0}}));
  EXPECT_FALSE(exists(tablePath("nokey", "key")));
}

TEST_F(TableFilesTest, CreateRefusalsLeaveNothingBehind) {
  createTable("t", makeFields({{"a", TYPE_INT, 4, 0}}));
  // Kept for comparison: the second create asks for a different field, so a definition that was
  // overwritten would show in the bytes.
  std::string before = fileBytes(tablePath("t", "def"));
  FieldDesc* again = makeFields({{"b", TYPE_REAL, 8, 0}});
  EXPECT_EQ(norvCreate("t", again, "db1"), -1);
  // A refused create does not take the field list over; the caller still frees it.
  freeFields(again);
  EXPECT_STREQ(errorText(), "Table \"t\" exists");
  EXPECT_EQ(fileBytes(tablePath("t", "def")), before);

  struct Case {
    const char* what;
    FieldDesc* fields;
    const char* message;
  } cases[] = {
      {"76 fields", makeCharFields(76, 1), "Too many fields in table (75 Max)"},
      // status byte + 262,143 + 1 = 262,145 bytes: one past the read buffer
      {"record one byte too large", makeFields({{"c", TYPE_CHAR, 262143, 0}}),
       "Table row too large (262144 Max)"},
      // a width that would wrap a 32-bit sum
      {"huge widths",
       makeFields({{"c", TYPE_CHAR, 0x7fffffff, 0}, {"d", TYPE_CHAR, 0x7fffffff, 0}}),
       "Table row too large (262144 Max)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The cases share one table name. That works because a refused create leaves no definition:
    // otherwise the next case would be told that the table exists instead of getting its own
    // message.
    EXPECT_EQ(norvCreate("big", c.fields, "db1"), -1);
    freeFields(c.fields);
    EXPECT_STREQ(errorText(), c.message);
    EXPECT_FALSE(exists(tablePath("big", "def")));
    EXPECT_FALSE(exists(tablePath("big", "dat")));
    EXPECT_FALSE(exists(tablePath("big", "key")));
  }
  EXPECT_TRUE(replies().empty());  // failures leave the reply to the dispatcher
}

TEST_F(TableFilesTest, CreateAtTheLimits) {
  createTable("wide", makeCharFields(75, 1));
  // 75 fields at 64 bytes a record make 4,800 bytes.
  EXPECT_EQ(fileBytes(tablePath("wide", "def")).size(), 4800u);
  // status byte + 262,142 + 1 = 262,144 bytes: exactly the read buffer
  createTable("fat", makeFields({{"c", TYPE_CHAR, 262142, 0}}));
  CacheEntry* e = loadTableDef("fat", nullptr, "db1");
  ASSERT_NE(e, nullptr);
  // rowLen leaves out the record's status byte. The 262,142 characters and the field's one extra
  // byte give 262,143, and the status byte then fills the read buffer to the last byte.
  EXPECT_EQ(e->rowLen, 262143);
  unsigned char row[262143] = {1, 'x'};
  // Position -1 leaves the place to writeRow. In an empty file that is record 0, the one read back
  // below.
  ASSERT_EQ(writeRow(e, row, -1), 0);
  int status = 0;
  unsigned char* back = readRow(e, &status, 0);
  ASSERT_NE(back, nullptr);
  EXPECT_EQ(status, 1);
  EXPECT_EQ(back[1], 'x');
}

TEST_F(TableFilesTest, CreateReplacesLeftoverDataAndStackFiles) {
  // With no .def beside them, these files do not count as a table, so the create goes ahead and
  // has to clear them away.
  writeBytes(tablePath("t", "dat"), std::string(26, 'x'));
  writeBytes(tablePath("t", "stk"), le32(0));
  createTable("t", makeFields({{"a", TYPE_INT, 4, 0}}));
  EXPECT_EQ(fileBytes(tablePath("t", "dat")), "");
  EXPECT_FALSE(exists(tablePath("t", "stk")));
}

// Fails open() for paths ending in `failSuffix`.
const char* failSuffix = nullptr;
// Set failSuffix before installing this: strlen is called on it for every path, and it starts out
// null.
int failingOpen(const char* path, int flags, mode_t mode) {
  size_t n = strlen(path), m = strlen(failSuffix);
  // The length test must come first, since for a path shorter than the suffix path + n - m would
  // point before the string. Only the end is compared, so ".key" matches "k.key" but not "k.keys".
  if (n >= m && strcmp(path + n - m, failSuffix) == 0) {
    errno = EACCES;
    return -1;
  }
  return ::open(path, flags, mode);
}

TEST_F(TableFilesTest, CreateFailuresRemoveWhatTheyMade) {
  // Each case stops the create at a different file. The definition is opened under a .newdef name,
  // so failing that suffix is what stops the definition from being made.
  struct Case {
    const char* suffix;
    const char* message;
  } cases[] = {
      {".newdef", "Can't create table \"k\""},
      {".key", "Creation of key table failed"},
      {".dat", "Error creating table file for \"k\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.suffix);
    failSuffix = c.suffix;
    sysIo().open = failingOpen;
    // Flags 3 make id a primary key. Without a key no .key file is opened, and the ".key" case
    // would not fail.
    FieldDesc* f = makeFields({{"id", TYPE_INT, 4, 3}});
    EXPECT_EQ(norvCreate("k", f, "db1"), -1);
    freeFields(f);
    resetSysIo();
    EXPECT_STREQ(errorText(), c.message);
    EXPECT_FALSE(exists(tablePath("k", "def")));
    EXPECT_FALSE(exists(tablePath("k", "key")));
    EXPECT_FALSE(exists(tablePath("k", "dat")));
  }
}

TEST_F(TableFilesTest, ReadTableDefLabelsKeysAndLimits) {
  createTable("emp", makeFields({{"id", TYPE_INT, 4, 3}, {"name", TYPE_CHAR, 10, 0}}));
  // Starts at a value no definition gives, so a call that left it unset would be noticed.
  int keyLen = -1;
  // The second argument labels the fields: with "e" each field's table reads "e", and with null,
  // as further down, it keeps the table's own name.
  FieldDesc* def = readTableDef("emp", "e", "db1", &keyLen);
  ASSERT_NE(def, nullptr);
  EXPECT_EQ(keyLen, 4);
  EXPECT_STREQ(def->table, "e");
  EXPECT_STREQ(def->name, "id");
  EXPECT_EQ(def->flags, 3);
  ASSERT_NE(def->next, nullptr);
  EXPECT_STREQ(def->next->table, "e");
  EXPECT_EQ(def->next->type, TYPE_CHAR);
  EXPECT_EQ(def->next->length, 10);
  EXPECT_EQ(def->next->next, nullptr);
  freeTableDef(def);

  def = readTableDef("emp", nullptr, "db1", &keyLen);
  ASSERT_NE(def, nullptr);
  EXPECT_STREQ(def->table, "emp");
  freeTableDef(def);

  // 130 bytes: two fields, the last two bytes ignored; a stale link word is not followed.
  std::string two = defRecord("x", "a", 1, 4, 0, false) + defRecord("x", "b", 3, 8, 0, false);
  // Neither record is marked as the last, so the list has to end by the number of whole records in
  // the file: 130 / 64 gives 2.
  writeBytes(tablePath("two", "def"), two + "zz");
  def = readTableDef("two", nullptr, "db1", &keyLen);
  ASSERT_NE(def, nullptr);
  EXPECT_EQ(keyLen, 0);
  ASSERT_NE(def->next, nullptr);
  EXPECT_EQ(def->next->next, nullptr);
  freeTableDef(def);

  // Longer than 4,800 bytes: exactly 75 fields.
  std::string many;
  // 80 records make 5,120 bytes, and only the last one carries the end mark. Reading stops at
  // 4,800 bytes, before that mark is reached, so the list must be ended at field 75.
  for (int i = 0; i < 80; ++i) many += defRecord("m", "c", 2, 1, 0, i == 79);
  writeBytes(tablePath("many", "def"), many);
  def = readTableDef("many", nullptr, "db1", &keyLen);
  int count = 0;
  for (FieldDesc* f = def; f != nullptr; f = f->next) ++count;
  EXPECT_EQ(count, 75);
  freeTableDef(def);
}

TEST_F(TableFilesTest, ReadTableDefRefusesMissingEmptyAndDamagedFiles) {
  int keyLen = -1;
  EXPECT_EQ(readTableDef("nosuch", nullptr, "db1", &keyLen), nullptr);
  EXPECT_STREQ(errorText(), "Unknown table \"nosuch\"");

  std::string good = defRecord("d", "a", 1, 4, 0, true);
  std::string unterminated = good;
  // Fills all 20 bytes of the name with letters, so no zero byte ends it inside its own space.
  memset(&unterminated[20], 'n', 20);
  struct Case {
    const char* what;
    // The 63-byte case is one byte short of a record, so it holds no whole field and is refused
    // like the empty file.
    std::string bytes;
  } cases[] = {
      {"empty", ""},
      {"partial record only", good.substr(0, 63)},
      {"type 9", defRecord("d", "a", 9, 4, 0, true)},
      {"INT of length 5", defRecord("d", "a", 1, 5, 0, true)},
      {"REAL of length 4", defRecord("d", "a", 3, 4, 0, true)},
      {"negative CHAR", defRecord("d", "a", 2, -1, 0, true)},
      {"record beyond the read buffer", defRecord("d", "a", 2, 262143, 0, true)},
      {"unterminated name", unterminated},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    writeBytes(tablePath("d", "def"), c.bytes);
    EXPECT_EQ(readTableDef("d", nullptr, "db1", &keyLen), nullptr);
    EXPECT_STREQ(errorText(), "Error reading table \"d\" definition");
    // Loading through the cache must refuse the same bytes with the same message.
    EXPECT_EQ(loadTableDef("d", nullptr, "db1"), nullptr);
    EXPECT_STREQ(errorText(), "Error reading table \"d\" definition");
  }
}

TEST_F(TableFilesTest, DropRemovesAllFilesAndAnswersUnknownTable) {
  createTable("t", makeFields({{"id", TYPE_INT, 4, 3}}));
  ASSERT_NE(loadTableDef("t", nullptr, "db1"), nullptr);  // makes the .stk
  ASSERT_TRUE(exists(tablePath("t", "stk")));
  // The table has a key and has been loaded, so all four files exist at this point and the loop
  // below checks real removals.
  ASSERT_EQ(norvDrop("t", "db1"), 0);
  EXPECT_TRUE(replies().empty());  // the statement's dispatcher sends "1:\n"
  for (const char* suffix : {"def", "dat", "key", "stk"})
    EXPECT_FALSE(exists(tablePath("t", suffix)));

  writeBytes(tablePath("u", "dat"), "zz");  // no definition: the table does not exist
  EXPECT_EQ(norvDrop("u", "db1"), -1);
  EXPECT_STREQ(errorText(), "Unknown table \"u\"");
  EXPECT_TRUE(exists(tablePath("u", "dat")));
  EXPECT_TRUE(replies().empty());
}

// Only paths containing ".def" are refused; other files are really removed.
int failingUnlink(const char* path) {
  if (strstr(path, ".def") != nullptr) {
    errno = EACCES;
    return -1;
  }
  return ::unlink(path);
}

TEST_F(TableFilesTest, DropThatCannotRemoveTheDefinitionFails) {
  createTable("t", makeFields({{"a", TYPE_INT, 4, 0}}));
  sysIo().unlink = failingUnlink;
  // The definition is what makes a table exist, so a drop that cannot remove it has to report
  // failure.
  EXPECT_EQ(norvDrop("t", "db1"), -1);
  resetSysIo();
  EXPECT_STREQ(errorText(), "Error dropping table \"t\"");
  EXPECT_TRUE(exists(tablePath("t", "def")));
  EXPECT_TRUE(replies().empty());
}

TEST_F(TableFilesTest, InitDbTestsExistenceOnly) {
  EXPECT_EQ(norvInit("db1"), 0);
  // An ordinary file where a database directory would be is accepted too, as the kind of the entry
  // is not looked at.
  writeBytes("norvdb/plain", "x");
  EXPECT_EQ(norvInit("plain"), 0);
  EXPECT_EQ(norvInit("nodb"), -1);
  EXPECT_STREQ(errorText(), "Unknown database \"nodb\"");
}

}  // namespace
}  // namespace storage_test
