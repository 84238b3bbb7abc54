// server/storage/offline_table.cpp -- a table's files read from any database directory, without
// the definition cache, for the offline tools.
#include "server/storage/offline_table.h"

#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>

#include "server/base/error_text.h"
#include "server/base/platform.h"
#include "server/records/query.h"
#include "server/storage/dir_scan.h"
#include "server/storage/record_format.h"
#include "server/storage/storage_paths.h"
#include "server/storage/sys_io.h"
#include "server/storage/table_cache.h"
#include "server/storage/table_def.h"

// Where norvd keeps its process id, relative to its installation root.
#define SERVER_PID_FILE "tmp/norvd.pid"

int listTableNames(const char* dir, std::vector<std::string>* names) {
  names->clear();
  DirScan* scan = openDirScan(dir);
  if (scan == nullptr) return -1;
  // The literals join into ".def", and sizeof also counts the terminating zero, hence the minus
  // one below.
  static const char suffix[] = "." SUFFIX_DEF;
  const size_t suffixLen = sizeof suffix - 1;
  while (const char* entry = nextDirEntry(scan)) {
    size_t len = strlen(entry);
    // A bare ".def" is skipped here too, so the subtraction of suffixLen cannot wrap below zero
    // and the table name is not empty.
    if (len <= suffixLen || strcmp(entry + len - suffixLen, suffix) != 0) continue;
    std::string table(entry, len - suffixLen);
    if (validTableName(table.c_str())) names->push_back(table);
  }
  closeDirScan(scan);
  std::sort(names->begin(), names->end());
  return 0;
}

std::string installRootOf(const char* dir) { return std::string(dir) + "/../.."; }

int serverRunningAt(const std::string& root, int* pid) {
  std::string path = root + "/" SERVER_PID_FILE;
  int fd = sysIo().open(path.c_str(), O_RDONLY, 0);
  if (fd < 0) return 0;
  char text[32] = {0};
  // One byte is held back so that the zeroed buffer stays terminated for strtol.
  ssize_t got = ioReadAll(fd, text, sizeof text - 1);
  sysIo().close(fd);
  if (got <= 0) return 0;
  char* end = nullptr;
  long id = strtol(text, &end, 10);
  // Text without leading digits leaves end at text; the upper bound keeps the cast to int exact.
  // Characters after the number, such as a newline, are accepted.
  if (end == text || id <= 0 || id > 0x7fffffff) return 0;
  if (!processExists(static_cast<int>(id))) return 0;
  if (pid != nullptr) *pid = static_cast<int>(id);
  return 1;
}

// open can stop part-way, so each descriptor is tested by itself. The pointers in fields_ lead
// into def_ and end with it.
OfflineTable::~OfflineTable() {
  if (dataFd_ >= 0) sysIo().close(dataFd_);
  if (keyFd_ >= 0) sysIo().close(keyFd_);
  if (stackFd_ >= 0) sysIo().close(stackFd_);
  freeTableDef(def_);
}

std::string OfflineTable::path(const char* suffix) const {
  return dir_ + "/" + name_ + "." + suffix;
}

// Call it once per object: a second call would overwrite descriptors still open and append to
// fields_ again. After a failure, whatever was already opened stays with the object until the
// destructor.
int OfflineTable::open(const char* dir, const char* table, OfflineTableMode mode) {
  dir_ = dir;
  name_ = table;
  if (!validTableName(table)) {
    error_ = std::string("Unknown table \"") + table + "\"";
    return -1;
  }
  std::string defPath = path(SUFFIX_DEF);
  def_ = readTableDefFile(defPath.c_str(), table, nullptr, &keyLen_);
  if (def_ == nullptr) {
    error_ = errorText();
    return -1;
  }
  layout_ = rowLayout(def_, &offsets_);
  for (const FieldDesc* field = def_; field != nullptr; field = field->next)
    fields_.push_back(field);
  int flags = mode == OFFLINE_READ_WRITE ? O_RDWR : O_RDONLY;
  dataFd_ = sysIo().open(path(SUFFIX_DAT).c_str(), flags, 0);
  if (dataFd_ < 0) {
    error_ = "Couldn't open data file " + path(SUFFIX_DAT) + ": " + strerror(errno);
    return -1;
  }
  // A failure to open the key or stack file is not an error here; callers see it as a negative
  // descriptor.
  if (layout_.keyField >= 0) keyFd_ = sysIo().open(path(SUFFIX_KEY).c_str(), flags, 0);
  stackFd_ = sysIo().open(path(SUFFIX_STK).c_str(), flags, 0);
  return 0;
}

void OfflineTable::keyFromRow(const unsigned char* row, unsigned char* key) const {
  if (layout_.keyField < 0) {
    memset(key, 0, static_cast<size_t>(keyLen_));
    return;
  }
  // With two key fields the last one decides, as it decides the key length.
  keyOfRow(row, offsets_[static_cast<size_t>(layout_.keyField)], keyLen_, layout_.keyType, key);
}

// recordLen must be above zero, since it divides. The buffer holds a whole number of records, at
// least one, so a record longer than READ_BUFFER_SIZE still fits.
RecordReader::RecordReader(int fd, int64_t recordLen) : fd_(fd), recordLen_(recordLen) {
  int64_t perBuffer = READ_BUFFER_SIZE / recordLen_;
  if (perBuffer < 1) perBuffer = 1;
  buf_.resize(static_cast<size_t>(perBuffer * recordLen_));
}

const unsigned char* RecordReader::next() {
  if (ended_) return nullptr;
  if (!started_) {
    started_ = true;
    // The rewind waits for the first call; later refills continue from the descriptor's own
    // offset, so nothing else may move it between calls. A negative descriptor reads as an empty
    // file, not as a failure.
    if (fd_ < 0 || sysIo().lseek(fd_, 0, SEEK_SET) < 0) {
      failed_ = fd_ >= 0;
      ended_ = true;
      return nullptr;
    }
  }
  if (at_ == have_) {
    ssize_t got = ioReadAll(fd_, buf_.data(), buf_.size());
    if (got < 0) failed_ = true;
    // The division drops a partial record: 250 bytes of 100-byte records give 2.
    have_ = got > 0 ? got / recordLen_ : 0;
    at_ = 0;
    if (have_ == 0) {
      ended_ = true;
      return nullptr;
    }
  }
  ++index_;
  return buf_.data() + (at_++) * recordLen_;
}
