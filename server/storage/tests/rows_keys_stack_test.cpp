// server/storage/tests/rows_keys_stack_test.cpp -- data records through readRow/writeRow/
// deleteRow, key records, the free-slot stack, read against the bytes of the files; and the
// write faults that must keep data and key files aligned.
#include <errno.h>
#include <unistd.h>

#include "server/base/error_text.h"
#include "server/storage/tests/storage_test_support.h"

namespace storage_test {
namespace {

// Table t: id INT PRIMARY KEY, s CHAR(5), r REAL. rowLen 5 + 6 + 9 = 20, records of 21 bytes.
class RowsTest : public StorageTest {
 protected:
  void SetUp() override {
    StorageTest::SetUp();
    createTable(
        "t", makeFields({{"id", TYPE_INT, 4, 3}, {"s", TYPE_CHAR, 5, 0}, {"r", TYPE_REAL, 8, 0}}));
    entry_ = loadTableDef("t", nullptr, "db1");
    ASSERT_NE(entry_, nullptr);
    ASSERT_EQ(entry_->rowLen, 20);
  }

  // The row image of (id, s, r); s null or r NaN-free sentinel -1e300 marks NULL.
  static std::string row(int32_t id, const char* s, double r, bool rNull = false) {
    std::string out;
    out += '\1' + le32(static_cast<uint32_t>(id));
    std::string text(5, '\0');
    if (s != nullptr) memcpy(&text[0], s, strnlen(s, 5));
    out += (s != nullptr ? '\1' : '\0') + text;
    out += (rNull ? '\0' : '\1') + (rNull ? std::string(8, '\0') : leDouble(r));
    return out;
  }

  // One insert the way the INSERT statement does it: a hole or an append, key then row.
  int insert(int32_t id, const char* s, double r) {
    int at = popBlankPos(entry_);
    lastRow_ = at >= 0 ? at : appendRowNumber(entry_);
    initTable(entry_);
    Value key = intValue(id);
    if (readKey(entry_, &key) >= 0) return -2;
    std::string image = row(id, s, r);
    memcpy(entry_->rowBuf + 1, image.data(), image.size());
    return insertRecord(entry_, &key, 1, at) == RECORD_WRITTEN ? 0 : -1;
  }

  // The DELETE statement's steps for one record.
  void remove(int at) {
    ASSERT_EQ(deleteRow(entry_, at), 0);
    ASSERT_EQ(deleteKey(entry_, at), 0);
    ASSERT_EQ(pushBlankPos(entry_, at), 0);
  }

  // Every active data record has its key record at the same number with the same key, and
  // every active key record has an active data record.
  void expectAligned() {
    std::string dat = fileBytes(tablePath("t", "dat"));
    std::string key = fileBytes(tablePath("t", "key"));
    size_t records = dat.size() / 21;
    EXPECT_EQ(dat.size() % 21, 0u) << "partial data record";
    for (size_t i = 0; i < records; ++i) {
      bool active = dat[i * 21] == 1;
      bool keyActive = key.size() >= (i + 1) * 5 && key[i * 5] == 1;
      EXPECT_EQ(active, keyActive) << "record " << i;
      if (active && keyActive) {
        EXPECT_EQ(key.substr(i * 5 + 1, 4), dat.substr(i * 21 + 2, 4)) << "record " << i;
      }
    }
    for (size_t i = records; i < key.size() / 5; ++i) EXPECT_EQ(key[i * 5], 0) << "key " << i;
  }

  CacheEntry* entry_ = nullptr;
  int lastRow_ = -1;  // record the last insert() wrote (or tried to)
};

TEST_F(RowsTest, RecordsKeysAndStackByteForByte) {
  ASSERT_EQ(insert(7, "abc", 1.5), 0);
  ASSERT_EQ(insert(-2, "fives", -0.25), 0);  // exactly 5 characters: no terminator
  ASSERT_EQ(insert(9, "toolongtext", 3.0), 0);
  EXPECT_EQ(
      fileBytes(tablePath("t", "dat")),
      "\1" + row(7, "abc", 1.5) + "\1" + row(-2, "fives", -0.25) + "\1" + row(9, "toolo", 3.0));
  EXPECT_EQ(fileBytes(tablePath("t", "key")),
            "\1" + le32(7) + "\1" + le32(static_cast<uint32_t>(-2)) + "\1" + le32(9));
  EXPECT_EQ(row(7, "abc", 1.5).substr(0, 5), std::string("\1\7\0\0\0", 5));

  remove(1);
  remove(0);
  std::string dat = fileBytes(tablePath("t", "dat"));
  EXPECT_EQ(dat[0], 0);
  EXPECT_EQ(dat.substr(1, 20), row(7, "abc", 1.5));  // a hole keeps its old bytes
  EXPECT_EQ(dat[21], 0);
  EXPECT_EQ(fileBytes(tablePath("t", "key")), std::string(1, '\0') + le32(7) +
                                                  std::string(1, '\0') +
                                                  le32(static_cast<uint32_t>(-2)) + "\1" + le32(9));
  EXPECT_EQ(fileBytes(tablePath("t", "stk")), le32(1) + le32(0));
  Value seven = intValue(7);
  EXPECT_EQ(readKey(entry_, &seven), -1);  // deleted key bytes are not found

  // Holes are reused last in, first out, then the file grows.
  ASSERT_EQ(insert(7, "again", 2.0), 0);
  EXPECT_EQ(fileBytes(tablePath("t", "stk")), le32(1));
  EXPECT_EQ(readKey(entry_, &seven), 0);
  ASSERT_EQ(insert(8, nullptr, 0), 0);
  ASSERT_EQ(insert(10, "x", 0), 0);
  EXPECT_EQ(fileBytes(tablePath("t", "stk")), "");
  EXPECT_EQ(fileBytes(tablePath("t", "dat")).size(), 4u * 21);
  Value ten = intValue(10);
  EXPECT_EQ(readKey(entry_, &ten), 3);
  EXPECT_EQ(insert(10, "dup", 0), -2);
  expectAligned();
}

TEST_F(RowsTest, ReadRowThroughTheBuffer) {
  int status = 5;
  EXPECT_EQ(readRow(entry_, &status, 0), nullptr);  // empty file
  EXPECT_EQ(status, 0);
  for (int i = 0; i < 3; ++i) ASSERT_EQ(insert(i, "r", i), 0);
  unsigned char* r0 = readRow(entry_, &status, 0);
  ASSERT_NE(r0, nullptr);
  EXPECT_EQ(status, 1);
  EXPECT_EQ(entry_->firstRow, 0);
  EXPECT_EQ(entry_->lastRow, 2);  // all three from one read
  EXPECT_EQ(readRow(entry_, &status, 3), nullptr);
  EXPECT_EQ(status, 0);

  // A write over a buffered row is not seen until the buffer is emptied.
  ASSERT_NE(readRow(entry_, &status, 1), nullptr);
  std::string changed = row(1, "new", 1);
  ASSERT_EQ(writeRow(entry_, reinterpret_cast<const unsigned char*>(changed.data()), 1), 0);
  unsigned char* r1 = readRow(entry_, &status, 1);
  EXPECT_EQ(memcmp(r1 + 6, "r", 1), 0);
  initTable(entry_);
  r1 = readRow(entry_, &status, 1);
  EXPECT_EQ(memcmp(r1 + 6, "new", 3), 0);

  // After deleteRow the record is re-read: status 0 ("Inactive") with the old bytes behind it.
  debugMask = DEBUG_ACCESS;
  testing::internal::CaptureStdout();
  ASSERT_EQ(deleteRow(entry_, 2), 0);
  unsigned char* r2 = readRow(entry_, &status, 2);
  ASSERT_EQ(deleteKey(entry_, 2), 0);
  readRow(entry_, &status, 9);
  std::string out = testing::internal::GetCapturedStdout();
  debugMask = 0;
  ASSERT_NE(r2, nullptr);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(r2[1], 2);
  EXPECT_EQ(out,
            "[norvd] deleteRow() : row 2 of t\n"
            "[norvd] readRow() : Read buffer initialised\n"
            "[norvd] readRow() : 2 of t - Inactive\n"
            "[norvd] readRow() : 9 of t - No Such Row \n");

  // A trailing partial record does not exist; the next append overwrites it.
  std::string dat = fileBytes(tablePath("t", "dat"));
  writeBytes(tablePath("t", "dat"), dat + std::string(7, 'p'));
  initTable(entry_);
  EXPECT_EQ(readRow(entry_, &status, 3), nullptr);
  EXPECT_EQ(appendRowNumber(entry_), 3);
  ASSERT_EQ(insert(3, "z", 0), 0);
  EXPECT_EQ(fileBytes(tablePath("t", "dat")).size(), 4u * 21);
  expectAligned();
}

TEST_F(RowsTest, ScanAcrossManyBufferFills) {
  // 262144 / 21 = 12483 records per fill; walk three fills and check every record's id.
  const int n = 30000;
  for (int i = 0; i < n; ++i) {
    std::string image = row(i, "s", i);
    ASSERT_EQ(writeRow(entry_, reinterpret_cast<const unsigned char*>(image.data()), -1), 0);
  }
  initTable(entry_);
  int status = 0;
  for (int i = 0; i < n; ++i) {
    unsigned char* r = readRow(entry_, &status, i);
    ASSERT_NE(r, nullptr) << i;
    int32_t id;
    memcpy(&id, r + 1, 4);
    ASSERT_EQ(id, i);
  }
  EXPECT_EQ(readRow(entry_, &status, n), nullptr);
}

TEST_F(RowsTest, KeysOfEveryType) {
  createTable("c", makeFields({{"k", TYPE_CHAR, 8, 3}}));
  createTable("d", makeFields({{"k", TYPE_REAL, 8, 3}}));
  CacheEntry* c = loadTableDef("c", nullptr, "db1");
  CacheEntry* d = loadTableDef("d", nullptr, "db1");
  ASSERT_TRUE(c && d);
  Value abc = charValue("abc");
  Value upper = charValue("ABC");
  Value longer = charValue("abcdefghij");
  ASSERT_EQ(writeKey(c, &abc, 0), 0);
  ASSERT_EQ(writeKey(c, &longer, 1), 0);
  EXPECT_EQ(fileBytes(tablePath("c", "key")),
            std::string("\1abc\0\0\0\0\0", 9) + std::string("\1abcdefgh", 9));
  EXPECT_EQ(readKey(c, &abc), 0);
  EXPECT_EQ(readKey(c, &upper), -1);
  EXPECT_EQ(readKey(c, &longer), 1);  // cut at the key length on both sides

  Value half = realValue(0.5);
  Value negZero = realValue(-0.0);
  ASSERT_EQ(writeKey(d, &half, 0), 0);
  EXPECT_EQ(fileBytes(tablePath("d", "key")), "\1" + leDouble(0.5));
  EXPECT_EQ(readKey(d, &half), 0);
  EXPECT_EQ(readKey(d, &negZero), -1);

  // NULL and missing values give the all-zero key.
  Value null{};
  null.type = TYPE_NULL;
  null.isNull = 1;
  setupKey(entry_, &null);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(entry_->keyBuf), 5), std::string(5, '\0'));
  setupKey(entry_, nullptr);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(entry_->keyBuf), 5), std::string(5, '\0'));

  // deleteKey on a table without a key touches nothing.
  createTable("n", makeFields({{"a", TYPE_INT, 4, 0}}));
  CacheEntry* n = loadTableDef("n", nullptr, "db1");
  ASSERT_NE(n, nullptr);
  EXPECT_EQ(deleteKey(n, 3), 0);
  EXPECT_FALSE(exists(tablePath("n", "key")));
}

TEST_F(RowsTest, KeyMatchInALaterChunk) {
  // 262144 / 5 = 52428 key records per chunk; the match sits in the second chunk.
  const int n = 60000;
  std::string keys;
  for (int i = 0; i < n; ++i) keys += "\1" + le32(static_cast<uint32_t>(i * 3));
  writeBytes(tablePath("t", "key"), keys);
  Value target = intValue(55000 * 3);
  EXPECT_EQ(readKey(entry_, &target), 55000);
  Value absent = intValue(1);
  EXPECT_EQ(readKey(entry_, &absent), -1);
}

TEST_F(RowsTest, StackEdgeCases) {
  debugMask = DEBUG_ACCESS;
  testing::internal::CaptureStdout();
  EXPECT_EQ(popBlankPos(entry_), -1);  // fresh table: no hole
  std::string out = testing::internal::GetCapturedStdout();
  debugMask = 0;
  EXPECT_EQ(out, "[norvd] popBlankPos() : No hole in t\n");

  // Delete three rows, insert one: the stack shrinks from 12 to 8 bytes, the last hole is used.
  for (int i = 0; i < 4; ++i) ASSERT_EQ(insert(i, "a", 0), 0);
  remove(0);
  remove(2);
  remove(1);
  EXPECT_EQ(fileBytes(tablePath("t", "stk")).size(), 12u);
  ASSERT_EQ(insert(9, "b", 0), 0);
  EXPECT_EQ(lastRow_, 1);
  EXPECT_EQ(fileBytes(tablePath("t", "stk")), le32(0) + le32(2));

  // A temporary table has no stack.
  CacheEntry* tmp = createTmpTable(entry_, nullptr, nullptr);
  ASSERT_NE(tmp, nullptr);
  EXPECT_EQ(pushBlankPos(tmp, 0), -1);
  EXPECT_EQ(popBlankPos(tmp), -1);
  freeTmpTable(tmp);
}

TEST_F(RowsTest, HolesReusedInReverseOrder) {
  for (int i = 0; i < 5; ++i) ASSERT_EQ(insert(i, "a", 0), 0);
  for (int i = 0; i < 5; ++i) remove(i);
  std::vector<int> order;
  for (int i = 0; i < 6; ++i) {
    ASSERT_EQ(insert(100 + i, "b", 0), 0);
    order.push_back(lastRow_);
  }
  EXPECT_EQ(order, (std::vector<int>{4, 3, 2, 1, 0, 5}));
  EXPECT_EQ(fileBytes(tablePath("t", "dat")).size(), 6u * 21);
  expectAligned();
}

TEST_F(RowsTest, BadStackEntriesAreNotTrusted) {
  for (int i = 0; i < 3; ++i) ASSERT_EQ(insert(i, "a", 0), 0);
  ASSERT_EQ(deleteRow(entry_, 1), 0);
  ASSERT_EQ(deleteKey(entry_, 1), 0);
  // Bottom to top: the real hole 1, an active record, a number past the end, a huge number,
  // another active record, and the real hole again.
  writeBytes(tablePath("t", "stk"),
             le32(1) + le32(0) + le32(3) + le32(0xfffffff0u) + le32(2) + le32(1));
  // Written behind the slot's back: it forgets the stack size it remembers, as after a reload.
  noteTableFileSize(entry_, TABLE_STACK_FILE, -1);
  ASSERT_EQ(insert(50, "n", 0), 0);
  EXPECT_EQ(lastRow_, 1);
  // Everything left is bad now (1 is active again): dropped one by one, then an append.
  ASSERT_EQ(insert(51, "m", 0), 0);
  EXPECT_EQ(lastRow_, 3);
  EXPECT_EQ(fileBytes(tablePath("t", "stk")), "");
  std::string dat = fileBytes(tablePath("t", "dat"));
  for (int i = 0; i < 4; ++i) EXPECT_EQ(dat[i * 21], 1) << i;
  expectAligned();

  // A stack file whose length is not a multiple of 4 is read from its last 4 bytes.
  remove(0);
  writeBytes(tablePath("t", "stk"), std::string("\x07", 1) + le32(0));
  noteTableFileSize(entry_, TABLE_STACK_FILE, -1);
  EXPECT_EQ(popBlankPos(entry_), 0);
}

// A table open in two slots (under its name and an alias): each slot's writes move the files
// under the other, which must not append over a record or miss a hole the other pushed.
TEST_F(RowsTest, SlotsOfOneTableFollowEachOthersWrites) {
  ASSERT_EQ(insert(1, "a", 0), 0);
  CacheEntry* plain = entry_;
  CacheEntry* alias = loadTableDef("a", "t", "db1");
  ASSERT_NE(alias, nullptr);
  entry_ = alias;
  ASSERT_EQ(insert(2, "b", 0), 0);
  EXPECT_EQ(lastRow_, 1);
  remove(0);
  entry_ = plain;
  ASSERT_EQ(insert(3, "c", 0), 0);
  EXPECT_EQ(lastRow_, 0);
  ASSERT_EQ(insert(4, "d", 0), 0);
  EXPECT_EQ(lastRow_, 2);
  entry_ = alias;
  ASSERT_EQ(insert(5, "e", 0), 0);
  EXPECT_EQ(lastRow_, 3);
  entry_ = plain;
  expectAligned();
}

// ---- write faults ----

int faultFd = -1;         // descriptor whose writes fail
int faultAfterBytes = 0;  // bytes let through before the failure, per write call
bool faultOnce = false;   // after the failure, writes succeed again (a short write in place)
ssize_t faultyWrite(int fd, const void* buf, size_t n) {
  if (fd != faultFd) return ::write(fd, buf, n);
  if (faultAfterBytes > 0 && n > static_cast<size_t>(faultAfterBytes)) {
    ssize_t put = ::write(fd, buf, static_cast<size_t>(faultAfterBytes));
    faultAfterBytes = 0;  // the retry of the rest fails
    return put;
  }
  if (faultOnce) faultFd = -1;
  errno = ENOSPC;
  return -1;
}
// The same fault for writes at an offset: the part let through lands where it belongs.
ssize_t faultyPwrite(int fd, const void* buf, size_t n, off_t at) {
  if (fd != faultFd) return ::pwrite(fd, buf, n, at);
  if (lseek(fd, at, SEEK_SET) < 0) return -1;
  return faultyWrite(fd, buf, n);
}
void injectWriteFaults() {
  sysIo().write = faultyWrite;
  sysIo().pwrite = faultyPwrite;
}

TEST_F(RowsTest, FailedDataWriteInAnAppendKeepsFilesAligned) {
  for (int i = 0; i < 3; ++i) ASSERT_EQ(insert(i, "a", i), 0);
  for (int partial : {0, 1, 7}) {
    SCOPED_TRACE(partial);
    faultFd = entry_->dataFd;
    faultAfterBytes = partial;
    injectWriteFaults();
    EXPECT_EQ(insert(40 + partial, "fail", 0), -1);
    resetSysIo();
    EXPECT_STREQ(errorText(), "Data write failed");
    expectAligned();
    Value failed = intValue(40 + partial);
    EXPECT_EQ(readKey(entry_, &failed), -1);
  }
  // Every later row lands with its key.
  for (int i = 10; i < 15; ++i) ASSERT_EQ(insert(i, "b", i), 0);
  expectAligned();
  for (int i = 10; i < 15; ++i) {
    Value v = intValue(i);
    int at = readKey(entry_, &v);
    ASSERT_GE(at, 0);
    int status = 0;
    initTable(entry_);
    unsigned char* r = readRow(entry_, &status, at);
    ASSERT_NE(r, nullptr);
    int32_t id;
    memcpy(&id, r + 1, 4);
    EXPECT_EQ(id, i);
  }
}

TEST_F(RowsTest, FailedDataWriteIntoAHoleKeepsFilesAligned) {
  for (int i = 0; i < 3; ++i) ASSERT_EQ(insert(i, "a", i), 0);
  remove(1);
  for (int partial : {0, 1, 7}) {
    SCOPED_TRACE(partial);
    faultFd = entry_->dataFd;
    faultAfterBytes = partial;
    faultOnce = true;
    injectWriteFaults();
    EXPECT_EQ(insert(77, "fail", 0), -1);
    resetSysIo();
    faultOnce = false;
    expectAligned();
    Value v = intValue(77);
    EXPECT_EQ(readKey(entry_, &v), -1);
    // The hole is a hole again and back on the stack.
    EXPECT_EQ(fileBytes(tablePath("t", "stk")), le32(1));
    EXPECT_EQ(fileBytes(tablePath("t", "dat"))[21], '\0');
  }
  ASSERT_EQ(insert(78, "ok", 0), 0);
  EXPECT_EQ(lastRow_, 1);
  expectAligned();
}

TEST_F(RowsTest, FailedKeyWriteLeavesNoActiveKey) {
  ASSERT_EQ(insert(1, "a", 0), 0);
  faultFd = entry_->keyFd;
  faultAfterBytes = 2;  // status byte and one key byte reach the file
  injectWriteFaults();
  EXPECT_EQ(insert(2, "b", 0), -1);
  resetSysIo();
  EXPECT_STREQ(errorText(), "Write of key failed");
  expectAligned();
  ASSERT_EQ(insert(3, "c", 0), 0);
  expectAligned();
}

// A failed write names the call, the file and the system's reason at the error level, ahead of
// the message the client is given, and leaves errno as the call set it.
TEST_F(RowsTest, FailedWritesLogTheCallThePathAndTheReason) {
  ASSERT_EQ(insert(1, "a", 0), 0);
  struct Case {
    int fd;
    const char* suffix;
    const char* message;
  } cases[] = {{entry_->dataFd, "dat", "Data write failed"},
               {entry_->keyFd, "key", "Write of key failed"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.suffix);
    faultFd = c.fd;
    faultAfterBytes = 0;
    injectWriteFaults();
    debugMask = DEBUG_ERROR;
    testing::internal::CaptureStdout();
    EXPECT_EQ(insert(2, "b", 0), -1);
    int saved = errno;
    std::string out = testing::internal::GetCapturedStdout();
    debugMask = 0;
    resetSysIo();
    std::string call =
        "[norvd] pwrite(" + tablePath("t", c.suffix) + ") failed: " + strerror(ENOSPC) + "\n";
    EXPECT_EQ(out.find(call), 0u) << out;
    EXPECT_NE(out.find(std::string("[norvd] ") + c.message + "\n"), std::string::npos) << out;
    EXPECT_EQ(saved, ENOSPC);
    expectAligned();
  }
}

TEST_F(RowsTest, FailedPushIsReportedAndLeavesTheStackWhole) {
  for (int i = 0; i < 3; ++i) ASSERT_EQ(insert(i, "a", 0), 0);
  remove(0);
  ASSERT_EQ(deleteRow(entry_, 2), 0);
  faultFd = entry_->stackFd;
  faultAfterBytes = 3;
  injectWriteFaults();
  debugMask = DEBUG_ERROR;
  testing::internal::CaptureStdout();
  EXPECT_EQ(pushBlankPos(entry_, 2), -1);
  std::string out = testing::internal::GetCapturedStdout();
  debugMask = 0;
  resetSysIo();
  EXPECT_EQ(out, "[norvd] pushBlankPos() : Couldn't record hole at 2 in t\n");
  EXPECT_EQ(fileBytes(tablePath("t", "stk")), le32(0));
}

TEST_F(RowsTest, SeekFailuresGiveTheirMessages) {
  EXPECT_EQ(deleteRow(entry_, -5), -1);
  EXPECT_STREQ(errorText(), "Seek into data table failed!");
  EXPECT_EQ(deleteKey(entry_, -5), -1);
  EXPECT_STREQ(errorText(), "Seek into key table failed!");
  EXPECT_EQ(writeRow(entry_, nullptr, -5), -1);
  EXPECT_STREQ(errorText(), "Data write failed");
}

}  // namespace
}  // namespace storage_test

namespace storage_test {
namespace {

// Record offsets past 2^31 bytes (sparse files): rows and keys land where 64-bit arithmetic
// puts them, and are read back from there.
TEST_F(StorageTest, OffsetsBeyondTwoGigabytes) {
  createTable("fat", makeFields({{"k", TYPE_CHAR, 200000, 3}, {"c", TYPE_CHAR, 62141, 0}}));
  CacheEntry* e = loadTableDef("fat", nullptr, "db1");
  ASSERT_NE(e, nullptr);
  ASSERT_EQ(e->rowLen + 1, 262144);
  const int row = 10000;  // 10,000 * 262,144 = 2,621,440,000 bytes
  std::vector<unsigned char> image(static_cast<size_t>(e->rowLen), 0);
  image[0] = 1;
  memcpy(&image[1], "far", 3);
  Value key = charValue("far");
  ASSERT_EQ(writeKey(e, &key, row), 0);
  ASSERT_EQ(writeRow(e, image.data(), row), 0);
  struct stat st;
  ASSERT_EQ(stat(tablePath("fat", "dat").c_str(), &st), 0);
  EXPECT_EQ(st.st_size, static_cast<off_t>(row + 1) * 262144);
  ASSERT_EQ(stat(tablePath("fat", "key").c_str(), &st), 0);
  EXPECT_EQ(st.st_size, static_cast<off_t>(row + 1) * 200001);
  EXPECT_EQ(appendRowNumber(e), row + 1);
  int status = 0;
  unsigned char* back = readRow(e, &status, row);
  ASSERT_NE(back, nullptr);
  EXPECT_EQ(status, 1);
  EXPECT_EQ(memcmp(back + 1, "far", 3), 0);
  ASSERT_NE(readRow(e, &status, row - 1), nullptr);
  EXPECT_EQ(status, 0);
  // The key record is read where it must be (a full readKey would scan 2 GB of zeros).
  auto keyStatusAndText = [&]() {
    char buf[4] = {0};
    EXPECT_EQ(pread(e->keyFd, buf, 4, static_cast<off_t>(row) * 200001), 4);
    return std::string(buf, 4);
  };
  EXPECT_EQ(keyStatusAndText(), "\1far");
  ASSERT_EQ(deleteRow(e, row), 0);
  ASSERT_EQ(deleteKey(e, row), 0);
  EXPECT_EQ(keyStatusAndText(), std::string("\0far", 4));
  ASSERT_EQ(pushBlankPos(e, row), 0);
  EXPECT_EQ(popBlankPos(e), row);
}

}  // namespace
}  // namespace storage_test
