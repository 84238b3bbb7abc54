// server/exec/tests/exec_fixture.h -- hand-built tables and values for the binding and matching
// tests: a CacheEntry whose definition is given in the test, one row buffer, and the
// construction calls of the SQL front end for values.
#ifndef NORV_SERVER_EXEC_TESTS_EXEC_FIXTURE_H
#define NORV_SERVER_EXEC_TESTS_EXEC_FIXTURE_H

#include <string.h>

#include <initializer_list>
#include <string>
#include <vector>

#include "server/base/error_text.h"
#include "server/base/tracked_alloc.h"
#include "server/exec/binding.h"
#include "server/records/query.h"
#include "server/records/query_build.h"
#include "server/storage/table_cache.h"

namespace exectest {

struct FieldSpec {
  const char* name;
  int type;
  int length;
  int flags;
};

inline FieldDesc* newField(const char* table, const char* name) {
  FieldDesc* f = static_cast<FieldDesc*>(NORV_MALLOC(sizeof(FieldDesc)));
  snprintf(f->table, sizeof f->table, "%s", table);
  snprintf(f->name, sizeof f->name, "%s", name);
  return f;
}

inline void freeFields(FieldDesc* f) {
  while (f) {
    FieldDesc* next = f->next;
    freeValue(f->value);
    NORV_FREE(f);
    f = next;
  }
}

inline void freeConds(CondDesc* c) {
  while (c) {
    CondDesc* next = c->next;
    freeValue(c->value);
    NORV_FREE(c);
    c = next;
  }
}

inline void freeOrders(OrderDesc* o) {
  while (o) {
    OrderDesc* next = o->next;
    NORV_FREE(o);
    o = next;
  }
}

// Values made by the front end's own constructors.
inline Value* intValue(int v) {
  std::string text = std::to_string(v);
  return norvCreateValue(const_cast<char*>(text.c_str()), TYPE_INT, int(text.size()));
}
inline Value* realValue(const char* text) {
  return norvCreateValue(const_cast<char*>(text), TYPE_REAL, int(strlen(text)));
}
// `text` as it stands between the quotes; one level of backslash escapes is translated.
inline Value* charValue(const std::string& text) {
  std::string literal = "'" + text + "'";
  return norvCreateValue(const_cast<char*>(literal.c_str()), TYPE_CHAR, int(literal.size()));
}
inline Value* nullValue() { return norvCreateValue(nullptr, TYPE_NULL, 0); }
inline Value* refValue(const char* table, const char* field) {
  static Statement builder;  // the names are short: it never replies
  return norvCreateValue(norvCreateIdent(&builder, table, field), TYPE_IDENT, 0);
}

// A table of hand-given fields (all qualified with the table's name) and one zeroed row.
class FakeTable {
 public:
  FakeTable(const char* name, std::initializer_list<FieldSpec> specs, bool isTmp = false) {
    memset(&entry, 0, sizeof entry);
    snprintf(entry.table, sizeof entry.table, "%s", name);
    entry.isTmp = isTmp ? 1 : 0;
    entry.keyFd = -1;
    entry.stackFd = -1;
    entry.dataFd = -1;
    FieldDesc** link = &entry.def;
    for (const FieldSpec& s : specs) {
      FieldDesc* f = newField(name, s.name);
      f->type = s.type;
      f->length = s.length;
      f->flags = s.flags;
      *link = f;
      link = &f->next;
      entry.rowLen += s.length + 1;
    }
    row.assign(size_t(entry.rowLen) + 8, 0);
  }
  ~FakeTable() { freeFields(entry.def); }
  FakeTable(const FakeTable&) = delete;
  FakeTable& operator=(const FakeTable&) = delete;

  // Writes the values into the zeroed row with fillRow; null entries leave the field empty.
  void setRow(std::initializer_list<Value*> values) {
    std::fill(row.begin(), row.end(), 0);
    FieldDesc* list = nullptr;
    FieldDesc** link = &list;
    for (FieldDesc* def = entry.def; def; def = def->next) {
      FieldDesc* f = newField(def->table, def->name);
      *link = f;
      link = &f->next;
    }
    FieldDesc* f = list;
    for (Value* v : values) {
      f->value = v ? v : nullValue();
      f = f->next;
    }
    OffsetList offsets;
    if (setupFields(&entry, offsets, list, nullptr) == 0) fillRow(row.data(), list, offsets);
    freeFields(list);
  }

  CacheEntry entry;
  std::vector<unsigned char> row;
};

// Builds a condition list: each call appends one condition on table.field.
class CondList {
 public:
  ~CondList() { freeConds(head); }
  CondList& add(const char* table, const char* field, int op, Value* value, int link = BOOL_AND) {
    CondDesc* c = static_cast<CondDesc*>(NORV_MALLOC(sizeof(CondDesc)));
    snprintf(c->table, sizeof c->table, "%s", table);
    snprintf(c->field, sizeof c->field, "%s", field);
    c->op = op;
    c->value = value;
    c->link = head ? link : BOOL_NONE;
    *tail = c;
    tail = &c->next;
    return *this;
  }
  CondDesc* head = nullptr;

 private:
  CondDesc** tail = &head;
};

inline std::string error() { return errorText(); }

}  // namespace exectest

#endif
