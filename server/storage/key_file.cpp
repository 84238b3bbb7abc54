// server/storage/key_file.cpp -- key records: building, finding (through the key index or a
// scan of the file), writing and deleting them.
#include "server/storage/key_file.h"

#include <string.h>
#include <unistd.h>

#include <mutex>
#include <shared_mutex>
#include <vector>

#include "common/thread_buffer.h"
#include "server/base/debug.h"
#include "server/base/error_text.h"
#include "server/base/statement_budget.h"
#include "server/records/query.h"
#include "server/storage/journal.h"
#include "server/storage/key_index.h"
#include "server/storage/record_format.h"
#include "server/storage/storage_paths.h"
#include "server/storage/sys_io.h"
#include "server/storage/table_cache.h"

namespace {

// Shared by every table's key search on a thread; separate from the row read buffers.
struct KeyScanTag;
unsigned char* keyScanBuffer() {
  return threadBuffer<KeyScanTag, unsigned char, READ_BUFFER_SIZE>();
}

// A lookup shares the key indexes with other threads' lookups; building, changing or dropping
// an index has them alone (key_index.h).
using IndexesShared = std::shared_lock<std::shared_mutex>;
using IndexesAlone = std::unique_lock<std::shared_mutex>;

int64_t keyRecordLen(const CacheEntry* entry) { return recordLength(entry->keyLen); }

size_t atMostKey(const CacheEntry* entry, size_t n) {
  return n < static_cast<size_t>(entry->keyLen) ? n : static_cast<size_t>(entry->keyLen);
}

int keyReadFailed(CacheEntry* entry, const char* call) {
  entryIoFailure(call, entry, SUFFIX_KEY);
  failText("Couldn't read key file for %s", fileTableName(entry))
      .echo("Couldn't read key file for %s\n", fileTableName(entry));
  return KEY_READ_FAILED;
}

// The table's index as the entry last saw it, looked up again after any index came or went.
KeyIndex* currentIndex(CacheEntry* entry) {
  if (entry->keyIndexGen != keyIndexGeneration()) {
    entry->keyIndex = findKeyIndex(entry->db, fileTableName(entry));
    entry->keyIndexGen = keyIndexGeneration();
  }
  return entry->keyIndex;
}

// An index that may no longer match the file is dropped; the next lookup builds it afresh.
void forgetIndex(CacheEntry* entry) {
  KeyIndex* index = currentIndex(entry);
  if (index != nullptr) dropKeyIndex(index);
}

enum { WALK_ENDED = 0, WALK_STOPPED = 1, WALK_PAUSED = 2 };

// Calls visit(record, recordNumber) for every whole key record from record `first` on, in file
// order, until it returns true; between two chunks, goOn(next record number) may pause the
// walk by returning false. WALK_ENDED when the file ended, WALK_STOPPED when visit stopped the
// walk, WALK_PAUSED, or KEY_READ_FAILED on a read error.
template <typename Visit, typename GoOn>
int walkKeyRecords(CacheEntry* entry, int64_t first, Visit visit, GoOn goOn) {
  int64_t recLen = keyRecordLen(entry);
  int64_t chunk = (READ_BUFFER_SIZE / recLen) * recLen;
  if (chunk < 1) return WALK_ENDED;
  unsigned char* keyScanBuf = keyScanBuffer();
  if (keyScanBuf == nullptr) {
    failWith("Out of memory");
    return KEY_READ_FAILED;
  }
  int64_t recordNo = first;
  for (off_t at = static_cast<off_t>(recordOffset(first, entry->keyLen));;
       at += static_cast<off_t>(chunk)) {
    if (journalSettle(entry->keyFd, at, static_cast<off_t>(chunk)) != 0) return KEY_READ_FAILED;
    ssize_t got =
        journalPread(entry, SUFFIX_KEY, entry->keyFd, keyScanBuf, static_cast<size_t>(chunk), at);
    if (got < 0) return keyReadFailed(entry, "pread");
    int64_t records = got / recLen;
    for (int64_t index = 0; index < records; ++index, ++recordNo) {
      if (recordNo > 0x7fffffff) return WALK_ENDED;
      if (visit(keyScanBuf + index * recLen, static_cast<int>(recordNo))) return WALK_STOPPED;
    }
    // A short read is the end of the file; a trailing partial record does not count.
    if (got < chunk) return WALK_ENDED;
    if (!goOn(recordNo)) return WALK_PAUSED;
  }
}

template <typename Visit>
int walkKeyRecords(CacheEntry* entry, Visit visit) {
  return walkKeyRecords(entry, 0, visit, [](int64_t) { return true; });
}

// Carries on building the index from the key file: to the end when the statement's remaining
// time will see it finish at the pace so far, else for at most a quarter of that time, after
// which the build is set aside (its progress kept) for a later statement. 0, 1 when the index
// had to be dropped (it outgrew its budget), or KEY_READ_FAILED (dropped as well).
int buildIndex(CacheEntry* entry, KeyIndex* index) {
  const int64_t startLeft = statementBudgetMsLeft();
  const int64_t from = keyIndexBuilt(index);
  const int64_t target = keyIndexTarget(index);
  if (startLeft <= 0) return 0;
  bool full = false;
  int64_t reached = from;
  int walked = walkKeyRecords(
      entry, from,
      [&](const unsigned char* record, int row) {
        if (row >= target) return true;  // later records entered the index as they were written
        reached = static_cast<int64_t>(row) + 1;
        if (record[0] == 0) return false;
        full = keyIndexSet(index, row, keyHash(record + 1, entry->keyLen)) != 0;
        return full;
      },
      [&](int64_t next) {
        int64_t left = statementBudgetMsLeft();
        double spent = static_cast<double>(startLeft - left);
        // Finishing at this pace takes spent * (target - next) / (next - from) milliseconds.
        if (spent * static_cast<double>(target - next) <=
            static_cast<double>(left) * static_cast<double>(next - from)) {
          return true;
        }
        return spent * 4 < static_cast<double>(startLeft);
      });
  if (walked == KEY_READ_FAILED || full) {
    dropKeyIndex(index);
    return walked == KEY_READ_FAILED ? KEY_READ_FAILED : 1;
  }
  // A file that ended before the target has no more records to enter.
  setKeyIndexBuilt(index, walked == WALK_PAUSED ? reached : target);
  return 0;
}

// The entry's complete index, built (or its build carried on) from the key file when needed: 0
// with *out set (null when there is no complete index -- it would not fit its budget, or its
// build was set aside -- so the caller scans), or KEY_READ_FAILED.
int indexFor(CacheEntry* entry, KeyIndex** out) {
  KeyIndex* index = currentIndex(entry);
  *out = nullptr;
  if (index == nullptr) {
    long long kept = journalFileSize(entry->keyFd);
    off_t size = kept >= 0
                     ? static_cast<off_t>(kept)
                     : static_cast<off_t>(journalTableFileSize(entry, SUFFIX_KEY, entry->keyFd));
    if (size < 0) return keyReadFailed(entry, "fstat");
    index = createKeyIndex(entry->db, fileTableName(entry), wholeRecords(size, entry->keyLen));
    if (index == nullptr) return 0;
    entry->keyIndex = index;
    entry->keyIndexGen = keyIndexGeneration();
  }
  touchKeyIndex(index);
  if (!keyIndexComplete(index)) {
    int built = buildIndex(entry, index);
    if (built != 0) return built == KEY_READ_FAILED ? KEY_READ_FAILED : 0;
  }
  if (keyIndexComplete(index)) *out = index;
  return 0;
}

// The first active record among the index's candidates for keyBuf, each confirmed against its
// key record; -1 when none holds the key.
int lookUp(CacheEntry* entry, KeyIndex* index) {
  int64_t recLen = keyRecordLen(entry);
  if (recLen > READ_BUFFER_SIZE) return -1;
  unsigned char* keyScanBuf = keyScanBuffer();
  if (keyScanBuf == nullptr) {
    failWith("Out of memory");
    return KEY_READ_FAILED;
  }
  uint32_t hash = keyHash(entry->keyBuf + 1, entry->keyLen);
  int found = -1;
  for (int row = keyIndexFirst(index, hash); row != KEY_INDEX_END;
       row = keyIndexNext(index, row, hash)) {
    if (found >= 0 && row > found) continue;
    off_t at = static_cast<off_t>(recordOffset(row, entry->keyLen));
    if (journalSettle(entry->keyFd, at, static_cast<off_t>(recLen)) != 0) return KEY_READ_FAILED;
    ssize_t got =
        journalPread(entry, SUFFIX_KEY, entry->keyFd, keyScanBuf, static_cast<size_t>(recLen),
                     static_cast<off_t>(recordOffset(row, entry->keyLen)));
    if (got < 0) return keyReadFailed(entry, "pread");
    if (got == recLen && keyScanBuf[0] != 0 &&
        memcmp(keyScanBuf + 1, entry->keyBuf + 1, static_cast<size_t>(entry->keyLen)) == 0) {
      found = row;
    }
  }
  return found;
}

// The first active key record equal to keyBuf, by a walk through the whole file; -1 when none.
int scanForKey(CacheEntry* entry) {
  int found = -1;
  int walked = walkKeyRecords(entry, [&](const unsigned char* record, int row) {
    if (record[0] == 0 || memcmp(record + 1, entry->keyBuf + 1, entry->keyLen) != 0) return false;
    found = row;
    return true;
  });
  return walked == KEY_READ_FAILED ? KEY_READ_FAILED : found;
}

// Marks key record `row` deleted; 0, 1 when the seek failed, 2 when the write failed.
int markKeyDeleted(CacheEntry* entry, int row) {
  off_t at = static_cast<off_t>(recordOffset(row, entry->keyLen));
  if (row < 0) return 1;
  const unsigned char deleted = 0;
  if (journalWrite(entry, SUFFIX_KEY, entry->keyFd, &deleted, 1, at, JOURNAL_KEY) == 0) return 0;
  entryIoFailure("pwrite", entry, SUFFIX_KEY);
  return 2;
}

// Writes keyBuf, made active, as key record `row` and enters it in the index. 0 or -1.
int putKeyRecord(CacheEntry* entry, int row) {
  entry->keyBuf[0] = 1;
  int64_t recLen = keyRecordLen(entry);
  off_t at = static_cast<off_t>(recordOffset(row, entry->keyLen));
  if (row < 0 || journalWrite(entry, SUFFIX_KEY, entry->keyFd, entry->keyBuf,
                              static_cast<size_t>(recLen), at, JOURNAL_KEY) != 0) {
    if (row >= 0) entryIoFailure("pwrite", entry, SUFFIX_KEY);
    // A key record that stopped part-way must not stay active.
    if (row >= 0) markKeyDeleted(entry, row);
    noteTableFileSize(entry, TABLE_KEY_FILE, -1);
    forgetIndex(entry);
    return failWith("Write of key failed");
  }
  long long known = tableFileSize(entry, TABLE_KEY_FILE);
  noteTableFileSize(entry, TABLE_KEY_FILE, known >= 0 && known < at + recLen ? at + recLen : known);
  KeyIndex* index = currentIndex(entry);
  if (index != nullptr && keyIndexSet(index, row, keyHash(entry->keyBuf + 1, entry->keyLen)) != 0)
    dropKeyIndex(index);
  return 0;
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

namespace {

// The entry's index when it is complete, looked up under a shared hold; null otherwise.
KeyIndex* completeIndex(CacheEntry* entry) {
  KeyIndex* index = currentIndex(entry);
  if (index == nullptr || !keyIndexComplete(index)) return nullptr;
  touchKeyIndex(index);
  return index;
}

}  // namespace

int readKey(CacheEntry* entry, const Value* value) {
  TraceScope trace("readKey()");
  if (entry->keyFd < 0 || entry->keyBuf == nullptr) return -1;
  setupKey(entry, value);
  {
    IndexesShared shared(keyIndexLock());
    if (KeyIndex* index = completeIndex(entry)) return lookUp(entry, index);
  }
  IndexesAlone alone(keyIndexLock());
  KeyIndex* index = nullptr;
  if (indexFor(entry, &index) != 0) return KEY_READ_FAILED;
  return index != nullptr ? lookUp(entry, index) : scanForKey(entry);
}

int keyLookupIndexed(CacheEntry* entry) {
  if (entry->keyFd < 0 || entry->keyBuf == nullptr) return 0;
  {
    IndexesShared shared(keyIndexLock());
    if (completeIndex(entry) != nullptr) return 1;
  }
  IndexesAlone alone(keyIndexLock());
  KeyIndex* index = nullptr;
  if (indexFor(entry, &index) != 0) return KEY_READ_FAILED;
  return index != nullptr ? 1 : 0;
}

int readKeyScan(CacheEntry* entry, const Value* value) {
  if (entry->keyFd < 0 || entry->keyBuf == nullptr) return -1;
  setupKey(entry, value);
  return scanForKey(entry);
}

int writeKey(CacheEntry* entry, const Value* value, int row) {
  TraceScope trace("writeKey()");
  if (entry->keyFd < 0 || entry->keyBuf == nullptr) return failWith("Write of key failed");
  // An append goes where the data file's append will go, so both files stay aligned.
  if (row == -1) row = appendRowNumber(entry);
  setupKey(entry, value);
  IndexesAlone alone(keyIndexLock());
  return putKeyRecord(entry, row);
}

int writeKeyFromRow(CacheEntry* entry, const unsigned char* rowImage, int row) {
  IndexesAlone alone(keyIndexLock());
  if (entry->keyFd < 0 || entry->keyBuf == nullptr || entry->keyOffset < 0) {
    forgetIndex(entry);
    return failWith("Write of key failed");
  }
  keyOfRow(rowImage, entry->keyOffset, entry->keyLen, entry->keyType, entry->keyBuf + 1);
  return putKeyRecord(entry, row);
}

int deleteKey(CacheEntry* entry, int row) {
  TraceScope trace("deleteKey()");
  if (entry->keyFd < 0) return 0;
  IndexesAlone alone(keyIndexLock());
  int result = markKeyDeleted(entry, row);
  if (result != 0) {
    forgetIndex(entry);
    return failWith(result == 1 ? "Seek into key table failed!" : "Write of key failed");
  }
  KeyIndex* index = currentIndex(entry);
  if (index != nullptr) keyIndexClear(index, row);
  return 0;
}

int deleteKeys(CacheEntry* entry, const int* rows, size_t count) {
  if (entry->keyFd < 0 || count == 0) return 0;
  IndexesAlone alone(keyIndexLock());
  if (rows[0] < 0) return failWith("Seek into key table failed!");
  off_t from = static_cast<off_t>(recordOffset(rows[0], entry->keyLen));
  size_t span = static_cast<size_t>(recordOffset(rows[count - 1], entry->keyLen) + 1 - from);
  // The records in between are read once: they are both the write's old bytes and, but for the
  // status bytes, its new ones. A record past the file's end reads as zeros, as the gap a
  // write there leaves.
  std::vector<unsigned char> old(span, 0);
  if (journalSettle(entry->keyFd, from, static_cast<off_t>(span)) != 0) return -1;
  if (journalPread(entry, SUFFIX_KEY, entry->keyFd, old.data(), span, from) < 0)
    return keyReadFailed(entry, "pread");
  std::vector<unsigned char> marked(old);
  for (size_t i = 0; i < count; ++i) {
    marked[static_cast<size_t>(recordOffset(rows[i], entry->keyLen) - from)] = 0;
  }
  if (journalWriteOver(entry, SUFFIX_KEY, entry->keyFd, marked.data(), old.data(), span, from,
                       JOURNAL_KEY) != 0) {
    entryIoFailure("pwrite", entry, SUFFIX_KEY);
    forgetIndex(entry);
    return failWith("Write of key failed");
  }
  KeyIndex* index = currentIndex(entry);
  for (size_t i = 0; index != nullptr && i < count; ++i) keyIndexClear(index, rows[i]);
  return 0;
}

int cutKeyFile(CacheEntry* entry, int records) {
  if (entry->keyFd < 0) return 0;
  IndexesAlone alone(keyIndexLock());
  forgetIndex(entry);
  off_t length = static_cast<off_t>(static_cast<int64_t>(records) * keyRecordLen(entry));
  if (records < 0) return -1;
  long long kept = journalFileSize(entry->keyFd);
  off_t size = kept >= 0
                   ? static_cast<off_t>(kept)
                   : static_cast<off_t>(journalTableFileSize(entry, SUFFIX_KEY, entry->keyFd));
  if (size < 0) return entryIoFailure("fstat", entry, SUFFIX_KEY);
  if (size <= length) return 0;
  // A cut that may not take (its failure is let go) leaves the size to be asked again.
  noteTableFileSize(entry, TABLE_KEY_FILE, -1);
  if (journalTruncate(entry, SUFFIX_KEY, entry->keyFd, length, JOURNAL_OPTIONAL) == 0) return 0;
  return entryIoFailure("ftruncate", entry, SUFFIX_KEY);
}
