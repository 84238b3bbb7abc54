// server/exec/tests/binding_test.cpp -- binding of field, condition and order lists, the "*"
// expansion, the row moves and the key shortcut test, on hand-built definitions.
#include "server/exec/binding.h"

#include <gtest/gtest.h>
#include <string.h>

#include "server/exec/tests/exec_fixture.h"

using namespace exectest;

namespace {

// Appends through link, which holds the address of the pointer to fill next: first head, then the
// next member of the newest node. Entries therefore keep the order of names without a special case
// for the first one, and an empty names gives null. Nothing here ends the list, so it relies on
// newField leaving next null. The caller releases the list with freeFields.
FieldDesc* fieldList(std::initializer_list<const char*> names, const char* table = "t") {
  FieldDesc* head = nullptr;
  FieldDesc** link = &head;
  for (const char* n : names) {
    *link = newField(table, n);
    link = &(*link)->next;
  }
  return head;
}

// Counts from 0 and does not look for the end of the list, so n must be below its length.
FieldDesc* nth(FieldDesc* f, int n) {
  while (n-- > 0) f = f->next;
  return f;
}

TEST(BindingTest, OffsetsTypesFlagsAndFieldKey) {
  FakeTable t("t", {{"a", TYPE_INT, 4, 0},
                    {"b", TYPE_CHAR, 10, FLAG_NOT_NULL},
                    {"c", TYPE_REAL, 8, FLAG_NOT_NULL | FLAG_PRIMARY_KEY}});
  // Each field takes one presence byte and then its data: (1 + 4) + (1 + 10) + (1 + 8) = 25. That
  // puts a at 0, b at 5 and c at 16.
  EXPECT_EQ(25, t.entry.rowLen);
  // The order differs from the table's and "a" stands twice, which shows that offsets are indexed
  // by position in this list and that a repeated field gets the same offset again.
  FieldDesc* fields = fieldList({"c", "a", "b", "a"});
  fields->value = realValue("2.5");
  OffsetList offsets;
  KeyRef key = {"x", "x", nullptr, 0, 0, 0};  // set before: binding must replace it
  ASSERT_EQ(0, setupFields(&t.entry, offsets, fields, &key));
  EXPECT_EQ(16, offsets[0]);
  EXPECT_EQ(0, offsets[1]);
  EXPECT_EQ(5, offsets[2]);
  EXPECT_EQ(0, offsets[3]);
  EXPECT_EQ(TYPE_REAL, fields->type);
  EXPECT_EQ(3, fields->flags);
  EXPECT_EQ(TYPE_CHAR, nth(fields, 2)->type);
  EXPECT_EQ(10, nth(fields, 2)->length);
  EXPECT_EQ(FLAG_NOT_NULL, nth(fields, 2)->flags);
  ASSERT_NE(nullptr, foundKey(&key));
  EXPECT_STREQ("c", key.name);
  EXPECT_STREQ("t", key.table);
  // The reference shares the field's Value pointer; it holds no copy.
  EXPECT_EQ(fields->value, key.value);
  EXPECT_EQ(TYPE_REAL, key.type);
  EXPECT_EQ(8, key.length);
  // A field list carries no comparison, so op stays 0; setupConds puts the condition's operator
  // there.
  EXPECT_EQ(0, key.op);

  // Without a key field in the list the reference is cleared.
  FieldDesc* other = fieldList({"a"});
  ASSERT_EQ(0, setupFields(&t.entry, offsets, other, &key));
  EXPECT_EQ(nullptr, foundKey(&key));
  freeFields(other);
  freeFields(fields);
}

TEST(BindingTest, ListLimitsAt75Entries) {
  FakeTable t("t", {{"a", TYPE_INT, 4, 0}});
  OffsetList offsets;
  KeyRef key;
  // 75 entries are the most each list may hold, so the same three calls run once at the limit and
  // once just past it.
  for (int n : {75, 76}) {
    SCOPED_TRACE(n);
    FieldDesc* fields = nullptr;
    CondList conds;
    OrderDesc* orders = nullptr;
    // Every entry names the same existing field, so nothing but the count can make binding fail.
    // Prepending reverses the fields and orders, which does not matter among equal entries.
    for (int i = 0; i < n; i++) {
      FieldDesc* f = newField("t", "a");
      f->next = fields;
      fields = f;
      conds.add("t", "a", OP_EQ, intValue(i));
      // These nodes come from the heap because freeOrders releases the list at the end of each
      // pass.
      OrderDesc* o = static_cast<OrderDesc*>(NORV_MALLOC(sizeof(OrderDesc)));
      strcpy(o->table, "t");
      strcpy(o->field, "a");
      o->next = orders;
      orders = o;
    }
    int want = n == 75 ? 0 : -1;
    EXPECT_EQ(want, setupFields(&t.entry, offsets, fields, &key));
    if (want) {
      EXPECT_EQ("Too many fileds in query", error());
    }
    EXPECT_EQ(want, setupConds(&t.entry, offsets, conds.head, &key));
    if (want) {
      EXPECT_EQ("Too many fields in condition", error());
    }
    EXPECT_EQ(want, setupOrder(&t.entry, offsets, orders));
    if (want) {
      EXPECT_EQ("Too many fields in order specification", error());
    }
    freeFields(fields);
    freeOrders(orders);
  }
}

TEST(BindingTest, LiteralChecksAgainstFieldTypes) {
  FakeTable t("t",
              {{"i", TYPE_INT, 4, 0}, {"s", TYPE_CHAR, 5, FLAG_NOT_NULL}, {"r", TYPE_REAL, 8, 0}});
  // Widths are tested at the edge: "abcde" fills the 5 bytes of s exactly and "abcdef" is one too
  // many. Number types convert one way only: an INT literal binds to the REAL field, a REAL
  // literal does not bind to the INT field.
  static const struct {
    const char* field;
    int kind;  // 1 int, 2 char, 3 real, 5 null
    const char* text;
    const char* message;  // null: binds
  } kCases[] = {
      {"i", 1, "7", nullptr},
      {"i", 3, "5.5", "Literal value for 'i' is wrong type"},
      {"i", 2, "7", "Literal value for 'i' is wrong type"},
      {"s", 2, "abcde", nullptr},
      {"s", 2, "abcdef", "Value for field 's' is too large"},
      {"s", 1, "1", "Literal value for 's' is wrong type"},
      {"r", 1, "5", nullptr},
      {"r", 3, "0.25", nullptr},
      {"r", 2, "x", "Literal value for 'r' is wrong type"},
      {"s", 5, "", nullptr},  // NULL is never checked here, NOT NULL or not
      {"i", 5, "", nullptr},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(std::string(c.field) + " <- " + c.text);
    FieldDesc* f = newField("t", c.field);
    f->value = c.kind == 1   ? intValue(atoi(c.text))
               : c.kind == 2 ? charValue(c.text)
               : c.kind == 3 ? realValue(c.text)
                             : nullValue();
    OffsetList offsets;
    KeyRef key;
    int rc = setupFields(&t.entry, offsets, f, &key);
    EXPECT_EQ(c.message ? -1 : 0, rc);
    if (c.message) {
      EXPECT_EQ(c.message, error());
    }
    freeFields(f);
  }

  // An INT literal of a REAL field becomes the REAL of the same number, in place.
  FieldDesc* f = newField("t", "r");
  f->value = intValue(5);
  OffsetList offsets;
  // The key argument may be null when the caller wants no key reference.
  ASSERT_EQ(0, setupFields(&t.entry, offsets, f, nullptr));
  EXPECT_EQ(TYPE_REAL, f->value->type);
  EXPECT_EQ(5.0, f->value->asReal);
  freeFields(f);
}

TEST(BindingTest, UnknownFieldMessagesAndQualification) {
  FakeTable t("t", {{"a", TYPE_INT, 4, 0}});
  OffsetList offsets;
  KeyRef key;
  FieldDesc* f = fieldList({"a", "y"});
  EXPECT_EQ(-1, setupFields(&t.entry, offsets, f, &key));
  // Field lists report the name with its table; conditions and orders, below, report the field
  // name alone.
  EXPECT_EQ("Unknown field \"t.y\"", error());
  EXPECT_EQ(TYPE_INT, f->type);  // the entry before the failing one is bound
  freeFields(f);

  CondList conds;
  conds.add("t", "y", OP_EQ, intValue(1));
  EXPECT_EQ(-1, setupConds(&t.entry, offsets, conds.head, &key));
  EXPECT_EQ("Unknown field \"y\"", error());

  // The empty initializer also nulls next, so this stack entry is a complete list of one.
  OrderDesc order = {};
  strcpy(order.table, "t");
  strcpy(order.field, "y");
  EXPECT_EQ(-1, setupOrder(&t.entry, offsets, &order));
  EXPECT_EQ("Unknown field \"y\"", error());

  // An unqualified entry matches nothing until it is qualified; only empty tables are filled.
  FieldDesc* bare = fieldList({"a"}, "");
  FieldDesc* other = newField("u", "a");
  // Linked behind bare, so that one qualifyField call passes over both entries and
  // freeFields(bare) releases both.
  bare->next = other;
  EXPECT_EQ(-1, setupFields(&t.entry, offsets, bare, &key));
  EXPECT_EQ("Unknown field \".a\"", error());
  qualifyField("t", bare);
  EXPECT_STREQ("t", bare->table);
  EXPECT_STREQ("u", other->table);
  freeFields(bare);
}

TEST(BindingTest, ConditionKeyIsTheLastConditionOnTheKey) {
  FakeTable t("t", {{"k", TYPE_INT, 4, 3}, {"a", TYPE_INT, 4, 0}});
  CondList conds;
  conds.add("t", "k", OP_EQ, intValue(1))
      .add("t", "a", OP_EQ, intValue(2))
      .add("t", "k", OP_GT, intValue(3), BOOL_OR);
  OffsetList offsets;
  KeyRef key;
  ASSERT_EQ(0, setupConds(&t.entry, offsets, conds.head, &key));
  ASSERT_NE(nullptr, foundKey(&key));
  // Both conditions on k match the key, and the later one overwrites the earlier: the reference
  // ends as k > 3, not k = 1. That it is joined by OR makes no difference at this stage.
  EXPECT_EQ(OP_GT, key.op);
  EXPECT_EQ(3, key.value->asInt);
  EXPECT_STREQ("k", key.name);
  EXPECT_EQ(5, offsets[1]);
  EXPECT_EQ(TYPE_INT, conds.head->next->type);
  EXPECT_EQ(4, conds.head->next->length);
}

TEST(BindingTest, WildcardIsReplacedWhereItStands) {
  FakeTable t("t", {{"a", TYPE_INT, 4, 0}, {"b", TYPE_INT, 4, 0}});
  FieldDesc* list = fieldList({"x", "*", "y"});
  // x and y are not fields of the table yet pass through, since expansion looks up no names; that
  // is left to binding.
  list = expandWildcard(&t.entry, list);
  std::string names;
  for (FieldDesc* f = list; f; f = f->next) names += std::string(f->table) + "." + f->name + " ";
  EXPECT_EQ("t.x t.a t.b t.y ", names);
  freeFields(list);

  FieldDesc* star = fieldList({"*"}, "");
  // Here the star is the head of the list, so the result has a new head and must be used in place
  // of star.
  FieldDesc* expanded = expandWildcard(&t.entry, star);
  ASSERT_NE(nullptr, expanded);
  EXPECT_STREQ("a", expanded->name);
  EXPECT_STREQ("t", expanded->table);
  EXPECT_EQ(0, expanded->type);  // binding fills in the rest
  EXPECT_STREQ("b", expanded->next->name);
  EXPECT_EQ(nullptr, expanded->next->next);
  freeFields(expanded);
}

TEST(BindingTest, RowMovesAndNotNullCheck) {
  FakeTable t("t",
              {{"i", TYPE_INT, 4, 0}, {"s", TYPE_CHAR, 4, FLAG_NOT_NULL}, {"r", TYPE_REAL, 8, 0}});
  t.setRow({intValue(-7), charValue("abcd"), nullptr});
  // Points into t.row, which the later setRow call fills anew; the check after it therefore asks
  // for data() again.
  const unsigned char* row = t.row.data();
  EXPECT_EQ(1, row[0]);
  int32_t i;
  // The number starts at byte 1, behind the presence byte, where an int32_t may not be aligned, so
  // it is copied out instead of read through a cast pointer.
  memcpy(&i, row + 1, 4);
  EXPECT_EQ(-7, i);
  EXPECT_EQ(0, memcmp(row + 5, "\1abcd", 5));  // full width: no terminator
  EXPECT_EQ(0, row[10]);                       // r empty
  // The empty r passes because it is nullable; s, the one NOT NULL field, is present.
  EXPECT_EQ(0, checkNullFields(&t.entry, row));

  FieldDesc* fields = fieldList({"r", "s", "i"});
  OffsetList offsets;
  ASSERT_EQ(0, setupFields(&t.entry, offsets, fields, nullptr));
  extractValues(row, fields, offsets);
  EXPECT_EQ(1, fields->value->isNull);
  EXPECT_EQ(0, fields->value->type);
  // The row holds all 4 characters without a terminator, so extractValues has to add one for
  // asText to be a C string.
  EXPECT_STREQ("abcd", fields->next->value->asText);
  EXPECT_EQ(-7, fields->next->next->value->asInt);

  // A NULL in a NOT NULL field is caught on the built row.
  t.setRow({intValue(1), nullptr, realValue("1.5")});
  EXPECT_EQ(-1, checkNullFields(&t.entry, t.row.data()));
  EXPECT_EQ("Field \"s\" cannot be null", error());
  freeFields(fields);
}

TEST(BindingTest, UpdateValuesStaysInsideTheSlot) {
  FakeTable t("t", {{"s", TYPE_CHAR, 3, 0}, {"n", TYPE_INT, 4, 0}});
  t.setRow({charValue("abc"), intValue(9)});
  FieldDesc* fields = fieldList({"s"});
  OffsetList offsets;
  ASSERT_EQ(0, setupFields(&t.entry, offsets, fields, nullptr));

  // Values are set after binding, so setupFields has not checked them; they must fit the 3 bytes
  // of s by themselves. The slot is bytes 0 to 3, and byte 4 is the presence byte of n, which each
  // comparison below includes.
  fields->value = charValue("x");
  updateValues(t.row.data(), fields, offsets);
  EXPECT_EQ(0, memcmp(t.row.data(), "\1x\0\0\1", 5));  // zero-padded, n's presence kept

  // updateValues leaves the Value with the field, so it is freed before the pointer is replaced.
  freeValue(fields->value);
  fields->value = charValue("xyz");
  updateValues(t.row.data(), fields, offsets);
  EXPECT_EQ(0, memcmp(t.row.data(), "\1xyz\1", 5));  // full width: no terminator over n

  freeValue(fields->value);
  fields->value = nullValue();
  updateValues(t.row.data(), fields, offsets);
  EXPECT_EQ(0, memcmp(t.row.data(), "\0xyz\1", 5));  // old bytes stay behind the cleared byte
  freeFields(fields);
}

TEST(BindingTest, KeyShortcutNeedsAnEqualsOnALiteralOfTheKeyType) {
  FakeTable ti("t", {{"k", TYPE_INT, 4, 3}, {"a", TYPE_INT, 4, 0}});
  FakeTable tr("t", {{"k", TYPE_REAL, 8, 3}, {"a", TYPE_INT, 4, 0}});
  unsigned char keyBuf[16] = {};
  ti.entry.keyBuf = keyBuf;
  tr.entry.keyBuf = keyBuf;
  // 99 marks the key file as present; the last check sets -1 to mark it as missing.
  ti.entry.keyFd = 99;
  tr.entry.keyFd = 99;
  // With k = 4 AND a = 1 every match still has key 4, so one key lookup finds all candidates. With
  // OR, a row with another key can match through a = 1, so the shortcut must be refused. A field
  // reference has no single value to look up, as it changes from row to row.
  static const struct {
    bool realKey;
    int op;
    int kind;        // 1 int, 2 char, 4 field ref, 5 null
    int secondLink;  // 0: no second condition
    int want;
  } kCases[] = {
      {false, OP_EQ, 1, 0, 1}, {false, OP_EQ, 1, BOOL_AND, 1}, {false, OP_EQ, 1, BOOL_OR, 0},
      {false, OP_LT, 1, 0, 0}, {false, OP_EQ, 2, 0, 0},        {false, OP_EQ, 4, 0, 0},
      {false, OP_EQ, 5, 0, 0}, {true, OP_EQ, 1, 0, 1},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(&c - kCases);
    FakeTable& t = c.realKey ? tr : ti;
    CondList conds;
    Value* v = c.kind == 1   ? intValue(4)
               : c.kind == 2 ? charValue("4")
               : c.kind == 4 ? refValue("t", "a")
                             : nullValue();
    conds.add("t", "k", c.op, v);
    if (c.secondLink) conds.add("t", "a", OP_EQ, intValue(1), c.secondLink);
    OffsetList offsets;
    KeyRef key;
    // Binding succeeds in every case, even for the CHAR literal on an INT key, a mismatch
    // setupFields refuses. Rejecting it for the shortcut is thus up to keyShortcutApplies.
    ASSERT_EQ(0, setupConds(&t.entry, offsets, conds.head, &key));
    EXPECT_EQ(c.want, keyShortcutApplies(&t.entry, foundKey(&key), conds.head));
    // Binding has turned the INT literal 4 into REAL 4.0 in place, which is why it matches the
    // key's type and the shortcut applies.
    if (c.realKey) {
      EXPECT_EQ(TYPE_REAL, v->type);
      EXPECT_EQ(4.0, v->asReal);
    }
  }
  // Without a key file the scan is used.
  CondList conds;
  conds.add("t", "k", OP_EQ, intValue(4));
  // The condition is the one that gave 1 in the first case, so the 0 below comes from the key file
  // alone.
  ti.entry.keyFd = -1;
  OffsetList offsets;
  KeyRef key;
  ASSERT_EQ(0, setupConds(&ti.entry, offsets, conds.head, &key));
  EXPECT_EQ(0, keyShortcutApplies(&ti.entry, foundKey(&key), conds.head));
}

}  // namespace
