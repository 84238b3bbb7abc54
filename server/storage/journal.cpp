// server/storage/journal.cpp -- the statement journal: kept operations, commit, undo, play-back.
//
// Divisions: NORV_SYNC; record encoding; the journal file; the running statement; play-back.
#include "server/storage/journal.h"

#include <errno.h>
#include <fcntl.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <vector>

#include "server/base/error_text.h"
#include "server/base/settings.h"
#include "server/storage/dir_scan.h"
#include "server/storage/owned.h"
#include "server/storage/storage_paths.h"
#include "server/storage/sys_io.h"
#include "server/storage/table_admin.h"
#include "server/storage/table_cache.h"

// ---- NORV_SYNC ----

namespace {

std::atomic<int> syncMode{-1};  // -1 not read yet, 0 off, 1 full

int parseSync(const char* text) {
  if (text == nullptr || *text == '\0' || strcmp(text, "full") == 0) return 1;
  if (strcmp(text, "off") == 0) return 0;
  return -1;
}

}  // namespace

int loadSyncSetting() {
  const char* text = settingSyncText();
  int mode = parseSync(text);
  if (mode < 0) {
    fprintf(stderr, "Unknown NORV_SYNC value \"%s\" (full or off)\n", text);
    return -1;
  }
  syncMode = mode;
  return 0;
}

int syncFull() {
  int mode = syncMode.load(std::memory_order_relaxed);
  if (mode < 0) {
    mode = parseSync(settingSyncText());
    if (mode < 0) mode = 1;
    syncMode = mode;
  }
  return mode;
}

// ---- record encoding ----

namespace {

enum RecordType : unsigned char {
  REC_WRITE = 1,
  REC_TRUNCATE = 2,
  REC_COMMIT = 3,
  REC_ABORT = 4,
  REC_RESET = 5,
  REC_PATCH = 6,  // a write given by the runs of bytes it changes (see encodeRecord)
};
enum : unsigned char { COMMIT_DURABLE = 1 };
const char JOURNAL_FILE[] = "norvd.jnl";
enum { RECORD_HEAD = 4 + 4 + 8 + 1 + 1 + 8 };

// CRC-32 (the zlib polynomial), eight bytes a step: table[k][b] is the CRC of byte b followed
// by k zero bytes.
struct CrcTables {
  uint32_t table[8][256];
};

CrcTables makeCrcTables() {
  CrcTables t{};
  for (uint32_t i = 0; i < 256; ++i) {
    uint32_t c = i;
    for (int bit = 0; bit < 8; ++bit) c = (c & 1) != 0 ? 0xEDB88320u ^ (c >> 1) : c >> 1;
    t.table[0][i] = c;
  }
  for (uint32_t i = 0; i < 256; ++i) {
    for (int k = 1; k < 8; ++k) {
      uint32_t c = t.table[k - 1][i];
      t.table[k][i] = t.table[0][c & 0xFF] ^ (c >> 8);
    }
  }
  return t;
}

uint32_t crc32Of(const unsigned char* at, size_t n) {
  static const CrcTables tables = makeCrcTables();
  const auto& t = tables.table;
  uint32_t c = 0xFFFFFFFFu;
  for (; n >= 8; n -= 8, at += 8) {
    uint32_t low = c ^ (uint32_t(at[0]) | uint32_t(at[1]) << 8 | uint32_t(at[2]) << 16 |
                        uint32_t(at[3]) << 24);
    c = t[7][low & 0xFF] ^ t[6][(low >> 8) & 0xFF] ^ t[5][(low >> 16) & 0xFF] ^ t[4][low >> 24] ^
        t[3][at[4]] ^ t[2][at[5]] ^ t[1][at[6]] ^ t[0][at[7]];
  }
  for (; n > 0; --n, ++at) c = t[0][(c ^ *at) & 0xFF] ^ (c >> 8);
  return c ^ 0xFFFFFFFFu;
}

void putU(std::vector<unsigned char>& out, uint64_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<unsigned char>(value >> (8 * i)));
}

uint64_t getU(const unsigned char* at, int bytes) {
  uint64_t value = 0;
  for (int i = 0; i < bytes; ++i) value |= static_cast<uint64_t>(at[i]) << (8 * i);
  return value;
}

// One table-file change and the bytes it replaces.
struct Op {
  std::string path;  // relative to the installation root
  int fd = -1;       // -1 in play-back
  JournalOpKind kind = JOURNAL_DATA;
  bool truncate = false;
  off_t at = 0;                      // write: where; truncate: the new size
  off_t oldSize = 0;                 // the file's size before
  std::vector<unsigned char> bytes;  // write: the new bytes (let go once applied)
  size_t length = 0;                 // write: how many bytes it writes
  std::vector<unsigned char> old;    // the bytes replaced (write: those inside oldSize; truncate:
                                     // the cut tail)
};

// A run of a write's bytes that differ from the bytes they replace: [from, to) of the write.
struct Run {
  size_t from;
  size_t to;
};

// Equal bytes shorter than this between two changed ones stay inside one run: a run's own
// offset and length cost eight.
enum { RUN_JOIN_GAP = 8 };

// The runs in which `now` differs from `was` (n bytes each), within the budget of `most`
// encoded bytes; false when they would take more.
bool changedRuns(const unsigned char* now, const unsigned char* was, size_t n, size_t most,
                 std::vector<Run>* runs) {
  size_t cost = 0;
  size_t i = 0;
  while (i < n) {
    while (i + 8 <= n && memcmp(now + i, was + i, 8) == 0) i += 8;
    while (i < n && now[i] == was[i]) ++i;
    if (i == n) break;
    size_t end = i + 1;
    for (size_t j = end; j < n && j - end < RUN_JOIN_GAP; ++j) {
      if (now[j] != was[j]) end = j + 1;
    }
    runs->push_back(Run{i, end});
    cost += 8 + 2 * (end - i);
    if (cost > most) return false;
    i = end;
  }
  return true;
}

void putOpHead(std::vector<unsigned char>& out, const Op& op, uint64_t first, uint64_t second) {
  putU(out, op.path.size(), 2);
  out.insert(out.end(), op.path.begin(), op.path.end());
  putU(out, static_cast<uint64_t>(op.at), 8);
  putU(out, static_cast<uint64_t>(op.oldSize), 8);
  putU(out, first, 4);
  putU(out, second, 4);
}

// Appends one record; `op` null for commit, abort and reset. A write inside the file whose new
// bytes differ from the old in a few places (a DELETE's status bytes over a buffer-full of
// records, an UPDATE of one field) goes as REC_PATCH: the write's length and the changed runs
// (offset, length, new bytes, old bytes) in place of both images whole.
void encodeRecord(std::vector<unsigned char>& out, uint64_t seq, RecordType type,
                  unsigned char flags, uint64_t statement, const Op* op) {
  std::vector<Run> runs;
  bool patch = type == REC_WRITE && op != nullptr && op->length > 0 &&
               op->old.size() == op->length && op->bytes.size() == op->length &&
               changedRuns(op->bytes.data(), op->old.data(), op->length, 2 * op->length - 1, &runs);
  size_t start = out.size();
  putU(out, 0, 4);
  putU(out, 0, 4);
  putU(out, seq, 8);
  out.push_back(patch ? REC_PATCH : type);
  out.push_back(flags);
  putU(out, statement, 8);
  if (patch) {
    putOpHead(out, *op, op->length, runs.size());
    for (const Run& run : runs) {
      putU(out, run.from, 4);
      putU(out, run.to - run.from, 4);
      auto from = static_cast<ptrdiff_t>(run.from);
      auto to = static_cast<ptrdiff_t>(run.to);
      out.insert(out.end(), op->bytes.begin() + from, op->bytes.begin() + to);
      out.insert(out.end(), op->old.begin() + from, op->old.begin() + to);
    }
  } else if (op != nullptr) {
    putOpHead(out, *op, op->bytes.size(), op->old.size());
    out.insert(out.end(), op->bytes.begin(), op->bytes.end());
    out.insert(out.end(), op->old.begin(), op->old.end());
  }
  uint64_t length = out.size() - start;
  for (int i = 0; i < 4; ++i) out[start + i] = static_cast<unsigned char>(length >> (8 * i));
  uint32_t crc = crc32Of(out.data() + start + 8, length - 8);
  for (int i = 0; i < 4; ++i) out[start + 4 + i] = static_cast<unsigned char>(crc >> (8 * i));
}

struct Record {
  uint64_t seq = 0;
  RecordType type = REC_RESET;
  unsigned char flags = 0;
  uint64_t statement = 0;
  std::vector<Op> ops;  // a write or truncation: one; a patch: one write per run
};

// The runs of a REC_PATCH record at p[pos, length) as writes of `op`'s file. false when they do
// not fill the record exactly or leave the write.
bool decodeRuns(const unsigned char* p, size_t pos, size_t length, const Op& op, size_t runs,
                std::vector<Op>* out) {
  for (size_t i = 0; i < runs; ++i) {
    if (length - pos < 8) return false;
    size_t from = getU(p + pos, 4);
    size_t n = getU(p + pos + 4, 4);
    pos += 8;
    if (from > op.length || n > op.length - from || length - pos < 2 * n) return false;
    Op piece = op;
    piece.at = op.at + static_cast<off_t>(from);
    piece.length = n;
    piece.bytes.assign(p + pos, p + pos + n);
    piece.old.assign(p + pos + n, p + pos + 2 * n);
    pos += 2 * n;
    out->push_back(std::move(piece));
  }
  return pos == length;
}

// Decodes the record at `at` of `data`; its length, or 0 when none is there.
size_t decodeRecord(const std::vector<unsigned char>& data, size_t at, Record* record) {
  if (data.size() - at < RECORD_HEAD) return 0;
  const unsigned char* p = data.data() + at;
  uint64_t length = getU(p, 4);
  if (length < RECORD_HEAD || length > data.size() - at) return 0;
  if (getU(p + 4, 4) != crc32Of(p + 8, length - 8)) return 0;
  record->seq = getU(p + 8, 8);
  record->type = static_cast<RecordType>(p[16]);
  record->flags = p[17];
  record->statement = getU(p + 18, 8);
  if (record->type != REC_WRITE && record->type != REC_TRUNCATE && record->type != REC_PATCH)
    return length;
  size_t pos = RECORD_HEAD;
  if (length < pos + 2) return 0;
  size_t pathLen = getU(p + pos, 2);
  pos += 2;
  if (length < pos + pathLen + 24) return 0;
  Op op;
  op.path.assign(reinterpret_cast<const char*>(p + pos), pathLen);
  pos += pathLen;
  op.truncate = record->type == REC_TRUNCATE;
  op.kind = static_cast<JournalOpKind>(record->flags);
  op.at = static_cast<off_t>(getU(p + pos, 8));
  op.oldSize = static_cast<off_t>(getU(p + pos + 8, 8));
  size_t newLen = getU(p + pos + 16, 4);
  size_t oldLen = getU(p + pos + 20, 4);
  pos += 24;
  if (record->type == REC_PATCH) {
    op.length = newLen;
    return decodeRuns(p, pos, length, op, oldLen, &record->ops) ? length : 0;
  }
  if (length != pos + newLen + oldLen) return 0;
  op.bytes.assign(p + pos, p + pos + newLen);
  op.length = newLen;
  op.old.assign(p + pos + newLen, p + pos + newLen + oldLen);
  record->ops.push_back(std::move(op));
  return length;
}

// ---- applying and taking back one operation ----

int applyOp(const Op& op, int fd) {
  if (op.truncate) return sysIo().ftruncate(fd, op.at);
  return ioPwriteAll(fd, op.bytes.data(), op.bytes.size(), op.at);
}

int undoOp(const Op& op, int fd) {
  if (op.truncate) return ioPwriteAll(fd, op.old.data(), op.old.size(), op.at);
  if (!op.old.empty() && ioPwriteAll(fd, op.old.data(), op.old.size(), op.at) != 0) return -1;
  off_t end = op.at + static_cast<off_t>(op.length);
  if (op.oldSize < end && sysIo().ftruncate(fd, op.oldSize) != 0) return -1;
  return 0;
}

// ---- the journal file ----

// One database's journal, norvdb/<db>/norvd.jnl.
struct JournalFile {
  int fd = -1;
  std::string path;
  off_t pos = 0;   // where the next record goes
  off_t size = 0;  // bytes the file holds
  uint64_t nextSeq = 1;
  // Group commit: bytes ever written through this journal (a count, not a position, so that a
  // restart does not move it) and how many of them a finished sync covers. One thread syncs at a
  // time; those whose records the running sync did not cover wait for the next.
  uint64_t written = 0;
  uint64_t durable = 0;
  uint64_t failedUpTo = 0;  // a sync failed: nothing written up to here may count as durable
  bool syncing = false;
  int logging = 0;                // statements with records in it that have not ended
  bool checkpointWanted = false;  // a restart waits for `logging` to reach 0; no one new logs
  // Committed statements whose table writes wait for the sync of their records, in journal
  // order (see "Deferred commits" below); and whether a sync or such a write has failed, after
  // which nothing more commits in this database until the server restarts.
  std::deque<std::shared_ptr<struct PendingCommit>> pending;
  bool broken = false;
};

// A statement committed under full sync by a worker: its records are written, its table writes
// wait here until a sync covers the records (the thread that syncs makes them, in order), and
// meanwhile the next writers of its tables read through them.
struct PendingCommit {
  std::vector<Op> ops;  // with their new bytes
  uint64_t upTo = 0;    // the journal's written count once its records were in
  bool failed = false;  // its table writes could not all be made
};

// Everything below but the running statement is shared by the threads that run statements and
// guarded by journalMutex; journalChanged tells waiters that a sync ended, a statement left a
// journal or a checkpoint finished.
std::mutex journalMutex;
std::condition_variable journalChanged;
std::map<std::string, JournalFile> journals;   // by database
bool allPlayedBack = false;                    // the server has finished every journal left
std::set<std::string> playedBackDbs;           // databases whose journal this process finished
std::set<std::string> touchedSinceCheckpoint;  // table files (paths) written since
std::atomic<uint64_t> nextStatement{1};
int statementsKept = 0;              // statements whose undo failed: their journal may not restart
std::atomic<int> pendingCommits{0};  // in every journal's `pending`: reads look only when not 0

using JournalLock = std::unique_lock<std::mutex>;

std::string dbDirOf(const std::string& db) {
  char dir[STORAGE_PATH_SIZE];
  return dbFilePath(dir, sizeof dir, db.c_str());
}

// With journalMutex held.
JournalFile* openJournal(const std::string& db) {
  JournalFile& journal = journals[db];
  if (journal.fd >= 0) return &journal;
  std::string dir = dbDirOf(db);
  if (!allPlayedBack && playedBackDbs.count(db) == 0) {
    if (playBackJournal(dir.c_str()) != 0) return nullptr;  // its records must not be overrun
    playedBackDbs.insert(db);
  }
  journal.path = journalPath(dir.c_str());
  sysIo().umask(0);
  int fd = sysIo().open(journal.path.c_str(), O_RDWR | O_CREAT, S_IRUSR | S_IWUSR);
  if (fd < 0) {
    sysFailure("open", journal.path.c_str());
    return nullptr;
  }
  off_t size = ioFileSize(fd);
  if (size < 0) {
    sysFailure("fstat", journal.path.c_str());
    sysIo().close(fd);
    return nullptr;
  }
  // Room written ahead, so that the journal of a DELETE needs no new block on a full disk.
  // Without sync a journal write that finds no room is let go (sendKept), so none is needed.
  if (syncFull() && size < JOURNAL_RESERVE_BYTES) {
    std::vector<unsigned char> zeros(static_cast<size_t>(JOURNAL_RESERVE_BYTES - size), 0);
    if (ioPwriteAll(fd, zeros.data(), zeros.size(), size) == 0) size = JOURNAL_RESERVE_BYTES;
    sysIo().fdatasync(fd);
  }
  journal.fd = fd;
  journal.size = size;
  // Records left from before this process (played back above) must not chain on to new ones.
  journal.pos = 0;
  std::vector<unsigned char> first;
  encodeRecord(first, journal.nextSeq++, REC_RESET, 0, 0, nullptr);
  if (ioPwriteAll(fd, first.data(), first.size(), 0) != 0) {
    sysFailure("pwrite", journal.path.c_str());
    sysIo().close(fd);
    journal.fd = -1;
    return nullptr;
  }
  journal.pos = static_cast<off_t>(first.size());
  return &journal;
}

// With journalMutex held: writes encoded records at the journal's position. 0 or -1.
int writeRecords(JournalFile* journal, const std::vector<unsigned char>& records) {
  if (ioPwriteAll(journal->fd, records.data(), records.size(), journal->pos) != 0) {
    return sysFailure("pwrite", journal->path.c_str());
  }
  journal->pos += static_cast<off_t>(records.size());
  if (journal->pos > journal->size) journal->size = journal->pos;
  journal->written += records.size();
  return 0;
}

// With journalMutex held: after a failed sync nothing pending may be written (the records it
// rests on may not last, and later commits rest on it): every pending commit fails, the journal
// keeps its records for the play-back and takes no more commits until a restart.
void dropPending(JournalFile& journal) {
  if (!journal.broken) ++statementsKept;
  journal.broken = true;
  while (!journal.pending.empty()) {
    journal.pending.front()->failed = true;
    journal.pending.pop_front();
    --pendingCommits;
    --journal.logging;
  }
}

// With journalMutex held: makes the table writes of the pending commits that a sync now covers,
// oldest first. One that fails leaves its records for the play-back and breaks the journal.
void applyPending(JournalFile& journal) {
  while (!journal.pending.empty() && journal.pending.front()->upTo <= journal.durable) {
    PendingCommit& commit = *journal.pending.front();
    for (Op& op : commit.ops) {
      if (applyOp(op, op.fd) != 0 && op.kind != JOURNAL_OPTIONAL) {
        sysFailure(op.truncate ? "ftruncate" : "pwrite", op.path.c_str());
        commit.failed = true;
        if (!journal.broken) ++statementsKept;  // its records must stay until a play-back
        journal.broken = true;
        break;
      }
    }
    std::vector<Op>().swap(commit.ops);
    journal.pending.pop_front();
    --pendingCommits;
    if (--journal.logging == 0) journalChanged.notify_all();
  }
}

// With journalMutex held by `lock`: returns once a sync covers the journal's first `upTo` bytes
// written. The first thread to need one syncs for everybody whose records are written by then,
// with the mutex let go meanwhile; the others wait for it. 0, or -1 when that sync failed.
int awaitDurable(JournalLock& lock, JournalFile& journal, uint64_t upTo) {
  while (journal.durable < upTo) {
    if (journal.failedUpTo >= upTo) return -1;
    if (journal.syncing) {
      journalChanged.wait(lock);
      continue;
    }
    journal.syncing = true;
    uint64_t target = journal.written;
    int fd = journal.fd;
    lock.unlock();
    int result = sysIo().fdatasync(fd);
    int savedErrno = errno;
    lock.lock();
    journal.syncing = false;
    if (result == 0) {
      if (target > journal.durable) journal.durable = target;
      applyPending(journal);
    } else {
      if (target > journal.failedUpTo) journal.failedUpTo = target;
      dropPending(journal);
    }
    journalChanged.notify_all();
    if (result != 0) {
      errno = savedErrno;
      return sysFailure("fdatasync", journal.path.c_str());
    }
  }
  return 0;
}

// With journalMutex held and no statement logging in it: starts a journal afresh at its
// beginning (a reset record, so that older records no longer follow on); with `sync`, lastingly.
int restartJournal(JournalFile& journal, bool sync) {
  if (statementsKept > 0 || journal.fd < 0) return 0;
  std::vector<unsigned char> record;
  encodeRecord(record, journal.nextSeq++, REC_RESET, 0, 0, nullptr);
  if (ioPwriteAll(journal.fd, record.data(), record.size(), 0) != 0) {
    return sysFailure("pwrite", journal.path.c_str());
  }
  journal.pos = static_cast<off_t>(record.size());
  if (sync && sysIo().fdatasync(journal.fd) != 0)
    return sysFailure("fdatasync", journal.path.c_str());
  return 0;
}

// ---- the running statement ----

struct FileState {
  off_t size = 0;
  off_t keptLow = -1;  // range touched by operations not yet applied; keptLow < 0 for none
  off_t keptHigh = -1;
  size_t lastOp = 0;  // with hasLastOp: the index of the newest operation on this file
  bool hasLastOp = false;
};

struct Statement {
  bool open = false;
  std::string db;  // the database of the tables written (one statement writes one table)
  uint64_t id = 0;
  std::vector<Op> ops;
  size_t applied = 0;  // ops before this index are in the journal and the files
  size_t logged = 0;   // ops before this index are in the journal
  size_t keptBytes = 0;
  // By descriptor; a statement writes the files of one table, so a short list searched in
  // order, whose memory the next statement reuses.
  std::vector<std::pair<int, FileState>> files;
  std::vector<std::pair<std::string, std::string>> tables;  // (db, table) written
  const CacheEntry* lastEntry = nullptr;  // the slot whose table was noted last in `tables`
  bool journalWritten = false;            // records of it went to the journal
  // Byte buffers of applied writes, kept for the next writes' new bytes (small ones only), so
  // that a one-row statement does not allocate them afresh each time.
  std::vector<std::vector<unsigned char>> spareBytes;
  int failedKind = 0;
  std::string failedText;  // the first failure's errorText, which the statement answers
  bool inJournal = false;  // counted in its journal's `logging`
};

thread_local Statement running;  // one per thread: a thread runs one statement at a time

// Deferred commits (workers): the thread's last commit, whose sync it awaits once the
// statement's locks are let go.
thread_local bool deferDurability = false;
thread_local std::shared_ptr<PendingCommit> deferredCommit;
thread_local std::string deferredDb;
std::set<std::pair<std::string, std::string>> brokenTables;  // under journalMutex

// With journalMutex held: the running statement's journal, open, with the statement counted in
// it; null when it cannot be opened. A statement that has not logged yet waits for a checkpoint
// under way.
JournalFile* enterJournal(JournalLock& lock) {
  JournalFile* journal = openJournal(running.db);
  if (journal == nullptr || journal->broken) return nullptr;
  if (!running.inJournal) {
    journalChanged.wait(lock, [journal] { return !journal->checkpointWanted; });
    ++journal->logging;
    running.inJournal = true;
  }
  return journal;
}

// With journalMutex held: the running statement no longer counts in its journal. A journal
// that nobody logs in any more may restart, without sync, from its beginning: the next
// statement writes over the records from the start, and its higher sequence numbers end the
// chain before what is left of them.
void leaveJournal() {
  if (!running.inJournal) return;
  running.inJournal = false;
  JournalFile& journal = journals[running.db];
  if (--journal.logging == 0) {
    if (!syncFull() && statementsKept == 0) journal.pos = 0;
    journalChanged.notify_all();
  }
}

const char* failureText(int kind) {
  return kind == JOURNAL_KEY ? "Write of key failed" : "Data write failed";
}

int failStatement(int kind) {
  if (running.failedKind == 0) {
    running.failedKind = kind;
    failReplacing("%s", failureText(kind));
    running.failedText = errorText();
  } else {
    replaceErrorText("%s", running.failedText.c_str());
  }
  return -1;
}

// An old image that cannot be read fails the statement as the read it is.
int failedRead(const Op& op) {
  sysFailure("pread", op.path.c_str());
  if (running.failedKind == 0) {
    running.failedKind = op.kind == JOURNAL_KEY ? JOURNAL_KEY : JOURNAL_DATA;
    const char* table = running.tables.empty() ? "" : running.tables.back().second.c_str();
    failText("Couldn't read %s file for %s", op.kind == JOURNAL_KEY ? "key" : "data", table)
        .echo("Couldn't read %s file for %s\n", op.kind == JOURNAL_KEY ? "key" : "data", table);
    running.failedText = errorText();
  }
  return -1;
}

// Sends the kept operations (and, with `commit`, the commit record) to the journal, then to the
// table files. 0, or -1 with the statement marked failed.
// 1 when every operation of the statement only appends a record to a data or key file: without
// sync such a statement needs no journal, since a crash of the process between its writes
// leaves a key record past the data file's end or a torn tail, which the load-time repair
// takes away (load_repair.h).
bool onlyAppends() {
  for (const Op& op : running.ops) {
    if (op.truncate || !op.old.empty() || op.at < op.oldSize) return false;
    if (op.kind != JOURNAL_DATA && op.kind != JOURNAL_KEY) return false;
  }
  return true;
}

// With journalMutex held, the running statement's records and commit written: its table
// writes become a pending commit that the sync covering them makes (applyPending); the next
// writers of its tables read through it meanwhile. 0.
int deferCommit(JournalFile& journal) {
  auto commit = std::make_shared<PendingCommit>();
  std::string dir = dbDirOf(running.db) + "/";
  for (size_t index = running.applied; index < running.ops.size(); ++index) {
    touchedSinceCheckpoint.insert(dir + running.ops[index].path);
    commit->ops.push_back(std::move(running.ops[index]));
  }
  running.applied = running.logged = running.ops.size();
  commit->upTo = journal.written;
  journal.pending.push_back(commit);
  ++pendingCommits;
  running.inJournal = false;  // its place in `logging` passes to the pending commit
  deferredCommit = std::move(commit);
  deferredDb = running.db;
  running.keptBytes = 0;
  for (auto& file : running.files) file.second.keptLow = file.second.keptHigh = -1;
  return 0;
}

enum { SPARE_BUFFERS = 8, SPARE_BUFFER_BYTES = 4096 };

// Lets go of an applied write's new bytes, keeping a small buffer for a later write.
void releaseBytes(std::vector<unsigned char>& bytes) {
  if (bytes.capacity() <= SPARE_BUFFER_BYTES && running.spareBytes.size() < SPARE_BUFFERS) {
    bytes.clear();
    running.spareBytes.push_back(std::move(bytes));
  }
  std::vector<unsigned char>().swap(bytes);  // (empty already when kept)
}

// A buffer holding the n bytes at `from`: a spare one when there is one.
std::vector<unsigned char> bytesOf(const unsigned char* from, size_t n) {
  std::vector<unsigned char> bytes;
  if (n <= SPARE_BUFFER_BYTES && !running.spareBytes.empty()) {
    bytes = std::move(running.spareBytes.back());
    running.spareBytes.pop_back();
  }
  bytes.assign(from, from + n);
  return bytes;
}

int sendKept(bool commit) {
  if (running.failedKind != 0) return failStatement(running.failedKind);
  bool sync = syncFull() != 0;
  std::vector<unsigned char> records;
  const std::string& db = running.db;
  bool journaled = sync || running.logged > 0 || !commit || !onlyAppends();
  if (journaled && (running.logged < running.ops.size() || commit)) {
    JournalLock lock(journalMutex);
    JournalFile* journal = enterJournal(lock);
    int written = -1;
    if (journal != nullptr) {
      // Sequence numbers are taken and the records written under one hold, so that the records
      // of statements running side by side still follow each other one number apart.
      for (size_t index = running.logged; index < running.ops.size(); ++index) {
        const Op& op = running.ops[index];
        encodeRecord(records, journal->nextSeq++, op.truncate ? REC_TRUNCATE : REC_WRITE,
                     static_cast<unsigned char>(op.kind), running.id, &op);
      }
      if (commit) {
        encodeRecord(records, journal->nextSeq++, REC_COMMIT, sync ? COMMIT_DURABLE : 0, running.id,
                     nullptr);
      }
      written = writeRecords(journal, records);
      running.journalWritten = true;
      if (written == 0 && sync && commit && deferDurability) return deferCommit(*journal);
      if (written == 0 && sync) written = awaitDurable(lock, *journal, journal->written);
    }
    if (written != 0) {
      // Without sync, a journal the disk has no room for costs only the protection against a
      // crash of the process: the statement goes on, taken back from memory on a failure.
      bool noRoom = errno == ENOSPC || errno == EDQUOT || errno == EFBIG;
      if (sync || !noRoom) return failStatement(JOURNAL_DATA);
    }
    if (sync) {
      std::string dir = dbDirOf(db) + "/";
      for (size_t index = running.applied; index < running.ops.size(); ++index)
        touchedSinceCheckpoint.insert(dir + running.ops[index].path);
    }
  }
  running.logged = running.ops.size();
  std::string dir;  // the database directory with its '/', made only when a path is needed
  auto dirOf = [&]() -> const std::string& {
    if (dir.empty()) dir = dbDirOf(db) + "/";
    return dir;
  };
  for (; running.applied < running.ops.size(); ++running.applied) {
    Op& op = running.ops[running.applied];
    if (applyOp(op, op.fd) == 0) {
      // An undo needs only the old bytes: a long statement keeps half as much.
      releaseBytes(op.bytes);
      continue;
    }
    sysFailure(op.truncate ? "ftruncate" : "pwrite", (dirOf() + op.path).c_str());
    if (op.kind == JOURNAL_OPTIONAL) continue;
    ++running.applied;  // a part-written operation is taken back too
    return failStatement(op.kind);
  }
  running.keptBytes = 0;
  for (auto& file : running.files) file.second.keptLow = file.second.keptHigh = -1;
  return 0;
}

// The statement's view of fd when it has changed the file, else null.
FileState* keptStateOf(int fd) {
  for (auto& file : running.files) {
    if (file.first == fd) return &file.second;
  }
  return nullptr;
}

// The statement's view of fd, first taken from the size the cache slot remembers. The reference
// holds until the next call for another descriptor.
FileState& stateOf(CacheEntry* entry, int fd) {
  if (FileState* known = keptStateOf(fd)) return *known;
  long long size = fd == entry->dataFd    ? tableFileSize(entry, TABLE_DATA_FILE)
                   : fd == entry->stackFd ? tableFileSize(entry, TABLE_STACK_FILE)
                   : fd == entry->keyFd   ? tableFileSize(entry, TABLE_KEY_FILE)
                                          : ioFileSize(fd);
  running.files.emplace_back(fd, FileState());
  FileState& state = running.files.back().second;
  state.size = static_cast<off_t>(size);
  return state;
}

bool overlapsKept(const FileState& state, off_t at, off_t len) {
  if (state.keptLow < 0) return false;
  if (len < 0) return true;
  return at < state.keptHigh && at + len > state.keptLow;
}

void noteKept(FileState& state, off_t low, off_t high) {
  if (state.keptLow < 0 || low < state.keptLow) state.keptLow = low;
  if (high > state.keptHigh) state.keptHigh = high;
}

enum { KEPT_BYTES_LIMIT = 4 << 20 };

// A small write (a status byte, a stack entry) costs little beside its operation's record and
// the two system calls around it, so a run of them near each other on one file is kept as one
// operation. Row writes stay operations of their own.
enum { COALESCE_WRITE_BYTES = 16, COALESCE_GAP_BYTES = 512 };

// The newest operation on the file when the small write [at, end) may join it: neither is in
// the journal yet and both are writes of one kind, and either both lie inside the file (at most
// COALESCE_GAP_BYTES apart, the gap's bytes untouched by any kept operation) or the write
// appends right where the other appended. Null otherwise.
Op* joinableOp(const FileState& state, const Op& op, off_t end) {
  if (!state.hasLastOp || state.lastOp < running.logged || op.truncate) return nullptr;
  if (op.length > COALESCE_WRITE_BYTES) return nullptr;
  Op& last = running.ops[state.lastOp];
  if (last.truncate || last.kind != op.kind) return nullptr;
  off_t lastEnd = last.at + static_cast<off_t>(last.length);
  if (last.old.empty() && last.at >= last.oldSize) {
    if (op.at != lastEnd || lastEnd != state.size) return nullptr;
  } else {
    bool inside = last.old.size() == last.length && end <= state.size;
    if (!inside || op.at < lastEnd || op.at - lastEnd > COALESCE_GAP_BYTES) return nullptr;
  }
  return overlapsKept(state, lastEnd, end - lastEnd) ? nullptr : &last;
}

// Extends `last` over the gap and the write [op.at, end): the gap's bytes, read once, are both
// its old and its new bytes. 0 or -1.
int extendOp(const CacheEntry* entry, const char* suffix, FileState& state, Op& last, const Op& op,
             off_t end) {
  off_t lastEnd = last.at + static_cast<off_t>(last.length);
  size_t gap = static_cast<size_t>(op.at - lastEnd);
  size_t added = gap + op.length;
  if (last.at < last.oldSize) {
    size_t had = last.old.size();
    last.old.resize(had + added);
    ssize_t got = journalPread(entry, suffix, op.fd, last.old.data() + had, added, lastEnd);
    if (got != static_cast<ssize_t>(added)) {
      last.old.resize(had);
      return failedRead(last);
    }
    last.bytes.insert(last.bytes.end(), last.old.begin() + static_cast<ptrdiff_t>(had),
                      last.old.begin() + static_cast<ptrdiff_t>(had + gap));
  } else {
    state.size = end;
  }
  last.bytes.insert(last.bytes.end(), op.bytes.begin(), op.bytes.end());
  last.length += added;
  noteKept(state, lastEnd, end);
  running.keptBytes += added + (last.at < last.oldSize ? added : 0);
  if (running.keptBytes > KEPT_BYTES_LIMIT) return sendKept(false);
  return 0;
}

// Notes the entry's table as written by the statement (and its database as the statement's).
void noteTable(const CacheEntry* entry) {
  if (running.lastEntry == entry) return;
  running.lastEntry = entry;
  running.db = entry->db;
  std::pair<std::string, std::string> table(entry->db, fileTableName(entry));
  for (const auto& noted : running.tables) {
    if (noted == table) return;
  }
  running.tables.push_back(std::move(table));
}

// Keeps `op` for fd, its old bytes read now -- or taken from `known` (the caller's copy of the
// whole range, read since the last kept change to it), when the range lies inside the file. 0 or
// -1.
int keep(CacheEntry* entry, const char* suffix, Op&& op, off_t low, off_t high,
         const unsigned char* known = nullptr) {
  FileState& state = stateOf(entry, op.fd);
  if (state.size < 0) return failStatement(op.kind);
  if (Op* last = joinableOp(state, op, high))
    return extendOp(entry, suffix, state, *last, op, high);
  if (overlapsKept(state, low, high - low)) {
    known = nullptr;  // the copy may predate a kept change
    if (sendKept(false) != 0) return -1;
  }
  op.path.assign(fileTableName(entry)).append(".").append(suffix);
  noteTable(entry);
  op.oldSize = state.size;
  off_t oldFrom = op.at;
  off_t oldTo = op.truncate ? state.size : (state.size < high ? state.size : high);
  if (known != nullptr && !op.truncate && oldFrom == low && oldTo == high) {
    op.old.assign(known, known + (high - low));
  } else if (oldTo > oldFrom) {
    op.old.resize(static_cast<size_t>(oldTo - oldFrom));
    ssize_t got = journalPread(entry, suffix, op.fd, op.old.data(), op.old.size(), oldFrom);
    if (got != static_cast<ssize_t>(op.old.size())) return failedRead(op);
  }
  state.size = op.truncate ? op.at : (state.size < high ? high : state.size);
  noteKept(state, low, high);
  running.keptBytes += op.bytes.size() + op.old.size();
  state.lastOp = running.ops.size();
  state.hasLastOp = true;
  running.ops.push_back(std::move(op));
  if (running.keptBytes > KEPT_BYTES_LIMIT) return sendKept(false);
  return 0;
}

// 1 when the file already holds what `op` replaced: a write that failed before it changed
// anything (past a file-size limit, say) needs no undo, and may not be able to have one.
bool holdsOldImage(const Op& op, int fd) {
  off_t size = ioFileSize(fd);
  off_t end = op.at + static_cast<off_t>(op.length);
  if (op.truncate || size < 0 || (size > op.oldSize && end > op.oldSize)) return false;
  std::vector<unsigned char> now(op.old.size());
  ssize_t got = ioPreadAll(fd, now.data(), now.size(), op.at);
  return got == static_cast<ssize_t>(now.size()) && now == op.old;
}

// Takes back every applied operation, newest first. 0, or -1 when one could not be.
// 1 when undoing `op` is only writing its old bytes back: a write inside the file.
bool undoIsRewrite(const Op& op) {
  return !op.truncate && op.old.size() == op.length &&
         op.at + static_cast<off_t>(op.length) <= op.oldSize;
}

// Takes back every applied operation, newest first. 0, or -1 when one could not be. A run of
// rewrites of one file, each ending where the one before it (the newer) begins -- an UPDATE of
// consecutive rows -- goes back in one write.
int undoApplied() {
  enum { UNDO_WRITE_BYTES = 1 << 20 };
  int result = 0;
  std::vector<unsigned char> joined;
  for (size_t index = running.applied; index-- > 0;) {
    const Op& newest = running.ops[index];
    size_t oldest = index;
    size_t bytes = newest.length;
    while (undoIsRewrite(newest) && oldest > 0 && bytes < UNDO_WRITE_BYTES) {
      const Op& before = running.ops[oldest - 1];
      const Op& after = running.ops[oldest];
      if (before.fd != newest.fd || !undoIsRewrite(before) ||
          before.at + static_cast<off_t>(before.length) != after.at)
        break;
      --oldest;
      bytes += before.length;
    }
    if (oldest < index) {
      joined.clear();
      for (size_t i = oldest; i <= index; ++i) {
        const Op& op = running.ops[i];
        joined.insert(joined.end(), op.old.begin(), op.old.end());
      }
      if (ioPwriteAll(newest.fd, joined.data(), joined.size(), running.ops[oldest].at) == 0) {
        index = oldest;
        continue;
      }
      // Written one by one below instead, so that each failure is looked at on its own.
    }
    for (size_t i = index + 1; i-- > oldest;) {
      const Op& op = running.ops[i];
      if (undoOp(op, op.fd) != 0 && !holdsOldImage(op, op.fd)) {
        sysFailure("undo", op.path.c_str());
        result = -1;
      }
    }
    index = oldest;
  }
  return result;
}

// Ends the running statement. Its containers are emptied in place, so that the next one (most
// often a one-row INSERT) reuses their memory; a long statement's operation list is let go.
void closeStatement() {
  enum { KEPT_OPS_CAPACITY = 64 };
  running.open = false;
  running.db.clear();
  running.id = 0;
  running.ops.clear();
  if (running.ops.capacity() > KEPT_OPS_CAPACITY) std::vector<Op>().swap(running.ops);
  running.applied = 0;
  running.logged = 0;
  running.keptBytes = 0;
  running.files.clear();
  running.tables.clear();
  running.lastEntry = nullptr;
  running.journalWritten = false;
  running.failedKind = 0;
  running.failedText.clear();
  running.inJournal = false;
}

}  // namespace

void journalBegin() {
  closeStatement();
  running.open = true;
  running.id = nextStatement++;
}

int journalCommit() {
  if (!running.open) return 0;
  if (running.ops.empty() && running.failedKind == 0) {
    closeStatement();
    return 0;
  }
  if (sendKept(true) != 0) {
    int kind = running.failedKind;
    journalRollback();
    return kind;
  }
  bool checkpoint = false;
  bool written = running.journalWritten;
  if (written) {
    JournalLock lock(journalMutex);
    leaveJournal();
    // A deferred commit's checkpoint waits for its sync (journalAwaitDeferred).
    checkpoint =
        syncFull() && !deferredCommit && journals[running.db].pos > JOURNAL_CHECKPOINT_BYTES;
  }
  closeStatement();
  noteTableFilesChanged();
  if (checkpoint) journalCheckpoint();
  return 0;
}

void journalDeferDurability(bool on) { deferDurability = on; }

bool journalHasDeferredCommit() { return deferredCommit != nullptr; }

int journalAwaitDeferred() {
  if (!deferredCommit) return 0;
  std::shared_ptr<PendingCommit> commit = std::move(deferredCommit);
  std::string db = std::move(deferredDb);
  deferredCommit.reset();
  bool checkpoint = false;
  {
    JournalLock lock(journalMutex);
    JournalFile& journal = journals[db];
    int result = commit->failed ? -1 : awaitDurable(lock, journal, commit->upTo);
    if (result != 0 || commit->failed) {
      failWith("Data write failed");
      return -1;
    }
    checkpoint = journal.pos > JOURNAL_CHECKPOINT_BYTES;
  }
  if (checkpoint) journalCheckpoint();
  return 0;
}

int journalAwaitPending(const char* db) {
  if (pendingCommits.load() == 0) return 0;
  JournalLock lock(journalMutex);
  auto found = journals.find(db);
  if (found == journals.end() || found->second.pending.empty()) return 0;
  JournalFile& journal = found->second;
  return awaitDurable(lock, journal, journal.pending.back()->upTo);
}

namespace {

// With journalMutex held: calls visit(op) for each operation of the pending commits on the
// entry's file `suffix`, oldest first.
template <typename Visit>
void forPendingOps(const CacheEntry* entry, const char* suffix, Visit visit) {
  auto found = journals.find(entry->db);
  if (found == journals.end()) return;
  std::string path = std::string(fileTableName(entry)) + "." + suffix;
  for (const auto& commit : found->second.pending) {
    for (const Op& op : commit->ops) {
      if (op.path == path) visit(op);
    }
  }
}

// With journalMutex held: lays the pending commits' bytes over what a read put into buf.
ssize_t overlayPending(const CacheEntry* entry, const char* suffix, void* buf, size_t len, off_t at,
                       ssize_t got) {
  if (got < 0) return got;
  unsigned char* out = static_cast<unsigned char*>(buf);
  off_t end = at + got;  // the bytes of buf that hold the file: [at, end)
  const off_t limit = at + static_cast<off_t>(len);
  forPendingOps(entry, suffix, [&](const Op& op) {
    if (op.truncate) {
      if (op.at < end) end = op.at > at ? op.at : at;
      return;
    }
    off_t from = op.at > at ? op.at : at;
    off_t to = op.at + static_cast<off_t>(op.length);
    if (to > limit) to = limit;
    if (from >= to) return;
    if (from > end) memset(out + (end - at), 0, static_cast<size_t>(from - end));
    memcpy(out + (from - at), op.bytes.data() + (from - op.at), static_cast<size_t>(to - from));
    if (to > end) end = to;
  });
  return end - at;
}

// With journalMutex held: `size` grown or cut by the pending commits' writes of the file.
long long pendingSize(const CacheEntry* entry, const char* suffix, long long size) {
  if (size < 0) return size;
  forPendingOps(entry, suffix, [&size](const Op& op) {
    long long end = op.truncate ? op.at : op.at + static_cast<long long>(op.length);
    if (op.truncate || end > size) size = end;
  });
  return size;
}

}  // namespace

// The file is read, and its size asked, under the journal's mutex whenever commits wait: a
// pending commit's writes are made under it too, so a read never falls between the file
// without them and the list without them.
ssize_t journalPread(const CacheEntry* entry, const char* suffix, int fd, void* buf, size_t len,
                     off_t at) {
  if (entry->isTmp || pendingCommits.load() == 0) return ioPreadAll(fd, buf, len, at);
  JournalLock lock(journalMutex);
  return overlayPending(entry, suffix, buf, len, at, ioPreadAll(fd, buf, len, at));
}

long long journalTableFileSize(const CacheEntry* entry, const char* suffix, int fd) {
  if (entry->isTmp || pendingCommits.load() == 0) return ioFileSize(fd);
  JournalLock lock(journalMutex);
  return pendingSize(entry, suffix, ioFileSize(fd));
}

void journalRollback() {
  if (!running.open) return;
  // The statement answers its first failure, not what the callers made of it since.
  if (!running.failedText.empty()) setErrorText("%s", running.failedText.c_str());
  if (running.ops.empty()) {
    closeStatement();
    return;
  }
  bool undone = undoApplied() == 0;
  {
    JournalLock lock(journalMutex);
    JournalFile* journal = running.inJournal ? openJournal(running.db) : nullptr;
    if (undone && running.logged > 0 && journal != nullptr) {
      std::vector<unsigned char> record;
      encodeRecord(record, journal->nextSeq++, REC_ABORT, 0, running.id, nullptr);
      // Needs no sync: a lost abort record only makes the play-back undo the statement again.
      writeRecords(journal, record);
    }
    if (!undone) ++statementsKept;
    leaveJournal();
    if (!undone) brokenTables.insert(running.tables.begin(), running.tables.end());
  }
  for (const auto& table : running.tables)
    clearTableSlotsQuietly(table.first.c_str(), table.second.c_str());
  closeStatement();
  noteTableFilesChanged();
}

int journalWrite(CacheEntry* entry, const char* suffix, int fd, const void* bytes, size_t n,
                 off_t at, JournalOpKind kind) {
  return journalWriteOver(entry, suffix, fd, bytes, nullptr, n, at, kind);
}

int journalWriteOver(CacheEntry* entry, const char* suffix, int fd, const void* bytes,
                     const void* old, size_t n, off_t at, JournalOpKind kind) {
  if (!running.open || entry->isTmp) return ioPwriteAll(fd, bytes, n, at);
  Op op;
  op.fd = fd;
  op.kind = kind;
  op.at = at;
  op.bytes = bytesOf(static_cast<const unsigned char*>(bytes), n);
  op.length = n;
  return keep(entry, suffix, std::move(op), at, at + static_cast<off_t>(n),
              static_cast<const unsigned char*>(old));
}

int journalTruncate(CacheEntry* entry, const char* suffix, int fd, off_t length,
                    JournalOpKind kind) {
  if (!running.open || entry->isTmp) return sysIo().ftruncate(fd, length);
  Op op;
  op.fd = fd;
  op.kind = kind;
  op.truncate = true;
  op.at = length;
  FileState& state = stateOf(entry, fd);
  off_t high = state.size > length ? state.size : length;
  return keep(entry, suffix, std::move(op), length, high + 1);
}

bool journalFailureHeld() { return running.failedKind != 0; }

int journalSettle(int fd, off_t at, off_t len) {
  if (!running.open) return 0;
  FileState* state = keptStateOf(fd);
  if (state == nullptr || !overlapsKept(*state, at, len)) return 0;
  return sendKept(false);
}

long long journalFileSize(int fd) {
  if (!running.open) return -1;
  FileState* state = keptStateOf(fd);
  return state == nullptr ? -1 : state->size;
}

int journalCheckpoint() {
  JournalLock lock(journalMutex);
  // Records of statements still running must outlive the restart: wait for them to end, and
  // let nobody new begin to log meanwhile.
  for (auto& journal : journals) journal.second.checkpointWanted = true;
  for (auto& journal : journals) {
    JournalFile& file = journal.second;
    // Pending commits end with a sync, which this thread makes when nobody else does.
    while (file.logging != 0) {
      if (!file.pending.empty() && !file.syncing) {
        awaitDurable(lock, file, file.pending.back()->upTo);
      } else {
        journalChanged.wait(lock);
      }
    }
  }
  struct Done {
    ~Done() {
      for (auto& journal : journals) journal.second.checkpointWanted = false;
      journalChanged.notify_all();
    }
  } done;
  int result = 0;
  for (const std::string& path : touchedSinceCheckpoint) {
    int fd = sysIo().open(path.c_str(), O_RDWR, 0);
    if (fd < 0) continue;  // dropped since
    if (sysIo().fsync(fd) != 0) result = sysFailure("fsync", path.c_str());
    sysIo().close(fd);
  }
  if (result != 0) return -1;
  touchedSinceCheckpoint.clear();
  for (auto& journal : journals) {
    if (restartJournal(journal.second, syncFull() != 0) != 0) result = -1;
  }
  return result;
}

void journalClose() {
  if (journalCheckpoint() != 0) return;
  JournalLock lock(journalMutex);
  if (statementsKept > 0) return;
  for (auto& journal : journals) {
    if (journal.second.fd < 0) continue;
    sysIo().close(journal.second.fd);
    // Without sync the journal holds nothing once the server stops; with it, the file is kept
    // so that its blocks are there for a DELETE on a full disk.
    if (!syncFull()) sysIo().unlink(journal.second.path.c_str());
  }
  journals.clear();
}

void journalForgetDb(const char* db) {
  JournalLock lock(journalMutex);
  auto found = journals.find(db);
  if (found == journals.end()) return;
  if (found->second.fd >= 0) sysIo().close(found->second.fd);
  journals.erase(found);
}

int journalTableBroken(const char* db, const char* table) {
  JournalLock lock(journalMutex);
  return !brokenTables.empty() && brokenTables.count({db, table}) != 0 ? 1 : 0;
}

// ---- play-back ----

int startJournal() {
  allPlayedBack = true;
  char root[STORAGE_PATH_SIZE];
  DirScanPtr scan(openDirScan(dbRootPath(root, sizeof root)));
  if (!scan) return 0;
  int result = 0;
  std::vector<std::string> dropped;
  for (const char* name = nextDirEntry(scan.get()); name; name = nextDirEntry(scan.get())) {
    if (strncmp(name, DROPPED_DB_PREFIX, strlen(DROPPED_DB_PREFIX)) == 0) dropped.push_back(name);
    if (validDbName(name) && playBackJournal(dbDirOf(name).c_str()) != 0) result = -1;
  }
  scan.reset();
  // A DROP DATABASE that a crash interrupted after its rename is finished.
  for (const std::string& name : dropped) {
    std::string dir = std::string(root) + "/" + name;
    std::vector<std::string> files;
    DirScanPtr inner(openDirScan(dir.c_str()));
    for (const char* file = inner ? nextDirEntry(inner.get()) : nullptr; file;
         file = nextDirEntry(inner.get())) {
      if (strcmp(file, ".") != 0 && strcmp(file, "..") != 0) files.push_back(file);
    }
    inner.reset();
    removeDroppedDb(dir.c_str(), files);
  }
  return result;
}

std::string journalPath(const char* dbDir) { return std::string(dbDir) + "/" + JOURNAL_FILE; }

namespace {

struct LoggedStatement {
  std::vector<Op> ops;
  bool committed = false;
  bool durable = false;
  bool aborted = false;
};

// Reads the journal's chain of records into statements in the order they began. 0, -1 when the
// file cannot be read, 1 when there is none.
int readJournal(const char* dbDir, std::vector<LoggedStatement>* statements) {
  std::string path = journalPath(dbDir);
  int fd = sysIo().open(path.c_str(), O_RDONLY, 0);
  if (fd < 0) return errno == ENOENT ? 1 : -1;
  off_t size = ioFileSize(fd);
  std::vector<unsigned char> data(size > 0 ? static_cast<size_t>(size) : 0);
  ssize_t got = ioPreadAll(fd, data.data(), data.size(), 0);
  sysIo().close(fd);
  if (got != static_cast<ssize_t>(data.size())) return -1;
  std::map<uint64_t, size_t> index;
  size_t at = 0;
  uint64_t expected = 0;
  for (;;) {
    Record record;
    size_t length = decodeRecord(data, at, &record);
    if (length == 0 || (expected != 0 && record.seq != expected)) break;
    expected = record.seq + 1;
    at += length;
    if (record.type == REC_RESET) continue;
    auto found = index.find(record.statement);
    if (found == index.end()) {
      found = index.emplace(record.statement, statements->size()).first;
      statements->emplace_back();
    }
    LoggedStatement& statement = (*statements)[found->second];
    if (record.type == REC_COMMIT) {
      statement.committed = true;
      statement.durable = (record.flags & COMMIT_DURABLE) != 0;
    } else if (record.type == REC_ABORT) {
      statement.aborted = true;
    } else {
      for (Op& op : record.ops) statement.ops.push_back(std::move(op));
    }
  }
  return 0;
}

bool needsRedo(const LoggedStatement& s) { return s.committed && s.durable && !s.aborted; }
bool needsUndo(const LoggedStatement& s) { return !s.committed || s.aborted; }

}  // namespace

JournalState inspectJournal(const char* dbDir) {
  JournalState state;
  std::vector<LoggedStatement> statements;
  int read = readJournal(dbDir, &statements);
  state.present = read != 1;
  state.readable = read != -1;
  for (const LoggedStatement& statement : statements) {
    if (statement.ops.empty()) continue;
    if (needsRedo(statement)) ++state.toRedo;
    if (needsUndo(statement) && !statement.aborted) ++state.toUndo;
  }
  return state;
}

int playBackJournal(const char* dbDir) {
  std::vector<LoggedStatement> statements;
  int read = readJournal(dbDir, &statements);
  if (read == 1) return 0;
  std::string path = journalPath(dbDir);
  if (read < 0) {
    fprintf(stderr, "Couldn't read the journal %s\n", path.c_str());
    return -1;
  }
  std::map<std::string, int> fds;
  auto fdOf = [&](const std::string& file) {
    auto found = fds.find(file);
    if (found != fds.end()) return found->second;
    // A name with a path in it never came from this server.
    int fd = file.find('/') != std::string::npos
                 ? -1
                 : sysIo().open((std::string(dbDir) + "/" + file).c_str(), O_RDWR, 0);
    fds[file] = fd;
    return fd;
  };
  int failed = 0;
  int finished = 0;
  for (const LoggedStatement& statement : statements) {
    if (statement.ops.empty()) continue;
    if (needsRedo(statement)) {
      for (const Op& op : statement.ops) {
        int fd = fdOf(op.path);
        if (fd >= 0 && applyOp(op, fd) != 0 && op.kind != JOURNAL_OPTIONAL) failed = 1;
      }
      ++finished;
    } else if (needsUndo(statement)) {
      for (size_t index = statement.ops.size(); index-- > 0;) {
        int fd = fdOf(statement.ops[index].path);
        if (fd >= 0 && undoOp(statement.ops[index], fd) != 0) failed = 1;
      }
      ++finished;
    }
  }
  for (const auto& file : fds) {
    if (file.second < 0) continue;
    if (sysIo().fsync(file.second) != 0) failed = 1;
    sysIo().close(file.second);
  }
  if (failed) {
    fprintf(stderr, "Couldn't finish the journal %s\n", path.c_str());
    return -1;
  }
  if (finished > 0)
    fprintf(stderr, "Journal %s: %d statement(s) finished\n", path.c_str(), finished);
  int fd = sysIo().open(path.c_str(), O_RDWR, 0);
  if (fd < 0 || sysIo().ftruncate(fd, 0) != 0 || sysIo().fsync(fd) != 0) failed = 1;
  if (fd >= 0) sysIo().close(fd);
  return failed ? -1 : 0;
}
