// server/exec/delete.cpp -- DELETE: marks every qualifying record deleted in the data file and
// in the key file, and pushes its number on the free-slot stack so that a later INSERT reuses
// the hole. Nothing is moved or shortened; a failure on any row takes back the rows before it
// (storage/journal.h).
#include "server/base/debug.h"
#include "server/base/error_text.h"
#include "server/base/reply.h"
#include "server/exec/binding.h"
#include "server/exec/handlers.h"
#include "server/exec/row_visitor.h"
#include "server/records/query.h"
#include "server/storage/storage.h"

namespace {

// Deletes record rowNum: a VisitStep.
int deleteOneRow(void* context, unsigned char*, int rowNum) {
  CacheEntry* entry = static_cast<CacheEntry*>(context);
  if (deleteRow(entry, rowNum) < 0) return VISIT_FAILED;
  // Only a keyed table has a key record to mark; a keyless one does not reach the key file code.
  // A key record that stays active keeps its row: the two files must agree.
  if (entry->keyFd >= 0 && deleteKey(entry, rowNum) < 0) {
    setRecordStatus(entry, rowNum, 1);
    return VISIT_FAILED;
  }
  pushBlankPos(entry, rowNum);  // a push that cannot be written only loses the hole
  return VISIT_NEXT;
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

  RowVisit visit{entry, conds, offsets, key, MISSING_FAILS, deleteOneRow, entry};
  JournalStatement writes;  // taken back unless committed below
  if (visitRows(visit) < 0) return -1;
  if (writes.commit() != 0) return -1;
  sendOkLine(querySock);
  return 0;
}
