// server/exec/exec_bench.cpp -- prints how long the statement handlers take through a real
// norvd: inserts, a full scan, a key lookup, ORDER BY, DISTINCT and a two-table join, at a few
// table sizes. The algorithms are the plain ones (quadratic sort and DISTINCT, nested-loop
// join); these figures are the baseline a faster one is measured against.
#include <stdio.h>
#include <sys/stat.h>

#include <chrono>
#include <string>

#include "tests/support/server_harness.h"

namespace {

double secondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Runs `sql` `times` times and returns the mean milliseconds; `ok` is false when a reply was
// empty or an error line.
double timeQuery(norvtest::TestClient& c, const std::string& sql, int times, bool* ok) {
  auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < times; i++) {
    std::string reply = c.queryText(sql);
    if (reply.empty() || reply.compare(0, 3, "-1:") == 0) *ok = false;
  }
  return secondsSince(start) * 1000.0 / times;
}

int runSize(int rows) {
  norvtest::TestRoot root;
  mkdir(root.file("norvdb/bench").c_str(), 0700);
  norvtest::TestServer server;
  if (!server.start(root.path())) {
    fprintf(stderr, "norvd did not start\n");
    return 1;
  }
  norvtest::TestClient c;
  if (!c.connect(server.port, 120) || !c.handshake("bench") ||
      c.requestText(2, "bench") != "1:\n") {
    fprintf(stderr, "could not connect\n");
    return 1;
  }
  bool ok = true;
  c.queryText("create table t (id int primary key, grp int, name char(16), v real)");
  c.queryText("create table g (grp int, label char(8))");
  auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < rows; i++) {
    std::string sql = "insert into t values (" + std::to_string(i) + ", " + std::to_string(i % 10) +
                      ", 'n" + std::to_string((i * 7919) % rows) + "', " + std::to_string(i) +
                      ".5)";
    if (c.queryText(sql) != "1:\n") ok = false;
  }
  double insertMs = secondsSince(start) * 1000.0 / rows;
  for (int i = 0; i < 10; i++)
    c.queryText("insert into g values (" + std::to_string(i) + ", 'g" + std::to_string(i) + "')");

  int reps = rows <= 1000 ? 10 : 2;
  double scan = timeQuery(c, "select id, name from t where v > 0", reps, &ok);
  double like = timeQuery(c, "select id from t where name like 'n1%5'", reps, &ok);
  double key = timeQuery(c, "select name from t where id = " + std::to_string(rows / 2), 20, &ok);
  double order = timeQuery(c, "select id, name from t order by name desc", 1, &ok);
  double distinct = timeQuery(c, "select distinct grp from t", 1, &ok);
  double join = timeQuery(c, "select t.id, g.label from t, g where t.grp = g.grp", 1, &ok);
  start = std::chrono::steady_clock::now();
  c.queryText("delete from t where grp = 3");
  double del = secondsSince(start) * 1000.0;
  server.stop();
  printf(
      "%7d rows: insert %.3f ms/row, scan %.1f ms, like %.1f ms, key lookup %.3f ms, "
      "order by %.1f ms, distinct %.1f ms, join x10 %.1f ms, delete 10%% %.1f ms%s\n",
      rows, insertMs, scan, like, key, order, distinct, join, del, ok ? "" : "  (ERRORS)");
  return ok ? 0 : 1;
}

}  // namespace

int main() {
  int status = 0;
  for (int rows : {100, 1000, 3000}) status |= runSize(rows);
  return status;
}
