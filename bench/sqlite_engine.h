// bench/sqlite_engine.h -- sqlite3 through its C library on a file database, journal and
// synchronous writes off (norvd never syncs either). Built only when the library is found.
#ifndef NORV_BENCH_SQLITE_ENGINE_H
#define NORV_BENCH_SQLITE_ENGINE_H

#include <string>

#include "bench/engine.h"

struct sqlite3;

namespace norvbench {

class SqliteEngine : public Engine {
 public:
  ~SqliteEngine() override;
  // Opens a new database file in a private directory. False with `error` set.
  bool start();
  // Opens `file` (shared by several engines) with the durable settings: the default rollback
  // journal (journal_mode=DELETE), synchronous=FULL, and a wait for a busy database.
  bool startDurable(const std::string& file);
  std::string name() const override { return "sqlite3"; }
  bool run(const std::vector<std::string>& statements, Rows* rows) override;
  bool load(const std::string& table, const std::vector<Literals>& rows) override;

 private:
  bool exec(const std::string& sql, Rows* rows);
  sqlite3* db_ = nullptr;
  std::string dir_;
};

}  // namespace norvbench

#endif
