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

class CrashTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(0, mkdir(root_.file("norvdb/crash").c_str(), 0700)); }
  void TearDown() override {
    if (server_.running()) server_.stop();
    EXPECT_FALSE(server_.sanitizerReported()) << server_.stderrText();
  }
  void start() {
    ASSERT_TRUE(server_.start(root_.path())) << server_.stderrText() << server_.stdoutText();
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

  TestRoot root_;
  TestServer server_;
};

TEST_F(CrashTest, AcknowledgedChangesSurviveKillNine) {
  start();
  {
    auto c = reltest::openClient(server_.port, "crash");
    ASSERT_TRUE(c);
    ASSERT_EQ("1:\n", c->queryText("create table t (k int primary key, v int, s char(8))"));
  }
  std::mt19937 rng(20261224);         // the writer's
  std::mt19937 killDelays(20261225);  // this thread's own: the writer draws from rng meanwhile
  Model model;
  int nextKey = 0;
  long long acknowledged = 0;
  int cleanAfterKill = 0;
  for (int round = 0; round < kRounds; round++) {
    SCOPED_TRACE("round " + std::to_string(round));
    InFlight pending;
    std::thread writer([&] { writeUntilKilled(&rng, &nextKey, &model, &pending, &acknowledged); });
    usleep(useconds_t(5000 + killDelays() % 150000));
    ASSERT_EQ(0, kill(server_.pid(), SIGKILL));
    server_.stop(SIGKILL);  // reaps it
    writer.join();
    std::string findings;
    if (runNorvcheck(root_.file("norvdb/crash"), &findings) == 0) cleanAfterKill++;

    start();
    Model table = readTable();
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
    ASSERT_TRUE(model == table) << "the table differs from the acknowledged changes: "
                                << model.size() << " rows acknowledged, " << table.size()
                                << " found";
  }
  server_.stop();
  std::string findings;
  EXPECT_EQ(0, runNorvcheck(root_.file("norvdb/crash"), &findings)) << findings;
  printf(
      "%d kill -9 rounds passed, %lld acknowledged changes, %zu rows at the end; norvcheck "
      "clean right after %d of the kills\n",
      kRounds, acknowledged, model.size(), cleanAfterKill);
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
