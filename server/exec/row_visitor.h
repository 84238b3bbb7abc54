// server/exec/row_visitor.h -- the pass of SELECT, UPDATE and DELETE over the rows of one table:
// the key shortcut or a scan, then the match against the WHERE list, then the statement's
// action on every row that qualifies.
//
// The shortcut (an "=" on a literal of the key, no OR; see keyShortcutApplies) looks the key up
// and reads that one record; anything else scans the records in order through the read buffer.
// A failed read or seek ends the pass with an error naming the table, never as the end of the
// table; so does a statement past its time (statement_budget.h, looked at once per row). Rows
// the action changed before either stay changed.
#ifndef NORV_SERVER_EXEC_ROW_VISITOR_H
#define NORV_SERVER_EXEC_ROW_VISITOR_H

#include "server/base/statement_budget.h"
#include "server/storage/row_io.h"

struct CacheEntry;
struct CondDesc;
struct KeyRef;

// What an action tells the pass.
enum VisitStep : int {
  VISIT_NEXT = 0,     // go on with the next row
  VISIT_STOP = 1,     // end the pass; it counts as done
  VISIT_FAILED = -1,  // end the pass with errorText set
};

// Every pass over a table's records, the statements' scans and the temporary tables' passes
// alike: calls visit(row, rowNum) for each active record in order, from the first, with one tick
// of the statement's budget per record; visit returns a VisitStep. 0 at the end of the table or
// on VISIT_STOP; -1 with errorText set when a read failed (never taken for the end), the
// statement ran past its time, or visit failed. forEachActiveRowFrom starts at record firstRow.
template <typename Visit>
int forEachActiveRowFrom(CacheEntry* table, int firstRow, Visit&& visit) {
  int status = 0;
  for (int rowNum = firstRow;; rowNum++) {
    if (statementBudgetTick() < 0) return -1;
    unsigned char* row = readRow(table, &status, rowNum);
    if (!row) return status == ROW_READ_FAILED ? -1 : 0;
    if (!status) continue;
    int step = visit(row, rowNum);
    if (step == VISIT_FAILED) return -1;
    if (step == VISIT_STOP) return 0;
  }
}

template <typename Visit>
int forEachActiveRow(CacheEntry* table, Visit&& visit) {
  return forEachActiveRowFrom(table, 0, visit);
}

// What the shortcut makes of a key record that names a record the data file does not hold.
enum MissingRecord : int {
  MISSING_IS_NO_ROW = 0,  // nothing qualifies
  MISSING_FAILS = 1,      // the statement fails, naming the row
};

// The statement's action on one qualifying row: called as action(row, rowNum) with the row
// (inside the entry's read buffer) and its record number, it returns a VisitStep. It refers to
// a callable the caller keeps alive for the pass (a named lambda), without copying it.
class RowAction {
 public:
  template <typename Action>
  RowAction(Action& action)  // NOLINT(google-explicit-constructor): made from the lambda in place
      : object_(&action), call_([](void* object, unsigned char* row, int rowNum) -> int {
          return (*static_cast<Action*>(object))(row, rowNum);
        }) {}
  int operator()(unsigned char* row, int rowNum) const { return call_(object_, row, rowNum); }

 private:
  void* object_;
  int (*call_)(void* object, unsigned char* row, int rowNum);
};

struct RowVisit {
  CacheEntry* entry;
  CondDesc* conds;
  const int* condOffsets;  // from setupConds
  KeyRef* key;             // the condition key from setupConds (foundKey), or null
  int missingRecord;       // a MissingRecord
  RowAction action;
};

// Runs the pass. 0 when it ended (the rows ran out or the action stopped it), -1 with errorText
// set when a read, a match or the action failed.
int visitRows(const RowVisit& visit);

#endif
