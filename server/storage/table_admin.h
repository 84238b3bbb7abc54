// server/storage/table_admin.h -- CREATE TABLE, DROP TABLE, and selecting, creating and
// dropping databases.
//
// Nothing here replies to the client: norvCreate, norvDrop and norvInit return 0, or -1 with
// their message in errorText; createDatabase and dropDatabase return a DbAdminResult, which the
// caller turns into the client's line. Database names are checked with validDbName
// (storage_paths.h) before anything touches the file system.
#ifndef NORV_SERVER_STORAGE_TABLE_ADMIN_H
#define NORV_SERVER_STORAGE_TABLE_ADMIN_H

#include <string>
#include <vector>

struct FieldDesc;

// How creating or dropping a database ended. A failed system call has been logged.
enum DbAdminResult : int {
  DB_ADMIN_DONE = 0,
  DB_ADMIN_BAD_NAME = 1,  // refused by validDbName; nothing was touched
  DB_ADMIN_EXISTS = 2,    // create: the directory can be searched already
  DB_ADMIN_ABSENT = 3,    // drop: no directory of that name can be searched
  DB_ADMIN_FAILED = 4,    // the mkdir, or the rmdir after the files were removed, failed
};

// Creates table `table` of database `db` with the parsed column list `fields` (each field's
// table name is set to `table`). `refusal`, when not null, refuses the table with that text once
// the definition's own checks have passed (a limit of the caller's, such as the reply line).
// 0, or -1 with errorText.
int norvCreate(const char* table, FieldDesc* fields, const char* db, const char* refusal = nullptr);
// Drops table `table` of `db`, clearing its cache slots first. 0, or -1 with errorText.
int norvDrop(const char* table, const char* db);
// 0 when database `db` exists; -1 with errorText "Unknown database \"%s\"".
int norvInit(const char* db);
// Creates database directory `db`.
DbAdminResult createDatabase(const char* db);
// Removes database `db` with every file in it, clearing its cache slots first. Refuses, changing
// nothing, when the directory holds a directory. The directory is first renamed out of sight
// (droppedDbPath), so the database goes whole even when the server dies during the removal.
DbAdminResult dropDatabase(const char* db);
// Removes the files `names` of a dropped database's directory `dir`, then the directory. 0 or -1.
int removeDroppedDb(const char* dir, const std::vector<std::string>& names);

#endif
