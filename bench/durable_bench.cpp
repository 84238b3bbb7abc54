// bench/durable_bench.cpp -- durable writes: norvd under NORV_SYNC=full against PostgreSQL
// (fsync=on, synchronous_commit=on) and sqlite3 (synchronous=FULL, journal_mode=DELETE, its
// default), all on the disk file system under /tmp. Prints figures; asserts nothing.
//
//   norv_durable_bench [--rows N] [--norvd PATH] [--no-postgres] [--no-sqlite]
//
// Workloads, each as N statements: INSERT of new keyed rows, UPDATE of one row by key, DELETE of
// one row by key -- sent one at a time by one client, then spread over 24 clients at once
// (each its own connection and keys). Then norvd under NORV_SYNC=off: the same one-client
// workloads, and a 100,000-row UPDATE that succeeds against one whose time runs out, showing
// how long the undo of a failed statement takes next to the statement's own run.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bench/pipe_engine.h"
#include "bench/postgres_cluster.h"
#include "bench/process.h"
#include "tests/support/server_harness.h"
#ifdef NORV_BENCH_HAVE_SQLITE3
#include "bench/sqlite_engine.h"
#endif

namespace {

using norvbench::Engine;
using norvbench::Rows;

const int kClients = 24;

// One connection to a norvd, as an engine.
class NorvdClient : public Engine {
 public:
  explicit NorvdClient(int port) {
    // The server takes 24 clients; a slot freed by a client just gone may take a moment.
    for (int attempt = 0; attempt < 100 && !ok_; ++attempt) {
      if (attempt > 0) {
        c_.close();
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      }
      ok_ = c_.connect(port) && c_.handshake("bench") && c_.requestText(2, "bench") == "1:\n";
    }
  }
  bool ok() const { return ok_; }
  std::string name() const override { return "norvd"; }
  bool run(const std::vector<std::string>& statements, Rows*) override {
    for (const std::string& sql : statements) {
      std::string reply = c_.queryText(sql);
      if (reply.compare(0, 3, "-1:") == 0 || reply.empty()) {
        error = sql + ": " + reply;
        return false;
      }
    }
    return true;
  }
  bool load(const std::string&, const std::vector<norvbench::Literals>&) override { return false; }

 private:
  norvtest::TestClient c_;
  bool ok_ = false;
};

using MakeClient = std::function<std::unique_ptr<Engine>()>;

std::string insertSql(int k) {
  return "insert into d values (" + std::to_string(k) + ", " + std::to_string(k % 97) + ", 'row " +
         std::to_string(k) + "')";
}

// Statements per second of `rows` statements made by `make(k)` for k in [0, rows), over
// `clients` connections at once (each a contiguous share of the keys).
double rate(const MakeClient& client, int clients, int rows,
            const std::function<std::string(int)>& make) {
  std::vector<std::unique_ptr<Engine>> engines;
  for (int i = 0; i < clients; ++i) engines.push_back(client());
  std::vector<std::vector<std::string>> work(static_cast<size_t>(clients));
  for (int k = 0; k < rows; ++k) work[size_t(k % clients)].push_back(make(k));
  std::vector<std::thread> threads;
  std::atomic<bool> failed{false};
  double began = norvbench::nowSeconds();
  for (int i = 0; i < clients; ++i) {
    threads.emplace_back([&, i] {
      if (!engines[size_t(i)]->run(work[size_t(i)], nullptr)) {
        fprintf(stderr, "%s: %s\n", engines[size_t(i)]->name().c_str(),
                engines[size_t(i)]->error.c_str());
        failed = true;
      }
    });
  }
  for (std::thread& t : threads) t.join();
  double took = norvbench::nowSeconds() - began;
  return failed ? -1 : rows / took;
}

struct Figures {
  std::map<std::string, double> byWorkload;
};

// The three workloads, one client then 24, on a fresh table.
Figures measure(const MakeClient& client, const std::string& ddl, int rows) {
  Figures f;
  {
    std::unique_ptr<Engine> admin = client();
    admin->run({"drop table if exists d"}, nullptr);
    admin->run({ddl}, nullptr);
  }
  for (int clients : {1, kClients}) {
    std::string tag = clients == 1 ? " (1 client)" : " (24 clients)";
    int base = clients == 1 ? 0 : rows;
    f.byWorkload["INSERT" + tag] =
        rate(client, clients, rows, [&](int k) { return insertSql(base + k); });
    f.byWorkload["keyed UPDATE" + tag] = rate(client, clients, rows, [&](int k) {
      return "update d set v = " + std::to_string(k) + " where k = " + std::to_string(base + k);
    });
    f.byWorkload["keyed DELETE" + tag] = rate(client, clients, rows, [&](int k) {
      return "delete from d where k = " + std::to_string(base + k);
    });
  }
  return f;
}

const char kNorvDdl[] = "create table d (k int primary key, v int, s char(20))";

}  // namespace

int main(int argc, char** argv) {
  int rows = 2400;
  std::string norvd = NORVD_PATH;
  bool postgres = true, sqlite = true;
  for (int i = 1; i < argc; ++i) {
    if (strcmp(argv[i], "--rows") == 0 && i + 1 < argc) {
      rows = atoi(argv[++i]);
    } else if (strcmp(argv[i], "--norvd") == 0 && i + 1 < argc) {
      norvd = argv[++i];
    } else if (strcmp(argv[i], "--no-postgres") == 0) {
      postgres = false;
    } else if (strcmp(argv[i], "--no-sqlite") == 0) {
      sqlite = false;
    } else {
      fprintf(stderr,
              "usage: norv_durable_bench [--rows N] [--norvd PATH] [--no-postgres] "
              "[--no-sqlite]\n");
      return 2;
    }
  }
  std::vector<std::pair<std::string, Figures>> results;

  for (const char* sync : {"full", "off"}) {
    norvtest::TestRoot root;
    mkdir(root.file("norvdb/bench").c_str(), 0700);
    norvtest::TestServer server;
    if (!server.start(root.path(), {{"NORV_SYNC", sync}}, norvd)) {
      fprintf(stderr, "norvd did not start: %s\n", server.stderrText().c_str());
      return 1;
    }
    int port = server.port;
    MakeClient client = [port] { return std::unique_ptr<Engine>(new NorvdClient(port)); };
    results.push_back({std::string("norvd NORV_SYNC=") + sync, measure(client, kNorvDdl, rows)});
    if (strcmp(sync, "off") == 0) {
      // A 100,000-row UPDATE that runs through, against one stopped by its time limit half-way
      // (the limit covers the pass over the rows; the undo comes after it).
      std::unique_ptr<Engine> c = client();
      std::vector<std::string> load;
      for (int k = 0; k < 100000; ++k) load.push_back(insertSql(k));
      c->run(load, nullptr);
      double began = norvbench::nowSeconds();
      c->run({"update d set v = 1, s = 'changed'"}, nullptr);
      double ran = norvbench::nowSeconds() - began;
      server.stop();
      norvtest::TestServer limited;
      char limit[32];
      snprintf(limit, sizeof limit, "%.3f", ran * 0.5);
      limited.start(root.path(), {{"NORV_SYNC", sync}, {"NORV_STATEMENT_TIMEOUT", limit}}, norvd);
      int lport = limited.port;
      NorvdClient l(lport);
      began = norvbench::nowSeconds();
      bool done = l.run({"update d set v = 2, s = 'again'"}, nullptr);
      double failed = norvbench::nowSeconds() - began;
      printf(
          "100,000-row UPDATE: ran in %.3f s; with a %s s limit it %s after %.3f s, so its "
          "undo took %.3f s\n",
          ran, limit, done ? "finished (no undo)" : "failed", failed, failed - ran * 0.5);
      limited.stop();
    } else {
      server.stop();
    }
  }

  if (postgres) {
    std::string bin = norvbench::PostgresCluster::findBinDir(), why;
    norvbench::PostgresCluster cluster;
    if (bin.empty() || !cluster.start(bin, &why, true)) {
      fprintf(stderr, "PostgreSQL skipped: %s\n", bin.empty() ? "no server programs" : why.c_str());
    } else {
      norvbench::PipeProgram psql = cluster.psql();
      MakeClient client = [psql] {
        auto e = std::make_unique<norvbench::PipeEngine>(psql, 600);
        e->start();
        return std::unique_ptr<Engine>(std::move(e));
      };
      results.push_back({"PostgreSQL fsync=on", measure(client,
                                                        "create table d (k int primary "
                                                        "key, v int, s varchar(20))",
                                                        rows)});
    }
  }
#ifdef NORV_BENCH_HAVE_SQLITE3
  if (sqlite) {
    std::string dir = norvbench::makeTempDir("norv-durable-sqlite");
    std::string file = dir + "/bench.db";
    MakeClient client = [file] {
      auto e = std::make_unique<norvbench::SqliteEngine>();
      e->startDurable(file);
      return std::unique_ptr<Engine>(std::move(e));
    };
    results.push_back({"sqlite3 synchronous=FULL", measure(client, kNorvDdl, rows)});
    norvbench::removeTree(dir);
  }
#else
  (void)sqlite;
#endif

  // The table: statements per second, and norvd's ratio to each peer.
  printf("\n| workload (%d statements) |", rows);
  for (const auto& r : results) printf(" %s |", r.first.c_str());
  printf(" full / PostgreSQL |\n|---|");
  for (size_t i = 0; i <= results.size(); ++i) printf("---|");
  printf("\n");
  for (const auto& w : results.front().second.byWorkload) {
    printf("| %s |", w.first.c_str());
    double pg = -1;
    for (const auto& r : results) {
      double v = r.second.byWorkload.at(w.first);
      if (r.first.compare(0, 10, "PostgreSQL") == 0) pg = v;
      printf(" %.0f/s |", v);
    }
    if (pg > 0) {
      printf(" %.2f |\n", w.second / pg);
    } else {
      printf(" - |\n");
    }
  }
  return 0;
}
