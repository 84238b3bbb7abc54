// bench/engine.cpp -- statement texts every engine shares.
#include "bench/engine.h"

#include <strings.h>

namespace norvbench {

std::string insertStatement(const std::string& table, const Literals& row) {
  std::string sql = "insert into " + table + " values (";
  // Values go in as they stand, so strings must arrive already quoted: {"1", "'a'"} for table t
  // gives insert into t values (1, 'a').
  for (size_t i = 0; i < row.size(); ++i) sql += (i ? ", " : "") + row[i];
  return sql + ")";
}

bool isSelect(const std::string& sql) { return strncasecmp(sql.c_str(), "select", 6) == 0; }

}  // namespace norvbench
