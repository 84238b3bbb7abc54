// server/storage/record_format.h -- the bytes of a table's data, key and stack files, in one
// place: every reader and writer of those files (the engine, the offline tools, a journal) takes
// its offsets, lengths and slot decoding from here.
//
// Data file <t>.dat -- records of recordLength(rowLen) bytes, no header; record n starts at
// recordOffset(n, rowLen). A record is a status byte and the row, one slot per definition field
// in declaration order:
//
//   byte 0    1         1+len0+1  ...                                        rowLen
//   +--------+----------+---------+----------+---------+-- ... --+----------+--------+
//   | status | presence | value 0 | presence | value 1 |         | presence | value k|
//   +--------+----------+---------+----------+---------+-- ... --+----------+--------+
//             \_____ slot of field 0 _____/ \___ slot 1 ____/
//
//   status    RECORD_ACTIVE (1) a row, RECORD_DELETED (0) a hole the stack may hand out
//   presence  SLOT_PRESENT (1) a value follows, SLOT_NULL (0) the field is NULL
//   value     INT: 4 bytes, signed little-endian; REAL: 8 bytes, IEEE double little-endian;
//             CHAR(n): n bytes, the characters NUL-padded (exactly n characters: no NUL)
//
// A slot takes the field's length + 1 bytes; rowLen is the sum over the fields (rowLayout).
//
// Key file <t>.key -- only with a primary key: record n (recordLength(keyLen) bytes at
// recordOffset(n, keyLen)) belongs to data record n: the status byte, then the key value as
// keyOfRow gives it. Equality of keys is byte equality over keyLen bytes.
//
// Stack file <t>.stk -- STACK_ENTRY_SIZE-byte record numbers, unsigned little-endian, no header;
// the last entry is the top.
//
// The integers of a slot are read through memcpy (rows lie unaligned in buffers) and never beyond
// the field's length, so a definition with a short INT or REAL field cannot make a read run past
// its slot. Knows nothing of files, caches or statements.
#ifndef NORV_SERVER_STORAGE_RECORD_FORMAT_H
#define NORV_SERVER_STORAGE_RECORD_FORMAT_H

#include <stdint.h>
#include <string.h>

#include <vector>

struct FieldDesc;

enum : unsigned char {
  RECORD_DELETED = 0,  // status byte of a hole
  RECORD_ACTIVE = 1,   // status byte of a row
  SLOT_NULL = 0,       // presence byte of a NULL field
  SLOT_PRESENT = 1,    // presence byte of a field holding a value
};

enum { STACK_ENTRY_SIZE = 4 };  // bytes of one stack entry

// The type word of a CHAR field on disk (TYPE_CHAR of server/records/query.h).
enum { CHAR_TYPE_CODE = 2 };

// ---- records ----

// Bytes of a data or key record whose payload (row or key value) is payloadLen bytes.
inline int64_t recordLength(int payloadLen) { return static_cast<int64_t>(payloadLen) + 1; }
// Where record `record` starts in a file of such records.
inline int64_t recordOffset(int64_t record, int payloadLen) {
  return record * recordLength(payloadLen);
}
// Whole records in a file of `bytes` bytes (a torn tail does not count).
inline int64_t wholeRecords(int64_t bytes, int payloadLen) {
  return bytes < 0 ? 0 : bytes / recordLength(payloadLen);
}
// The payload of a record image (the byte after the status byte).
inline unsigned char* recordPayload(unsigned char* record) { return record + 1; }
inline const unsigned char* recordPayload(const unsigned char* record) { return record + 1; }

// ---- slots ----

// 1 when the slot (addressed at its presence byte) holds a value, 0 when NULL.
inline int slotPresent(const unsigned char* slot) { return slot[0] != SLOT_NULL; }
// The value bytes of a slot addressed at its presence byte.
inline const unsigned char* slotBytes(const unsigned char* slot) { return slot + 1; }

// The INT stored in `length` value bytes (missing bytes read as 0).
inline int32_t slotInt(const unsigned char* bytes, int length) {
  int32_t v = 0;
  memcpy(&v, bytes, length < 0 ? 0 : (length < 4 ? size_t(length) : 4u));
  return v;
}

// The REAL stored in `length` value bytes (missing bytes read as 0).
inline double slotReal(const unsigned char* bytes, int length) {
  double v = 0;
  memcpy(&v, bytes, length < 0 ? 0 : (length < 8 ? size_t(length) : 8u));
  return v;
}

// Characters of the CHAR value in `length` value bytes: up to the first NUL, at most length.
inline size_t slotTextLen(const unsigned char* bytes, int length) {
  return length <= 0 ? 0 : strnlen(reinterpret_cast<const char*>(bytes), size_t(length));
}

// ---- the layout a definition gives a row ----

struct RowLayout {
  int64_t rowLen = 0;  // bytes of a row: the sum of every field's length + 1
  int keyField = -1;   // index of the (last) PRIMARY KEY field, -1 without one
  int keyFields = 0;   // fields flagged PRIMARY KEY; a sound definition has 0 or 1
  int keyLen = 0;      // length of the key field's value; 0 without a key
  int keyType = 0;     // type code of the key field; 0 without a key
  // Where the key field's slot starts in a row; -1 without exactly one key field, since only
  // then is it clear which row bytes a key record copies.
  int keyOffset = -1;
};

// The layout of a definition list (server/records/query.h) in file order; with `slotOffsets`
// not null it receives the offset of every field's slot within the row.
RowLayout rowLayout(const FieldDesc* def, std::vector<int>* slotOffsets = nullptr);

// ---- key records ----

// Writes into `out` the keyLen value bytes of the key record for a row: the value bytes of the
// key field's slot (at keyOffset), or zeros when the field is NULL -- what a key written from
// the row's value holds. A CHAR value ends at its first NUL; the bytes after it read as NUL.
inline void keyOfRow(const unsigned char* row, int keyOffset, int keyLen, int keyType,
                     unsigned char* out) {
  const unsigned char* slot = row + keyOffset;
  size_t len = static_cast<size_t>(keyLen);
  if (!slotPresent(slot)) {
    memset(out, 0, len);
    return;
  }
  size_t used = keyType == CHAR_TYPE_CODE ? slotTextLen(slotBytes(slot), keyLen) : len;
  memcpy(out, slotBytes(slot), used);
  memset(out + used, 0, len - used);
}

// The whole key record (status byte, then the key value) for a data record image.
inline void keyRecordOfRecord(const unsigned char* record, const RowLayout& layout,
                              unsigned char* keyRecord) {
  keyRecord[0] = record[0] != RECORD_DELETED ? RECORD_ACTIVE : RECORD_DELETED;
  keyOfRow(recordPayload(record), layout.keyOffset, layout.keyLen, layout.keyType, keyRecord + 1);
}

// ---- stack entries ----

inline uint32_t getStackEntry(const unsigned char* at) {
  return static_cast<uint32_t>(at[0]) | static_cast<uint32_t>(at[1]) << 8 |
         static_cast<uint32_t>(at[2]) << 16 | static_cast<uint32_t>(at[3]) << 24;
}

inline void putStackEntry(uint32_t record, unsigned char* at) {
  at[0] = static_cast<unsigned char>(record);
  at[1] = static_cast<unsigned char>(record >> 8);
  at[2] = static_cast<unsigned char>(record >> 16);
  at[3] = static_cast<unsigned char>(record >> 24);
}

#endif
