// server/storage/tmp_table.cpp -- temporary tables: names, creation from one or two tables,
// release.
#include "server/storage/tmp_table.h"

#include <fcntl.h>
#include <stdio.h>
#include <string.h>

#include <algorithm>
#include <atomic>
#include <new>

#include "server/base/debug.h"
#include "server/base/error_text.h"
#include "server/base/statement_budget.h"
#include "server/base/tracked_alloc.h"
#include "server/records/query.h"
#include "server/storage/record_format.h"
#include "server/storage/row_io.h"
#include "server/storage/storage_paths.h"
#include "server/storage/sys_io.h"
#include "server/storage/table_cache.h"
#include "server/storage/table_def.h"

namespace {

// Builds temporary tables, fills them, marks their rows deleted and removes them. createTmpTable
// draws a name, creates the data file, copies the wanted fields of one or two sources and sizes
// the buffers from the resulting row; freeTmpTable undoes all of it. Rows can be added through
// TmpAppender, which holds whole records in memory and writes them at flush, while deleteTmpRows
// reads, changes and rewrites stretches of the file. Statements share only the atomic name counter
// here, and each entry belongs to the statement that made it.
enum {
  TMP_COUNTER_WRAP = 999,              // the counter runs 1..998 and wraps back to 1
  TMP_NAME_SIZE = 64,                  // bytes of a name path, terminator included
  TMP_WRITE_CHUNK = READ_BUFFER_SIZE,  // bytes an appender or a batch delete moves at once
};

// The last number given out; atomic, so that statements running at once never share a name.
std::atomic<int> tmpCounter{0};

// The name after the last "/" of a name path (the whole path when it has none).
const char* baseName(const char* path) {
  const char* slash = strrchr(path, '/');
  return slash != nullptr ? slash + 1 : path;
}

// 1 when some entry of `fields` names `field` (same name and table).
int isChosen(const FieldDesc* field, const FieldDesc* fields) {
  for (; fields != nullptr; fields = fields->next) {
    // Both names must match, so that columns of the same name from the two sides of a join stay
    // apart.
    if (strcmp(fields->name, field->name) == 0 && strcmp(fields->table, field->table) == 0) {
      return 1;
    }
  }
  return 0;
}

// Appends copies of the chosen fields of `source` to the list ending at *tail. 0, or -1 when
// out of memory.
int copyFields(const CacheEntry* source, const FieldDesc* fields, FieldDesc** head,
               FieldDesc** tail) {
  for (const FieldDesc* field = source->def; field != nullptr; field = field->next) {
    // A null list keeps everything. Since the walk follows the source and not the list, the copies
    // come in source order, and a field listed twice is copied once.
    if (fields != nullptr && !isChosen(field, fields)) continue;
    FieldDesc* copy = static_cast<FieldDesc*>(NORV_MALLOC_RAW(sizeof(FieldDesc)));
    // The copies made so far already hang from *head, so the caller releases them with the entry.
    if (copy == nullptr) return -1;
    *copy = *field;
    // The struct copy brought the source's pointers along. Both are cleared, so the copy neither
    // shares a value nor runs on into the source's list.
    copy->value = nullptr;
    copy->next = nullptr;
    // Cleared in full first and then filled to one byte less than its size, so the name always
    // ends in a zero.
    if (copy->table[0] == '\0') {
      memset(copy->table, 0, sizeof copy->table);
      memcpy(copy->table, source->table, strnlen(source->table, sizeof copy->table - 1));
    }
    // The caller passes the same tail for both sources, which puts the second one's fields behind
    // the first one's.
    if (*tail != nullptr) {
      (*tail)->next = copy;
    } else {
      *head = copy;
    }
    *tail = copy;
  }
  return 0;
}

// Also takes an entry that is only partly built: null buffers and negative descriptors are
// skipped. The descriptors must therefore be -1 before the first call, as 0 is a valid one. The
// data file itself stays; removing it is up to the caller.
void releaseTmpEntry(CacheEntry* entry) {
  freeTableDef(entry->def);
  if (entry->rowBuf != nullptr) NORV_FREE(entry->rowBuf);
  if (entry->keyBuf != nullptr) NORV_FREE(entry->keyBuf);
  if (entry->readBuf != nullptr) NORV_FREE(entry->readBuf);
  if (entry->stackFd >= 0) sysIo().close(entry->stackFd);
  if (entry->keyFd >= 0) sysIo().close(entry->keyFd);
  if (entry->dataFd >= 0) sysIo().close(entry->dataFd);
  NORV_FREE(entry);
}

}  // namespace

void setTmpNameCounter(int counter) { tmpCounter = counter; }

char* makeTmpName(const char* prefix) {
  TraceScope trace("makeTmpName()");
  if (prefix == nullptr) prefix = "norv";
  int number = tmpCounter.load();
  int next = 0;
  do {
    // After 998 comes 1: 998 + 1 reaches the limit of 999.
    next = number + 1 >= TMP_COUNTER_WRAP ? 1 : number + 1;
  } while (!tmpCounter.compare_exchange_weak(number, next));
  char* name = static_cast<char*>(NORV_MALLOC(TMP_NAME_SIZE));
  if (name == nullptr) return nullptr;
  snprintf(name, TMP_NAME_SIZE, "tmp/%s.%03d", prefix, next);
  return name;
}

CacheEntry* createTmpTable(CacheEntry* first, CacheEntry* second, FieldDesc* fields) {
  TraceScope trace("createTmpTable()");
  char* namePath = makeTmpName(nullptr);
  char path[STORAGE_PATH_SIZE];
  // Built before the null check because the failure message below prints it.
  snprintf(path, sizeof path, "tmp/%s.dat", namePath != nullptr ? baseName(namePath) : "");
  CacheEntry* entry =
      namePath != nullptr ? static_cast<CacheEntry*>(NORV_MALLOC(sizeof(CacheEntry))) : nullptr;
  if (entry == nullptr) {
    failText("Out of memory for temporary table")
        .echo("Out of memory for temporary table (%s)\n", path);
    if (namePath != nullptr) NORV_FREE(namePath);
    return nullptr;
  }
  // Copies at most CACHE_NAME_SIZE - 1 bytes and no terminator; the closing zero is expected from
  // the allocation, as are the null buffers and the empty description.
  memcpy(entry->table, baseName(namePath), strnlen(baseName(namePath), CACHE_NAME_SIZE - 1));
  NORV_FREE(namePath);
  entry->stackFd = -1;
  entry->keyFd = -1;
  entry->isTmp = 1;
  entry->firstRow = -1;
  entry->lastRow = -1;
  entry->keyOffset = -1;
  sysIo().umask(0);
  // Names come round again after 998, so a file left under this name is emptied instead of being
  // added to.
  entry->dataFd = sysIo().open(path, O_RDWR | O_CREAT | O_TRUNC, S_IRWXU);
  if (entry->dataFd < 0) {
    sysFailure("open", path);
    failText("Couldn't create temporary table")
        .echo("Couldn't create temporary table (%s)\n", path);
    releaseTmpEntry(entry);
    return nullptr;
  }

  FieldDesc* tail = nullptr;
  int copied = copyFields(first, fields, &entry->def, &tail);
  if (copied == 0 && second != nullptr) copied = copyFields(second, fields, &entry->def, &tail);
  // Kept in 64 bits until it has been compared with the allocation limit; only then is it narrowed
  // to int.
  int64_t rowLen = rowLayout(entry->def).rowLen;
  // The read buffer holds at least one record, so a row wider than the usual buffer (a join of
  // two wide tables) can still be read back.
  int64_t bufSize = rowLen + 1 > int64_t{READ_BUFFER_SIZE} ? rowLen + 1 : int64_t{READ_BUFFER_SIZE};
  // When a copy failed or the row is too large, both buffers stay null, and the check below
  // handles this together with a failed allocation.
  if (copied == 0 && rowLen + 1 <= TRACKED_ALLOC_LIMIT) {
    entry->rowLen = static_cast<int>(rowLen);
    entry->rowBuf = static_cast<unsigned char*>(NORV_MALLOC(static_cast<size_t>(rowLen) + 1));
    entry->readBuf = static_cast<unsigned char*>(NORV_MALLOC_RAW(static_cast<size_t>(bufSize)));
    entry->readBufSize = static_cast<int>(bufSize);
  }
  if (entry->rowBuf == nullptr || entry->readBuf == nullptr) {
    failText("Out of memory for temporary table")
        .echo("Out of memory for temporary table (%s)\n", path);
    releaseTmpEntry(entry);
    // From here on the file exists, so unlike the failed open above this path has to remove it as
    // well.
    sysIo().unlink(path);
    return nullptr;
  }
  entry->keyLen = 0;
  return entry;
}

void freeTmpTable(CacheEntry* entry) {
  TraceScope trace("freeTmpTable()");
  if (entry == nullptr) return;
  char path[STORAGE_PATH_SIZE];
  // The path is made from the entry, so it must be built before the entry is released.
  entryFilePath(path, sizeof path, entry, SUFFIX_DAT);
  releaseTmpEntry(entry);
  if (sysIo().unlink(path) != 0) sysFailure("unlink", path);
}

void TmpTableRelease::operator()(CacheEntry* entry) const {
  // The null test is left out because unique_ptr does not call its deleter for a null pointer.
  if (entry->isTmp) freeTmpTable(entry);
}

TmpAppender::TmpAppender(CacheEntry* table) : table_(table) {
  size_t recLen = size_t(recordLength(table->rowLen));
  // For a 42-byte row a record is 43 bytes, and 262,144 / 43 gives 6,096 records. A record larger
  // than the chunk gives 0, which is raised to 1 so that it still fits.
  size_t records = TMP_WRITE_CHUNK / recLen;
  capacity_ = (records < 1 ? 1 : records) * recLen;
}

TmpAppender::~TmpAppender() { delete[] buffer_; }

int TmpAppender::append(const unsigned char* row) {
  size_t recLen = size_t(recordLength(table_->rowLen));
  // Allocated with the first row, so an appender that gets none costs no memory.
  if (buffer_ == nullptr) {
    buffer_ = new (std::nothrow) unsigned char[capacity_];
    if (buffer_ == nullptr) return failWith("Out of memory for temporary table");
  }
  // The capacity is a whole number of records, so a record is never split between two writes.
  if (used_ + recLen > capacity_ && flush() < 0) return -1;
  if (debugMask & DEBUG_ACCESS)
    debugPrint(DEBUG_ACCESS, "writeRow() : append to %s\n", displayName(table_));
  unsigned char* record = buffer_ + used_;
  record[0] = 1;
  memcpy(record + 1, row != nullptr ? row : table_->rowBuf + 1, recLen - 1);
  used_ += recLen;
  return 0;
}

int TmpAppender::flush() {
  if (used_ == 0) return 0;
  int64_t recLen = recordLength(table_->rowLen);
  // A refused charge drops the buffered rows before anything of them reaches the file.
  if (statementBudgetChargeTmp(int64_t(used_)) < 0) {
    used_ = 0;
    return -1;
  }
  // The file size is asked for at the first write only. Later writes count on from there, which
  // holds as long as nobody else writes to the table.
  if (nextRecord_ < 0) {
    off_t size = ioFileSize(table_->dataFd);
    if (size < 0) {
      entryIoFailure("fstat", table_, SUFFIX_DAT);
      return failWith("Data write failed");
    }
    // Rounds down, so the new records start on a record boundary even if the file ends in a
    // partial one.
    nextRecord_ = size / recLen;
  }
  off_t at = off_t(nextRecord_ * recLen);
  bool placed = sysIo().lseek(table_->dataFd, at, SEEK_SET) >= 0;
  if (!placed || ioWriteAll(table_->dataFd, buffer_, used_) != 0) {
    entryIoFailure(placed ? "write" : "lseek", table_, SUFFIX_DAT);
    // No half record stays behind.
    sysIo().ftruncate(table_->dataFd, at);
    used_ = 0;
    return failWith("Data write failed");
  }
  nextRecord_ += int64_t(used_) / recLen;
  used_ = 0;
  return 0;
}

int deleteTmpRows(CacheEntry* table, const int* rows, size_t count) {
  TraceScope trace("deleteTmpRows()");
  // Done even for an empty list. Records still held in the read buffer would otherwise show their
  // old status bytes after the rewrite.
  initTable(table);
  if (count == 0) return 0;
  int64_t recLen = recordLength(table->rowLen);
  int64_t perChunk = std::max<int64_t>(1, TMP_WRITE_CHUNK / recLen);
  unsigned char* chunk = new (std::nothrow) unsigned char[size_t(perChunk * recLen)];
  if (chunk == nullptr) return failWith("Out of memory for temporary table");
  int result = 0;
  for (size_t i = 0; i < count && result == 0;) {
    // One piece: the records from rows[i] on that fit in a chunk.
    int64_t first = rows[i];
    // With 100 records to a chunk and rows 5, 7, 104 and 105, the first piece takes 5 to 104 and
    // row 105 starts the next. This needs ascending order. rows[i] itself always fits, so each
    // round moves on.
    size_t end = i;
    while (end < count && rows[end] < first + perChunk) end++;
    // The piece ends at its last listed row, not at the end of the chunk, so no more is read than
    // has to be rewritten.
    int64_t records = int64_t(rows[end - 1]) - first + 1;
    off_t at = off_t(first * recLen);
    size_t bytes = size_t(records * recLen);
    ssize_t got = 0;
    if (sysIo().lseek(table->dataFd, at, SEEK_SET) < 0) {
      entryIoFailure("lseek", table, SUFFIX_DAT);
      result = failWith("Seek into data table failed!");
    } else if ((got = ioReadAll(table->dataFd, chunk, bytes)) != ssize_t(bytes)) {
      // A short read, as when a row lies past the end of the file, is no system error, so only a
      // negative result is reported as one.
      if (got < 0) entryIoFailure("read", table, SUFFIX_DAT);
      result = failWith("Read from temporary table failed");
    } else {
      for (size_t k = i; k < end; k++) {
        debugPrint(DEBUG_ACCESS, "deleteRow() : row %u of %s\n", unsigned(rows[k]),
                   displayName(table));
        // Only the status byte changes; the rest of the record goes back as it was read. A row
        // listed twice is just marked twice.
        chunk[(rows[k] - first) * recLen] = 0;
      }
      // Reading moved the file position to the end of the piece, so it has to be set back before
      // writing.
      if (sysIo().lseek(table->dataFd, at, SEEK_SET) < 0) {
        entryIoFailure("lseek", table, SUFFIX_DAT);
        result = failWith("Seek into data table failed!");
      } else if (ioWriteAll(table->dataFd, chunk, bytes) != 0) {
        entryIoFailure("write", table, SUFFIX_DAT);
        result = failWith("Data write failed");
      }
    }
    i = end;
  }
  delete[] chunk;
  // After a failure the pieces already written stay deleted; nothing is rolled back.
  return result;
}
