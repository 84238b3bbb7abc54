// server/exec/insert.cpp -- INSERT: checks the values, refuses a duplicate primary key, builds
// the row and writes it into a hole left by a delete or at the end of the data file, together
// with its key record at the same record number.
//
// The checks run in this order and the first failure decides the message: values without a
// field to go to, unknown fields and value types, then field by field a missing value and a
// repetition, then a duplicate key, then empty NOT NULL fields.
#include <string.h>

#include "server/base/debug.h"
#include "server/base/error_text.h"
#include "server/base/reply.h"
#include "server/exec/binding.h"
#include "server/exec/handlers.h"
#include "server/exec/row_slots.h"
#include "server/records/query.h"
#include "server/storage/storage.h"

namespace {

// "No value specified" and "not unique" checks of the field list. 0 or -1.
int checkFieldList(FieldDesc* fields) {
  for (FieldDesc* field = fields; field; field = field->next) {
    if (!field->value) {
      return failText("No value specified for field '%s'", field->name)
          .echo("No value specified for field '%s'", field->name);
    }
    for (FieldDesc* later = field->next; later; later = later->next) {
      if (strcmp(later->name, field->name) == 0 && strcmp(later->table, field->table) == 0) {
        return failText("Field '%s' not unique", field->name)
            .echo("Field '%s' not unique", field->name);
      }
    }
  }
  return 0;
}

// Values beyond the last field would be lost under a success reply: the statement is refused.
int refuseExtraValues(const char* table) {
  return failText("More values than fields for table '%s'", table)
      .echo("More values than fields for table '%s'\n", table);
}

int insertRow(Statement* stmt, TableRef* table, FieldDesc* fields) {
  CacheEntry* entry = loadTableDef(table->name, nullptr, stmt->db);
  if (!entry) return -1;
  if (stmt->valuesWithoutField > 0) return refuseExtraValues(table->name);
  qualifyField(table->name, fields);
  OffsetList offsets;
  if (setupFields(entry, offsets, fields, &stmt->fieldKey) < 0) return -1;
  KeyRef* key = foundKey(&stmt->fieldKey);
  if (checkFieldList(fields) < 0) return -1;

  JournalStatement writes;  // taken back unless committed below
  // The key is checked before a hole is taken, so that a refused row changes nothing.
  if (key) {
    int holder = readKey(entry, key->value);
    if (holder == KEY_READ_FAILED) return -1;
    if (holder >= 0) return failWith("Non unique key value in field '%s'", key->name);
  }
  int rowNum = popBlankPos(entry);
  initTable(entry);

  unsigned char* row = entry->rowBuf + 1;
  memset(row, 0, size_t(entry->rowLen));
  fillRow(row, fields, offsets);
  if (checkNullFields(entry, row) < 0) return -1;
  // A failed write gives the hole back and leaves data and key file aligned.
  int written = insertRecord(entry, key ? key->value : nullptr, key != nullptr, rowNum);
  if (written == RECORD_KEY_FAILED) return -1;
  if (written == RECORD_WRITTEN) written = writes.commit();
  if (written == RECORD_KEY_FAILED || written == JOURNAL_KEY) return -1;
  if (written != RECORD_WRITTEN) {
    return failTextReplacing("Error on data write").echo("Error on data write\n");
  }
  sendOkLine(stmt->sock);
  return 0;
}

}  // namespace

int norvInsert(Statement* stmt) {
  TraceScope trace("norvInsert()");
  if (!stmt->tables) return failWith("No table in query");
  return insertRow(stmt, stmt->tables, stmt->fields);
}
