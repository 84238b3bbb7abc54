// server/exec/select.h -- the passes of SELECT over one table and the helpers of its reply.
#ifndef NORV_SERVER_EXEC_SELECT_H
#define NORV_SERVER_EXEC_SELECT_H

#include <stddef.h>

struct CacheEntry;
struct Statement;
struct FieldDesc;
struct CondDesc;
class DistinctFilter;

enum SelectDest : int {
  DEST_CLIENT = 1,  // rows go to the client as reply lines
  DEST_TABLE = 2,   // rows are appended to a temporary table
};

// One pass of statement `stmt` over entry: binds the lists, finds the qualifying rows (through the
// key file when an
// "=" on the key allows it) and sends them (DEST_CLIENT) or appends them to tmp (DEST_TABLE).
// The client's rows go to the statement's socket, at most its LIMIT of them.
// Returns 0 (also after a failed send to the client) or -1 with errorText set.
// With `distinct` (DEST_TABLE only) a row it does not admit is not appended.
int doSelect(Statement* stmt, CacheEntry* entry, FieldDesc* fields, CondDesc* conds, int dest,
             CacheEntry* tmp, DistinctFilter* distinct = nullptr);

#endif
