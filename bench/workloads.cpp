// bench/workloads.cpp -- the tables, their seeded rows and the statements of every workload.
#include "bench/workloads.h"

#include <stdint.h>

#include <numeric>

namespace norvbench {
namespace {

// splitmix64: small, fast and the same on every platform.
class Rng {
 public:
  explicit Rng(uint64_t seed) : state_(seed) {}
  uint64_t next() {
    // The state steps by a fixed constant with unsigned wraparound, and the lines below only mix a
    // copy of it. The sequence therefore depends on the seed and the number of draws alone: adding
    // or removing a draw changes every value after it.
    uint64_t z = (state_ += 0x9e3779b97f4a7c15ULL);
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
    return z ^ (z >> 31);
  }
  // Gives 0 to n - 1. The remainder is taken unsigned, so it is not negative; n must be above
  // zero, or this divides by zero.
  int below(int n) { return int(next() % uint64_t(n)); }
  // A word of 6 to `maxLen` letters from "a".."h": short enough for a CHAR(maxLen) field and a
  // small alphabet, so 'ab%' and '%ab%' have something to find.
  std::string word(int maxLen) {
    // below(maxLen - 5) gives 0 to maxLen - 6, so a maxLen of 16 yields lengths 6 to 16. maxLen
    // must be at least 6.
    std::string w(size_t(6 + below(maxLen - 5)), 'a');
    for (char& c : w) c = char('a' + below(8));
    return w;
  }
  // 0..n-1 in a random order.
  std::vector<int> permutation(int n) {
    std::vector<int> p(static_cast<size_t>(n));
    std::iota(p.begin(), p.end(), 0);
    // A shuffle from the end: place i swaps with one of 0 to i. The bound is i + 1 so that a value
    // may also stay where it is.
    for (int i = n - 1; i > 0; --i) std::swap(p[size_t(i)], p[size_t(below(i + 1))]);
    return p;
  }

 private:
  uint64_t state_;
};

// Inner quotes are not doubled, so the text must hold none; the words passed here are letters
// only.
std::string quoted(const std::string& text) { return "'" + text + "'"; }
std::string num(long long v) { return std::to_string(v); }

// The longest word has seven letters, so each fits the char(8) field `word`.
const char* const WORDS[] = {"amber", "birch", "cedar",   "daisy", "elder",  "fern",  "gorse",
                             "hazel", "iris",  "juniper", "kale",  "larch",  "maple", "nettle",
                             "oak",   "poppy", "quince",  "rowan", "sorrel", "thyme"};
constexpr int WORD_COUNT = int(sizeof WORDS / sizeof WORDS[0]);

// kv: the keyed table, filled by the INSERT workload itself.
std::vector<Literals> keyedRows(int rows) {
  // The keys are a permutation of 0 to rows - 1: each comes once, as the primary key demands, but
  // in random order.
  Rng rng(12);
  std::vector<Literals> out;
  for (int k : rng.permutation(rows)) {
    // A braced list is evaluated left to right, which fixes the order of the draws and so the
    // data. The values follow the column order of kv: k, grp, name, v.
    out.push_back({num(k), num(rng.below(100)), quoted(rng.word(16)), num(rng.below(1000000))});
  }
  return out;
}

// s and its scaled copy: ORDER BY, DISTINCT and LIKE.
std::vector<Literals> sortRows(int rows, int distinctValues, uint64_t seed) {
  Rng rng(seed);
  std::vector<Literals> out;
  out.reserve(size_t(rows));
  for (int id = 0; id < rows; ++id) {
    // The values must keep the column order of SORT_DDL, since the INSERTs carry values by
    // position. `tag` is the field with a chosen number of distinct values, for the DISTINCT
    // workloads.
    out.push_back({num(id), num(rng.below(100)), num(rng.below(distinctValues)),
                   num(rng.below(1000000000)), quoted(rng.word(12)),
                   quoted(WORDS[rng.below(WORD_COUNT)])});
  }
  return out;
}

const char* const SORT_DDL = "(id int, grp int, tag int, v int, name char(12), word char(8))";

}  // namespace

std::string withCommas(long long n) {
  std::string digits = std::to_string(n), out;
  for (size_t i = 0; i < digits.size(); ++i) {
    // A comma goes in where the digits left are a multiple of three: 100000 gets one at i = 3,
    // with three left. The test for '-' keeps -100000 from becoming "-,100,000".
    if (i > 0 && digits[i - 1] != '-' && (digits.size() - i) % 3 == 0) out += ',';
    out += digits[i];
  }
  return out;
}

PlanSizes smokeSizes() {
  PlanSizes s;
  s.keyedRows = 300;
  s.lookups = 100;
  s.updates = 50;
  s.scanRows = 400;
  s.sortRows = 200;
  // Far fewer than sortRows, so DISTINCT still has duplicates to remove.
  s.distinctValues = 20;
  s.joinRows = 100;
  s.bigJoinRows = 2000;
  // Must stay above 1, or buildPlan leaves out the scaled workloads and their table.
  s.scale = 2;
  s.restartRows = 500;
  return s;
}

Plan buildPlan(const PlanSizes& z) {
  Plan plan;
  // Returns the workload's index, which the steps use later. An index stays good while the vector
  // grows, where a reference might not, and it lets the printed order differ from the running
  // order.
  auto add = [&](Workload w) {
    plan.workloads.push_back(std::move(w));
    return int(plan.workloads.size() - 1);
  };
  auto perStatement = [](std::string id, std::string label) {
    Workload w;
    w.id = std::move(id);
    w.label = std::move(label);
    w.figure = FIGURE_PER_STATEMENT;
    return w;
  };
  // Leaves `figure` at its default, the time of the whole workload.
  auto query = [](std::string id, std::string label, std::string sql) {
    Workload w;
    w.id = std::move(id);
    w.label = std::move(label);
    w.statements = {std::move(sql)};
    return w;
  };
  auto count = [](int n) { return withCommas(n); };
  const std::string kvAll = "select k, grp, name, v from kv";

  // The listed workloads first (the order of the printed table), then other shapes.
  Workload insert =
      perStatement("insert", count(z.keyedRows) + " single-row INSERTs into a keyed table");
  // These INSERTs are what is timed, and they are also the only thing that fills kv.
  for (const Literals& row : keyedRows(z.keyedRows))
    insert.statements.push_back(insertStatement("kv", row));
  insert.checks = {kvAll};
  int insertW = add(std::move(insert));

  Workload lookup =
      perStatement("lookup", count(z.lookups) + " key lookups on " + count(z.keyedRows) + " rows");
  {
    Rng rng(34);
    // Keys may repeat, but each is below keyedRows and so exists as long as the lookups run before
    // the DELETEs.
    for (int i = 0; i < z.lookups; ++i) {
      lookup.statements.push_back("select k, name, v from kv where k = " +
                                  num(rng.below(z.keyedRows)));
    }
  }
  int lookupW = add(std::move(lookup));

  Workload change = perStatement(
      "upddel", count(z.updates) + " keyed UPDATEs + " + count(z.updates) + " keyed DELETEs");
  {
    Rng rng(56);
    for (int i = 0; i < z.updates; ++i) {
      change.statements.push_back("update kv set v = " + num(rng.below(1000000)) +
                                  " where k = " + num(rng.below(z.keyedRows)));
    }
    // Drawn as a permutation so that no key is deleted twice; each DELETE finds its row.
    std::vector<int> victims = rng.permutation(z.keyedRows);
    // The second bound stops the loop when there are fewer keys than `updates`.
    for (int i = 0; i < z.updates && i < z.keyedRows; ++i) {
      change.statements.push_back("delete from kv where k = " + num(victims[size_t(i)]));
    }
  }
  change.checks = {kvAll};
  int changeW = add(std::move(change));

  // `a` is uniform below scanRows, so the filter keeps about one row in 200: with 200000 rows the
  // limit is 1000 and about 1000 rows match. Under 200 rows the division gives 0 and nothing
  // matches.
  int scanW = add(query("scan", "filtered full scan of " + count(z.scanRows) + " rows",
                        "select id, b, name from wide where a < " + num(z.scanRows / 200)));
  int orderW = add(query("orderby", "ORDER BY over " + count(z.sortRows) + " rows",
                         "select id, v from s order by v"));
  // Both k fields are drawn below joinRows, so a row meets about one partner on average and the
  // result is about as large as one side.
  int joinW = add(query("join", "equality join of two " + count(z.joinRows) + "-row tables",
                        "select ja.id, jb.id from ja, jb where ja.k = jb.k"));
  int distinctW = add(
      query("distinct",
            "DISTINCT over " + count(z.sortRows) + " rows (" + count(z.distinctValues) + " values)",
            "select distinct tag from s"));
  int likeW = add(query("like", "LIKE 'ab%' over " + count(z.sortRows) + " rows",
                        "select id, name from s where name like 'ab%'"));

  // The column is the one in the select list, not in the table: `v` is second in "id, v", hence 1.
  // It must change along with the query.
  plan.workloads[size_t(orderW)].order = {{1, false, true}};
  int order2W = add(query("orderby-ties", "ORDER BY two keys, many ties, one DESC",
                          "select grp, word, id from s order by grp desc, word"));
  plan.workloads[size_t(order2W)].order = {{0, true, true}, {1, false, false}};
  int orderCharW =
      add(query("orderby-char", "ORDER BY a CHAR key", "select name, id from s order by name"));
  plan.workloads[size_t(orderCharW)].order = {{0, false, false}};
  int join2W = add(query("join-filter", "equality join with an extra filter",
                         "select ja.id, jb.y from ja, jb where ja.k = jb.k and jb.y < 500"));
  int distinct2W =
      add(query("distinct-two", "DISTINCT over two fields", "select distinct grp, word from s"));
  int like2W =
      add(query("like-infix", "LIKE '%ab%'", "select id, name from s where name like '%ab%'"));
  int like3W = add(
      query("like-underscore", "LIKE 'ab_c%'", "select id, name from s where name like 'ab_c%'"));

  // Joins of each shape the plain hash join missed: a large inner side (keyed or not, either
  // order of the FROM list), few outer rows against a keyed table, fields of two numeric types,
  // an OR of equalities, and both sides doubled.
  const std::string big = count(z.bigJoinRows);
  // big.k holds each of 0 to bigJoinRows - 1 once, so a jb row finds exactly one partner while big
  // is at least as large as jb.
  int joinBigW =
      add(query("join-big-inner", "key join, " + count(z.joinRows) + " x " + big + " rows",
                "select jb.id, big.v from jb, big where jb.k = big.k"));
  int joinBigFirstW = add(query("join-big-outer", "the same, the large table first",
                                "select jb.id, big.v from big, jb where big.k = jb.k"));
  int joinBigPlainW = add(query("join-big-nokey", "join on a non-key field, " + big + " rows",
                                "select jb.id, big.k from jb, big where jb.id = big.g"));
  // `y` is drawn below 1000, so y < 5 keeps about one jb row in 200, some 50 of 10000.
  int joinFewW = add(query("join-few-outer", "join of a filtered side by the other's key",
                           "select jb.id, big.v from jb, big where jb.k = big.k and jb.y < 5"));
  int joinMixedW =
      add(query("join-real-int", "REAL = INT join of two " + count(z.joinRows) + "-row tables",
                "select jr.id, ja.id from jr, ja where jr.r = ja.k"));
  // A pair that meets both equalities must come out once, not twice. `x` and `y` are drawn below
  // 1000, so with 10000 rows a side the second equality alone matches about 100000 pairs.
  int joinOrW = add(query("join-or", "join on an OR of two equalities",
                          "select ja.id, jb.id from ja, jb where ja.k = jb.k or ja.x = jb.y"));
  Workload join2x = query("join-2x", "equality join, both sides doubled",
                          "select jc.id, jd.id from jc, jd where jc.k = jd.k");
  // Names the workload this one is set against; `scale` gives its row count relative to that one,
  // here both sides doubled.
  join2x.baseId = "join";
  join2x.scale = 2;
  int join2xW = add(std::move(join2x));
  int likeManyW =
      add(query("like-many", "LIKE '%a%e%a%'", "select id, name from s where name like '%a%e%a%'"));
  // `b` is drawn below 1000, so about a third of the rows go. The check reads those that remain,
  // as a DELETE returns none itself.
  Workload deleteScan =
      query("delete-scan", "DELETE by a non-key condition", "delete from wide where b < 330");
  deleteScan.checks = {"select id, b from wide"};
  int deleteScanW = add(std::move(deleteScan));
  // `v` is drawn below 1000000 by the INSERTs and the UPDATEs alike, so about a third of the rows
  // left in kv match.
  Workload deleteKeyed = query("delete-scan-keyed", "DELETE by a non-key condition, keyed table",
                               "delete from kv where v < 330000");
  deleteKeyed.checks = {kvAll};
  int deleteKeyedW = add(std::move(deleteKeyed));

  // These stay -1 when the scale is 1; the steps that use them stand under the same condition at
  // the end.
  int distinctXW = -1, orderXW = -1, orderLimitW = -1;
  if (z.scale > 1) {
    int rows = z.sortRows * z.scale;
    Workload d =
        query("distinct-x", "DISTINCT over " + count(rows) + " rows (" + num(z.scale) + "x)",
              "select distinct tag from sx");
    d.baseId = "distinct";
    d.scale = z.scale;
    distinctXW = add(std::move(d));
    Workload o =
        query("orderby-x", "ORDER BY over " + count(rows) + " rows (" + num(z.scale) + "x)",
              "select id, v from sx order by v");
    o.baseId = "orderby";
    o.order = {{1, false, true}};
    o.scale = z.scale;
    orderXW = add(std::move(o));
    Workload top = query("orderby-limit", "ORDER BY ... LIMIT 10 over " + count(rows) + " rows",
                         "select id, v from sx order by v limit 10");
    top.order = {{1, false, true}};
    orderLimitW = add(std::move(top));
  }

  // Running order: each table is made just before the workloads that read it.
  auto create = [&](std::string ddl) {
    Step s;
    s.createDdl = std::move(ddl);
    plan.steps.push_back(std::move(s));
  };
  // Adds two steps, the CREATE first and the fill after it. The DDL is built before `table` is
  // moved into the second step.
  auto load = [&](std::string table, std::string ddl, std::function<std::vector<Literals>()> rows) {
    create("create table " + table + " " + ddl);
    Step s;
    s.loadTable = std::move(table);
    s.loadRows = std::move(rows);
    plan.steps.push_back(std::move(s));
  };
  auto time = [&](int w) {
    Step s;
    s.workload = w;
    plan.steps.push_back(std::move(s));
  };

  // kv gets no load step: the timed INSERTs fill it, so they must come before the lookups.
  create("create table kv (k int primary key, grp int, name char(16), v int)");
  time(insertW);
  time(lookupW);
  // The sizes are captured by value because the rows are made when the step runs, after buildPlan
  // has returned and its reference parameter may be gone.
  load("wide", "(id int, a int, b int, name char(16))", [z] {
    Rng rng(78);
    std::vector<Literals> out;
    for (int id = 0; id < z.scanRows; ++id) {
      out.push_back(
          {num(id), num(rng.below(z.scanRows)), num(rng.below(1000)), quoted(rng.word(16))});
    }
    return out;
  });
  time(scanW);
  // Runs after the scan, which would otherwise find a third of the rows missing.
  time(deleteScanW);
  load("s", SORT_DDL, [z] { return sortRows(z.sortRows, z.distinctValues, 90); });
  for (int w :
       {orderW, order2W, orderCharW, distinctW, distinct2W, likeW, like2W, like3W, likeManyW})
    time(w);
  for (const char* side : {"ja", "jb"}) {
    // The second letter of the name picks the last column and the seed: "ja" gets x and 101, "jb"
    // gets y and 102. `side` points to a string literal, so the captured pointer outlives the
    // loop.
    load(side, std::string("(id int, k int, ") + (side[1] == 'a' ? "x" : "y") + " int)", [z, side] {
      Rng rng(side[1] == 'a' ? 101 : 102);
      std::vector<Literals> out;
      for (int id = 0; id < z.joinRows; ++id) {
        out.push_back({num(id), num(rng.below(z.joinRows)), num(rng.below(1000))});
      }
      return out;
    });
  }
  time(joinW);
  time(join2W);
  time(joinOrW);
  // The values are whole numbers written with ".0", such as 17.0, so that they can equal the INT
  // keys of ja.
  load("jr", "(id int, r real)", [z] {
    Rng rng(103);
    std::vector<Literals> out;
    for (int id = 0; id < z.joinRows; ++id)
      out.push_back({num(id), num(rng.below(z.joinRows)) + ".0"});
    return out;
  });
  time(joinMixedW);
  for (const char* side : {"jc", "jd"}) {
    load(side, "(id int, k int)", [z, side] {
      // Separate seeds keep the two sides from holding the same k in the same rows.
      Rng rng(side[1] == 'c' ? 104 : 105);
      std::vector<Literals> out;
      for (int id = 0; id < 2 * z.joinRows; ++id)
        out.push_back({num(id), num(rng.below(2 * z.joinRows))});
      return out;
    });
  }
  time(join2xW);
  // `g` is drawn from the same range as `k` but is no key and may repeat, so a jb.id can find
  // none, one or several rows by it.
  load("big", "(k int primary key, g int, v int)", [z] {
    Rng rng(106);
    std::vector<Literals> out;
    for (int k : rng.permutation(z.bigJoinRows))
      out.push_back({num(k), num(rng.below(z.bigJoinRows)), num(rng.below(1000000))});
    return out;
  });
  for (int w : {joinBigW, joinBigFirstW, joinBigPlainW, joinFewW}) time(w);
  // The writes to kv wait until the lookups are done. The keyed DELETE by `v` comes second and so
  // works on the rows these changes leave.
  time(changeW);
  time(deleteKeyedW);
  if (z.scale > 1) {
    // The scaled table last: on a slow build these are the statements that may time out.
    load("sx", SORT_DDL, [z] { return sortRows(z.sortRows * z.scale, z.distinctValues, 91); });
    time(distinctXW);
    time(orderXW);
    time(orderLimitW);
  }
  return plan;
}

// `ddl` is handed back apart from the script, so each caller can make the table in its own way
// before the INSERTs are read.
std::string insertScript(int rows, std::string* ddl) {
  *ddl = "create table ns (k int primary key, name char(16), v int)";
  std::string script;
  Rng rng(123);
  // The keys are a permutation, so no INSERT breaks the primary key.
  for (int k : rng.permutation(rows)) {
    // Each statement takes one line and ends in ";" and a newline; runScriptLoad relies on this
    // when it cuts the last character off each line.
    script += "insert into ns values (" + num(k) + ", " + quoted(rng.word(16)) + ", " +
              num(rng.below(1000000)) + ");\n";
  }
  return script;
}

}  // namespace norvbench
