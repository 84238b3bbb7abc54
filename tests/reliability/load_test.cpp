// tests/reliability/load_test.cpp -- 24 clients at once (the server's connection limit), each
// inserting, reading by key, updating and deleting rows of its own in one shared table and
// checking every reply against its own model of those rows; at the end the table holds exactly
// the union of the models. Prints the statements per second the server sustained. And the 24
// may all connect at the same moment.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <stdio.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/reliability/reliability_support.h"

namespace {

using norvtest::TestRoot;
using norvtest::TestServer;
using reltest::Row;

const int kClients = 24;
const int kStatementsPerClient = 800;
const std::string kDuplicate = "-1:Non unique key value in field 'k'\n";

struct Model {
  std::map<int, std::pair<int, std::string>> rows;  // key -> (v, s)
};

// One client's run. Returns "" or a description of the first disagreement.
std::string runClient(norvtest::TestClient* c, int id, long long* statements, Model* out) {
  std::mt19937 rng(1000 + id);
  Model& model = *out;
  int nextKey = 0;
  auto keyOf = [&](int n) { return id * 100000 + n; };
  auto someKey = [&]() -> int {  // an existing key when there is one, else a fresh one
    if (model.rows.empty() || rng() % 8 == 0) return keyOf(nextKey + 1 + int(rng() % 5));
    auto it = model.rows.begin();
    std::advance(it, rng() % model.rows.size());
    return it->first;
  };
  auto fail = [&](const std::string& sql, const std::string& got) {
    return "client " + std::to_string(id) + ": " + sql + " -> " + got.substr(0, 200);
  };
  for (int step = 0; step < kStatementsPerClient; step++) {
    int op = int(rng() % 100);
    std::string sql, want, got;
    if (op < 35) {  // insert, now and then a key already taken
      bool again = !model.rows.empty() && rng() % 10 == 0;
      int k = again ? someKey() : keyOf(++nextKey);
      int v = int(rng() % 1000);
      std::string s = "s" + std::to_string(rng() % 100000);
      sql = "insert into t values (" + std::to_string(k) + ", " + std::to_string(id) + ", " +
            std::to_string(v) + ", '" + s + "')";
      bool exists = model.rows.count(k) > 0;
      want = exists ? kDuplicate : "1:\n";
      got = c->queryText(sql);
      if (!exists) model.rows[k] = {v, s};
    } else if (op < 65) {  // keyed read
      int k = someKey();
      sql = "select v, s from t where k = " + std::to_string(k);
      std::vector<Row> rows;
      if (!reltest::parseRows(c->query(sql), &rows)) return fail(sql, "no result");
      std::vector<Row> expected;
      auto it = model.rows.find(k);
      if (it != model.rows.end())
        expected.push_back({std::to_string(it->second.first), it->second.second});
      (*statements)++;
      if (rows != expected)
        return fail(sql, rows.empty() ? "no row" : rows[0][0] + "|" + rows[0][1]);
      continue;
    } else if (op < 85) {  // update by key
      int k = someKey();
      int v = int(rng() % 1000);
      sql = "update t set v = " + std::to_string(v) + " where k = " + std::to_string(k);
      want = "1:\n";
      got = c->queryText(sql);
      auto it = model.rows.find(k);
      if (it != model.rows.end()) it->second.first = v;
    } else if (op < 97) {  // delete by key
      int k = someKey();
      sql = "delete from t where k = " + std::to_string(k);
      want = "1:\n";
      got = c->queryText(sql);
      model.rows.erase(k);
    } else {  // all of this client's rows
      sql = "select k, v, s from t where owner = " + std::to_string(id) + " order by k";
      std::vector<Row> rows, expected;
      if (!reltest::parseRows(c->query(sql), &rows)) return fail(sql, "no result");
      for (const auto& [k, vs] : model.rows)
        expected.push_back({std::to_string(k), std::to_string(vs.first), vs.second});
      (*statements)++;
      if (rows != expected) return fail(sql, std::to_string(rows.size()) + " rows");
      continue;
    }
    (*statements)++;
    if (got != want) return fail(sql, got);
  }
  return "";
}

TEST(LoadTest, TwentyFourClientsEachKeepTheirOwnRows) {
  TestRoot root;
  TestServer server;
  ASSERT_EQ(0, mkdir(root.file("norvdb/load").c_str(), 0700));
  ASSERT_TRUE(server.start(root.path())) << server.stderrText();
  // All connections are open before any client starts (24 is the server's limit, so none may be
  // spent on a separate set-up connection the server has not yet closed); the first makes the
  // table.
  std::vector<std::unique_ptr<norvtest::TestClient>> clients;
  for (int id = 0; id < kClients; id++) {
    std::string why;
    clients.push_back(
        reltest::openClient(server.port, "load", "client" + std::to_string(id), 30, &why));
    ASSERT_TRUE(clients.back()) << "client " << id << ": " << why;
  }
  ASSERT_EQ("1:\n", clients[0]->queryText(
                        "create table t (k int primary key, owner int, v int, s char(12))"));

  std::vector<std::string> outcomes(kClients);
  std::vector<long long> counts(kClients, 0);
  std::vector<Model> models(kClients);
  std::vector<std::thread> threads;
  double start = reltest::nowSeconds();
  for (int id = 0; id < kClients; id++)
    threads.emplace_back(
        [&, id] { outcomes[id] = runClient(clients[id].get(), id, &counts[id], &models[id]); });
  for (auto& t : threads) t.join();
  double seconds = reltest::nowSeconds() - start;
  long long total = 0;
  for (int id = 0; id < kClients; id++) {
    EXPECT_EQ("", outcomes[id]);
    total += counts[id];
  }
  printf("%d clients, %lld statements in %.2f s: %.0f statements per second\n", kClients, total,
         seconds, double(total) / seconds);

  // The whole table is exactly the union of the models: nothing lost, nothing doubled.
  std::vector<Row> expected, rows;
  for (int id = 0; id < kClients; id++)
    for (const auto& [k, vs] : models[id].rows)
      expected.push_back(
          {std::to_string(k), std::to_string(id), std::to_string(vs.first), vs.second});
  ASSERT_TRUE(
      reltest::parseRows(clients[0]->query("select k, owner, v, s from t order by k"), &rows));
  EXPECT_EQ(expected.size(), rows.size());
  EXPECT_TRUE(expected == rows) << "the table differs from the clients' models";
  server.stop();
  EXPECT_FALSE(server.sanitizerReported()) << server.stderrText();
}

// How many of `clients` the kernel holds fully established on the server's side of `port`
// (state ESTABLISHED in /proc/net/tcp, local port `port`, remote port one of the clients'), so
// that other tests' sockets that happen to use the same port number are not counted.
int establishedToPort(int port, const std::vector<std::unique_ptr<norvtest::TestClient>>& clients) {
  std::set<std::string> remotes;
  for (const auto& c : clients) {
    struct sockaddr_in addr;
    socklen_t len = sizeof addr;
    if (getsockname(c->fd(), reinterpret_cast<struct sockaddr*>(&addr), &len) != 0) continue;
    char text[8];
    snprintf(text, sizeof text, ":%04X", ntohs(addr.sin_port));
    remotes.insert(text);
  }
  std::ifstream table("/proc/net/tcp");
  std::string line;
  std::getline(table, line);  // header
  char want[8];
  snprintf(want, sizeof want, ":%04X", port);
  auto portOf = [](const std::string& address) {
    return address.size() >= 5 ? address.substr(address.size() - 5) : std::string();
  };
  // A set, not a count: the kernel may show a socket twice when the table changes while it is
  // being read (other tests open and close connections all the time).
  std::set<std::string> established;
  while (std::getline(table, line)) {
    std::istringstream fields(line);
    std::string slot, local, remote, state;
    fields >> slot >> local >> remote >> state;
    if (portOf(local) == want && remotes.count(portOf(remote)) > 0 && state == "01")
      established.insert(portOf(remote));
  }
  return static_cast<int>(established.size());
}

// Every client the server admits may connect at the same moment: while the server is held
// stopped, the kernel completes and queues all 24 connections, and each is greeted once the
// server goes on (a short accept queue would leave some waiting for handshake retries).
TEST(LoadTest, TwentyFourClientsConnectingAtOnceAreAllQueued) {
  TestRoot root;
  TestServer server;
  ASSERT_EQ(0, mkdir(root.file("norvdb/load").c_str(), 0700));
  ASSERT_TRUE(server.start(root.path())) << server.stderrText();
  ASSERT_EQ(0, kill(server.pid(), SIGSTOP));
  std::vector<std::unique_ptr<norvtest::TestClient>> clients;
  for (int i = 0; i < kClients; i++) {
    clients.push_back(std::make_unique<norvtest::TestClient>());
    ASSERT_TRUE(clients.back()->connect(server.port, 30));
  }
  int queued = 0;
  for (int tries = 0; tries < 200 && queued < kClients; tries++) {
    usleep(10000);
    queued = establishedToPort(server.port, clients);
  }
  EXPECT_EQ(kClients, queued);
  ASSERT_EQ(0, kill(server.pid(), SIGCONT));
  for (int i = 0; i < kClients; i++) {
    EXPECT_TRUE(clients[size_t(i)]->handshake("c" + std::to_string(i))) << i;
    EXPECT_EQ("1:\n", clients[size_t(i)]->requestText(2, "load")) << i;
  }
  server.stop();
  EXPECT_FALSE(server.sanitizerReported()) << server.stderrText();
}

}  // namespace
