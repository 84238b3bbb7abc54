// server/exec/delete.cpp -- DELETE: marks every qualifying record deleted in the data file and
// in the key file, and pushes its number on the free-slot stack so that a later INSERT reuses
// the hole. Nothing is moved or shortened.
#include "server/base/debug.h"
#include "server/base/error_text.h"
#include "server/base/reply.h"
#include "server/exec/binding.h"
#include "server/exec/handlers.h"
#include "server/exec/match.h"
#include "server/exec/row_slots.h"
#include "server/records/query.h"
#include "server/storage/storage.h"

namespace {

int deleteOneRow(CacheEntry* entry, int rowNum) {
  if (deleteRow(entry, rowNum) < 0) return -1;
  // Only a keyed table has a key record to mark; a keyless one does not reach the key file code.
  if (entry->keyFd >= 0 && deleteKey(entry, rowNum) < 0) return -1;
  pushBlankPos(entry, rowNum);  // a push that cannot be written only loses the hole
  return 0;
}

}  // namespace

int norvDelete(TableRef* tables, CondDesc* conds, const char* db) {
  TraceScope trace("norvDelete()");
  if (!tables) return failWith("No table in query");
  CacheEntry* entry = loadTableDef(tables->name, nullptr, db);
  if (!entry) return -1;
  qualifyConds(tables->name, conds);
  OffsetList offsets;
  KeyRef* key = nullptr;
  if (setupConds(entry, offsets, conds, &key) < 0) return -1;
  initTable(entry);

  int status = 0;
  if (keyShortcutApplies(entry, key, conds)) {
    int rowNum = readKey(entry, key->value);
    debugPrint(DEBUG_KEY, "Primary Key gave row %u\n", unsigned(rowNum));
    if (rowNum != -1) {
      unsigned char* data = readRow(entry, &status, rowNum);
      if (!data)
        return failWith("Key file names row %d, which the data file does not hold", rowNum);
      if (status) {
        int m = matchRow(entry, data, conds, offsets);
        if (m < 0) return -1;
        if (m == 1 && deleteOneRow(entry, rowNum) < 0) return -1;
      }
    }
  } else {
    for (int rowNum = 0;; rowNum++) {
      unsigned char* data = readRow(entry, &status, rowNum);
      if (!data) break;
      if (!status) continue;
      int m = matchRow(entry, data, conds, offsets);
      if (m < 0) return -1;
      if (m == 1 && deleteOneRow(entry, rowNum) < 0) return -1;
    }
  }
  sendOkLine(querySock);
  return 0;
}
