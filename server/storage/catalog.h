// server/storage/catalog.h -- the three catalog listings, handed out one item at a time.
//
// Databases are the entries of norvdb/ not starting with "."; tables are the <name>.def files
// of a database, named without the suffix; fields are a table's definition records in their
// order. Each listing calls its visitor once per item while the scan runs, so that whatever the
// visitor does happens between the listing's own debug lines, as the items are found. A scan
// whose directory stops yielding entries part-way ends there as if complete.
// Results are 0 when every item was visited, or -1 with errorText set (and echoed at the error
// level for a directory that cannot be opened) before any item was.
#ifndef NORV_SERVER_STORAGE_CATALOG_H
#define NORV_SERVER_STORAGE_CATALOG_H

#include <stddef.h>

struct FieldDesc;

// One database or table name: `len` bytes at `name` (a table's name stops at its ".def").
typedef void (*NameVisitor)(void* context, const char* name, size_t len);
// One field of the definition; the record is the definition cache's, valid during the call.
typedef void (*FieldVisitor)(void* context, const FieldDesc* field);

int norvListDBs(NameVisitor visit, void* context);
int norvListTables(const char* db, NameVisitor visit, void* context);
// Fails with "Unknown table \"<table>\"" for a name that is not an identifier or a table that
// cannot be loaded.
int norvListFields(const char* table, const char* db, FieldVisitor visit, void* context);

#endif
