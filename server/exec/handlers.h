// server/exec/handlers.h -- the statement handlers of SELECT, INSERT, UPDATE and DELETE.
//
// The query dispatcher calls one of these with the heads of the statement's lists and the
// client's current database. Each returns 0 once its reply has gone to querySock (or a send to
// the client failed), or -1 with errorText set; the dispatcher then sends "-1:<errorText>\n".
// A SELECT that fails after its header was sent has sent the header and some rows already.
#ifndef NORV_SERVER_EXEC_HANDLERS_H
#define NORV_SERVER_EXEC_HANDLERS_H

struct TableRef;
struct FieldDesc;
struct CondDesc;
struct OrderDesc;

// SELECT: plans the statement (one table or a join; direct output or through temporary tables)
// and sends the header, the row lines, "-100:\n", the field description lines and "-100:\n".
int norvSelect(TableRef* tables, FieldDesc* fields, CondDesc* conds, OrderDesc* orders,
               const char* db);

// INSERT: one row into the one table of `tables`; replies "1:\n".
int norvInsert(TableRef* tables, FieldDesc* fields, const char* db);

// UPDATE: changes every qualifying row in place; replies "1:\n".
int norvUpdate(TableRef* tables, FieldDesc* fields, CondDesc* conds, const char* db);

// DELETE: marks every qualifying row deleted and records its hole; replies "1:\n".
int norvDelete(TableRef* tables, CondDesc* conds, const char* db);

#endif
