// client/tests/client_values_test.cpp -- the escape call and the statements the placeholder
// call builds: literals of every kind, placeholders the scan must leave alone, and the refusals.
#include <gtest/gtest.h>
#include <math.h>

#include <string>

#include "norv.h"

namespace {

// The tests check the text that the library builds from a statement and its values, and need no
// server. The small constructors fill in the member that belongs to a kind and leave the rest
// zero, and format() turns either outcome, statement or refusal, into one string. That lets tables
// of cases compare both in the same way.
NorvValue intValue(long long v) { return {NORV_VALUE_INT, v, 0, nullptr}; }
NorvValue realValue(double v) { return {NORV_VALUE_REAL, 0, v, nullptr}; }
NorvValue textValue(const char* v) { return {NORV_VALUE_TEXT, 0, 0, v}; }
const NorvValue NULL_VALUE = {NORV_VALUE_NULL, 0, 0, nullptr};

// The statement built from `sql` and one value, or "ERROR: <text>".
std::string format(const char* sql, const NorvValue* values, int count) {
  // This size is also the 256 bytes named in the refusal of an overlong statement below, so the
  // two must change together.
  char out[256];
  long len = norvFormatQuery(out, sizeof out, sql, values, count);
  if (len < 0) return std::string("ERROR: ") + norvGetErrorText(nullptr);
  // The returned length leaves out the terminating zero.
  EXPECT_EQ((size_t)len, std::string(out).size());
  return out;
}

TEST(ClientValues, EscapeTextMeasuresAndWrites) {
  char out[64];
  const char* hostile = "It's a \\ and\nline\r\t\b?#";
  // With no buffer and size 0 the call only measures, so a caller can allocate the result plus one
  // byte and call again.
  long len = norvEscapeText(hostile, nullptr, 0);
  EXPECT_EQ(len, norvEscapeText(hostile, out, sizeof out));
  EXPECT_STREQ("'It\\'s a \\\\ and\\nline\\r\\t\\b?#'", out);
  EXPECT_EQ((long)strlen(out), len);
  // The return value is still the full length, which tells the caller how much room is needed.
  EXPECT_EQ(len, norvEscapeText(hostile, out, (size_t)len));  // one byte short: nothing written
  EXPECT_STREQ("", out);
  EXPECT_EQ(-1, norvEscapeText(nullptr, out, sizeof out));
}

TEST(ClientValues, EachKindBecomesOneLiteral) {
  // A whole REAL is given a decimal point, so 5 becomes 5.0 and 1e15 becomes 1.0e+15. Infinity is
  // written as 1.0e+999, which is beyond the range of a double and reads back as infinity.
  struct Case {
    const char* sql;
    NorvValue value;
    const char* expected;
  } cases[] = {
      {"v = ?", intValue(-2147483648LL), "v = -2147483648"},
      {"v = ?", intValue(2147483647LL), "v = 2147483647"},
      {"v = ?", NULL_VALUE, "v = NULL"},
      {"v = ?", realValue(5), "v = 5.0"},
      {"v = ?", realValue(-0.0), "v = -0.0"},
      {"v = ?", realValue(0.1), "v = 0.1"},
      {"v = ?", realValue(1e300), "v = 1.0e+300"},
      {"v = ?", realValue(1e15), "v = 1.0e+15"},
      {"v = ?", realValue(2.5e-7), "v = 2.5e-07"},
      {"v = ?", realValue(0.30000000000000004), "v = 0.30000000000000004"},
      {"v = ?", realValue(INFINITY), "v = 1.0e+999"},
      {"v = ?", realValue(-INFINITY), "v = -1.0e+999"},
      {"v = ?", textValue("x' or 'a'='a"), "v = 'x\\' or \\'a\\'=\\'a'"},
      {"v = ?", textValue("\\"), "v = '\\\\'"},
      // Neighbours that would run into a literal are kept apart by a blank.
      {"v=a?", intValue(1), "v=a 1"},
      {"v=-?", intValue(5), "v=-5"},
      {"v=?e", realValue(1), "v=1.0 e"},
      {"v=''?", textValue("a"), "v='' 'a'"},
      {"v=?''", textValue("a"), "v='a' ''"},
      // Placeholders inside literals and comments are the statement's own.
      {"v='?\\'?' and w=? # ?\n", intValue(7), "v='?\\'?' and w=7 # ?\n"},
      {"# '?\nv = ?", intValue(8), "# '?\nv = 8"},
      {"v='It''?' and w=?", intValue(3), "v='It''?' and w=3"},  // a doubled quote
  };
  for (const Case& c : cases) EXPECT_EQ(c.expected, format(c.sql, &c.value, 1)) << c.sql;
}

TEST(ClientValues, RefusalsSendNothing) {
  // Both counts of the mismatch are tried: one placeholder with two values, then two placeholders
  // with one.
  NorvValue two[] = {intValue(1), intValue(2)};
  EXPECT_EQ("ERROR: The statement has 1 placeholders but 2 values were given",
            format("v = ?", two, 2));
  EXPECT_EQ("ERROR: The statement has 2 placeholders but 1 values were given",
            format("v = ? or v = ?", two, 1));
  // The integers lie one step outside each end of the INT range, and 9 is not one of the known
  // kinds.
  NorvValue bad[] = {intValue(2147483648LL),
                     intValue(-2147483649LL),
                     realValue(NAN),
                     textValue(nullptr),
                     {9, 0, 0, nullptr}};
  // The entries run parallel to `bad`, so a new case needs a line in both and a higher loop limit.
  // Placeholders are numbered from 1 in the messages.
  const char* reasons[] = {"INT value 2147483648 for placeholder 1 is out of range",
                           "INT value -2147483649 for placeholder 1 is out of range",
                           "REAL value for placeholder 1 is NaN", "NULL text for placeholder 1",
                           "Unknown kind 9 of the value for placeholder 1"};
  for (int idx = 0; idx < 5; ++idx)
    EXPECT_EQ(std::string("ERROR: ") + reasons[idx], format("v = ?", &bad[idx], 1));
  // The question mark lies inside the open literal, so the refusal names the missing quote and not
  // a wrong count.
  EXPECT_EQ("ERROR: Unterminated quoted literal in the statement", format("v = 'x ?", two, 1));
  // A backslash as the last character has nothing to escape, and the scan must stop there instead
  // of reading past the end.
  EXPECT_EQ("ERROR: Unterminated quoted literal in the statement", format("v = 'x\\", two, 0));
  EXPECT_EQ("ERROR: The statement does not fit in 256 bytes",
            format(std::string(300, ' ').c_str(), two, 0));
  // A send that is refused never reaches a socket, not even a closed one.
  std::string huge(NORV_MAX_STATEMENT, 'x');
  // The x characters alone reach NORV_MAX_STATEMENT, so even this short literal makes the
  // statement too long.
  NorvValue text = textValue("y");
  EXPECT_EQ(-1, norvQueryValues(12345, (huge + "?").c_str(), &text, 1));
  EXPECT_STREQ("Query too long for one packet", norvGetErrorText(nullptr));
}

}  // namespace
