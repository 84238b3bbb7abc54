// client/tests/support/norvd_process.cpp -- the norvd launcher for the client and admin tests,
// a thin layer over the project's end-to-end harness (tests/support/server_harness.h).
#include "norvd_process.h"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "tests/support/server_harness.h"

// Forwards process control to one owned TestServer, converting environment changes, timeouts and
// exit statuses on the way. start() prepares the root before launching; afterwards waitExit()
// observes a server ending by itself, while stop(), which the destructor also calls, ends one
// still running.
const char* const NORVD_ADMIN_USER = "norvtest";

std::string norvdPath() { return norvtest::norvdPath(); }

bool norvdAvailable() {
  std::string path = norvdPath();
  return !path.empty() && access(path.c_str(), X_OK) == 0;
}

NorvdProcess::NorvdProcess() : server_(new norvtest::TestServer) {}

NorvdProcess::~NorvdProcess() {
  stop();
  delete server_;
}

bool NorvdProcess::start(const std::string& root, const std::vector<std::string>& env) {
  // mkdir makes a single level, so `root` must already exist.
  mkdir((root + "/norvdb").c_str(), 0755);
  mkdir((root + "/tmp").c_str(), 0755);
  // "NAME=value" sets a variable, "NAME" removes it (an empty value, for the harness).
  norvtest::EnvList vars = {{"USER", NORVD_ADMIN_USER}};
  for (const std::string& change : env) {
    // Only the first '=' splits, so "A=b=c" sets A to "b=c"; "A=" becomes the same entry as "A".
    size_t eq = change.find('=');
    if (eq == std::string::npos) {
      vars.push_back({change, ""});
    } else {
      vars.push_back({change.substr(0, eq), change.substr(eq + 1)});
    }
  }
  return server_->start(root, vars);
}

bool NorvdProcess::waitExit(int timeoutMs, int* exitStatus) {
  // Rounds up to whole seconds: 1500 ms waits 2, and 1 ms waits 1 rather than 0.
  int status = server_->wait((timeoutMs + 999) / 1000);
  if (status == -1) return false;
  // Death by signal maps to 128 plus its number, as in shells: SIGKILL (9) gives 137.
  if (exitStatus) *exitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return true;
}

bool NorvdProcess::stop() {
  // The check lets stop() follow waitExit() or an earlier stop().
  if (server_->running()) server_->stop();
  return !server_->sanitizerReported();
}

int NorvdProcess::port() const { return server_->port; }
pid_t NorvdProcess::pid() const { return server_->pid(); }
std::string NorvdProcess::stdoutText() const { return server_->stdoutText(); }
std::string NorvdProcess::stderrText() const { return server_->stderrText(); }
