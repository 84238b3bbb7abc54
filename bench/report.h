// bench/report.h -- the measurements of one benchmark run and the Markdown table made of them.
#ifndef NORV_BENCH_REPORT_H
#define NORV_BENCH_REPORT_H

#include <map>
#include <string>
#include <vector>

#include "bench/engine.h"
#include "bench/workloads.h"

namespace norvbench {

struct Measurement {
  bool ran = false;
  bool ok = false;
  bool timedOut = false;
  double seconds = 0;  // whole workload (median of the repeats)
  size_t statements = 0;
  std::string error;
  std::string orderProblem;  // where the rows break the workload's order, "" when they keep it
  Rows rows;                 // sorted, for the multiset comparison
};

// One extra row of the table whose figures come from outside the plan (the script load).
struct ExtraRow {
  std::string label;
  std::map<std::string, Measurement> byEngine;
  std::string notes;
};

struct RunReport {
  std::string label;                 // which build ran, e.g. the commit
  std::vector<std::string> engines;  // column order; the first is norvd
  std::vector<std::string> skipped;  // "PostgreSQL: <why>"
  std::vector<double> floorRuns;     // us per round trip
  double timeoutSeconds = 300;
  long norvdPeakKb = 0;
  const Plan* plan = nullptr;
  std::map<std::string, std::map<std::string, Measurement>> results;  // workload id, engine
  std::vector<ExtraRow> extras;
};

// Compares an engine's rows with the reference engine's rows as multisets ("same", or what
// differs); both are sorted in place.
std::string compareRows(Rows* reference, Rows* other, const std::string& otherName);

// "" when `rows`, in the order they arrived, follow `order`; else the first pair that does not.
std::string checkOrder(const Rows& rows, const std::vector<OrderKey>& order);

std::string formatSeconds(double seconds);
// One number through a printf format of one conversion, e.g. printed("%.1f ms", 2.5).
__attribute__((format(printf, 1, 0))) std::string printed(const char* fmt, double v);
std::string markdownReport(RunReport& report);

}  // namespace norvbench

#endif
