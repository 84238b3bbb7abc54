// tests/support/run_program.cpp -- fork and exec with pipes and a time bound.
#include "tests/support/run_program.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <string.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include "common/mono_clock.h"

// Runs a child on three pipes and serves them from one poll loop, feeding input while collecting
// output, so neither side stalls on a full pipe. The loop normally ends when both outputs reach
// end of file, or when the deadline passes and the child is killed. The child is then reaped and
// its wait status reduced to one number.
extern char** environ;

std::vector<std::string> changedEnvironment(const std::vector<std::string>& changes) {
  std::vector<std::string> vars;
  for (char** e = environ; *e; ++e) vars.emplace_back(*e);
  for (const std::string& change : changes) {
    std::string name = change.substr(0, change.find('='));
    for (size_t i = 0; i < vars.size();) {
      // The '=' keeps a change to A from touching AB=2. After an erase i stays put, because the
      // next entry has moved into its place.
      if (vars[i].compare(0, name.size() + 1, name + "=") == 0)
        vars.erase(vars.begin() + (long)i);
      else
        ++i;
    }
    if (change.find('=') != std::string::npos) vars.push_back(change);
  }
  return vars;
}

ProgramResult runProgram(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                         const std::string& input, int timeoutSec, const std::string& workDir) {
  ProgramResult result;
  signal(SIGPIPE, SIG_IGN);  // a child that exits before reading its input must not end us
  // The pointer arrays borrow from argv and vars, so neither may change before execve.
  std::vector<std::string> vars = changedEnvironment(env);
  std::vector<char*> argvPtrs, envPtrs;
  for (const std::string& a : argv) argvPtrs.push_back(const_cast<char*>(a.c_str()));
  argvPtrs.push_back(nullptr);
  for (const std::string& v : vars) envPtrs.push_back(const_cast<char*>(v.c_str()));
  envPtrs.push_back(nullptr);

  int in[2], out[2], err[2];
  if (pipe2(in, O_CLOEXEC) || pipe2(out, O_CLOEXEC) || pipe2(err, O_CLOEXEC)) return result;
  pid_t pid = fork();
  if (pid < 0) return result;
  if (pid == 0) {
    dup2(in[0], 0);
    dup2(out[1], 1);
    dup2(err[1], 2);
    for (int fd = 3; fd < 1024; ++fd) close(fd);
    signal(SIGPIPE, SIG_DFL);
    if (!workDir.empty() && chdir(workDir.c_str()) != 0) _exit(127);
    execve(argvPtrs[0], argvPtrs.data(), envPtrs.data());
    _exit(127);
  }
  // While this process held a write end, reading the outputs would never reach end of file.
  close(in[0]);
  close(out[1]);
  close(err[1]);
  fcntl(in[1], F_SETFL, O_NONBLOCK);
  size_t written = 0;
  if (input.empty()) {
    close(in[1]);
    in[1] = -1;
  }
  long long deadline = nowMs() + timeoutSec * 1000LL;
  int outFd = out[0], errFd = err[0];
  while (outFd >= 0 || errFd >= 0) {
    long long left = deadline - nowMs();
    if (left <= 0) {
      result.timedOut = true;
      kill(pid, SIGKILL);
      break;
    }
    struct pollfd fds[3];
    int n = 0;
    if (outFd >= 0) fds[n++] = {outFd, POLLIN, 0};
    if (errFd >= 0) fds[n++] = {errFd, POLLIN, 0};
    if (in[1] >= 0) fds[n++] = {in[1], POLLOUT, 0};
    if (poll(fds, (nfds_t)n, (int)left) < 0 && errno != EINTR) break;
    for (int i = 0; i < n; ++i) {
      // A hang-up without POLLIN also gets past this test; the read then returns 0 and that end is
      // closed.
      if (!fds[i].revents) continue;
      if (fds[i].fd == in[1]) {
        ssize_t w = write(in[1], input.data() + written, input.size() - written);
        if (w > 0) written += (size_t)w;
        // An error such as EPIPE from an exited child ends the feeding; closing is also what gives
        // the child its end of input.
        if (w < 0 || written == input.size()) {
          close(in[1]);
          in[1] = -1;
        }
        continue;
      }
      char buf[4096];
      ssize_t r = read(fds[i].fd, buf, sizeof buf);
      std::string& dst = fds[i].fd == outFd ? result.out : result.err;
      if (r > 0) {
        dst.append(buf, (size_t)r);
      } else if (r == 0 || errno != EINTR) {
        close(fds[i].fd);
        (fds[i].fd == outFd ? outFd : errFd) = -1;
      }
    }
  }
  if (in[1] >= 0) close(in[1]);
  if (outFd >= 0) close(outFd);
  if (errFd >= 0) close(errFd);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  // SIGKILL is 9, so a child killed at the deadline gives 137.
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return result;
}
