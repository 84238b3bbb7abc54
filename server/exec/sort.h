// server/exec/sort.h -- ORDER BY: a sorted copy of a temporary table.
#ifndef NORV_SERVER_EXEC_SORT_H
#define NORV_SERVER_EXEC_SORT_H

struct CacheEntry;
struct OrderDesc;

// Moves the rows of the temporary table source, in the order of the list, into a new temporary
// table with the same fields. Among rows whose keys are all equal, the one stored last comes
// first. On success every record of source is deleted and the caller releases source; the
// result is the caller's (freeTmpTable). Returns null with errorText set on failure.
CacheEntry* createSortedTable(CacheEntry* source, OrderDesc* orders);

#endif
