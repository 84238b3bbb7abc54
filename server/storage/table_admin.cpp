// server/storage/table_admin.cpp -- CREATE TABLE, DROP TABLE, and selecting, creating and
// dropping databases.
#include "server/storage/table_admin.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>

#include <string>
#include <vector>

#include "server/base/debug.h"
#include "server/base/error_text.h"
#include "server/records/query.h"
#include "server/storage/dir_scan.h"
#include "server/storage/journal.h"
#include "server/storage/key_index_file.h"
#include "server/storage/owned.h"
#include "server/storage/storage_paths.h"
#include "server/storage/sys_io.h"
#include "server/storage/table_cache.h"
#include "server/storage/table_def.h"

namespace {

const mode_t TABLE_FILE_MODE = S_IRUSR | S_IWUSR;        // 0600
const mode_t DB_DIR_MODE = S_IRUSR | S_IWUSR | S_IXUSR;  // 0700

// A new table file, or -1 with the failure logged.
int createFile(const char* path, int flags) {
  sysIo().umask(0);
  int fd = sysIo().open(path, flags | O_CREAT | O_TRUNC, TABLE_FILE_MODE);
  return fd >= 0 ? fd : sysFailure("open", path);
}

// Writes the definition records of `fields` to `fd` (the file at `path`); 0 or -1.
int writeDefinition(int fd, const char* path, const FieldDesc* fields) {
  unsigned char record[DEF_RECORD_SIZE];
  for (const FieldDesc* field = fields; field != nullptr; field = field->next) {
    encodeDefRecord(field, field->next == nullptr, record);
    if (ioWriteAll(fd, record, sizeof record) != 0) return sysFailure("write", path);
  }
  return 0;
}

// Removes a table file that may be absent (a table without a key, a stack never made); any
// other failure is logged.
void removeIfPresent(const char* path) {
  if (sysIo().unlink(path) != 0 && errno != ENOENT) sysFailure("unlink", path);
}

// Closes and removes the half-made definition file.
void abandonDefinition(OwnedFd& fd, const char* defPath) {
  fd.reset();
  removeIfPresent(defPath);
}

// With full sync: the file at `path` made stable; 0 or -1 (logged).
int syncPath(const char* path) {
  if (!syncFull()) return 0;
  int fd = sysIo().open(path, O_RDONLY, 0);
  if (fd < 0) return sysFailure("open", path);
  int synced = sysIo().fsync(fd);
  if (synced != 0) sysFailure("fsync", path);
  sysIo().close(fd);
  return synced;
}

// With full sync: the directory's entries made stable; 0 or -1 (logged).
int syncDir(const char* path) {
  if (!syncFull() || ioSyncDirectory(path) == 0) return 0;
  return sysFailure("fsync", path);
}

}  // namespace

// The definition is written under a temporary name and renamed into place last, so that a
// table exists only once all of its files do; a crash before the rename leaves files no
// listing shows, which the next CREATE of the name replaces.
int norvCreate(const char* table, FieldDesc* fields, const char* db, const char* refusal) {
  TraceScope trace("norvCreate()");
  char defPath[STORAGE_PATH_SIZE];
  char newDefPath[STORAGE_PATH_SIZE];
  char keyPath[STORAGE_PATH_SIZE];
  char datPath[STORAGE_PATH_SIZE];
  char stkPath[STORAGE_PATH_SIZE];
  char dirPath[STORAGE_PATH_SIZE];
  tableFilePath(defPath, sizeof defPath, db, table, SUFFIX_DEF);
  tableFilePath(newDefPath, sizeof newDefPath, db, table, SUFFIX_NEW_DEF);
  tableFilePath(keyPath, sizeof keyPath, db, table, SUFFIX_KEY);
  tableFilePath(datPath, sizeof datPath, db, table, SUFFIX_DAT);
  tableFilePath(stkPath, sizeof stkPath, db, table, SUFFIX_STK);
  dbFilePath(dirPath, sizeof dirPath, db);

  struct stat st;
  if (sysIo().stat(defPath, &st) == 0) return failWith("Table \"%s\" exists", table);
  // Journal records of an earlier table of this name must never be played onto the new one.
  journalCheckpoint();
  OwnedFd fd(createFile(newDefPath, O_WRONLY));
  if (!fd.valid()) return failWith("Can't create table \"%s\"", table);

  int count = 0;
  int hasKey = 0;
  int geometryOk = 1;
  int64_t recordLen = 1;  // the status byte
  for (FieldDesc* field = fields; field != nullptr; field = field->next) {
    memset(field->table, 0, sizeof field->table);
    memcpy(field->table, table, strnlen(table, sizeof field->table - 1));
    ++count;
    if (field->flags & FLAG_PRIMARY_KEY) hasKey = 1;
    if (!validFieldGeometry(field->type, field->length)) geometryOk = 0;
    if (field->length > 0) recordLen += field->length;
    recordLen += 1;
  }
  if (count > FIELD_LIMIT) {
    abandonDefinition(fd, newDefPath);
    return failWith("Too many fields in table (%d Max)", FIELD_LIMIT);
  }
  // A record larger than the read buffer could never be read back.
  if (recordLen > MAX_RECORD_LEN) {
    abandonDefinition(fd, newDefPath);
    return failWith("Table row too large (%d Max)", MAX_RECORD_LEN);
  }
  if (refusal != nullptr) {
    abandonDefinition(fd, newDefPath);
    return failWith("%s", refusal);
  }
  if (!geometryOk || writeDefinition(fd.get(), newDefPath, fields) != 0 ||
      (syncFull() && sysIo().fsync(fd.get()) != 0)) {
    abandonDefinition(fd, newDefPath);
    return failWith("Error writing catalog");
  }
  fd.reset();

  if (hasKey) {
    OwnedFd keyFd(createFile(keyPath, O_RDWR));
    if (!keyFd.valid() || syncPath(keyPath) != 0) {
      removeIfPresent(newDefPath);
      return failText("Creation of key table failed").echo("Creation of key table failed!\n");
    }
  }

  // Files of an earlier table of the same name must not leak into the new one.
  removeIfPresent(datPath);
  removeIfPresent(stkPath);
  forgetKeyIndexFile(db, table);
  OwnedFd datFd(createFile(datPath, O_WRONLY));
  if (!datFd.valid() || syncPath(datPath) != 0 || sysIo().rename(newDefPath, defPath) != 0 ||
      syncDir(dirPath) != 0) {
    if (!datFd.valid()) sysFailure("open", datPath);
    removeIfPresent(defPath);
    removeIfPresent(newDefPath);
    removeIfPresent(datPath);
    if (hasKey) removeIfPresent(keyPath);
    return failWith("Error creating table file for \"%s\"", table);
  }
  datFd.reset();
  return 0;
}

int norvDrop(const char* table, const char* db) {
  TraceScope trace("norvDrop()");
  clearTableSlots(db, table);

  char path[STORAGE_PATH_SIZE];
  tableFilePath(path, sizeof path, db, table, SUFFIX_DEF);
  OwnedFd fd(sysIo().open(path, O_RDWR, 0));
  if (!fd.valid()) {
    int err = errno;
    return failText("Unknown table \"%s\"", table).echo("Unknown table \"%s\" (%d)\n", table, err);
  }
  fd.reset();
  // No journal record may outlive the table: a later table of the name must not receive it.
  journalCheckpoint();
  // The table exists while its definition does: a definition that stays means a failed drop.
  if (sysIo().unlink(path) != 0) {
    sysFailure("unlink", path);
    return failWith("Error dropping table \"%s\"", table);
  }
  char dirPath[STORAGE_PATH_SIZE];
  syncDir(dbFilePath(dirPath, sizeof dirPath, db));
  removeIfPresent(tableFilePath(path, sizeof path, db, table, SUFFIX_DAT));
  removeIfPresent(tableFilePath(path, sizeof path, db, table, SUFFIX_STK));
  removeIfPresent(tableFilePath(path, sizeof path, db, table, SUFFIX_KEY));
  forgetKeyIndexFile(db, table);
  return 0;
}

int norvInit(const char* db) {
  TraceScope trace("norvInit()");
  char path[STORAGE_PATH_SIZE];
  struct stat st;
  if (!validDbName(db) || sysIo().stat(dbFilePath(path, sizeof path, db), &st) != 0) {
    return failWith("Unknown database \"%s\"", db != nullptr ? db : "");
  }
  return 0;
}

DbAdminResult createDatabase(const char* db) {
  TraceScope trace("createDatabase()");
  if (!validDbName(db)) return DB_ADMIN_BAD_NAME;
  char path[STORAGE_PATH_SIZE];
  dbDirPath(path, sizeof path, db);
  DirScan* scan = openDirScan(path);
  if (scan != nullptr) {
    closeDirScan(scan);
    return DB_ADMIN_EXISTS;
  }
  sysIo().umask(0);
  if (sysIo().mkdir(path, DB_DIR_MODE) != 0) {
    sysFailure("mkdir", path);
    return DB_ADMIN_FAILED;
  }
  char root[STORAGE_PATH_SIZE];
  if (syncDir(path) != 0 || syncDir(dbRootPath(root, sizeof root)) != 0) return DB_ADMIN_FAILED;
  return DB_ADMIN_DONE;
}

DbAdminResult dropDatabase(const char* db) {
  TraceScope trace("dropDatabase()");
  if (!validDbName(db)) return DB_ADMIN_BAD_NAME;
  clearDbSlots(db);
  char path[STORAGE_PATH_SIZE];
  dbDirPath(path, sizeof path, db);
  DirScanPtr scan(openDirScan(path));
  if (!scan) return DB_ADMIN_ABSENT;
  // Every entry is looked at before anything goes: a sub-directory would make the removal fail
  // half-way, so it refuses the drop with every table still there.
  std::vector<std::string> names;
  char filePath[STORAGE_PATH_SIZE + DIR_SCAN_PATH_MAX + 2];
  for (const char* name = nextDirEntry(scan.get()); name; name = nextDirEntry(scan.get())) {
    if (strcmp(name, ".") == 0 || strcmp(name, "..") == 0) continue;
    snprintf(filePath, sizeof filePath, "%s/%s", path, name);
    struct stat st;
    if (sysIo().stat(filePath, &st) == 0 && S_ISDIR(st.st_mode)) {
      debugPrint(DEBUG_ERROR, "dropDatabase() : %s is a directory\n", filePath);
      return DB_ADMIN_FAILED;
    }
    names.push_back(name);
  }
  scan.reset();
  journalCheckpoint();
  journalForgetDb(db);
  // The rename is the drop: a database is gone whole or not at all, and what a crash leaves
  // under the new name (which no listing shows) the next start-up removes.
  char gone[STORAGE_PATH_SIZE];
  droppedDbPath(gone, sizeof gone, db);
  char root[STORAGE_PATH_SIZE];
  dbRootPath(root, sizeof root);
  if (sysIo().rename(path, gone) != 0) {
    sysFailure("rename", path);
    return DB_ADMIN_FAILED;
  }
  syncDir(root);
  if (removeDroppedDb(gone, names) != 0) return DB_ADMIN_FAILED;
  return DB_ADMIN_DONE;
}

int removeDroppedDb(const char* dir, const std::vector<std::string>& names) {
  char filePath[STORAGE_PATH_SIZE + DIR_SCAN_PATH_MAX + 2];
  for (const std::string& name : names) {
    snprintf(filePath, sizeof filePath, "%s/%s", dir, name.c_str());
    sysIo().unlink(filePath);
  }
  if (sysIo().rmdir(dir) != 0) return sysFailure("rmdir", dir);
  return 0;
}
