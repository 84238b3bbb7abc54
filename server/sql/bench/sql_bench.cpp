// server/sql/bench/sql_bench.cpp -- statements parsed per second by the SQL front end.
//
// Parses a SELECT with 20 conditions and a CREATE TABLE with 75 columns over and over (lexer,
// grammar, construction and norvClean; no handler runs) and prints the rate of each.
#include <stdio.h>
#include <time.h>

#include <string>

#include "server/records/query.h"
#include "server/sql/lexer.h"
#include "server/sql/parser.h"

namespace {

double nowSec() {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return (double)ts.tv_sec + (double)ts.tv_nsec / 1e9;
}

std::string selectWithConditions(int count) {
  std::string sql = "select e.name, e.salary, d.title from emp e, dept d where ";
  for (int i = 0; i < count; ++i) {
    if (i > 0) sql += (i % 3 == 0) ? " or " : " and ";
    switch (i % 4) {
      case 0:
        sql += "e.f" + std::to_string(i) + " = " + std::to_string(i * 17);
        break;
      case 1:
        sql += "e.name like 'ab\\'c%'";
        break;
      case 2:
        sql += "d.v" + std::to_string(i) + " >= 12.5";
        break;
      default:
        sql += "e.dept = d.id";
        break;
    }
  }
  return sql + " order by e.name, e.salary desc limit 100";
}

std::string createWithColumns(int count) {
  std::string sql = "create table wide (";
  for (int i = 0; i < count; ++i) {
    if (i > 0) sql += ", ";
    sql += "column_" + std::to_string(i);
    switch (i % 3) {
      case 0:
        sql += i == 0 ? " int not null primary key" : " int";
        break;
      case 1:
        sql += " char(40) not null";
        break;
      default:
        sql += " real";
        break;
    }
  }
  return sql + ")";
}

const ParserHooks NO_HOOKS = {nullptr, nullptr};

void measure(const char* label, const std::string& sql) {
  Statement stmt;
  if (norvParse(&stmt, sql.c_str(), NO_HOOKS) != 0) {
    printf("%s: statement refused\n", label);
    return;
  }
  long count = 0;
  double start = nowSec(), elapsed = 0;
  while (elapsed < 1.0) {
    for (int i = 0; i < 1000; ++i) norvParse(&stmt, sql.c_str(), NO_HOOKS);
    count += 1000;
    elapsed = nowSec() - start;
  }
  printf("%-34s %10.0f statements/s  (%zu bytes each)\n", label, (double)count / elapsed,
         sql.size());
}

}  // namespace

// With an argument "select" or "create" only that statement is measured.
int main(int argc, char** argv) {
  std::string only = argc > 1 ? argv[1] : "";
  if (only.empty() || only == "select") {
    measure("SELECT with 20 conditions:", selectWithConditions(20));
  }
  if (only.empty() || only == "create") {
    measure("CREATE TABLE with 75 columns:", createWithColumns(75));
  }
  return 0;
}
