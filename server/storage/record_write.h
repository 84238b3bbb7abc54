// server/storage/record_write.h -- the writes of INSERT and UPDATE, which touch the key file and
// the data file together and must leave them aligned when a write fails.
//
// A failed write (a full disk, a file-size limit, a short write, an I/O error) is taken back as
// far as the files allow: an append is cut back to the whole records before it and its key
// record dropped; a hole keeps its deleted status in both files and goes back on the free-slot
// stack; an overwritten row gets its old key record back.
#ifndef NORV_SERVER_STORAGE_RECORD_WRITE_H
#define NORV_SERVER_STORAGE_RECORD_WRITE_H

struct CacheEntry;
struct Value;

enum RecordWriteResult : int {
  RECORD_WRITTEN = 0,
  RECORD_KEY_FAILED = -1,   // errorText "Write of key failed"
  RECORD_DATA_FAILED = -2,  // errorText "Data write failed"
};

// Writes the row built at rowBuf + 1 as a new record at `row` (a hole from the free-slot stack,
// or -1 to append); with `keyed`, its key record for keyValue first.
int insertRecord(CacheEntry* entry, const Value* keyValue, int keyed, int row);

// Writes the row built at rowBuf + 1 over record `row`, whose image before the change is
// oldRow; with `keyed`, its key record for keyValue first.
int updateRecord(CacheEntry* entry, const Value* keyValue, int keyed, const unsigned char* oldRow,
                 int row);

#endif
