// bench/restart_lookup.cpp -- a keyed table, a clean restart, then lookups timed one by one.
#include "bench/restart_lookup.h"

#include <stdio.h>

#include <algorithm>
#include <string>
#include <vector>

#include "bench/norvd_engine.h"
#include "bench/process.h"

namespace norvbench {
namespace {

// The key of lookup i: spread over the table by a stride prime to its size.
long long lookupKey(int i, int rows) { return (static_cast<long long>(i) * 7919 + 17) % rows; }

// The table, the restart and the timed lookups; "" or what failed.
struct LookupTimes {
  std::vector<double> wall;  // seconds per lookup, round trip included
  std::vector<double> cpu;   // seconds the server ran per lookup
  double restart = 0;        // seconds from the stop to the new server's first connection
};

std::string timeLookups(NorvdEngine& norvd, int rows, int lookups, LookupTimes* times) {
  std::vector<Literals> data;
  data.reserve(static_cast<size_t>(rows));
  for (int i = 0; i < rows; ++i)
    data.push_back({std::to_string(i), "'r" + std::to_string(i % 1000) + "'"});
  if (!norvd.run({"create table restart_t (id int primary key, tag char(8))"}, nullptr) ||
      !norvd.load("restart_t", data))
    return norvd.error;
  data.clear();
  // One lookup before the restart, so the server holds the table's index when it stops.
  Rows warm;
  if (!norvd.run({"select tag from restart_t where id = 1"}, &warm)) return norvd.error;
  double stopAt = nowSeconds();
  if (!norvd.restart()) return norvd.error;
  times->restart = nowSeconds() - stopAt;
  for (int i = 0; i <= lookups; ++i) {
    Rows got;
    std::string sql = "select tag from restart_t where id = " + std::to_string(lookupKey(i, rows));
    long long cpuBefore = norvd.serverCpuNs();
    double start = nowSeconds();
    bool ok = norvd.run({sql}, &got);
    times->wall.push_back(nowSeconds() - start);
    times->cpu.push_back(static_cast<double>(norvd.serverCpuNs() - cpuBefore) * 1e-9);
    if (!ok) return norvd.error;
    if (got.size() != 1) return "a lookup found " + std::to_string(got.size()) + " rows";
  }
  return "";
}

// The median of all but the first.
double medianOfLater(std::vector<double> v) {
  v.erase(v.begin());
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

void runRestartLookup(NorvdEngine& norvd, int rows, int lookups, ExtraRow* row) {
  row->label = "Keyed lookup, first after a restart (" + withCommas(rows) + " rows)";
  Measurement& m = row->byEngine["norvd"];
  m.ran = true;
  LookupTimes times;
  m.error = timeLookups(norvd, rows, lookups, &times);
  if (!m.error.empty()) {
    row->notes = "norvd: " + m.error;
    fprintf(stderr, "[norvd] restart lookup failed: %s\n", m.error.c_str());
    return;
  }
  double firstCpu = times.cpu.front();
  double laterCpu = medianOfLater(times.cpu);
  m.ok = true;
  m.statements = 1;
  m.seconds = times.wall.front();
  row->notes = "restart " + printed("%.0f ms", times.restart * 1e3) + "; round trip: first " +
               printed("%.0f us", times.wall.front() * 1e6) + ", median of the next " +
               std::to_string(lookups) + " " + printed("%.1f us", medianOfLater(times.wall) * 1e6) +
               "; server's own time: first " + printed("%.1f us", firstCpu * 1e6) + ", median " +
               printed("%.1f us", laterCpu * 1e6) + ", " +
               printed("%.1fx", laterCpu > 0 ? firstCpu / laterCpu : 0);
  fprintf(stderr, "[norvd] restart lookup: %s\n", row->notes.c_str());
}

}  // namespace norvbench
