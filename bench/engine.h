// bench/engine.h -- one database the benchmark drives: norvd, sqlite3 or PostgreSQL.
//
// Every engine answers statements one at a time (the next is sent only after the previous
// answer is in) and hands back each result row as its values joined by tabs, so the rows of
// different engines can be compared as multisets. Loading (`load`) is untimed set-up and may
// take any shortcut the engine offers.
#ifndef NORV_BENCH_ENGINE_H
#define NORV_BENCH_ENGINE_H

#include <string>
#include <vector>

namespace norvbench {

using Rows = std::vector<std::string>;      // one entry per result row: values joined by '\t'
using Literals = std::vector<std::string>;  // one row to load, each value an SQL literal

class Engine {
 public:
  virtual ~Engine() = default;
  virtual std::string name() const = 0;
  // The engine's spelling of a CREATE TABLE written in Norv's dialect.
  virtual std::string tableDdl(const std::string& ddl) const { return ddl; }
  // Runs the statements one per round trip, appending every row of every SELECT to `rows`.
  // False at the first failure, with the reason in `error` (and `timedOut` set when the
  // engine was stopped for taking too long; the engine is usable again afterwards).
  virtual bool run(const std::vector<std::string>& statements, Rows* rows) = 0;
  // Fills `table` with `rows` (untimed set-up).
  virtual bool load(const std::string& table, const std::vector<Literals>& rows) = 0;

  std::string error;
  bool timedOut = false;
};

// "insert into <table> values (<a>, <b>, ...)"
std::string insertStatement(const std::string& table, const Literals& row);
// True for a statement whose answer is a row set.
bool isSelect(const std::string& sql);

}  // namespace norvbench

#endif
