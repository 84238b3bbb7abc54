// server/sql/query_entry.h -- the door from the connection loop to the SQL front end.
//
// norvParseQuery parses one statement and, once it is recognised, norvProcessQuery tests the
// client's right for that kind of statement and calls its handler. Every statement gets exactly
// one reply on the given socket (a SELECT failing after its header is the one exception).
//
// Before the call the loop sets replySock, currentDb (server/records/query.h) and the access level.
#ifndef NORV_SERVER_SQL_QUERY_ENTRY_H
#define NORV_SERVER_SQL_QUERY_ENTRY_H

// Parses and runs the statement in `text` (NUL-terminated, not modified, owned by the caller);
// every reply goes to `sock`. Returns the parser's result (0 accepted, -1 refused).
int norvParseQuery(char* text, int sock);

// Runs the statement in queryState: access test, then its handler; sends the error line for a
// failing handler. Called by the parser for a recognised statement.
void norvProcessQuery();

#endif
