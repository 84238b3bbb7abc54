// server/storage/offline_table.h -- one table's files opened straight from a database directory,
// for the offline tools (norvdump --files, norvcheck) while the server is stopped.
//
// Reads the engine's own formats (table_def.h for the definition, record_format.h for data, key
// and stack records) without any of the server's process-wide state: no cache slot, no shared
// read buffer, no current database. Any directory path works, so a copy of a database directory
// can be read as well as the tree under norvdb/. norvd itself uses only listTableNames and
// serverRunningAt, in its start-up check of every table (load_repair.h).
#ifndef NORV_SERVER_STORAGE_OFFLINE_TABLE_H
#define NORV_SERVER_STORAGE_OFFLINE_TABLE_H

#include <stdint.h>

#include <string>
#include <vector>

#include "server/storage/record_format.h"

struct FieldDesc;

enum OfflineTableMode : int {
  OFFLINE_READ_ONLY = 0,
  OFFLINE_READ_WRITE = 1,  // the checker's repairs
};

// Names of the tables of database directory `dir` (one per "<name>.def" whose name is a valid
// table name), sorted. 0, or -1 when the directory cannot be read.
int listTableNames(const char* dir, std::vector<std::string>* names);

// The installation root of database directory `dir` (root/norvdb/<db>): "<dir>/../..".
std::string installRootOf(const char* dir);
// 1 when the root's tmp/norvd.pid names a live process (its id into *pid), else 0.
int serverRunningAt(const std::string& root, int* pid);

class OfflineTable {
 public:
  OfflineTable() = default;
  ~OfflineTable();
  OfflineTable(const OfflineTable&) = delete;
  OfflineTable& operator=(const OfflineTable&) = delete;

  // Reads `table`'s definition in `dir` (a name that is no table name is an unknown table, so
  // that no path leaves the directory) and opens its data file, and its key and stack files
  // when they exist. 0, or -1 with error() saying what failed (the definition, or the data
  // file). The key and stack files are optional here; keyFd() and stackFd() are -1 without them.
  int open(const char* dir, const char* table, OfflineTableMode mode);
  const std::string& error() const { return error_; }

  const std::string& name() const { return name_; }
  // "<dir>/<table>.<suffix>"
  std::string path(const char* suffix) const;
  const FieldDesc* def() const { return def_; }
  // The definition's fields in order, and the offset of each one's slot (its presence byte)
  // within the row.
  const std::vector<const FieldDesc*>& fields() const { return fields_; }
  const std::vector<int>& slotOffsets() const { return offsets_; }
  const RowLayout& layout() const { return layout_; }
  int rowLen() const { return static_cast<int>(layout_.rowLen); }
  int64_t recordLen() const { return recordLength(rowLen()); }
  int keyLen() const { return keyLen_; }
  int64_t keyRecordLen() const { return recordLength(keyLen_); }
  int keyField() const { return layout_.keyField; }  // index into fields(), -1 without a key
  int dataFd() const { return dataFd_; }
  int keyFd() const { return keyFd_; }
  int stackFd() const { return stackFd_; }

  // The key record value (keyLen bytes) that `row` implies, as the engine writes it
  // (keyOfRow); all zero bytes without a key field.
  void keyFromRow(const unsigned char* row, unsigned char* key) const;

 private:
  std::string dir_, name_, error_;
  FieldDesc* def_ = nullptr;
  std::vector<const FieldDesc*> fields_;
  std::vector<int> offsets_;
  RowLayout layout_;
  int keyLen_ = 0;
  int dataFd_ = -1;
  int keyFd_ = -1;
  int stackFd_ = -1;
};

// Reads the whole records of a file in order, one buffer-full at a time.
class RecordReader {
 public:
  RecordReader(int fd, int64_t recordLen);
  RecordReader(const RecordReader&) = delete;
  RecordReader& operator=(const RecordReader&) = delete;
  // The next whole record, or null at the end (a trailing partial record is never returned) or
  // on a read error (then failed() is true). Valid until the next call.
  const unsigned char* next();
  // Number of the record next() returned last (from 0).
  int64_t index() const { return index_; }
  bool failed() const { return failed_; }

 private:
  int fd_;
  int64_t recordLen_;
  std::vector<unsigned char> buf_;
  int64_t have_ = 0;  // whole records in buf_
  int64_t at_ = 0;    // next record in buf_
  int64_t index_ = -1;
  bool started_ = false;
  bool ended_ = false;
  bool failed_ = false;
};

#endif
