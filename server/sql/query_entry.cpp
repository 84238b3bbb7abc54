// server/sql/query_entry.cpp -- parse one statement and dispatch it to its handler.
#include "server/sql/query_entry.h"

#include "server/core/debug.h"
#include "server/sql/lexer.h"
#include "server/sql/parser.h"
#include "server/sql/query.h"

int norvParseQuery(char* text, int sock) {
  traceCall(TRACE_ENTER, "norvParseQuery()");
  querySock = sock;
  lexReset(text);
  int result = norvParse();
  traceCall(TRACE_EXIT, "norvParseQuery()");
  return result;
}

void norvProcessQuery() {}
