// bench/workloads.h -- what the benchmark runs: its tables, their rows (from fixed seeds, so
// every engine and every run sees the same data) and the timed workloads in running order.
//
// A plan is a list of steps run in order on each engine: create a table, load it (untimed), or
// time a workload. A workload's answer is the multiset of its result rows, plus the rows of its
// check statements (run untimed after it) for workloads that only write.
#ifndef NORV_BENCH_WORKLOADS_H
#define NORV_BENCH_WORKLOADS_H

#include <functional>
#include <string>
#include <vector>

#include "bench/engine.h"

namespace norvbench {

enum FigureKind : int {
  FIGURE_PER_STATEMENT = 1,  // shown as the mean time of one statement
  FIGURE_WHOLE = 2,          // shown as the time of the whole workload (median of repeats)
};

// One key of a result's order: its column in the result row, the direction, and whether it
// compares as a number (else byte-wise, as every engine here compares these texts).
struct OrderKey {
  int column;
  bool descending;
  bool numeric;
};

struct Workload {
  std::string id;     // short stable name, e.g. "orderby"
  std::string label;  // the table's row label
  FigureKind figure = FIGURE_WHOLE;
  std::vector<std::string> statements;
  std::vector<std::string> checks;  // untimed, run after the timed part
  std::vector<OrderKey> order;      // the order the rows must arrive in (ORDER BY)
  std::string baseId;               // for a scaled workload: the workload it is compared with
  double scale = 1;                 // rows relative to the base workload
};

struct Step {
  std::string createDdl;  // a CREATE TABLE in Norv's dialect, or ""
  std::string loadTable;  // a table to fill with the rows of `loadRows`, or ""
  std::function<std::vector<Literals>()> loadRows;  // made when the step runs
  int workload = -1;                                // index into Plan::workloads, or -1
};

struct Plan {
  std::vector<Workload> workloads;  // in the order of the printed table
  std::vector<Step> steps;          // in running order
};

struct PlanSizes {
  int keyedRows = 100000;  // INSERTs into the keyed table; its size for lookups
  int lookups = 50000;
  int updates = 10000;  // and as many DELETEs
  int scanRows = 200000;
  int sortRows = 100000;  // ORDER BY, DISTINCT and LIKE
  int distinctValues = 1000;
  int joinRows = 10000;       // each side
  int bigJoinRows = 600000;   // the large side of the lopsided joins
  int scale = 10;             // ORDER BY and DISTINCT again over this many times sortRows (1: off)
  int restartRows = 2000000;  // the keyed table looked up after a restart (norvd only)
};

// "100,000" for 100000.
std::string withCommas(long long n);

// The smoke sizes: every step runs, over a few hundred rows.
PlanSizes smokeSizes();
Plan buildPlan(const PlanSizes& sizes);

// The script of `rows` single-row INSERTs that norvsql and the sqlite3 program both read, one
// statement a line ended by ";"; `ddl` receives the table it fills.
std::string insertScript(int rows, std::string* ddl);

}  // namespace norvbench

#endif
