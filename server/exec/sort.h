// server/exec/sort.h -- ORDER BY: the rows of a temporary table in order, handed out one by one
// (SortedRows) or written to a sorted copy.
#ifndef NORV_SERVER_EXEC_SORT_H
#define NORV_SERVER_EXEC_SORT_H

#include <stddef.h>
#include <stdint.h>

#include <functional>
#include <memory>

struct CacheEntry;
struct OrderDesc;

// The active rows of the temporary table `source` in the order of the list, as createSortedTable
// writes them: prepare does the sorting (in memory up to the sort budget, in runs in tmp/ beyond
// it, a heap for a few first rows of many), deliver then hands the rows out in order. A reply
// sends its head only once prepare has succeeded, so a statement fails before any row exactly
// where writing the sorted copy would have failed.
class SortedRows {
 public:
  SortedRows();
  ~SortedRows();
  SortedRows(const SortedRows&) = delete;
  SortedRows& operator=(const SortedRows&) = delete;

  // rowsCanonical and limit as for createSortedTable. 0, or -1 with errorText set. `source`
  // stays the caller's and must outlive deliver.
  int prepare(CacheEntry* source, OrderDesc* orders, bool rowsCanonical, int limit);
  // Rows deliver hands out when no receiver stops it early.
  int64_t rowCount() const;
  // Charges the temporary bytes the sorted copy of those rows would take (statement_budget.h),
  // so the rows passed straight on spend what the copy did. 0 or -1.
  int chargeAsTable() const;
  // Calls sink(row) for each row in order, the row in source's layout; sink returns 0 for the
  // next row, above 0 to stop (done), below 0 to fail (errorText set). 0, or -1 when sink, a
  // read or the statement's time failed.
  int deliver(const std::function<int(const unsigned char* row)>& sink);
  // When the order was made by the selection (a REAL key held a NaN): its sorted table, now the
  // caller's (freeTmpTable); else null.
  CacheEntry* takeTable();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// A new temporary table with the fields of the temporary table source and its active rows in
// the order of the list; among rows whose keys are all equal, the one stored last comes first.
// Sorts in memory up to the sort budget and merges sorted runs in tmp/ beyond it. The result
// is the caller's (freeTmpTable); the caller releases source, whose records may have been
// deleted. Returns null with errorText set on failure (its temporary files are removed).
// rowsCanonical says that every row of source is already what moveValues makes of it (rows a
// pass wrote through moveValues), so they are copied as they stand. With `limit` above 0 only
// the first `limit` rows of that order need be written (a reply that sends no more); a few of
// many are then kept in a heap in one pass, O(rows log limit).
CacheEntry* createSortedTable(CacheEntry* source, OrderDesc* orders, bool rowsCanonical = false,
                              int limit = 0);

// The same table by repeated selection (quadratic; every record of source is deleted). It
// defines the order, and createSortedTable uses it when a REAL key holds a NaN.
CacheEntry* createSortedTableBySelection(CacheEntry* source, OrderDesc* orders);

// Bytes of rows createSortedTable sorts in memory before it writes a run; 0 restores the
// default. For tests, which force the merge with a small budget.
void setSortMemoryBudget(size_t bytes);

#endif
