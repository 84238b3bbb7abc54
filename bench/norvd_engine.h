// bench/norvd_engine.h -- norvd as a benchmark engine: a private server on 127.0.0.1 under a
// fresh installation root, driven through the client library one statement per round trip.
//
// A watchdog thread bounds every run(): a statement that overruns the limit gets the server
// killed and restarted on the same root, so the remaining workloads still run. The same
// thread samples the server's peak resident memory (VmHWM) while it runs.
#ifndef NORV_BENCH_NORVD_ENGINE_H
#define NORV_BENCH_NORVD_ENGINE_H

#include <sys/types.h>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "bench/engine.h"

namespace norvtest {
class TestRoot;
class TestServer;
}  // namespace norvtest

namespace norvbench {

class NorvdEngine : public Engine {
 public:
  NorvdEngine(std::string norvdExe, double timeoutSeconds);
  ~NorvdEngine() override;
  // Starts the server with an empty database "bench" and connects. False with `error` set.
  bool start();
  std::string name() const override { return "norvd"; }
  bool run(const std::vector<std::string>& statements, Rows* rows) override;
  bool load(const std::string& table, const std::vector<Literals>& rows) override;

  // Stops the server cleanly (SIGTERM) and starts a new one on the same root. False with
  // `error` set.
  bool restart();

  int port() const;
  // Nanoseconds the server process has run on a CPU so far (its schedstat), or -1: the
  // server's own time, free of the round trip.
  long long serverCpuNs() const;
  static constexpr const char* DATABASE = "bench";
  // Highest VmHWM seen over every server this engine started, in kB.
  long peakKb() const { return peakKb_.load(); }

 private:
  bool startServer();
  void watch();
  void samplePeak(pid_t pid);

  std::string exe_;
  double timeout_;
  std::unique_ptr<norvtest::TestRoot> root_;
  std::unique_ptr<norvtest::TestServer> server_;
  int sock_ = -1;
  std::atomic<long> peakKb_{0};

  std::mutex mu_;
  std::condition_variable cv_;
  double deadline_ = 0;  // monotonic seconds; 0 while no statement runs
  bool killed_ = false;
  bool stopping_ = false;
  std::thread watchdog_;
};

}  // namespace norvbench

#endif
