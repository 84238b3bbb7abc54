// server/exec/tests/e2e_select_test.cpp -- SELECT through a real norvd: the reply bytes, WHERE
// evaluation, LIKE, LIMIT, ORDER BY, DISTINCT, joins and errors after the header.
#include "server/exec/tests/e2e_support.h"

namespace {

using exece2e::ExecServerTest;
using exece2e::Rows;

// Sends SQL statements to a running server and checks what comes back at two levels. text() gives
// the raw reply, used where framing or the place of an error matters; rows() gives the values
// joined by "|" with NULL spelled out; select() also keeps the error and the field descriptions
// apart. Tests build their own tables through ok() and reuse names such as k, so each counts on
// starting without the tables of another. Many queries have no ORDER BY, so the expected lists
// also fix the order in which scans and joins produce rows. Tests of debug output restart the
// server between loading the data and querying it.
class SelectTest : public ExecServerTest {};

// Each value goes out as its length, a colon and its bytes, with no separator: "4:John2:423:0.1"
// is John, 42, 0.1. A NULL is the bare marker "-2:". The rows end with "-100:", then come the
// field descriptions and a second "-100:". A description holds table, name, type, length, not-null
// flag and key flag, so "3:emp4:name1:22:201:Y1:N" reads emp, name, 2, 20, Y, N.
TEST_F(SelectTest, ReplyBytesOfRowsNullsRealsAndFieldDescriptions) {
  ok("create table emp (name char(20) not null, age int, pay real, id int primary key)");
  ok("insert into emp values ('John', 42, 0.1, 1)");
  // The column list is out of definition order and leaves out age, so the reply shows both that
  // values follow the names and that an unnamed field reads as NULL.
  ok("insert into emp (name, id, pay) values ('Ann', 2, 1234.5)");
  const std::string nameDesc = "3:emp4:name1:22:201:Y1:N";
  const std::string ageDesc = "3:emp3:age1:11:41:N1:N";
  const std::string payDesc = "3:emp3:pay1:31:81:N1:N";
  // The table definition puts no NOT NULL on id, yet its not-null flag is Y: the primary key
  // implies it.
  const std::string idDesc = "3:emp2:id1:11:41:Y1:Y";
  EXPECT_EQ(
      "1:3:\n"
      "4:John2:423:0.1\n"
      "3:Ann-2:6:1234.5\n"
      "-100:\n" +
          nameDesc + ageDesc + payDesc + "-100:\n",
      text("select name, age, pay from emp"));
  // "*" lists the table's fields in definition order.
  EXPECT_EQ(
      "1:4:\n"
      "4:John2:423:0.11:1\n"
      "3:Ann-2:6:1234.51:2\n"
      "-100:\n" +
          nameDesc + ageDesc + payDesc + idDesc + "-100:\n",
      text("select * from emp"));
  // A field named under an alias is described with the alias; a key lookup gives one row.
  EXPECT_EQ(
      "1:1:\n"
      "3:Ann\n"
      "-100:\n"
      "1:e4:name1:22:201:Y1:N"
      "-100:\n",
      text("select e.name from emp e where e.id = 2"));

  // With no rows the reply still carries the header, both end markers and the descriptions, so a
  // client learns the columns of an empty result.
  ok("create table e (a int, b char(5))");
  EXPECT_EQ(
      "1:2:\n-100:\n"
      "1:e1:a1:11:41:N1:N"
      "1:e1:b1:21:51:N1:N"
      "-100:\n",
      text("select a, b from e"));
  // The string fills CHAR(5) completely and leaves no room for a terminator, so reading it back
  // must stop at the field width.
  ok("insert into e values (-3, 'abcde')");
  EXPECT_EQ((Rows{"-3|abcde"}), rows("select a, b from e"));
  // A negative number is an ordinary value with a length in front: "2:-3" is two bytes long and
  // cannot be mistaken for the NULL marker "-2:".
  EXPECT_EQ(
      "1:1:\n"
      "2:-3\n"
      "-100:\n"
      "1:e1:a1:11:41:N1:N"
      "-100:\n",
      text("select a from e"));
}

TEST_F(SelectTest, RealsAreSentWithSixteenDigits) {
  ok("create table r (v real)");
  for (const char* v :
       {"0.1", "1234.5", "-2", "100000000000000000000.0", "0.000001", "3.141592653589793"})
    ok(std::string("insert into r values (") + v + ")");
  EXPECT_EQ((Rows{"0.1", "1234.5", "-2", "1e+20", "1e-06", "3.141592653589793"}),
            rows("select v from r"));
}

// AND and OR have equal rank and are taken in the order written. In the first case the usual
// precedence would also accept the fourth row (a = 1, b = 4) and give two rows; grouping from the
// left applies b = 3 to both alternatives and leaves only the first row.
TEST_F(SelectTest, WhereRunsLeftToRightWithTheNullRules) {
  ok("create table w (a int, b int, r real, n int)");
  ok("insert into w values (1, 3, 5, 7)");
  // n is left out here and written as null in the fourth row. The two must behave alike: both
  // match n = null, and both match n = 0.
  ok("insert into w (a, b, r) values (2, 4, 1.5)");
  ok("insert into w values (3, 3, 2, 0)");
  ok("insert into w (a, b, n) values (1, 4, null)");
  static const struct {
    const char* where;
    Rows want;
  } kCases[] = {
      {"a = 1 or a = 2 and b = 3", {"1"}},  // (a = 1 or a = 2) and b = 3
      {"b = 3 and a = 1 or a = 2", {"1", "2"}},
      {"n = null", {"2", "1"}},
      {"n <> null", {"1", "3"}},
      {"n = 0", {"2", "3", "1"}},  // never-written INT fields hold 0
      {"r = 5", {"1"}},            // INT literal against REAL
      {"r >= 1.5 and r < 5", {"2", "3"}},
      {"a = b", {"3"}},
      {"a < b and b <> 4", {"1"}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.where);
    EXPECT_EQ(c.want, rows(std::string("select a from w where ") + c.where));
  }
}

// Conditions are evaluated while rows are scanned, when the header "1:1:" has already gone out, so
// a type or pattern error follows it. A field that cannot be bound on the left of a comparison is
// refused earlier, and the reply is then the error line alone.
TEST_F(SelectTest, EvaluationErrorsComeAfterTheHeader) {
  ok("create table t (n int, s char(10))");
  // On an empty table no row is examined, so nothing fails.
  EXPECT_EQ(Rows{}, rows("select n from t where n like 5"));
  ok("insert into t values (1, 'ab')");
  // A null error marks the case refused before the header. Compare it with "n = t.zz": the same
  // unknown field on the right-hand side is only noticed when a row is evaluated.
  static const struct {
    const char* where;
    const char* error;
  } kCases[] = {
      {"n = 5.0", "Bad type for comparison of 'n'"},
      {"n like 'x'", "Bad type for comparison of 'n'"},
      {"n like 5", "Can't perform LIKE on int value"},
      {"s like '(ab'", "Evaluation of LIKE clause failed"},
      {"n = 1 or s like '(ab'", "Evaluation of LIKE clause failed"},  // no short cut
      {"s = 'ab' and t.zz = 1", nullptr},
      {"n = t.zz", "Unknown field \"t.zz\""},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.where);
    std::string reply = text(std::string("select n from t where ") + c.where);
    if (c.error) {
      EXPECT_EQ(std::string("1:1:\n-1:") + c.error + "\n", reply);
    } else {
      EXPECT_EQ("-1:Unknown field \"zz\"\n", reply);  // binding fails before the header
    }
  }
  // The malformed pattern that fails a LIKE makes NOT LIKE false, so the row is dropped without an
  // error. The next check uses a valid pattern to show that NOT LIKE does select this row
  // otherwise.
  EXPECT_EQ(Rows{}, rows("select n from t where s not like '(ab'"));
  EXPECT_EQ(Rows{"1"}, rows("select n from t where s not like 'x%'"));

  // A pattern taken from the row fails only at the row that holds a bad one: the rows before it
  // have gone out, then the error line; through a temporary table nothing has gone out.
  ok("create table q (s char(5), p char(5))");
  // The third row would match its own pattern, but the scan stops at the "(" of the second, so
  // "ab" appears once in the streamed reply.
  for (const char* v : {"'ab', 'a%'", "'x', '('", "'ab', 'a%'"})
    ok(std::string("insert into q values (") + v + ")");
  EXPECT_EQ("1:1:\n2:ab\n-1:Evaluation of LIKE clause failed\n",
            text("select s from q where s like p"));
  EXPECT_EQ("-1:Evaluation of LIKE clause failed\n",
            text("select s from q where s like p order by s"));
}

// A pattern must cover the whole value and is case-sensitive: "(Jo|jo)" takes neither Jon nor Ajo,
// and "Jo%" does not take jo. "%" and "_" are the wildcards, brackets and alternation work as in a
// regular expression, but a dot is literal, so "3.5%" leaves out 3x5.
TEST_F(SelectTest, LikePatterns) {
  ok("create table p (s char(12))");
  // Backslashes are consumed twice before a value is stored, by the C++ literal and by the SQL
  // string: four in the source are two in the statement and one in the table.
  for (const char* v : {"John", "Jo", "jo", "Ajo", "Jon", "Joan", "abd", "acd", "100%", "1000",
                        "3.5x", "3x5", "a[b", "a\\\\b"})
    ok(std::string("insert into p values ('") + v + "')");
  // Patterns lose one more level, in the matcher. The eight backslashes in the source become four
  // in the statement, two in the pattern and one literal backslash to match, which finds the
  // stored a\b.
  static const struct {
    const char* pattern;  // as written in the statement
    Rows want;
  } kCases[] = {
      {"Jo%", {"John", "Jo", "Jon", "Joan"}},
      {"J_n", {"Jon"}},
      {"a[bc]d", {"abd", "acd"}},
      {"100\\\\%", {"100%"}},  // written with a doubled backslash: a literal %
      {"3.5%", {"3.5x"}},
      {"a\\\\[b", {"a[b"}},  // a backslash before another character takes it literally
      {"a\\\\\\\\b", {"a\\b"}},
      {"%o%n", {"John", "Jon", "Joan"}},
      {"(Jo|jo)", {"Jo", "jo"}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.pattern);
    EXPECT_EQ(c.want, rows(std::string("select s from p where s like '") + c.pattern + "'"));
  }
  EXPECT_EQ((Rows{"jo", "Ajo", "abd", "acd", "100%", "1000", "3.5x", "3x5", "a[b", "a\\b"}),
            rows("select s from p where s not like 'J%'"));
}

// The value has no "b", so the pattern can never match, but a plain backtracking search would try
// a huge number of ways to place forty "a"s among 2,990 before finding that out.
TEST_F(SelectTest, LikeCannotFreezeTheServer) {
  ok("create table big (s char(3000))");
  ok("insert into big values ('" + std::string(2990, 'a') + "')");
  std::string pattern;
  for (int i = 0; i < 40; i++) pattern += "%a";
  pattern += "%b";
  exece2e::SelectReply r = select("select s from big where s like '" + pattern + "'");
  // Either outcome is accepted: a complete reply without rows, or the matcher giving up with an
  // error. What matters is that an answer arrives.
  EXPECT_TRUE(r.error.empty() ? r.rows.empty() && r.complete
                              : r.error == "-1:Evaluation of LIKE clause failed\n")
      << r.error;
  // The same row with a simple pattern shows that the server still answers normally on this
  // connection.
  EXPECT_EQ(Rows{}, rows("select s from big where s like '%b'"));
}

// LIMIT applies after sorting: "order by a limit 2" gives the rows with a = 0 and a = 1, not the
// first two stored. Without ORDER BY it takes rows in storage order.
TEST_F(SelectTest, LimitOrderByAndTies) {
  ok("create table o (a int, b char(4), c int)");
  for (const char* v : {"3, 'x', 1", "1, 'z', 2", "2, 'y', 3", "1, 'x', 4", "0, 'y', 5"})
    ok(std::string("insert into o values (") + v + ")");
  EXPECT_EQ((Rows{"1", "2"}), rows("select c from o limit 2"));
  EXPECT_EQ((Rows{"0|5", "1|4"}), rows("select a, c from o order by a limit 2"));
  // Equal keys come out in the reverse of their storage order, whatever the direction.
  EXPECT_EQ((Rows{"0|5", "1|4", "1|2", "2|3", "3|1"}), rows("select a, c from o order by a"));
  EXPECT_EQ((Rows{"3|1", "2|3", "1|4", "1|2", "0|5"}), rows("select a, c from o order by a desc"));
  // Both rows with a = 1 are decided by the second key, in its own direction: z before x, the
  // opposite of what the reversed order of ties would give.
  EXPECT_EQ((Rows{"0|y", "1|z", "1|x", "2|y", "3|x"}),
            rows("select a, b from o order by a, b desc"));
  EXPECT_EQ((Rows{"3|x|1", "1|x|4", "2|y|3", "0|y|5", "1|z|2"}),
            rows("select a, b, c from o order by b, c"));
  // WHERE may use a field that is not selected, here c. ORDER BY may not, as the next check shows:
  // b exists in the table but is unknown to the sort.
  EXPECT_EQ((Rows{"1|z", "2|y"}), rows("select a, b from o where c < 4 and c > 1 order by a"));
  EXPECT_EQ("-1:Unknown field \"b\"\n", text("select a from o order by b"));

  ok("create table cs (s char(6))");
  for (const char* v : {"b", "B", "abcd", "abc", "a"})
    ok(std::string("insert into cs values ('") + v + "')");
  // Strings are ordered by byte value, so uppercase B comes before lowercase a, and a string comes
  // before a longer one that begins with it.
  EXPECT_EQ((Rows{"B", "a", "abc", "abcd", "b"}), rows("select s from cs order by s"));
}

// Two NULLs count as equal for DISTINCT, although NULL differs from the other values. Without
// ORDER BY the surviving rows keep the order of their first occurrence.
TEST_F(SelectTest, DistinctKeepsFirstOccurrencesAndOneNull) {
  ok("create table d (a int, b int)");
  for (const char* v : {"1, 1", "2, 2", "1, 3", "null, 4", "null, 5"})
    ok(std::string("insert into d values (") + v + ")");
  EXPECT_EQ((Rows{"1", "2", "NULL"}), rows("select distinct a from d"));
  EXPECT_EQ((Rows{"2", "1", "NULL"}), rows("select distinct a from d order by a desc"));
  EXPECT_EQ((Rows{"1", "2"}), rows("select distinct a from d limit 2"));
  // With b selected as well, no two rows are alike, not even those whose a is NULL, because whole
  // rows are compared.
  EXPECT_EQ(5u, rows("select distinct a, b from d").size());
  EXPECT_EQ((Rows{"1", "2", "1", "NULL", "NULL"}), rows("select a from d"));  // source intact
}

// Three small tables whose contents make join order visible. x repeats in a (ids 1 and 3), and c
// is stored with id 3 before id 1 and has no id 2, so a result led by c would come out in a
// different order.
class JoinTest : public ExecServerTest {
 protected:
  void SetUp() override {
    // The base fixture has to be set up first, since ok() needs its server and client.
    ExecServerTest::SetUp();
    ok("create table a (id int, x int)");
    ok("create table b (id int, y int)");
    ok("create table c (id int, z int)");
    for (const char* v : {"1, 1", "2, 2", "3, 1"})
      ok(std::string("insert into a values (") + v + ")");
    for (const char* v : {"1, 10", "2, 20", "3, 30"})
      ok(std::string("insert into b values (") + v + ")");
    for (const char* v : {"3, 300", "1, 100"}) ok(std::string("insert into c values (") + v + ")");
  }
};

// Without ORDER BY, the order of the pairs shows which table drives the loop: its value changes
// slowest. In the plain product a is outer, so 1|1, 1|2, 1|3 come first.
TEST_F(JoinTest, RowOrderAndTheOuterTable) {
  EXPECT_EQ((Rows{"1|1", "1|2", "1|3", "2|1", "2|2", "2|3", "3|1", "3|2", "3|3"}),
            rows("select a.id, b.id from a, b"));
  EXPECT_EQ((Rows{"1|10", "3|30"}),
            rows("select a.id, b.y from a, b where a.id = b.id and a.x = 1"));
  // OR among a's literal conditions makes b the outer table.
  EXPECT_EQ((Rows{"1|1", "2|1", "3|1", "1|2", "2|2", "3|2", "1|3", "2|3", "3|3"}),
            rows("select a.id, b.id from a, b where a.x = 1 or a.x = 2"));
  // This OR spans both tables, so it can only be judged on a pair: a rows 1 and 3 pass with each b
  // row, while a row 2 passes only with y = 20. That makes 3 + 1 + 3 = 7 rows, with a still outer.
  EXPECT_EQ((Rows{"1|10", "1|20", "1|30", "2|20", "3|10", "3|20", "3|30"}),
            rows("select a.id, b.y from a, b where a.x = 1 or b.y = 20"));
  // The joined pair stays the outer table: its order, not c's, decides.
  EXPECT_EQ((Rows{"1|100", "3|300"}),
            rows("select a.id, c.z from a, b, c where a.id = b.id and b.id = c.id"));
  EXPECT_EQ((Rows{"30", "20", "10"}),
            rows("select b.y from a, b where a.id = b.id order by b.y desc"));
  // DISTINCT works on the joined result: nine pairs carry only the x values 1 and 2.
  EXPECT_EQ((Rows{"1", "2"}), rows("select distinct a.x from a, b order by a.x"));
}

// Few outer rows against a large keyed table are paired through its key; the same join by
// comparisons no lookup answers gives the rows in the same order.
TEST_F(JoinTest, KeyLookupsPairAsTheComparisonsDo) {
  ok("create table bi (id int primary key, v int)");
  ok("create table bc (name char(8) primary key, v int)");
  for (int i = 0; i < 700; i++) {  // enough rows per outer row for lookups
    std::string n = std::to_string(i);
    ok("insert into bi values (" + n + ", " + std::to_string(i * 7 % 11) + ")");
    ok("insert into bc values ('n" + n + "', " + n + ")");
  }
  // The first row of s has x = 5, so a lookup has to treat the deleted record as absent, just as a
  // scan does.
  ok("delete from bi where id = 5");
  // c is narrower and w wider than the CHAR(8) key, so strings must be compared by content and not
  // by field width. The ten characters of 'n123456789' would not even fit in the key. The third
  // row adds NULLs, and rows 2 and 4 share x = 7, so one key is looked up for two outer rows.
  ok("create table s (id int, x int, c char(3), w char(12), y int)");
  for (const char* v :
       {"1, 5, 'n5', 'n5', 1", "2, 7, 'n7', 'n7', 2", "3, null, null, null, 1",
        "4, 7, 'n70', 'n70', 3", "5, 400, 'n1', 'n123456789', 1", "6, 0, 'n0', 'n0', 2"})
    ok(std::string("insert into s values (") + v + ")");
  // The plain form replaces "=" by "<=" and ">=" together, which accepts the same pairs without
  // offering an equality for a lookup. In the third case x = 7 finds v = 49 % 11 = 5 and x = 400
  // finds v = 2800 % 11 = 6; both pass v > 2, while x = 0 finds v = 0 and is dropped.
  static const struct {
    const char* join;   // answered by key lookups
    const char* plain;  // the same pairs by comparisons
  } kCases[] = {
      {"s.x = bi.id", "s.x <= bi.id and s.x >= bi.id"},
      {"bi.id = s.x", "bi.id <= s.x and bi.id >= s.x"},
      {"s.x = bi.id and s.y < 3 and bi.v > 2",
       "s.x <= bi.id and s.x >= bi.id and s.y < 3 and bi.v > 2"},
      {"bc.name = s.c", "bc.name <= s.c and bc.name >= s.c"},
      {"s.c = bc.name", "s.c <= bc.name and s.c >= bc.name"},
      {"s.w = bc.name", "s.w <= bc.name and s.w >= bc.name"},
      {"bc.name = s.w", "bc.name <= s.w and bc.name >= s.w"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.join);
    for (const char* inner : {"bi", "bc"}) {
      // Each condition names just one of the two keyed tables; the other is skipped, as it would
      // not be in the FROM list.
      if (!strstr(c.join, inner)) continue;
      std::string head = std::string("select s.id, ") + inner + ".v from s, " + inner + " where ";
      Rows want = rows(head + c.plain);
      EXPECT_EQ(want, rows(head + c.join));
    }
  }
  // An OR of two equalities: both lookups, in the nested loop's order.
  EXPECT_EQ((Rows{"1|1", "2|2", "2|7", "3|3", "4|4", "4|7", "5|5", "6|0", "6|6"}),
            rows("select s.id, bc.v from s, bc where s.x = bc.v and s.y > 1 or s.id = bc.v"));
}

TEST_F(JoinTest, MoreTablesThanCacheSlots) {
  // Ten aliases of a: more tables than the cache has slots, joined pair by pair.
  std::string from, where;
  for (int i = 0; i < 10; ++i) {
    std::string alias = "t" + std::to_string(i);
    from += (i ? ", a " : "a ") + alias;
    where += (i ? " and " : "") + alias + ".id = " + std::to_string(i % 3 + 1);
  }
  // The conditions pin each alias to a single row instead of linking aliases, so the product of
  // ten tables is one row. t0 gets 0 % 3 + 1 = 1 and t9 gets 9 % 3 + 1 = 1.
  EXPECT_EQ((Rows{"1|1"}), rows("select t0.id, t9.id from " + from + " where " + where));
}

// Ids 1 and 3 share x = 1, which gives four pairs before p.id < q.id leaves only 1|3. The
// descriptions carry the aliases p and q, the only way to tell the two id columns apart.
TEST_F(JoinTest, SelfJoinThroughAliases) {
  exece2e::SelectReply r =
      select("select p.id, q.id from a p, a q where p.x = q.x and p.id < q.id");
  EXPECT_EQ("", r.error);
  EXPECT_EQ((Rows{"1|3"}), r.rows);
  EXPECT_EQ((Rows{"1:p2:id1:11:41:N1:N", "1:q2:id1:11:41:N1:N"}), r.fields);
}

// Most of these are refused before anything is sent. The last two fail on the right-hand side of a
// comparison, which is resolved only once the header is out, so the error follows "1:1:".
TEST_F(JoinTest, Refusals) {
  static const struct {
    const char* sql;
    const char* reply;
  } kCases[] = {
      {"select id from a, b", "-1:Unqualified field \"id\" in join\n"},
      {"select * from a, b", "-1:Unqualified field \"*\" in join\n"},
      {"select v.id from a, b", "-1:Reference to un-selected table \"v\"\n"},
      {"select a.id from a, b where v.x = 1", "-1:Reference to un-selected table \"v\"\n"},
      {"select a.id from a, b where id = 1", "-1:Reference to un-selected table \"\"\n"},
      {"select p.id from a p, a q where p.nosuch = 1", "-1:Unknown field \"nosuch\"\n"},
      {"select a.id from a, b order by id", "-1:Unknown field \"id\"\n"},
      {"select a.id from a, nosuch", "-1:Error reading table \"nosuch\" definition\n"},
      {"select a.id from a, b where a.x = b.nosuch", "1:1:\n-1:Unknown field \"b.nosuch\"\n"},
      {"select a.id from a, b where a.x = id", "1:1:\n-1:Unqualified field in comparison\n"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.sql);
    EXPECT_EQ(c.reply, text(c.sql));
  }
  // The server goes on serving; TearDown checks that no temporary table was left behind.
  EXPECT_EQ((Rows{"1"}), rows("select a.id from a, b where a.id = b.id and b.y = 10"));
}

// Each table fits a reply line; a join of the two does not, for the one pair of full rows.
TEST_F(SelectTest, RowTooWideForAPacketEndsTheReplyWithAnError) {
  // Only the bytes a row really holds count toward the packet, not the declared widths: the joined
  // row 1 is declared 40,000 characters wide but sends just x and y.
  ok("create table wa (n int, a char(20000))");
  ok("create table wb (n int, b char(20000))");
  ok("insert into wa values (1, 'x')");
  ok("insert into wb values (1, 'y')");
  ok("insert into wa values (2, '" + std::string(20000, 'a') + "')");
  ok("insert into wb values (2, '" + std::string(20000, 'b') + "')");
  ok("insert into wa values (3, 'p')");
  ok("insert into wb values (3, 'q')");
  const char* join = "select wa.n, wa.a, wb.b from wa, wb where wa.n = wb.n";
  // The first row has already gone out when the second proves too long. The error line then takes
  // the place of the end marker, and the third row is never sent.
  EXPECT_EQ(
      "1:3:\n"
      "1:11:x1:y\n"
      "-1:Result row too long for a reply packet\n",
      text(join));
  // Leaving out the wide pair gives a complete reply, so the failure comes from that row's size
  // and not from the join.
  EXPECT_EQ((Rows{"1|x|y", "3|p|q"}), rows(std::string(join) + " and wa.n <> 2"));
  Rows one = rows("select a from wa where n = 2");
  ASSERT_EQ(1u, one.size());
  EXPECT_EQ(std::string(20000, 'a'), one[0]);
}

// An OR keeps the key from being used, so "id = 3 or id = 3" asks the same question through a
// scan. The cases cover a hit, a deleted key, a key that never existed, and a hit whose other
// condition then accepts or rejects the record.
TEST_F(SelectTest, KeyLookupAndScanGiveTheSameRows) {
  ok("create table k (id int primary key, s char(8), r real)");
  for (int i = 0; i < 6; i++)
    ok("insert into k values (" + std::to_string(i) + ", 'v" + std::to_string(i) + "', " +
       std::to_string(i) + ".5)");
  ok("delete from k where id = 2");
  static const struct {
    const char* lookup;
    const char* scan;
  } kCases[] = {
      {"id = 3", "id = 3 or id = 3"},
      {"id = 2", "id = 2 or id = 2"},
      {"id = 9", "id = 9 or id = 9"},
      {"id = 3 and s = 'v3'", "s = 'v3' and id >= 3 and id <= 3"},
      {"id = 3 and s = 'v4'", "id = 3 and s = 'v4' or id = 99"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.lookup);
    EXPECT_EQ(rows(std::string("select id, s, r from k where ") + c.scan),
              rows(std::string("select id, s, r from k where ") + c.lookup));
  }
  // A literal of another type is not looked up: the scan reports it at the first row.
  EXPECT_EQ("1:1:\n-1:Bad type for comparison of 'id'\n", text("select s from k where id = 'x'"));
}

// The debug line written by each key lookup tells whether the key was used, which the rows alone
// cannot show.
TEST_F(SelectTest, KeyLookupReadsOneRecord) {
  ok("create table k (id real primary key, s char(8))");
  ok("insert into k values (1, 'one')");
  ok("insert into k values (2.5, 'two')");
  // The restart turns the debug output on only after the table is filled, so the output read below
  // covers the SELECTs and not the INSERTs.
  server_.stop();
  startServer({{"TALBREN_DEBUG", "key"}});
  EXPECT_EQ(Rows{"two"}, rows("select s from k where id = 2.5"));
  EXPECT_EQ(Rows{"one"}, rows("select s from k where id = 1"));  // INT literal, REAL key
  EXPECT_EQ(Rows{"one"}, rows("select s from k where id = 1 or id = 7"));
  // A miss is reported as row -1, printed as an unsigned 32-bit number: 4294967295.
  EXPECT_EQ(Rows{}, rows("select s from k where id = 3"));
  server_.stop();
  std::string out = server_.stdoutText();
  EXPECT_NE(std::string::npos, out.find("[norvd] Primary Key gave row 1\n")) << out;
  EXPECT_NE(std::string::npos, out.find("[norvd] Primary Key gave row 0\n")) << out;
  EXPECT_NE(std::string::npos, out.find("[norvd] Primary Key gave row 4294967295\n")) << out;
  size_t lines = 0;
  for (size_t at = out.find("Primary Key gave row"); at != std::string::npos;
       at = out.find("Primary Key gave row", at + 1))
    lines++;
  // Four SELECTs, three lines: the one with OR scans and writes none, while the miss still counts
  // as a lookup.
  EXPECT_EQ(3u, lines);
}

// One returned row is enough to pass through the formatter, and both its entry and its exit line
// must appear in the trace.
TEST_F(SelectTest, TraceNamesTheRowFormatter) {
  ok("create table f (n int)");
  ok("insert into f values (7)");
  server_.stop();
  startServer({{"TALBREN_DEBUG", "trace"}});
  EXPECT_EQ(Rows{"7"}, rows("select n from f"));
  server_.stop();
  std::string out = server_.stdoutText();
  EXPECT_NE(std::string::npos, out.find("--> formatPacket()\n")) << out;
  EXPECT_NE(std::string::npos, out.find("<-- formatPacket()\n")) << out;
}

}  // namespace
