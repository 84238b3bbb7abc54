// server/exec/delete.cpp -- DELETE: marks every qualifying record deleted in the data file and
// in the key file, and pushes its number on the free-slot stack so that a later INSERT reuses
// the hole; the writes go a read-buffer-full at a time (storage/delete_batch.h). Nothing is
// moved or shortened; a failure on any row takes back the rows before it (storage/journal.h).
#include "server/base/debug.h"
#include "server/base/error_text.h"
#include "server/base/reply.h"
#include "server/exec/binding.h"
#include "server/exec/handlers.h"
#include "server/exec/row_visitor.h"
#include "server/records/query.h"
#include "server/storage/storage.h"

namespace {

int deleteRows(Statement* stmt, TableRef* table, CondDesc* conds) {
  CacheEntry* entry = loadTableDef(table->name, nullptr, stmt->db);
  if (!entry) return -1;
  qualifyConds(table->name, conds);
  OffsetList offsets;
  if (setupConds(entry, offsets, conds, &stmt->condKey) < 0) return -1;
  initTable(entry);

  DeleteBatch batch(entry);
  auto action = [&](unsigned char*, int rowNum) {
    return batch.add(rowNum) < 0 ? VISIT_FAILED : VISIT_NEXT;
  };
  RowVisit visit{entry, conds, offsets, foundKey(&stmt->condKey), MISSING_FAILS, action};
  JournalStatement writes;  // taken back unless committed below
  if (visitRows(visit) < 0 || batch.finish() < 0) return -1;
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
