// server/exec/sort.h -- ORDER BY: a sorted copy of a temporary table.
#ifndef NORV_SERVER_EXEC_SORT_H
#define NORV_SERVER_EXEC_SORT_H

#include <stddef.h>

struct CacheEntry;
struct OrderDesc;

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
