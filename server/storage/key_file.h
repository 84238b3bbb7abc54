// server/storage/key_file.h -- the key file (<table>.key) of a table with a primary key.
//
// One record per data record, at the same record number: [0] status (1 active, 0 deleted), then
// keyLen bytes of key value: INT 4 bytes little-endian, REAL 8 bytes little-endian, CHAR(n) the
// characters NUL-padded to n (cut at n). Equality is byte equality over the full key length
// (case-sensitive, padding included, REAL by bit pattern).
//
// Lookups go through the table's key index (key_index.h), built from the file on the first
// lookup and kept current by every write and delete here; a candidate from the index is
// confirmed against its key record. When the index cannot be had (it would not fit its budget)
// a lookup scans the file in whole-record chunks of up to 256 KB through one key-scan buffer
// shared by all tables, as readKeyScan always does.
//
// The key value is handed over as the Value (server/records/query.h) that binding found for the key
// field (the `value` of its KeyRef); a null, NULL or non-literal value gives an all-zero key.
#ifndef NORV_SERVER_STORAGE_KEY_FILE_H
#define NORV_SERVER_STORAGE_KEY_FILE_H

#include <stddef.h>

struct CacheEntry;
struct Value;

enum { KEY_READ_FAILED = -2 };  // readKey: the key file could not be read

// Fills keyBuf with the key record for `value` (status byte 0).
void setupKey(CacheEntry* entry, const Value* value);
// Row number of the first active key record equal to `value`; -1 when none (or no key file);
// KEY_READ_FAILED with errorText "Couldn't read key file for <table>" when the file could not
// be read.
int readKey(CacheEntry* entry, const Value* value);
// 1 when readKey on the entry answers from a complete key index (built, or its build carried
// on, as readKey would), 0 when it would scan the key file (or there is none), KEY_READ_FAILED
// when the key file could not be read. A plan that looks up many keys asks first.
int keyLookupIndexed(CacheEntry* entry);
// readKey by a scan of the whole key file, without the index.
int readKeyScan(CacheEntry* entry, const Value* value);
// Writes an active key record for `value` at record `row`; row -1 means the record an append of
// the data file would use now (never the key file's own end). Returns 0, or -1 with
// "Write of key failed" (a record that stopped part-way is then marked deleted). Only for
// tables with a key file.
int writeKey(CacheEntry* entry, const Value* value, int row);
// Writes key record `row` from the data row `row` image: active, with the row's key value.
// 0, or -1 with "Write of key failed".
int writeKeyFromRow(CacheEntry* entry, const unsigned char* rowImage, int row);
// Marks key record `row` deleted. 0 without touching anything when the table has no key file;
// -1 with "Seek into key table failed!" or "Write of key failed".
int deleteKey(CacheEntry* entry, int row);
// deleteKey for `count` records in ascending order (a DELETE's buffer-full): one read of the key
// records from the first to the last and one write of them with the status bytes cleared.
// Returns 0 or -1 as deleteKey, or with "Couldn't read key file for <table>".
int deleteKeys(CacheEntry* entry, const int* rows, size_t count);
// Cuts the key file to `records` records (an append that failed). 0 or -1.
int cutKeyFile(CacheEntry* entry, int records);

#endif
