// server/exec/handlers.h -- the statement handlers of SELECT, INSERT, UPDATE and DELETE.
//
// The query dispatcher calls one of these with the statement it built: its lists, its options
// (LIMIT, DISTINCT, "*"), its client's socket and database. Each returns 0 once its reply has
// gone to the statement's socket (or a send to the client failed), or -1 with the statement's
// error text set; the dispatcher then sends "-1:<text>\n". A SELECT that fails after its header
// was sent has sent the header and some rows already. Each is a thin entry that hands the
// statement's parts to the work below it.
#ifndef NORV_SERVER_EXEC_HANDLERS_H
#define NORV_SERVER_EXEC_HANDLERS_H

struct Statement;

// SELECT: plans the statement (one table or a join; direct output or through temporary tables)
// and sends the header, the row lines, "-100:\n", the field description lines and "-100:\n".
int norvSelect(Statement* stmt);

// INSERT: one row into the statement's one table; replies "1:\n".
int norvInsert(Statement* stmt);

// UPDATE: changes every qualifying row in place; replies "1:\n".
int norvUpdate(Statement* stmt);

// DELETE: marks every qualifying row deleted and records its hole; replies "1:\n".
int norvDelete(Statement* stmt);

#endif
