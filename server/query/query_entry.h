// server/query/query_entry.h -- the door from the connection loop to the SQL front end.
//
// norvParseQuery makes one Statement for the text -- the client's socket, database and access
// level as the loop set them (server/records/query.h), the records the grammar builds, the
// statement's error text -- parses it and, once it is recognised, norvProcessQuery tests the
// client's right for that kind of statement and calls its handler with the Statement. This is
// the only reader of what the loop set; everything below reaches the statement through its
// Statement. Every statement gets exactly one reply on the given socket (a SELECT failing after
// its header is the one exception).
//
// Before the call the loop sets statementContext.db (server/records/query.h) and the access level.
#ifndef NORV_SERVER_QUERY_QUERY_ENTRY_H
#define NORV_SERVER_QUERY_QUERY_ENTRY_H

struct Statement;

// Parses and runs the statement in `text` (NUL-terminated, not modified, owned by the caller);
// every reply goes to `sock`. Returns the parser's result (0 accepted, -1 refused).
int norvParseQuery(char* text, int sock);

// Runs a recognised statement: access test, then its handler; sends the error line for a
// failing handler. Called by the parser for a recognised statement.
void norvProcessQuery(Statement* stmt);

#endif
