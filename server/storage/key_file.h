// server/storage/key_file.h -- the key file (<table>.key) of a table with a primary key.
//
// One record per data record, at the same record number: [0] status (1 active, 0 deleted), then
// keyLen bytes of key value: INT 4 bytes little-endian, REAL 8 bytes little-endian, CHAR(n) the
// characters NUL-padded to n (cut at n). Lookups scan the file in whole-record chunks of up to
// 256 KB through one key-scan buffer shared by all tables; equality is byte equality over the
// full key length (case-sensitive, padding included, REAL by bit pattern).
//
// The key value is handed over as the Value (server/records/query.h) that binding found for the key
// field (the `value` of its KeyRef); a null, NULL or non-literal value gives an all-zero key.
#ifndef NORV_SERVER_STORAGE_KEY_FILE_H
#define NORV_SERVER_STORAGE_KEY_FILE_H

struct CacheEntry;
struct Value;

// Fills keyBuf with the key record for `value` (status byte 0).
void setupKey(CacheEntry* entry, const Value* value);
// Row number of the first active key record equal to `value`; -1 when none (or no key file).
int readKey(CacheEntry* entry, const Value* value);
// Writes an active key record for `value` at record `row`; row -1 means the record an append of
// the data file would use now (never the key file's own end). Returns 0, or -1 with
// "Write of key failed". Only for tables with a key file.
int writeKey(CacheEntry* entry, const Value* value, int row);
// Marks key record `row` deleted. 0 without touching anything when the table has no key file;
// -1 with "Seek into key table failed!" or "Write of key failed".
int deleteKey(CacheEntry* entry, int row);

#endif
