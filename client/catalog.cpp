// client/catalog.cpp -- the catalog listings (databases, tables, fields of a table) as result
// handles, and the administrative commands (create and drop a database, shut the server down,
// reload the access rules).
//
// None of these calls touches the pending result of a SELECT. The administrative calls neither
// clear the error text first nor record the socket as the current one.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "client/client_state.h"
#include "common/packet.h"

namespace {

const char* const CATALOG_TABLE = "Norv Catalog";
const int CATALOG_NAME_LENGTH = 19;  // bytes of a database or table name in the listings
const char* const NAME_TOO_LONG_TEXT = "Name too long for one packet";
const char* const OUT_OF_MEMORY_TEXT = "Out of memory";

unsigned long addressOf(const void* p) { return (unsigned long)(uintptr_t)p; }

// The fixed description of the one column of the database and table listings.
NorvField* catalogField(const char* name) {
  NorvField* field = (NorvField*)calloc(1, sizeof(NorvField));
  if (field == nullptr) return nullptr;
  clientDebugPrint(CLIENT_DEBUG_MALLOC, "Field List Entry - malloc @ %lX of %d\n", addressOf(field),
                   (int)sizeof(NorvField));
  field->table = strdup(CATALOG_TABLE);
  field->name = strdup(name);
  if (field->table == nullptr || field->name == nullptr) {
    freeFields(field);
    return nullptr;
  }
  field->type = TYPE_CHAR;
  field->length = CATALOG_NAME_LENGTH;
  field->flags = 0;
  return field;
}

// Database and table listings: one row per name, one value per row.
NorvResult* listNames(int sock, int code, const char* column) {
  NorvResult* result = allocResult();
  if (result == nullptr) return nullptr;
  RowNode* rows = nullptr;
  int count = -1;
  if (sendRequest(sock, code, nullptr, NAME_TOO_LONG_TEXT) == 0)
    count = readRows(sock, 1, 0, &rows);
  if (count < 0) {
    norvFreeResult(result);
    return nullptr;
  }
  result->queryData = result->cursor = rows;
  result->numRows = count;
  result->numFields = 1;
  result->fieldData = result->fieldCursor = catalogField(column);
  if (result->fieldData == nullptr) {
    norvFreeResult(result);
    setClientError("%s", OUT_OF_MEMORY_TEXT);
    return nullptr;
  }
  return result;
}

}  // namespace

NorvResult* norvListDBs(int sock) {
  clientDebugPrint(CLIENT_DEBUG_API, "norvListDBs(%d)\n", sock);
  return listNames(sock, REQ_DB_LIST, "Database");
}

NorvResult* norvListTables(int sock) {
  clientDebugPrint(CLIENT_DEBUG_API, "norvListTables(%d)\n", sock);
  return listNames(sock, REQ_TABLE_LIST, "Table");
}

NorvResult* norvListFields(int sock, const char* table) {
  if (table == nullptr) table = "";
  clientDebugPrint(CLIENT_DEBUG_API, "norvListFields(%d,%s)\n", sock, table);
  NorvResult* result = allocResult();
  if (result == nullptr) return nullptr;
  RowNode* rows = nullptr;
  int count = -1;
  if (sendRequest(sock, REQ_FIELD_LIST, table, NAME_TOO_LONG_TEXT) == 0)
    count = readRows(sock, DESC_VALUES, 1, &rows);
  if (count < 0) {
    norvFreeResult(result);
    return nullptr;
  }
  NorvField* fields = nullptr;
  int fieldCount = rowsToFields(rows, &fields);
  freeDescriptionRows(rows);
  if (fieldCount < 0) {
    norvFreeResult(result);
    setClientError("%s", OUT_OF_MEMORY_TEXT);
    return nullptr;
  }
  result->fieldData = result->fieldCursor = fields;
  result->numFields = fieldCount;
  return result;
}

int norvCreateDB(int sock, const char* db) {
  if (db == nullptr) db = "";
  clientDebugPrint(CLIENT_DEBUG_API, "norvCreateDB(%d,%s)\n", sock, db);
  return statusCommand(sock, REQ_CREATE_DB, db, NAME_TOO_LONG_TEXT);
}

int norvDropDB(int sock, const char* db) {
  if (db == nullptr) db = "";
  clientDebugPrint(CLIENT_DEBUG_API, "norvDropDB(%d,%s)\n", sock, db);
  return statusCommand(sock, REQ_DROP_DB, db, NAME_TOO_LONG_TEXT);
}

int norvShutdown(int sock) {
  clientDebugPrint(CLIENT_DEBUG_API, "norvShutdown(%d)\n", sock);
  return statusCommand(sock, REQ_SHUTDOWN, nullptr, NAME_TOO_LONG_TEXT);
}

int norvReloadAcl(int sock) {
  clientDebugPrint(CLIENT_DEBUG_API, "norvReloadAcl(%d)\n", sock);
  return statusCommand(sock, REQ_RELOAD_ACL, nullptr, NAME_TOO_LONG_TEXT);
}
