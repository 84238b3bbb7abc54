// client/tests/support/norvd_process.cpp -- the norvd launcher for tests.
#include "norvd_process.h"

#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "run_program.h"

#ifndef NORVD_PATH
#define NORVD_PATH ""
#endif

const char* const NORVD_ADMIN_USER = "norvtest";

namespace {

long long nowMs() {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return (long long)ts.tv_sec * 1000 + ts.tv_nsec / 1000000;
}

void sleepMs(int ms) {
  struct timespec ts = {ms / 1000, (ms % 1000) * 1000000L};
  nanosleep(&ts, nullptr);
}

bool canConnect(int port) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  struct sockaddr_in addr = {};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons((uint16_t)port);
  bool ok = connect(fd, (struct sockaddr*)&addr, sizeof addr) == 0;
  close(fd);
  return ok;
}

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

}  // namespace

std::string norvdPath() { return NORVD_PATH; }

bool norvdAvailable() {
  std::string path = norvdPath();
  return !path.empty() && access(path.c_str(), X_OK) == 0;
}

int freePort() {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  struct sockaddr_in addr = {};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t alen = sizeof addr;
  int port = 0;
  if (fd >= 0 && bind(fd, (struct sockaddr*)&addr, sizeof addr) == 0 &&
      getsockname(fd, (struct sockaddr*)&addr, &alen) == 0)
    port = ntohs(addr.sin_port);
  if (fd >= 0) close(fd);
  return port;
}

bool NorvdProcess::start(const std::string& root, const std::vector<std::string>& env) {
  root_ = root;
  mkdir((root + "/norvdb").c_str(), 0755);
  mkdir((root + "/tmp").c_str(), 0755);
  for (int attempt = 0; attempt < 3; ++attempt) {
    if (launch(env)) return true;
  }
  return false;
}

bool NorvdProcess::launch(const std::vector<std::string>& env) {
  port_ = freePort();
  std::vector<std::string> changes = {
      "NORV_HOME=" + root_, "NORV_TCP_PORT=" + std::to_string(port_), "NORV_BIND_ADDRESS=127.0.0.1",
      "NORV_IO_TIMEOUT=5",  std::string("USER=") + NORVD_ADMIN_USER,  "TALBREN_DEBUG"};
  changes.insert(changes.end(), env.begin(), env.end());
  std::vector<std::string> vars = changedEnvironment(changes);
  std::vector<char*> envPtrs;
  for (const std::string& v : vars) envPtrs.push_back(const_cast<char*>(v.c_str()));
  envPtrs.push_back(nullptr);
  std::string path = norvdPath();
  char* argv[] = {const_cast<char*>(path.c_str()), nullptr};
  std::string outPath = root_ + "/norvd.out", errPath = root_ + "/norvd.err";
  int out = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (out < 0 || err < 0) return false;
  pid_t pid = fork();
  if (pid == 0) {
    int devNull = open("/dev/null", O_RDONLY);
    dup2(devNull, 0);
    dup2(out, 1);
    dup2(err, 2);
    for (int fd = 3; fd < 1024; ++fd) close(fd);
    execve(argv[0], argv, envPtrs.data());
    _exit(127);
  }
  close(out);
  close(err);
  if (pid < 0) return false;
  pid_ = pid;
  long long deadline = nowMs() + 10000;
  while (nowMs() < deadline) {
    int status;
    if (waitpid(pid_, &status, WNOHANG) == pid_) {  // ended early, e.g. the port was taken
      pid_ = -1;
      return false;
    }
    if (canConnect(port_)) return true;
    sleepMs(20);
  }
  stop();
  return false;
}

bool NorvdProcess::waitExit(int timeoutMs, int* exitStatus) {
  if (pid_ < 0) return false;
  long long deadline = nowMs() + timeoutMs;
  for (;;) {
    int status = 0;
    pid_t rc = waitpid(pid_, &status, WNOHANG);
    if (rc == pid_) {
      pid_ = -1;
      if (exitStatus)
        *exitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      return true;
    }
    if (nowMs() >= deadline) return false;
    sleepMs(10);
  }
}

bool NorvdProcess::stop() {
  if (pid_ >= 0) {
    kill(pid_, SIGTERM);
    if (!waitExit(5000, nullptr)) {
      kill(pid_, SIGKILL);
      waitExit(5000, nullptr);
    }
  }
  std::string err = stderrText();
  return err.find("AddressSanitizer") == std::string::npos &&
         err.find("runtime error:") == std::string::npos &&
         err.find("LeakSanitizer") == std::string::npos;
}

std::string NorvdProcess::stdoutText() const {
  return root_.empty() ? "" : readFile(root_ + "/norvd.out");
}

std::string NorvdProcess::stderrText() const {
  return root_.empty() ? "" : readFile(root_ + "/norvd.err");
}
