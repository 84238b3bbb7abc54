// tools/norvcheck/table_check.cpp -- the checks and repairs of one table.
//
// Divisions: reporting helpers; the checks, file by file; the repairs.
#include "tools/norvcheck/table_check.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <unordered_map>

#include "server/base/text_format.h"
#include "server/records/query.h"
#include "server/storage/file_repair.h"
#include "server/storage/offline_table.h"
#include "server/storage/record_format.h"
#include "server/storage/storage_paths.h"
#include "server/storage/sys_io.h"
#include "server/storage/table_def.h"

// ---- reporting helpers ----

namespace {

const size_t FINDING_TEXT_LIMIT = 512;  // bytes of a report's text, its end included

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
  if (size > 0 && size % DEF_RECORD_SIZE != 0) {
    add(found, PART_DEF, -1,
        formatText(FINDING_TEXT_LIMIT, "definition file ends in a partial record of %lld bytes",
                   static_cast<long long>(size % DEF_RECORD_SIZE)));
  }
}

// Field names of the definition flagged PRIMARY KEY, in order.
std::vector<std::string> keyFieldNames(const OfflineTable& files) {
  std::vector<std::string> names;
  for (const FieldDesc* field : files.fields()) {
    if (field->flags & FLAG_PRIMARY_KEY) names.push_back(field->name);
  }
  return names;
}

void checkDefinitionKeys(const OfflineTable& files, std::vector<Finding>* found) {
  std::vector<std::string> names = keyFieldNames(files);
  for (size_t idx = 1; idx < names.size(); ++idx) {
    add(found, PART_DEF_KEY, -1,
        formatText(FINDING_TEXT_LIMIT, "field %s is flagged PRIMARY KEY as well as field %s",
                   names[idx].c_str(), names[0].c_str()));
  }
}

// 0 when the files fit the definition; else reports why and returns -1.
int checkFit(const OfflineTable& files, std::vector<Finding>* found) {
  FitVerdict verdict =
      checkFilesFit(files.dataFd(), files.keyFd(), files.layout(), files.slotOffsets(),
                    files.path(SUFFIX_DAT).c_str(), files.path(SUFFIX_KEY).c_str());
  if (verdict.fits) return 0;
  add(found, PART_LAYOUT, verdict.record, verdict.why);
  add(found, PART_LAYOUT, -1, "the files do not fit the definition; the table is not repaired");
  return -1;
}

void checkData(const OfflineTable& files, std::vector<Finding>* found) {
  off_t size = ioFileSize(files.dataFd());
  if (size % files.recordLen() != 0) {
    add(found, PART_DATA, size / files.recordLen(),
        formatText(FINDING_TEXT_LIMIT, "data file ends in a torn record (%lld of %lld bytes)",
                   static_cast<long long>(size % files.recordLen()),
                   static_cast<long long>(files.recordLen())));
  }
}

// Where the stray bytes after a row's CHAR key value start (an offset into the record), or -1
// when the key slot holds none.
int64_t strayKeyBytes(const OfflineTable& files, const unsigned char* record) {
  const RowLayout& layout = files.layout();
  if (layout.keyOffset < 0 || layout.keyType != TYPE_CHAR) return -1;
  const unsigned char* slot = recordPayload(record) + layout.keyOffset;
  if (record[0] == RECORD_DELETED || !slotPresent(slot)) return -1;
  const unsigned char* bytes = slotBytes(slot);
  size_t used = slotTextLen(bytes, layout.keyLen);
  for (size_t at = used; at < static_cast<size_t>(layout.keyLen); ++at) {
    if (bytes[at] != 0) return static_cast<int64_t>(bytes + used - record);
  }
  return -1;
}

void checkKeys(const OfflineTable& files, std::vector<Finding>* found) {
  if (files.keyField() < 0) return;
  if (files.keyFd() < 0) {
    add(found, PART_KEY, -1, "key file missing");
    return;
  }
  const int64_t keyRecLen = files.keyRecordLen();
  off_t keySize = ioFileSize(files.keyFd());
  if (keySize % keyRecLen != 0) {
    add(found, PART_KEY, keySize / keyRecLen,
        formatText(FINDING_TEXT_LIMIT, "key file ends in a torn record (%lld of %lld bytes)",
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
  std::unordered_map<std::string, Holders> holders;
  RecordReader rows(files.dataFd(), files.recordLen());
  RecordReader keys(files.keyFd(), keyRecLen);
  int64_t dataRecords = 0, keyRecords = 0;
  for (;;) {
    const unsigned char* record = rows.next();
    const unsigned char* key = keys.next();
    if (record != nullptr) ++dataRecords;
    if (key != nullptr) ++keyRecords;
    if (record == nullptr || key == nullptr) {
      // Count whatever remains of the longer file.
      while (record != nullptr && (record = rows.next()) != nullptr) ++dataRecords;
      while (key != nullptr && (key = keys.next()) != nullptr) ++keyRecords;
      break;
    }
    const int64_t row = rows.index();
    const bool rowActive = record[0] != 0;
    if (strayKeyBytes(files, record) >= 0) {
      add(found, PART_KEY_SLOT, row,
          formatText(FINDING_TEXT_LIMIT,
                     "key field %s holds a stray byte after the end of its value",
                     files.fields()[static_cast<size_t>(files.keyField())]->name));
    }
    const bool keyActive = key[0] != 0;
    files.keyFromRow(record + 1, rowKey.data());
    const bool sameValue = memcmp(rowKey.data(), key + 1, keyLen) == 0;
    if (rowActive != keyActive) {
      add(found, PART_KEY, row,
          formatText(FINDING_TEXT_LIMIT, "key record is %s but the row is %s",
                     keyActive ? "active" : "deleted", rowActive ? "active" : "deleted"));
    } else if (rowActive && !sameValue) {
      add(found, PART_KEY, row, "key value differs from the row's key field");
    }
    if (keyActive) {
      Holders& holder = holders[std::string(reinterpret_cast<const char*>(key + 1), keyLen)];
      if (holder.keyRecord < 0) {
        holder.keyRecord = row;
      } else if (!(rowActive && sameValue)) {
        // Two consistent records with one key are the rows' fault, reported below.
        add(found, PART_KEY, row,
            formatText(FINDING_TEXT_LIMIT, "active key record repeats the key of record %lld",
                       static_cast<long long>(holder.keyRecord)));
      }
    }
    if (rowActive) {
      Holders& holder = holders[std::string(reinterpret_cast<const char*>(rowKey.data()), keyLen)];
      if (holder.rowRecord < 0) {
        holder.rowRecord = row;
      } else {
        add(found, PART_ROWS, row,
            formatText(FINDING_TEXT_LIMIT,
                       "row holds the same primary key as record %lld (delete one of the two)",
                       static_cast<long long>(holder.rowRecord)));
      }
    }
  }
  if (dataRecords != keyRecords) {
    add(found, PART_KEY, -1,
        formatText(FINDING_TEXT_LIMIT, "key file has %lld records, data file %lld",
                   static_cast<long long>(keyRecords), static_cast<long long>(dataRecords)));
  }
}

void checkStack(const OfflineTable& files, const std::vector<unsigned char>& statuses,
                std::vector<Finding>* found) {
  if (files.stackFd() < 0) return;  // made on the table's first load
  off_t size = ioFileSize(files.stackFd());
  if (size % STACK_ENTRY_SIZE != 0) {
    add(found, PART_STACK, -1,
        formatText(FINDING_TEXT_LIMIT, "stack file ends in a partial entry of %lld bytes",
                   static_cast<long long>(size % STACK_ENTRY_SIZE)));
  }
  RecordReader entries(files.stackFd(), STACK_ENTRY_SIZE);
  std::unordered_map<uint32_t, int64_t> seen;  // record -> first entry naming it
  while (const unsigned char* at = entries.next()) {
    const uint32_t row = getStackEntry(at);
    const long long entry = static_cast<long long>(entries.index());
    if (row >= statuses.size()) {
      add(found, PART_STACK, row,
          formatText(FINDING_TEXT_LIMIT, "stack entry %lld names a record past the data file's end",
                     entry));
    } else if (statuses[row] != 0) {
      add(found, PART_STACK, row,
          formatText(FINDING_TEXT_LIMIT, "stack entry %lld names an active record", entry));
    }
    auto first = seen.emplace(row, entries.index());
    if (!first.second) {
      add(found, PART_STACK, row,
          formatText(FINDING_TEXT_LIMIT,
                     "stack entry %lld names the record again (first named by entry %lld)", entry,
                     static_cast<long long>(first.first->second)));
    }
  }
}

// ---- the repairs ----

// Cuts the file to whole units of `unit` bytes; the cut bytes go to its side file.
int cutTo(const OfflineTable& files, const char* suffix, int fd, int64_t unit, FILE* log) {
  std::string path = files.path(suffix);
  int64_t cut = cutToWholeRecords(fd, path.c_str(), unit);
  if (cut < 0) {
    fprintf(log, "%s: cutting %s failed: %s\n", files.name().c_str(), path.c_str(),
            strerror(errno));
    return -1;
  }
  if (cut == 0) return 0;
  fprintf(log, "%s: cut %lld bytes of torn tail from %s, kept in %s\n", files.name().c_str(),
          static_cast<long long>(cut), path.c_str(), sideFilePath(path.c_str()).c_str());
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

// Of the fields flagged PRIMARY KEY, the one whose values the key file holds: the only one for
// which more than half of the active rows find their key record. -1 when none or several do.
int fieldTheKeyFileHolds(const OfflineTable& files) {
  int chosen = -1;
  for (size_t idx = 0; idx < files.fields().size(); ++idx) {
    const FieldDesc* field = files.fields()[idx];
    if ((field->flags & FLAG_PRIMARY_KEY) == 0 || files.keyFd() < 0) continue;
    const int offset = files.slotOffsets()[idx];
    std::vector<unsigned char> expected(static_cast<size_t>(field->length));
    RecordReader rows(files.dataFd(), files.recordLen());
    RecordReader keys(files.keyFd(), recordLength(field->length));
    int64_t active = 0, held = 0;
    while (const unsigned char* record = rows.next()) {
      const unsigned char* key = keys.next();
      if (record[0] == RECORD_DELETED) continue;
      ++active;
      keyOfRow(recordPayload(record), offset, field->length, field->type, expected.data());
      if (key != nullptr && key[0] != RECORD_DELETED &&
          memcmp(key + 1, expected.data(), expected.size()) == 0) {
        ++held;
      }
    }
    if (active == 0 || held * 2 <= active) continue;
    if (chosen >= 0) return -1;
    chosen = static_cast<int>(idx);
  }
  return chosen;
}

// Takes the PRIMARY KEY flag off every field but the one the key file holds.
int mendKeyFlags(const OfflineTable& files, FILE* log) {
  int keep = fieldTheKeyFileHolds(files);
  if (keep < 0) {
    fprintf(log, "%s: the key file holds none of the fields flagged PRIMARY KEY, or several\n",
            files.name().c_str());
    return -1;
  }
  // The whole file, records past the ones the engine reads included: a repair drops no byte.
  off_t size = fileSize(files.path(SUFFIX_DEF));
  if (size < 0) return -1;
  std::vector<unsigned char> image(static_cast<size_t>(size));
  int fd = sysIo().open(files.path(SUFFIX_DEF).c_str(), O_RDONLY, 0);
  ssize_t got = fd >= 0 ? ioReadAll(fd, image.data(), image.size()) : -1;
  if (fd >= 0) sysIo().close(fd);
  if (got != static_cast<ssize_t>(image.size())) return -1;
  for (size_t idx = 0; idx < files.fields().size(); ++idx) {
    const FieldDesc* field = files.fields()[idx];
    if ((field->flags & FLAG_PRIMARY_KEY) == 0 || static_cast<int>(idx) == keep) continue;
    // The flags word is little-endian: the PRIMARY KEY bit lies in its first byte.
    image[idx * DEF_RECORD_SIZE + DEF_OFF_FLAGS] &= static_cast<unsigned char>(~FLAG_PRIMARY_KEY);
    fprintf(log, "%s: PRIMARY KEY flag taken off field %s (the key file holds field %s)\n",
            files.name().c_str(), field->name, files.fields()[static_cast<size_t>(keep)]->name);
  }
  return replaceFile(files, SUFFIX_DEF, image, log);
}

// Sets the bytes after the end of each active row's CHAR key value to NUL.
int clearStrayKeyBytes(const OfflineTable& files, FILE* log) {
  RecordReader rows(files.dataFd(), files.recordLen());
  const int64_t slotEnd = 1 + files.layout().keyOffset + 1 + files.keyLen();
  while (const unsigned char* record = rows.next()) {
    int64_t from = strayKeyBytes(files, record);
    if (from < 0) continue;
    std::vector<unsigned char> zeros(static_cast<size_t>(slotEnd - from), 0);
    off_t at = static_cast<off_t>(recordOffset(rows.index(), files.rowLen()) + from);
    if (ioPwriteAll(files.dataFd(), zeros.data(), zeros.size(), at) != 0) {
      fprintf(log, "%s: record %lld: clearing the key field failed: %s\n", files.name().c_str(),
              static_cast<long long>(rows.index()), strerror(errno));
      return -1;
    }
    fprintf(log, "%s: record %lld: stray bytes after the key value cleared\n", files.name().c_str(),
            static_cast<long long>(rows.index()));
  }
  return rows.failed() ? -1 : 0;
}

int rebuildKeys(const OfflineTable& files, FILE* log) {
  const size_t keyRecLen = static_cast<size_t>(files.keyRecordLen());
  std::vector<unsigned char> image;
  RecordReader rows(files.dataFd(), files.recordLen());
  while (const unsigned char* record = rows.next()) {
    size_t at = image.size();
    image.resize(at + keyRecLen);
    keyRecordOfRecord(record, files.layout(), &image[at]);
  }
  if (rows.failed() || replaceFile(files, SUFFIX_KEY, image, log) != 0) return -1;
  fprintf(log, "%s: key file rewritten from the rows (%zu records)\n", files.name().c_str(),
          image.size() / keyRecLen);
  return 0;
}

int rebuildStack(const OfflineTable& files, FILE* log) {
  std::vector<unsigned char> image = stackFromStatuses(readStatuses(files));
  if (replaceFile(files, SUFFIX_STK, image, log) != 0) return -1;
  fprintf(log, "%s: stack file rebuilt from the status bytes, holes: %zu\n", files.name().c_str(),
          image.size() / STACK_ENTRY_SIZE);
  return 0;
}

}  // namespace

void checkTable(const std::string& dir, const std::string& table, std::vector<Finding>* found) {
  OfflineTable files;
  if (files.open(dir.c_str(), table.c_str(), OFFLINE_READ_ONLY) != 0) {
    add(found, files.def() == nullptr ? PART_DEF : PART_DATA, -1, files.error());
    return;
  }
  checkDefinitionTail(files, found);
  checkDefinitionKeys(files, found);
  if (checkFit(files, found) != 0) return;
  std::vector<unsigned char> statuses = readStatuses(files);
  checkData(files, found);
  checkKeys(files, found);
  checkStack(files, statuses, found);
}

int repairTable(const std::string& dir, const std::string& table, const std::vector<Finding>& found,
                FILE* log) {
  if (hasPart(found, PART_LAYOUT)) {
    fprintf(log, "%s: the files do not fit the definition: nothing repaired\n", table.c_str());
    return -1;
  }
  int status = 0;
  {
    // The definition first: what it says decides every other repair.
    OfflineTable files;
    if (files.open(dir.c_str(), table.c_str(), OFFLINE_READ_WRITE) != 0) return 0;
    if (hasPart(found, PART_DEF)) {
      int defFd = sysIo().open(files.path(SUFFIX_DEF).c_str(), O_RDWR, 0);
      if (defFd < 0 || cutTo(files, SUFFIX_DEF, defFd, DEF_RECORD_SIZE, log) != 0) status = -1;
      if (defFd >= 0) sysIo().close(defFd);
    }
    if (hasPart(found, PART_DEF_KEY) && mendKeyFlags(files, log) != 0) return -1;
  }
  OfflineTable files;
  if (files.open(dir.c_str(), table.c_str(), OFFLINE_READ_WRITE) != 0) return -1;
  if (hasPart(found, PART_DATA)) {
    if (cutTo(files, SUFFIX_DAT, files.dataFd(), files.recordLen(), log) != 0) status = -1;
  }
  if (hasPart(found, PART_KEY_SLOT) && clearStrayKeyBytes(files, log) != 0) status = -1;
  // A cut data file or a changed key field changes what the key and stack files must say.
  bool rowsChanged =
      hasPart(found, PART_DATA) || hasPart(found, PART_KEY_SLOT) || hasPart(found, PART_DEF_KEY);
  if (files.layout().keyOffset >= 0 && (hasPart(found, PART_KEY) || rowsChanged)) {
    if (rebuildKeys(files, log) != 0) status = -1;
  }
  if (hasPart(found, PART_STACK) || (hasPart(found, PART_DATA) && files.stackFd() >= 0)) {
    if (rebuildStack(files, log) != 0) status = -1;
  }
  return status;
}
