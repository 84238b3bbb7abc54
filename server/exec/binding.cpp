// server/exec/binding.cpp -- binding of field, condition and order lists to a definition, and
// the moves of values between rows and field lists.
//
// Divisions: the matching rule; setupFields / setupConds / setupOrder; qualification and "*"
// expansion; the row moves (checkNullFields, extractValues, fillRow, updateValues); the key
// shortcut test.
#include "server/exec/binding.h"

#include <stdio.h>
#include <string.h>

#include "server/base/debug.h"
#include "server/base/error_text.h"
#include "server/base/names.h"
#include "server/base/tracked_alloc.h"
#include "server/exec/row_slots.h"
#include "server/records/query.h"
#include "server/records/query_build.h"
#include "server/storage/storage.h"

namespace {

// The two key references of a statement, kept in its context.

template <typename T>
int countList(T* list) {
  int n = 0;
  for (; list; list = list->next) n++;
  return n;
}

// Copies a name into a buffer of `size` bytes, cut to fit.

// Checks a non-NULL value against its bound field; turns an INT value of a REAL field into a
// REAL. 0 or -1 with errorText set.
int checkFieldValue(FieldDesc* field) {
  Value* value = field->value;
  if (!value || value->isNull) return 0;
  switch (field->type) {
    case TYPE_INT:
      if (value->type != TYPE_INT) break;
      return 0;
    case TYPE_CHAR:
      if (value->type != TYPE_CHAR) break;
      if (value->asText && strlen(value->asText) > size_t(field->length < 0 ? 0 : field->length)) {
        return failText("Value for field '%s' is too large", field->name)
            .echo("Value for field '%s' is too large", field->name);
      }
      return 0;
    case TYPE_REAL:
      if (value->type == TYPE_INT) {
        double real = value->asInt;
        value->asReal = real;
        value->type = TYPE_REAL;
      }
      if (value->type != TYPE_REAL) break;
      return 0;
    default:
      return 0;
  }
  return failText("Literal value for '%s' is wrong type", field->name)
      .echo("Literal value for '%s' is wrong type", field->name);
}

}  // namespace

// Finds the first definition field named `name` of table `table` and its slot offset.
FieldDesc* findDefField(CacheEntry* entry, const char* table, const char* name, int* offset) {
  int running = 0;
  for (FieldDesc* def = entry->def; def; def = def->next) {
    if (strcmp(def->name, name) == 0 && strcmp(def->table, table) == 0) {
      *offset = running;
      return def;
    }
    running += def->length + 1;
  }
  return nullptr;
}

Value* slotValue(const unsigned char* slot, int type, int length) {
  if (slot[0] == 0) return newEmptyValue();
  const unsigned char* bytes = slot + 1;
  switch (type) {
    case TYPE_INT: {
      int32_t v = slotInt(bytes, length);
      return fillValue(&v, TYPE_INT, 4);
    }
    case TYPE_REAL: {
      double v = slotReal(bytes, length);
      return fillValue(&v, TYPE_REAL, 8);
    }
    case TYPE_CHAR:
      return fillValue(bytes, TYPE_CHAR, length < 0 ? 0 : length);
    default:
      return fillValue(bytes, type, 0);
  }
}

void qualifyField(const char* table, FieldDesc* fields) {
  TraceScope trace("qualifyField()");
  for (; fields; fields = fields->next)
    if (fields->table[0] == 0) copyName(fields->table, sizeof fields->table, table);
}

void qualifyConds(const char* table, CondDesc* conds) {
  TraceScope trace("qualifyConds()");
  for (; conds; conds = conds->next)
    if (conds->table[0] == 0) copyName(conds->table, sizeof conds->table, table);
}

void qualifyOrder(const char* table, OrderDesc* orders) {
  TraceScope trace("qualifyOrder()");
  for (; orders; orders = orders->next)
    if (orders->table[0] == 0) copyName(orders->table, sizeof orders->table, table);
}

int setupFields(CacheEntry* entry, int* offsets, FieldDesc* fields, KeyRef* keyOut) {
  TraceScope trace("setupFields()");
  if (keyOut) *keyOut = KeyRef{};
  if (countList(fields) > OFFSET_LIST_SIZE) return failWith("Too many fileds in query");
  int idx = 0;
  for (FieldDesc* field = fields; field; field = field->next, idx++) {
    int offset = 0;
    FieldDesc* def = findDefField(entry, field->table, field->name, &offset);
    if (!def) return failWith("Unknown field \"%s.%s\"", field->table, field->name);
    field->type = def->type;
    field->length = def->length;
    field->flags = def->flags;
    if ((def->flags & FLAG_PRIMARY_KEY) && keyOut) {
      *keyOut = KeyRef{field->table, field->name, field->value, def->type, def->length, 0};
    }
    offsets[idx] = offset;
    if (checkFieldValue(field) < 0) return -1;
  }
  return 0;
}

namespace {

// Binds one condition or order key to the definition field of its name: copies the field's type
// and length and stores its offset. Null with errorText set when no field has that name; the
// echo names the clause ("where" or "order").
FieldDesc* bindEntry(CacheEntry* entry, const char* table, const char* field, const char* clause,
                     int* type, int* length, int* offset) {
  FieldDesc* def = findDefField(entry, table, field, offset);
  if (!def) {
    failText("Unknown field \"%s\"", field)
        .echo("Unknown field in %s clause \"%s\"\n", clause, field);
    return nullptr;
  }
  *type = def->type;
  *length = def->length;
  return def;
}

}  // namespace

int setupConds(CacheEntry* entry, int* offsets, CondDesc* conds, KeyRef* keyOut) {
  TraceScope trace("setupConds()");
  if (keyOut) *keyOut = KeyRef{};
  if (countList(conds) > OFFSET_LIST_SIZE) return failWith("Too many fields in condition");
  int idx = 0;
  for (CondDesc* cond = conds; cond; cond = cond->next, idx++) {
    FieldDesc* def = bindEntry(entry, cond->table, cond->field, "where", &cond->type, &cond->length,
                               &offsets[idx]);
    if (!def) return -1;
    if ((def->flags & FLAG_PRIMARY_KEY) && keyOut) {
      *keyOut = KeyRef{nullptr, def->name, cond->value, def->type, def->length, cond->op};
    }
  }
  return 0;
}

KeyRef* foundKey(KeyRef* key) { return key != nullptr && key->name != nullptr ? key : nullptr; }

int setupOrder(CacheEntry* entry, int* offsets, OrderDesc* orders) {
  TraceScope trace("setupOrder()");
  if (countList(orders) > OFFSET_LIST_SIZE)
    return failWith("Too many fields in order specification");
  int idx = 0;
  for (OrderDesc* order = orders; order; order = order->next, idx++) {
    if (!bindEntry(entry, order->table, order->field, "order", &order->type, &order->length,
                   &offsets[idx])) {
      return -1;
    }
  }
  return 0;
}

FieldDesc* expandWildcard(CacheEntry* entry, FieldDesc* fields) {
  TraceScope trace("expandWildcard()");
  FieldDesc* head = nullptr;
  FieldDesc** link = &head;
  FieldDesc* field = fields;
  while (field) {
    FieldDesc* next = field->next;
    if (strcmp(field->name, "*") != 0) {
      *link = field;
      link = &field->next;
      field = next;
      continue;
    }
    // Build the replacement entries first, so that a refused allocation leaves the "*" in place
    // (binding then reports it as an unknown field) instead of losing part of the list.
    FieldDesc* first = nullptr;
    FieldDesc** newLink = &first;
    bool complete = true;
    for (FieldDesc* def = entry->def; def; def = def->next) {
      FieldDesc* copy = static_cast<FieldDesc*>(NORV_MALLOC(sizeof(FieldDesc)));
      if (!copy) {
        complete = false;
        break;
      }
      copyName(copy->table, sizeof copy->table, def->table);
      copyName(copy->name, sizeof copy->name, def->name);
      *newLink = copy;
      newLink = &copy->next;
    }
    if (!complete) {
      while (first) {
        FieldDesc* n = first->next;
        NORV_FREE(first);
        first = n;
      }
      *link = field;
      link = &field->next;
      field = next;
      continue;
    }
    *link = first;
    link = newLink;
    freeValue(field->value);
    NORV_FREE(field);
    field = next;
  }
  *link = nullptr;
  return head;
}

int checkNullFields(CacheEntry* entry, const unsigned char* row) {
  TraceScope trace("checkNullFields()");
  int offset = 0;
  for (FieldDesc* def = entry->def; def; def = def->next) {
    if (row[offset] == 0 && (def->flags & FLAG_NOT_NULL))
      return failWith("Field \"%s\" cannot be null", def->name);
    offset += def->length + 1;
  }
  return 0;
}

void extractValues(const unsigned char* row, FieldDesc* fields, const int* offsets) {
  TraceScope trace("extractValues()");
  int idx = 0;
  for (FieldDesc* field = fields; field; field = field->next, idx++) {
    freeValue(field->value);
    field->value = nullptr;
    if (field->type == TYPE_NONE) continue;
    field->value = slotValue(row + offsets[idx], field->type, field->length);
  }
}

namespace {

// Writes a value of the field's own type into a slot (presence byte, then `length` value
// bytes): an INT or REAL cut to the slot's length, a CHAR's text with the rest of the slot
// zeroed. Returns false, leaving the slot as it was, for a value of any other type.
bool writeSlot(unsigned char* slot, const Value* value, int type, int length) {
  if (value->type != type) return false;
  size_t room = length < 0 ? 0 : size_t(length);
  switch (type) {
    case TYPE_INT:
      memcpy(slot + 1, &value->asInt, room < 4 ? room : 4u);
      break;
    case TYPE_REAL:
      memcpy(slot + 1, &value->asReal, room < 8 ? room : 8u);
      break;
    case TYPE_CHAR: {
      const char* text = value->asText ? value->asText : "";
      size_t n = strnlen(text, room);
      memcpy(slot + 1, text, n);
      memset(slot + 1 + n, 0, room - n);
      break;
    }
    default:
      return false;
  }
  slot[0] = 1;
  return true;
}

}  // namespace

void fillRow(unsigned char* row, FieldDesc* fields, const int* offsets) {
  TraceScope trace("fillRow()");
  int idx = 0;
  for (FieldDesc* field = fields; field; field = field->next, idx++) {
    Value* value = field->value;
    if (!value || value->isNull) continue;
    writeSlot(row + offsets[idx], value, field->type, field->length);
  }
}

void moveValues(unsigned char* dest, const int* destOffsets, FieldDesc* fields,
                const unsigned char* src, const int* srcOffsets) {
  int idx = 0;
  for (FieldDesc* field = fields; field; field = field->next, idx++) {
    const unsigned char* from = src + srcOffsets[idx];
    if (from[0] == 0) continue;
    unsigned char* slot = dest + destOffsets[idx];
    size_t length = field->length < 0 ? 0 : size_t(field->length);
    switch (field->type) {
      case TYPE_INT:
        if (length >= 4)
          memcpy(slot + 1, from + 1, 4);
        else
          memcpy(slot + 1, from + 1, length);
        break;
      case TYPE_REAL:
        if (length >= 8)
          memcpy(slot + 1, from + 1, 8);
        else
          memcpy(slot + 1, from + 1, length);
        break;
      case TYPE_CHAR:
        for (size_t i = 0; i < length && from[1 + i] != 0; i++) slot[1 + i] = from[1 + i];
        break;
      default:
        continue;
    }
    slot[0] = 1;
  }
}

unsigned char* copyRow(CacheEntry* entry, const unsigned char* row) {
  TraceScope trace("copyRow()");
  size_t length = entry->rowLen > 0 ? size_t(entry->rowLen) : 1;
  unsigned char* copy = static_cast<unsigned char*>(NORV_MALLOC_RAW(length));
  if (copy) memcpy(copy, row, size_t(entry->rowLen > 0 ? entry->rowLen : 0));
  return copy;
}

void updateValues(unsigned char* row, FieldDesc* fields, const int* offsets) {
  TraceScope trace("updateValues()");
  int idx = 0;
  for (FieldDesc* field = fields; field; field = field->next, idx++) {
    Value* value = field->value;
    if (!value) continue;
    unsigned char* slot = row + offsets[idx];
    if (value->isNull) {
      slot[0] = 0;
      continue;
    }
    writeSlot(slot, value, field->type, field->length);
  }
}

// Not traced: it is a part of its callers' steps, whose trace lines stay those of the handlers.
int keyShortcutApplies(CacheEntry* entry, KeyRef* key, CondDesc* conds) {
  if (!key || key->op != OP_EQ || !key->value) return 0;
  Value* value = key->value;
  if (value->isNull || value->type == TYPE_IDENT) return 0;
  for (const CondDesc* cond = conds; cond != nullptr; cond = cond->next) {
    if (cond->link == BOOL_OR) return 0;
  }
  if (entry->keyFd < 0 || !entry->keyBuf) return 0;
  if (key->type == TYPE_REAL && value->type == TYPE_INT) {
    double real = value->asInt;
    value->asReal = real;
    value->type = TYPE_REAL;
  }
  // A literal of another type would be compared with the key as raw bytes; the scan's typed
  // comparison decides such a statement instead.
  return value->type == key->type;
}
