// server/exec/select.cpp -- SELECT: planning (one table or a join, direct output or through a
// stripped temporary table, sorted on the way out), the pass over one table, and the reply's
// order.
//
// Reply of a successful SELECT, one packet each: "1:%d:\n" (field count), one row line per
// result row, "-100:\n", one field description line per field, "-100:\n". A failure after the
// header leaves the header and the rows sent so far; the dispatcher then sends the "-1:" line.
#include "server/exec/select.h"

#include <stdio.h>
#include <string.h>

#include "common/packet.h"
#include "server/base/debug.h"
#include "server/base/error_text.h"
#include "server/base/reply.h"
#include "server/base/tracked_alloc.h"
#include "server/exec/binding.h"
#include "server/exec/distinct.h"
#include "server/exec/handlers.h"
#include "server/exec/join.h"
#include "server/exec/match.h"
#include "server/exec/reply_batch.h"
#include "server/exec/row_line.h"
#include "server/exec/row_visitor.h"
#include "server/exec/sort.h"
#include "server/records/query.h"
#include "server/records/query_build.h"
#include "server/storage/storage.h"

static_assert(int(OFFSET_LIST_SIZE) == int(FIELD_LIMIT),
              "offset lists hold one entry per possible field");

namespace {

// Exit trace of doSelect, whose text differs on the path of a failed header send.
struct DoSelectTrace {
  const char* exitText = "doSelect()";
  DoSelectTrace() {
    if (debugMask & DEBUG_TRACE) traceCall(TRACE_ENTER, "doSelect()");
  }
  ~DoSelectTrace() {
    if (debugMask & DEBUG_TRACE) traceCall(TRACE_EXIT, "%s", exitText);
  }
};

bool namesTable(TableRef* tables, const char* name) {
  for (; tables; tables = tables->next)
    if (strcmp(tables->name, name) == 0) return true;
  return false;
}

// The checks of the select list and the conditions against the FROM list. 0 or -1; these
// messages are not echoed.
int checkTableRefs(TableRef* tables, FieldDesc* fields, CondDesc* conds) {
  for (FieldDesc* field = fields; field; field = field->next) {
    if (field->table[0] == 0) {
      setErrorText("Unqualified field \"%s\" in join", field->name);
      return -1;
    }
    if (!namesTable(tables, field->table)) {
      setErrorText("Reference to un-selected table \"%s\"", field->table);
      return -1;
    }
  }
  for (CondDesc* cond = conds; cond; cond = cond->next) {
    if (!namesTable(tables, cond->table)) {
      setErrorText("Reference to un-selected table \"%s\"", cond->table);
      return -1;
    }
  }
  return 0;
}

// Joins the FROM list in its order, each table onto the result so far. The joined temporary
// table, or null with errorText set.
CacheEntry* joinFromList(TableRef* tables, CondDesc* conds, const char* db) {
  CacheEntry* first = loadTableDef(tables->name, tables->realName, db);
  if (!first) return nullptr;
  TableRef* second = tables->next;
  CacheEntry* next = loadTableDef(second->name, second->realName, db);
  if (!next) return nullptr;
  initTable(first);
  initTable(next);
  TmpTablePtr joined(joinTables(first, next, conds, db));
  if (!joined) return nullptr;
  // Once copied into the joined table the sources are not read again, so their cache slots may
  // serve the rest of the FROM list.
  releaseCacheHold(first);
  releaseCacheHold(next);
  for (TableRef* ref = second->next; ref; ref = ref->next) {
    next = loadTableDef(ref->name, ref->realName, db);
    if (!next) return nullptr;
    initTable(joined.get());
    initTable(next);
    TmpTablePtr result(joinTables(joined.get(), next, conds, db));
    joined = std::move(result);  // the previous joined table goes once the next one is made
    releaseCacheHold(next);
    if (!joined) return nullptr;
  }
  return joined.release();
}

int countFields(FieldDesc* fields) {
  int n = 0;
  for (; fields; fields = fields->next) n++;
  return n;
}

// Sends the field description lines of the list. 0, or -1 when a send failed.
int sendFieldDescriptions(ReplyBatch& batch, FieldDesc* fields) {
  for (FieldDesc* field = fields; field; field = field->next) {
    formatFieldLine(field->table, field->name, field->type, field->length,
                    (field->flags & FLAG_NOT_NULL) != 0, (field->flags & FLAG_PRIMARY_KEY) != 0);
    if (batch.add() < 0) return -1;
  }
  return 0;
}

// The result's head line. 0, or -1 when the send failed (the pass then ends as done).
int sendResultHead(ReplyBatch& batch, int fieldCount, DoSelectTrace& trace) {
  formatResultHead(fieldCount);
  if (batch.add() >= 0) return 0;
  trace.exitText = "doSelect() write error";
  return -1;
}

// What follows the rows: the end line, the field descriptions and the end line, then the whole
// batch sent.
void sendResultTrailer(ReplyBatch& batch, FieldDesc* fields) {
  formatEndLine();
  if (batch.add() < 0) return;
  if (sendFieldDescriptions(batch, fields) < 0) return;
  formatEndLine();
  if (batch.add() < 0) return;
  batch.flush();
}

// The state of one doSelect pass.
struct SelectPass {
  CacheEntry* entry = nullptr;
  FieldDesc* fields = nullptr;
  CondDesc* conds = nullptr;
  int dest = DEST_CLIENT;
  CacheEntry* tmp = nullptr;
  ReplyBatch* batch = nullptr;         // DEST_CLIENT: where the reply lines gather
  TmpAppender* appender = nullptr;     // the buffered appends to tmp
  DistinctFilter* distinct = nullptr;  // DEST_TABLE with DISTINCT: drops rows written before
  OffsetList fieldOffsets;
  OffsetList condOffsets;
  OffsetList tableOffsets;
  int limit = 0;       // rows to send at most; 0 for no limit (DEST_CLIENT only)
  int qualifying = 0;  // rows that qualified so far
  bool sendFailed = false;
};

enum EmitResult : int { EMIT_OK = 0, EMIT_FAILED = -1, EMIT_SEND_FAILED = -2 };

// Sends one qualifying row to the client or appends it to the temporary table, straight from
// the row's slots (a row costs no allocation).
int emitRow(SelectPass* pass, const unsigned char* row) {
  if (pass->dest == DEST_CLIENT) {
    wireBuf.payload[0] = 0;
    if (formatPacket(wireBuf.payload, sizeof wireBuf.payload, pass->fields, row,
                     pass->fieldOffsets) < 0) {
      failText("Result row too long for a reply packet")
          .echo("Result row too long for a reply packet\n");
      return EMIT_FAILED;
    }
    return pass->batch->add() < 0 ? EMIT_SEND_FAILED : EMIT_OK;
  }
  unsigned char* area = pass->tmp->rowBuf + 1;
  memset(area, 0, size_t(pass->tmp->rowLen));
  moveValues(area, pass->tableOffsets, pass->fields, row, pass->fieldOffsets);
  if (pass->distinct && !pass->distinct->admit(area)) return EMIT_OK;
  return pass->appender->append() < 0 ? EMIT_FAILED : EMIT_OK;
}

// The visitor's action: emits a qualifying row, within the limit.
int emitQualifyingRow(SelectPass* pass, const unsigned char* row) {
  if (pass->limit != 0 && pass->dest == DEST_CLIENT && ++pass->qualifying > pass->limit)
    return VISIT_STOP;
  switch (emitRow(pass, row)) {
    case EMIT_OK:
      return VISIT_NEXT;
    case EMIT_SEND_FAILED:
      pass->sendFailed = true;
      return VISIT_STOP;
    default:
      return VISIT_FAILED;
  }
}

}  // namespace

int doSelect(Statement* stmt, CacheEntry* entry, FieldDesc* fields, CondDesc* conds, int dest,
             CacheEntry* tmp, DistinctFilter* distinct) {
  DoSelectTrace trace;
  int fieldCount = countFields(fields);

  SelectPass pass;
  pass.entry = entry;
  pass.fields = fields;
  pass.conds = conds;
  pass.dest = dest;
  pass.tmp = tmp;
  pass.distinct = tmp ? distinct : nullptr;
  TmpAppender appender(tmp ? tmp : entry);
  pass.appender = &appender;
  if (setupFields(entry, pass.fieldOffsets, fields, nullptr) < 0) return -1;
  if (setupConds(entry, pass.condOffsets, conds, &stmt->condKey) < 0) return -1;
  if (tmp && setupFields(tmp, pass.tableOffsets, fields, nullptr) < 0) return -1;
  initTable(entry);

  // Header, rows and trailer leave together; whatever is gathered when the pass fails goes out
  // before the dispatcher's error line.
  ReplyBatch batch(stmt->sock);
  pass.batch = &batch;
  if (dest == DEST_CLIENT && sendResultHead(batch, fieldCount, trace) < 0) return 0;

  pass.limit = stmt->limit;
  auto action = [&](unsigned char* row, int) { return emitQualifyingRow(&pass, row); };
  RowVisit visit{entry, conds, pass.condOffsets, foundKey(&stmt->condKey), MISSING_IS_NO_ROW,
                 action};
  if (visitRows(visit) < 0) return -1;
  if (pass.sendFailed) return 0;

  if (tmp && appender.flush() < 0) return -1;
  if (dest == DEST_CLIENT) sendResultTrailer(batch, fields);
  return 0;
}

namespace {

// The reply of a SELECT whose rows come from `sorted` (prepared over `table`, the stripped
// rows), byte for byte as doSelect sends it from the sorted copy: nothing is sent unless the
// sort succeeded and its bytes fit the temporary budget as that copy's would have.
int sendSortedRows(Statement* stmt, CacheEntry* table, FieldDesc* fields, SortedRows& sorted) {
  if (sorted.chargeAsTable() < 0) return -1;
  DoSelectTrace trace;
  SelectPass pass;  // to the client, from the rows as they come
  pass.entry = table;
  pass.fields = fields;
  pass.limit = stmt->limit;
  if (setupFields(table, pass.fieldOffsets, fields, nullptr) < 0) return -1;
  ReplyBatch batch(stmt->sock);
  pass.batch = &batch;
  if (sendResultHead(batch, countFields(fields), trace) < 0) return 0;
  int delivered = sorted.deliver([&](const unsigned char* row) {
    int step = emitQualifyingRow(&pass, row);
    return step == VISIT_NEXT ? 0 : step == VISIT_STOP ? 1 : -1;
  });
  if (delivered < 0) return -1;
  if (!pass.sendFailed) sendResultTrailer(batch, fields);
  return 0;
}

// Writes the selected fields of the qualifying rows into `stripped`, without the duplicates
// under DISTINCT: most are dropped as the rows are written, and the full pass runs only when
// the filter ran out of room (its memory is gone before the sort starts). 0 or -1.
int fillStripped(Statement* stmt, CacheEntry* source, FieldDesc* fields, CondDesc* conds,
                 CacheEntry* stripped) {
  if (!stmt->distinct) return doSelect(stmt, source, fields, conds, DEST_TABLE, stripped);
  DistinctFilter filter(stripped->rowLen);
  if (doSelect(stmt, source, fields, conds, DEST_TABLE, stripped, &filter) < 0) return -1;
  return filter.complete() ? 0 : removeDuplicates(stripped);
}

int selectRows(Statement* stmt, TableRef* tables, FieldDesc* fields, CondDesc* conds,
               OrderDesc* orders) {
  bool join = tables->next != nullptr;
  if (!join) {
    qualifyField(tables->name, fields);
    qualifyConds(tables->name, conds);
    qualifyOrder(tables->name, orders);
  }
  if (checkTableRefs(tables, fields, conds) < 0) return -1;

  // The source is a temporary table for a join, else the cached table (which the handle leaves
  // to the cache). Every temporary table below goes when its handle does, on every path.
  TmpTablePtr source(join ? joinFromList(tables, conds, stmt->db)
                          : loadTableDef(tables->name, tables->realName, stmt->db));
  if (!source) return -1;
  if (stmt->wildcard) {
    fields = expandWildcard(source.get(), fields);
    setQueryFields(stmt, fields);  // the statement owns the expanded list
  }

  if (!orders && !stmt->distinct) {
    return doSelect(stmt, source.get(), fields, conds, DEST_CLIENT, nullptr);
  }

  TmpTablePtr stripped(createTmpTable(source.get(), nullptr, fields));
  if (!stripped) return -1;
  snprintf(stripped->description, sizeof stripped->description, "'%s (stripped %s)'",
           stripped->table, source->table);
  int result = fillStripped(stmt, source.get(), fields, conds, stripped.get());
  source.reset();
  if (result < 0) return -1;
  if (!orders) return doSelect(stmt, stripped.get(), fields, nullptr, DEST_CLIENT, nullptr);
  // fillStripped wrote the rows; they go to the client in order without a sorted copy.
  SortedRows sorted;
  if (sorted.prepare(stripped.get(), orders, true, stmt->limit) < 0) return -1;
  TmpTablePtr selected(sorted.takeTable());
  if (selected) {
    stripped.reset();
    return doSelect(stmt, selected.get(), fields, nullptr, DEST_CLIENT, nullptr);
  }
  return sendSortedRows(stmt, stripped.get(), fields, sorted);
}

}  // namespace

int norvSelect(Statement* stmt) {
  TraceScope trace("norvSelect()");
  if (!stmt->tables) return failWith("No table in query");
  return selectRows(stmt, stmt->tables, stmt->fields, stmt->conds, stmt->orders);
}
