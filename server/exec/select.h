// server/exec/select.h -- the passes of SELECT over one table and the helpers of its reply.
#ifndef NORV_SERVER_EXEC_SELECT_H
#define NORV_SERVER_EXEC_SELECT_H

#include <stddef.h>

struct CacheEntry;
struct FieldDesc;
struct CondDesc;
class DistinctFilter;

enum SelectDest : int {
  DEST_CLIENT = 1,  // rows go to the client as reply lines
  DEST_TABLE = 2,   // rows are appended to a temporary table
};

// One pass over entry: binds the lists, finds the qualifying rows (through the key file when an
// "=" on the key allows it) and sends them (DEST_CLIENT) or appends them to tmp (DEST_TABLE).
// Returns 0 (also after a failed send to the client) or -1 with errorText set.
// With `distinct` (DEST_TABLE only) a row it does not admit is not appended.
int doSelect(CacheEntry* entry, FieldDesc* fields, CondDesc* conds, int dest, CacheEntry* tmp,
             DistinctFilter* distinct = nullptr);

// Appends the row line of the fields' current values to the text in buffer (size bytes in all,
// terminator included; not the packet layer's printf-style formatPacket): per field "-2:" for NULL,
// else "%d:" and the value's text; then "\n". Returns 0, or -1 when the line does not fit (the
// buffer then holds a cut line).
int formatPacket(char* buffer, size_t size, FieldDesc* fields);

// The same line made straight from a row's slots (offsets as bound for the list), as
// extractValues and then formatPacket would make it, without making values.
int formatPacket(char* buffer, size_t size, FieldDesc* fields, const unsigned char* row,
                 const int* offsets);

#endif
