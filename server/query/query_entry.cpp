// server/query/query_entry.cpp -- one Statement per text: parse it and dispatch it to its
// handler.
//
// The parser reaches this layer through the hooks handed to it: norvProcessQuery for a
// recognised statement and expandTableFields for an INSERT without column list. So the grammar
// never includes the layers above it, and only the statement's owner -- this entry -- changes
// the records the grammar is building.
//
// Out of memory: an allocation the statement cannot get fails the statement with an error line
// ("Out of memory" where nothing more specific was said) and the server goes on; the standard
// containers' failures (std::bad_alloc) are caught here for the same end.
#include "server/query/query_entry.h"

#include <stdio.h>

#include <new>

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
#include "server/sql/parser.h"
#include "server/storage/journal.h"
#include "server/storage/table_admin.h"
#include "server/storage/table_cache.h"
#include "server/storage/table_locks.h"

namespace {

// The locks of the statement the calling thread runs (norvParseQuery owns them).
thread_local StatementLocks* statementLocks = nullptr;

// Takes the statement's locks, unless it holds them already: its one table alone for every
// statement but SELECT, which shares each of its tables (an INSERT's table is taken while it is
// parsed, by name: `insertTable`). Then the thread's cache slots forget what others changed
// before the locks were had.
void lockTables(const Statement* stmt, const char* insertTable = nullptr) {
  if (statementLocks == nullptr || statementLocks->held()) return;
  LockRequest request;
  request.db = stmt->db != nullptr ? stmt->db : "";
  if (insertTable != nullptr) {
    request.tables.push_back({insertTable, true});
  } else {
    bool writes = stmt->command != CMD_SELECT;
    for (const TableRef* table = stmt->tables; table != nullptr; table = table->next) {
      const char* name = table->realName[0] != '\0' ? table->realName : table->name;
      request.tables.push_back({name, writes});
    }
  }
  statementLocks->take(request);
  // A reader's answer must not show what a power cut could still take: writes committed before
  // it whose sync is still to come are waited for (a failed one is then gone from the files).
  if (insertTable == nullptr && stmt->command == CMD_SELECT)
    journalAwaitPending(request.db.c_str());
}

// The single table of CREATE, DROP, INSERT, UPDATE and DELETE: the grammar admits exactly one,
// without alias, so its `name` is the table's own name.
const char* singleTableName(const Statement* stmt) {
  return stmt->tables != nullptr ? stmt->tables->name : "";
}

// Storage only makes or removes the table; its "1:\n" is sent here.
int okWhenDone(const Statement* stmt, int result) {
  if (result == 0) sendOkLine(stmt->sock);
  return result;
}

// A table whose widest row could not go out as one reply line could never be read back.
int runCreate(Statement* stmt) {
  char refusal[64];
  snprintf(refusal, sizeof refusal, "Table row too long for a reply packet (%d Max)", MAX_PACKET);
  bool fits = widestRowLine(stmt->fields) <= size_t(MAX_PACKET);
  return okWhenDone(
      stmt, norvCreate(singleTableName(stmt), stmt->fields, stmt->db, fits ? nullptr : refusal));
}
int runDrop(Statement* stmt) { return okWhenDone(stmt, norvDrop(singleTableName(stmt), stmt->db)); }

// Completes the field list of an INSERT written without a column list: when the table exists
// in the statement's database, the field list becomes the table's fields (binding's expansion
// of "*"). When it does not, nothing changes; the INSERT handler then fails on the same lookup.
void expandTableFields(Statement* stmt, const char* table) {
  TraceScope trace("expandTableFields()");
  lockTables(stmt, table);
  CacheEntry* entry = loadTableDef(table, nullptr, stmt->db);
  if (!entry) return;
  setQueryFields(stmt, expandWildcard(entry, stmt->fields));
}

struct StatementKind {
  int command;
  int rightNeeded;  // ACCESS_* mask that the current level must contain
  int (*handler)(Statement* stmt);
};

const StatementKind STATEMENT_KINDS[] = {
    {CMD_CREATE, ACCESS_WRITE, runCreate},  {CMD_DROP, ACCESS_WRITE, runDrop},
    {CMD_INSERT, ACCESS_WRITE, norvInsert}, {CMD_DELETE, ACCESS_WRITE, norvDelete},
    {CMD_SELECT, ACCESS_READ, norvSelect},  {CMD_UPDATE, ACCESS_RW, norvUpdate},
};

const ParserHooks ENTRY_HOOKS = {norvProcessQuery, expandTableFields};

// Runs the handler; a container's refused allocation ends the statement like any failure.
int runHandler(const StatementKind& kind, Statement* stmt) {
  try {
    return kind.handler(stmt);
  } catch (const std::bad_alloc&) {
    return failWith("Out of memory");
  }
}

}  // namespace

int norvParseQuery(char* text, int sock) {
  traceCall(TRACE_ENTER, "norvParseQuery()");
  Statement stmt;
  stmt.sock = sock;
  stmt.db = statementContext.db;
  stmt.access = statementContext.access;
  stmt.error.keepFirst = true;
  StatementLocks locks;
  statementLocks = &locks;
  int result;
  {
    // Whatever fails or spends while this statement is parsed and run is its own.
    ErrorTextScope errors(&stmt.error);
    StatementBudgetScope budget(&stmt.budget);
    LikePatternsScope patterns;
    result = norvParse(&stmt, text, ENTRY_HOOKS);
  }
  statementLocks = nullptr;
  traceCall(TRACE_EXIT, "norvParseQuery()");
  return result;
}

void norvProcessQuery(Statement* stmt) {
  traceCall(TRACE_ENTER, "norvProcessQuery()");
  const StatementKind* kind = nullptr;
  for (const StatementKind& k : STATEMENT_KINDS) {
    if (k.command == stmt->command) kind = &k;
  }
  if (kind == nullptr) {
    // The parser hands on only statements it has given a command; nothing else arrives here.
    sendErrorLine(stmt->sock, "Unknown statement");
  } else if ((stmt->access & kind->rightNeeded) != kind->rightNeeded) {
    sendErrorLine(stmt->sock, "Access Denied");
  } else {
    lockTables(stmt);
    stmt->error.clear();
    statementBudgetStart();
    int result = runHandler(*kind, stmt);
    releaseLikePatterns();
    if (result < 0) sendErrorLine(stmt->sock, nullptr);
  }
  traceCall(TRACE_EXIT, "norvProcessQuery()");
}
