// server/storage/tmp_table.cpp -- temporary tables: names, creation from one or two tables,
// release.
#include "server/storage/tmp_table.h"

#include <fcntl.h>
#include <stdio.h>
#include <string.h>

#include "server/base/debug.h"
#include "server/base/error_text.h"
#include "server/base/tracked_alloc.h"
#include "server/records/query.h"
#include "server/storage/storage_paths.h"
#include "server/storage/sys_io.h"
#include "server/storage/table_cache.h"
#include "server/storage/table_def.h"

namespace {

enum {
  TMP_COUNTER_WRAP = 999,  // the counter runs 1..998 and wraps back to 1
  TMP_NAME_SIZE = 64,      // bytes of a name path, terminator included
};

int tmpCounter = 0;

// The name after the last "/" of a name path (the whole path when it has none).
const char* baseName(const char* path) {
  const char* slash = strrchr(path, '/');
  return slash != nullptr ? slash + 1 : path;
}

// 1 when some entry of `fields` names `field` (same name and table).
int isChosen(const FieldDesc* field, const FieldDesc* fields) {
  for (; fields != nullptr; fields = fields->next) {
    if (strcmp(fields->name, field->name) == 0 && strcmp(fields->table, field->table) == 0) {
      return 1;
    }
  }
  return 0;
}

// Appends copies of the chosen fields of `source` to the list ending at *tail; adds their slot
// lengths to *rowLen. 0, or -1 when out of memory.
int copyFields(const CacheEntry* source, const FieldDesc* fields, FieldDesc** head,
               FieldDesc** tail, int64_t* rowLen) {
  for (const FieldDesc* field = source->def; field != nullptr; field = field->next) {
    if (fields != nullptr && !isChosen(field, fields)) continue;
    FieldDesc* copy = static_cast<FieldDesc*>(NORV_MALLOC_RAW(sizeof(FieldDesc)));
    if (copy == nullptr) return -1;
    *copy = *field;
    copy->value = nullptr;
    copy->next = nullptr;
    if (copy->table[0] == '\0') {
      memset(copy->table, 0, sizeof copy->table);
      memcpy(copy->table, source->table, strnlen(source->table, sizeof copy->table - 1));
    }
    *rowLen += fieldSlotLen(copy);
    if (*tail != nullptr) {
      (*tail)->next = copy;
    } else {
      *head = copy;
    }
    *tail = copy;
  }
  return 0;
}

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
  if (++tmpCounter >= TMP_COUNTER_WRAP) tmpCounter = 1;
  char* name = static_cast<char*>(NORV_MALLOC(TMP_NAME_SIZE));
  if (name == nullptr) return nullptr;
  snprintf(name, TMP_NAME_SIZE, "tmp/%s.%03d", prefix, tmpCounter);
  return name;
}

CacheEntry* createTmpTable(CacheEntry* first, CacheEntry* second, FieldDesc* fields) {
  TraceScope trace("createTmpTable()");
  char* namePath = makeTmpName(nullptr);
  char path[STORAGE_PATH_SIZE];
  snprintf(path, sizeof path, "tmp/%s.dat", namePath != nullptr ? baseName(namePath) : "");
  CacheEntry* entry =
      namePath != nullptr ? static_cast<CacheEntry*>(NORV_MALLOC(sizeof(CacheEntry))) : nullptr;
  if (entry == nullptr) {
    failText("Out of memory for temporary table")
        .echo("Out of memory for temporary table (%s)\n", path);
    if (namePath != nullptr) NORV_FREE(namePath);
    return nullptr;
  }
  memcpy(entry->table, baseName(namePath), strnlen(baseName(namePath), CACHE_NAME_SIZE - 1));
  NORV_FREE(namePath);
  entry->stackFd = -1;
  entry->keyFd = -1;
  entry->isTmp = 1;
  entry->firstRow = -1;
  entry->lastRow = -1;
  entry->keyOffset = -1;
  sysIo().umask(0);
  entry->dataFd = sysIo().open(path, O_RDWR | O_CREAT | O_TRUNC, S_IRWXU);
  if (entry->dataFd < 0) {
    failText("Couldn't create temporary table")
        .echo("Couldn't create temporary table (%s)\n", path);
    releaseTmpEntry(entry);
    return nullptr;
  }

  FieldDesc* tail = nullptr;
  int64_t rowLen = 0;
  int copied = copyFields(first, fields, &entry->def, &tail, &rowLen);
  if (copied == 0 && second != nullptr) {
    copied = copyFields(second, fields, &entry->def, &tail, &rowLen);
  }
  // The read buffer holds at least one record, so a row wider than the usual buffer (a join of
  // two wide tables) can still be read back.
  int64_t bufSize = rowLen + 1 > int64_t{READ_BUFFER_SIZE} ? rowLen + 1 : int64_t{READ_BUFFER_SIZE};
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
  snprintf(path, sizeof path, "tmp/%s.dat", entry->table);
  releaseTmpEntry(entry);
  sysIo().unlink(path);
}
