// server/storage/free_slots.cpp -- pushing and popping free record numbers on the stack file.
#include "server/storage/free_slots.h"

#include <stdint.h>
#include <unistd.h>

#include "server/base/debug.h"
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
  if (sysIo().lseek(entry->dataFd, at, SEEK_SET) < 0) {
    entryIoFailure("lseek", entry, SUFFIX_DAT);
    return 0;
  }
  ssize_t got = ioReadAll(entry->dataFd, &status, 1);
  if (got < 0) entryIoFailure("read", entry, SUFFIX_DAT);
  if (got != 1) return 0;
  return status == RECORD_DELETED;
}

}  // namespace

int pushBlankPos(CacheEntry* entry, int row) {
  TraceScope trace("pushBlankPos()");
  if (entry->stackFd < 0) {
    debugPrint(DEBUG_ACCESS, "pushBlankPos() : No stack file for %s\n", displayName(entry));
    return -1;
  }
  uint32_t number = static_cast<uint32_t>(row);
  unsigned char bytes[STACK_ENTRY_SIZE];
  putStackEntry(number, bytes);
  // Where the stack ends is remembered by the slot once known: one positioned write then pushes.
  long long known = tableFileSize(entry, TABLE_STACK_FILE);
  off_t end = known >= 0 ? static_cast<off_t>(known) : sysIo().lseek(entry->stackFd, 0, SEEK_END);
  int written = end < 0      ? -1
                : known >= 0 ? ioPwriteAll(entry->stackFd, bytes, sizeof bytes, end)
                             : ioWriteAll(entry->stackFd, bytes, sizeof bytes);
  if (written != 0) {
    // Take back a part-written entry so the numbers below it still line up.
    if (end >= 0) sysIo().ftruncate(entry->stackFd, end);
    noteTableFileSize(entry, TABLE_STACK_FILE, -1);
    debugPrint(DEBUG_ERROR, "pushBlankPos() : Couldn't record hole at %u in %s\n", number,
               displayName(entry));
    return -1;
  }
  noteTableFileSize(entry, TABLE_STACK_FILE, end + STACK_ENTRY_SIZE);
  debugPrint(DEBUG_ACCESS, "pushBlankPos() : Setting hole at %u in %s\n", number,
             displayName(entry));
  return 0;
}

int popBlankPos(CacheEntry* entry) {
  TraceScope trace("popBlankPos()");
  if (entry->stackFd < 0) {
    debugPrint(DEBUG_ACCESS, "popBlankPos() : No stack file for %s\n", displayName(entry));
    return -1;
  }
  for (;;) {
    // A stack known to hold no whole entry needs no look at the file.
    long long known = tableFileSize(entry, TABLE_STACK_FILE);
    off_t at = known >= 0 && known < STACK_ENTRY_SIZE
                   ? -1
                   : sysIo().lseek(entry->stackFd, -STACK_ENTRY_SIZE, SEEK_END);
    unsigned char bytes[STACK_ENTRY_SIZE];
    // A seek before the start is an empty stack, not a failure.
    ssize_t got = at < 0 ? 0 : ioReadAll(entry->stackFd, bytes, sizeof bytes);
    if (got < 0) entryIoFailure("read", entry, SUFFIX_STK);
    if (got != STACK_ENTRY_SIZE) {
      debugPrint(DEBUG_ACCESS, "popBlankPos() : No hole in %s\n", displayName(entry));
      return -1;
    }
    if (sysIo().ftruncate(entry->stackFd, at) != 0) {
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
