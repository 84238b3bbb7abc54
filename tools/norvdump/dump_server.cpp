// tools/norvdump/dump_server.cpp -- reading a database through a running server.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>

#include "client/norv.h"
#include "tools/norvdump/dump_format.h"
#include "tools/norvdump/dump_sources.h"

namespace {

// Reads a database over one client connection and hands it to a DumpWriter. dumpFromServer
// connects, selects the database and settles the table list; dumpServerTable then fetches a
// table's columns before its rows, because valueFromText needs the column type to convert the
// server's text. Trouble up to the listing ends the dump before the writer is called, while later
// failures are counted and passed to finish, which gives the status.
std::vector<std::string> firstColumn(NorvResult* result) {
  std::vector<std::string> out;
  while (char** row = norvFetchRow(result)) {
    if (row[0] != nullptr) out.push_back(row[0]);
  }
  return out;
}

// A null pointer is an SQL NULL and returns the DumpValue as constructed.
DumpValue valueFromText(const char* text, int type) {
  DumpValue value;
  if (text == nullptr) return value;
  value.isNull = false;
  switch (type) {
    case DUMP_INT:
      value.asInt = static_cast<int32_t>(strtol(text, nullptr, 10));
      break;
    case DUMP_REAL:
      value.asReal = strtod(text, nullptr);
      break;
    default:
      value.asText = text;
  }
  return value;
}

// Dumps one table through the connection; 0, or -1 after reporting why.
int dumpServerTable(int sock, const std::string& table, DumpWriter* writer, int* rowProblems) {
  NorvResult* fields = norvListFields(sock, table.c_str());
  if (fields == nullptr) {
    fprintf(stderr, "norvdump: table %s: %s\n", table.c_str(), norvGetErrorText(nullptr));
    return -1;
  }
  std::vector<DumpColumn> columns;
  while (NorvField* field = norvFetchField(fields)) {
    columns.push_back({field->name, field->type, field->length, field->flags});
  }
  norvFreeResult(fields);
  if (!writer->wantsRows()) {
    writer->beginTable(table, columns);
    writer->endTable();
    return 0;
  }
  std::string select = "SELECT * FROM " + table;
  NorvResult* rows = nullptr;
  // The result is fetched only once the query has succeeded, and beginTable waits for both, so a
  // table that fails here leaves nothing begun in the writer.
  if (norvQuery(sock, select.c_str()) < 0 || (rows = norvStoreResult()) == nullptr) {
    fprintf(stderr, "norvdump: table %s: %s\n", table.c_str(), norvGetErrorText(nullptr));
    return -1;
  }
  writer->beginTable(table, columns);
  std::vector<DumpValue> values(columns.size());
  int64_t rowNo = 0;
  while (char** row = norvFetchRow(rows)) {
    for (size_t idx = 0; idx < columns.size(); ++idx) {
      // Cells the row lacks become NULL: with 3 columns and numFields 2, index 2 takes nullptr and
      // row[2] is not read.
      values[idx] = valueFromText(static_cast<int>(idx) < rows->numFields ? row[idx] : nullptr,
                                  columns[idx].type);
    }
    // The number advances for a refused row too, so it stays the row's position in the result,
    // counted from 0.
    if (writer->row(values, rowNo++) != 0) ++*rowProblems;
  }
  norvFreeResult(rows);
  writer->endTable();
  return 0;
}

}  // namespace

DumpStatus dumpFromServer(const ServerSource& source, const std::vector<std::string>& tables,
                          DumpWriter* writer) {
  int sock = norvConnectAs(source.host, source.port, source.user);
  if (sock < 0) {
    fprintf(stderr, "norvdump: %s\n", norvGetErrorText(nullptr));
    return DUMP_FAILED;
  }
  if (norvSelectDB(sock, source.db.c_str()) < 0) {
    fprintf(stderr, "norvdump: %s\n", norvGetErrorText(nullptr));
    norvClose(sock);
    return DUMP_FAILED;
  }
  std::vector<std::string> names = tables;
  if (names.empty()) {
    NorvResult* listing = norvListTables(sock);
    if (listing == nullptr) {
      fprintf(stderr, "norvdump: %s\n", norvGetErrorText(nullptr));
      norvClose(sock);
      return DUMP_FAILED;
    }
    names = firstColumn(listing);
    norvFreeResult(listing);
    // Sorting keeps the script independent of the server's listing order; names given by the
    // caller keep their own order.
    std::sort(names.begin(), names.end());
  }
  std::string where = std::string("server ") + (source.host != nullptr ? source.host : "localhost");
  writer->beginDatabase(source.db, where);
  int failedTables = 0, rowProblems = 0;
  for (const std::string& table : names) {
    if (dumpServerTable(sock, table, writer, &rowProblems) != 0) ++failedTables;
  }
  norvClose(sock);
  return writer->finish(failedTables, rowProblems);
}
