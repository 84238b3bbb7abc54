// server/records/query_build.cpp -- construction and release of the statement records.
//
// Refusals are "-1:" lines sent to the statement's client at once. A refusal that quotes a name
// cuts the name so that the line, with its closing quote and line end, fits one packet.
#include "server/records/query_build.h"

#include <stdlib.h>
#include <string.h>

#include "server/base/debug.h"
#include "server/base/names.h"
#include "server/base/reply.h"
#include "server/base/tracked_alloc.h"

namespace {

// Sends a refusal whose message holds one "%.*s" for `name`.
void refuseWithName(Statement* stmt, const char* fmt, const char* name) {
  sendErrorLineNaming(stmt->sock, fmt, name);
}

void refuse(Statement* stmt, const char* message) { sendErrorLine(stmt->sock, message); }

// An allocation the statement needed was refused: the statement fails with its one line.
void refuseOutOfMemory(Statement* stmt) { refuse(stmt, "Out of memory"); }

// NAME_MAX_LEN is 19, so a name of 19 characters passes and one of 20 is refused. Together with
// its NUL the longest name just fills the 20-byte buffers of FieldDesc.
bool tooLong(const char* name) { return strlen(name) > NAME_MAX_LEN; }

template <typename T>
T* newRecord() {
  // No constructor runs here. The code below never sets `next` on a new record and sets isNull
  // only for NULL and empty values, so both rely on the allocator's zero fill.
  return (T*)NORV_MALLOC(sizeof(T));
}

// Decimal integer of a literal's text (optional sign). The grammar has already refused texts
// outside the 32-bit range; anything beyond it is held at the nearest bound.
int32_t decimalOf(const char* text) {
  if (text == nullptr) return 0;
  // Parsing in 64 bits lets the bounds be tested before narrowing: "3000000000" comes back as
  // 2147483647 instead of wrapping to a negative number.
  long long v = strtoll(text, nullptr, 10);
  if (v > INT32_MAX) return INT32_MAX;
  if (v < INT32_MIN) return INT32_MIN;
  return (int32_t)v;
}

char translateEscape(char c) {
  switch (c) {
    case 'b':
      return 8;
    case 'n':
      return 10;
    case 'r':
      return 13;
    case 't':
      return 9;
    default:
      return c;
  }
}

}  // namespace

Ident* norvCreateIdent(Statement* stmt, const char* table, const char* field) {
  TraceScope trace("norvCreateIdent()");
  // Both names are checked before anything is allocated, so a refusal has no record to release.
  if (table != nullptr && tooLong(table)) {
    refuseWithName(stmt, "Identifier name '%.*s' too long", table);
    return nullptr;
  }
  if (field != nullptr && tooLong(field)) {
    refuseWithName(stmt, "Identifier name '%.*s' too long", field);
    return nullptr;
  }
  Ident* ident = newRecord<Ident>();
  if (ident == nullptr) {
    refuseOutOfMemory(stmt);
    return nullptr;
  }
  // A null name is skipped, and the zero-filled buffer then reads as the empty string that marks
  // an unqualified reference.
  if (table != nullptr) copyName(ident->table, sizeof ident->table, table);
  if (field != nullptr) copyName(ident->field, sizeof ident->field, field);
  return ident;
}

Value* norvCreateValue(void* data, int type, int length) {
  TraceScope trace("norvCreateValue()");
  Value* value = newRecord<Value>();
  if (value == nullptr) {
    if (type == TYPE_IDENT && data != nullptr) NORV_FREE(data);
    return nullptr;
  }
  value->type = type;
  switch (type) {
    case TYPE_INT:
      value->asInt = decimalOf((const char*)data);
      break;
    case TYPE_REAL: {
      const char* text = (const char*)data;
      char* end = nullptr;
      double d = text != nullptr ? strtod(text, &end) : 0.0;
      // strtod leaves `end` at `text` when it converted nothing.
      value->asReal = (text != nullptr && end != text) ? d : 0.0;
      break;
    }
    case TYPE_CHAR: {
      const char* text = (const char*)data;
      // The written length counts both quotes: 'abc' has length 5 and gives n = 3.
      int n = length - 2;  // characters between the quotes
      if (n < 0 || text == nullptr) n = 0;
      // Each escape or doubled quote turns two characters into one and nothing grows, so n + 1
      // bytes hold any result with its NUL.
      char* out = (char*)NORV_MALLOC((size_t)n + 1);
      if (out == nullptr) {
        NORV_FREE(value);
        return nullptr;
      }
      const char* src = text != nullptr ? text + 1 : "";
      int o = 0;
      for (int i = 0; i < n; ++i) {
        // The backslash is tested before the quote, in the same order as the lexer's string scan,
        // so both agree on which quotes are escaped. The 8 characters 'ab\'c%' give n = 6 and are
        // stored as the 5 characters ab'c%. The bound on i keeps the look-ahead off the closing
        // quote; a backslash in last place would be kept as it is.
        if (src[i] == '\\' && i + 1 < n) {
          out[o++] = translateEscape(src[++i]);
        } else if (src[i] == '\'' && i + 1 < n && src[i + 1] == '\'') {
          out[o++] = src[i++];  // '' is one quote
        } else {
          out[o++] = src[i];
        }
      }
      out[o] = '\0';
      value->asText = out;
      break;
    }
    case TYPE_IDENT:
      value->asIdent = (Ident*)data;
      break;
    case TYPE_NULL:
      value->isNull = 1;
      break;
    default:
      break;
  }
  return value;
}

Value* fillValue(const void* data, int type, int length) {
  TraceScope trace("fillValue()");
  Value* value = newRecord<Value>();
  if (value == nullptr) return nullptr;
  value->type = type;
  switch (type) {
    case TYPE_INT:
      // memcpy lets `data` point at any offset inside a row, whatever its alignment.
      memcpy(&value->asInt, data, sizeof value->asInt);
      break;
    case TYPE_REAL:
      memcpy(&value->asReal, data, sizeof value->asReal);
      break;
    case TYPE_CHAR: {
      if (length < 0) length = 0;
      // The extra byte is the terminator. It is not written below but comes from the allocator's
      // zero fill, so this must stay a zero-filling allocation.
      char* text = (char*)NORV_MALLOC((size_t)length + 1);
      if (text == nullptr) {
        NORV_FREE(value);
        return nullptr;
      }
      memcpy(text, data, (size_t)length);
      value->asText = text;
      break;
    }
    default:
      break;
  }
  return value;
}

Value* newEmptyValue() {
  Value* value = newRecord<Value>();
  if (value == nullptr) return nullptr;
  value->type = TYPE_NONE;
  value->isNull = 1;
  return value;
}

void freeValue(Value* value) {
  TraceScope trace("freeValue()");
  if (value == nullptr) return;
  // The payload is a union, so `type` has to be tested before a pointer is freed: the bits of an
  // INT or REAL would otherwise be taken for an address. Those two types own nothing beyond the
  // record.
  if (value->type == TYPE_CHAR && !value->isNull && value->asText != nullptr) {
    NORV_FREE(value->asText);
  } else if (value->type == TYPE_IDENT && value->asIdent != nullptr) {
    NORV_FREE(value->asIdent);
  }
  NORV_FREE(value);
}

int norvAddTable(Statement* stmt, const char* name, const char* alias) {
  TraceScope trace("norvAddTable()");
  if (name == nullptr) return -1;
  const char* refName = alias != nullptr ? alias : name;
  bool taken = false;
  // Entries are compared by the name the statement uses for them, which is the alias when there is
  // one. So "emp e, emp f" is accepted, while "emp, emp" and "dept emp, emp" are refused.
  for (TableRef* t = stmt->tables; t != nullptr; t = t->next) {
    if (strcmp(t->name, refName) == 0) {
      taken = true;
      break;
    }
  }
  if (alias != nullptr) {
    if (taken) {
      refuseWithName(stmt, "Nonunique table/alias name '%.*s'", alias);
      return -1;
    }
    if (tooLong(name)) {
      refuseWithName(stmt, "Table name '%.*s' is too long", name);
      return -1;
    }
    if (tooLong(alias)) {
      refuseWithName(stmt, "Table alias name '%.*s' is too long", alias);
      return -1;
    }
  } else {
    if (taken) {
      refuseWithName(stmt, "Nonunique table name '%.*s'", name);
      return -1;
    }
    if (tooLong(name)) {
      refuseWithName(stmt, "Table name '%.*s' is too long", name);
      return -1;
    }
  }
  // The record is made only after every check, so a refused table leaves the list as it was.
  TableRef* ref = newRecord<TableRef>();
  if (ref == nullptr) {
    refuseOutOfMemory(stmt);
    return -1;
  }
  if (alias != nullptr) {
    copyName(ref->name, sizeof ref->name, alias);
    copyName(ref->realName, sizeof ref->realName, name);
  } else {
    copyName(ref->name, sizeof ref->name, name);
  }
  if (stmt->tablesTail != nullptr) {
    stmt->tablesTail->next = ref;
  } else {
    stmt->tables = ref;
  }
  stmt->tablesTail = ref;
  return 0;
}

int norvAddField(Statement* stmt, Ident* ident, int typeCode, const char* lengthText, int notNull,
                 int primaryKey) {
  TraceScope trace("norvAddField()");
  if (ident == nullptr) return -1;
  // Only CREATE TABLE columns must be unique; a field list with typeCode 0 may name the same field
  // twice.
  if (typeCode != 0) {
    for (FieldDesc* f = stmt->fields; f != nullptr; f = f->next) {
      if (strcmp(f->name, ident->field) == 0) {
        refuseWithName(stmt, "Duplicate field name '%.*s'", ident->field);
        // The refusal quotes ident->field, so the Ident can be released only after the line has
        // been sent.
        NORV_FREE(ident);
        return -1;
      }
    }
  }
  if (primaryKey) {
    if (stmt->primaryKeySeen) {
      refuse(stmt, "Can't have multiple primary keys");
      NORV_FREE(ident);
      return -1;
    }
    stmt->primaryKeySeen = 1;
  }
  FieldDesc* field = newRecord<FieldDesc>();
  if (field == nullptr) {
    NORV_FREE(ident);
    refuseOutOfMemory(stmt);
    return -1;
  }
  copyName(field->table, sizeof field->table, ident->table);
  copyName(field->name, sizeof field->name, ident->field);
  if (notNull) field->flags |= FLAG_NOT_NULL;
  if (primaryKey) field->flags |= FLAG_NOT_NULL | FLAG_PRIMARY_KEY;
  switch (typeCode) {
    case 295:
      field->type = TYPE_INT;
      field->length = 4;
      break;
    case 297:
      field->type = TYPE_CHAR;
      // CHAR(40) gets length 40; a null lengthText gives 0.
      field->length = decimalOf(lengthText);
      break;
    case 298:
      field->type = TYPE_REAL;
      field->length = 8;
      break;
    default:
      field->type = TYPE_NONE;
      field->length = 0;
      break;
  }
  if (stmt->fieldsTail != nullptr) {
    stmt->fieldsTail->next = field;
  } else {
    stmt->fields = field;
  }
  stmt->fieldsTail = field;
  NORV_FREE(ident);
  return 0;
}

void norvAddFieldValue(Statement* stmt, Value* value) {
  TraceScope trace("norvAddFieldValue()");
  // The cursor pairs values with fields by position. With fields a, b and values 1, 2, 3, the
  // first goes to a, the second to b, and the third finds no field and is counted. The cursor then
  // stays on b, so a fourth value is counted too.
  FieldDesc* next = stmt->valueCursor == nullptr ? stmt->fields : stmt->valueCursor->next;
  if (next == nullptr) {
    freeValue(value);
    stmt->valuesWithoutField++;
    return;
  }
  stmt->valueCursor = next;
  next->value = value;
}

int norvAddCond(Statement* stmt, Ident* ident, int op, Value* value, int link) {
  TraceScope trace("norvAddCond()");
  CondDesc* cond = newRecord<CondDesc>();
  if (cond == nullptr) {
    if (ident != nullptr) NORV_FREE(ident);
    freeValue(value);
    refuseOutOfMemory(stmt);
    return -1;
  }
  if (ident != nullptr) {
    // The names need no length check here, because norvCreateIdent already refused long ones.
    copyName(cond->table, sizeof cond->table, ident->table);
    copyName(cond->field, sizeof cond->field, ident->field);
    NORV_FREE(ident);
  }
  cond->value = value;
  cond->op = op;
  // Conditions form one flat list in written order, each carrying only its link to those before
  // it; no precedence between AND and OR is worked out here.
  cond->link = link;
  if (stmt->condsTail != nullptr) {
    stmt->condsTail->next = cond;
  } else {
    stmt->conds = cond;
  }
  stmt->condsTail = cond;
  return 0;
}

int norvAddOrder(Statement* stmt, Ident* ident, int direction) {
  TraceScope trace("norvAddOrder()");
  OrderDesc* order = newRecord<OrderDesc>();
  if (order == nullptr) {
    if (ident != nullptr) NORV_FREE(ident);
    refuseOutOfMemory(stmt);
    return -1;
  }
  if (ident != nullptr) {
    copyName(order->table, sizeof order->table, ident->table);
    copyName(order->field, sizeof order->field, ident->field);
    NORV_FREE(ident);
  }
  // Keys keep the order in which they are added, and the direction is stored as passed, without a
  // check.
  order->direction = direction;
  if (stmt->ordersTail != nullptr) {
    stmt->ordersTail->next = order;
  } else {
    stmt->orders = order;
  }
  stmt->ordersTail = order;
  return 0;
}

// The KeyRef values that binding finds belong to these fields and conditions, so they must not be
// used after this call. Calling it again is harmless, since the heads are null by then.
void norvClean(Statement* stmt) {
  TraceScope trace("norvClean()");
  stmt->command = CMD_NONE;
  stmt->primaryKeySeen = 0;
  for (TableRef* t = stmt->tables; t != nullptr;) {
    // The link is read before the record holding it is freed; the loops below do the same.
    TableRef* next = t->next;
    NORV_FREE(t);
    t = next;
  }
  for (FieldDesc* f = stmt->fields; f != nullptr;) {
    FieldDesc* next = f->next;
    freeValue(f->value);
    NORV_FREE(f);
    f = next;
  }
  for (CondDesc* c = stmt->conds; c != nullptr;) {
    CondDesc* next = c->next;
    freeValue(c->value);
    NORV_FREE(c);
    c = next;
  }
  for (OrderDesc* o = stmt->orders; o != nullptr;) {
    OrderDesc* next = o->next;
    NORV_FREE(o);
    o = next;
  }
  // Tails and cursor are cleared along with the heads. A tail left behind would make the next
  // append write into a freed record.
  stmt->tables = stmt->tablesTail = nullptr;
  stmt->fields = stmt->fieldsTail = nullptr;
  stmt->conds = stmt->condsTail = nullptr;
  stmt->orders = stmt->ordersTail = nullptr;
  stmt->valueCursor = nullptr;
  stmt->valuesWithoutField = 0;
  stmt->distinct = 0;
  stmt->wildcard = 0;
}

void setQueryFields(Statement* stmt, FieldDesc* head) {
  // The previous list is neither released nor walked, so the caller must deal with any old entries
  // it does not carry over. valueCursor is left alone as well.
  stmt->fields = head;
  FieldDesc* tail = head;
  while (tail != nullptr && tail->next != nullptr) tail = tail->next;
  // A null head gives a null tail, and the next norvAddField then starts a new list.
  stmt->fieldsTail = tail;
}
