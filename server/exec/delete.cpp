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
int deleteOneRow(CacheEntry* entry, int rowNum) {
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

int deleteRows(Statement* stmt, TableRef* table, CondDesc* conds) {
  CacheEntry* entry = loadTableDef(table->name, nullptr, stmt->db);
  if (!entry) return -1;
  qualifyConds(table->name, conds);
  OffsetList offsets;
  if (setupConds(entry, offsets, conds, &stmt->condKey) < 0) return -1;
  initTable(entry);

  auto action = [&](unsigned char*, int rowNum) { return deleteOneRow(entry, rowNum); };
  RowVisit visit{entry, conds, offsets, foundKey(&stmt->condKey), MISSING_FAILS, action};
  JournalStatement writes;  // taken back unless committed below
  if (visitRows(visit) < 0) return -1;
  if (writes.commit() != 0) return -1;
  sendOkLine(stmt->sock);
  return 0;
}

}  // namespace

int norvDelete(Statement* stmt) {
  TraceScope trace("norvDelete()");
  if (!stmt->tables) return failWith("No table in query");
  return deleteRows(stmt, stmt->tables, stmt->conds);
}
