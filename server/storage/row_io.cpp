// server/storage/row_io.cpp -- reading data records through the read-ahead buffer, writing and
// deleting them.
#include "server/storage/row_io.h"

#include <string.h>
#include <unistd.h>

#include "server/base/debug.h"
#include "server/base/error_text.h"
#include "server/storage/key_file.h"
#include "server/storage/sys_io.h"
#include "server/storage/table_cache.h"

namespace {

int64_t recordLen(const CacheEntry* entry) { return static_cast<int64_t>(entry->rowLen) + 1; }

void emptyReadBuffer(CacheEntry* entry) {
  entry->firstRow = -1;
  entry->lastRow = -1;
  debugPrint(DEBUG_ACCESS, "readRow() : Read buffer initialised\n");
}

unsigned char* noSuchRow(CacheEntry* entry, int* status, int row) {
  entry->firstRow = -1;
  entry->lastRow = -1;
  *status = 0;
  debugPrint(DEBUG_ACCESS, "readRow() : %u of %s - No Such Row \n", static_cast<unsigned>(row),
             displayName(entry));
  return nullptr;
}

// Fills the read buffer with as many whole records as fit, starting at record `row`; 0, or -1
// when not one complete record could be read.
int fillReadBuffer(CacheEntry* entry, int row) {
  int64_t recLen = recordLen(entry);
  int64_t count = entry->readBufSize / recLen;
  if (count < 1) return -1;
  if (sysIo().lseek(entry->dataFd, static_cast<off_t>(row * recLen), SEEK_SET) < 0) return -1;
  ssize_t got = ioReadAll(entry->dataFd, entry->readBuf, static_cast<size_t>(count * recLen));
  if (got < 1) return -1;
  int64_t records = got / recLen;
  if (records < 1) return -1;
  entry->firstRow = row;
  entry->lastRow = static_cast<int>(row + records - 1);
  return 0;
}

}  // namespace

unsigned char* readRow(CacheEntry* entry, int* status, int row) {
  TraceScope trace("readRow()");
  if (row == -1) {
    emptyReadBuffer(entry);
    *status = 0;
    return nullptr;
  }
  if (row < 0) return noSuchRow(entry, status, row);
  if (entry->firstRow < 0 || row < entry->firstRow || row > entry->lastRow) {
    if (fillReadBuffer(entry, row) != 0) return noSuchRow(entry, status, row);
  }
  unsigned char* record = entry->readBuf + (row - entry->firstRow) * recordLen(entry);
  *status = record[0];
  debugPrint(DEBUG_ACCESS, "readRow() : %u of %s - %s\n", static_cast<unsigned>(row),
             displayName(entry), *status != 0 ? "Active" : "Inactive");
  return record + 1;
}

int appendRowNumber(CacheEntry* entry) {
  off_t size = ioFileSize(entry->dataFd);
  if (size < 0) return -1;
  int64_t row = size / recordLen(entry);
  return row > 0x7fffffff ? -1 : static_cast<int>(row);
}

int writeRow(CacheEntry* entry, const unsigned char* data, int row) {
  TraceScope trace("writeRow()");
  off_t sizeBefore = -1;
  if (row == -1) {
    debugPrint(DEBUG_ACCESS, "writeRow() : append to %s\n", displayName(entry));
    sizeBefore = ioFileSize(entry->dataFd);
    row = appendRowNumber(entry);
  } else {
    debugPrint(DEBUG_ACCESS, "writeRow() : write at row %u of %s\n", static_cast<unsigned>(row),
               displayName(entry));
  }
  int keyRow = entry->keyWrittenRow;
  entry->keyWrittenRow = -1;
  entry->rowBuf[0] = 1;
  if (data != nullptr) memmove(entry->rowBuf + 1, data, static_cast<size_t>(entry->rowLen));
  int64_t recLen = recordLen(entry);
  if (row < 0 || sysIo().lseek(entry->dataFd, static_cast<off_t>(row * recLen), SEEK_SET) < 0 ||
      ioWriteAll(entry->dataFd, entry->rowBuf, static_cast<size_t>(recLen)) != 0) {
    // The key record written for this row would point at a record that does not hold it.
    if (keyRow >= 0 && keyRow == row) deleteKey(entry, row);
    // An append that stopped part-way leaves no half record behind.
    if (sizeBefore >= 0 && ioFileSize(entry->dataFd) > sizeBefore) {
      sysIo().ftruncate(entry->dataFd, sizeBefore);
    }
    return failWith("Data write failed");
  }
  return 0;
}

int deleteRow(CacheEntry* entry, int row) {
  TraceScope trace("deleteRow()");
  debugPrint(DEBUG_ACCESS, "deleteRow() : row %u of %s\n", static_cast<unsigned>(row),
             displayName(entry));
  off_t at = static_cast<off_t>(static_cast<int64_t>(row) * recordLen(entry));
  if (row < 0 || sysIo().lseek(entry->dataFd, at, SEEK_SET) < 0) {
    return failWith("Seek into data table failed!");
  }
  const unsigned char deleted = 0;
  if (ioWriteAll(entry->dataFd, &deleted, 1) != 0) return failWith("Data write failed");
  emptyReadBuffer(entry);
  return 0;
}

int initTable(CacheEntry* entry) {
  TraceScope trace("initTable()");
  emptyReadBuffer(entry);
  return 0;
}
