// server/exec/update.cpp -- UPDATE: changes every qualifying row in place, at its own record
// number, and rewrites its key record when the SET list assigns the primary key.
//
// Two key references live at once: the set key (the SET list assigns the key field) and the
// condition key (a WHERE condition names it; "=" on a literal narrows the work to one record).
// Rows are changed one after another as the scan meets them; there is no statement-level undo.
#include <string.h>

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

// Changes record rowNum, whose row lies in the entry's read buffer. 0 or -1.
int changeRow(CacheEntry* entry, unsigned char* row, int rowNum, FieldDesc* fields,
              const int* offsets, KeyRef* setKey) {
  if (setKey) {
    int holder = readKey(entry, setKey->value);
    if (holder >= 0 && holder != rowNum) {
      setErrorText("Non unique key value in field '%s'", setKey->name);
      debugPrint(DEBUG_ERROR, "Non unique key value in field '%s'", setKey->name);
      return -1;
    }
  }
  updateValues(row, fields, offsets);
  if (checkNullFields(entry, row) < 0) return -1;
  if (setKey && writeKey(entry, setKey->value, rowNum) < 0) return -1;
  if (writeRow(entry, row, rowNum) < 0) {
    setErrorText("Data write failed");
    debugPrint(DEBUG_ERROR, "Error on data write\n");
    return -1;
  }
  return 0;
}

}  // namespace

int norvUpdate(TableRef* tables, FieldDesc* fields, CondDesc* conds, const char* db) {
  TraceScope trace("norvUpdate()");
  if (!tables) return failWith("No table in query");
  CacheEntry* entry = loadTableDef(tables->name, nullptr, db);
  if (!entry) return -1;
  qualifyField(tables->name, fields);
  qualifyConds(tables->name, conds);
  OffsetList fieldOffsets;
  OffsetList condOffsets;
  KeyRef* setKey = nullptr;
  KeyRef* condKey = nullptr;
  if (setupFields(entry, fieldOffsets, fields, &setKey) < 0) return -1;
  if (setupConds(entry, condOffsets, conds, &condKey) < 0) return -1;
  initTable(entry);

  int status = 0;
  if (keyShortcutApplies(entry, condKey, conds)) {
    int rowNum = readKey(entry, condKey->value);
    debugPrint(DEBUG_KEY, "Primary Key gave row %u\n", unsigned(rowNum));
    if (rowNum != -1) {
      unsigned char* data = readRow(entry, &status, rowNum);
      if (data && status) {
        int m = matchRow(entry, data, conds, condOffsets);
        if (m < 0) return -1;
        if (m == 1 && changeRow(entry, data, rowNum, fields, fieldOffsets, setKey) < 0) return -1;
      }
    }
  } else {
    for (int rowNum = 0;; rowNum++) {
      unsigned char* data = readRow(entry, &status, rowNum);
      if (!data) break;
      if (!status) continue;
      int m = matchRow(entry, data, conds, condOffsets);
      if (m < 0) return -1;
      if (m == 1 && changeRow(entry, data, rowNum, fields, fieldOffsets, setKey) < 0) return -1;
    }
  }
  sendOkLine(querySock);
  return 0;
}
