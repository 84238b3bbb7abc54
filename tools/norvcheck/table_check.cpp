// tools/norvcheck/table_check.cpp -- the checks and repairs of one table.
//
// Divisions: reporting helpers; the checks, file by file; the repairs.
#include "tools/norvcheck/table_check.h"

#include <errno.h>
#include <fcntl.h>
#include <stdarg.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <unordered_map>

#include "server/storage/offline_table.h"
#include "server/storage/sys_io.h"
#include "server/storage/table_def.h"

// ---- reporting helpers ----

namespace {

// The unit that checkStack divides the file size by and that rebuildStack divides its image by to
// count holes.
enum { STACK_ENTRY_SIZE = 4 };  // bytes of one free-slot stack entry

std::string format(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
// Text past 511 characters is cut off, since vsnprintf never writes beyond the buffer and ends it
// with a null. The attribute on the declaration above lets the compiler check the arguments
// against the format.
std::string format(const char* fmt, ...) {
  char text[512];
  va_list args;
  va_start(args, fmt);
  vsnprintf(text, sizeof text, fmt, args);
  va_end(args);
  return text;
}

void add(std::vector<Finding>* found, int part, int64_t record, std::string text) {
  found->push_back({part, record, std::move(text)});
}

// One finding of a part is enough for repairTable to work on that whole file, since the repairs
// rebuild or scan files rather than single records.
bool hasPart(const std::vector<Finding>& found, int part) {
  for (const Finding& finding : found) {
    if (finding.part == part) return true;
  }
  return false;
}

// Size of the file at `path`, -1 when it does not exist.
off_t fileSize(const std::string& path) {
  struct stat st;
  return sysIo().stat(path.c_str(), &st) == 0 ? st.st_size : -1;
}

// Decodes the entry low byte first, whatever the host's byte order: 01 00 00 00 is record 1. Each
// byte is widened to unsigned before the shift, so a high top byte cannot reach the sign bit of an
// int. rebuildStack writes the same order.
uint32_t stackEntry(const unsigned char* at) {
  return static_cast<uint32_t>(at[0]) | static_cast<uint32_t>(at[1]) << 8 |
         static_cast<uint32_t>(at[2]) << 16 | static_cast<uint32_t>(at[3]) << 24;
}

// The status byte of every data record (a torn tail not counted).
std::vector<unsigned char> readStatuses(const OfflineTable& files) {
  std::vector<unsigned char> statuses;
  RecordReader reader(files.dataFd(), files.recordLen());
  while (const unsigned char* record = reader.next()) statuses.push_back(record[0]);
  // The position in this vector is the record number; the checks and repairs that take statuses
  // rely on that.
  return statuses;
}

// ---- the checks, file by file ----

void checkDefinitionTail(const OfflineTable& files, std::vector<Finding>* found) {
  off_t size = fileSize(files.path("def"));
  // A missing file has size -1, and -1 % DEF_RECORD_SIZE is not 0, so without the first test it
  // would be reported as a partial record.
  if (size > 0 && size % DEF_RECORD_SIZE != 0) {
    add(found, PART_DEF, -1,
        format("definition file ends in a partial record of %lld bytes",
               static_cast<long long>(size % DEF_RECORD_SIZE)));
  }
}

void checkData(const OfflineTable& files, const std::vector<unsigned char>& statuses,
               std::vector<Finding>* found) {
  off_t size = ioFileSize(files.dataFd());
  if (size % files.recordLen() != 0) {
    // The quotient is the number of whole records and so also the number of the torn one: with
    // 11-byte records a 36-byte file holds records 0 to 2, and the 3 bytes left over belong to
    // record 3.
    add(found, PART_DATA, size / files.recordLen(),
        format("data file ends in a torn record (%lld of %lld bytes)",
               static_cast<long long>(size % files.recordLen()),
               static_cast<long long>(files.recordLen())));
  }
  for (size_t row = 0; row < statuses.size(); ++row) {
    if (statuses[row] > 1) {
      add(found, PART_DATA, static_cast<int64_t>(row),
          format("status byte is %d, neither 0 (deleted) nor 1 (active)", statuses[row]));
    }
  }
}

// Walks the data and key files in step, as record n of one must describe record n of the other,
// and gathers the first holder of each key value on the way to find duplicates on either side.
void checkKeys(const OfflineTable& files, std::vector<Finding>* found) {
  // A table without a primary key has no key file to compare.
  if (files.keyField() < 0) return;
  if (files.keyFd() < 0) {
    add(found, PART_KEY, -1, "key file missing");
    return;
  }
  const int64_t keyRecLen = files.keyRecordLen();
  off_t keySize = ioFileSize(files.keyFd());
  if (keySize % keyRecLen != 0) {
    add(found, PART_KEY, keySize / keyRecLen,
        format("key file ends in a torn record (%lld of %lld bytes)",
               static_cast<long long>(keySize % keyRecLen), static_cast<long long>(keyRecLen)));
  }
  const size_t keyLen = static_cast<size_t>(files.keyLen());
  std::vector<unsigned char> rowKey(keyLen);
  // Per key value, the first active key record and the first active row holding it (one entry
  // serves both in a table whose files agree).
  struct Holders {
    int64_t keyRecord = -1;
    int64_t rowRecord = -1;
  };
  // Keyed by the raw key bytes with an explicit length, because a key may contain zero bytes, as
  // most small integers do.
  std::unordered_map<std::string, Holders> holders;
  RecordReader rows(files.dataFd(), files.recordLen());
  RecordReader keys(files.keyFd(), keyRecLen);
  int64_t dataRecords = 0, keyRecords = 0;
  for (;;) {
    const unsigned char* record = rows.next();
    const unsigned char* key = keys.next();
    if (record != nullptr) ++dataRecords;
    if (key != nullptr) ++keyRecords;
    // Record-by-record comparison stops where the shorter file ends. Only a reader that still
    // returned a record is drained, and the extra records show up in the count comparison after
    // the loop, not one by one.
    if (record == nullptr || key == nullptr) {
      // Count whatever remains of the longer file.
      while (record != nullptr && (record = rows.next()) != nullptr) ++dataRecords;
      while (key != nullptr && (key = keys.next()) != nullptr) ++keyRecords;
      break;
    }
    const int64_t row = rows.index();
    const bool rowActive = record[0] != 0;
    const bool keyActive = key[0] != 0;
    files.keyFromRow(record + 1, rowKey.data());
    const bool sameValue = memcmp(rowKey.data(), key + 1, keyLen) == 0;
    // A status mismatch is reported alone, without comparing values. When both sides are deleted
    // the values may differ, since the key of a deleted record does not matter.
    if (rowActive != keyActive) {
      add(found, PART_KEY, row,
          format("key record is %s but the row is %s", keyActive ? "active" : "deleted",
                 rowActive ? "active" : "deleted"));
    } else if (rowActive && !sameValue) {
      add(found, PART_KEY, row, "key value differs from the row's key field");
    }
    if (keyActive) {
      // Key records are entered whether or not their row agrees, so a stray active key is also
      // seen as a duplicate. If record 2 should hold key 3 but holds 1, and record 0 holds 1,
      // record 2 gets two findings: its value differs, and it repeats record 0.
      Holders& holder = holders[std::string(reinterpret_cast<const char*>(key + 1), keyLen)];
      if (holder.keyRecord < 0) {
        holder.keyRecord = row;
      } else if (!(rowActive && sameValue)) {
        // Two consistent records with one key are the rows' fault, reported below.
        add(found, PART_KEY, row,
            format("active key record repeats the key of record %lld",
                   static_cast<long long>(holder.keyRecord)));
      }
    }
    if (rowActive) {
      // Uses the key computed from the row, not the one in the key file, so duplicate rows are
      // found even where the key file is wrong. The holder keeps the first row, and each later one
      // is reported against it.
      Holders& holder = holders[std::string(reinterpret_cast<const char*>(rowKey.data()), keyLen)];
      if (holder.rowRecord < 0) {
        holder.rowRecord = row;
      } else {
        add(found, PART_ROWS, row,
            format("row holds the same primary key as record %lld (delete one of the two)",
                   static_cast<long long>(holder.rowRecord)));
      }
    }
  }
  // Whole records only; a torn tail of either file has its own finding.
  if (dataRecords != keyRecords) {
    add(found, PART_KEY, -1,
        format("key file has %lld records, data file %lld", static_cast<long long>(keyRecords),
               static_cast<long long>(dataRecords)));
  }
}

// Checks each entry against the status bytes, which are taken as the truth. Deleted records that
// no entry names are not looked for.
void checkStack(const OfflineTable& files, const std::vector<unsigned char>& statuses,
                std::vector<Finding>* found) {
  if (files.stackFd() < 0) return;  // made on the table's first load
  off_t size = ioFileSize(files.stackFd());
  if (size % STACK_ENTRY_SIZE != 0) {
    add(found, PART_STACK, -1,
        format("stack file ends in a partial entry of %lld bytes",
               static_cast<long long>(size % STACK_ENTRY_SIZE)));
  }
  RecordReader entries(files.stackFd(), STACK_ENTRY_SIZE);
  std::unordered_map<uint32_t, int64_t> seen;  // record -> first entry naming it
  while (const unsigned char* at = entries.next()) {
    const uint32_t row = stackEntry(at);
    const long long entry = static_cast<long long>(entries.index());
    // Must come before the lookup in statuses, which has no element for such a record.
    if (row >= statuses.size()) {
      add(found, PART_STACK, row,
          format("stack entry %lld names a record past the data file's end", entry));
    } else if (statuses[row] != 0) {
      add(found, PART_STACK, row, format("stack entry %lld names an active record", entry));
    }
    // emplace leaves an existing element alone, so every repeat cites the first entry. With
    // entries 1, 1 the second is reported as entry 1 naming record 1 again, first named by entry
    // 0. A record past the end is tracked here too.
    auto first = seen.emplace(row, entries.index());
    if (!first.second) {
      add(found, PART_STACK, row,
          format("stack entry %lld names the record again (first named by entry %lld)", entry,
                 static_cast<long long>(first.first->second)));
    }
  }
}

// ---- the repairs ----

int cutTo(const OfflineTable& files, const char* suffix, int fd, int64_t unit, FILE* log) {
  off_t size = ioFileSize(fd);
  // Rounds down to whole units: 36 bytes in units of 11 become 33. A file that is already whole is
  // left untouched and nothing is logged.
  off_t whole = size - size % unit;
  if (size == whole) return 0;
  if (sysIo().ftruncate(fd, whole) != 0) {
    fprintf(log, "%s: cutting %s failed: %s\n", files.name().c_str(), files.path(suffix).c_str(),
            strerror(errno));
    return -1;
  }
  fprintf(log, "%s: cut %lld bytes of torn tail from %s\n", files.name().c_str(),
          static_cast<long long>(size - whole), files.path(suffix).c_str());
  return 0;
}

// Writes `bytes` as the new content of the table's `suffix` file: a temporary file first,
// renamed over the old one, so that a failure leaves the old file whole. The new file takes the
// owner and mode of the old one (or of the data file when there was none), so that a server
// running as its own user can still open it after a repair made as root.
int replaceFile(const OfflineTable& files, const char* suffix,
                const std::vector<unsigned char>& bytes, FILE* log) {
  // The temporary file lies in the same directory, as rename cannot cross file systems. One left
  // by an interrupted run is simply truncated and reused.
  std::string target = files.path(suffix);
  std::string temp = target + ".norvcheck";
  struct stat model;
  bool haveModel =
      sysIo().stat(target.c_str(), &model) == 0 || sysIo().fstat(files.dataFd(), &model) == 0;
  int fd = sysIo().open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC, S_IRUSR | S_IWUSR);
  // Synced before the rename, so that after a crash the table's file name does not lead to content
  // that never reached the disk.
  bool ok = fd >= 0 && ioWriteAll(fd, bytes.data(), bytes.size()) == 0 && fsync(fd) == 0;
  if (ok && haveModel) {
    // Only root may give a file away; anyone else already owns what they create.
    if (geteuid() == 0 && fchown(fd, model.st_uid, model.st_gid) != 0) ok = false;
    // Follows the change of owner because chown may clear the set-id bits. The mask drops the file
    // type: 0100640 gives 0640.
    if (fchmod(fd, model.st_mode & 07777) != 0) ok = false;
  }
  if (fd >= 0) sysIo().close(fd);
  if (!ok || rename(temp.c_str(), target.c_str()) != 0) {
    fprintf(log, "%s: rewriting %s failed: %s\n", files.name().c_str(), target.c_str(),
            strerror(errno));
    // Comes after the message, which reads errno, as unlink may change it.
    sysIo().unlink(temp.c_str());
    return -1;
  }
  return 0;
}

// Sets every status above 1 to active, so the row's data is kept rather than lost as a hole. Only
// the file changes; `statuses` keeps the old bytes. Stops at the first failure, leaving earlier
// records already mended.
int fixStatuses(const OfflineTable& files, const std::vector<unsigned char>& statuses, FILE* log) {
  const unsigned char active = 1;
  for (size_t row = 0; row < statuses.size(); ++row) {
    if (statuses[row] <= 1) continue;
    // The status is the first byte of a record: record 2 of an 11-byte table has it at offset 22.
    off_t at = static_cast<off_t>(row) * files.recordLen();
    if (sysIo().lseek(files.dataFd(), at, SEEK_SET) < 0 ||
        ioWriteAll(files.dataFd(), &active, 1) != 0) {
      fprintf(log, "%s: record %zu: setting its status failed: %s\n", files.name().c_str(), row,
              strerror(errno));
      return -1;
    }
    fprintf(log, "%s: record %zu: status byte set to 1 (active)\n", files.name().c_str(), row);
  }
  return 0;
}

// Builds the whole key file in memory, one key record per data record, deleted ones included, so
// that record numbers stay the same in both files.
int rebuildKeys(const OfflineTable& files, FILE* log) {
  const size_t keyRecLen = static_cast<size_t>(files.keyRecordLen());
  std::vector<unsigned char> image;
  RecordReader rows(files.dataFd(), files.recordLen());
  while (const unsigned char* record = rows.next()) {
    size_t at = image.size();
    image.resize(at + keyRecLen);
    image[at] = record[0] != 0 ? 1 : 0;
    files.keyFromRow(record + 1, &image[at + 1]);
  }
  // A failed read leaves the image short; giving up before replaceFile keeps the old key file
  // instead of dropping the keys of unread rows.
  if (rows.failed() || replaceFile(files, "key", image, log) != 0) return -1;
  fprintf(log, "%s: key file rewritten from the rows (%zu records)\n", files.name().c_str(),
          image.size() / keyRecLen);
  return 0;
}

// Lists every deleted record once, in ascending order. Holes that no entry named before are
// thereby put on the stack as well.
int rebuildStack(const OfflineTable& files, const std::vector<unsigned char>& statuses, FILE* log) {
  std::vector<unsigned char> image;
  for (size_t row = 0; row < statuses.size(); ++row) {
    if (statuses[row] != 0) continue;
    for (int shift = 0; shift < 32; shift += 8)
      image.push_back(static_cast<unsigned char>(row >> shift));
  }
  if (replaceFile(files, "stk", image, log) != 0) return -1;
  fprintf(log, "%s: stack file rebuilt from the status bytes, holes: %zu\n", files.name().c_str(),
          image.size() / STACK_ENTRY_SIZE);
  return 0;
}

}  // namespace

void checkTable(const std::string& dir, const std::string& table, std::vector<Finding>* found) {
  OfflineTable files;
  if (files.open(dir.c_str(), table.c_str(), OFFLINE_READ_ONLY) != 0) {
    // A null definition means opening failed at the definition; otherwise the failure is put down
    // to the data file. Neither leaves anything for the other checks to read.
    add(found, files.def() == nullptr ? PART_DEF : PART_DATA, -1, files.error());
    return;
  }
  std::vector<unsigned char> statuses = readStatuses(files);
  checkDefinitionTail(files, found);
  checkData(files, statuses, found);
  checkKeys(files, found);
  checkStack(files, statuses, found);
}

// Works in order of dependence: definition and data file first, then the key and stack files
// derived from the rows. A failed step sets the result to -1 but does not stop later ones.
// PART_ROWS findings have no step here.
int repairTable(const std::string& dir, const std::string& table, const std::vector<Finding>& found,
                FILE* log) {
  OfflineTable files;
  // Nothing can be mended in a table that does not open, and this does not count as a failed
  // repair; the caller's second check reports the finding again.
  if (files.open(dir.c_str(), table.c_str(), OFFLINE_READ_WRITE) != 0) return 0;
  int status = 0;
  if (hasPart(found, PART_DEF)) {
    int defFd = sysIo().open(files.path("def").c_str(), O_RDWR, 0);
    if (defFd < 0 || cutTo(files, "def", defFd, DEF_RECORD_SIZE, log) != 0) status = -1;
    if (defFd >= 0) sysIo().close(defFd);
  }
  if (hasPart(found, PART_DATA)) {
    if (cutTo(files, "dat", files.dataFd(), files.recordLen(), log) != 0) status = -1;
  }
  std::vector<unsigned char> statuses = readStatuses(files);
  if (hasPart(found, PART_DATA) && fixStatuses(files, statuses, log) != 0) status = -1;
  // A cut data file changes what the key and stack files must say.
  if (files.keyField() >= 0 && (hasPart(found, PART_KEY) || hasPart(found, PART_DATA))) {
    // Replacing the file leaves the descriptor in `files` on the old one, so key or stack content
    // must not be read through `files` after this. The check that follows a repair opens the table
    // anew.
    if (rebuildKeys(files, log) != 0) status = -1;
  }
  // After a data finding an existing stack is rebuilt, but a missing one is not created.
  if (hasPart(found, PART_STACK) || (hasPart(found, PART_DATA) && files.stackFd() >= 0)) {
    for (unsigned char& s : statuses) s = s != 0 ? 1 : 0;
    if (rebuildStack(files, statuses, log) != 0) status = -1;
  }
  return status;
}
