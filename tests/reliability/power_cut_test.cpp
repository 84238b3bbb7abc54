// tests/reliability/power_cut_test.cpp -- a simulated power cut under NORV_SYNC=full.
//
// A forked child runs a mixed workload in-process with the storage layer's system calls routed
// through a model of the disk: every write and truncation since the file's last sync is held.
// At a chosen write the machine stops: each held operation is kept, dropped or (a write) torn
// at a 512-byte sector boundary, independently, and the files are left as that disk would hold
// them. A fresh norvd then starts on them (after norvcheck --repair has finished the journal, for
// every other cut). Every acknowledged statement must be there, the one
// in flight wholly or not at all, the server must serve, and norvcheck must find the files clean.
// The machine is cut at every write of the workload in turn; a printed seed decides what each
// cut keeps (NORV_POWER_CUT_SEED repeats a run).
#include <fcntl.h>
#include <sys/wait.h>

#include <algorithm>
#include <random>
#include <sstream>

#include "server/acl/acl.h"
#include "server/query/tests/statement_test_support.h"
#include "server/storage/tests/storage_test_support.h"
#include "tests/support/run_program.h"
#include "tests/support/server_harness.h"

namespace {

using storage_test::StatementTest;
namespace fs = std::filesystem;

// ---- the workload ----

std::vector<std::string> workload() {
  std::vector<std::string> sql = {"create table k (id int primary key, v int, s char(40))",
                                  "create table u (a int, b char(30))"};
  for (int i = 0; i < 16; ++i) {
    sql.push_back("insert into k values (" + std::to_string(i) + ", " + std::to_string(i % 3) +
                  ", 'row " + std::to_string(i) + "')");
    if (i % 2 == 0) {
      sql.push_back("insert into u values (" + std::to_string(i) + ", 'u" + std::to_string(i) +
                    "')");
    }
  }
  for (const char* s :
       {"update k set v = 7, s = 'seven' where v = 1", "delete from k where v = 2",
        "insert into k values (100, 5, 'reuses a hole')",
        "insert into k values (101, 5, 'reuses another')", "update u set b = 'changed' where a < 8",
        "delete from u where a > 9", "insert into u values (50, 'hole')",
        "create table t2 (x int primary key, y char(10))", "insert into t2 values (1, 'one')",
        "insert into t2 values (2, 'two')", "update k set id = 200 where id = 0", "drop table t2",
        "delete from k where id = 3", "update k set s = 'all rows'",
        "insert into u values (51, 'after')", "delete from u"}) {
    sql.push_back(s);
  }
  return sql;
}

// ---- the disk model ----

struct HeldOp {
  bool truncate = false;
  off_t at = 0;  // truncate: the new length
  std::string bytes;
};

struct SimFile {
  std::string durable;  // what the disk holds lastingly
  std::vector<HeldOp> held;
};

std::map<std::string, SimFile> simFiles;
std::map<int, std::string> simPaths;
long writesSoFar = 0;
long cutAt = -1;        // the write at which the machine stops; -1 never
std::mt19937 crashRng;  // decides each held operation's fate
unsigned cutSeed = 0;

std::string normalized(const char* path) {
  std::string p = path;
  while (p.compare(0, 2, "./") == 0) p.erase(0, 2);
  return p;
}

std::string wholeFile(int fd) {
  std::string out;
  char buf[65536];
  for (off_t at = 0;; at += 65536) {
    ssize_t got = ::pread(fd, buf, sizeof buf, at);
    if (got <= 0) break;
    out.append(buf, size_t(got));
  }
  return out;
}

void overlay(std::string* image, off_t at, const std::string& bytes) {
  size_t end = size_t(at) + bytes.size();
  if (image->size() < end) image->resize(end, '\0');
  image->replace(size_t(at), bytes.size(), bytes);
}

// The machine stops: the files become what the disk would hold.
[[noreturn]] void powerCut() {
  for (auto& entry : simFiles) {
    std::string image = entry.second.durable;
    for (const HeldOp& op : entry.second.held) {
      int fate = int(crashRng() % 3);  // 0 kept, 1 dropped, 2 torn
      if (fate == 1) continue;
      if (op.truncate) {
        image.resize(size_t(op.at), '\0');
        continue;
      }
      std::string bytes = op.bytes;
      if (fate == 2) {
        off_t boundary = (op.at / 512 + 1) * 512;
        off_t sectors = (op.at + off_t(bytes.size()) - boundary) / 512 + 1;
        off_t keep = boundary - op.at + off_t(crashRng() % uint32_t(sectors)) * 512;
        if (keep < off_t(bytes.size())) bytes.resize(size_t(keep));
      }
      overlay(&image, op.at, bytes);
    }
    int fd = ::open(entry.first.c_str(), O_WRONLY | O_TRUNC);
    if (fd < 0) continue;
    if (::write(fd, image.data(), image.size()) != ssize_t(image.size())) _exit(3);
    ::close(fd);
  }
  _exit(0);
}

int simOpen(const char* path, int flags, mode_t mode) {
  int fd = ::open(path, flags, mode);
  if (fd < 0) return fd;
  std::string name = normalized(path);
  simPaths[fd] = name;
  // What a file holds when first seen counts as lasting (it was there before the workload, or
  // is new and empty).
  if (simFiles.count(name) == 0) simFiles[name].durable = wholeFile(fd);
  return fd;
}

int simClose(int fd) {
  simPaths.erase(fd);
  return ::close(fd);
}

void holdWrite(int fd, const void* buf, size_t n, off_t at) {
  if (++writesSoFar == cutAt) powerCut();
  auto found = simPaths.find(fd);
  if (found == simPaths.end()) return;
  HeldOp op;
  op.at = at;
  op.bytes.assign(static_cast<const char*>(buf), n);
  simFiles[found->second].held.push_back(std::move(op));
}

ssize_t simPwrite(int fd, const void* buf, size_t n, off_t at) {
  holdWrite(fd, buf, n, at);
  return ::pwrite(fd, buf, n, at);
}

ssize_t simWrite(int fd, const void* buf, size_t n) {
  holdWrite(fd, buf, n, ::lseek(fd, 0, SEEK_CUR));
  return ::write(fd, buf, n);
}

int simFtruncate(int fd, off_t length) {
  auto found = simPaths.find(fd);
  if (found != simPaths.end()) {
    HeldOp op;
    op.truncate = true;
    op.at = length;
    simFiles[found->second].held.push_back(op);
  }
  return ::ftruncate(fd, length);
}

int simSync(int fd) {
  auto found = simPaths.find(fd);
  if (found == simPaths.end()) return 0;
  SimFile& file = simFiles[found->second];
  for (const HeldOp& op : file.held) {
    if (op.truncate) {
      file.durable.resize(size_t(op.at), '\0');
    } else {
      overlay(&file.durable, op.at, op.bytes);
    }
  }
  file.held.clear();
  return 0;
}

// Directory entries last at once (the engine syncs the directory after every change of one).
int simUnlink(const char* path) {
  simFiles.erase(normalized(path));
  return ::unlink(path);
}

int simRename(const char* from, const char* to) {
  auto found = simFiles.find(normalized(from));
  if (found != simFiles.end()) {
    SimFile moved = found->second;
    simFiles.erase(found);
    simFiles[normalized(to)] = moved;
  }
  return ::rename(from, to);
}

void installDiskModel() {
  sysIo().open = simOpen;
  sysIo().close = simClose;
  sysIo().pwrite = simPwrite;
  sysIo().write = simWrite;
  sysIo().ftruncate = simFtruncate;
  sysIo().fsync = simSync;
  sysIo().fdatasync = simSync;
  sysIo().unlink = simUnlink;
  sysIo().rename = simRename;
}

// ---- the test ----

class PowerCutTest : public StatementTest {
 protected:
  // In a child: the workload under the disk model, stopping at write `cut`. Appends the number
  // of every acknowledged statement to `acks`; the total of writes when it ran to the end.
  long runChild(long cut, const std::string& acks) {
    pid_t pid = fork();
    if (pid == 0) {
      setenv("NORV_SYNC", "full", 1);
      setCurrentAccess(ACCESS_RW);
      statementContext.db = db_;
      crashRng.seed(cutSeed);
      cutAt = cut;
      installDiskModel();
      std::vector<std::string> sql = workload();
      for (size_t i = 0; i < sql.size(); ++i) {
        if (run(sql[i]) != "1:\n") _exit(4);
        std::ofstream(acks, std::ios::app) << i << "\n";
      }
      std::ofstream(acks, std::ios::app) << "writes " << writesSoFar << "\n";
      _exit(0);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "child status " << status;
    std::ifstream in(acks);
    std::string word;
    long writes = -1;
    while (in >> word) {
      if (word == "writes") in >> writes;
    }
    return writes;
  }

  static int lastAck(const std::string& acks) {
    std::ifstream in(acks);
    std::string word;
    int last = -1;
    while (in >> word && word != "writes") last = std::stoi(word);
    return last;
  }

  // What a client sees of the three tables, each listing's lines sorted.
  static std::string state(norvtest::TestClient& client) {
    std::string out;
    for (const char* table : {"k", "u", "t2"}) {
      std::vector<std::string> lines;
      std::istringstream reply(client.queryText(std::string("select * from ") + table));
      for (std::string line; std::getline(reply, line);) lines.push_back(line);
      std::sort(lines.begin(), lines.end());
      for (const std::string& line : lines) out += line + "\n";
      out += "--\n";
    }
    return out;
  }

  bool startServer(norvtest::TestServer& server, norvtest::TestClient& client) {
    if (!server.start(root_, {{"NORV_SYNC", "full"}})) return false;
    return client.connect(server.port) && client.handshake("alice") &&
           client.requestText(2, "db1") == "1:\n";
  }

  void wipe() {
    fs::remove_all(root_ + "/norvdb/db1");
    fs::create_directories(root_ + "/norvdb/db1");
  }
};

TEST_F(PowerCutTest, EveryAcknowledgedStatementSurvivesAndNoneIsHalfDone) {
  // The states after each statement, read back through a server that is never cut.
  std::vector<std::string> states;
  {
    norvtest::TestServer server;
    norvtest::TestClient client;
    ASSERT_TRUE(startServer(server, client)) << server.stderrText();
    states.push_back(state(client));
    for (const std::string& sql : workload()) {
      ASSERT_EQ("1:\n", client.queryText(sql)) << sql;
      states.push_back(state(client));
    }
    server.stop();
  }
  wipe();
  std::string acks = base_ + "/acks";
  long writes = runChild(-1, acks);
  ASSERT_GT(writes, 0);
  unlink(acks.c_str());

  unsigned seed = std::random_device()();
  if (const char* fixed = getenv("NORV_POWER_CUT_SEED")) seed = unsigned(strtoul(fixed, 0, 10));
  printf("power cut seed %u (NORV_POWER_CUT_SEED), %ld writes in the workload\n", seed, writes);
  int pendingJournals = 0;  // cuts that left norvcheck a journal to finish
  // A cut at every write of the workload; the seed decides what each cut keeps of the writes.
  for (long cut = 1; cut <= writes; ++cut) {
    cutSeed = seed + unsigned(cut);
    SCOPED_TRACE("cut at write " + std::to_string(cut) + ", seed " + std::to_string(seed));
    wipe();
    runChild(cut, acks);
    int done = lastAck(acks);  // statements 0..done were acknowledged
    unlink(acks.c_str());
    // Every other cut is finished offline: norvcheck names a journal left with work in it (and
    // norvdump --files refuses it) and, with --repair, plays it back as the server would.
    if (cut % 2 == 0) {
      std::string dir = root_ + "/norvdb/db1";
      ProgramResult check = runProgram({NORVCHECK_PATH, dir}, {});
      bool pending = check.out.find("norvd.jnl: ") != std::string::npos;
      pendingJournals += pending ? 1 : 0;
      if (pending) {
        EXPECT_EQ(1, check.status) << check.out;
        // Nor does a dump read files the journal still has to finish.
        ProgramResult dump = runProgram({NORVDUMP_PATH, "--files", dir}, {});
        EXPECT_NE(0, dump.status);
        EXPECT_NE(dump.err.find("not finished"), std::string::npos) << dump.err;
      }
      ProgramResult repair = runProgram({NORVCHECK_PATH, "--repair", dir}, {});
      if (pending) {
        EXPECT_NE(repair.out.find("norvd.jnl: finished"), std::string::npos) << repair.out;
      }
      EXPECT_EQ(std::string::npos, runProgram({NORVCHECK_PATH, dir}, {}).out.find("norvd.jnl"));
    }

    norvtest::TestServer server;
    norvtest::TestClient client;
    ASSERT_TRUE(startServer(server, client)) << server.stderrText();
    std::string now = state(client);
    // After the last acknowledged statement, or after the one in flight as well.
    const std::string& before = states[size_t(done + 1)];
    const std::string& after = states[std::min(states.size() - 1, size_t(done + 2))];
    EXPECT_TRUE(now == before || now == after)
        << "acknowledged through statement " << done << "\nnow:\n"
        << now << "expected:\n"
        << before << "or:\n"
        << after;
    EXPECT_EQ("1:\n", client.queryText("create table served (x int primary key)"));
    EXPECT_EQ("1:\n", client.queryText("insert into served values (1)"));
    client.close();
    server.stop();
    ProgramResult check = runProgram({NORVCHECK_PATH, root_ + "/norvdb/db1"}, {});
    EXPECT_EQ(0, check.status) << check.out << check.err;
  }
  printf("%d of the cuts finished offline left a journal to play back\n", pendingJournals);
  EXPECT_GT(pendingJournals, 0) << "no cut left work in the journal";
}

}  // namespace
