// bench/sqlite_engine.cpp -- each statement is prepared from its text, stepped and finalized,
// as a program that sends one statement at a time would.
#include "bench/sqlite_engine.h"

#include <sqlite3.h>

#include "bench/process.h"

namespace norvbench {

SqliteEngine::~SqliteEngine() {
  // The connection closes before its directory is removed. After startDurable `dir_` is empty, so
  // the shared file is left in place.
  if (db_ != nullptr) sqlite3_close(db_);
  if (!dir_.empty()) removeTree(dir_);
}

bool SqliteEngine::start() {
  dir_ = makeTempDir("norv-bench-sqlite");
  if (dir_.empty() || sqlite3_open((dir_ + "/bench.db").c_str(), &db_) != SQLITE_OK) {
    error = "cannot open a sqlite3 database";
    return false;
  }
  return exec("pragma journal_mode=off", nullptr) && exec("pragma synchronous=off", nullptr);
}

bool SqliteEngine::startDurable(const std::string& file) {
  if (sqlite3_open(file.c_str(), &db_) != SQLITE_OK) {
    error = "cannot open " + file;
    return false;
  }
  sqlite3_busy_timeout(db_, 600000);
  return exec("pragma journal_mode=delete", nullptr) && exec("pragma synchronous=full", nullptr);
}

bool SqliteEngine::exec(const std::string& sql, Rows* rows) {
  sqlite3_stmt* stmt = nullptr;
  // One statement is compiled per call; with no tail pointer, text after the first statement would
  // be ignored.
  if (sqlite3_prepare_v2(db_, sql.c_str(), int(sql.size()), &stmt, nullptr) != SQLITE_OK) {
    error = sql.substr(0, 60) + ": " + sqlite3_errmsg(db_);
    return false;
  }
  int rc;
  int columns = sqlite3_column_count(stmt);
  while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) {
    // Unwanted rows are still stepped through, so the statement runs to its end and its cost is
    // the full one.
    if (rows == nullptr) continue;
    std::string row;
    for (int i = 0; i < columns; ++i) {
      if (i > 0) row += '\t';
      const unsigned char* text = sqlite3_column_text(stmt, i);
      // An SQL NULL becomes the word NULL, which in a row looks the same as the text 'NULL'.
      row += text != nullptr ? reinterpret_cast<const char*>(text) : "NULL";
    }
    rows->push_back(std::move(row));
  }
  // Freed before `rc` is judged, so a failed statement is released as well.
  sqlite3_finalize(stmt);
  if (rc != SQLITE_DONE) {
    error = sql.substr(0, 60) + ": " + sqlite3_errmsg(db_);
    return false;
  }
  return true;
}

bool SqliteEngine::run(const std::vector<std::string>& statements, Rows* rows) {
  error.clear();
  for (const std::string& sql : statements) {
    // Rows of successive statements are appended to the same list, and the first failure ends the
    // run.
    if (!exec(sql, rows)) return false;
  }
  return true;
}

// One transaction spans the whole load, though each row is still prepared and run as its own
// INSERT.
bool SqliteEngine::load(const std::string& table, const std::vector<Literals>& rows) {
  if (!exec("begin", nullptr)) return false;
  for (const Literals& row : rows) {
    if (!exec(insertStatement(table, row), nullptr)) return false;
  }
  return exec("commit", nullptr);
}

}  // namespace norvbench
