// bench/script_load.cpp -- a terminal program reading a script from a pipe, timed from its
// start to its exit; the rows it stored are read back afterwards for the comparison.
#include "bench/script_load.h"

#include <unistd.h>

#include <fstream>

#include "bench/process.h"

namespace norvbench {
namespace {

// A file that could not be opened also gives false, since writing to a failed stream leaves it
// failed.
bool writeText(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
  return bool(out);
}

// Each row is the text before a newline, with the newline dropped: "a\nb\n" gives "a" and "b".
// Text after the last newline makes no row, so the input has to end its last line.
Rows splitLines(const std::string& text) {
  Rows rows;
  size_t start = 0, nl;
  while ((nl = text.find('\n', start)) != std::string::npos) {
    rows.push_back(text.substr(start, nl - start));
    start = nl + 1;
  }
  return rows;
}

// Without a newline, find gives npos and substr returns the whole text.
std::string firstLine(const std::string& text) { return text.substr(0, text.find('\n')); }

// Runs `argv` on the script and records its time, or its failure, in `m`.
void timeProgram(const std::vector<std::string>& argv, const std::string& script,
                 const EnvList& env, double timeoutSeconds, Measurement* m) {
  std::string output;
  m->ran = true;
  double start = nowSeconds();
  int status = runProgram(argv, &output, timeoutSeconds, script, env);
  m->seconds = nowSeconds() - start;
  // A status of -1 is taken as the timeout and leaves `error` empty; callers test `timedOut` apart
  // from `ok` for that reason.
  m->timedOut = status == -1;
  m->ok = status == 0;
  if (!m->ok && !m->timedOut) {
    // For a bare name rfind gives npos, and npos + 1 wraps to 0, so "sqlite3" stays whole while
    // "/x/norvsql" becomes "norvsql".
    std::string program = argv[0].substr(argv[0].rfind('/') + 1);
    m->error = program + " exit " + std::to_string(status) + ": " + firstLine(output);
  }
}

}  // namespace

void runScriptLoad(int rows, const std::string& norvsqlExe, Engine& norvd, int port,
                   double timeoutSeconds, ExtraRow* row) {
  std::string ddl;
  std::string script = insertScript(rows, &ddl);
  std::string dir = makeTempDir("norv-bench-script");
  std::string scriptPath = dir + "/inserts.sql";
  std::string plainPath = dir + "/inserts-plain.sql";
  const std::string readBack = "select k, name, v from ns";
  row->label = withCommas(rows) + " INSERTs piped to norvsql / the sqlite3 program";

  // norvsql
  Measurement& nm = row->byEngine[norvd.name()];
  EnvList env = {{"NORV_TCP_PORT", std::to_string(port)}, {"USER", "bench"}};
  std::vector<std::string> norvsql = {norvsqlExe, "-h", "127.0.0.1", "bench"};
  // The table is made through the engine before the clock starts, so norvsql's figure covers the
  // script alone.
  if (writeText(scriptPath, script) && norvd.run({ddl}, nullptr)) {
    timeProgram(norvsql, scriptPath, env, timeoutSeconds, &nm);
    // Only a refusal earns a second try; a run that timed out is reported as it is.
    if (!nm.ok && !nm.timedOut) {
      // A terminal that takes no ";" after a statement: the same script without them.
      std::string plain;
      // insertScript ends each line with ";", so dropping the last character removes just that.
      for (const std::string& line : splitLines(script))
        plain += line.substr(0, line.size() - 1) + "\n";
      Measurement retry;
      // The first run may have stored some rows before it failed, and their keys would collide
      // with the same INSERTs, so the table is dropped and made anew.
      if (writeText(plainPath, plain) && norvd.run({"drop table ns", ddl}, nullptr)) {
        timeProgram(norvsql, plainPath, env, timeoutSeconds, &retry);
        if (retry.ok) {
          retry.error.clear();
          // The retry replaces the whole measurement, time included. If it fails too, the first
          // run's error stays.
          nm = retry;
          row->notes = "norvsql refused the \";\" ends: it read the script without them";
        }
      }
    }
    // Read after the timing; rows that cannot be read back turn a good run into a failed one.
    if (nm.ok && !norvd.run({readBack}, &nm.rows)) {
      nm.ok = false;
      nm.error = norvd.error;
    }
  } else {
    nm.ran = true;
    nm.error = "cannot set up: " + norvd.error;
  }

  // the sqlite3 program
  Measurement& sm = row->byEngine["sqlite3"];
  std::string dbPath = dir + "/script.db";
  std::string probe;
  // Unless the version call succeeds, the measurement keeps its defaults and `ran` stays false.
  if (runProgram({"sqlite3", "-version"}, &probe, 10) == 0) {
    // The -cmd arguments run before standard input is read, so the table exists when the first
    // INSERT arrives. Its creation falls inside this program's time.
    timeProgram({"sqlite3", "-batch", "-cmd", "pragma journal_mode=off", "-cmd",
                 "pragma synchronous=off", "-cmd", ddl + ";", dbPath},
                scriptPath, {}, timeoutSeconds, &sm);
    std::string out;
    // The tab matches the column separator SqliteEngine puts in its rows.
    if (sm.ok && runProgram({"sqlite3", "-batch", "-separator", "\t", dbPath, readBack + ";"}, &out,
                            60) == 0) {
      sm.rows = splitLines(out);
    }
  }
  // Both scripts and the database file go here, so the rows must have been read back by now.
  removeTree(dir);
  if (!nm.ok && !nm.timedOut) row->notes += (row->notes.empty() ? "" : "; ") + nm.error;
}

}  // namespace norvbench
