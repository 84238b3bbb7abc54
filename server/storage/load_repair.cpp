// server/storage/load_repair.cpp -- cutting torn tails and realigning key records with their
// rows, once per table per server start, and the start-up sweep over every table.
#include "server/storage/load_repair.h"

#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "server/base/debug.h"
#include "server/base/error_text.h"
#include "server/records/query.h"
#include "server/storage/dir_scan.h"
#include "server/storage/file_repair.h"
#include "server/storage/journal.h"
#include "server/storage/key_index_file.h"
#include "server/storage/offline_table.h"
#include "server/storage/record_format.h"
#include "server/storage/storage_paths.h"
#include "server/storage/sys_io.h"
#include "server/storage/table_cache.h"
#include "server/storage/table_def.h"

namespace {

enum { REWRITE_LINES = 16 };  // key records named one by one before only the count is given

std::set<std::string> checkedTables;
// Guards checkedTables, and a first-load repair, which two threads loading one table must not
// run at once.
std::mutex checksLock;

std::string tableTag(const char* db, const char* table) { return std::string(db) + '/' + table; }

// A cut's bytes are kept: say where, on the console whatever the debug levels.
void nameSideFile(const TableFiles& files, int64_t bytes, const char* path) {
  printf("Table %s of %s: the %lld bytes cut from %s are kept in %s\n", files.table, files.db,
         static_cast<long long>(bytes), path, sideFilePath(path).c_str());
  fflush(stdout);
}

// Cuts a partial record off the end of the data file. The whole records, or -1.
int64_t cutTornTail(const TableFiles& files, int rowLen, const char* path) {
  off_t size = ioFileSize(files.dataFd);
  if (size < 0) return sysFailure("fstat", path);
  int64_t records = wholeRecords(size, rowLen);
  int64_t cut = cutToWholeRecords(files.dataFd, path, recordLength(rowLen));
  if (cut < 0) {
    debugPrint(DEBUG_ERROR,
               "Table %s of %s: couldn't cut the torn record at the end of the data file\n",
               files.table, files.db);
  } else if (cut > 0) {
    debugPrint(DEBUG_ERROR, "Table %s of %s: cut a torn record of %lld bytes from the data file\n",
               files.table, files.db, static_cast<long long>(cut));
    nameSideFile(files, cut, path);
  }
  return records;
}

// Drops key records past the data file's last record (a torn key record included).
void cutKeyTail(const TableFiles& files, int64_t records, int keyLen, const char* path) {
  int64_t keyRecLen = recordLength(keyLen);
  int64_t cut = cutFileTo(files.keyFd, path, recordOffset(records, keyLen));
  if (cut < 0) {
    debugPrint(DEBUG_ERROR, "Table %s of %s: couldn't drop the key records past the data file\n",
               files.table, files.db);
  } else if (cut > 0) {
    debugPrint(DEBUG_ERROR,
               "Table %s of %s: dropped %lld key records past the end of the data file\n",
               files.table, files.db, static_cast<long long>((cut + keyRecLen - 1) / keyRecLen));
    nameSideFile(files, cut, path);
  }
}

void realignKeys(const TableFiles& files, const RowLayout& layout, int64_t records,
                 const char* dataPath, const char* keyPath) {
  int64_t named = 0;
  int64_t rewritten = realignKeyRecords(
      files.dataFd, files.keyFd, layout, records, dataPath, keyPath, [&](int64_t record) {
        if (named++ >= REWRITE_LINES) return;
        debugPrint(DEBUG_ERROR, "Table %s of %s: key record %lld rewritten from its row\n",
                   files.table, files.db, static_cast<long long>(record));
      });
  if (rewritten < 0) {
    debugPrint(DEBUG_ERROR, "Table %s of %s: couldn't realign the key records with the rows\n",
               files.table, files.db);
  } else if (rewritten > REWRITE_LINES) {
    debugPrint(DEBUG_ERROR, "Table %s of %s: %lld key records rewritten from their rows\n",
               files.table, files.db, static_cast<long long>(rewritten));
  }
}

// Checks and repairs one table's files; 0, or -1 when they do not fit the definition.
int repairTableFiles(const TableFiles& files, bool console) {
  char dataPath[STORAGE_PATH_SIZE], keyPath[STORAGE_PATH_SIZE];
  tableFilePath(dataPath, sizeof dataPath, files.db, files.table, SUFFIX_DAT);
  tableFilePath(keyPath, sizeof keyPath, files.db, files.table, SUFFIX_KEY);
  std::vector<int> offsets;
  RowLayout layout = rowLayout(files.def, &offsets);
  int rowLen = static_cast<int>(layout.rowLen);
  FitVerdict verdict = checkFilesFit(files.dataFd, files.keyFd, layout, offsets, dataPath, keyPath);
  if (verdict.readFailed) return 0;  // reported; the table is used as it is
  if (!verdict.fits) {
    char where[48] = "";
    if (verdict.record >= 0)
      snprintf(where, sizeof where, "record %lld: ", static_cast<long long>(verdict.record));
    if (console) {
      printf("Table %s of %s: the files do not fit the definition (%s%s); nothing repaired\n",
             files.table, files.db, where, verdict.why.c_str());
      fflush(stdout);
    }
    debugPrint(DEBUG_ERROR,
               "Table %s of %s: the files do not fit the definition (%s%s); nothing repaired\n",
               files.table, files.db, where, verdict.why.c_str());
    return -1;
  }
  int64_t records = cutTornTail(files, rowLen, dataPath);
  if (records < 0 || files.keyFd < 0) return 0;
  cutKeyTail(files, records, layout.keyLen, keyPath);
  // With more than one key field the key bytes of a row are unknown: only statuses are kept.
  if (layout.keyOffset < 0 || verdict.keyMismatches == 0) return 0;
  realignKeys(files, layout, records, dataPath, keyPath);
  return 0;
}

// The start-up check of table `table` of database `db`.
void sweepTable(const char* db, const char* table) {
  if (checkedTables.count(tableTag(db, table)) != 0) return;
  int keyLen = 0;
  FieldDesc* def = readTableDef(table, nullptr, db, &keyLen);
  if (def == nullptr) return;  // reported; a load will say so too
  int dataFd = openDataFile(table, db);
  int keyFd = dataFd >= 0 && rowLayout(def).keyFields > 0 ? openKeyFile(table, db) : -1;
  if (dataFd >= 0 && (keyFd >= 0 || rowLayout(def).keyFields == 0)) {
    // Files a kept key index vouches for are as a clean stop left them: in line, and their
    // index is back in memory. Only files that may disagree are read through.
    if ((keyFd >= 0 && restoreKeyIndexFile(db, table, keyLen)) ||
        repairTableFiles(TableFiles{db, table, dataFd, keyFd, def}, true) == 0)
      checkedTables.insert(tableTag(db, table));
  }
  if (keyFd >= 0) sysIo().close(keyFd);
  if (dataFd >= 0) sysIo().close(dataFd);
  freeTableDef(def);
}

}  // namespace

int repairOnFirstLoad(const TableFiles& files) {
  std::lock_guard<std::mutex> hold(checksLock);
  if (checkedTables.count(tableTag(files.db, files.table)) != 0) return 0;
  if (repairTableFiles(files, false) != 0) return -1;
  checkedTables.insert(tableTag(files.db, files.table));
  return 0;
}

int repairAllTables() {
  // A server already running on this tree owns its files (this one will fail to take the port).
  if (serverRunningAt(STORAGE_ROOT, nullptr)) return 0;
  // A statement a crash interrupted is finished or undone before any table is looked at.
  if (startJournal() != 0) return -1;
  char root[STORAGE_PATH_SIZE];
  DirScan* scan = openDirScan(dbRootPath(root, sizeof root));
  if (scan == nullptr) return 0;
  std::vector<std::string> dbs;
  while (const char* name = nextDirEntry(scan)) {
    if (validDbName(name)) dbs.push_back(name);
  }
  closeDirScan(scan);
  for (const std::string& db : dbs) {
    char dir[STORAGE_PATH_SIZE];
    std::vector<std::string> tables;
    if (listTableNames(dbDirPath(dir, sizeof dir, db.c_str()), &tables) != 0) continue;
    for (const std::string& table : tables) sweepTable(db.c_str(), table.c_str());
  }
  return 0;
}

void forgetTableCheck(const char* db, const char* table) {
  std::lock_guard<std::mutex> hold(checksLock);
  if (table != nullptr) {
    checkedTables.erase(tableTag(db, table));
    return;
  }
  std::string prefix = std::string(db) + '/';
  for (auto it = checkedTables.lower_bound(prefix);
       it != checkedTables.end() && it->compare(0, prefix.size(), prefix) == 0;) {
    it = checkedTables.erase(it);
  }
}
