// server/storage/free_slots.h -- the free-slot stack file (<table>.stk).
//
// A plain sequence of 4-byte record numbers, unsigned 32-bit little-endian, no header; the last
// number is the top. DELETE pushes each freed record, INSERT pops one before writing. A number
// is handed out only when it names an existing, deleted record of the data file; any other
// number is dropped and the next one popped. Temporary tables have no stack file.
#ifndef NORV_SERVER_STORAGE_FREE_SLOTS_H
#define NORV_SERVER_STORAGE_FREE_SLOTS_H

#include <stddef.h>

struct CacheEntry;

// Pushes `row`. Returns 0; -1 when the table has no stack file or the push could not be written
// (reported at the error debug level; the stack is left as it was).
int pushBlankPos(CacheEntry* entry, int row);
// Pushes `count` numbers in their order with one write, without pushBlankPos's trace and debug
// lines (a DELETE prints them row by row as it goes). 0 or -1 as pushBlankPos; a failure
// prints "Couldn't record hole" for each number.
int pushBlankPositions(CacheEntry* entry, const int* rows, size_t count);
// Pops the top usable hole and returns its record number; -1 when there is no stack file or no
// usable hole.
int popBlankPos(CacheEntry* entry);

#endif
