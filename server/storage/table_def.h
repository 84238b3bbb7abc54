// server/storage/table_def.h -- the table definition file (<table>.def) and its in-memory form.
//
// The file is one 64-byte record per field, in declaration order, and nothing else. The number
// of fields is the file length / 64 (a trailing partial record is ignored); only the first
// FIELD_LIMIT records are ever read. All integers are 32-bit little-endian:
//   0  20  table name, NUL-terminated, NUL-padded (the table's own name)
//   20 20  field name, NUL-terminated, NUL-padded
//   40  4  value word, 0 on disk
//   44  4  type: 1 INT (length 4), 2 CHAR(n) (length n), 3 REAL (length 8)
//   48  4  length of the field's value in bytes
//   52  4  reserved, 0
//   56  4  flags: 1 NOT NULL, 2 PRIMARY KEY (a key field always carries 3)
//   60  4  link word: 0 in the last record, non-zero (1) in every other; readers ignore it
// In memory a definition is a FieldDesc list (server/records/query.h) in file order.
#ifndef NORV_SERVER_STORAGE_TABLE_DEF_H
#define NORV_SERVER_STORAGE_TABLE_DEF_H

#include <stdint.h>

struct FieldDesc;

enum {
  FIELD_LIMIT = 75,                               // fields of a table
  DEF_RECORD_SIZE = 64,                           // bytes of one definition record
  DEF_READ_SIZE = FIELD_LIMIT * DEF_RECORD_SIZE,  // bytes read from a .def: 4,800
  DEF_NAME_SIZE = 20,                             // bytes of a name field on disk
  DEF_OFF_TABLE = 0,
  DEF_OFF_NAME = 20,
  DEF_OFF_VALUE = 40,
  DEF_OFF_TYPE = 44,
  DEF_OFF_LENGTH = 48,
  DEF_OFF_RESERVED = 52,
  DEF_OFF_FLAGS = 56,
  DEF_OFF_NEXT = 60,
};

enum {
  MAX_RECORD_LEN = 262144
};  // bytes of the largest data record (status byte + row) a table
    // may have: one record must fit the read-ahead buffer

// Reads norvdb/<db>/<tableFile>.def and returns its field list, or null with errorText set
// ("Unknown table \"%s\"" when it cannot be opened, "Error reading table \"%s\" definition" when
// it is empty, unreadable or damaged). `label`, when not null, replaces the table name of every
// field (a table referenced under an alias). *keyLen receives the primary-key field's length, 0
// when there is none. The list is the caller's; release it with freeTableDef.
FieldDesc* readTableDef(const char* tableFile, const char* label, const char* db, int* keyLen);
// readTableDef for the definition file at `path` (any directory; the offline tools use it);
// `tableFile` names the table in the messages.
FieldDesc* readTableDefFile(const char* path, const char* tableFile, const char* label,
                            int* keyLen);
// Releases every record of a definition list, and any value still attached to one; null is
// accepted.
void freeTableDef(FieldDesc* def);

// The 64-byte image of one field; `last` sets the link word to 0, else to 1.
void encodeDefRecord(const FieldDesc* field, int last, unsigned char* record);
// 1 when a field's type and length describe something a data record can hold (types 1 to 3;
// INT 4, REAL 8, CHAR 0 or more bytes), else 0.
int validFieldGeometry(int type, int length);

#endif
