// server/exec/row_visitor.cpp -- key shortcut or scan, match, action: the one pass over a table
// that SELECT, UPDATE and DELETE share.
#include "server/exec/row_visitor.h"

#include "server/base/debug.h"
#include "server/base/error_text.h"
#include "server/base/statement_budget.h"
#include "server/exec/binding.h"
#include "server/exec/match.h"
#include "server/records/query.h"
#include "server/storage/storage.h"

namespace {

// Matches one active row and hands it to the action when it qualifies: a VisitStep.
int visitRow(const RowVisit& visit, unsigned char* row, int rowNum) {
  int match = matchRow(visit.entry, row, visit.conds, visit.condOffsets);
  if (match < 0) return VISIT_FAILED;
  if (match != 1) return VISIT_NEXT;
  return visit.action(row, rowNum);
}

int visitKeyedRow(const RowVisit& visit) {
  CacheEntry* entry = visit.entry;
  int rowNum = readKey(entry, visit.key->value);
  if (rowNum == KEY_READ_FAILED) return -1;
  debugPrint(DEBUG_KEY, "Primary Key gave row %u\n", unsigned(rowNum));
  if (rowNum == -1) return 0;
  int status = 0;
  unsigned char* row = readOneRow(entry, &status, rowNum);
  if (!row) {
    if (status == ROW_READ_FAILED) return -1;
    if (visit.missingRecord == MISSING_FAILS)
      return failWith("Key file names row %d, which the data file does not hold", rowNum);
    return 0;
  }
  if (!status) return 0;
  return visitRow(visit, row, rowNum) == VISIT_FAILED ? -1 : 0;
}

}  // namespace

int visitRows(const RowVisit& visit) {
  if (keyShortcutApplies(visit.entry, visit.key, visit.conds)) return visitKeyedRow(visit);
  return forEachActiveRow(
      visit.entry, [&](unsigned char* row, int rowNum) { return visitRow(visit, row, rowNum); });
}
