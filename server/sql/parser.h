// server/sql/parser.h -- the grammar of the SQL dialect, recognised by recursive descent.
//
// norvParse scans the text of one statement, runs the construction actions into its Statement
// in the order of the text, and, when a whole statement followed by the end of the text has been
// recognised, calls the statement hook and then norvClean. A syntax error is answered on the
// statement's socket with "-1:parse error near \"<token>\"\n"; a construction refusal has
// replied itself. Either way the statement is emptied and parsing stops; there is no recovery.
// The scan and the lookahead belong to the one parse; nothing of them outlives it.
//
// The two hooks are the parser's only ways up: the query entry hands them in, so this layer
// never includes the storage or execution code.
#ifndef NORV_SERVER_SQL_PARSER_H
#define NORV_SERVER_SQL_PARSER_H

#include <time.h>

struct Statement;

struct ParserHooks {
  // Runs the recognised statement (norvProcessQuery). Null: the statement is only built.
  void (*processQuery)(Statement* stmt);
  // Replaces the "*" field of an INSERT without column list by the fields of `table`, in table
  // order; leaves the list alone when the table does not exist. Null: nothing is expanded.
  void (*expandTableFields)(Statement* stmt, const char* table);
};

// Clock read by the sysdate and systime literals (local time of the value it returns). Tests
// may point it at a fixed clock; the server never changes it.
extern time_t (*literalClock)(time_t*);

// Parses `text` (NUL-terminated, owned by the caller) into `stmt`. 0 when a statement was
// accepted and processed; -1 after a syntax error or a refusal.
int norvParse(Statement* stmt, const char* text, const ParserHooks& hooks);

#endif
