// server/storage/key_index.h -- the in-memory primary-key index of a table.
//
// An index maps hashes of key values to the numbers of the active key records that hold them.
// It keeps no key bytes: a candidate is confirmed against its key record in the key file, so
// the file stays the only authority and the index only saves the scan. Per record it holds a
// 32-bit hash and a chain link, plus one bucket head per two active keys: at most about 13
// bytes per record, plus a small fixed overhead.
//
// Indexes are kept by (database, table) -- the real table, so aliases share one -- and outlive
// the cache slots: a table dropped from the eight-slot cache keeps its index. All indexes
// together stay within a budget (default 256 MB, NORV_KEY_INDEX_LIMIT in bytes when set). To
// make room, the least recently used other indexes are dropped, but only those that have gone
// unused for KEY_INDEX_IDLE_USES index uses: tables that are looked up by turns and do not fit
// together never push each other out (the one without an index scans its key file), which
// would rebuild an index on every statement. An index that alone would exceed the budget is
// not built. Dropping a table or a database drops its indexes.
//
// An index may be built in steps: it is complete once keyIndexBuilt reaches keyIndexTarget (the
// key records the file held when it was created; later writes enter it as they are made). Only
// a complete index answers lookups.
//
// This file knows nothing of cache slots or files; key_file.cpp keeps an index current with
// every key write and delete, and key_index_file.h keeps a complete index across a restart
// through the arrays below.
//
// Threads: the indexes are shared by every thread. A lookup holds keyIndexLock() shared for as
// long as it uses an index; creating, building, changing or dropping one holds it alone. The
// functions below take no lock themselves, except those that drop by name and
// setKeyIndexBudget, which hold it alone for their call.
#ifndef NORV_SERVER_STORAGE_KEY_INDEX_H
#define NORV_SERVER_STORAGE_KEY_INDEX_H

#include <stddef.h>
#include <stdint.h>

#include <functional>
#include <shared_mutex>

struct KeyIndex;

enum {
  KEY_INDEX_END = -1,        // no further candidate
  KEY_INDEX_IDLE_USES = 16,  // index uses after which an unused index may be dropped for room
};

// The lock of all indexes (see above).
std::shared_mutex& keyIndexLock();

// The hash of keyLen bytes of key value.
uint32_t keyHash(const unsigned char* key, int keyLen);

// The index of table `table` of database `db`, or null when none is built.
KeyIndex* findKeyIndex(const char* db, const char* table);
// A new, empty index for the table (replacing one that exists), expected to hold about
// `records` records; null when that many would not fit the budget.
KeyIndex* createKeyIndex(const char* db, const char* table, int64_t records);
// Drops the table's index, or every index of the database.
void dropKeyIndex(const char* db, const char* table);
void dropDbKeyIndexes(const char* db);
void dropKeyIndex(KeyIndex* index);
// Drops every index (shutdown, tests).
void dropAllKeyIndexes();
// Changes each time an index is created or dropped, so a holder of a pointer knows when to look
// the index up again. Never 0.
unsigned keyIndexGeneration();

// The budget in bytes for all indexes together; setting it drops indexes until they fit.
void setKeyIndexBudget(size_t bytes);
size_t keyIndexBudget();
// Bytes all indexes hold now.
size_t keyIndexBytes();

// Marks the index as just used (for the least-recently-used choice).
void touchKeyIndex(KeyIndex* index);

// Key records of the file entered so far, and how many make the index complete.
int64_t keyIndexBuilt(const KeyIndex* index);
int64_t keyIndexTarget(const KeyIndex* index);
void setKeyIndexBuilt(KeyIndex* index, int64_t records);
inline bool keyIndexComplete(const KeyIndex* index) {
  return keyIndexBuilt(index) >= keyIndexTarget(index);
}
// Records that key record `row` is active with a value of hash `hash` (replacing what the index
// held for the row). 0, or -1 when the index could not grow within the budget or memory; the
// caller then drops it.
int keyIndexSet(KeyIndex* index, int row, uint32_t hash);
// Records that key record `row` is not active.
void keyIndexClear(KeyIndex* index, int row);

// The first candidate row for `hash`, then the next one after `row`; KEY_INDEX_END after the
// last. Candidates come in no particular order.
int keyIndexFirst(const KeyIndex* index, uint32_t hash);
int keyIndexNext(const KeyIndex* index, int row, uint32_t hash);

// The arrays of an index: per key record its hash and chain link (KEY_INDEX_NOT_INDEXED for a
// record that is not active, else the next record of its bucket's chain or KEY_INDEX_END), and
// per bucket the first record of its chain; a record's bucket is its hash masked by buckets - 1.
enum : int32_t { KEY_INDEX_NOT_INDEXED = -2 };
struct KeyIndexArrays {
  uint32_t* hashes;
  int32_t* links;
  size_t rows;
  int32_t* heads;
  size_t buckets;  // a power of two
};
// The same arrays, for reading only.
struct KeyIndexView {
  const uint32_t* hashes;
  const int32_t* links;
  size_t rows;
  const int32_t* heads;
  size_t buckets;
};
// Calls visit(db, table, index) for every index.
void forEachKeyIndex(const std::function<void(const char*, const char*, const KeyIndex*)>& visit);
KeyIndexView keyIndexView(const KeyIndex* index);
// A complete index of `target` key records for the table, from arrays of the given sizes that
// `fill` writes (replacing an index that exists). Null when it would not fit the budget or
// memory, when fill returns false, or when the arrays are not a well-formed index (a link or
// head out of range, a record in another bucket's chain, a chain that loops or is shared).
KeyIndex* restoreKeyIndex(const char* db, const char* table, int64_t target, size_t rows,
                          size_t buckets, const std::function<bool(const KeyIndexArrays&)>& fill);

#endif
