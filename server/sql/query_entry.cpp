// server/sql/query_entry.cpp -- parse one statement and dispatch it to its handler.
//
// The parser reaches this layer through its hooks: norvProcessQuery for a recognised statement
// and expandTableFields for an INSERT without column list. Both are installed here before every
// statement, so the grammar never includes the layers above it, and only the statement's owner
// -- this entry -- changes the records the grammar is building.
#include "server/sql/query_entry.h"

#include <stdio.h>

#include "common/packet.h"
#include "server/acl/acl.h"
#include "server/base/debug.h"
#include "server/base/error_text.h"
#include "server/base/reply.h"
#include "server/base/statement_budget.h"
#include "server/exec/binding.h"
#include "server/exec/handlers.h"
#include "server/exec/match.h"
#include "server/exec/row_line.h"
#include "server/records/query.h"
#include "server/records/query_build.h"
#include "server/sql/lexer.h"
#include "server/sql/parser.h"
#include "server/storage/table_admin.h"
#include "server/storage/table_cache.h"

namespace {

// The single table of CREATE, DROP, INSERT, UPDATE and DELETE: the grammar admits exactly one,
// without alias, so its `name` is the table's own name.
const char* singleTableName() {
  return queryState.tables != nullptr ? queryState.tables->name : "";
}

// Storage only makes or removes the table; its "1:\n" is sent here.
int okWhenDone(int result) {
  if (result == 0) sendOkLine(querySock);
  return result;
}

// A table whose widest row could not go out as one reply line could never be read back.
int runCreate() {
  char refusal[64];
  snprintf(refusal, sizeof refusal, "Table row too long for a reply packet (%d Max)", MAX_PACKET);
  bool fits = widestRowLine(queryState.fields) <= size_t(MAX_PACKET);
  return okWhenDone(
      norvCreate(singleTableName(), queryState.fields, currentDb, fits ? nullptr : refusal));
}
int runDrop() { return okWhenDone(norvDrop(singleTableName(), currentDb)); }
int runInsert() { return norvInsert(queryState.tables, queryState.fields, currentDb); }
int runDelete() { return norvDelete(queryState.tables, queryState.conds, currentDb); }
int runSelect() {
  return norvSelect(queryState.tables, queryState.fields, queryState.conds, queryState.orders,
                    currentDb);
}
int runUpdate() {
  return norvUpdate(queryState.tables, queryState.fields, queryState.conds, currentDb);
}

// Completes the field list of an INSERT written without a column list: when the table exists
// in currentDb, the statement's field list becomes the table's fields (binding's expansion of
// "*"). When it does not, nothing changes; the INSERT handler then fails on the same lookup.
void expandTableFields(const char* table) {
  TraceScope trace("expandTableFields()");
  CacheEntry* entry = loadTableDef(table, nullptr, currentDb);
  if (!entry) return;
  setQueryFields(expandWildcard(entry, queryState.fields));
}

struct StatementKind {
  int command;
  int rightNeeded;  // ACCESS_* mask that the current level must contain
  int (*handler)();
};

const StatementKind STATEMENT_KINDS[] = {
    {CMD_CREATE, ACCESS_WRITE, runCreate}, {CMD_DROP, ACCESS_WRITE, runDrop},
    {CMD_INSERT, ACCESS_WRITE, runInsert}, {CMD_DELETE, ACCESS_WRITE, runDelete},
    {CMD_SELECT, ACCESS_READ, runSelect},  {CMD_UPDATE, ACCESS_RW, runUpdate},
};

}  // namespace

int norvParseQuery(char* text, int sock) {
  traceCall(TRACE_ENTER, "norvParseQuery()");
  querySock = sock;
  parserHooks.processQuery = norvProcessQuery;
  parserHooks.expandTableFields = expandTableFields;
  lexReset(text);
  int result = norvParse();
  traceCall(TRACE_EXIT, "norvParseQuery()");
  return result;
}

void norvProcessQuery() {
  traceCall(TRACE_ENTER, "norvProcessQuery()");
  const StatementKind* kind = nullptr;
  for (const StatementKind& k : STATEMENT_KINDS) {
    if (k.command == queryState.command) kind = &k;
  }
  if (kind == nullptr) {
    // The parser hands on only statements it has given a command; nothing else arrives here.
    sendErrorLine(querySock, "Unknown statement");
  } else if (!checkAccess(kind->rightNeeded)) {
    sendErrorLine(querySock, "Access Denied");
  } else {
    errorText[0] = '\0';
    statementBudgetStart();
    int result = kind->handler();
    releaseLikePatterns();
    if (result < 0) sendErrorLine(querySock, nullptr);
  }
  traceCall(TRACE_EXIT, "norvProcessQuery()");
}
