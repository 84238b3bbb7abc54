// server/exec/tests/match_test.cpp -- WHERE evaluation, the typed comparisons, LIKE through the
// pattern engine and the ORDER BY comparison, on hand-built rows.
#include "server/exec/match.h"

#include <gtest/gtest.h>
#include <string.h>

#include "server/exec/binding.h"
#include "server/exec/tests/exec_fixture.h"

using namespace exectest;

namespace {

// Binds the list to the table and evaluates it on the table's row.
int match(FakeTable& t, CondList& conds) {
  OffsetList offsets;
  // setupConds also fills a KeyRef, which is dropped here because matchRow doesn't take it.
  KeyRef key;
  // A binding failure returns -9, a value no test expects, so it can't pass for matchRow's own -1
  // for an evaluation error.
  if (setupConds(&t.entry, offsets, conds.head, &key) < 0) return -9;
  return matchRow(&t.entry, t.row.data(), conds.head, offsets);
}

TEST(MatchTest, ConnectivesRunStrictlyLeftToRight) {
  FakeTable t("t", {{"a", TYPE_INT, 4, 0}, {"b", TYPE_INT, 4, 0}});
  // a = 1 OR a = 2 AND b = 3 is (a = 1 OR a = 2) AND b = 3.
  static const struct {
    int a, b, want;
  } kCases[] = {
      {1, 3, 1},
      {2, 3, 1},
      {1, 4, 0},
      {3, 3, 0},
  };
  // The row (1, 4) tells the two readings apart: with AND binding tighter, a = 1 alone would give
  // 1, but left to right (1 OR 0) AND 0 gives 0.
  for (const auto& c : kCases) {
    SCOPED_TRACE(std::to_string(c.a) + "," + std::to_string(c.b));
    t.setRow({intValue(c.a), intValue(c.b)});
    CondList conds;
    // The connective given with a condition joins it to the result of those before it, so the
    // first condition carries none.
    conds.add("t", "a", OP_EQ, intValue(1))
        .add("t", "a", OP_EQ, intValue(2), BOOL_OR)
        .add("t", "b", OP_EQ, intValue(3), BOOL_AND);
    EXPECT_EQ(c.want, match(t, conds));
  }
  // An empty condition list accepts the row, as a statement without WHERE needs.
  CondList none;
  EXPECT_EQ(1, match(t, none));
}

TEST(MatchTest, EveryConditionIsEvaluatedEvenWhenTheOutcomeIsKnown) {
  FakeTable t("t", {{"a", TYPE_INT, 4, 0}, {"s", TYPE_CHAR, 5, 0}});
  t.setRow({intValue(1), charValue("x")});
  CondList conds;
  // The first condition already makes the OR true. An evaluator that stopped there would return 1
  // and hide the type error in the second.
  conds.add("t", "a", OP_EQ, intValue(1)).add("t", "a", OP_LIKE, intValue(1), BOOL_OR);
  EXPECT_EQ(-1, match(t, conds));
  EXPECT_EQ("Can't perform LIKE on int value", error());
}

TEST(MatchTest, NullLiteralTestsThePresenceByte) {
  FakeTable t("t", {{"x", TYPE_INT, 4, 0}});
  static const struct {
    int op;
    int whenEmpty, whenSet;
  } kCases[] = {
      {OP_EQ, 1, 0}, {OP_NE, 0, 1}, {OP_GT, 0, 1},   {OP_LE, 1, 0},
      {OP_LT, 0, 0}, {OP_GE, 1, 1}, {OP_LIKE, 1, 0}, {OP_NOT_LIKE, 0, 1},
  };
  // The expected values follow from taking presence as 0 or 1 and comparing it with 0. A set field
  // under OP_GT is 1 > 0, giving 1, and an empty one under OP_LT is 0 < 0, giving 0. LIKE acts as
  // equality here and NOT LIKE as inequality, with no type error although x is an INT.
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.op);
    CondList conds;
    conds.add("t", "x", c.op, nullValue());
    t.setRow({nullptr});
    EXPECT_EQ(c.whenEmpty, match(t, conds));
    // A stored 0 still counts as set, so the outcome can't come from the value bytes.
    t.setRow({intValue(0)});
    EXPECT_EQ(c.whenSet, match(t, conds));
  }
}

TEST(MatchTest, EmptyFieldsCompareByTheirValueBytes) {
  FakeTable t("t", {{"i", TYPE_INT, 4, 0}, {"s", TYPE_CHAR, 4, 0}});
  t.setRow({nullptr, nullptr});
  CondList conds;
  // With a literal that isn't NULL, the empty INT compares as 0 and the empty CHAR as "", so both
  // conditions hold on a row where nothing was set.
  conds.add("t", "i", OP_EQ, intValue(0)).add("t", "s", OP_EQ, charValue(""));
  EXPECT_EQ(1, match(t, conds));
}

TEST(MatchTest, TypeRulesAndMessages) {
  FakeTable t("t", {{"i", TYPE_INT, 4, 0}, {"r", TYPE_REAL, 8, 0}, {"s", TYPE_CHAR, 3, 0}});
  t.setRow({intValue(5), realValue("5"), charValue("abc")});
  static const struct {
    const char* field;
    int op;
    int kind;  // 1 int, 2 char, 3 real
    const char* text;
    int want;
    const char* message;
  } kCases[] = {
      {"r", OP_EQ, 1, "5", 1, nullptr},  // INT literal against REAL: 5.0
      {"r", OP_LT, 3, "5.5", 1, nullptr},
      {"i", OP_EQ, 3, "5.0", -1, "Bad type for comparison of 'i'"},
      {"i", OP_LIKE, 2, "x", -1, "Bad type for comparison of 'i'"},  // type test first
      {"i", OP_LIKE, 1, "5", -1, "Can't perform LIKE on int value"},
      {"r", OP_NOT_LIKE, 3, "5", -1, "Can't perform LIKE on real value"},
      {"s", OP_EQ, 1, "1", -1, "Bad type for comparison of 's'"},
      {"s", OP_EQ, 2, "abcz", 1, nullptr},  // bounded by the width: CHAR(3)
      {"s", OP_LT, 2, "abd", 1, nullptr},
      {"s", OP_GT, 2, "ABC", 1, nullptr},  // byte order, case-sensitive
      {"i", OP_GE, 1, "5", 1, nullptr},
      {"i", OP_NE, 1, "5", 0, nullptr},
  };
  // Widening goes one way: an INT literal is accepted against a REAL field, but a REAL literal
  // against an INT field is an error, even 5.0 against 5.
  for (const auto& c : kCases) {
    SCOPED_TRACE(std::string(c.field) + " " + std::to_string(c.op) + " " + c.text);
    CondList conds;
    Value* v = c.kind == 1   ? intValue(atoi(c.text))
               : c.kind == 2 ? charValue(c.text)
                             : realValue(c.text);
    conds.add("t", c.field, c.op, v);
    EXPECT_EQ(c.want, match(t, conds));
    if (c.message) {
      EXPECT_EQ(c.message, error());
    }
  }
  // The REAL conversion of a literal is permanent.
  CondList conds;
  // The pointer is kept because matching rewrites this Value in place. Code that used the same
  // literal again would find it REAL, which an INT field rejects.
  Value* v = intValue(5);
  conds.add("t", "r", OP_EQ, v);
  EXPECT_EQ(1, match(t, conds));
  EXPECT_EQ(TYPE_REAL, v->type);
}

TEST(MatchTest, CharComparisonIsBoundedByTheFieldWidth) {
  const unsigned char slot5[] = {'a', 'b', 'c', 'd', 'e'};
  // The slot has no terminator and the literal is longer, so the comparison has to stop after five
  // bytes, where both sides are equal.
  EXPECT_EQ(1, compareChar(slot5, "abcdefg", OP_EQ, 5));
  const unsigned char slot[] = {'a', 'b', 'c', 0, 0};
  // The first three bytes tie, then the slot's 0 is below 'd', so the shorter text sorts first.
  EXPECT_EQ(1, compareChar(slot, "abcd", OP_LT, 5));
  EXPECT_EQ(1, compareChar(slot, "abc", OP_EQ, 5));
  // 0xe9 is 233 unsigned, above 'z' at 122; read as a signed char it would be negative and sort
  // below.
  const unsigned char high[] = {0xe9, 0, 0};
  EXPECT_EQ(1, compareChar(high, "z", OP_GT, 3));  // unsigned bytes
  // 0.0 / 0.0 is NaN, which is unequal to every number and to itself, so OP_NE holds and OP_EQ
  // doesn't.
  EXPECT_EQ(1, compareReal(0.0 / 0.0, 1.0, OP_NE));
  EXPECT_EQ(0, compareReal(0.0 / 0.0, 0.0 / 0.0, OP_EQ));
}

TEST(MatchTest, LikeThroughThePatternEngine) {
  static const struct {
    // % stands for any run, _ for one character, and a backslash makes the next character literal,
    // or itself when it comes last. The characters . * + are plain text, but [ ], ( | ) and ? keep
    // their expression meaning: "colou?r" matches "color".
    const char* pattern;  // as stored, after the literal's escape translation
    const char* text;
    int want;
  } kCases[] = {
      {"Jo%", "John", 1},    {"Jo%", "Jo", 1},
      {"Jo%", "jo", 0},      {"Jo%", "Ajo", 0},
      {"J_n", "Jon", 1},     {"J_n", "Joan", 0},
      {"a[bc]d", "abd", 1},  {"a[bc]d", "acd", 1},
      {"a[bc]d", "aed", 0},  {"3.5%", "3.5x", 1},
      {"3.5%", "3x5", 0},    {"100\\%", "100%", 1},
      {"100\\%", "1000", 0}, {"a\\_", "a_", 1},
      {"a\\_", "ab", 0},     {"a*", "a*", 1},
      {"a*", "aa", 0},       {"a+", "a+", 1},
      {"a\\[b", "a[b", 1},   {"ab\\", "ab\\", 1},
      {"a\\\\%", "a\\x", 1}, {"", "", 1},
      {"", "x", 0},          {"%", "", 1},
      {"(ab|cd)", "cd", 1},  {"colou?r", "color", 1},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(std::string(c.pattern) + " ~ " + c.text);
    unsigned char slot[16] = {};
    memcpy(slot, c.text, strlen(c.text));
    EXPECT_EQ(c.want, likeMatch(slot, c.pattern, 16));
    // On a pattern that compiles, NOT LIKE must be the exact opposite of LIKE, so its 0 is turned
    // into 1 before comparing with want.
    EXPECT_EQ(c.want, compareChar(slot, c.pattern, OP_NOT_LIKE, 16) == 0 ? 1 : 0);
  }
  // The subject ends at the field width even without a terminator.
  const unsigned char full[] = {'a', 'b', 'c', 'd'};
  EXPECT_EQ(1, likeMatch(full, "abc_", 4));
  // The pattern has to cover the whole field: "abc" leaves the 'd' over, so a matching prefix
  // isn't enough.
  EXPECT_EQ(0, likeMatch(full, "abc", 4));
  // A CHAR(0) field holds only the empty text: the pattern still decides.
  EXPECT_EQ(0, likeMatch(full, "abc", 0));
  EXPECT_EQ(1, likeMatch(full, "%", 0));
}

TEST(MatchTest, LikePatternErrorsFailLikeButNotNotLike) {
  FakeTable t("t", {{"s", TYPE_CHAR, 8, 0}});
  t.setRow({charValue("ab")});
  for (const char* bad : {"(ab", "a[b", "a??", "[z-a]"}) {
    SCOPED_TRACE(bad);
    CondList like;
    like.add("t", "s", OP_LIKE, charValue(bad));
    // The text is cleared on each pass so that a message left by the previous pattern can't
    // satisfy the check below.
    clearErrorText();
    EXPECT_EQ(-1, match(t, like));
    EXPECT_EQ("Evaluation of LIKE clause failed", error());
    CondList notLike;
    notLike.add("t", "s", OP_NOT_LIKE, charValue(bad));
    // The same bad pattern under NOT LIKE gives 0, so the row is left out and no error is
    // returned.
    EXPECT_EQ(0, match(t, notLike));
  }
  // A later good pattern is not affected by an earlier failure.
  CondList good;
  good.add("t", "s", OP_LIKE, charValue("a%"));
  EXPECT_EQ(1, match(t, good));
}

TEST(MatchTest, LikeOnWideFieldsAndLongPatterns) {
  // The text is 3,002 bytes in a 4,000-byte field, so the subject ends at its terminator, well
  // before the width.
  std::string text(3000, 'x');
  text += "yz";
  FakeTable t("t", {{"s", TYPE_CHAR, 4000, 0}});
  t.setRow({charValue(text)});
  CondList conds;
  conds.add("t", "s", OP_LIKE, charValue("%yz"));
  EXPECT_EQ(1, match(t, conds));
  // A pattern far beyond 1,024 bytes of expression is matched whole, "$" included.
  std::string pattern = std::string(1500, '_') + "%y_";
  CondList longPattern;
  // The 1,500 underscores take half of the x's, % takes the other half, y matches itself and the
  // last _ takes the z.
  longPattern.add("t", "s", OP_LIKE, charValue(pattern));
  EXPECT_EQ(1, match(t, longPattern));
  CondList noMatch;
  // No q occurs in the text. If the end of the pattern were cut off, the underscores alone could
  // match and this would return 1.
  noMatch.add("t", "s", OP_LIKE, charValue(std::string(1500, '_') + "%q"));
  EXPECT_EQ(0, match(t, noMatch));
}

TEST(MatchTest, FieldReferencesReadTheSameRow) {
  FakeTable t("t", {{"a", TYPE_INT, 4, 0}, {"b", TYPE_INT, 4, 0}, {"s", TYPE_CHAR, 4, 0}});
  t.setRow({intValue(3), intValue(3), charValue("ab")});
  CondList conds;
  // The reference starts without a table name; matching fills in the name of the table being read,
  // as checked below.
  Value* ref = refValue(nullptr, "b");
  conds.add("t", "a", OP_EQ, ref);
  EXPECT_EQ(1, match(t, conds));
  EXPECT_STREQ("t", ref->asIdent->table);  // the reference keeps its qualification

  CondList typed;
  // The type rules look at the referenced field's type: an INT field can't be compared with a CHAR
  // one. The -1 rather than -9 shows that the error comes from evaluation, not from binding.
  typed.add("t", "s", OP_EQ, refValue("t", "a"));
  EXPECT_EQ(-1, match(t, typed));
  EXPECT_EQ("Bad type for comparison of 's'", error());

  CondList unknown;
  // An unknown field on the value side also gets through setupConds and is reported by matchRow,
  // hence -1 here too.
  unknown.add("t", "a", OP_EQ, refValue("t", "zz"));
  EXPECT_EQ(-1, match(t, unknown));
  EXPECT_EQ("Unknown field \"t.zz\"", error());

  // On a temporary table a bare field name is refused instead of being given the table's name,
  // although the field exists.
  FakeTable tmp("norv.001", {{"a", TYPE_INT, 4, 0}}, /*isTmp=*/true);
  CondList bare;
  bare.add("norv.001", "a", OP_EQ, refValue(nullptr, "a"));
  EXPECT_EQ(-1, match(tmp, bare));
  EXPECT_EQ("Unqualified field in comparison", error());

  // A reference to an empty field is NULL.
  t.setRow({intValue(3), nullptr, charValue("ab")});
  CondList toNull;
  // With b empty this becomes the NULL test on a: a is set, so OP_NE gives 1.
  toNull.add("t", "a", OP_NE, refValue("t", "b"));
  EXPECT_EQ(1, match(t, toNull));
}

TEST(MatchTest, CompareRowsByKeysInOrder) {
  FakeTable t("t", {{"a", TYPE_INT, 4, 0}, {"s", TYPE_CHAR, 4, 0}, {"r", TYPE_REAL, 8, 0}});
  OrderDesc keyA = {}, keyS = {}, keyR = {};
  strcpy(keyA.table, "t"), strcpy(keyA.field, "a"), keyA.direction = ORDER_ASC;
  strcpy(keyS.table, "t"), strcpy(keyS.field, "s"), keyS.direction = ORDER_DESC;
  strcpy(keyR.table, "t"), strcpy(keyR.field, "r"), keyR.direction = ORDER_ASC;
  // The sort list is a ascending, then s descending; keyR stays out of it and is bound by itself
  // further down.
  keyA.next = &keyS;
  OffsetList offsets;
  // compareRows reads fields through the offsets filled here, so the offset list has to belong to
  // the key list it is used with.
  ASSERT_EQ(0, setupOrder(&t.entry, offsets, &keyA));
  // The lambda returns a copy of the row; the next setRow would otherwise overwrite rows still to
  // be compared.
  auto rowOf = [&](int a, const char* s) {
    t.setRow({intValue(a), charValue(s), nullptr});
    return t.row;
  };
  std::vector<unsigned char> r1x = rowOf(1, "x"), r1z = rowOf(1, "z"), r0y = rowOf(0, "y");
  EXPECT_EQ(-1, compareRows(r0y.data(), r1x.data(), &keyA, offsets));
  EXPECT_EQ(-1, compareRows(r1z.data(), r1x.data(), &keyA, offsets));  // s DESC
  EXPECT_EQ(0, compareRows(r1x.data(), r1x.data(), &keyA, offsets));
  // A null row pointer sorts after any real row, whatever the key direction, and two nulls tie.
  EXPECT_EQ(-1, compareRows(r1x.data(), nullptr, &keyA, offsets));
  EXPECT_EQ(1, compareRows(nullptr, r1x.data(), &keyA, offsets));
  EXPECT_EQ(0, compareRows(nullptr, nullptr, &keyA, offsets));

  // CHAR keys in byte order: upper case first, a prefix first; empty sorts as "".
  OffsetList sOffset;
  keyS.direction = ORDER_ASC;
  keyS.next = nullptr;
  ASSERT_EQ(0, setupOrder(&t.entry, sOffset, &keyS));
  std::vector<unsigned char> upper = rowOf(0, "Z"), lower = rowOf(0, "a"), abc = rowOf(0, "abc"),
                             abcd = rowOf(0, "abcd");
  t.setRow({intValue(0), nullptr, nullptr});
  std::vector<unsigned char> empty = t.row;
  // 'Z' is 0x5a and 'a' is 0x61, so a comparison that ignored case would give the opposite order.
  EXPECT_EQ(-1, compareRows(upper.data(), lower.data(), &keyS, sOffset));
  EXPECT_EQ(-1, compareRows(abc.data(), abcd.data(), &keyS, sOffset));
  EXPECT_EQ(1, compareRows(abcd.data(), abc.data(), &keyS, sOffset));
  EXPECT_EQ(-1, compareRows(empty.data(), lower.data(), &keyS, sOffset));

  // INT 3, 1, 2 under DESC: 3 first; a never-written INT sorts like 0.
  keyA.direction = ORDER_DESC;
  // The offsets bound for the longer list still serve, because a was its first key. The direction
  // is read from the key when comparing, so changing it needs no new setupOrder.
  keyA.next = nullptr;
  std::vector<unsigned char> r3 = rowOf(3, ""), r2 = rowOf(2, "");
  EXPECT_EQ(-1, compareRows(r3.data(), r2.data(), &keyA, offsets));
  t.setRow({nullptr, nullptr, nullptr});
  std::vector<unsigned char> none = t.row;
  std::vector<unsigned char> zero = rowOf(0, "");
  // The two rows differ in whether a was set but hold the same value bytes, so ordering ignores
  // presence.
  EXPECT_EQ(0, compareRows(none.data(), zero.data(), &keyA, offsets));

  OffsetList rOffset;
  ASSERT_EQ(0, setupOrder(&t.entry, rOffset, &keyR));
  // Both values would truncate to 0, so comparing them as integers would give a tie instead of -1.
  t.setRow({nullptr, nullptr, realValue("-0.5")});
  std::vector<unsigned char> neg = t.row;
  t.setRow({nullptr, nullptr, realValue("0.25")});
  EXPECT_EQ(-1, compareRows(neg.data(), t.row.data(), &keyR, rOffset));
}

}  // namespace
