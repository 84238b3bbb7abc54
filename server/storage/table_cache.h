// server/storage/table_cache.h -- CacheEntry, the handle of one open table, and the eight-slot
// table-definition cache.
//
// A slot holds a table's definition, its open data, stack and key files, its row and key
// lengths, two record buffers and a 256 KB read-ahead buffer. Every thread that runs statements
// has eight slots of its own, made on its first use; a table that is not present replaces the
// slot passed over longest. A slot is identified by
// (db, table, realName): a table used under an alias has a slot of its own.
//
// Invariants:
//   (1) a used slot has `def` set and age >= 1; a free slot has no def, empty db and table, age 0;
//   (2) a used slot's data and stack files are open; keyFd is open exactly when a field of the
//       definition has the PRIMARY KEY flag, else -1;
//   (3) a held slot (see below) is never chosen as the victim of a load.
//
// Holding slots for the running statement. Every slot that loadTableDef returns is held from
// then on: the statement may load further tables (both tables of a join, a table and its alias)
// without a later load clearing a slot it still uses. releaseCacheHolds() ends every hold; the
// server calls it once a command is finished (Query, Field List, ...), so holds never outlive a
// command; releaseCacheHold() ends the hold on one slot early. When all eight slots are held a
// further load of an absent table fails with "Too many tables in statement (8 Max)".
//
// Threads. A thread's slots are its own; the files and key indexes behind them are shared, and a
// statement runs only under its tables' locks (table_locks.h). What a slot remembers of a table
// that another thread has since changed is let go by syncTableCache, which taking a statement's
// locks calls (table_locks.h): a changed definition (CREATE, DROP, a statement taken back) clears
// every slot of the thread, a changed file the remembered sizes and read-ahead buffers.
//
// Temporary tables (tmp_table.h) use the same record but live outside the cache.
#ifndef NORV_SERVER_STORAGE_TABLE_CACHE_H
#define NORV_SERVER_STORAGE_TABLE_CACHE_H

#include <stddef.h>

struct FieldDesc;
struct KeyIndex;

enum {
  TABLE_CACHE_SIZE = 8,       // slots
  READ_BUFFER_SIZE = 262144,  // bytes of a slot's read-ahead buffer and of the key-scan buffer
  CACHE_NAME_SIZE = 21,       // bytes of the db, realName and table fields
  DESCRIPTION_SIZE = 81,      // bytes of a temporary table's description
};

struct CacheEntry {
  char db[CACHE_NAME_SIZE];            // database; empty when free (and for a temporary table)
  char realName[CACHE_NAME_SIZE];      // the real table when `table` is an alias; else empty
  char table[CACHE_NAME_SIZE];         // the name the statement uses; a temporary table's name
  char description[DESCRIPTION_SIZE];  // temporary tables: replaces `table` in trace output
  unsigned char*
      rowBuf;  // one data record being written: [0] status, row after it (rowLen+2 / rowLen+1)
  unsigned char*
      keyBuf;      // one key record: [0] status, key value after it (keyLen + 1); null for tmp
  int age;         // 0 free; 1 when found or loaded; +1 each time a lookup passes it over
  int stackFd;     // free-slot stack file; -1 for a temporary table
  int dataFd;      // data file
  int keyFd;       // key file; -1 when the table has no primary key
  int rowLen;      // bytes of a row (record_format.h); a record is recordLength(rowLen) bytes
  int keyLen;      // length of the primary-key field; 0 when none
  int keyOffset;   // where the key field's slot starts in a row; -1 when none (or not one)
  int keyType;     // type code of the key field; 0 when none
  int isTmp;       // 1 temporary table, 0 cache slot
  FieldDesc* def;  // the definition (table_def.h); null when free
  unsigned char* readBuf;  // read-ahead copy of consecutive whole records; a cache slot's points
                           // into static storage, a temporary table's is allocated with it
  int readBufSize;         // bytes of readBuf: READ_BUFFER_SIZE, or one record when that is larger
  int firstRow;            // first and last record held in readBuf; both -1 when it holds none
  int lastRow;
  int held;                // 1 while the running statement holds the slot
  KeyIndex* keyIndex;      // the table's key index (key_index.h) as last looked up, or null;
  unsigned keyIndexGen;    // valid while this equals keyIndexGeneration()
  long long fileBytes[3];  // sizes of the data, stack and key files as last known (see
                           // tableFileSize)
  unsigned sizesSeen;      // fileBytes hold while this equals the cache's size serial
};

// Sets every slot of the calling thread to free with no files. Called once at start-up.
void initTableCache();

// Lets the calling thread's slots forget what other threads have changed since (see above).
void syncTableCache();
// A table file was changed (a writing statement ended, a repair), or a table made, dropped or
// taken back: the other threads' slots are to let go of what they remember at their next
// syncTableCache.
void noteTableFilesChanged();
void noteTableDefinitionsChanged();

// Returns the slot for table `name` of database `db`, loading it when absent, or null with
// errorText set. `realName` is the real table when `name` is an alias; null or "" otherwise.
// The slot is held (see above) and stays valid until released by a drop, or replaced by a load
// after releaseCacheHolds().
CacheEntry* loadTableDef(const char* name, const char* realName, const char* db);

// Ends every hold on cache slots. Called when a command is finished.
void releaseCacheHolds();
// Ends the hold on one slot the statement no longer uses (say, a join's sources once they are
// copied into a temporary table), so that a statement naming more than eight tables can run.
void releaseCacheHold(CacheEntry* entry);

// Frees a slot's definition and buffers, closes its files, leaves it free. The table's key
// index stays.
void clearCacheSlot(CacheEntry* entry);
// clearCacheSlot with entry and exit trace lines.
void freeCacheEntry(CacheEntry* entry);
// freeCacheEntry for every used slot of the calling thread, in slot order.
void clearThreadTableCache();
// Closes the journal, clears the calling thread's slots and drops every key index. Called at
// shutdown, once every other thread's slots are cleared.
void clearTableCache();

// Clears every slot of table `table` (realName when set, else table) in database `db`, printing
// "Clearing cache entry %d (%s:%s)\n" (slot, db, table) at the cache level for each (DROP
// TABLE); a slot holding the table under an alias is named by the table, not the alias. The
// table's key index goes with it.
void clearTableSlots(const char* db, const char* table);
// Clears every slot of the table and its key index without a trace line, so that the next use
// reads the files afresh (a statement taken back).
void clearTableSlotsQuietly(const char* db, const char* table);
// Clears every slot and key index of database `db`, silently (drop of a database).
void clearDbSlots(const char* db);

// The slot at `index` (0 to TABLE_CACHE_SIZE - 1), for inspection.
CacheEntry* cacheSlot(int index);

// Name used for the entry in trace output: description for a temporary table, else table.
const char* displayName(const CacheEntry* entry);
// The table whose files the entry uses: realName when set, else table.
const char* fileTableName(const CacheEntry* entry);

// The path of one of the entry's files: "tmp/<table>.dat" for a temporary table, else
// "norvdb/<db>/<file table>.<suffix>" (cut to fit). Returns buf.
char* entryFilePath(char* buf, size_t size, const CacheEntry* entry, const char* suffix);
// Reports a failed system call on one of the entry's files through sysFailure (errno kept).
// Returns -1.
int entryIoFailure(const char* call, const CacheEntry* entry, const char* suffix);

// The record number an append would use now (data file size / record length), or -1.
int appendRowNumber(CacheEntry* entry);

// File sizes a cache slot remembers, so that an insert need not ask the system for them. What a
// slot remembers holds only until another slot (an alias of the same table, say) or a load
// changes a table file, so every change of a data, stack or key file's size is reported through
// noteTableFileSize.
enum TableFile { TABLE_DATA_FILE = 0, TABLE_STACK_FILE = 1, TABLE_KEY_FILE = 2 };
// The size of the entry's data, stack or key file: remembered, or read and remembered; -1 when it
// cannot be read. Temporary tables always read it.
long long tableFileSize(CacheEntry* entry, TableFile file);
// The entry has just changed the file's size to `bytes` (-1 when it cannot tell); every other
// slot forgets the sizes it remembered.
void noteTableFileSize(CacheEntry* entry, TableFile file, long long bytes);

// Opens norvdb/<db>/<table>.dat (read-write), .stk (read-write, created empty with mode 0600
// when absent) and .key (read-write). Each returns the descriptor or a negative value.
int openDataFile(const char* table, const char* db);
int openStackFile(const char* table, const char* db);
int openKeyFile(const char* table, const char* db);

#endif
