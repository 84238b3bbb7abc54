// server/storage/catalog.cpp -- the database, table and field listings.
#include "server/storage/catalog.h"

#include <stdio.h>
#include <string.h>

#include "server/base/debug.h"
#include "server/base/error_text.h"
#include "server/records/query.h"
#include "server/storage/dir_scan.h"
#include "server/storage/owned.h"
#include "server/storage/storage_paths.h"
#include "server/storage/table_cache.h"

namespace {

// Opens a scan of `path`, or leaves the failure in errorText and returns null.
DirScan* openListing(const char* path) {
  DirScan* scan = openDirScan(path);
  if (scan == nullptr) {
    failText("Can't open directory \"%s\"", path).echo("Can't open directory \"%s\"\n", path);
  }
  return scan;
}

}  // namespace

int norvListDBs(NameVisitor visit, void* context) {
  TraceScope trace("norvListDBs()");
  char path[STORAGE_PATH_SIZE];
  DirScanPtr scan(openListing(dbRootPath(path, sizeof path)));
  if (scan == nullptr) return -1;
  for (const char* name = nextDirEntry(scan.get()); name != nullptr;
       name = nextDirEntry(scan.get())) {
    if (name[0] != '.') visit(context, name, strlen(name));
  }
  return 0;
}

int norvListTables(const char* db, NameVisitor visit, void* context) {
  TraceScope trace("norvListTables()");
  char path[STORAGE_PATH_SIZE];
  DirScanPtr scan(openListing(dbDirPath(path, sizeof path, db)));
  if (scan == nullptr) return -1;
  const char* name = nextDirEntry(scan.get());
  while (name != nullptr && name[0] == '.') name = nextDirEntry(scan.get());
  for (; name != nullptr; name = nextDirEntry(scan.get())) {
    const char* dot = strrchr(name, '.');
    if (dot != nullptr && strcmp(dot, ".def") == 0) visit(context, name, dot - name);
  }
  return 0;
}

int norvListFields(const char* table, const char* db, FieldVisitor visit, void* context) {
  TraceScope trace("norvListFields()");
  debugPrint(DEBUG_GENERAL, "Table to list = %s\n", table);
  // The name becomes a path: only an identifier may reach the file system.
  CacheEntry* entry = validTableName(table) ? loadTableDef(table, nullptr, db) : nullptr;
  if (entry == nullptr) {
    // An over-long name is cut so that the message keeps its closing quote.
    const int room = ERROR_TEXT_SIZE - (int)sizeof("Unknown table \"\"");
    setErrorText("Unknown table \"%.*s\"", room, table);
    return -1;
  }
  for (const FieldDesc* field = entry->def; field != nullptr; field = field->next) {
    visit(context, field);
  }
  return 0;
}
