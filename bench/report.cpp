// bench/report.cpp -- figures, ratios and the row check, as one Markdown document.
#include "bench/report.h"

#include <stdio.h>
#include <stdlib.h>

#include <algorithm>

#include "bench/loopback_floor.h"

namespace norvbench {

// Turns the measurements of a benchmark run into a Markdown table of times, ratios and row checks.
// markdownReport() walks the workloads and then the extra rows, passing each through one
// line-building lambda that calls figure(), comparable(), ratio() and rowCheck(). The first engine
// listed is the one the others are compared with, so the list must not be empty. compareRows()
// sorts the stored rows in place, so checkOrder() has to see them before the report is made.
std::string printed(const char* fmt, double v) {
  char buf[64];
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"  // checked at the callers by the attribute
  snprintf(buf, sizeof buf, fmt, v);
#pragma GCC diagnostic pop
  return buf;
}

namespace {

std::string figure(const Measurement& m, FigureKind kind, double timeout) {
  if (!m.ran) return "-";
  // Tested before ok, so a timeout shows as a bound such as ">30.0 s" and not as "failed".
  if (m.timedOut) return ">" + formatSeconds(timeout);
  if (!m.ok) return "failed";
  // 2 seconds over 1000 statements gives "2.0 ms each". With no statements the whole time is
  // shown, which also avoids dividing by zero.
  if (kind == FIGURE_PER_STATEMENT && m.statements > 0) {
    return formatSeconds(m.seconds / double(m.statements)) + " each";
  }
  return formatSeconds(m.seconds);
}

double comparable(const Measurement& m, FigureKind kind) {
  // 0 stands for "no usable time"; ratio() turns it into "-".
  if (!m.ran || !m.ok) return 0;
  return kind == FIGURE_PER_STATEMENT && m.statements ? m.seconds / double(m.statements)
                                                      : m.seconds;
}

std::string ratio(double mine, double theirs) {
  if (mine <= 0 || theirs <= 0) return "-";
  // Above 1 means the first engine is slower: 3 s against 1.5 s gives "2.00x".
  return printed("%.2fx", mine / theirs);
}

// The rows column: how many rows norvd answered and whether every engine answered the same.
std::string rowCheck(RunReport& report, std::map<std::string, Measurement>& byEngine) {
  Measurement* reference = nullptr;
  std::string refName;
  for (const std::string& e : report.engines) {
    auto it = byEngine.find(e);
    if (it != byEngine.end() && it->second.ran && it->second.ok) {
      // The first engine in list order that succeeded becomes the reference, so the check still
      // works when norvd itself has no answer.
      reference = &it->second;
      refName = e;
      break;
    }
  }
  if (reference == nullptr) return "-";
  std::string verdict;
  int compared = 0, ran = 0;
  for (const std::string& e : report.engines) {
    auto it = byEngine.find(e);
    // Counts failed and timed-out engines too, unlike compared.
    if (it != byEngine.end() && it->second.ran) ++ran;
    if (e == refName || it == byEngine.end() || !it->second.ran || !it->second.ok) continue;
    std::string v = compareRows(&reference->rows, &it->second.rows, e);
    ++compared;
    if (v != "same") verdict += (verdict.empty() ? "" : "; ") + v;
  }
  std::string count = withCommas((long long)reference->rows.size());
  if (refName != report.engines[0]) count += " (" + report.engines[0] + " gave none)";
  if (compared == 0) return count;
  if (!verdict.empty()) return count + ", DIFFERENT: " + verdict;
  // The reference is the extra 1. If three engines ran and one failed, compared is 1 and 2 < 3, so
  // the text claims agreement only for those that answered.
  return count + (compared + 1 < ran ? ", same on all that answered" : ", same on all");
}

}  // namespace

std::string formatSeconds(double seconds) {
  // The unit is picked before rounding: 0.0005 gives "500.0 us", 0.25 gives "250.0 ms" and 12.34
  // gives "12.3 s".
  if (seconds < 1e-3) return printed("%.1f us", seconds * 1e6);
  if (seconds < 1) return printed("%.1f ms", seconds * 1e3);
  if (seconds >= 100) return printed("%.0f s", seconds);
  if (seconds >= 10) return printed("%.1f s", seconds);
  return printed("%.2f s", seconds);
}

std::string compareRows(Rows* reference, Rows* other, const std::string& otherName) {
  // Sorting makes the comparison ignore row order while duplicates still count.
  std::sort(reference->begin(), reference->end());
  std::sort(other->begin(), other->end());
  if (*reference == *other) return "same";
  // This form of mismatch stops at the shorter list. For a, b, b against a, b the difference is
  // [b] vs [(end)].
  auto diff = std::mismatch(reference->begin(), reference->end(), other->begin(), other->end());
  std::string first = diff.first != reference->end() ? *diff.first : "(end)";
  std::string second = diff.second != other->end() ? *diff.second : "(end)";
  for (std::string* s : {&first, &second}) std::replace(s->begin(), s->end(), '\t', ' ');
  return otherName + " has " + withCommas((long long)other->size()) + " rows, first difference [" +
         first + "] vs [" + second + "]";
}

namespace {

// index counts from 0, and a column past the last gives "". In "7\tx\ty", index 1 starts at 2, the
// next tab is at 3, and the result is "x".
std::string column(const std::string& row, int index) {
  size_t start = 0;
  for (int i = 0; i < index && start != std::string::npos; ++i) {
    start = row.find('\t', start);
    if (start != std::string::npos) ++start;
  }
  if (start == std::string::npos) return "";
  // For the last column find() returns npos, and the huge length makes substr run to the end of
  // the row.
  return row.substr(start, row.find('\t', start) - start);
}

// Below 0 when `a` must come before `b` under the key, 0 when the key ties them.
int compareUnder(const std::string& a, const std::string& b, const OrderKey& key) {
  std::string x = column(a, key.column), y = column(b, key.column);
  int c;
  // As text "10" sorts before "9"; numeric keys are converted so that 9 comes first.
  if (key.numeric) {
    double dx = atof(x.c_str()), dy = atof(y.c_str());
    c = dx < dy ? -1 : dx > dy ? 1 : 0;
  } else {
    c = x.compare(y);
    // Reduced to -1, 0 or 1 so that negating it for a descending key cannot overflow.
    c = c < 0 ? -1 : c > 0 ? 1 : 0;
  }
  return key.descending ? -c : c;
}

}  // namespace

std::string checkOrder(const Rows& rows, const std::vector<OrderKey>& order) {
  for (size_t i = 1; i < rows.size() && !order.empty(); ++i) {
    for (const OrderKey& key : order) {
      int c = compareUnder(rows[i - 1], rows[i], key);
      // An earlier key already settles this pair, so later keys do not matter. Only a tie moves on
      // to the next key, and rows tied on every key are accepted in either order.
      if (c < 0) break;
      if (c > 0) {
        std::string a = rows[i - 1], b = rows[i];
        for (std::string* s : {&a, &b}) std::replace(s->begin(), s->end(), '\t', ' ');
        return "out of order at row " + withCommas((long long)i) + ": [" + a + "] before [" + b +
               "]";
      }
    }
  }
  return "";
}

std::string markdownReport(RunReport& report) {
  std::string md = "## Benchmark: " + report.label + "\n\n";
  double floorUs = median(report.floorRuns);
  std::string runs;
  for (double r : report.floorRuns) runs += (runs.empty() ? "" : ", ") + printed("%.1f", r);
  md += "- Loopback round trip (floor): " + printed("%.1f us", floorUs) + " (median of " +
        std::to_string(report.floorRuns.size()) + " runs: " + runs + " us)\n";
  md += "- norvd peak memory (VmHWM over the whole run): " +
        printed("%.1f MB", double(report.norvdPeakKb) / 1024) + "\n";
  md += "- One statement per round trip on every engine; a workload stopped after " +
        formatSeconds(report.timeoutSeconds) + " shows as \">" +
        formatSeconds(report.timeoutSeconds) + "\"\n";
  for (const std::string& s : report.skipped) md += "- Skipped " + s + "\n";
  md += "\n| workload |";
  for (const std::string& e : report.engines) md += " " + e + " |";
  for (size_t i = 1; i < report.engines.size(); ++i) md += " norvd/" + report.engines[i] + " |";
  md += " rows | notes |\n|---|";
  // One column per engine plus one ratio for each engine but the first: three engines make 3 + 2 =
  // 5 = 2 * 3 - 1.
  for (size_t i = 0; i < 2 * report.engines.size() - 1; ++i) md += "---:|";
  md += "---|---|\n";

  auto line = [&](const std::string& label, std::map<std::string, Measurement>& byEngine,
                  FigureKind kind, const std::string& notes) {
    md += "| " + label + " |";
    for (const std::string& e : report.engines) {
      // operator[] adds a default Measurement for an engine with no entry, which is why the map is
      // not const.
      md += " " + figure(byEngine[e], kind, report.timeoutSeconds) + " |";
    }
    // This reference stays valid while later lookups insert, as std::map does not move its
    // elements.
    const Measurement& first = byEngine[report.engines[0]];
    double mine = comparable(first, kind);
    for (size_t i = 1; i < report.engines.size(); ++i) {
      double theirs = comparable(byEngine[report.engines[i]], kind);
      if (first.timedOut && theirs > 0) {
        // The limit stands in for the unknown time: a 60 s limit against 1.5 s gives ">40.00x".
        md += " >" + ratio(report.timeoutSeconds, theirs) + " |";  // at least this much slower
      } else {
        md += " " + ratio(mine, theirs) + " |";
      }
    }
    std::string cell = notes;
    std::replace(cell.begin(), cell.end(), '|', '/');  // an error text must not split the row
    md += " " + rowCheck(report, byEngine) + " | " + cell + " |\n";
  };

  for (const Workload& w : report.plan->workloads) {
    auto& byEngine = report.results[w.id];
    std::string notes;
    const Measurement& mine = byEngine[report.engines[0]];
    if (w.figure == FIGURE_PER_STATEMENT && mine.ok && floorUs > 0) {
      // Seconds become microseconds to match the floor: 50 us each over a 25 us floor gives "2.00x
      // the floor".
      notes = printed("%.2fx the floor", comparable(mine, w.figure) * 1e6 / floorUs);
    }
    if (!w.baseId.empty()) {
      double base = comparable(report.results[w.baseId][report.engines[0]], FIGURE_WHOLE);
      double scaled = comparable(mine, FIGURE_WHOLE);
      if (base > 0 && scaled > 0) {
        // Replaces a floor note. A base of 2 s and a scaled run of 22 s at scale 10 read "norvd
        // 11.0x its time at 1x (10x the rows)".
        notes = printed("norvd %.1fx", scaled / base) +
                printed(" its time at 1x (%.0fx the rows)", w.scale);
      }
    }
    for (const std::string& e : report.engines) {
      const Measurement& m = byEngine[e];
      // Timeouts are left out because their figure already shows the limit.
      if (m.ran && !m.ok && !m.timedOut) notes += (notes.empty() ? "" : "; ") + e + ": " + m.error;
      if (!m.orderProblem.empty()) notes += (notes.empty() ? "" : "; ") + e + " " + m.orderProblem;
    }
    line(w.label, byEngine, w.figure, notes);
  }
  for (ExtraRow& x : report.extras) line(x.label, x.byEngine, FIGURE_WHOLE, x.notes);
  return md;
}

}  // namespace norvbench
