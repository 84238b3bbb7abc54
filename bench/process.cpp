// bench/process.cpp -- child processes, bounded waits and temporary directories.
#include "bench/process.h"

#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

namespace norvbench {

pid_t spawn(const std::vector<std::string>& argv, int inFd, int outFd, int errFd,
            const EnvList& env) {
  fflush(stdout);
  fflush(stderr);
  pid_t pid = fork();
  // The parent leaves here with the pid, or with -1 when fork failed; only the child goes on.
  if (pid != 0) return pid;
  int nullFd = open("/dev/null", O_RDWR);
  dup2(inFd >= 0 ? inFd : nullFd, STDIN_FILENO);
  dup2(outFd >= 0 ? outFd : nullFd, STDOUT_FILENO);
  dup2(errFd >= 0 ? errFd : nullFd, STDERR_FILENO);
  // Closes inherited descriptors. Otherwise the child would keep a copy of the write end of its
  // own input pipe and never see end of file when the parent closes its end.
  for (int fd = 3; fd < 1024; ++fd) close(fd);
  for (const auto& kv : env) setenv(kv.first.c_str(), kv.second.c_str(), 1);
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  execvp(args[0], args.data());
  // Reached only when execvp fails; waitChild then reports 127. _exit skips the exit handlers and
  // stdio buffers copied from the parent.
  _exit(127);
}

// Polls every 2 ms. A child ended by signal 9 gives 137. After an overrun the second waitpid
// collects the killed child, so no zombie remains.
int waitChild(pid_t pid, double seconds) {
  if (pid <= 0) return -1;
  double deadline = nowSeconds() + seconds;
  for (;;) {
    int status;
    pid_t r = waitpid(pid, &status, WNOHANG);
    if (r == pid) {
      if (WIFEXITED(status)) return WEXITSTATUS(status);
      return 128 + WTERMSIG(status);
    }
    if (r < 0 || nowSeconds() > deadline) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      return -1;
    }
    usleep(2000);
  }
}

// Output goes to a temporary file rather than a pipe, so a program that prints a lot can't block
// while waitChild waits without reading. An input path that can't be opened acts like no input.
int runProgram(const std::vector<std::string>& argv, std::string* output, double seconds,
               const std::string& stdinPath, const EnvList& env) {
  char outTmpl[] = "/tmp/norv-bench-out.XXXXXX";
  int outFd = mkstemp(outTmpl);
  if (outFd < 0) return -1;
  int inFd = stdinPath.empty() ? -1 : open(stdinPath.c_str(), O_RDONLY);
  pid_t pid = spawn(argv, inFd, outFd, outFd, env);
  if (inFd >= 0) close(inFd);
  close(outFd);
  int status = waitChild(pid, seconds);
  if (output != nullptr) {
    std::ifstream in(outTmpl, std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    *output = ss.str();
  }
  unlink(outTmpl);
  return status;
}

double nowSeconds() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
}

std::string makeTempDir(const char* stem) {
  const char* base = getenv("TMPDIR");
  // An empty TMPDIR counts as unset. mkdtemp replaces the X characters inside `t` itself, so `t`
  // holds the final name afterwards.
  std::string t = std::string(base && *base ? base : "/tmp") + "/" + stem + ".XXXXXX";
  if (mkdtemp(t.data()) == nullptr) return "";
  return t;
}

void removeTree(const std::string& path) {
  std::error_code ec;
  // The error_code overload reports failures without throwing, which matters because destructors
  // call this; the result is ignored.
  if (!path.empty()) std::filesystem::remove_all(path, ec);
}

}  // namespace norvbench
