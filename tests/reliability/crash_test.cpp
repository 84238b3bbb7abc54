// tests/reliability/crash_test.cpp -- kill -9 of norvd at random moments while a client writes:
// after each restart every acknowledged insert, update and delete is there, the one statement
// in flight is either wholly there or not at all, its key is usable, and norvcheck finds the
// files clean once the server has loaded the table again and stopped.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "tests/reliability/reliability_support.h"

namespace {

using norvtest::TestRoot;
using norvtest::TestServer;
using reltest::Row;

const int kRounds = 20;

using Value = std::pair<std::string, std::string>;  // v and s as the server prints them
using Model = std::map<int, Value>;

// The statement being sent when the server died: its key and that key's row before and after.
struct InFlight {
  bool active = false;
  int key = 0;
  std::optional<Value> before, after;
};

// norvcheck on the database directory; its exit status (-1 when it could not run) and output.
int runNorvcheck(const std::string& dir, std::string* output) {
  std::string command = std::string(NORVCHECK_PATH) + " '" + dir + "' 2>&1";
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return -1;
  char buf[512];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, pipe)) > 0) output->append(buf, n);
  int status = pclose(pipe);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// One writer's state across the rounds.
struct Writer {
  std::mt19937 rng;
  Model model;
  int nextKey;
  InFlight pending;
};

class CrashTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(0, mkdir(root_.file("norvdb/crash").c_str(), 0700)); }
  void TearDown() override {
    if (server_.running()) server_.stop();
    EXPECT_FALSE(server_.sanitizerReported()) << server_.stderrText();
  }
  void start() {
    ASSERT_TRUE(server_.start(root_.path(), env_)) << server_.stderrText() << server_.stdoutText();
  }

  // The table as the restarted server reads it.
  Model readTable() {
    Model table;
    auto c = reltest::openClient(server_.port, "crash");
    std::vector<Row> rows;
    EXPECT_TRUE(c && reltest::parseRows(c->query("select k, v, s from t"), &rows));
    for (const Row& r : rows) {
      EXPECT_EQ(0u, table.count(std::stoi(r[0]))) << "key " << r[0] << " held twice";
      table[std::stoi(r[0])] = {r[1], r[2]};
    }
    return table;
  }

  // Writes until the connection breaks, keeping `model` to what the server acknowledged.
  void writeUntilKilled(std::mt19937* rng, int* nextKey, Model* model, InFlight* pending,
                        long long* acknowledged) {
    auto c = reltest::openClient(server_.port, "crash", "writer", 5);
    if (!c) return;
    for (;;) {
      int op = int((*rng)() % 10);
      std::string sql;
      InFlight next;
      next.active = true;
      if (op < 5 || model->empty()) {
        next.key = ++*nextKey;
        Value v{std::to_string((*rng)() % 100000), "r" + std::to_string((*rng)() % 1000)};
        sql = "insert into t values (" + std::to_string(next.key) + ", " + v.first + ", '" +
              v.second + "')";
        next.after = v;
      } else {
        auto it = model->begin();
        std::advance(it, (*rng)() % model->size());
        next.key = it->first;
        next.before = it->second;
        if (op < 8) {
          Value v{std::to_string((*rng)() % 100000), it->second.second};
          sql = "update t set v = " + v.first + " where k = " + std::to_string(next.key);
          next.after = v;
        } else {
          sql = "delete from t where k = " + std::to_string(next.key);
        }
      }
      *pending = next;
      std::string reply = c->queryText(sql);
      if (reply.empty()) return;  // the server is gone: the outcome of `sql` is unknown
      ASSERT_EQ("1:\n", reply) << sql;
      if (next.after)
        (*model)[next.key] = *next.after;
      else
        model->erase(next.key);
      pending->active = false;
      ++*acknowledged;
    }
  }

  // kRounds times: `writers` clients write (each its own keys) until the server is killed, then
  // the restarted server must hold exactly what was acknowledged, each statement in flight done
  // or never sent.
  void killRounds(int writers);
  // Settles the writer's statement in flight at the kill against the table the restarted
  // server reads, and brings its model up to date.
  void resolveInFlight(Writer& writer, Model* table, const std::string& findings);

  TestRoot root_;
  TestServer server_;
  norvtest::EnvList env_;
};

void CrashTest::killRounds(int writerCount) {
  start();
  {
    auto c = reltest::openClient(server_.port, "crash");
    ASSERT_TRUE(c);
    ASSERT_EQ("1:\n", c->queryText("create table t (k int primary key, v int, s char(8))"));
  }
  std::vector<Writer> writers;
  for (int w = 0; w < writerCount; ++w)
    writers.push_back({std::mt19937(20261224 + unsigned(w)), {}, w * 1000000, {}});
  std::mt19937 killDelays(20261225);  // this thread's own: the writers draw from theirs meanwhile
  long long acknowledged = 0;
  std::vector<long long> counts(size_t(writerCount), 0);
  int cleanAfterKill = 0;
  for (int round = 0; round < kRounds; round++) {
    SCOPED_TRACE("round " + std::to_string(round));
    std::vector<std::thread> threads;
    for (int w = 0; w < writerCount; ++w) {
      Writer& one = writers[size_t(w)];
      one.pending = InFlight();
      threads.emplace_back([&, w] {
        writeUntilKilled(&one.rng, &one.nextKey, &one.model, &one.pending, &counts[size_t(w)]);
      });
    }
    usleep(useconds_t(5000 + killDelays() % 150000));
    ASSERT_EQ(0, kill(server_.pid(), SIGKILL));
    server_.stop(SIGKILL);  // reaps it
    for (std::thread& t : threads) t.join();
    std::string findings;
    if (runNorvcheck(root_.file("norvdb/crash"), &findings) == 0) cleanAfterKill++;

    start();
    Model table = readTable();
    Model all;
    std::string flights;
    for (Writer& one : writers) {
      if (one.pending.active)
        flights += " in flight: key " + std::to_string(one.pending.key) +
                   (one.pending.before ? (one.pending.after ? " update" : " delete") : " insert") +
                   ";";
      resolveInFlight(one, &table, findings);
      all.insert(one.model.begin(), one.model.end());
    }
    std::string differences;
    for (const auto& [k, v] : all) {
      auto it = table.find(k);
      if (it == table.end())
        differences += " " + std::to_string(k) + " missing;";
      else if (it->second != v)
        differences += " " + std::to_string(k) + " is " + it->second.first + ";";
    }
    for (const auto& [k, v] : table)
      if (all.count(k) == 0) differences += " " + std::to_string(k) + " not acknowledged;";
    ASSERT_TRUE(all == table) << "the table differs from the acknowledged changes: " << all.size()
                              << " rows acknowledged, " << table.size()
                              << " found:" << differences.substr(0, 2000) << flights << findings;
  }
  for (long long n : counts) acknowledged += n;
  server_.stop();
  std::string findings;
  EXPECT_EQ(0, runNorvcheck(root_.file("norvdb/crash"), &findings)) << findings;
  printf(
      "%d kill -9 rounds passed with %d writers, %lld acknowledged changes; norvcheck clean "
      "right after %d of the kills\n",
      kRounds, writerCount, acknowledged, cleanAfterKill);
}

void CrashTest::resolveInFlight(Writer& writer, Model* tablePtr, const std::string& findings) {
  Model& table = *tablePtr;
  Model& model = writer.model;
  InFlight& pending = writer.pending;
  {
    if (pending.active) {
      // The statement in flight counts as done or as never sent, nothing in between.
      auto it = table.find(pending.key);
      std::optional<Value> found;
      if (it != table.end()) found = it->second;
      EXPECT_TRUE(found == pending.before || found == pending.after) << "key " << pending.key;
      if (found)
        model[pending.key] = *found;
      else
        model.erase(pending.key);
      // Its key can be used again at once: no key record survived without its row.
      if (!found) {
        auto c = reltest::openClient(server_.port, "crash");
        ASSERT_TRUE(c);
        EXPECT_EQ("1:\n", c->queryText("insert into t values (" + std::to_string(pending.key) +
                                       ", 1, 'again')"))
            << (pending.before ? "delete" : "insert") << " of key " << pending.key
            << " in flight; norvcheck after the kill:\n"
            << findings << server_.stdoutText();
        model[pending.key] = {"1", "again"};
        table[pending.key] = {"1", "again"};
      }
    }
  }
}

TEST_F(CrashTest, AcknowledgedChangesSurviveKillNine) { killRounds(1); }

// Writers of one table side by side with full sync: their commits share syncs, and each one's
// table writes wait for its sync while the next writer builds on them.
TEST_F(CrashTest, SideBySideDurableWritersSurviveKillNine) {
  env_ = {{"NORV_SYNC", "full"}, {"NORV_WORKERS", "4"}};
  killRounds(4);
}

// A DROP DATABASE commits by renaming the directory to norvdb/.dropped.<db>, then removes its
// files. A crash after the rename leaves that directory, whole or partly emptied: the next
// start-up removes it before it listens, and the name serves a new, empty database.
TEST_F(CrashTest, StartUpFinishesAnInterruptedDropDatabase) {
  struct Case {
    const char* what;
    std::vector<std::string> removedBeforeCrash;  // files of the table already gone
  } cases[] = {
      {"crash right after the rename", {}},
      {"crash part-way through the removal", {"t.def", "t.dat"}},
      {"crash with only the journal left", {"t.def", "t.dat", "t.key", "t.stk"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The client's user is the server's own, which may administer databases.
    auto startAsOwner = [&] {
      ASSERT_TRUE(server_.start(root_.path(), {{"USER", "tester"}})) << server_.stderrText();
    };
    startAsOwner();
    {
      auto admin = reltest::openClient(server_.port, "crash");
      ASSERT_TRUE(admin);
      ASSERT_EQ("-100:\n", admin->requestText(7, "gone"));
      auto g = reltest::openClient(server_.port, "gone");
      ASSERT_TRUE(g);
      ASSERT_EQ("1:\n", g->queryText("create table t (k int primary key, v int)"));
      ASSERT_EQ("1:\n", g->queryText("insert into t values (1, 2)"));
      ASSERT_EQ("1:\n", g->queryText("update t set v = 3 where v = 2"));  // writes the journal
    }
    server_.stop(SIGKILL);
    std::string dropped = root_.file("norvdb/.dropped.gone");
    ASSERT_EQ(0, rename(root_.file("norvdb/gone").c_str(), dropped.c_str()));
    for (const std::string& file : c.removedBeforeCrash) {
      ASSERT_EQ(0, unlink((dropped + "/" + file).c_str())) << file;
    }

    startAsOwner();  // returns once the server listens
    struct stat st;
    EXPECT_NE(0, stat(dropped.c_str(), &st)) << "the dropped directory is still there";
    auto admin = reltest::openClient(server_.port, "crash");
    ASSERT_TRUE(admin);
    EXPECT_EQ((std::vector<std::string>{"5:crash\n", "-100:\n"}), admin->request(4));
    EXPECT_EQ("-1:Unknown database \"gone\"\n", admin->requestText(2, "gone"));
    ASSERT_EQ("-100:\n", admin->requestText(7, "gone"));
    auto g = reltest::openClient(server_.port, "gone");
    ASSERT_TRUE(g);
    EXPECT_EQ("-100:\n", g->requestText(5));  // no tables
    ASSERT_EQ("-100:\n", admin->requestText(8, "gone"));
    server_.stop();
  }
}

}  // namespace
