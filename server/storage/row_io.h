// server/storage/row_io.h -- data records of a table (<table>.dat) and the read-ahead buffer.
//
// The data file is a plain sequence of records, no header. Record n starts at byte
// n * (rowLen + 1) (64-bit arithmetic). A record is:
//   [0]        status: 1 active row, 0 deleted (a hole the free-slot stack may hand out)
//   [1..rowLen] the row: one slot per definition field, in order; a slot is a presence byte
//              (1 value, 0 NULL) and `length` value bytes: INT 4-byte signed little-endian,
//              REAL 8-byte IEEE double little-endian, CHAR(n) the characters NUL-padded to n
//              (a value of exactly n characters has no terminator).
// Row operations take and return the address of the row, the byte after the status byte.
//
// Appends go to record r = data file size / record length (appendRowNumber, table_cache.h), so
// a partial record at the tail is overwritten and key records (key_file.h) written for "append"
// land on the same r.
#ifndef NORV_SERVER_STORAGE_ROW_IO_H
#define NORV_SERVER_STORAGE_ROW_IO_H

struct CacheEntry;

enum { ROW_READ_FAILED = -1 };  // readRow's status when the data file could not be read

// Address of record `row`'s row inside the entry's read buffer (refilled when `row` is not in
// it), with the record's status byte in *status. Null with *status 0 when the record does not
// exist; null with *status ROW_READ_FAILED and errorText "Couldn't read data file for <table>"
// when a seek or read failed, which is never the end of the table. Row -1 empties the buffer
// instead and returns null. The address stays valid until the next readRow, readOneRow,
// initTable or deleteRow on the entry.
unsigned char* readRow(CacheEntry* entry, int* status, int row);
// readRow for a record read on its own (a key lookup): when `row` is not buffered the buffer is
// filled with that one record only, not a whole buffer-full.
unsigned char* readOneRow(CacheEntry* entry, int* status, int row);

// Writes one active record at `row`, or appends it when row is -1. With `data` not null its
// rowLen bytes are copied into rowBuf first; with null the caller has built the row at
// rowBuf + 1. Returns 0, or -1 with errorText "Data write failed" (a partial write fails too; a
// failed append leaves the file cut back to its whole records). The read buffer is not touched.
int writeRow(CacheEntry* entry, const unsigned char* data, int row);

// writeRow(entry, null, -1) for a caller that has found the append's record number `row`
// (appendRowNumber) already.
int appendRowAt(CacheEntry* entry, int row);

// writeRow(entry, null, row) of a row changed in place, whose image before is `oldRow`: when
// that is the read buffer's copy of the record, the bytes it replaces are taken from there
// rather than read again.
int rewriteRow(CacheEntry* entry, const unsigned char* oldRow, int row);

// Marks record `row` deleted (status byte 0). The trace says the read buffer was emptied; a
// buffered copy of the record is marked deleted instead, so a scan that deletes as it goes reads
// each buffer-full once. Returns 0, or -1 with "Seek into data table failed!" or
// "Data write failed".
int deleteRow(CacheEntry* entry, int row);

// Sets the status byte of record `row` (1 active, 0 deleted) without a trace, in the file and
// in a buffered copy: taking back a write into a hole, or a delete whose key record could not
// follow. 0 or -1.
int setRecordStatus(CacheEntry* entry, int row, unsigned char status);

// Copies the row of record `row` (rowLen bytes, status byte left out) into `out`, straight from
// the data file: the read buffer is left as it is. 0, or -1 when the record could not be read
// (a failed call is reported at the error level; errorText is left to the caller).
int readRecordCopy(CacheEntry* entry, int row, unsigned char* out);
// Whole records in the entry's data file, or -1 when its size cannot be had.
long long recordCount(CacheEntry* entry);

// Empties the read buffer; returns 0. Every statement calls it before its first readRow.
int initTable(CacheEntry* entry);

#endif
