// tests/reliability/memory_test.cpp -- a server whose address space runs out mid-statement fails
// the statement with an error line and goes on serving; it never ends the process.
#include <gtest/gtest.h>
#include <stdint.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <fstream>
#include <string>
#include <vector>

#include "tests/reliability/reliability_support.h"

namespace {

using norvtest::TestRoot;
using norvtest::TestServer;
using reltest::Row;

// The address sanitizer's shadow memory cannot live under an address-space limit.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kAddressSanitizer = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kAddressSanitizer = true;
#else
constexpr bool kAddressSanitizer = false;
#endif
#else
constexpr bool kAddressSanitizer = false;
#endif

constexpr int kRows = 400000;

// Bytes of the process's address space (VmSize), or 0.
long long addressSpaceOf(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string word;
  while (in >> word) {
    if (word == "VmSize:") {
      long long kb = 0;
      in >> kb;
      return kb * 1024;
    }
  }
  return 0;
}

// Table t (k CHAR(12) PRIMARY KEY, v INT, w CHAR(12)): row n has k "k<n>", v n and w "w<n>".
// Data record: status, then a presence byte and the value of each field (32 bytes); key record:
// status and k's 12 bytes.
void writeTableFiles(const TestRoot& root) {
  std::string data, keys;
  data.reserve(size_t(kRows) * 32);
  keys.reserve(size_t(kRows) * 13);
  for (int n = 0; n < kRows; ++n) {
    std::string k = "k" + std::to_string(n), w = "w" + std::to_string(n);
    k.resize(12, '\0');
    w.resize(12, '\0');
    uint32_t v = uint32_t(n);
    std::string value(4, '\0');
    for (int i = 0; i < 4; ++i) value[size_t(i)] = char((v >> (8 * i)) & 0xff);
    data += std::string("\1\1") + k + "\1" + value + "\1" + w;
    keys += "\1" + k;
  }
  ASSERT_TRUE(norvtest::writeFile(root.file("norvdb/m/t.dat"), data));
  ASSERT_TRUE(norvtest::writeFile(root.file("norvdb/m/t.key"), keys));
}

TEST(MemoryTest, StatementsShortOfMemoryFailAndTheServerStaysUp) {
  if (kAddressSanitizer) GTEST_SKIP() << "the address sanitizer needs an unlimited address space";
  TestRoot root;
  ASSERT_EQ(0, mkdir(root.file("norvdb/m").c_str(), 0700));
  TestServer server;
  ASSERT_TRUE(server.start(root.path())) << server.stderrText();
  {
    auto c = reltest::openClient(server.port, "m");
    ASSERT_TRUE(c);
    ASSERT_EQ("1:\n", c->queryText("create table t (k char(12) primary key, v int, w char(12))"));
  }
  server.stop();
  writeTableFiles(root);
  // Large enough to try an index of every key; the build must run out of memory instead.
  ASSERT_TRUE(server.start(root.path(), {{"NORV_KEY_INDEX_LIMIT", "1000000000"}}))
      << server.stderrText();
  auto c = reltest::openClient(server.port, "m");
  ASSERT_TRUE(c);

  long long used = addressSpaceOf(server.pid());
  ASSERT_GT(used, 0);
  struct rlimit limit = {rlim_t(used + (6 << 20)), rlim_t(used + (6 << 20))};
  ASSERT_EQ(0, prlimit(server.pid(), RLIMIT_AS, &limit, nullptr));

  // Each needs more than the few megabytes left: it answers, with its rows or an error line.
  for (const char* sql : {"select distinct w from t", "select k, w from t order by w desc limit 2",
                          "select v from t where k = 'k399999'", "select distinct v, w from t"}) {
    SCOPED_TRACE(sql);
    std::vector<std::string> reply = c->query(sql);
    ASSERT_FALSE(reply.empty()) << server.stdoutText();
    bool answered = reply[0].compare(0, 3, "-1:") == 0 || reply.back() == "-100:\n";
    EXPECT_TRUE(answered) << reply[0] << server.stderrText() << server.stdoutText();
  }
  // The process goes on: the same client and a new one are served.
  std::vector<Row> rows;
  EXPECT_TRUE(reltest::parseRows(c->query("select v from t where v = 7"), &rows));
  EXPECT_EQ(std::vector<Row>{{"7"}}, rows);
  EXPECT_TRUE(reltest::openClient(server.port, "m"));
  int status = server.stop();
  EXPECT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
}

}  // namespace
