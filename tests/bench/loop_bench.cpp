// tests/bench/loop_bench.cpp -- round trips per second through norvd's connection loop, and the
// server's resident memory before and after a long run of commands.
//
// The command is one the loop answers itself (an unknown code), so the figures show the cost of
// the wait, the packet layer and the dispatch, not of any statement.
#include <stdio.h>
#include <time.h>

#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/server_harness.h"

namespace {

double seconds() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return ts.tv_sec + ts.tv_nsec / 1e9;
}

long rssKb(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string key;
  while (in >> key) {
    if (key == "VmRSS:") {
      long kb = 0;
      in >> kb;
      return kb;
    }
  }
  return -1;
}

// Each client runs `perClient` round trips on its own thread; returns round trips per second.
double roundTrips(int port, int clients, int perClient) {
  std::vector<std::unique_ptr<norvtest::TestClient>> conns;
  for (int i = 0; i < clients; ++i) {
    conns.push_back(std::make_unique<norvtest::TestClient>());
    if (!conns.back()->connect(port) || !conns.back()->handshake("bench")) return 0;
  }
  double start = seconds();
  std::vector<std::thread> threads;
  for (auto& c : conns) {
    threads.emplace_back([&c, perClient] {
      for (int i = 0; i < perClient; ++i) c->request(0);
    });
  }
  for (auto& t : threads) t.join();
  return clients * perClient / (seconds() - start);
}

}  // namespace

int main() {
  norvtest::TestRoot root;
  norvtest::TestServer server;
  if (!server.start(root.path())) {
    fprintf(stderr, "norvd did not start\n");
    return 1;
  }
  long rssStart = rssKb(server.pid());
  printf("round trips/s, 1 client:   %.0f\n", roundTrips(server.port, 1, 20000));
  printf("round trips/s, 24 clients: %.0f\n", roundTrips(server.port, 24, 2000));
  printf("resident memory after start-up:       %ld kB\n", rssStart);
  roundTrips(server.port, 4, 25000);  // 100,000 more commands
  printf("resident memory after 100,000 commands: %ld kB\n", rssKb(server.pid()));
  server.stop();
  return 0;
}
