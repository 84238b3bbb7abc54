// server/storage/key_index_file.cpp -- writing a key index out at a clean stop and reading it
// back at start-up, under the trust check described in key_index_file.h.
//
// Layout (host byte order; the file never leaves the machine that wrote it): a Header, then
// the hashes (4 bytes per record), the links (4 bytes per record) and the bucket heads (4 bytes
// per bucket) of key_index.h's arrays.
#include "server/storage/key_index_file.h"

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>

#include "server/base/debug.h"
#include "server/base/error_text.h"
#include "server/storage/journal.h"
#include "server/storage/key_index.h"
#include "server/storage/owned.h"
#include "server/storage/record_format.h"
#include "server/storage/storage_paths.h"
#include "server/storage/sys_io.h"
#include "server/storage/table_def.h"

namespace {

enum : uint32_t { KIX_VERSION = 1 };
const char KIX_MAGIC[8] = {'n', 'o', 'r', 'v', 'k', 'i', 'x', '\n'};
enum { STAMPED_FILES = 3, WAIT_STEPS = 50 };  // the clock waited for in 1 ms steps at most
const char* const STAMPED_SUFFIXES[STAMPED_FILES] = {SUFFIX_DEF, SUFFIX_DAT, SUFFIX_KEY};
enum { KEY_FILE_AT = 2 };  // the key file's place in STAMPED_SUFFIXES

// What identifies one state of a file.
struct FileStamp {
  uint64_t device;
  uint64_t inode;
  int64_t size;
  int64_t modifiedSec;
  int64_t modifiedNsec;
  int64_t changedSec;
  int64_t changedNsec;
};

struct Header {
  char magic[8];
  uint32_t version;
  uint32_t keyLen;
  FileStamp files[STAMPED_FILES];
  int64_t target;  // key records of the key file
  uint64_t rows;
  uint64_t buckets;
  uint64_t checksum;  // of the header (with this field 0) and the arrays
};

FileStamp stampOf(const struct stat& st) {
  FileStamp stamp;
  memset(&stamp, 0, sizeof stamp);
  stamp.device = static_cast<uint64_t>(st.st_dev);
  stamp.inode = static_cast<uint64_t>(st.st_ino);
  stamp.size = static_cast<int64_t>(st.st_size);
  stamp.modifiedSec = static_cast<int64_t>(st.st_mtim.tv_sec);
  stamp.modifiedNsec = static_cast<int64_t>(st.st_mtim.tv_nsec);
  stamp.changedSec = static_cast<int64_t>(st.st_ctim.tv_sec);
  stamp.changedNsec = static_cast<int64_t>(st.st_ctim.tv_nsec);
  return stamp;
}

bool sameStamp(const FileStamp& a, const FileStamp& b) { return memcmp(&a, &b, sizeof a) == 0; }

// a earlier than b.
bool earlier(int64_t aSec, int64_t aNsec, int64_t bSec, int64_t bNsec) {
  return aSec < bSec || (aSec == bSec && aNsec < bNsec);
}

// The stamps the table's three files show now; false when one cannot be read.
bool currentStamps(const char* db, const char* table, FileStamp* stamps) {
  for (int i = 0; i < STAMPED_FILES; ++i) {
    char path[STORAGE_PATH_SIZE];
    struct stat st;
    if (sysIo().stat(tableFilePath(path, sizeof path, db, table, STAMPED_SUFFIXES[i]), &st) != 0)
      return false;
    stamps[i] = stampOf(st);
  }
  return true;
}

// Whether every recorded change time is earlier than the .kix file's modification time.
bool changedBefore(const FileStamp* stamps, const struct stat& kix) {
  for (int i = 0; i < STAMPED_FILES; ++i) {
    if (!earlier(stamps[i].changedSec, stamps[i].changedNsec, kix.st_mtim.tv_sec,
                 kix.st_mtim.tv_nsec))
      return false;
  }
  return true;
}

// A running checksum over whole 8-byte words and a tail (the arrays and header are multiples of
// 4 bytes).
struct Checksum {
  uint64_t value = 0x243f6a8885a308d3ull;
  void add(const void* data, size_t bytes) {
    const unsigned char* at = static_cast<const unsigned char*>(data);
    for (; bytes >= 8; at += 8, bytes -= 8) {
      uint64_t word;
      memcpy(&word, at, 8);
      mix(word);
    }
    uint64_t tail = 0;
    if (bytes > 0) memcpy(&tail, at, bytes);  // an empty array may have no storage at all
    mix(tail ^ (static_cast<uint64_t>(bytes) << 56));
  }
  void mix(uint64_t word) {
    value ^= word;
    value *= 0x9e3779b97f4a7c15ull;
    value ^= value >> 29;
  }
};

size_t arrayBytes(uint64_t rows, uint64_t buckets) {
  return static_cast<size_t>(rows) * (sizeof(uint32_t) + sizeof(int32_t)) +
         static_cast<size_t>(buckets) * sizeof(int32_t);
}

uint64_t checksumOf(Header header, const KeyIndexView& view) {
  header.checksum = 0;
  Checksum sum;
  sum.add(&header, sizeof header);
  sum.add(view.hashes, view.rows * sizeof(uint32_t));
  sum.add(view.links, view.rows * sizeof(int32_t));
  sum.add(view.heads, view.buckets * sizeof(int32_t));
  return sum.value;
}

char* kixPath(char* buf, size_t size, const char* db, const char* table) {
  return tableFilePath(buf, size, db, table, SUFFIX_KIX);
}

void removeFile(const char* path) {
  if (sysIo().unlink(path) != 0 && errno != ENOENT) sysFailure("unlink", path);
}

// The header of the table's .kix file and the file's own status; false when it has none that
// could be trusted by its look (magic, version, key length, size).
bool readHeader(int fd, int keyLen, Header* header, struct stat* st) {
  if (sysIo().fstat(fd, st) != 0) return false;
  if (ioPreadAll(fd, header, sizeof *header, 0) != static_cast<ssize_t>(sizeof *header))
    return false;
  if (memcmp(header->magic, KIX_MAGIC, sizeof KIX_MAGIC) != 0 || header->version != KIX_VERSION ||
      header->keyLen != static_cast<uint32_t>(keyLen) || header->rows > 0x7fffffffu ||
      header->buckets > (uint64_t(1) << 31))
    return false;
  return static_cast<uint64_t>(st->st_size) ==
         sizeof *header + arrayBytes(header->rows, header->buckets);
}

// Whether the header describes the table's files as they are now.
bool describesFiles(const Header& header, const struct stat& kix, const FileStamp* now,
                    int keyLen) {
  for (int i = 0; i < STAMPED_FILES; ++i) {
    if (!sameStamp(header.files[i], now[i])) return false;
  }
  return changedBefore(header.files, kix) &&
         header.target == wholeRecords(now[KEY_FILE_AT].size, keyLen);
}

// Reads the arrays that follow the header into place; true when they are whole and their
// checksum matches.
bool readArrays(int fd, const Header& header, const KeyIndexArrays& arrays) {
  off_t at = static_cast<off_t>(sizeof header);
  const size_t sizes[3] = {arrays.rows * sizeof(uint32_t), arrays.rows * sizeof(int32_t),
                           arrays.buckets * sizeof(int32_t)};
  void* const places[3] = {arrays.hashes, arrays.links, arrays.heads};
  for (int i = 0; i < 3; ++i) {
    if (ioPreadAll(fd, places[i], sizes[i], at) != static_cast<ssize_t>(sizes[i])) return false;
    at += static_cast<off_t>(sizes[i]);
  }
  KeyIndexView view{arrays.hashes, arrays.links, arrays.rows, arrays.heads, arrays.buckets};
  return checksumOf(header, view) == header.checksum;
}

int64_t nowNs(clockid_t clock) {
  struct timespec ts;
  clock_gettime(clock, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

// Waits until the clock file times come from has passed every change time in `stamps`, so that
// a file written now has a later modification time. False when it did not within the bound.
bool waitPastChanges(const FileStamp* stamps) {
  int64_t latest = 0;
  for (int i = 0; i < STAMPED_FILES; ++i) {
    int64_t changed = stamps[i].changedSec * 1000000000 + stamps[i].changedNsec;
    if (changed > latest) latest = changed;
  }
  for (int step = 0; nowNs(CLOCK_REALTIME_COARSE) <= latest; ++step) {
    if (step == WAIT_STEPS) return false;
    struct timespec pause = {0, 1000000};
    nanosleep(&pause, nullptr);
  }
  return true;
}

// Writes one index's file whole under the temporary name and renames it into place. 0 or -1.
int writeIndexFile(const char* db, const char* table, int keyLen, int64_t records,
                   const KeyIndex* index, const FileStamp* stamps) {
  char path[STORAGE_PATH_SIZE], temp[STORAGE_PATH_SIZE];
  kixPath(path, sizeof path, db, table);
  tableFilePath(temp, sizeof temp, db, table, SUFFIX_NEW_KIX);
  KeyIndexView view = keyIndexView(index);
  Header header;
  memset(&header, 0, sizeof header);
  memcpy(header.magic, KIX_MAGIC, sizeof KIX_MAGIC);
  header.version = KIX_VERSION;
  header.keyLen = static_cast<uint32_t>(keyLen);
  for (int i = 0; i < STAMPED_FILES; ++i) header.files[i] = stamps[i];
  header.target = records;
  header.rows = view.rows;
  header.buckets = view.buckets;
  header.checksum = checksumOf(header, view);

  sysIo().umask(0);
  OwnedFd fd(sysIo().open(temp, O_WRONLY | O_CREAT | O_TRUNC, S_IRUSR | S_IWUSR));
  if (!fd.valid()) return sysFailure("open", temp);
  struct stat written;
  bool ok = ioWriteAll(fd.get(), &header, sizeof header) == 0 &&
            ioWriteAll(fd.get(), view.hashes, view.rows * sizeof(uint32_t)) == 0 &&
            ioWriteAll(fd.get(), view.links, view.rows * sizeof(int32_t)) == 0 &&
            ioWriteAll(fd.get(), view.heads, view.buckets * sizeof(int32_t)) == 0;
  if (!ok) sysFailure("write", temp);
  // The check a reader makes must hold for the file as written, or it is not worth keeping.
  ok = ok && sysIo().fstat(fd.get(), &written) == 0 && changedBefore(stamps, written) &&
       (!syncFull() || sysIo().fsync(fd.get()) == 0);
  fd.reset();
  if (!ok || sysIo().rename(temp, path) != 0) {
    if (ok) sysFailure("rename", temp);
    removeFile(temp);
    removeFile(path);
    return -1;
  }
  return 0;
}

// Saves one complete index unless its file already describes the table's files.
void saveIndex(const char* db, const char* table, const KeyIndex* index) {
  if (!keyIndexComplete(index) || journalTableBroken(db, table)) return;
  FileStamp stamps[STAMPED_FILES];
  if (!currentStamps(db, table, stamps)) return;
  int keyLen = 0;
  FieldDesc* def = readTableDef(table, nullptr, db, &keyLen);
  if (def == nullptr) return;
  freeTableDef(def);
  // A complete index covers every key record the file holds, the later ones entered as they
  // were written.
  int64_t records = wholeRecords(stamps[KEY_FILE_AT].size, keyLen);
  if (keyLen <= 0 || keyIndexView(index).rows > static_cast<size_t>(records)) return;
  char path[STORAGE_PATH_SIZE];
  OwnedFd kept(sysIo().open(kixPath(path, sizeof path, db, table), O_RDONLY, 0));
  Header header;
  struct stat st;
  if (kept.valid() && readHeader(kept.get(), keyLen, &header, &st) &&
      describesFiles(header, st, stamps, keyLen))
    return;
  kept.reset();
  if (!waitPastChanges(stamps)) {
    removeFile(path);
    return;
  }
  if (writeIndexFile(db, table, keyLen, records, index, stamps) != 0)
    debugPrint(DEBUG_ERROR, "Table %s of %s: couldn't keep its key index for the next start\n",
               table, db);
}

}  // namespace

void saveKeyIndexFiles() {
  forEachKeyIndex([](const char* db, const char* table, const KeyIndex* index) {
    saveIndex(db, table, index);
  });
}

bool restoreKeyIndexFile(const char* db, const char* table, int keyLen) {
  char path[STORAGE_PATH_SIZE];
  kixPath(path, sizeof path, db, table);
  OwnedFd fd(sysIo().open(path, O_RDONLY, 0));
  if (!fd.valid()) return false;
  Header header;
  struct stat st;
  FileStamp now[STAMPED_FILES];
  bool filled = false;
  bool trusted = readHeader(fd.get(), keyLen, &header, &st) && currentStamps(db, table, now) &&
                 describesFiles(header, st, now, keyLen);
  if (trusted) {
    // Read and summed only when the index fits the budget; an index that does not is built on
    // demand as before, and the header alone vouches for the files.
    KeyIndex* index =
        restoreKeyIndex(db, table, header.target, static_cast<size_t>(header.rows),
                        static_cast<size_t>(header.buckets), [&](const KeyIndexArrays& arrays) {
                          filled = true;
                          return readArrays(fd.get(), header, arrays);
                        });
    trusted = !filled || index != nullptr;
  }
  fd.reset();
  // A file whose stamps match but whose arrays are damaged would be kept by the next clean
  // stop: it goes. One that no longer describes the files is left as it is (it can never
  // match them again, and the tree stays as the start found it); the next clean stop replaces
  // it.
  if (filled && !trusted) removeFile(path);
  return trusted;
}

void forgetKeyIndexFile(const char* db, const char* table) {
  char path[STORAGE_PATH_SIZE];
  removeFile(tableFilePath(path, sizeof path, db, table, SUFFIX_KIX));
  removeFile(tableFilePath(path, sizeof path, db, table, SUFFIX_NEW_KIX));
}
