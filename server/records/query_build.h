// server/records/query_build.h -- building and releasing the records of one statement.
//
// The grammar actions call these while a statement is recognised, each on the Statement being
// built. The add operations check names as they arrive and, when they refuse one (or cannot get
// the memory for a record: "Out of memory"), send the complete "-1:" reply to the statement's
// client at once and return -1 (norvCreateIdent returns null); the parser then abandons the
// statement. fillValue and
// newEmptyValue also serve query execution, which makes values out of stored rows.
//
// Ownership: an Ident handed to norvAddField, norvAddCond or norvAddOrder is released by them,
// also when they fail; a Value handed to norvAddFieldValue or norvAddCond belongs to the record
// that receives it (or is released when there is none).
#ifndef NORV_SERVER_RECORDS_QUERY_BUILD_H
#define NORV_SERVER_RECORDS_QUERY_BUILD_H

#include "server/records/query.h"

// A new Ident with the given names (null for none), or null after replying
// "-1:Identifier name '%s' too long\n" for a name above NAME_MAX_LEN characters.
Ident* norvCreateIdent(Statement* stmt, const char* table, const char* field);

// A new Value of `type` made from `data`:
//   TYPE_INT   data is the decimal text (optional sign);
//   TYPE_REAL  data is the text, read as a double (0 when it does not convert);
//   TYPE_CHAR  data is the literal as written, quotes included, `length` its written length;
//              the characters between the quotes are kept with backslash escapes translated
//              and each doubled quote ('') made one quote;
//   TYPE_IDENT data is an Ident, which the value takes over;
//   TYPE_NULL  data is ignored, isNull is 1.
// Null when the memory was refused (a TYPE_IDENT value's Ident is then released).
Value* norvCreateValue(void* data, int type, int length);

// A new Value from raw field bytes of a row: INT 4 bytes, REAL 8 bytes, CHAR `length` bytes
// (NUL-terminated copy); type 0 has no payload. isNull is 0.
Value* fillValue(const void* data, int type, int length);

// A new empty-field Value: type 0, isNull 1.
Value* newEmptyValue();

// Releases a value with its text or Ident; null is accepted.
void freeValue(Value* value);

// Appends a FROM-list entry (alias may be null). Refuses a non-unique name or alias and names
// above NAME_MAX_LEN characters with a reply; returns 0 or -1.
int norvAddTable(Statement* stmt, const char* name, const char* alias);

// Appends a field made from `ident` (released here). typeCode is the type keyword's token code
// (295 int, 297 char, 298 real) for a CREATE TABLE column, 0 for a field of a statement list;
// lengthText is the n of CHAR(n) or null. Columns refuse a duplicate name and a second primary
// key with a reply. Returns 0 or -1.
int norvAddField(Statement* stmt, Ident* ident, int typeCode, const char* lengthText, int notNull,
                 int primaryKey);

// Attaches `value` to the field after the last one that received a value; when the list has no
// further field the value is released and counted in stmt->valuesWithoutField.
void norvAddFieldValue(Statement* stmt, Value* value);

// Appends a condition; `ident` is released, `value` is kept. Returns 0 or -1.
int norvAddCond(Statement* stmt, Ident* ident, int op, Value* value, int link);

// Appends an ORDER BY key; `ident` is released. Returns 0 or -1.
int norvAddOrder(Statement* stmt, Ident* ident, int direction);

// Releases every record of the statement and empties it; its client, limit and error text stay.
void norvClean(Statement* stmt);

// Makes `head` the statement's field list and moves the tail to its last entry; for operations
// that replace the list (the "*" expansion).
void setQueryFields(Statement* stmt, FieldDesc* head);

#endif
