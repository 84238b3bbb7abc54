// server/storage/key_file.cpp -- key records: building, searching, writing and deleting them.
#include "server/storage/key_file.h"

#include <string.h>
#include <unistd.h>

#include "server/base/debug.h"
#include "server/base/error_text.h"
#include "server/records/query.h"
#include "server/storage/row_io.h"
#include "server/storage/sys_io.h"
#include "server/storage/table_cache.h"

namespace {

// Shared by every table's key search; separate from the row read buffers.
unsigned char keyScanBuf[READ_BUFFER_SIZE];

int64_t keyRecordLen(const CacheEntry* entry) { return static_cast<int64_t>(entry->keyLen) + 1; }

size_t atMostKey(const CacheEntry* entry, size_t n) {
  return n < static_cast<size_t>(entry->keyLen) ? n : static_cast<size_t>(entry->keyLen);
}

// Marks key record `row` deleted; 0, 1 when the seek failed, 2 when the write failed.
int markKeyDeleted(CacheEntry* entry, int row) {
  off_t at = static_cast<off_t>(static_cast<int64_t>(row) * keyRecordLen(entry));
  if (row < 0 || sysIo().lseek(entry->keyFd, at, SEEK_SET) < 0) return 1;
  const unsigned char deleted = 0;
  return ioWriteAll(entry->keyFd, &deleted, 1) == 0 ? 0 : 2;
}

}  // namespace

void setupKey(CacheEntry* entry, const Value* value) {
  TraceScope trace("setupKey()");
  if (entry->keyBuf == nullptr) return;
  memset(entry->keyBuf, 0, static_cast<size_t>(entry->keyLen) + 1);
  if (value == nullptr || value->isNull) return;
  unsigned char* dest = entry->keyBuf + 1;
  switch (value->type) {
    case TYPE_INT:
      memcpy(dest, &value->asInt, atMostKey(entry, sizeof value->asInt));
      break;
    case TYPE_REAL:
      memcpy(dest, &value->asReal, atMostKey(entry, sizeof value->asReal));
      break;
    case TYPE_CHAR:
      if (value->asText != nullptr) {
        memcpy(dest, value->asText, strnlen(value->asText, static_cast<size_t>(entry->keyLen)));
      }
      break;
    default:
      break;
  }
}

int readKey(CacheEntry* entry, const Value* value) {
  TraceScope trace("readKey()");
  if (entry->keyFd < 0 || entry->keyBuf == nullptr) return -1;
  setupKey(entry, value);
  int64_t recLen = keyRecordLen(entry);
  int64_t chunk = (READ_BUFFER_SIZE / recLen) * recLen;
  if (chunk < 1 || sysIo().lseek(entry->keyFd, 0, SEEK_SET) < 0) return -1;
  int64_t recordNo = 0;
  for (;;) {
    ssize_t got = ioReadAll(entry->keyFd, keyScanBuf, static_cast<size_t>(chunk));
    if (got <= 0) return -1;
    int64_t records = got / recLen;
    for (int64_t index = 0; index < records; ++index, ++recordNo) {
      const unsigned char* record = keyScanBuf + index * recLen;
      if (record[0] != 0 && memcmp(record + 1, entry->keyBuf + 1, entry->keyLen) == 0) {
        return recordNo > 0x7fffffff ? -1 : static_cast<int>(recordNo);
      }
    }
    // A trailing partial record ends the file.
    if (got < chunk) return -1;
  }
}

int writeKey(CacheEntry* entry, const Value* value, int row) {
  TraceScope trace("writeKey()");
  if (entry->keyFd < 0 || entry->keyBuf == nullptr) return failWith("Write of key failed");
  // An append goes where the data file's append will go, so both files stay aligned.
  if (row == -1) row = appendRowNumber(entry);
  setupKey(entry, value);
  entry->keyBuf[0] = 1;
  int64_t recLen = keyRecordLen(entry);
  off_t at = static_cast<off_t>(static_cast<int64_t>(row) * recLen);
  if (row < 0 || sysIo().lseek(entry->keyFd, at, SEEK_SET) < 0 ||
      ioWriteAll(entry->keyFd, entry->keyBuf, static_cast<size_t>(recLen)) != 0) {
    // A key record that stopped part-way must not stay active.
    if (row >= 0) markKeyDeleted(entry, row);
    entry->keyWrittenRow = -1;
    return failWith("Write of key failed");
  }
  entry->keyWrittenRow = row;
  return 0;
}

int deleteKey(CacheEntry* entry, int row) {
  TraceScope trace("deleteKey()");
  if (entry->keyFd < 0) return 0;
  switch (markKeyDeleted(entry, row)) {
    case 0:
      return 0;
    case 1:
      return failWith("Seek into key table failed!");
    default:
      return failWith("Write of key failed");
  }
}
