// tests/reliability/reliability_support.h -- what the reliability tests share: a server on a
// fresh root with one database, clients on it, and SELECT replies turned into rows.
#ifndef NORV_TESTS_RELIABILITY_RELIABILITY_SUPPORT_H
#define NORV_TESTS_RELIABILITY_RELIABILITY_SUPPORT_H

#include <sys/stat.h>
#include <time.h>

#include <memory>
#include <string>
#include <vector>

#include "tests/support/server_harness.h"

namespace reltest {

using Row = std::vector<std::string>;

// The rows of a SELECT reply: the packets between the header and the first "-100:\n", each
// "<len>:<text>" per field ("-2:" for an empty field, given back as "NULL"). False when the
// reply is not a complete result.
inline bool parseRows(const std::vector<std::string>& packets, std::vector<Row>* rows) {
  rows->clear();
  if (packets.empty() || packets[0].compare(0, 2, "1:") != 0 || packets[0] == "1:\n") return false;
  for (size_t i = 1; i < packets.size(); i++) {
    const std::string& p = packets[i];
    if (p == "-100:\n") return true;
    Row row;
    size_t at = 0;
    while (at < p.size() && p[at] != '\n') {
      if (p.compare(at, 3, "-2:") == 0) {
        row.push_back("NULL");
        at += 3;
        continue;
      }
      size_t colon = p.find(':', at);
      if (colon == std::string::npos) return false;
      size_t length = std::stoul(p.substr(at, colon - at));
      if (colon + 1 + length > p.size()) return false;
      row.push_back(p.substr(colon + 1, length));
      at = colon + 1 + length;
    }
    rows->push_back(row);
  }
  return false;
}

inline double nowSeconds() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
}

// A client of `port` as `user` with database `db` selected, or null when any step failed; then
// *why (when given) names the step and what came back.
inline std::unique_ptr<norvtest::TestClient> openClient(int port, const std::string& db,
                                                        const std::string& user = "tester",
                                                        int timeoutSec = 30,
                                                        std::string* why = nullptr) {
  auto c = std::make_unique<norvtest::TestClient>();
  double start = nowSeconds();
  auto fail = [&](const std::string& step) {
    if (why)
      *why = step + " failed after " + std::to_string(nowSeconds() - start) + " s (greeting \"" +
             c->greeting + "\")";
    return nullptr;
  };
  if (!c->connect(port, timeoutSec)) return fail("connect");
  if (!c->handshake(user)) return fail("handshake");
  std::string selected = c->requestText(2, db);
  if (selected != "1:\n") return fail("select database (" + selected + ")");
  return c;
}

}  // namespace reltest

#endif
