// server/sql/parser.h -- the grammar of the SQL dialect, recognised by recursive descent.
//
// norvParse reads the tokens of the statement that lexReset installed, runs the construction
// actions in the order of the text, and, when a whole statement followed by the end of the text
// has been recognised, calls the statement hook and then norvClean. A syntax error is answered
// on replySock with "-1:parse error near \"<token>\"\n"; a construction refusal has replied
// itself. Either way the query state is emptied and parsing stops; there is no recovery.
//
// The two hooks are the parser's only ways up: the query entry installs them, so this layer
// never includes the storage or execution code.
#ifndef NORV_SERVER_SQL_PARSER_H
#define NORV_SERVER_SQL_PARSER_H

#include <time.h>

struct ParserHooks {
  // Runs the recognised statement (norvProcessQuery). Null: the statement is only built.
  void (*processQuery)();
  // Replaces the "*" field of an INSERT without column list by the fields of `table`, in table
  // order; leaves the list alone when the table does not exist. Null: nothing is expanded.
  void (*expandTableFields)(const char* table);
};

extern ParserHooks parserHooks;

// Clock read by the sysdate and systime literals (local time of the value it returns). Tests
// may point it at a fixed clock; the server never changes it.
extern time_t (*literalClock)(time_t*);

// 0 when a statement was accepted and processed; -1 after a syntax error or a refusal.
int norvParse();

#endif
