// tools/norvdump/dump_files.cpp -- reading a database directory through the storage engine's
// table files, exact to the bit.
#include <stdio.h>
#include <string.h>

#include "server/records/query.h"
#include "server/storage/journal.h"
#include "server/storage/offline_table.h"
#include "server/storage/record_format.h"
#include "server/storage/sys_io.h"
#include "tools/norvdump/dump_format.h"
#include "tools/norvdump/dump_sources.h"

namespace {

// Reads a database directory's table files directly and passes their contents to a DumpWriter.
// dumpFromFiles settles the table list, checks for a running server or a pending journal, then has
// dumpFileTable scan one table at a time, with valueFromSlot decoding each field. The writer is
// driven in a fixed order: beginDatabase, then beginTable, rows and endTable per table, and finish
// last. A table that fails is counted and the next one still runs.
DumpValue valueFromSlot(const unsigned char* slot, const FieldDesc* field) {
  DumpValue value;
  // An absent slot is NULL, which is what a default DumpValue already says.
  if (!slotPresent(slot)) return value;
  value.isNull = false;
  const unsigned char* bytes = slotBytes(slot);
  switch (field->type) {
    case TYPE_INT:
      value.asInt = slotInt(bytes, field->length);
      break;
    case TYPE_REAL:
      value.asReal = slotReal(bytes, field->length);
      break;
    default:
      value.asText.assign(reinterpret_cast<const char*>(bytes), slotTextLen(bytes, field->length));
  }
  return value;
}

// Returns 0, or -1 when the table cannot be opened or read to its end. Adds to *rowProblems
// without resetting it, so one counter serves all tables.
int dumpFileTable(const std::string& dir, const std::string& table, DumpWriter* writer,
                  int* rowProblems) {
  OfflineTable files;
  if (files.open(dir.c_str(), table.c_str(), OFFLINE_READ_ONLY) != 0) {
    fprintf(stderr, "norvdump: table %s: %s\n", table.c_str(), files.error().c_str());
    return -1;
  }
  off_t size = ioFileSize(files.dataFd());
  // With 100-byte records, a file of 1050 bytes leaves 50 over; that only warns, and the whole
  // records are still dumped.
  if (size > 0 && size % files.recordLen() != 0) {
    fprintf(stderr,
            "norvdump: warning: table %s: the data file ends in a torn record of %lld bytes, "
            "which is not dumped (norvcheck --repair cuts it)\n",
            table.c_str(), static_cast<long long>(size % files.recordLen()));
  }
  std::vector<DumpColumn> columns;
  for (const FieldDesc* field : files.fields()) {
    columns.push_back({field->name, field->type, field->length, field->flags});
  }
  writer->beginTable(table, columns);
  // Reused for every record; each element is overwritten per row, so no value carries over.
  std::vector<DumpValue> values(columns.size());
  RecordReader reader(files.dataFd(), files.recordLen());
  while (const unsigned char* record = reader.next()) {
    if (record[0] == RECORD_DELETED) continue;  // a hole
    const unsigned char* row = recordPayload(record);
    for (size_t idx = 0; idx < columns.size(); ++idx) {
      values[idx] = valueFromSlot(row + files.slotOffsets()[idx], files.fields()[idx]);
    }
    if (writer->row(values, reader.index()) != 0) ++*rowProblems;
  }
  // Comes before the failure check so that a PostgreSQL COPY block is closed even when reading
  // broke off midway.
  writer->endTable();
  // The loop ends the same way at the end of the file and on a read error; only failed() tells
  // them apart.
  if (reader.failed()) {
    fprintf(stderr, "norvdump: table %s: reading %s failed\n", table.c_str(),
            files.path("dat").c_str());
    return -1;
  }
  return 0;
}

// "/data/shop//" gives "shop"; the size test keeps a lone "/" from being trimmed away.
std::string baseName(const std::string& dir) {
  std::string trimmed = dir;
  while (trimmed.size() > 1 && trimmed.back() == '/') trimmed.pop_back();
  size_t slash = trimmed.rfind('/');
  return slash == std::string::npos ? trimmed : trimmed.substr(slash + 1);
}

}  // namespace

DumpStatus dumpFromFiles(const std::string& dir, const std::vector<std::string>& tables,
                         DumpWriter* writer) {
  std::vector<std::string> names = tables;
  if (names.empty() && listTableNames(dir.c_str(), &names) != 0) {
    fprintf(stderr, "norvdump: cannot read the database directory %s\n", dir.c_str());
    return DUMP_FAILED;
  }
  int pid = 0;
  // The journal is inspected only when no server runs; a pending one then ends the dump before any
  // output.
  if (serverRunningAt(installRootOf(dir.c_str()), &pid)) {
    fprintf(stderr,
            "norvdump: warning: a server (pid %d) is running on this installation; a dump "
            "through it (without --files) sees its tables as its clients do\n",
            pid);
  } else if (inspectJournal(dir.c_str()).pending()) {
    // The files may hold half a statement, or lack one that was reported done.
    fprintf(stderr,
            "norvdump: %s holds a statement that is not finished; start the server or run "
            "norvcheck --repair first\n",
            journalPath(dir.c_str()).c_str());
    return DUMP_FAILED;
  }
  writer->beginDatabase(baseName(dir), "directory " + dir);
  int failedTables = 0, rowProblems = 0;
  for (const std::string& table : names) {
    if (dumpFileTable(dir, table, writer, &rowProblems) != 0) ++failedTables;
  }
  // One failed table out of five gives DUMP_INCOMPLETE, not DUMP_FAILED.
  return writer->finish(failedTables, rowProblems);
}
