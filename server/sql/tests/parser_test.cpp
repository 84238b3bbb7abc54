// server/sql/tests/parser_test.cpp -- the grammar: records built for accepted statements, the one
// reply for refused ones, and the order in which actions run.
#include "server/sql/parser.h"

#include <gtest/gtest.h>
#include <string.h>

#include <string>
#include <vector>

#include "server/base/tracked_alloc.h"
#include "server/sql/tests/sql_test_support.h"

namespace {

using sqltest::ReplyCapture;

// An empty string means the statement hook did not run. The tests clear this before parsing, so
// text left by an earlier statement cannot pass for a new result.
std::string captured;  // describeState() at the moment the statement was handed on

// The state has to be turned into text inside the hook. By the time norvParse returns, norvClean
// has emptied the statement and there would be no records left to describe.
void captureState(Statement* stmt) { captured = sqltest::describeState(*stmt); }

// What one parse produced, kept as plain copies so that it outlives both the Statement and the
// ReplyCapture that parse() creates on its own stack.
struct Outcome {
  int rc;
  std::string state;                 // "" when no statement was handed on
  std::vector<std::string> replies;  // packets sent while parsing
};

// Runs one statement from a fresh Statement and a fresh ReplyCapture, so cases cannot affect one
// another. The second hook is null, so nothing expands the "*" of an INSERT without a column list:
// "insert into t values (1, 'x', null)" keeps the single field "*", which takes the value 1, and
// the other two values find no field.
Outcome parse(const char* text) {
  ReplyCapture replies;
  captured.clear();
  Statement stmt;
  // Refusals are sent to the statement's socket, so it must point at the capture before parsing
  // starts; otherwise the replies could not be counted.
  stmt.sock = replies.sock();
  Outcome out;
  out.rc = norvParse(&stmt, text, ParserHooks{captureState, nullptr});
  out.state = captured;
  out.replies = replies.take();
  EXPECT_TRUE(sqltest::stateIsEmpty(stmt)) << text;  // norvClean ran on every path
  return out;
}

const std::string kNoCond = "\nconds:";
const std::string kNoOrder = "\norders:";

// Covers more than plain syntax. Surplus INSERT values are dropped, and columns without a value
// keep none. Backslash escapes are decoded in the stored string: \t becomes byte 09 and \q becomes
// plain q. The same table may appear twice when the aliases differ, as in "t a, t b". A name of 19
// letters is the longest one accepted here.
TEST(ParserTest, AcceptedStatementsBuildTheirRecords) {
  static const struct {
    const char* sql;
    // The describeState() text. Columns are table.name, with nothing before the dot when
    // unqualified; tables are alias=name. A condition is link:column#operator#operand, where the
    // link is 0 for the first, 1 after AND and 2 after OR. So "b = 1 and c like 'x%'" gives
    // "0:.b#1#i:1 1:.c#7#s:'x%'". An order entry ends in the token code of its direction, 280 for
    // asc (also the default) and 281 for desc. CREATE columns are type/length/flags: "a int
    // primary key" gives 1/4/3, and NOT NULL alone gives flag 1, so a primary key also counts as
    // not null.
    const char* want;
  } kCases[] = {
      {"select * from t",
       "cmd=269 distinct=0 wildcard=1 limit=0\ntables: t\nfields: .*\nconds:\norders:"},
      {"SELECT DISTINCT a, t.b, a FROM t",
       "cmd=269 distinct=1 wildcard=0 limit=0\ntables: t\nfields: .a t.b .a\nconds:\norders:"},
      {"select all a from t1 x, t2 as y, t3 = z, t4",
       "cmd=269 distinct=0 wildcard=0 limit=0\ntables: x=t1 y=t2 z=t3 t4\nfields: .a\nconds:\n"
       "orders:"},
      {"select a from t a, t b",
       "cmd=269 distinct=0 wildcard=0 limit=0\ntables: a=t b=t\nfields: .a\nconds:\norders:"},
      {"select a from t where b = 1 and c like 'x%' or d < e.f",
       "cmd=269 distinct=0 wildcard=0 limit=0\ntables: t\nfields: .a\n"
       "conds: 0:.b#1#i:1 1:.c#7#s:'x%' 2:.d#2#id:e.f\norders:"},
      {"select a from t where a <> -5 and b <= 2.5 and c > .5 and d >= null and e not like 'q'",
       "cmd=269 distinct=0 wildcard=0 limit=0\ntables: t\nfields: .a\n"
       "conds: 0:.a#4#i:-5 1:.b#5#r:2.5 1:.c#3#r:0.5 1:.d#6#null 1:.e#8#s:'q'\norders:"},
      {"select a from t order by a, t.b desc, c asc limit 10",
       "cmd=269 distinct=0 wildcard=0 limit=10\ntables: t\nfields: .a\nconds:\n"
       "orders: .a/280 t.b/281 .c/280"},
      {"select a from t limit -2147483648",
       "cmd=269 distinct=0 wildcard=0 limit=-2147483648\ntables: t\nfields: .a\nconds:\norders:"},
      {"select a from t where s = 'a\\tb' or s = 'it\\'s' or s = '' or s = '\\\\\\q\\b\\n\\r'",
       "cmd=269 distinct=0 wildcard=0 limit=0\ntables: t\nfields: .a\n"
       "conds: 0:.s#1#s:'a\\x09b' 2:.s#1#s:'it's' 2:.s#1#s:'' 2:.s#1#s:'\\x5Cq\\x08\\x0A\\x0D'\n"
       "orders:"},
      {"create table t (a int primary key, b char(10) not null, c real, x.d smallint, e char(0))",
       "cmd=265 distinct=0 wildcard=0 limit=0\ntables: t\n"
       "fields: .a:1/4/3 .b:2/10/1 .c:3/8/0 x.d:1/4/0 .e:2/0/0\nconds:\norders:"},
      {"create table t (a int not null primary key)",
       "cmd=265 distinct=0 wildcard=0 limit=0\ntables: t\nfields: .a:1/4/3\nconds:\norders:"},
      {"drop table t",
       "cmd=266 distinct=0 wildcard=0 limit=0\ntables: t\nfields:\nconds:\norders:"},
      {"insert into t (a, t.b) values (1, 'x', 3)",
       "cmd=267 distinct=0 wildcard=0 limit=0\ntables: t\nfields: .a=i:1 t.b=s:'x'\nconds:\n"
       "orders:"},
      {"insert into t (a) values (1, 2, 3)",
       "cmd=267 distinct=0 wildcard=0 limit=0\ntables: t\nfields: .a=i:1\nconds:\norders:"},
      {"insert into t (a, b, c) values (1.5)",
       "cmd=267 distinct=0 wildcard=0 limit=0\ntables: t\nfields: .a=r:1.5 .b .c\nconds:\n"
       "orders:"},
      {"insert into t values (1, 'x', null)",
       "cmd=267 distinct=0 wildcard=0 limit=0\ntables: t\nfields: .*=i:1\nconds:\norders:"},
      {"update t set a = 1, b = 'two', c = null where d = 4",
       "cmd=270 distinct=0 wildcard=0 limit=0\ntables: t\nfields: .a=i:1 .b=s:'two' .c=null\n"
       "conds: 0:.d#1#i:4\norders:"},
      {"delete from t",
       "cmd=268 distinct=0 wildcard=0 limit=0\ntables: t\nfields:\nconds:\norders:"},
      {"delete from t where a = b.c or x like y",
       "cmd=268 distinct=0 wildcard=0 limit=0\ntables: t\nfields:\n"
       "conds: 0:.a#1#id:b.c 2:.x#7#id:.y\norders:"},
      {"  select # the list\n a from t # trailing comment",
       "cmd=269 distinct=0 wildcard=0 limit=0\ntables: t\nfields: .a\nconds:\norders:"},
      {"select a from t where a = 2147483647 or a = -2147483648",
       "cmd=269 distinct=0 wildcard=0 limit=0\ntables: t\nfields: .a\n"
       "conds: 0:.a#1#i:2147483647 2:.a#1#i:-2147483648\norders:"},
      {"select abcdefghijklmnopqrs from abcdefghijklmnopqrs abcdefghijklmnopqrt",
       "cmd=269 distinct=0 wildcard=0 limit=0\ntables: abcdefghijklmnopqrt=abcdefghijklmnopqrs\n"
       "fields: .abcdefghijklmnopqrs\nconds:\norders:"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.sql);
    Outcome out = parse(c.sql);
    EXPECT_EQ(0, out.rc);
    EXPECT_EQ(c.want, out.state);
    // The streamed replies[0] is evaluated only when the check fails, which is when the vector has
    // an element, so an accepted statement never indexes an empty vector.
    EXPECT_TRUE(out.replies.empty()) << out.replies[0];
  }
}

// Every refused statement gets exactly one reply, and nothing is handed on.
TEST(ParserTest, RefusedStatementsGetOneReply) {
  // The quoted text is the token at which parsing stopped, and it is empty at the end of the
  // input. Keywords are echoed in their stored lower case, so "WHERE NOT a" reports "not". Names
  // of 20 letters are one over the limit. For a repeated table the wording depends on the later
  // entry: "t x, x" has no alias there and gives "Nonunique table name", while "t a, u a" has one
  // and gives "Nonunique table/alias name".
  static const struct {
    const char* sql;
    const char* reply;
  } kCases[] = {
      {"", "-1:parse error near \"\"\n"},
      {"   # nothing but a comment", "-1:parse error near \"\"\n"},
      {"select a from t;", "-1:parse error near \";\"\n"},
      {"select a, * from t", "-1:parse error near \"*\"\n"},
      {"select *, a from t", "-1:parse error near \",\"\n"},
      {"select a from", "-1:parse error near \"\"\n"},
      {"SELECT a FROM t WHERE NOT a = 1", "-1:parse error near \"not\"\n"},
      {"select a from t where a not = 1", "-1:parse error near \"=\"\n"},
      {"select a from t where a == 1", "-1:parse error near \"=\"\n"},
      {"select a from t where (a = 1)", "-1:parse error near \"(\"\n"},
      {"select a from t where a = 1 and", "-1:parse error near \"\"\n"},
      {"select a from t order a", "-1:parse error near \"a\"\n"},
      {"select t. from t", "-1:parse error near \"from\"\n"},
      {"select t.5 from t", "-1:parse error near \".5\"\n"},
      {"select limit from t", "-1:parse error near \"limit\"\n"},
      {"select a from t as", "-1:parse error near \"\"\n"},
      {"select a from t x y", "-1:parse error near \"y\"\n"},
      {"select a from t where s = 'open", "-1:parse error near \"'\"\n"},
      {"select a from t\r", "-1:parse error near \"\r\"\n"},
      {"create table key (a int)", "-1:parse error near \"key\"\n"},
      {"create table t (a int primary key not null)", "-1:parse error near \"not\"\n"},
      {"create table t (a char(10.5))", "-1:parse error near \"10.5\"\n"},
      {"create table t (a char)", "-1:parse error near \")\"\n"},
      {"create table t (a varchar(3))", "-1:parse error near \"varchar\"\n"},
      {"create table t ()", "-1:parse error near \")\"\n"},
      {"create table t (a int not)", "-1:parse error near \")\"\n"},
      {"create table t (a int primary)", "-1:parse error near \")\"\n"},
      {"create t (a int)", "-1:parse error near \"t\"\n"},
      {"drop table t u", "-1:parse error near \"u\"\n"},
      {"drop t", "-1:parse error near \"t\"\n"},
      {"insert t values (1)", "-1:parse error near \"t\"\n"},
      {"insert into t (a) values ()", "-1:parse error near \")\"\n"},
      {"insert into t (a) values (b)", "-1:parse error near \"b\"\n"},
      {"insert into t (a) values (1,)", "-1:parse error near \")\"\n"},
      {"insert into t () values (1)", "-1:parse error near \")\"\n"},
      {"update t set a = b", "-1:parse error near \"b\"\n"},
      {"update t set a < 1", "-1:parse error near \"<\"\n"},
      {"update t where a = 1", "-1:parse error near \"where\"\n"},
      {"delete t", "-1:parse error near \"t\"\n"},
      {"delete from t where", "-1:parse error near \"\"\n"},
      {"show tables", "-1:parse error near \"show\"\n"},
      {"1", "-1:parse error near \"1\"\n"},
      // Integer literals outside the signed 32-bit range, negative CHAR widths, LIMIT literals
      // that are not integers: refused at that token.
      {"select a from t where a = 2147483648", "-1:parse error near \"2147483648\"\n"},
      {"select a from t where a = -2147483649", "-1:parse error near \"-2147483649\"\n"},
      {"insert into t values (99999999999999999999999)",
       "-1:parse error near \"99999999999999999999999\"\n"},
      {"update t set a = 4294967296", "-1:parse error near \"4294967296\"\n"},
      {"create table t (a char(2147483648))", "-1:parse error near \"2147483648\"\n"},
      {"create table t (a char(-1))", "-1:parse error near \"-1\"\n"},
      {"select a from t limit 4294967297", "-1:parse error near \"4294967297\"\n"},
      {"select a from t limit '5'", "-1:parse error near \"'5'\"\n"},
      {"select a from t limit 2.5", "-1:parse error near \"2.5\"\n"},
      {"select a from t limit null", "-1:parse error near \"null\"\n"},
      {"select a from t limit sysdate", "-1:parse error near \"sysdate\"\n"},
      {"select a from t limit systime", "-1:parse error near \"systime\"\n"},
      {"select a from t limit", "-1:parse error near \"\"\n"},
      // Construction refusals.
      {"select abcdefghijklmnopqrst from t",
       "-1:Identifier name 'abcdefghijklmnopqrst' too long\n"},
      {"select abcdefghijklmnopqrst.a from t",
       "-1:Identifier name 'abcdefghijklmnopqrst' too long\n"},
      {"select a from t where t.abcdefghijklmnopqrst = 1",
       "-1:Identifier name 'abcdefghijklmnopqrst' too long\n"},
      {"select a from abcdefghijklmnopqrst", "-1:Table name 'abcdefghijklmnopqrst' is too long\n"},
      {"select a from t abcdefghijklmnopqrst",
       "-1:Table alias name 'abcdefghijklmnopqrst' is too long\n"},
      {"select a from abcdefghijklmnopqrst abcdefghijklmnopqrsu",
       "-1:Table name 'abcdefghijklmnopqrst' is too long\n"},
      {"select a from t, t", "-1:Nonunique table name 't'\n"},
      {"select a from t a, u a", "-1:Nonunique table/alias name 'a'\n"},
      {"select a from t, u t", "-1:Nonunique table/alias name 't'\n"},
      {"select a from t x, x", "-1:Nonunique table name 'x'\n"},
      {"create table x (a int, a char(5))", "-1:Duplicate field name 'a'\n"},
      {"create table x (a int, t.a char(5))", "-1:Duplicate field name 'a'\n"},
      {"create table x (a int primary key, b int not null primary key)",
       "-1:Can't have multiple primary keys\n"},
      {"create table abcdefghijklmnopqrst (a int)",
       "-1:Table name 'abcdefghijklmnopqrst' is too long\n"},
      {"drop table abcdefghijklmnopqrst", "-1:Table name 'abcdefghijklmnopqrst' is too long\n"},
      // A complete construct is acted on before the token after it is rejected.
      {"select a from t, t;", "-1:Nonunique table name 't'\n"},
      {"create table x (a int, a int;", "-1:Duplicate field name 'a'\n"},
      {"drop table abcdefghijklmnopqrst;", "-1:Table name 'abcdefghijklmnopqrst' is too long\n"},
      {"create table abcdefghijklmnopqrst ()",
       "-1:Table name 'abcdefghijklmnopqrst' is too long\n"},
      // The table of UPDATE and DELETE is added after the rest of the statement.
      {"update abcdefghijklmnopqrst set abcdefghijklmnopqrstu = 1",
       "-1:Identifier name 'abcdefghijklmnopqrstu' too long\n"},
      {"update abcdefghijklmnopqrst set a = 1 where b = 2",
       "-1:Table name 'abcdefghijklmnopqrst' is too long\n"},
      {"delete from abcdefghijklmnopqrst where a = 1 x",
       "-1:Table name 'abcdefghijklmnopqrst' is too long\n"},
      {"delete from t where a = 1 x", "-1:parse error near \"x\"\n"},
      // An INSERT's table is added before its values are read.
      {"insert into abcdefghijklmnopqrst values (1)",
       "-1:Table name 'abcdefghijklmnopqrst' is too long\n"},
      {"insert into abcdefghijklmnopqrst x", "-1:Table name 'abcdefghijklmnopqrst' is too long\n"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.sql);
    Outcome out = parse(c.sql);
    // The tests rely only on a refusal being nonzero, not on a particular code. The empty state
    // checked next shows that the statement hook was not reached.
    EXPECT_NE(0, out.rc);
    EXPECT_EQ("", out.state);
    // This must be an ASSERT, because the next line indexes the first reply. A wrong count
    // therefore ends the whole test at this case instead of moving on to the next one.
    ASSERT_EQ(1u, out.replies.size());
    EXPECT_EQ(c.reply, out.replies[0]);
  }
}

// Echoes a 40000-character word through three different messages. In each, only the echoed text
// may shrink: the opening words and the closing quote with its newline must survive, which is why
// both the start and the end of the reply are compared.
TEST(ParserTest, LongEchoedTextIsCutToFitThePacket) {
  std::string name(40000, 'n');
  std::string bad = "select " + name + " from t";
  Outcome out = parse(bad.c_str());
  ASSERT_EQ(1u, out.replies.size());
  const std::string& r = out.replies[0];
  // The name is cut to what the packet leaves; the four bytes of "%.*s" stay spare.
  EXPECT_EQ(r.size(), (size_t)MAX_PACKET - 4);
  EXPECT_EQ(0u, r.find("-1:Identifier name 'nnn"));
  // The expected ending is 11 characters long, counting the newline. The offset has to change
  // together with the message text, as do the 14 and the 2 used for the other two replies.
  EXPECT_EQ("' too long\n", r.substr(r.size() - 11));

  // The trailing "xxx" would be a parse error by itself, since a table takes one alias. It is
  // there to show that the overlong alias is refused before that token is, and that no second
  // reply follows.
  std::string word = "select a from t " + std::string(40000, 'w') + " " + std::string(3, 'x');
  out = parse(word.c_str());
  ASSERT_EQ(1u, out.replies.size());
  EXPECT_EQ(out.replies[0].size(), (size_t)MAX_PACKET - 4);
  // The alias is too long for its record: that refusal comes first.
  EXPECT_EQ(0u, out.replies[0].find("-1:Table alias name 'www"));
  EXPECT_EQ("' is too long\n", out.replies[0].substr(out.replies[0].size() - 14));

  // Here the alias "x" is short and valid, so the long word is an unexpected token and reaches the
  // parse error message instead of a name length message.
  std::string junk = "select a from t x " + std::string(40000, 'j');
  out = parse(junk.c_str());
  ASSERT_EQ(1u, out.replies.size());
  EXPECT_EQ(out.replies[0].size(), (size_t)MAX_PACKET - 6);
  EXPECT_EQ(0u, out.replies[0].find("-1:parse error near \"jjj"));
  EXPECT_EQ("\"\n", out.replies[0].substr(out.replies[0].size() - 2));
}

// An INSERT without a column list expands "*" when its table is added, before the values
// attach, so the values pair with the expanded fields in table order.
std::string expandedFor;
// Besides expanding, this hook checks the moment at which it is called: the command and the table
// are already recorded, and the "*" field has no value yet. It returns void because the ASSERT
// macros leave the function with a bare return.
void expandThreeFields(Statement* stmt, const char* table) {
  expandedFor = table;
  // Mimics the binding layer: replace the single "*" by a, b, c of the table.
  ASSERT_NE(nullptr, stmt->fields);
  EXPECT_STREQ("*", stmt->fields->name);
  EXPECT_EQ(nullptr, stmt->fields->value);  // no value attached yet
  EXPECT_EQ(CMD_INSERT, stmt->command);
  ASSERT_NE(nullptr, stmt->tables);
  EXPECT_STREQ(table, stmt->tables->name);
  // The "*" field is released here, so stmt->fields must not be read again until setQueryFields
  // puts the new list in place.
  NORV_FREE(stmt->fields);
  FieldDesc* head = nullptr;
  // link holds the address of the pointer to fill next: first head, then the next member of the
  // field just added. This keeps the order a, b, c without a special case for the first field, and
  // the order matters because values are paired by position.
  FieldDesc** link = &head;
  for (const char* n : {"a", "b", "c"}) {
    FieldDesc* f = (FieldDesc*)NORV_MALLOC(sizeof(FieldDesc));
    strcpy(f->table, table);
    strcpy(f->name, n);
    *link = f;
    link = &f->next;
  }
  // From here the fields belong to the statement, and norvClean must release them like parsed
  // ones; the test checks afterwards that the state is empty.
  setQueryFields(stmt, head);
}

// Four values meet three expanded fields, so 1, 'x' and null go to a, b and c, and sysdate is
// dropped. Had the values been attached before the expansion, 1 would have gone to the "*" field,
// which the hook frees.
TEST(ParserTest, InsertExpandsTheWildcardBeforeValuesAttach) {
  ReplyCapture replies;
  captured.clear();
  expandedFor.clear();
  Statement stmt;
  stmt.sock = replies.sock();
  const ParserHooks hooks = {captureState, expandThreeFields};
  EXPECT_EQ(0, norvParse(&stmt, "insert into emp values (1, 'x', null, sysdate)", hooks));
  EXPECT_EQ("emp", expandedFor);
  EXPECT_EQ(
      "cmd=267 distinct=0 wildcard=0 limit=0\ntables: emp\n"
      "fields: emp.a=i:1 emp.b=s:'x' emp.c=null\nconds:\norders:",
      captured);
  EXPECT_TRUE(replies.take().empty());
  EXPECT_TRUE(sqltest::stateIsEmpty(stmt));

  // With a column list nothing is expanded.
  expandedFor.clear();
  // The same Statement is used again, which works because the first parse left it empty.
  // expandedFor was cleared just before, so it would show a call to the expansion hook.
  EXPECT_EQ(0, norvParse(&stmt, "insert into emp (a) values (1)", hooks));
  EXPECT_EQ("", expandedFor);
}

// Stands in for time() and keeps its contract: the value is returned and is also stored through
// the pointer unless that is null.
time_t fixedClock(time_t* out) {
  // 2024-03-05 07:08:09 local time
  struct tm t;
  memset(&t, 0, sizeof t);
  t.tm_year = 2024 - 1900;
  // Months count from 0 in struct tm, so 2 is March; the year above counts from 1900.
  t.tm_mon = 2;
  t.tm_mday = 5;
  t.tm_hour = 7;
  t.tm_min = 8;
  t.tm_sec = 9;
  // A negative value lets mktime work out whether daylight saving applies. With a fixed 0 or 1 the
  // hour could come back shifted in some time zones, and the expected " 7" would fail there.
  t.tm_isdst = -1;
  time_t v = mktime(&t);
  if (out != nullptr) *out = v;
  return v;
}

// The month and the minutes are padded with a zero, but the day, the hour and the seconds with a
// space, and a dot separates minutes from seconds. So 5 March 07:08:09 becomes '2024/03/ 5' and '
// 7:08. 9'. The single-digit values were needed to make the padding visible.
TEST(ParserTest, SysdateAndSystimeAreFormattedLocalDateAndTime) {
  literalClock = fixedClock;
  Outcome out = parse("insert into t (a, b) values (sysdate, systime)");
  // literalClock is shared by the whole program, so the real clock is put back right after the
  // parse, before later tests can read the fixed one.
  literalClock = time;
  EXPECT_EQ(
      "cmd=267 distinct=0 wildcard=0 limit=0\ntables: t\n"
      "fields: .a=s:'2024/03/ 5' .b=s:' 7:08. 9'\nconds:\norders:",
      out.state);
}

// The statement hook runs once for an accepted statement, with the records still in place;
// norvClean follows it.
int hookCalls = 0;
// Reading the command here also shows that the hook runs before the statement is cleaned.
void countCall(Statement* stmt) {
  ++hookCalls;
  EXPECT_EQ(CMD_DROP, stmt->command);
}

TEST(ParserTest, AcceptedStatementIsHandedOnOnceThenCleaned) {
  ReplyCapture replies;
  hookCalls = 0;
  Statement stmt;
  stmt.sock = replies.sock();
  const ParserHooks hooks = {countCall, nullptr};
  EXPECT_EQ(0, norvParse(&stmt, "drop table t", hooks));
  // The added ";" makes this statement a refusal. It must not raise hookCalls above 1, and it
  // accounts for the single reply expected below, since the accepted statement sends none.
  EXPECT_NE(0, norvParse(&stmt, "drop table t;", hooks));
  EXPECT_EQ(1, hookCalls);
  EXPECT_TRUE(sqltest::stateIsEmpty(stmt));
  EXPECT_EQ(1u, replies.take().size());
}

// The limit is still readable after norvParse returns, unlike the records, so a reused Statement
// carries the old number into the next parse. A SELECT without LIMIT must therefore write 0
// itself, or the 7 would remain. Both hooks are null, which shows that a statement can be accepted
// without them.
TEST(ParserTest, EverySelectSetsTheLimit) {
  ReplyCapture replies;
  Statement stmt;
  stmt.sock = replies.sock();
  const ParserHooks none = {nullptr, nullptr};
  EXPECT_EQ(0, norvParse(&stmt, "select a from t limit 7", none));
  EXPECT_EQ(7, stmt.limit);
  EXPECT_EQ(0, norvParse(&stmt, "select a from t", none));
  EXPECT_EQ(0, stmt.limit);
}

}  // namespace

namespace {

// Statements made of random grammar pieces, and valid statements with one piece changed: each
// is either handed on with no reply, or refused with exactly one reply; the state ends empty.
int handedOn = 0;
void countHandOn(Statement*) { ++handedOn; }

TEST(ParserTest, RandomStatementsGetOneAnswerEach) {
  // Along with ordinary words, the list holds pieces that are refused wherever they are read as
  // tokens, such as an unclosed string, a carriage return, an integer out of range and a name of
  // 21 letters. The comment piece carries its own newline, so the pieces after it still count.
  static const char* const kPieces[] = {
      "select",      "from",    "where",  "and",      "or",
      "order",       "by",      "limit",  "distinct", "all",
      "as",          "create",  "table",  "drop",     "insert",
      "into",        "values",  "update", "set",      "delete",
      "int",         "char",    "real",   "not",      "null",
      "primary",     "key",     "like",   "asc",      "desc",
      "sysdate",     "systime", "t",      "a",        "b.c",
      "*",           ",",       "(",      ")",        ".",
      "=",           "<>",      "<=",     ">",        ";",
      "'s'",         "'\\''",   "12",     "-3",       "1.5",
      "99999999999", "'open",   "#c\n",   "\r",       "abcdefghijklmnopqrstu",
  };
  // Words are separated by single spaces, even around commas and parentheses, because the mutation
  // below splits at spaces and changes one word at a time.
  static const char* const kValid[] = {
      "select distinct a , t.b from t x , u where a = 1 and b like 's' order by a desc limit 3",
      "create table t ( a int primary key , b char ( 5 ) not null , c real )",
      "insert into t ( a , b ) values ( 1 , 's' )",
      "update t set a = 1 , b = null where c < 2",
      "delete from t where a = b.c or d > 1.5",
      "drop table t",
  };
  const size_t nPieces = sizeof kPieces / sizeof kPieces[0];
  // The fixed seed gives the same 4000 statements on every run, so a failure can be repeated.
  // Adding, removing or reordering calls to next() changes all the statements that follow.
  unsigned seed = 12345;
  // A linear congruential generator that relies on unsigned wraparound. It returns bits 16 to 30,
  // a number from 0 to 32767, because the low bits of such a generator repeat after short periods.
  auto next = [&seed] {
    seed = seed * 1103515245u + 12345u;
    return (seed >> 16) & 0x7fff;
  };
  ReplyCapture replies;
  const ParserHooks hooks = {countHandOn, nullptr};
  int accepted = 0;
  for (int round = 0; round < 4000; ++round) {
    std::string sql;
    if (round % 2 == 0) {
      // Between 0 and 11 pieces. Zero gives an empty text, which must also be refused with one
      // reply.
      int n = (int)(next() % 12);
      for (int i = 0; i < n; ++i) sql += std::string(kPieces[next() % nPieces]) + " ";
    } else {
      // The 6 is the number of entries in kValid and must change with it.
      std::string base = kValid[next() % 6];
      std::vector<std::string> words;
      size_t pos = 0;
      while (pos < base.size()) {
        size_t sp = base.find(' ', pos);
        // The last word has no space after it. Taking the end of the text instead moves pos past
        // the end, which finishes the loop.
        if (sp == std::string::npos) sp = base.size();
        words.push_back(base.substr(pos, sp - pos));
        pos = sp + 1;
      }
      // One word is replaced, removed or preceded by a new one. For "drop table t", replacing word
      // 2 with "a" still gives a valid statement, while removing it gives "drop table", which is
      // refused. An insertion goes in front of an existing word, so it never adds one at the end.
      size_t at = next() % words.size();
      switch (next() % 3) {
        case 0:
          words[at] = kPieces[next() % nPieces];
          break;
        case 1:
          words.erase(words.begin() + (long)at);
          break;
        default:
          words.insert(words.begin() + (long)at, kPieces[next() % nPieces]);
          break;
      }
      for (const std::string& w : words) sql += w + " ";
    }
    SCOPED_TRACE(sql);
    handedOn = 0;
    Statement stmt;
    stmt.sock = replies.sock();
    int rc = norvParse(&stmt, sql.c_str(), hooks);
    // The capture is shared by all rounds, so it has to be emptied in each one, whatever the
    // outcome; a reply left behind would be counted in the next round.
    std::vector<std::string> got = replies.take();
    if (rc == 0) {
      ++accepted;
      EXPECT_EQ(1, handedOn);
      EXPECT_TRUE(got.empty());
    } else {
      EXPECT_EQ(0, handedOn);
      ASSERT_EQ(1u, got.size());
      EXPECT_EQ(0u, got[0].find("-1:"));
    }
    // Holds for both outcomes: a refusal halfway through a statement must release what had been
    // built so far, just as an accepted statement is released after its hook.
    EXPECT_TRUE(sqltest::stateIsEmpty(stmt));
  }
  EXPECT_GT(accepted, 20);  // some mutations stay valid, so both outcomes are exercised
}

}  // namespace
