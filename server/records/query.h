// server/records/query.h -- the records of one parsed SQL statement and the statement's context.
//
// The grammar actions build these records into a Statement through the construction operations
// (server/records/query_build.h); the statement handlers and the table create/drop operations read
// them; norvClean releases them when the statement is over. Each statement has its own Statement,
// so two statements share none of these records.
//
// Invariants:
//   (1) Every record is allocated zero-filled through the tracking allocator, so members not set
//       explicitly are zero and name buffers start empty.
//   (2) Names are NUL-terminated, at most NAME_MAX_LEN (19) characters; longer names are refused
//       before they reach a record. Names compare exactly and case-sensitively.
//   (3) Each list of a Statement is appended through its tail; entries keep statement order.
//       Whoever replaces a list head (the "*" expansion) resets the tail with setQueryFields.
//   (4) A Value belongs to the FieldDesc or CondDesc holding it; a TYPE_IDENT value owns its Ident.
//
// FieldDesc is also the in-memory entry of a table definition. Its on-disk form is a fixed
// 64-byte image that the storage layer converts member by member; the members below are the
// ones that image holds (table, name, value word, type, length, reserved word, flags, link word).
//
// Knows nothing about files, execution or access rights.
#ifndef NORV_SERVER_RECORDS_QUERY_H
#define NORV_SERVER_RECORDS_QUERY_H

#include <stdint.h>

#include "server/base/error_text.h"
#include "server/base/statement_budget.h"

enum {
  NAME_MAX_LEN = 19,     // characters of a table, alias or field name
  IDENT_NAME_SIZE = 21,  // bytes of a name buffer in Ident, TableRef, CondDesc, OrderDesc
  FIELD_NAME_SIZE = 20,  // bytes of a name buffer in FieldDesc (and on disk)
};

// Type of a value and of a field.
enum TypeCode : int32_t {
  TYPE_NONE = 0,   // a field whose type is not yet known; an empty value made from a stored row
  TYPE_INT = 1,    // signed 32-bit integer, field length 4
  TYPE_CHAR = 2,   // NUL-terminated text, field length n of CHAR(n)
  TYPE_REAL = 3,   // 64-bit IEEE double, field length 8
  TYPE_IDENT = 4,  // a reference to another field (values only)
  TYPE_NULL = 5,   // the NULL literal (values only)
};

// Comparison of a condition (`op` of CondDesc).
enum OpCode : int32_t {
  OP_EQ = 1,        // =
  OP_LT = 2,        // <
  OP_GT = 3,        // >
  OP_NE = 4,        // <>
  OP_LE = 5,        // <=
  OP_GE = 6,        // >=
  OP_LIKE = 7,      // LIKE
  OP_NOT_LIKE = 8,  // NOT LIKE
};

// Connective joining a condition to those before it (`link` of CondDesc).
enum BoolCode : int32_t {
  BOOL_NONE = 0,  // the first condition of a WHERE clause
  BOOL_AND = 1,
  BOOL_OR = 2,
};

// Direction of an ORDER BY key: the token codes of "asc" and "desc".
enum OrderDirection : int32_t {
  ORDER_ASC = 280,  // also the default
  ORDER_DESC = 281,
};

// Bits of `flags` of FieldDesc. A PRIMARY KEY field always carries both (flags 3).
enum FieldFlag : int32_t {
  FLAG_NOT_NULL = 1,
  FLAG_PRIMARY_KEY = 2,
};

// Statement kind (`command` of Statement): the token code of the statement's first keyword.
enum CommandCode : int32_t {
  CMD_NONE = 0,  // no statement is being built
  CMD_CREATE = 265,
  CMD_DROP = 266,
  CMD_INSERT = 267,
  CMD_DELETE = 268,
  CMD_SELECT = 269,
  CMD_UPDATE = 270,
};

// A field reference as written, optionally qualified by a table name or alias.
struct Ident {
  char table[IDENT_NAME_SIZE];  // empty when unqualified
  char field[IDENT_NAME_SIZE];  // field name, or "*"
};

// A typed literal or field reference. Test isNull first; then `type` says which payload is valid.
struct Value {
  union {
    int32_t asInt;   // TYPE_INT
    char* asText;    // TYPE_CHAR: NUL-terminated text owned by the value
    double asReal;   // TYPE_REAL
    Ident* asIdent;  // TYPE_IDENT: owned by the value
  };
  int32_t type;    // TypeCode: 1..5 from the parser, 0 for an empty field read from a row
  int32_t isNull;  // 1 for the NULL literal and for an empty stored field, else 0
};

// One field: a CREATE TABLE column, a field named in a SELECT/INSERT/UPDATE list, or an entry of a
// table definition.
struct FieldDesc {
  char table[FIELD_NAME_SIZE];  // qualifying table or alias; empty when unqualified
  char name[FIELD_NAME_SIZE];   // field name, or "*"
  Value* value;                 // value assigned by INSERT or UPDATE, owned; null when none
  int32_t type;                 // TypeCode 0..3
  int32_t length;               // bytes of the field's data: 4, 8, n, or 0 while untyped
  int32_t flags;                // FieldFlag bits
  FieldDesc* next;
};

// One comparison of a WHERE clause.
struct CondDesc {
  char table[IDENT_NAME_SIZE];  // left-hand side, copied from its Ident
  char field[IDENT_NAME_SIZE];
  Value* value;  // right-hand side (literal, NULL or TYPE_IDENT), owned
  int32_t op;    // OpCode
  int32_t link;  // BoolCode
  int32_t type;  // type and length of the named field, filled in by binding
  int32_t length;
  CondDesc* next;
};

// One ORDER BY key.
struct OrderDesc {
  char table[IDENT_NAME_SIZE];
  char field[IDENT_NAME_SIZE];
  int32_t direction;  // ORDER_ASC or ORDER_DESC
  int32_t type;       // filled in by binding
  int32_t length;
  OrderDesc* next;
};

// One FROM-list entry, or the single table of the other statements. `name` comes first, so the
// single-table handlers may use the entry itself as the table's name.
struct TableRef {
  char name[IDENT_NAME_SIZE];      // the alias when given, else the table's own name
  char realName[IDENT_NAME_SIZE];  // the table's own name when an alias was given, else empty
  TableRef* next;
};

// A primary-key value found by binding, handed to the key file operations. `name` is null when
// the bound list names no key field.
struct KeyRef {
  const char* table;  // qualifying table of the field entry (set by setupFields only)
  const char* name;   // the key field's name, for messages
  Value* value;       // the key value; owned by the FieldDesc or CondDesc it came from
  int type;           // type code of the key field
  int length;         // length of the key field
  int op;             // the condition's operator; 0 when it comes from a field list
};

// One statement: the client it serves, the records the grammar builds, what binding finds, the
// statement's error text and its budget. The query entry makes one per statement and hands it down;
// the grammar, the construction operations and the handlers reach the statement only through it.
struct Statement {
  // The client, copied by the query entry from what the loop set.
  int sock = -1;             // every reply of the statement goes here
  const char* db = nullptr;  // the client's selected database; null when none
  int access = 0;            // the client's level to db (ACCESS_* of the access rules)

  int32_t command = CMD_NONE;  // CommandCode
  TableRef* tables = nullptr;
  TableRef* tablesTail = nullptr;
  FieldDesc* fields = nullptr;
  FieldDesc* fieldsTail = nullptr;
  CondDesc* conds = nullptr;
  CondDesc* condsTail = nullptr;
  OrderDesc* orders = nullptr;
  OrderDesc* ordersTail = nullptr;
  FieldDesc* valueCursor = nullptr;  // last field that received a value; null before the first
  int32_t valuesWithoutField = 0;    // INSERT values given after the last field; refused by INSERT
  int32_t primaryKeySeen = 0;        // a CREATE TABLE column was declared PRIMARY KEY
  int32_t distinct = 0;              // SELECT DISTINCT
  int32_t wildcard = 0;              // the select list is "*"
  int32_t limit = 0;                 // row limit of SELECT; 0 for none

  KeyRef fieldKey = {};  // the key field of the field list, as binding returned it
  KeyRef condKey = {};   // the key condition of the WHERE list, as binding returned it

  ErrorText error;         // the statement's failure text, sent as its "-1:" line
  StatementBudget budget;  // its temporary bytes and time
};

// What the thread serving a Query sets before it: the database and access level of the client
// being served (its socket is the query entry's argument). The query entry reads it once per
// statement into the Statement; nothing below the entry reads it. One per thread.
struct StatementContext {
  char* db = nullptr;
  int access = 0;
};
extern thread_local StatementContext statementContext;

#endif
