// server/sql/tests/query_build_test.cpp -- the construction operations, norvClean, and the
// allocator and tracer seeing the statement records as the server does.
#include "server/records/query_build.h"

#include <gtest/gtest.h>
#include <string.h>

#include <string>
#include <vector>

#include "server/base/debug.h"
#include "server/base/tracked_alloc.h"
#include "server/sql/tests/sql_test_support.h"
#include "tests/support/child_output.h"

namespace {

using sqltest::ReplyCapture;

// These two names sit either side of the length limit the tests below probe: 19 characters are
// accepted, 20 are refused.
const char* const kName19 = "abcdefghijklmnopqrs";
const char* const kName20 = "abcdefghijklmnopqrst";

TEST(QueryBuildTest, IdentNamesUpToNineteenCharacters) {
  ReplyCapture replies;
  Statement stmt;
  stmt.sock = replies.sock();
  Ident* id = norvCreateIdent(&stmt, kName19, kName19);
  ASSERT_NE(nullptr, id);
  EXPECT_STREQ(kName19, id->table);
  EXPECT_STREQ(kName19, id->field);
  NORV_FREE(id);
  // A null table name is stored as an empty string, so the table name of an Ident can be read
  // without a null test.
  id = norvCreateIdent(&stmt, nullptr, "f");
  ASSERT_NE(nullptr, id);
  EXPECT_STREQ("", id->table);
  EXPECT_STREQ("f", id->field);
  NORV_FREE(id);
  // Taking the replies here also drains the socket, so the next take holds only the two refusals.
  EXPECT_TRUE(replies.take().empty());

  // One over-long name, in either position, refuses the whole Ident: null comes back, so there is
  // nothing to free. The reply quotes the name but not which half it was, hence two equal
  // messages.
  EXPECT_EQ(nullptr, norvCreateIdent(&stmt, kName20, "f"));
  EXPECT_EQ(nullptr, norvCreateIdent(&stmt, "t", kName20));
  std::vector<std::string> got = replies.take();
  ASSERT_EQ(2u, got.size());
  EXPECT_EQ("-1:Identifier name 'abcdefghijklmnopqrst' too long\n", got[0]);
  EXPECT_EQ(got[0], got[1]);
}

TEST(QueryBuildTest, ValuesFromLiteralTexts) {
  Statement stmt;
  // The third argument is the length of the literal text, 3 for "-42"; the conversion to a number
  // happens inside the call.
  Value* v = norvCreateValue((void*)"-42", TYPE_INT, 3);
  EXPECT_EQ(TYPE_INT, v->type);
  EXPECT_EQ(0, v->isNull);
  EXPECT_EQ(-42, v->asInt);
  freeValue(v);

  v = norvCreateValue((void*)"1.5e-3", TYPE_REAL, 6);
  EXPECT_DOUBLE_EQ(0.0015, v->asReal);
  freeValue(v);
  v = norvCreateValue((void*)"12.", TYPE_REAL, 3);
  EXPECT_DOUBLE_EQ(12.0, v->asReal);
  freeValue(v);
  v = norvCreateValue((void*)"-.", TYPE_REAL, 2);  // does not convert
  EXPECT_DOUBLE_EQ(0.0, v->asReal);
  freeValue(v);

  static const struct {
    const char* literal;
    const char* text;
  } kStrings[] = {
      {"'a\\tb'", "a\tb"},
      {"'it\\'s'", "it's"},
      {"''", ""},
      {"'\\\\'", "\\"},
      {"'\\b\\n\\r\\t\\z'", "\b\n\r\tz"},
      {"'plain'", "plain"},
      {"'It''s'", "It's"},
      {"''''", "'"},
      {"'a\\\\''b'", "a\\'b"},
  };
  // The length passed counts both enclosing quotes, which are stripped. Between them a backslash
  // pair or a doubled quote yields one character, and \z merely loses its backslash. The last
  // entry mixes both: the eight characters 'a\\''b' become a, one backslash, one quote and b.
  for (const auto& s : kStrings) {
    SCOPED_TRACE(s.literal);
    v = norvCreateValue((void*)s.literal, TYPE_CHAR, (int)strlen(s.literal));
    EXPECT_EQ(TYPE_CHAR, v->type);
    EXPECT_STREQ(s.text, v->asText);
    freeValue(v);
  }
  // The date literal arrives with a leading space and its NUL in the places of the quotes.
  v = norvCreateValue((void*)" 2024/03/ 5", TYPE_CHAR, 12);
  // The 12 covers the leading space, ten characters of date and the NUL. Dropping the first and
  // last byte, as is done for quotes, leaves the ten.
  EXPECT_STREQ("2024/03/ 5", v->asText);
  freeValue(v);

  v = norvCreateValue(nullptr, TYPE_NULL, 0);
  EXPECT_EQ(TYPE_NULL, v->type);
  EXPECT_EQ(1, v->isNull);
  freeValue(v);

  Ident* id = norvCreateIdent(&stmt, "e", "f");
  // The value keeps this very Ident, not a copy, so after this call the test must not free it
  // separately.
  v = norvCreateValue(id, TYPE_IDENT, 0);
  EXPECT_EQ(id, v->asIdent);
  freeValue(v);  // releases the Ident too (the sanitizer build sees a leak otherwise)
  // A null pointer must be accepted, so that callers can release a value that was not set.
  freeValue(nullptr);
}

// Unlike norvCreateValue, which parses literal text, fillValue takes the binary bytes of a column
// slot and the slot's width.
TEST(QueryBuildTest, ValuesFromRowBytes) {
  int32_t i = -7;
  Value* v = fillValue(&i, TYPE_INT, 4);
  EXPECT_EQ(TYPE_INT, v->type);
  EXPECT_EQ(0, v->isNull);
  EXPECT_EQ(-7, v->asInt);
  freeValue(v);

  double d = 2.25;
  v = fillValue(&d, TYPE_REAL, 8);
  EXPECT_DOUBLE_EQ(2.25, v->asReal);
  freeValue(v);

  v = fillValue("abcd", TYPE_CHAR, 4);  // a slot filled to its width has no terminator
  EXPECT_STREQ("abcd", v->asText);
  freeValue(v);
  const char slot[6] = {'a', 'b', 0, 0, 0, 0};
  // Text ends at the first NUL even when the slot is wider: six bytes go in and "ab" comes out.
  v = fillValue(slot, TYPE_CHAR, 6);
  EXPECT_STREQ("ab", v->asText);
  freeValue(v);

  // A filled value of no type is still not null, whereas newEmptyValue below gives the same type
  // with isNull set. Code that tells them apart has to look at isNull, not at the type alone.
  v = fillValue(slot, TYPE_NONE, 0);
  EXPECT_EQ(TYPE_NONE, v->type);
  EXPECT_EQ(0, v->isNull);
  freeValue(v);

  v = newEmptyValue();
  EXPECT_EQ(TYPE_NONE, v->type);
  EXPECT_EQ(1, v->isNull);
  freeValue(v);
}

TEST(QueryBuildTest, TableNamesAliasesAndUniqueness) {
  ReplyCapture replies;
  Statement stmt;
  stmt.sock = replies.sock();
  static const struct {
    const char* name;
    const char* alias;
    const char* reply;  // null: accepted
  } kSteps[] = {
      {"abcdefghijklmnopqrs", nullptr, nullptr},
      {"t", "abcdefghijklmnopqrt", nullptr},
      {"t", "a", nullptr},
      {"t", "b", nullptr},
      {"T", nullptr, nullptr},  // case-sensitive
      {"u", "a", "-1:Nonunique table/alias name 'a'\n"},
      {"u", "T", "-1:Nonunique table/alias name 'T'\n"},
      {"a", nullptr, "-1:Nonunique table name 'a'\n"},
      {"abcdefghijklmnopqrs", nullptr, "-1:Nonunique table name 'abcdefghijklmnopqrs'\n"},
      {"abcdefghijklmnopqrst", nullptr, "-1:Table name 'abcdefghijklmnopqrst' is too long\n"},
      {"abcdefghijklmnopqrst", "c", "-1:Table name 'abcdefghijklmnopqrst' is too long\n"},
      {"c", "abcdefghijklmnopqrst", "-1:Table alias name 'abcdefghijklmnopqrst' is too long\n"},
      // Uniqueness is tested first, then the table name, then the alias.
      {"abcdefghijklmnopqrst", "a", "-1:Nonunique table/alias name 'a'\n"},
  };
  // The steps build on one another within a single statement, so their order matters: 'a' is
  // refused near the end because an earlier step took it as an alias, and 'T' because an earlier
  // step took it as a table name.
  for (const auto& s : kSteps) {
    SCOPED_TRACE(std::string(s.name) + " " + (s.alias ? s.alias : "-"));
    int rc = norvAddTable(&stmt, s.name, s.alias);
    std::vector<std::string> got = replies.take();
    if (s.reply == nullptr) {
      EXPECT_EQ(0, rc);
      EXPECT_TRUE(got.empty());
    } else {
      EXPECT_EQ(-1, rc);
      // The size must be asserted before got[0] is read, since indexing an empty vector is
      // undefined.
      ASSERT_EQ(1u, got.size());
      EXPECT_EQ(s.reply, got[0]);
    }
  }
  // Only the five accepted steps may appear, so a refusal leaves nothing behind in the list. An
  // aliased table prints as alias=table: table t with alias a shows as a=t.
  EXPECT_EQ(
      "cmd=0 distinct=0 wildcard=0 limit=0"
      "\ntables: abcdefghijklmnopqrs abcdefghijklmnopqrt=t a=t b=t T\nfields:\nconds:"
      "\norders:",
      sqltest::describeState(stmt));
  norvClean(&stmt);
}

TEST(QueryBuildTest, ColumnsFlagsTypesAndRefusals) {
  ReplyCapture replies;
  Statement stmt;
  stmt.sock = replies.sock();
  // The dump at the end shows what each call stored. With no length text, 295 gets length 4 and
  // 298 gets 8, while "12" is taken as written. For the last two arguments, 0, 1 gives flags 3 and
  // 1, 0 gives flags 1, so a primary key also carries the other argument's bit.
  EXPECT_EQ(0, norvAddField(&stmt, norvCreateIdent(&stmt, nullptr, "a"), 295, nullptr, 0, 1));
  EXPECT_EQ(0, norvAddField(&stmt, norvCreateIdent(&stmt, "x", "b"), 297, "12", 1, 0));
  EXPECT_EQ(0, norvAddField(&stmt, norvCreateIdent(&stmt, nullptr, "c"), 298, nullptr, 0, 0));
  EXPECT_EQ(0, norvAddField(&stmt, norvCreateIdent(&stmt, nullptr, "d"), 297, "0", 0, 0));
  EXPECT_EQ(1, stmt.primaryKeySeen);
  EXPECT_TRUE(replies.take().empty());

  // Only the column name counts as a duplicate: y.b is refused although the earlier field is x.b.
  EXPECT_EQ(-1, norvAddField(&stmt, norvCreateIdent(&stmt, "y", "b"), 295, nullptr, 0, 0));
  EXPECT_EQ(-1, norvAddField(&stmt, norvCreateIdent(&stmt, nullptr, "e"), 295, nullptr, 1, 1));
  std::vector<std::string> got = replies.take();
  ASSERT_EQ(2u, got.size());
  EXPECT_EQ("-1:Duplicate field name 'b'\n", got[0]);
  EXPECT_EQ("-1:Can't have multiple primary keys\n", got[1]);

  // Fields of statement lists are never checked for duplicates.
  EXPECT_EQ(0, norvAddField(&stmt, norvCreateIdent(&stmt, nullptr, "a"), 0, nullptr, 0, 0));
  // Neither refused field is listed. The second .a has no type, length or flags, so describeState
  // prints it bare.
  EXPECT_EQ(
      "cmd=0 distinct=0 wildcard=0 limit=0"
      "\ntables:\nfields: .a:1/4/3 x.b:2/12/1 .c:3/8/0 .d:2/0/0 .a\nconds:\norders:",
      sqltest::describeState(stmt));
  norvClean(&stmt);
}

TEST(QueryBuildTest, ValuesPairWithFieldsInOrderAndExtrasAreCounted) {
  Statement stmt;
  norvAddField(&stmt, norvCreateIdent(&stmt, nullptr, "a"), 0, nullptr, 0, 0);
  norvAddField(&stmt, norvCreateIdent(&stmt, nullptr, "b"), 0, nullptr, 0, 0);
  norvAddFieldValue(&stmt, norvCreateValue((void*)"1", TYPE_INT, 1));
  // The cursor rests on the field filled last, not on the next one to fill, so after one value it
  // equals the head of the list.
  EXPECT_EQ(stmt.fields, stmt.valueCursor);
  norvAddFieldValue(&stmt, norvCreateValue((void*)"'x'", TYPE_CHAR, 3));
  EXPECT_EQ(0, stmt.valuesWithoutField);
  norvAddFieldValue(&stmt, norvCreateValue((void*)"3", TYPE_INT, 1));  // no third field: counted
  EXPECT_EQ(stmt.fieldsTail, stmt.valueCursor);
  // Further extras are counted too; they never wrap round to the first field.
  norvAddFieldValue(&stmt, norvCreateValue((void*)"4", TYPE_INT, 1));
  EXPECT_EQ(stmt.fieldsTail, stmt.valueCursor);
  EXPECT_EQ(2, stmt.valuesWithoutField);
  // The extras must not have replaced the values already paired with their fields.
  EXPECT_EQ("i:1", sqltest::describeValue(stmt.fields->value));
  EXPECT_EQ("s:'x'", sqltest::describeValue(stmt.fields->next->value));
  norvClean(&stmt);
  EXPECT_EQ(0, stmt.valuesWithoutField);
}

// Every list and flag is given some content first, so that a member norvClean forgot would show.
TEST(QueryBuildTest, CleanEmptiesEverythingButTheLimit) {
  Statement stmt;
  stmt.command = CMD_SELECT;
  stmt.distinct = 1;
  stmt.wildcard = 1;
  stmt.limit = 9;
  norvAddTable(&stmt, "t", "x");
  norvAddField(&stmt, norvCreateIdent(&stmt, nullptr, "a"), 295, nullptr, 0, 1);
  norvAddFieldValue(&stmt, norvCreateValue((void*)"'v'", TYPE_CHAR, 3));
  // This condition compares with another column, so cleaning has to release an Ident nested inside
  // a Value.
  norvAddCond(&stmt, norvCreateIdent(&stmt, "x", "a"), OP_EQ,
              norvCreateValue(norvCreateIdent(&stmt, "y", "b"), TYPE_IDENT, 0), BOOL_NONE);
  norvAddCond(&stmt, norvCreateIdent(&stmt, nullptr, "c"), OP_LIKE,
              norvCreateValue((void*)"'%'", TYPE_CHAR, 3), BOOL_OR);
  norvAddOrder(&stmt, norvCreateIdent(&stmt, nullptr, "a"), ORDER_DESC);
  norvClean(&stmt);
  EXPECT_TRUE(sqltest::stateIsEmpty(stmt));
  // stateIsEmpty does not look at the limit, so its survival is checked separately.
  EXPECT_EQ(9, stmt.limit);
  stmt.limit = 0;
}

TEST(QueryBuildTest, SetQueryFieldsMovesTheTail) {
  Statement stmt;
  norvAddField(&stmt, norvCreateIdent(&stmt, nullptr, "*"), 0, nullptr, 0, 0);
  FieldDesc* star = stmt.fields;
  FieldDesc* a = (FieldDesc*)NORV_MALLOC(sizeof(FieldDesc));
  FieldDesc* b = (FieldDesc*)NORV_MALLOC(sizeof(FieldDesc));
  strcpy(a->name, "a");
  strcpy(b->name, "b");
  a->next = b;
  // The old head is freed before the swap, so setQueryFields must neither read nor free the list
  // it replaces.
  NORV_FREE(star);
  setQueryFields(&stmt, a);
  // The tail has to follow the new chain to its last record. Left on the freed star, the next
  // norvAddField would append to released memory.
  EXPECT_EQ(b, stmt.fieldsTail);
  norvAddField(&stmt, norvCreateIdent(&stmt, nullptr, "c"), 0, nullptr, 0, 0);  // appends after b
  EXPECT_STREQ("c", b->next->name);
  norvClean(&stmt);
}

// Statements of every kind, accepted and refused, as the server runs them.
const char* const kMixedStatements[] = {
    "select distinct a, t.b from t x, u where a = 1 and b like 'q%' or c < x.d order by a desc "
    "limit 3",
    "create table t (a int primary key, b char(5) not null, c real)",
    "create table t (a int primary key, b int primary key)",
    "insert into t values (1, 'it\\'s', null, sysdate, systime)",
    "insert into t (a, b) values (1, 2, 3)",
    "update t set a = 1.5, b = 'x' where c <> 2",
    "delete from t where a = b",
    "drop table t",
    "select a from t, t",
    "select a from t where a = 99999999999",
    "select abcdefghijklmnopqrstu from t",
    "select a from t limit 'x'",
    "create table t (a char(-1))",
    "select a from t;",
    "",
};

// Each text gets a fresh Statement, while all of them share one reply socket. The replies are
// discarded: the callers look only at the debug output.
void parseMixedStatements() {
  ReplyCapture replies;
  for (const char* sql : kMixedStatements) {
    Statement stmt;
    stmt.sock = replies.sock();
    norvParse(&stmt, sql, ParserHooks{nullptr, nullptr});
  }
  replies.take();
}

TEST(QueryBuildTest, TrackedAllocatorSeesNoLeakAfterStatements) {
  ChildResult r = runInChild([] {
    // The mask is set inside the child, before the first statement allocates. parseMixedStatements
    // has returned, and its statements are gone, by the time the leaks are counted.
    debugMask = DEBUG_MALLOC;
    parseMixedStatements();
    reportLeaks(BLOCK_MALLOC);
  });
  EXPECT_EQ(0, r.status);
  // Without this check, records allocated some other way would also give a count of zero leaks.
  EXPECT_NE(std::string::npos, r.out.find("Allocating ")) << "records bypass the allocator";
  EXPECT_NE(std::string::npos, r.out.find("Found 0 leaked blocks")) << r.out.substr(0, 4000);
  EXPECT_EQ(std::string::npos, r.out.find("unknown memory block")) << r.out.substr(0, 4000);
}

// Every entry line has its exit line, properly nested.
TEST(QueryBuildTest, TraceLinesPair) {
  Statement stmt;
  ChildResult r = runInChild([] {
    debugMask = DEBUG_TRACE;
    parseMixedStatements();
  });
  EXPECT_EQ(0, r.status);
  std::vector<std::string> stack;
  size_t lines = 0, pos = 0;
  while (pos < r.out.size()) {
    size_t end = r.out.find('\n', pos);
    // A last line without a newline runs to the end of the output; pos then passes the size and
    // the loop stops.
    if (end == std::string::npos) end = r.out.size();
    std::string line = r.out.substr(pos, end - pos);
    pos = end + 1;
    // The marker may stand anywhere in the line, and the text after its four characters is the
    // name to match: "--> norvClean()" pushes "norvClean()", and the exit line must carry the same
    // text. Lines with neither marker are skipped.
    size_t enter = line.find("--> "), exit = line.find("<-- ");
    if (enter != std::string::npos) {
      stack.push_back(line.substr(enter + 4));
      ++lines;
    } else if (exit != std::string::npos) {
      // An exit without an entry must stop the test here, because back() on an empty vector is
      // undefined.
      ASSERT_FALSE(stack.empty()) << line;
      EXPECT_EQ(stack.back(), line.substr(exit + 4));
      stack.pop_back();
    }
  }
  EXPECT_TRUE(stack.empty());
  // A floor on the entry lines keeps an empty or nearly empty trace from passing as perfectly
  // paired.
  EXPECT_GT(lines, 50u);
  EXPECT_NE(std::string::npos, r.out.find("--> norvAddTable()"));
  EXPECT_NE(std::string::npos, r.out.find("--> norvClean()"));
  EXPECT_EQ(std::string::npos, r.out.find("newEmptyValue"));
}

}  // namespace
