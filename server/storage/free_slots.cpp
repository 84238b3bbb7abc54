// server/storage/free_slots.cpp -- pushing and popping free record numbers on the stack file.
#include "server/storage/free_slots.h"

#include <stdint.h>
#include <unistd.h>

#include <vector>

#include "server/base/debug.h"
#include "server/storage/journal.h"
#include "server/storage/record_format.h"
#include "server/storage/storage_paths.h"
#include "server/storage/sys_io.h"
#include "server/storage/table_cache.h"

namespace {

// 1 when record `row` exists in the data file and is deleted, else 0.
int isDeletedRecord(CacheEntry* entry, uint32_t row) {
  int records = appendRowNumber(entry);
  if (records < 0 || row >= static_cast<uint32_t>(records)) return 0;
  off_t at = static_cast<off_t>(recordOffset(row, entry->rowLen));
  unsigned char status = 1;
  if (journalSettle(entry->dataFd, at, 1) != 0) return 0;
  ssize_t got = journalPread(entry, SUFFIX_DAT, entry->dataFd, &status, 1, at);
  if (got < 0) entryIoFailure("pread", entry, SUFFIX_DAT);
  if (got != 1) return 0;
  return status == RECORD_DELETED;
}

}  // namespace

namespace {

// Appends the numbers to the stack in one write. 0, or -1 with the stack left as it was.
int appendStackEntries(CacheEntry* entry, const int* rows, size_t count) {
  std::vector<unsigned char> bytes(count * STACK_ENTRY_SIZE);
  for (size_t i = 0; i < count; ++i) {
    putStackEntry(static_cast<uint32_t>(rows[i]), bytes.data() + i * STACK_ENTRY_SIZE);
  }
  // Where the stack ends is remembered by the slot once known: one positioned write then pushes.
  long long known = tableFileSize(entry, TABLE_STACK_FILE);
  off_t end = static_cast<off_t>(known);
  if (known >= 0 && journalWrite(entry, SUFFIX_STK, entry->stackFd, bytes.data(), bytes.size(), end,
                                 JOURNAL_OPTIONAL) == 0) {
    noteTableFileSize(entry, TABLE_STACK_FILE, end + static_cast<off_t>(bytes.size()));
    return 0;
  }
  // Take back a part-written entry so the numbers below it still line up.
  if (known >= 0) journalTruncate(entry, SUFFIX_STK, entry->stackFd, end, JOURNAL_OPTIONAL);
  noteTableFileSize(entry, TABLE_STACK_FILE, -1);
  for (size_t i = 0; i < count; ++i) {
    debugPrint(DEBUG_ERROR, "pushBlankPos() : Couldn't record hole at %u in %s\n",
               static_cast<uint32_t>(rows[i]), displayName(entry));
  }
  return -1;
}

}  // namespace

int pushBlankPos(CacheEntry* entry, int row) {
  TraceScope trace("pushBlankPos()");
  if (entry->stackFd < 0) {
    debugPrint(DEBUG_ACCESS, "pushBlankPos() : No stack file for %s\n", displayName(entry));
    return -1;
  }
  if (appendStackEntries(entry, &row, 1) != 0) return -1;
  debugPrint(DEBUG_ACCESS, "pushBlankPos() : Setting hole at %u in %s\n",
             static_cast<uint32_t>(row), displayName(entry));
  return 0;
}

int pushBlankPositions(CacheEntry* entry, const int* rows, size_t count) {
  if (count == 0) return 0;
  if (entry->stackFd < 0) return -1;
  return appendStackEntries(entry, rows, count);
}

int popBlankPos(CacheEntry* entry) {
  TraceScope trace("popBlankPos()");
  if (entry->stackFd < 0) {
    debugPrint(DEBUG_ACCESS, "popBlankPos() : No stack file for %s\n", displayName(entry));
    return -1;
  }
  for (;;) {
    long long known = tableFileSize(entry, TABLE_STACK_FILE);
    off_t at = known >= STACK_ENTRY_SIZE ? static_cast<off_t>(known - STACK_ENTRY_SIZE) : -1;
    unsigned char bytes[STACK_ENTRY_SIZE];
    ssize_t got = 0;
    if (at >= 0 && journalSettle(entry->stackFd, at, STACK_ENTRY_SIZE) == 0) {
      got = journalPread(entry, SUFFIX_STK, entry->stackFd, bytes, sizeof bytes, at);
    }
    if (got < 0) entryIoFailure("pread", entry, SUFFIX_STK);
    if (got != STACK_ENTRY_SIZE) {
      debugPrint(DEBUG_ACCESS, "popBlankPos() : No hole in %s\n", displayName(entry));
      return -1;
    }
    if (journalTruncate(entry, SUFFIX_STK, entry->stackFd, at, JOURNAL_STACK) != 0) {
      entryIoFailure("ftruncate", entry, SUFFIX_STK);
      noteTableFileSize(entry, TABLE_STACK_FILE, -1);
      // The number stays on the stack; handing it out now would hand it out twice.
      debugPrint(DEBUG_ERROR, "popBlankPos() : Couldn't shorten stack of %s\n", displayName(entry));
      return -1;
    }
    noteTableFileSize(entry, TABLE_STACK_FILE, at);
    uint32_t row = getStackEntry(bytes);
    // Only a number that names an existing, deleted record is a hole; anything else (a stale
    // or damaged entry) would overwrite a live row or leave a gap.
    if (row <= 0x7fffffff && isDeletedRecord(entry, row)) {
      debugPrint(DEBUG_ACCESS, "popBlankPos() : Using hole at %u in %s\n", row, displayName(entry));
      return static_cast<int>(row);
    }
    debugPrint(DEBUG_ACCESS, "popBlankPos() : Ignoring bad hole %u in %s\n", row,
               displayName(entry));
  }
}
