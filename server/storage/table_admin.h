// server/storage/table_admin.h -- CREATE TABLE, DROP TABLE, and selecting, creating and
// dropping databases.
//
// norvCreate and norvDrop reply "1:\n" to querySock on success and leave their message in
// errorText on failure (the query entry sends the "-1:" line). norvInit only answers; the loop
// replies. createDatabase and dropDatabase send their whole reply themselves. Database names are
// checked with validDbName (storage_paths.h) before anything touches the file system.
#ifndef NORV_SERVER_STORAGE_TABLE_ADMIN_H
#define NORV_SERVER_STORAGE_TABLE_ADMIN_H

struct FieldDesc;

// Creates table `table` of database `db` with the parsed column list `fields` (each field's
// table name is set to `table`). 0 after "1:\n", -1 with errorText.
int norvCreate(const char* table, FieldDesc* fields, const char* db);
// Drops table `table` of `db`, clearing its cache slots first. 0 after "1:\n", -1 with errorText.
int norvDrop(const char* table, const char* db);
// 0 when database `db` exists; -1 with errorText "Unknown database \"%s\"".
int norvInit(const char* db);
// Creates database directory `db` and replies "-100:\n" or "-1:...\n" on `sock`.
void createDatabase(int sock, const char* db);
// Removes database `db` with every file in it and replies "-100:\n" or "-1:...\n" on `sock`.
void dropDatabase(int sock, const char* db);

#endif
