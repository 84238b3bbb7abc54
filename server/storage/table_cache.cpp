// server/storage/table_cache.cpp -- the eight-slot table-definition cache and the file openers.
//
// Divisions: slot storage; file openers; releasing slots; lookup and loading; invalidation.
#include "server/storage/table_cache.h"

#include <fcntl.h>
#include <stdio.h>
#include <string.h>

#include <atomic>
#include <memory>

#include "server/base/debug.h"
#include "server/base/error_text.h"
#include "server/base/names.h"
#include "server/base/tracked_alloc.h"
#include "server/records/query.h"
#include "server/storage/journal.h"
#include "server/storage/key_index.h"
#include "server/storage/key_index_file.h"
#include "server/storage/load_repair.h"
#include "server/storage/record_format.h"
#include "server/storage/storage_paths.h"
#include "server/storage/sys_io.h"
#include "server/storage/table_def.h"

// ---- slot storage ----

namespace {

// One thread's slots and their read-ahead buffers, made once per thread so that loading never
// allocates them. What other threads changed since the thread last looked is told by two
// process-wide counters (see syncTableCache).
struct ThreadCache {
  CacheEntry slots[TABLE_CACHE_SIZE];
  unsigned char readBufs[TABLE_CACHE_SIZE][READ_BUFFER_SIZE];
  unsigned sizeSerial = 1;                 // advances with every change of a table file's size
  unsigned long long definitionsSeen = 0;  // the counters as this thread last agreed with them
  unsigned long long filesSeen = 0;
};

std::atomic<unsigned long long> definitionChanges{0};
std::atomic<unsigned long long> fileChanges{0};

void resetSlot(int index);

ThreadCache& threadCache() {
  thread_local std::unique_ptr<ThreadCache> cache;
  if (!cache) {
    cache.reset(new ThreadCache);
    cache->definitionsSeen = definitionChanges.load();
    cache->filesSeen = fileChanges.load();
    for (int index = 0; index < TABLE_CACHE_SIZE; ++index) resetSlot(index);
  }
  return *cache;
}

// The calling thread's slots.
CacheEntry* threadSlots() { return threadCache().slots; }

void resetSlot(int index) {
  CacheEntry* entry = &threadSlots()[index];
  memset(entry, 0, sizeof *entry);
  entry->stackFd = -1;
  entry->dataFd = -1;
  entry->keyFd = -1;
  entry->readBuf = threadCache().readBufs[index];
  entry->readBufSize = READ_BUFFER_SIZE;
  entry->firstRow = -1;
  entry->lastRow = -1;
  entry->keyOffset = -1;
}

int slotIndex(const CacheEntry* entry) { return static_cast<int>(entry - threadSlots()); }

int isCacheSlot(const CacheEntry* entry) {
  return entry >= threadSlots() && entry < threadSlots() + TABLE_CACHE_SIZE;
}

}  // namespace

CacheEntry* cacheSlot(int index) {
  if (index < 0 || index >= TABLE_CACHE_SIZE) return nullptr;
  return &threadSlots()[index];
}

const char* displayName(const CacheEntry* entry) {
  return entry->isTmp ? entry->description : entry->table;
}

const char* fileTableName(const CacheEntry* entry) {
  return entry->realName[0] != '\0' ? entry->realName : entry->table;
}

// The suffix is ignored for a temporary table, which has its .dat file and no other.
char* entryFilePath(char* buf, size_t size, const CacheEntry* entry, const char* suffix) {
  if (entry->isTmp) {
    snprintf(buf, size, "tmp/%s.dat", entry->table);
    return buf;
  }
  return tableFilePath(buf, size, entry->db, fileTableName(entry), suffix);
}

int entryIoFailure(const char* call, const CacheEntry* entry, const char* suffix) {
  char path[STORAGE_PATH_SIZE];
  return sysFailure(call, entryFilePath(path, sizeof path, entry, suffix));
}

namespace {

void advanceSizeSerial() {
  unsigned& serial = threadCache().sizeSerial;
  if (++serial == 0) serial = 1;  // 0 is what a reset slot has seen
}

// Forgets the remembered sizes when a change has been made since they were learnt.
void refreshSizes(CacheEntry* entry) {
  unsigned serial = threadCache().sizeSerial;
  if (entry->sizesSeen == serial) return;
  for (long long& bytes : entry->fileBytes) bytes = -1;
  entry->sizesSeen = serial;
}

// Counts one change on `counter` and, when the thread had seen every change before it, keeps
// the thread in agreement: its own change needs no look again.
void countChange(std::atomic<unsigned long long>& counter, unsigned long long& seen) {
  unsigned long long before = counter.fetch_add(1);
  if (seen == before) seen = before + 1;
}

}  // namespace

long long tableFileSize(CacheEntry* entry, TableFile file) {
  int fd = file == TABLE_DATA_FILE    ? entry->dataFd
           : file == TABLE_STACK_FILE ? entry->stackFd
                                      : entry->keyFd;
  if (!isCacheSlot(entry)) return ioFileSize(fd);
  long long kept = journalFileSize(fd);
  if (kept >= 0) return kept;
  refreshSizes(entry);
  if (entry->fileBytes[file] < 0) {
    const char* suffix = file == TABLE_DATA_FILE    ? SUFFIX_DAT
                         : file == TABLE_STACK_FILE ? SUFFIX_STK
                                                    : SUFFIX_KEY;
    entry->fileBytes[file] = journalTableFileSize(entry, suffix, fd);
  }
  return entry->fileBytes[file];
}

void noteTableFileSize(CacheEntry* entry, TableFile file, long long bytes) {
  bool slot = isCacheSlot(entry);
  if (slot) refreshSizes(entry);
  advanceSizeSerial();
  if (!slot) return;
  entry->sizesSeen = threadCache().sizeSerial;
  entry->fileBytes[file] = bytes < 0 ? -1 : bytes;
}

int appendRowNumber(CacheEntry* entry) {
  long long size = tableFileSize(entry, TABLE_DATA_FILE);
  if (size < 0) return -1;
  int64_t row = wholeRecords(size, entry->rowLen);
  return row > 0x7fffffff ? -1 : static_cast<int>(row);
}

void initTableCache() {
  TraceScope trace("initTableCache()");
  for (int index = 0; index < TABLE_CACHE_SIZE; ++index) resetSlot(index);
}

void noteTableFilesChanged() { countChange(fileChanges, threadCache().filesSeen); }

void noteTableDefinitionsChanged() {
  countChange(definitionChanges, threadCache().definitionsSeen);
}

void syncTableCache() {
  ThreadCache& cache = threadCache();
  unsigned long long definitions = definitionChanges.load();
  if (definitions != cache.definitionsSeen) {
    // A table may have been dropped or made anew under a name a slot holds: every slot goes.
    for (int index = 0; index < TABLE_CACHE_SIZE; ++index) {
      if (cache.slots[index].def != nullptr) clearCacheSlot(&cache.slots[index]);
    }
    cache.definitionsSeen = definitions;
  }
  unsigned long long files = fileChanges.load();
  if (files != cache.filesSeen) {
    advanceSizeSerial();
    for (CacheEntry& entry : cache.slots) entry.firstRow = entry.lastRow = -1;
    cache.filesSeen = files;
  }
}

// ---- file openers ----

namespace {

int openTableFile(const char* table, const char* db, const char* suffix, int flags) {
  char path[STORAGE_PATH_SIZE];
  tableFilePath(path, sizeof path, db, table, suffix);
  // Keeps the process's mask from taking bits off the mode of a stack file created here. The mask
  // is process-wide and stays 0 after the call. The mode has no effect for the openers that pass
  // no O_CREAT.
  sysIo().umask(0);
  int fd = sysIo().open(path, flags, S_IRUSR | S_IWUSR);
  return fd >= 0 ? fd : sysFailure("open", path);
}

}  // namespace

int openDataFile(const char* table, const char* db) {
  return openTableFile(table, db, SUFFIX_DAT, O_RDWR);
}

int openStackFile(const char* table, const char* db) {
  return openTableFile(table, db, SUFFIX_STK, O_RDWR | O_CREAT);
}

int openKeyFile(const char* table, const char* db) {
  return openTableFile(table, db, SUFFIX_KEY, O_RDWR);
}

// ---- releasing slots ----

void clearCacheSlot(CacheEntry* entry) {
  if (entry == nullptr) return;
  // Works on a slot that loadSlot filled only in part: what was not yet allocated is null, what
  // was not yet opened is negative, and freeTableDef accepts null.
  freeTableDef(entry->def);
  if (entry->rowBuf != nullptr) NORV_FREE(entry->rowBuf);
  if (entry->keyBuf != nullptr) NORV_FREE(entry->keyBuf);
  if (entry->stackFd >= 0) sysIo().close(entry->stackFd);
  if (entry->dataFd >= 0) sysIo().close(entry->dataFd);
  if (entry->keyFd >= 0) sysIo().close(entry->keyFd);
  // Resetting also ends a hold and forgets the remembered sizes. A record outside the array keeps
  // its old pointers and descriptors, which must not be used again.
  if (isCacheSlot(entry)) resetSlot(slotIndex(entry));
}

void freeCacheEntry(CacheEntry* entry) {
  TraceScope trace("freeCacheEntry()");
  clearCacheSlot(entry);
}

void clearThreadTableCache() {
  for (int index = 0; index < TABLE_CACHE_SIZE; ++index) {
    if (threadSlots()[index].def != nullptr) freeCacheEntry(&threadSlots()[index]);
  }
}

void clearTableCache() {
  TraceScope trace("clearTableCache()");
  journalClose();       // a clean stop leaves no journal to play back
  saveKeyIndexFiles();  // the files are final now: the next start need not rebuild the indexes
  clearThreadTableCache();
  dropAllKeyIndexes();
}

void releaseCacheHolds() {
  for (int index = 0; index < TABLE_CACHE_SIZE; ++index) threadSlots()[index].held = 0;
}

// The hold is a flag and not a count: one call ends it even when the statement looked the slot up
// twice. Entries outside the cache are ignored.
void releaseCacheHold(CacheEntry* entry) {
  if (isCacheSlot(entry)) entry->held = 0;
}

// ---- lookup and loading ----

namespace {

// Fills a free slot with table `name` of `db`; 0, or -1 with errorText set and the slot free.
int loadSlot(int index, const char* name, const char* realName, const char* db) {
  CacheEntry* entry = &threadSlots()[index];
  // A load may repair the table's files, which other slots may have open under an alias.
  advanceSizeSerial();
  int keyLen = 0;
  FieldDesc* def = realName != nullptr ? readTableDef(realName, name, db, &keyLen)
                                       : readTableDef(name, nullptr, db, &keyLen);
  if (def == nullptr) {
    return failTextReplacing("Error reading table \"%s\" definition", name)
        .echo("Couldn't read table definition for %s\n", name);
  }
  entry->age = 1;
  entry->isTmp = 0;
  entry->def = def;
  entry->keyLen = keyLen;
  entry->keyFd = -1;
  copyName(entry->db, CACHE_NAME_SIZE, db);
  copyName(entry->table, CACHE_NAME_SIZE, name);
  copyName(entry->realName, CACHE_NAME_SIZE, realName);
  debugPrint(DEBUG_CACHE, "Loading cache entry %d (%s:%s)\n", index, entry->db, entry->table);

  const char* file = fileTableName(entry);
  RowLayout layout = rowLayout(def);
  int64_t rowLen = layout.rowLen;
  int hasKey = layout.keyFields > 0;
  entry->dataFd = openDataFile(file, db);
  if (entry->dataFd < 0) {
    failWith("Couldn't open data file for %s", file);
    clearCacheSlot(entry);
    return -1;
  }
  entry->stackFd = openStackFile(file, db);
  if (entry->stackFd < 0) {
    failWith("Couldn't open stack file for %s", file);
    clearCacheSlot(entry);
    return -1;
  }
  if (hasKey) {
    entry->keyFd = openKeyFile(file, db);
    if (entry->keyFd < 0) {
      failWith("Couldn't open key file for %s", file);
      clearCacheSlot(entry);
      return -1;
    }
  }
  // readTableDef has bounded the record to MAX_RECORD_LEN, so rowLen fits an int.
  entry->rowLen = static_cast<int>(rowLen);
  entry->rowBuf = static_cast<unsigned char*>(NORV_MALLOC(static_cast<size_t>(rowLen) + 2));
  entry->keyBuf = static_cast<unsigned char*>(NORV_MALLOC(static_cast<size_t>(keyLen) + 1));
  if (entry->rowBuf == nullptr || entry->keyBuf == nullptr) {
    failWith("Out of memory for table %s", name);
    clearCacheSlot(entry);
    return -1;
  }
  entry->firstRow = -1;
  entry->lastRow = -1;
  entry->keyOffset = layout.keyOffset;
  entry->keyType = layout.keyType;
  if (repairOnFirstLoad(TableFiles{entry->db, file, entry->dataFd, entry->keyFd, def}) != 0) {
    clearCacheSlot(entry);
    return failText("Error reading table \"%s\" definition", name)
        .echo("Couldn't read table definition for %s\n", name);
  }
  return 0;
}

}  // namespace

CacheEntry* loadTableDef(const char* name, const char* realName, const char* db) {
  TraceScope trace("loadTableDef()");
  if (realName != nullptr && realName[0] == '\0') realName = nullptr;
  if (name == nullptr || db == nullptr) {
    failWith("Error reading table \"%s\" definition", name != nullptr ? name : "");
    return nullptr;
  }
  debugPrint(DEBUG_CACHE, "Table cache search for %s:%s\n", name, db);
  // A name the slot fields cannot hold could never be found again: refuse it as unreadable.
  if (strlen(name) >= CACHE_NAME_SIZE || strlen(db) >= CACHE_NAME_SIZE ||
      (realName != nullptr && strlen(realName) >= CACHE_NAME_SIZE)) {
    failWith("Error reading table \"%s\" definition", name);
    return nullptr;
  }

  if (journalTableBroken(db, realName != nullptr ? realName : name)) {
    failWith("Error reading table \"%s\" definition", name);
    return nullptr;
  }
  int victim = -1;
  for (int index = 0; index < TABLE_CACHE_SIZE; ++index) {
    CacheEntry* entry = &threadSlots()[index];
    debugPrint(DEBUG_CACHE, "Cache entry %d = %s:%s, age = %d\n", index, entry->table, entry->db,
               entry->age);
    if (entry->def != nullptr && strcmp(entry->db, db) == 0 && strcmp(entry->table, name) == 0 &&
        strcmp(entry->realName, realName != nullptr ? realName : "") == 0) {
      debugPrint(DEBUG_CACHE, "Found cache entry at %d\n", index);
      entry->age = 1;
      entry->held = 1;
      return entry;
    }
    if (entry->age > 0) ++entry->age;
    // Victim: the lowest-numbered free slot, else the oldest (lowest-numbered among equals);
    // a slot the running statement holds is never taken.
    if (entry->held) continue;
    if (victim < 0) {
      victim = index;
    } else if (threadSlots()[victim].age > 0 &&
               (entry->age == 0 || entry->age > threadSlots()[victim].age)) {
      victim = index;
    }
  }
  if (victim < 0) {
    failWith("Too many tables in statement (%d Max)", TABLE_CACHE_SIZE);
    return nullptr;
  }

  CacheEntry* entry = &threadSlots()[victim];
  if (entry->def != nullptr) {
    debugPrint(DEBUG_CACHE, "Removing cache entry %d (%s:%s)\n", victim, entry->db, entry->table);
    clearCacheSlot(entry);
  }
  if (loadSlot(victim, name, realName, db) != 0) return nullptr;
  entry->held = 1;
  return entry;
}

// ---- invalidation ----

void clearTableSlots(const char* db, const char* table) {
  for (int index = 0; index < TABLE_CACHE_SIZE; ++index) {
    CacheEntry* entry = &threadSlots()[index];
    if (entry->def == nullptr || strcmp(entry->db, db) != 0) continue;
    if (strcmp(fileTableName(entry), table) != 0) continue;
    // Names the dropped table, also for a slot that holds it under an alias.
    debugPrint(DEBUG_CACHE, "Clearing cache entry %d (%s:%s)\n", index, db, table);
    clearCacheSlot(entry);
  }
  dropKeyIndex(db, table);
  forgetTableCheck(db, table);
  noteTableDefinitionsChanged();
}

void clearTableSlotsQuietly(const char* db, const char* table) {
  for (int index = 0; index < TABLE_CACHE_SIZE; ++index) {
    CacheEntry* entry = &threadSlots()[index];
    if (entry->def == nullptr || strcmp(entry->db, db) != 0) continue;
    if (strcmp(fileTableName(entry), table) == 0) clearCacheSlot(entry);
  }
  dropKeyIndex(db, table);
  noteTableDefinitionsChanged();
}

void clearDbSlots(const char* db) {
  for (int index = 0; index < TABLE_CACHE_SIZE; ++index) {
    CacheEntry* entry = &threadSlots()[index];
    if (entry->def != nullptr && strcmp(entry->db, db) == 0) clearCacheSlot(entry);
  }
  dropDbKeyIndexes(db);
  forgetTableCheck(db, nullptr);
  noteTableDefinitionsChanged();
}
