// server/exec/distinct.h -- DISTINCT: the duplicates of a temporary table's rows removed.
#ifndef NORV_SERVER_EXEC_DISTINCT_H
#define NORV_SERVER_EXEC_DISTINCT_H

#include <stddef.h>

struct CacheEntry;

// Deletes every active row of a temporary table that equals (byte for byte, over rowLen bytes)
// an earlier active row, so the first row of each group stays where it is. Expected time linear
// in the rows: each row's bytes are hashed and a hit is confirmed by comparing the bytes. 0 or
// -1 with errorText set.
int removeDuplicates(CacheEntry* table);

// The same by comparing every row with every other (quadratic); it defines the result.
int removeDuplicatesPlain(CacheEntry* table);

// Bytes of kept rows held in memory for the comparisons; rows past it are read back from the
// table. 0 restores the default. For tests.
void setDistinctMemoryBudget(size_t bytes);

#endif
