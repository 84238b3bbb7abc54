// server/storage/journal.h -- every writing statement all or nothing, and (with NORV_SYNC=full)
// durable before its success line goes out.
//
// A statement's changes to table files (data, key and stack) are not written at once: each is
// kept as an operation with the bytes it replaces (small writes close together on one file share
// one operation). At the statement's end the operations and a
// commit record go into the database's journal, norvdb/<db>/norvd.jnl, in one write -- with
// NORV_SYNC=full followed by one fdatasync, the statement's commit point -- and only then into the
// table files. A read that would see a kept operation (a key lookup in a table the statement has
// written, say) first sends the operations so far to the journal and the files the same way,
// without the commit record; a long statement thus costs one sync per such batch.
//
// A failure before the commit (a full disk, a refused row, a lost budget) puts back the bytes
// the applied operations replaced, newest first, notes the statement aborted in the journal and
// resets the server's memory of the table (cache slots, key index); the files are then byte for
// byte as before the statement. When that undo itself fails the table is refused (its records
// stay in the journal) until a restart or norvcheck --repair finishes it.
//
// After a crash or a power cut the journal is played back before the server listens: the
// statements committed under NORV_SYNC=full are written again (their table writes may not have
// reached the disk; the journal has), every statement without a commit is undone from its old
// images. With NORV_SYNC=full the table files are synced and the journal restarted only at a
// checkpoint: when it passes JOURNAL_CHECKPOINT_BYTES, before CREATE and DROP, and at shutdown.
// With NORV_SYNC=off nothing is synced and the journal restarts after every statement.
//
// Journal records: u32 length, u32 CRC-32 of the rest, u64 sequence, u8 type, u8 flags, u64
// statement, then for an operation the path, the offset, the file's size before, the new size
// (a truncation) or the new bytes, and the old bytes. A write inside the file that changes few of
// its bytes is recorded as its length and the runs that change (offset, length, new bytes, old
// bytes). Records follow each other with sequence
// numbers one apart; the first break (a zero length, a bad CRC, a gap) ends the journal, so a
// restarted journal needs no header and the file keeps its blocks for a full disk.
#ifndef NORV_SERVER_STORAGE_JOURNAL_H
#define NORV_SERVER_STORAGE_JOURNAL_H

#include <stddef.h>
#include <sys/types.h>

#include <string>

struct CacheEntry;

enum : long long {
  // The journal's size at least, written as zeros: a sync of a write inside it then changes no
  // file size, and a DELETE on a full disk finds its blocks there.
  JOURNAL_RESERVE_BYTES = 4 << 20,
  JOURNAL_CHECKPOINT_BYTES = 3 << 20,  // a full-sync journal restarts past this
};

// What a kept operation is, which names the failure when it cannot be written.
enum JournalOpKind : int {
  JOURNAL_DATA = 1,      // data file: "Data write failed"
  JOURNAL_KEY = 2,       // key file: "Write of key failed"
  JOURNAL_STACK = 3,     // a pop from the stack file: "Data write failed"
  JOURNAL_OPTIONAL = 4,  // a push on the stack file: a failure only loses the hole
};

// ---- NORV_SYNC ----

// Reads NORV_SYNC ("full", the default, or "off"). 0, or -1 after printing a line naming an
// unknown value on stderr.
int loadSyncSetting();
// 1 when success lines wait for stable storage (NORV_SYNC=full).
int syncFull();

// ---- one statement ----

// Starts a writing statement (INSERT, UPDATE, DELETE).
void journalBegin();
// Ends it: 0 when every change is in the files (and, with full sync, on stable storage); else
// the JournalOpKind that failed (errorText set), after the statement has been undone.
int journalCommit();
// Ends it with its changes taken back. Does nothing when no statement is open.
void journalRollback();

// RAII for a writing statement: rolls back unless committed.
class JournalStatement {
 public:
  JournalStatement() { journalBegin(); }
  ~JournalStatement() { journalRollback(); }
  JournalStatement(const JournalStatement&) = delete;
  JournalStatement& operator=(const JournalStatement&) = delete;
  int commit() { return journalCommit(); }
};

// ---- the storage engine's writes and reads during a statement ----

// Writes n bytes at `at` into the entry's file `suffix` (open as fd). Outside a statement, or
// for a temporary table, straight away: 0 or -1 (errno kept). Inside, the write is kept: 0, or
// -1 with errorText when the operations before it had to be sent and failed.
int journalWrite(CacheEntry* entry, const char* suffix, int fd, const void* bytes, size_t n,
                 off_t at, JournalOpKind kind);
// journalWrite for a caller that has the n bytes the write replaces in `old` (read through
// journalSettle since the statement last changed them): they are kept instead of being read
// again. Where the range reaches past the file's end, or a kept change overlaps it, the old
// bytes are read as journalWrite reads them.
int journalWriteOver(CacheEntry* entry, const char* suffix, int fd, const void* bytes,
                     const void* old, size_t n, off_t at, JournalOpKind kind);
// Cuts the file to `length` bytes, under the same rules.
int journalTruncate(CacheEntry* entry, const char* suffix, int fd, off_t length,
                    JournalOpKind kind);
// Before reading `len` bytes at `at` (len < 0: anything) from fd: sends the kept operations when
// one of them touches the range. 0, or -1 with errorText.
int journalSettle(int fd, off_t at, off_t len);
// The size the running statement gives fd, or -1 when it has not changed it.
long long journalFileSize(int fd);
// Reads len bytes at `at` of the entry's file `suffix` (open as fd) as ioPreadAll does, with the
// writes of commits that still wait for their sync (see "Deferred commits" below) laid over
// them: the bytes read (short at the file's end, as those writes make it), or -1 (errno kept).
ssize_t journalPread(const CacheEntry* entry, const char* suffix, int fd, void* buf, size_t len,
                     off_t at);
// The size of the entry's file `suffix` (open as fd) as those waiting writes make it; -1 when
// the system cannot tell.
long long journalTableFileSize(const CacheEntry* entry, const char* suffix, int fd);
// True when the running statement has already failed in the journal (a write it could not send,
// an old image it could not read): the error text then names that failure and callers keep it.
bool journalFailureHeld();

// ---- deferred commits (statements run by worker threads) ----
//
// With NORV_SYNC=full, a worker's writing statement need not hold its table through its sync:
// its records and commit are written, its table writes are kept as a pending commit, and the
// statement ends (its locks let go). The next writer of the table reads the files through the
// pending commits (journalPread, journalTableFileSize), so it builds on them; a reader of the
// table first waits until they are on stable storage and in the files (journalAwaitPending),
// so no answer shows what a power cut could still take. The thread that makes a sync makes the
// table writes of every pending commit it covers, oldest first; the statement's success line
// is held until journalAwaitDeferred sees its own commit there. Writers of one table thus share
// one sync. A failed sync fails every pending commit and the database takes no more commits
// until the server restarts (its play-back then finishes the journal).

// The calling thread's commits are deferred (true) or wait for their sync at once (false, the
// default: the loop's statements, whose replies leave as soon as they are made).
void journalDeferDurability(bool on);
// True when the thread's last statement left a deferred commit not yet awaited.
bool journalHasDeferredCommit();
// Waits for the thread's deferred commit: 0 once it is durable and in the table files, else
// -1 with errorText ("Data write failed"). 0 when there is none.
int journalAwaitDeferred();
// Before a statement reads tables of `db`: waits until the database's pending commits are
// durable and written. 0, or -1 when their sync failed.
int journalAwaitPending(const char* db);

// ---- checkpoints and tables ----

// Makes every table change so far stable (full sync) and restarts the journal. 0 or -1.
int journalCheckpoint();
// A clean stop: journalCheckpoint, then every journal closed (and without sync removed).
void journalClose();
// Closes database `db`'s journal (the database is being dropped).
void journalForgetDb(const char* db);
// 1 when the table's undo failed and it is refused until the journal is finished.
int journalTableBroken(const char* db, const char* table);

// ---- playing back (start-up, norvcheck, norvdump) ----

// What the journal of the database directory `dbDir` holds.
struct JournalState {
  bool present = false;  // the file exists
  bool readable = true;  // it could be read
  int toRedo = 0;        // committed full-sync statements to write again
  int toUndo = 0;        // statements without a commit to take back
  bool pending() const { return !readable || toRedo > 0 || toUndo > 0; }
};
JournalState inspectJournal(const char* dbDir);
// Finishes the journal of `dbDir`: redoes committed statements, undoes the others, syncs the
// files and empties the journal. 0, or -1 (reported on stderr; the journal stays).
int playBackJournal(const char* dbDir);
// playBackJournal for every database of the server's installation root, once, before it serves
// anyone (without it, the first statement in a database does it for that database).
int startJournal();
// The journal's path in `dbDir`.
std::string journalPath(const char* dbDir);

#endif
