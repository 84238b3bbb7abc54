// server/sql/stub_sql.cpp -- placeholder bodies until the lexer, parser and construction land.
#include <stdlib.h>

#include "server/core/reply.h"
#include "server/sql/lexer.h"
#include "server/sql/parser.h"
#include "server/sql/query_build.h"

// Placeholder globals: with no scanner behind them they keep these initial values, and both hooks
// start null.
TokenValue tokenValue;
const char* lastTokenText = nullptr;
int tokenLength = 0;
ParserHooks parserHooks = {nullptr, nullptr};

void lexReset(const char*) {}
int lexToken() { return 0; }
int lookupKeyword(const char*, int) { return 0; }
// The comma expression sends the reply first and then yields -1, so a statement is answered once
// and counted as refused. Neither hook is called.
int norvParse() { return sendErrorLine(replySock, "Statement parsing is not available"), -1; }
Ident* norvCreateIdent(const char*, const char*) { return nullptr; }
Value* norvCreateValue(void*, int, int) { return nullptr; }
Value* fillValue(const void*, int, int) { return nullptr; }
Value* newEmptyValue() { return nullptr; }
void freeValue(Value*) {}
int norvAddTable(const char*, const char*) { return -1; }
int norvAddField(Ident*, int, const char*, int, int) { return -1; }
void norvAddFieldValue(Value*) {}
int norvAddCond(Ident*, int, Value*, int) { return -1; }
void norvAddOrder(Ident*, int) {}
void norvClean() {}
// Only the head pointer changes here; the nodes of the list it replaces are left untouched.
void setQueryFields(FieldDesc* head) { queryState.fields = head; }
