// server/storage/load_repair.cpp -- cutting torn tails and realigning key records with their
// rows, once per table per server start.
#include "server/storage/load_repair.h"

#include <stdint.h>
#include <unistd.h>

#include <set>
#include <string>
#include <vector>

#include "server/base/debug.h"
#include "server/base/error_text.h"
#include "server/storage/record_key.h"
#include "server/storage/storage_paths.h"
#include "server/storage/sys_io.h"

namespace {

enum { REPAIR_CHUNK = 262144 };  // bytes of data records read at a time

std::set<std::string> checkedTables;

char* filePath(char* buf, size_t size, const TableFiles& files, const char* suffix) {
  return tableFilePath(buf, size, files.db, files.table, suffix);
}

std::string tableTag(const char* db, const char* table) { return std::string(db) + '/' + table; }

// Cuts a partial record off the end of a file of records of recLen bytes. The whole records.
int64_t cutTornTail(const TableFiles& files, int64_t recLen) {
  char path[STORAGE_PATH_SIZE];
  off_t size = ioFileSize(files.dataFd);
  if (size < 0) return sysFailure("fstat", filePath(path, sizeof path, files, SUFFIX_DAT));
  int64_t records = size / recLen;
  int64_t torn = size - records * recLen;
  if (torn == 0) return records;
  if (sysIo().ftruncate(files.dataFd, static_cast<off_t>(records * recLen)) != 0) {
    sysFailure("ftruncate", filePath(path, sizeof path, files, SUFFIX_DAT));
    debugPrint(DEBUG_ERROR,
               "Table %s of %s: couldn't cut the torn record at the end of the data file\n",
               files.table, files.db);
    return records;
  }
  debugPrint(DEBUG_ERROR, "Table %s of %s: cut a torn record of %lld bytes from the data file\n",
             files.table, files.db, static_cast<long long>(torn));
  return records;
}

// Drops key records past the data file's last record (a torn key record included).
void cutKeyTail(const TableFiles& files, int64_t records, int64_t keyRecLen) {
  char path[STORAGE_PATH_SIZE];
  off_t size = ioFileSize(files.keyFd);
  if (size < 0) {
    sysFailure("fstat", filePath(path, sizeof path, files, SUFFIX_KEY));
    return;
  }
  if (size <= records * keyRecLen) return;
  int64_t extra = (size - records * keyRecLen + keyRecLen - 1) / keyRecLen;
  if (sysIo().ftruncate(files.keyFd, static_cast<off_t>(records * keyRecLen)) != 0) {
    sysFailure("ftruncate", filePath(path, sizeof path, files, SUFFIX_KEY));
    debugPrint(DEBUG_ERROR, "Table %s of %s: couldn't drop the key records past the data file\n",
               files.table, files.db);
    return;
  }
  debugPrint(DEBUG_ERROR,
             "Table %s of %s: dropped %lld key records past the end of the data file\n",
             files.table, files.db, static_cast<long long>(extra));
}

// Rewrites from its row every key record that disagrees with it or is missing.
void realignKeys(const TableFiles& files, int64_t records) {
  int64_t recLen = static_cast<int64_t>(files.rowLen) + 1;
  int64_t keyRecLen = static_cast<int64_t>(files.keyLen) + 1;
  int64_t perChunk = REPAIR_CHUNK / recLen > 0 ? REPAIR_CHUNK / recLen : 1;
  off_t keySize = ioFileSize(files.keyFd);
  int64_t keyRecords = keySize < 0 ? 0 : keySize / keyRecLen;
  std::vector<unsigned char> data(static_cast<size_t>(perChunk * recLen));
  std::vector<unsigned char> keys(static_cast<size_t>(perChunk * keyRecLen));
  std::vector<unsigned char> expected(static_cast<size_t>(keyRecLen));
  char path[STORAGE_PATH_SIZE];
  for (int64_t first = 0; first < records; first += perChunk) {
    int64_t count = records - first < perChunk ? records - first : perChunk;
    ssize_t got = ioPreadAll(files.dataFd, data.data(), static_cast<size_t>(count * recLen),
                             static_cast<off_t>(first * recLen));
    int64_t keyCount = keyRecords - first < count ? keyRecords - first : count;
    if (keyCount < 0) keyCount = 0;
    ssize_t keyGot = keyCount == 0 ? 0
                                   : ioPreadAll(files.keyFd, keys.data(),
                                                static_cast<size_t>(keyCount * keyRecLen),
                                                static_cast<off_t>(first * keyRecLen));
    if (got != count * recLen || keyGot != keyCount * keyRecLen) {
      // A short read is no failed call: the files ended early.
      if (got < 0) sysFailure("pread", filePath(path, sizeof path, files, SUFFIX_DAT));
      if (keyGot < 0) sysFailure("pread", filePath(path, sizeof path, files, SUFFIX_KEY));
      debugPrint(DEBUG_ERROR, "Table %s of %s: couldn't read the files to check the key records\n",
                 files.table, files.db);
      return;
    }
    for (int64_t i = 0; i < count; ++i) {
      const unsigned char* record = data.data() + i * recLen;
      const unsigned char* key = keys.data() + i * keyRecLen;
      bool active = record[0] != 0;
      expected[0] = active ? 1 : 0;
      if (files.keyOffset >= 0) {
        keyOfRow(record + 1, files.keyOffset, files.keyLen, expected.data() + 1);
      } else if (i < keyCount) {
        memcpy(expected.data() + 1, key + 1, static_cast<size_t>(files.keyLen));
      } else {
        memset(expected.data() + 1, 0, static_cast<size_t>(files.keyLen));
      }
      bool agrees =
          i < keyCount && (key[0] != 0) == active &&
          (!active || memcmp(key + 1, expected.data() + 1, static_cast<size_t>(files.keyLen)) == 0);
      if (agrees) continue;
      if (ioPwriteAll(files.keyFd, expected.data(), expected.size(),
                      static_cast<off_t>((first + i) * keyRecLen)) != 0) {
        sysFailure("pwrite", filePath(path, sizeof path, files, SUFFIX_KEY));
        debugPrint(DEBUG_ERROR, "Table %s of %s: couldn't rewrite key record %lld\n", files.table,
                   files.db, static_cast<long long>(first) + i);
        return;
      }
      debugPrint(DEBUG_ERROR, "Table %s of %s: key record %lld rewritten from its row\n",
                 files.table, files.db, static_cast<long long>(first) + i);
    }
  }
}

}  // namespace

void repairOnFirstLoad(const TableFiles& files) {
  if (!checkedTables.insert(tableTag(files.db, files.table)).second) return;
  int64_t recLen = static_cast<int64_t>(files.rowLen) + 1;
  int64_t records = cutTornTail(files, recLen);
  if (records < 0 || files.keyFd < 0) return;
  int64_t keyRecLen = static_cast<int64_t>(files.keyLen) + 1;
  cutKeyTail(files, records, keyRecLen);
  realignKeys(files, records);
}

void forgetTableCheck(const char* db, const char* table) {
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
