// server/storage/row_io.cpp -- reading data records through the read-ahead buffer, writing and
// deleting them.
#include "server/storage/row_io.h"

#include <string.h>
#include <unistd.h>

#include "server/base/debug.h"
#include "server/base/error_text.h"
#include "server/storage/journal.h"
#include "server/storage/record_format.h"
#include "server/storage/storage_paths.h"
#include "server/storage/sys_io.h"
#include "server/storage/table_cache.h"

namespace {

int64_t recordLen(const CacheEntry* entry) { return recordLength(entry->rowLen); }

void emptyReadBuffer(CacheEntry* entry) {
  entry->firstRow = -1;
  entry->lastRow = -1;
  debugPrint(DEBUG_ACCESS, "readRow() : Read buffer initialised\n");
}

// Emptying the buffer here means the next read goes back to the file, so a record appended after a
// scan has hit the end is found.
unsigned char* noSuchRow(CacheEntry* entry, int* status, int row) {
  entry->firstRow = -1;
  entry->lastRow = -1;
  *status = 0;
  debugPrint(DEBUG_ACCESS, "readRow() : %u of %s - No Such Row \n", static_cast<unsigned>(row),
             displayName(entry));
  return nullptr;
}

unsigned char* readFailed(CacheEntry* entry, int* status, int row) {
  // noSuchRow empties the buffer and sets status 0; the status is overwritten afterwards so that a
  // caller can tell a failed read from the end of the table.
  noSuchRow(entry, status, row);
  *status = ROW_READ_FAILED;
  failText("Couldn't read data file for %s", displayName(entry))
      .echo("Couldn't read data file for %s\n", displayName(entry));
  return nullptr;
}

enum FillResult { FILLED, NO_RECORD, FILL_FAILED };

// Fills the read buffer with up to `most` whole records starting at record `row` (as many as
// fit when most is 0). NO_RECORD when not one complete record is there.
FillResult fillReadBuffer(CacheEntry* entry, int row, int64_t most) {
  int64_t recLen = recordLen(entry);
  int64_t count = entry->readBufSize / recLen;
  if (count < 1) return NO_RECORD;
  if (most > 0 && most < count) count = most;
  off_t from = static_cast<off_t>(recordOffset(row, entry->rowLen));
  if (journalSettle(entry->dataFd, from, static_cast<off_t>(count * recLen)) != 0)
    return FILL_FAILED;
  ssize_t got = journalPread(entry, SUFFIX_DAT, entry->dataFd, entry->readBuf,
                             static_cast<size_t>(count * recLen),
                             static_cast<off_t>(recordOffset(row, entry->rowLen)));
  if (got < 0) {
    // firstRow and lastRow still name the old rows here, though the read may have disturbed the
    // bytes. readRecord sends both results other than FILLED through noSuchRow, which clears the
    // range.
    entryIoFailure("pread", entry, SUFFIX_DAT);
    return FILL_FAILED;
  }
  // The division drops a partial record at the end of the file: with 10-byte records, 25 bytes
  // read from row 20 give 2 records and a buffered range of 20 to 21, while 7 bytes give
  // NO_RECORD.
  int64_t records = got / recLen;
  if (records < 1) return NO_RECORD;
  entry->firstRow = row;
  entry->lastRow = static_cast<int>(row + records - 1);
  return FILLED;
}

unsigned char* readRecord(CacheEntry* entry, int* status, int row, int64_t most) {
  // Tested before the other negative numbers, because -1 is the request to empty the buffer and
  // not a missing record.
  if (row == -1) {
    emptyReadBuffer(entry);
    *status = 0;
    return nullptr;
  }
  if (row < 0) return noSuchRow(entry, status, row);
  // Both ends of the range are inclusive, and firstRow below 0 means nothing is buffered. A refill
  // starts at the wanted row, so a forward scan reads ahead, but a step back before firstRow reads
  // the file again.
  if (entry->firstRow < 0 || row < entry->firstRow || row > entry->lastRow) {
    switch (fillReadBuffer(entry, row, most)) {
      case FILLED:
        break;
      case NO_RECORD:
        return noSuchRow(entry, status, row);
      case FILL_FAILED:
        return readFailed(entry, status, row);
    }
  }
  unsigned char* record = entry->readBuf + (row - entry->firstRow) * recordLen(entry);
  *status = record[0];
  debugPrint(DEBUG_ACCESS, "readRow() : %u of %s - %s\n", static_cast<unsigned>(row),
             displayName(entry), *status != 0 ? "Active" : "Inactive");
  return record + 1;
}

}  // namespace

unsigned char* readRow(CacheEntry* entry, int* status, int row) {
  TraceScope trace("readRow()");
  return readRecord(entry, status, row, 0);
}

// Afterwards the buffer covers just this row, so a scan going on from row + 1 has to refill.
unsigned char* readOneRow(CacheEntry* entry, int* status, int row) {
  TraceScope trace("readRow()");
  return readRecord(entry, status, row, 1);
}

namespace {

// The read buffer's copy of record `row` when `rowImage` is its row there, else null.
const unsigned char* bufferedRecord(const CacheEntry* entry, const unsigned char* rowImage,
                                    int row) {
  // Matches by address, not content: a row image held elsewhere gives null even when its bytes are
  // equal. The result points at the status byte, one before the row, because the old image must
  // cover the whole record being replaced.
  if (rowImage == nullptr || entry->firstRow < 0 || row < entry->firstRow || row > entry->lastRow)
    return nullptr;
  const unsigned char* record = entry->readBuf + (row - entry->firstRow) * recordLen(entry);
  return record + 1 == rowImage ? record : nullptr;
}

// writeRow with the record number of an append already known (`row`, or -1 to find it). `old`,
// when not null, is the record's bytes before (the read buffer's copy), kept as the write's old
// image instead of being read again.
int writeRecord(CacheEntry* entry, const unsigned char* data, int row, bool append,
                const unsigned char* old = nullptr) {
  TraceScope trace("writeRow()");
  if (append) {
    debugPrint(DEBUG_ACCESS, "writeRow() : append to %s\n", displayName(entry));
    if (row < 0) row = appendRowNumber(entry);
  } else {
    debugPrint(DEBUG_ACCESS, "writeRow() : write at row %u of %s\n", static_cast<unsigned>(row),
               displayName(entry));
  }
  // The status byte is set here, so callers build only the row, and writing into a hole makes it
  // active in the same write.
  entry->rowBuf[0] = 1;
  // memmove allows data to overlap rowBuf.
  if (data != nullptr) memmove(entry->rowBuf + 1, data, static_cast<size_t>(entry->rowLen));
  int64_t recLen = recordLen(entry);
  off_t at = static_cast<off_t>(recordOffset(row, entry->rowLen));
  // A negative row, such as a failed appendRowNumber, stops here before the offset computed from
  // it is used; no I/O failure is reported for it since no write was tried.
  if (row < 0 || journalWriteOver(entry, SUFFIX_DAT, entry->dataFd, entry->rowBuf, old,
                                  static_cast<size_t>(recLen), at, JOURNAL_DATA) != 0) {
    if (row >= 0) entryIoFailure("pwrite", entry, SUFFIX_DAT);
    // An append that stopped part-way leaves no half record behind.
    long long kept = journalFileSize(entry->dataFd);
    // Cuts only what lies past the start of this record: with 10-byte records, an append at row 3
    // that leaves 34 bytes goes back to 30. The size comes from ioFileSize when journalFileSize
    // gives a negative one.
    if (append && row >= 0 && (kept >= 0 ? kept : ioFileSize(entry->dataFd)) > at)
      journalTruncate(entry, SUFFIX_DAT, entry->dataFd, at, JOURNAL_OPTIONAL);
    if (append) noteTableFileSize(entry, TABLE_DATA_FILE, -1);
    return failWith("Data write failed");
  }
  if (append) {
    // The noted size only grows: an append at byte 30 of a 10-byte record turns 30 or 34 into 40,
    // while 40 or more, or a negative size, is noted unchanged.
    long long known = tableFileSize(entry, TABLE_DATA_FILE);
    noteTableFileSize(entry, TABLE_DATA_FILE,
                      known >= 0 && known < at + recLen ? at + recLen : known);
  }
  return 0;
}

}  // namespace

// Only -1 appends; another negative row fails in writeRecord without touching the file.
int writeRow(CacheEntry* entry, const unsigned char* data, int row) {
  return writeRecord(entry, data, row, row == -1);
}

// The row must be the one the key record was written for, or the two files lose their alignment. A
// negative row makes writeRecord look the number up itself.
int appendRowAt(CacheEntry* entry, int row) { return writeRecord(entry, nullptr, row, true); }

// oldRow must not lie in rowBuf, which already holds the new row; updateRecord still needs the old
// bytes to restore the key when this fails.
int rewriteRow(CacheEntry* entry, const unsigned char* oldRow, int row) {
  return writeRecord(entry, nullptr, row, false, bufferedRecord(entry, oldRow, row));
}

int deleteRow(CacheEntry* entry, int row) {
  TraceScope trace("deleteRow()");
  debugPrint(DEBUG_ACCESS, "deleteRow() : row %u of %s\n", static_cast<unsigned>(row),
             displayName(entry));
  off_t at = static_cast<off_t>(recordOffset(row, entry->rowLen));
  if (row < 0) return failWith("Seek into data table failed!");
  const unsigned char deleted = 0;
  // Only the status byte is written, so the row's own bytes stay in the file until the hole is
  // reused.
  if (journalWrite(entry, SUFFIX_DAT, entry->dataFd, &deleted, 1, at, JOURNAL_DATA) != 0) {
    entryIoFailure("pwrite", entry, SUFFIX_DAT);
    return failWith("Data write failed");
  }
  debugPrint(DEBUG_ACCESS, "readRow() : Read buffer initialised\n");
  // The buffer stays: its copy of the record now says what the file says.
  if (entry->firstRow >= 0 && row >= entry->firstRow && row <= entry->lastRow)
    entry->readBuf[(row - entry->firstRow) * recordLen(entry)] = 0;
  return 0;
}

// A negative row returns -1 without an error text, unlike deleteRow. The buffered copy changes
// only after the file write has succeeded, so the two do not drift apart on failure.
int setRecordStatus(CacheEntry* entry, int row, unsigned char status) {
  off_t at = static_cast<off_t>(recordOffset(row, entry->rowLen));
  if (row < 0) return -1;
  if (journalWrite(entry, SUFFIX_DAT, entry->dataFd, &status, 1, at, JOURNAL_DATA) != 0) {
    return entryIoFailure("pwrite", entry, SUFFIX_DAT);
  }
  if (entry->firstRow >= 0 && row >= entry->firstRow && row <= entry->lastRow)
    entry->readBuf[(row - entry->firstRow) * recordLen(entry)] = status;
  return 0;
}

// The offset skips the status byte, so a deleted record is copied like an active one and the
// caller must know which it has. A read that ends early returns -1, though out may be partly
// filled.
int readRecordCopy(CacheEntry* entry, int row, unsigned char* out) {
  if (row < 0) return -1;
  size_t len = static_cast<size_t>(entry->rowLen);
  off_t at = static_cast<off_t>(recordOffset(row, entry->rowLen) + 1);
  if (journalSettle(entry->dataFd, at, static_cast<off_t>(len)) != 0) return -1;
  ssize_t got = journalPread(entry, SUFFIX_DAT, entry->dataFd, out, len, at);
  if (got < 0) return entryIoFailure("pread", entry, SUFFIX_DAT);
  return got == static_cast<ssize_t>(len) ? 0 : -1;
}

long long recordCount(CacheEntry* entry) {
  long long size = tableFileSize(entry, TABLE_DATA_FILE);
  return size < 0 ? -1 : wholeRecords(size, entry->rowLen);
}

// Writes leave the read buffer alone, so without this a statement could be given rows as they were
// before an earlier change.
int initTable(CacheEntry* entry) {
  TraceScope trace("initTable()");
  emptyReadBuffer(entry);
  return 0;
}
