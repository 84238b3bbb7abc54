// bench/norv_bench.cpp -- norvd against sqlite3 and PostgreSQL on the same workloads, one
// statement per round trip, with the rows of every engine checked equal. Prints a Markdown
// table of times and ratios and writes it to a file. Figures only: nothing here asserts a time.
//
//   norv_bench [--smoke] [--scale N] [--timeout SECONDS] [--output FILE] [--label TEXT]
//              [--norvd PATH] [--norvsql PATH] [--postgres | --no-postgres] [--no-sqlite]
//
// --smoke runs every step over a few hundred rows (without PostgreSQL unless --postgres) and fails
// (status 1) when a workload fails or the engines' rows differ; a full run only reports.
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <fstream>
#include <memory>

#include "bench/loopback_floor.h"
#include "bench/norvd_engine.h"
#include "bench/pipe_engine.h"
#include "bench/postgres_cluster.h"
#include "bench/process.h"
#include "bench/report.h"
#include "bench/restart_lookup.h"
#include "bench/script_load.h"
#include "bench/workloads.h"
#ifdef NORV_BENCH_HAVE_SQLITE3
#include "bench/sqlite_engine.h"
#endif

#ifndef NORVD_PATH
#define NORVD_PATH "norvd"
#endif
#ifndef NORVSQL_PATH
#define NORVSQL_PATH "norvsql"
#endif

namespace norvbench {
namespace {

struct Options {
  bool smoke = false;
  // Has no effect with --smoke, where main keeps the sizes that smokeSizes() returns.
  int scale = 10;
  double timeout = 300;
  std::string output = "norv-bench.md";
  std::string label;
  std::string norvd = NORVD_PATH;
  std::string norvsql = NORVSQL_PATH;
  bool postgres = true;
  // Matters only with --smoke, where it stops main from clearing postgres. It never sets postgres
  // back to true, so --no-postgres wins whichever order the two are given in.
  bool forcePostgres = false;
  bool sqlite = true;
};

void usage(FILE* to) {
  fprintf(to,
          "usage: norv_bench [--smoke] [--scale N] [--timeout SECONDS] [--output FILE]\n"
          "                  [--label TEXT] [--norvd PATH] [--norvsql PATH]\n"
          "                  [--postgres | --no-postgres] [--no-sqlite]\n");
}

bool parseOptions(int argc, char** argv, Options* o) {
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    // Takes the next argument as the option's value and moves i past it. At the end of the line it
    // returns false and leaves the target alone, so the chain of tests below falls through to the
    // usage error.
    auto value = [&](std::string* out) {
      if (i + 1 >= argc) return false;
      *out = argv[++i];
      return true;
    };
    std::string v;
    if (a == "--smoke") {
      o->smoke = true;
    } else if (a == "--postgres") {
      o->forcePostgres = true;
    } else if (a == "--no-postgres") {
      o->postgres = false;
    } else if (a == "--no-sqlite") {
      o->sqlite = false;
    } else if (a == "--scale" && value(&v) && atoi(v.c_str()) >= 1) {
      // A rejected number such as "--scale 0" has already been consumed by value(), but a still
      // holds the option's name, so no later branch matches and the parse ends in the usage
      // message.
      o->scale = atoi(v.c_str());
    } else if (a == "--timeout" && value(&v) && atof(v.c_str()) > 0) {
      o->timeout = atof(v.c_str());
    } else if ((a == "--output" && value(&o->output)) || (a == "--label" && value(&o->label)) ||
               (a == "--norvd" && value(&o->norvd)) || (a == "--norvsql" && value(&o->norvsql))) {
    } else if (a == "--help") {
      usage(stdout);
      exit(0);
    } else {
      usage(stderr);
      return false;
    }
  }
  return true;
}

// Times one workload on one engine. A read-only workload that is over quickly is repeated
// (up to five runs or about three seconds) and its median kept.
Measurement timeWorkload(Engine& engine, const Workload& w) {
  Measurement m;
  // Set before the first run, so a workload that fails or times out is still marked as having run.
  m.ran = true;
  m.statements = w.statements.size();
  std::vector<double> times;
  double spent = 0;
  do {
    Rows rows;
    double start = nowSeconds();
    bool ok = engine.run(w.statements, &rows);
    double took = nowSeconds() - start;
    if (!ok) {
      m.timedOut = engine.timedOut;
      m.error = engine.error;
      return m;
    }
    // Only the first run's rows are checked for order and kept; repeats add a time and drop their
    // rows.
    if (times.empty()) {
      m.orderProblem = checkOrder(rows, w.order);
      m.rows = std::move(rows);
    }
    times.push_back(took);
    // Three limits end the repeats. Runs of 0.1 s stop at five; runs of 0.8 s stop after the
    // fourth, when spent reaches 3.2; a single run of 1.2 s is not repeated. A workload with
    // checks runs once, so its statements are not applied a second time before the checks look at
    // the result.
    spent += took;
  } while (w.figure == FIGURE_WHOLE && w.checks.empty() && times.size() < 5 && spent < 3 &&
           times.back() < 1);
  m.seconds = median(times);
  // The checks run after the time is fixed, so they cost the figure nothing. Their rows are
  // appended to the workload's own, which makes the comparison between engines cover what the
  // statements left behind as well as what they returned.
  if (!engine.run(w.checks, &m.rows)) {
    m.error = "check: " + engine.error;
    return m;
  }
  m.ok = true;
  return m;
}

// Walks the steps in plan order; each may create a table, fill it and time a workload, in that
// sequence. A set-up failure abandons the rest of the plan for this engine, while a failed
// workload is recorded and the next step goes on.
void runPlan(Engine& engine, const Plan& plan, RunReport* report) {
  for (const Step& step : plan.steps) {
    bool ok = true;
    if (!step.createDdl.empty()) ok = engine.run({engine.tableDdl(step.createDdl)}, nullptr);
    // loadRows() is called only once the step is reached and its CREATE TABLE has succeeded.
    if (ok && !step.loadTable.empty()) ok = engine.load(step.loadTable, step.loadRows());
    if (!ok) {
      fprintf(stderr, "[%s] set-up failed: %s\n", engine.name().c_str(), engine.error.c_str());
      return;
    }
    // A negative index marks a step that is set-up only; otherwise it selects an entry of
    // plan.workloads.
    if (step.workload < 0) continue;
    const Workload& w = plan.workloads[size_t(step.workload)];
    Measurement m = timeWorkload(engine, w);
    fprintf(stderr, "[%s] %-16s %s\n", engine.name().c_str(), w.id.c_str(),
            m.ok ? formatSeconds(m.seconds).c_str()
                 : (m.timedOut ? "timed out" : ("failed: " + m.error).c_str()));
    // Must come after the progress line, which still reads m before it is moved away.
    report->results[w.id][engine.name()] = std::move(m);
  }
}

// Returns a started engine, or null with the reason in why. A build with the sqlite3 library runs
// it in process and ignores the timeout; other builds drive the sqlite3 program through a pipe.
std::unique_ptr<Engine> startSqlite(double timeout, std::string* why) {
#ifdef NORV_BENCH_HAVE_SQLITE3
  (void)timeout;
  auto e = std::make_unique<SqliteEngine>();
  if (e->start()) return e;
  *why = e->error;
  return nullptr;
#else
  std::string probe;
  if (runProgram({"sqlite3", "-version"}, &probe, 10) != 0) {
    *why = "neither the sqlite3 library nor the sqlite3 program was found";
    return nullptr;
  }
  std::string dir = makeTempDir("norv-bench-sqlite");
  PipeProgram p;
  p.name = "sqlite3";
  // No header and a tab separator make each output line match the row format of Engine::run.
  p.argv = {"sqlite3", "-batch", "-noheader", "-list", "-separator", "\t", dir + "/bench.db"};
  p.privateDir = dir;
  p.markerCommand = ".print";
  // Without a rollback journal or syncing, sqlite3 is timed free of the cost of durability.
  p.prelude = {"pragma journal_mode=off", "pragma synchronous=off"};
  auto e = std::make_unique<PipeEngine>(p, timeout);
  if (e->start()) return e;
  *why = e->error;
  return nullptr;
#endif
}

// True when every workload that ran on any engine succeeded everywhere with the same rows.
bool allAgree(RunReport& report) {
  bool good = true;
  for (auto& byWorkload : report.results) {
    // The first engine visited is the reference for this workload's rows. Rows are compared only
    // when both sides succeeded, since a failure has already made the result false.
    Measurement* first = nullptr;
    for (auto& byEngine : byWorkload.second) {
      Measurement& m = byEngine.second;
      if (!m.ok || !m.orderProblem.empty()) good = false;
      if (first == nullptr)
        first = &m;
      else if (m.ok && first->ok && compareRows(&first->rows, &m.rows, byEngine.first) != "same")
        good = false;
    }
  }
  return good;
}

}  // namespace
}  // namespace norvbench

int main(int argc, char** argv) {
  using namespace norvbench;
  Options o;
  if (!parseOptions(argc, argv, &o)) return 2;
  signal(SIGPIPE, SIG_IGN);  // a peer program that dies shows as a failed write, not our end
  PlanSizes sizes = o.smoke ? smokeSizes() : PlanSizes{};
  if (!o.smoke) sizes.scale = o.scale;
  if (o.smoke && !o.forcePostgres) o.postgres = false;
  Plan plan = buildPlan(sizes);

  RunReport report;
  // The report keeps a pointer, so plan has to outlive it; being declared earlier, it is destroyed
  // later.
  report.plan = &plan;
  report.timeoutSeconds = o.timeout;
  report.label = (o.label.empty() ? std::string("this build") : o.label) + " (" +
                 std::to_string(sysconf(_SC_NPROCESSORS_ONLN)) + " cores)";
  // Measured before any server is started, so nothing launched here competes with it.
  report.floorRuns = o.smoke ? measureLoopbackFloor(3, 300) : measureLoopbackFloor(7, 20000);
  fprintf(stderr, "loopback floor %.1f us\n", median(report.floorRuns));

  // norvd first, alone on the machine; then the peers one after the other.
  report.engines.push_back("norvd");
  {
    // The enclosing block ends this engine's life before a peer starts. Unlike a peer, which is
    // listed as skipped, norvd failing to start ends the program.
    NorvdEngine norvd(o.norvd, o.timeout);
    if (!norvd.start()) {
      fprintf(stderr, "%s\n", norvd.error.c_str());
      return 1;
    }
    runPlan(norvd, plan, &report);
    ExtraRow script;
    runScriptLoad(sizes.keyedRows, o.norvsql, norvd, norvd.port(), o.timeout, &script);
    fprintf(stderr, "[norvsql] script load %s\n",
            formatSeconds(script.byEngine["norvd"].seconds).c_str());
    report.extras.push_back(std::move(script));
    ExtraRow restart;
    runRestartLookup(norvd, sizes.restartRows, o.smoke ? 20 : 200, &restart);
    report.extras.push_back(std::move(restart));
    // Read last, after the plan and both extra measurements, while the engine still exists.
    report.norvdPeakKb = norvd.peakKb();
  }
  if (o.postgres) {
    std::string bin = PostgresCluster::findBinDir(), why;
    // Declared outside the branch that creates the psql engine, so the client is destroyed before
    // the cluster it talks to.
    PostgresCluster cluster;
    if (bin.empty()) {
      report.skipped.push_back("PostgreSQL: no server programs under /usr/lib/postgresql/*/bin");
    } else if (!cluster.start(bin, &why)) {
      report.skipped.push_back("PostgreSQL: " + why);
    } else {
      PipeEngine pg(cluster.psql(), o.timeout);
      if (pg.start()) {
        // Added only after a successful start, so an engine that did not come up is reported under
        // skipped instead.
        report.engines.push_back(pg.name());
        runPlan(pg, plan, &report);
      } else {
        report.skipped.push_back("PostgreSQL: psql: " + pg.error);
      }
    }
  }
  if (o.sqlite) {
    std::string why;
    std::unique_ptr<Engine> sqlite = startSqlite(o.timeout, &why);
    if (sqlite) {
      report.engines.push_back(sqlite->name());
      runPlan(*sqlite, plan, &report);
    } else {
      report.skipped.push_back("sqlite3: " + why);
    }
  }
  if (std::find(report.engines.begin(), report.engines.end(), "sqlite3") == report.engines.end()) {
    // Drops any sqlite3 figure from the extra rows when that engine is not among those reported;
    // erasing an absent key does nothing.
    for (ExtraRow& extra : report.extras) extra.byEngine.erase("sqlite3");
  }

  std::string md = markdownReport(report);
  fputs(md.c_str(), stdout);
  std::ofstream out(o.output, std::ios::trunc);
  out << md;
  // A file that could not be opened is caught here too, since writing to a failed stream does
  // nothing. It is only reported and leaves the exit status alone.
  if (!out) fprintf(stderr, "cannot write %s\n", o.output.c_str());
  bool agree = allAgree(report);
  if (!agree) fprintf(stderr, "some workload failed or the engines' rows differ\n");
  return o.smoke && !agree ? 1 : 0;
}
