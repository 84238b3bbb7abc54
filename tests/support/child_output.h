// tests/support/child_output.h -- what a piece of test code prints: run in a forked child, so
// that tests of process-wide state (the debug mask, the allocator's record list) start from a
// clean process, or in this process with its standard streams captured.
#ifndef NORV_TESTS_SUPPORT_CHILD_OUTPUT_H
#define NORV_TESTS_SUPPORT_CHILD_OUTPUT_H

#include <stdio.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <utility>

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

struct Captured {
  std::string out;
  std::string err;
};

// Runs `body` with stdout and stderr sent to temporary files and returns what it wrote there.
inline Captured captureOutput(const std::function<void()>& body) {
  Captured result;
  fflush(stdout);
  fflush(stderr);
  FILE* outFile = tmpfile();
  FILE* errFile = tmpfile();
  int savedOut = dup(STDOUT_FILENO);
  int savedErr = dup(STDERR_FILENO);
  dup2(fileno(outFile), STDOUT_FILENO);
  dup2(fileno(errFile), STDERR_FILENO);
  body();
  fflush(stdout);
  fflush(stderr);
  dup2(savedOut, STDOUT_FILENO);
  dup2(savedErr, STDERR_FILENO);
  close(savedOut);
  close(savedErr);
  for (auto [file, text] :
       {std::make_pair(outFile, &result.out), std::make_pair(errFile, &result.err)}) {
    rewind(file);
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, file)) > 0) text->append(buf, n);
    fclose(file);
  }
  return result;
}

#endif
