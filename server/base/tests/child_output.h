// server/base/tests/child_output.h -- runs a function in a forked child and collects what it
// printed on standard output and how it ended, so that tests of process-wide state (the debug
// mask, the allocator's record list) start from a clean process.
#ifndef NORV_SERVER_CORE_TESTS_CHILD_OUTPUT_H
#define NORV_SERVER_CORE_TESTS_CHILD_OUTPUT_H

#include <stdio.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <string>

struct ChildResult {
  std::string out;
  int status = -1;  // raw wait status
};

inline ChildResult runInChild(const std::function<void()>& body) {
  ChildResult result;
  int fds[2];
  if (pipe(fds) != 0) return result;
  fflush(stdout);
  pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    dup2(fds[1], STDOUT_FILENO);
    body();
    fflush(stdout);
    _exit(0);
  }
  close(fds[1]);
  char buf[4096];
  ssize_t n;
  while ((n = read(fds[0], buf, sizeof buf)) > 0) result.out.append(buf, size_t(n));
  close(fds[0]);
  waitpid(pid, &result.status, 0);
  return result;
}

#endif
