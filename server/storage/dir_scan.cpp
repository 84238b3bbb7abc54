// server/storage/dir_scan.cpp -- directory scan over opendir/readdir that yields "." and ".."
// first whatever order the system lists them in.
#include "server/storage/dir_scan.h"

#include <string.h>

#include "server/base/tracked_alloc.h"
#include "server/storage/sys_io.h"

enum { DIR_ENTRY_MAX = 255 };  // characters of an entry name

struct DirScan {
  DIR* dir;
  int phase;        // 0 before ".", 1 before "..", 2 passing system entries on
  int havePending;  // 1 when `pending` holds a system entry read ahead but not yet yielded
  char pending[DIR_ENTRY_MAX + 1];
  char current[DIR_ENTRY_MAX + 1];
};

namespace {

// Reads the next system entry into `out`; 0 at the end.
int readSystemEntry(DirScan* scan, char* out) {
  struct dirent* ent = sysIo().readdir(scan->dir);
  if (ent == nullptr) return 0;
  size_t len = strnlen(ent->d_name, DIR_ENTRY_MAX);
  memcpy(out, ent->d_name, len);
  out[len] = '\0';
  return 1;
}

// The next system entry, taking a read-ahead entry first. Null at the end.
const char* takeSystemEntry(DirScan* scan) {
  if (scan->havePending) {
    scan->havePending = 0;
    memcpy(scan->current, scan->pending, sizeof scan->current);
    return scan->current;
  }
  return readSystemEntry(scan, scan->current) ? scan->current : nullptr;
}

// Yields `name` when the next system entry is it (consuming that entry); otherwise yields
// `name` all the same and keeps the system entry for later.
const char* supplyDotEntry(DirScan* scan, const char* name) {
  if (!scan->havePending) scan->havePending = readSystemEntry(scan, scan->pending);
  if (scan->havePending && strcmp(scan->pending, name) == 0) scan->havePending = 0;
  strcpy(scan->current, name);
  return scan->current;
}

}  // namespace

DirScan* openDirScan(const char* path) {
  if (path == nullptr || path[0] == '\0' || strlen(path) > DIR_SCAN_PATH_MAX) return nullptr;
  DirScan* scan = static_cast<DirScan*>(NORV_MALLOC(sizeof(DirScan)));
  if (scan == nullptr) return nullptr;
  scan->dir = sysIo().opendir(path);
  if (scan->dir == nullptr) {
    NORV_FREE(scan);
    return nullptr;
  }
  return scan;
}

const char* nextDirEntry(DirScan* scan) {
  if (scan == nullptr) return nullptr;
  if (scan->phase == 0) {
    scan->phase = 1;
    return supplyDotEntry(scan, ".");
  }
  if (scan->phase == 1) {
    scan->phase = 2;
    return supplyDotEntry(scan, "..");
  }
  return takeSystemEntry(scan);
}

void closeDirScan(DirScan* scan) {
  if (scan == nullptr) return;
  sysIo().closedir(scan->dir);
  NORV_FREE(scan);
}
