// bench/norvd_engine.cpp -- norvd through libnorv, with a watchdog and a pipelined loader.
#include "bench/norvd_engine.h"

#include <dirent.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <fstream>

#include "bench/process.h"
#include "norv.h"
#include "tests/support/server_harness.h"

namespace norvbench {
namespace {

// Runs statements against a private norvd through one client socket while a second thread enforces
// the time limit and samples memory. run() arms deadline_, sends its statements, then disarms it;
// if watch() killed the server meanwhile, run() starts another on the same root. mu_ guards
// deadline_, killed_ and stopping_, and is held while server_ is replaced, so the watchdog does
// not see it half changed. start() must succeed before statements run or rows load. load()
// bypasses the client library and pipelines packets on its own connection.
constexpr int LOAD_WINDOW = 64;  // INSERT packets in flight while loading

long readVmHwmKb(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(in, line)) {
    // atol skips the padding after the label and stops at the unit. A process without this line
    // gives 0, which cannot raise the peak.
    if (line.compare(0, 6, "VmHWM:") == 0) return atol(line.c_str() + 6);
  }
  return 0;
}

}  // namespace

NorvdEngine::NorvdEngine(std::string norvdExe, double timeoutSeconds)
    : exe_(std::move(norvdExe)), timeout_(timeoutSeconds) {}

NorvdEngine::~NorvdEngine() {
  {
    std::lock_guard<std::mutex> lock(mu_);
    stopping_ = true;
  }
  cv_.notify_all();
  // Joined without holding mu_, since the watchdog needs the lock to leave its wait. After this,
  // server_ can be used here unlocked.
  if (watchdog_.joinable()) watchdog_.join();
  if (sock_ >= 0) norvClose(sock_);
  if (server_ && server_->running()) {
    samplePeak(server_->pid());
    server_->stop();
  }
}

int NorvdEngine::port() const { return server_ ? server_->port : 0; }

bool NorvdEngine::start() {
  root_ = std::make_unique<norvtest::TestRoot>();
  if (root_->path().empty()) {
    error = "cannot make an installation root";
    return false;
  }
  mkdir(root_->file(std::string("norvdb/") + DATABASE).c_str(), 0700);
  if (!startServer()) return false;
  // Started last, so the first startServer() needs no lock. Later calls come from run() and
  // restart(), which already hold mu_; startServer() must not take it itself.
  watchdog_ = std::thread([this] { watch(); });
  return true;
}

bool NorvdEngine::startServer() {
  server_ = std::make_unique<norvtest::TestServer>();
  // The bench sends long statements back to back; the I/O bound only guards against a hang.
  // Its workloads measure the engine without syncs (NORV_SYNC=off).
  if (!server_->start(root_->path(), {{"NORV_IO_TIMEOUT", "600"}, {"NORV_SYNC", "off"}}, exe_)) {
    error = "norvd did not start: " + server_->stderrText();
    return false;
  }
  // norvConnect is given only a host, so the port is put in the environment before it, again for
  // each new server.
  setenv("NORV_TCP_PORT", std::to_string(server_->port).c_str(), 1);
  setenv("USER", "bench", 1);
  sock_ = norvConnect("127.0.0.1");
  if (sock_ < 0 || norvSelectDB(sock_, DATABASE) < 0) {
    error = std::string("cannot use norvd: ") + norvGetErrorText(nullptr);
    return false;
  }
  return true;
}

void NorvdEngine::samplePeak(pid_t pid) {
  long kb = readVmHwmKb(pid);
  long seen = peakKb_.load();
  // A failed exchange reloads seen, so the loop ends once the stored peak is at least kb. A
  // smaller sample never overwrites a larger one.
  while (kb > seen && !peakKb_.compare_exchange_weak(seen, kb)) {
  }
}

void NorvdEngine::watch() {
  std::unique_lock<std::mutex> lock(mu_);
  while (!stopping_) {
    cv_.wait_for(lock, std::chrono::milliseconds(100));
    if (server_ && server_->running()) samplePeak(server_->pid());
    // The check runs about every 100 ms, so a kill can come that much after the limit. killed_
    // keeps it to one kill per run().
    if (deadline_ > 0 && nowSeconds() > deadline_ && !killed_) {
      killed_ = true;
      kill(server_->pid(), SIGKILL);
    }
  }
}

bool NorvdEngine::run(const std::vector<std::string>& statements, Rows* rows) {
  error.clear();
  timedOut = false;
  {
    std::lock_guard<std::mutex> lock(mu_);
    // One deadline covers the whole list of statements, not each one.
    deadline_ = nowSeconds() + timeout_;
    killed_ = false;
  }
  bool ok = true;
  for (const std::string& sql : statements) {
    if (norvQuery(sock_, sql.c_str()) < 0) {
      error = sql.substr(0, 60) + ": " + norvGetErrorText(nullptr);
      ok = false;
      break;
    }
    if (!isSelect(sql)) continue;
    NorvResult* res = norvStoreResult();
    if (res == nullptr) continue;
    char** values;
    while ((values = norvFetchRow(res)) != nullptr) {
      std::string row;
      for (int i = 0; i < res->numFields; ++i) {
        if (i > 0) row += '\t';
        row += values[i] != nullptr ? values[i] : "NULL";
      }
      rows->push_back(std::move(row));
    }
    norvFreeResult(res);
  }
  bool restart = false;
  {
    // Disarming and reading killed_ under one lock leaves no gap in which the watchdog could kill
    // after the answer is taken.
    std::lock_guard<std::mutex> lock(mu_);
    deadline_ = 0;
    restart = killed_;
  }
  if (!restart) return ok;
  // The killed server's files stay as its last write left them; a new one serves the rest.
  norvClose(sock_);
  sock_ = -1;
  std::lock_guard<std::mutex> lock(mu_);
  server_->stop(SIGKILL);
  // On success this replaces the query's error text; on failure the error from startServer()
  // stays.
  if (startServer()) error = "timed out";
  timedOut = true;
  return false;
}

long long NorvdEngine::serverCpuNs() const {
  if (!server_ || !server_->running()) return -1;
  // Every thread's: statements run on the worker threads.
  std::string tasks = "/proc/" + std::to_string(server_->pid()) + "/task";
  DIR* dir = opendir(tasks.c_str());
  if (dir == nullptr) return -1;
  long long total = 0;
  bool any = false;
  while (struct dirent* entry = readdir(dir)) {
    if (entry->d_name[0] == '.') continue;
    std::ifstream in(tasks + "/" + entry->d_name + "/schedstat");
    long long ns = 0;
    // The first field is the time on a CPU. A thread that ends after being listed fails to read
    // and is skipped.
    if (in >> ns) {
      total += ns;
      any = true;
    }
  }
  closedir(dir);
  return any ? total : -1;
}

bool NorvdEngine::restart() {
  std::lock_guard<std::mutex> lock(mu_);
  if (sock_ >= 0) norvClose(sock_);
  sock_ = -1;
  // Sampled before the stop, because the process's /proc entry goes away with it.
  samplePeak(server_->pid());
  server_->stop();
  return startServer();
}

bool NorvdEngine::load(const std::string& table, const std::vector<Literals>& rows) {
  // Set-up only: INSERT packets are sent ahead of their replies, LOAD_WINDOW at a time.
  norvtest::TestClient c;
  if (!c.connect(server_->port, 600) || !c.handshake("bench") ||
      c.requestText(2, DATABASE) != "1:\n") {
    error = "cannot connect to load " + table;
    return false;
  }
  size_t sent = 0, answered = 0;
  std::string reply;
  while (answered < rows.size()) {
    // With 100 rows, 64 go out at once, then each reply read lets one more go. At least one packet
    // is in flight whenever recvPacket is called.
    while (sent < rows.size() && sent - answered < LOAD_WINDOW) {
      if (!c.sendPacket("3:" + insertStatement(table, rows[sent]) + "\n")) {
        error = "loading " + table + ": send failed";
        return false;
      }
      ++sent;
    }
    if (!c.recvPacket(&reply) || reply.compare(0, 2, "1:") != 0) {
      error = "loading " + table + ": " + reply;
      return false;
    }
    ++answered;
  }
  return true;
}

}  // namespace norvbench
