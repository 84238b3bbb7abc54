// server/exec/update.cpp -- UPDATE: changes every qualifying row in place, at its own record
// number, and rewrites its key record when the SET list assigns the primary key.
//
// Two key references live at once: the set key (the SET list assigns the key field; the
// statement's field key) and the condition key (a WHERE condition names it; "=" on a literal
// narrows the work to one record). Rows are changed one after another as the pass meets them,
// inside one journal statement (storage/journal.h): a failure on any row takes back the rows
// before it. The new image is built in the table's record buffer, so the read buffer keeps the
// old one until the row is written: a failed write can put the old key record back.
#include <string.h>

#include "server/base/debug.h"
#include "server/base/error_text.h"
#include "server/base/reply.h"
#include "server/exec/binding.h"
#include "server/exec/handlers.h"
#include "server/exec/row_slots.h"
#include "server/exec/row_visitor.h"
#include "server/records/query.h"
#include "server/storage/storage.h"

namespace {

struct UpdatePass {
  CacheEntry* entry;
  FieldDesc* fields;
  const int* offsets;
  KeyRef* setKey;
};

// Changes record rowNum, whose row lies in the entry's read buffer: a VisitStep.
int changeRow(const UpdatePass* pass, unsigned char* row, int rowNum) {
  CacheEntry* entry = pass->entry;
  KeyRef* setKey = pass->setKey;
  if (setKey) {
    int holder = readKey(entry, setKey->value);
    if (holder == KEY_READ_FAILED) return VISIT_FAILED;
    if (holder >= 0 && holder != rowNum) {
      failText("Non unique key value in field '%s'", setKey->name)
          .echo("Non unique key value in field '%s'", setKey->name);
      return VISIT_FAILED;
    }
  }
  unsigned char* changed = entry->rowBuf + 1;
  memcpy(changed, row, size_t(entry->rowLen));
  updateValues(changed, pass->fields, pass->offsets);
  if (checkNullFields(entry, changed) < 0) return VISIT_FAILED;
  switch (updateRecord(entry, setKey ? setKey->value : nullptr, setKey != nullptr, row, rowNum)) {
    case RECORD_WRITTEN:
      return VISIT_NEXT;
    case RECORD_KEY_FAILED:
      return VISIT_FAILED;
    default:
      // A failure the journal already named (an old image it could not read) keeps its text.
      if (!journalFailureHeld()) {
        failTextReplacing("Data write failed").echo("Error on data write\n");
      }
      return VISIT_FAILED;
  }
}

int updateRows(Statement* stmt, TableRef* table, FieldDesc* fields, CondDesc* conds) {
  CacheEntry* entry = loadTableDef(table->name, nullptr, stmt->db);
  if (!entry) return -1;
  qualifyField(table->name, fields);
  qualifyConds(table->name, conds);
  OffsetList fieldOffsets;
  OffsetList condOffsets;
  if (setupFields(entry, fieldOffsets, fields, &stmt->fieldKey) < 0) return -1;
  if (setupConds(entry, condOffsets, conds, &stmt->condKey) < 0) return -1;
  initTable(entry);

  UpdatePass pass{entry, fields, fieldOffsets, foundKey(&stmt->fieldKey)};
  auto action = [&](unsigned char* row, int rowNum) { return changeRow(&pass, row, rowNum); };
  RowVisit visit{entry, conds, condOffsets, foundKey(&stmt->condKey), MISSING_IS_NO_ROW, action};
  JournalStatement writes;  // taken back unless committed below
  if (visitRows(visit) < 0) return -1;
  int committed = writes.commit();
  if (committed == JOURNAL_KEY) return -1;
  if (committed != 0) return failText("Data write failed").echo("Error on data write\n");
  sendOkLine(stmt->sock);
  return 0;
}

}  // namespace

int norvUpdate(Statement* stmt) {
  TraceScope trace("norvUpdate()");
  if (!stmt->tables) return failWith("No table in query");
  return updateRows(stmt, stmt->tables, stmt->fields, stmt->conds);
}
