// client/tests/support/norvd_process.h -- starts the built norvd on 127.0.0.1 with a free port
// and a fresh installation root, and stops it by the pid it started.
//
// The root gets norvdb/ and tmp/; the server's standard output and error go to files beside
// them. The server runs with USER set to NORVD_ADMIN_USER, so a client that sends that name from
// this host is its administrator.
#ifndef NORV_CLIENT_TESTS_SUPPORT_NORVD_PROCESS_H
#define NORV_CLIENT_TESTS_SUPPORT_NORVD_PROCESS_H

#include <sys/types.h>

#include <string>
#include <vector>

extern const char* const NORVD_ADMIN_USER;  // "norvtest"

// Path of the built norvd, or "" when this build has none.
std::string norvdPath();
// True when norvd has been built and can be run.
bool norvdAvailable();

namespace norvtest {
class TestServer;
}

class NorvdProcess {
 public:
  NorvdProcess();
  ~NorvdProcess();
  NorvdProcess(const NorvdProcess&) = delete;
  NorvdProcess& operator=(const NorvdProcess&) = delete;

  // Creates norvdb/ and tmp/ under `root` (kept when present), starts the server with `env`
  // added ("NAME=value", or "NAME" to remove) and waits, bounded, until it accepts connections.
  bool start(const std::string& root, const std::vector<std::string>& env = {});
  // Ends the server (SIGTERM, then SIGKILL after a bounded wait) unless it has already ended.
  // False when its standard error holds a sanitizer report.
  bool stop();
  // Waits, bounded, until the server has ended by itself (after a Shutdown command).
  bool waitExit(int timeoutMs, int* exitStatus);

  int port() const;
  pid_t pid() const;
  std::string stdoutText() const;
  std::string stderrText() const;

 private:
  norvtest::TestServer* server_;  // owned
};

#endif
