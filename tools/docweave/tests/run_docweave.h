// tools/docweave/tests/run_docweave.h -- runs the built docweave program for the black-box tests:
// on a file through the shared program runner, or with chosen standard streams and an optional
// address-space limit (the streaming and memory tests), collecting its status, outputs and peak
// memory.
#ifndef NORV_TOOLS_DOCWEAVE_TESTS_RUN_DOCWEAVE_H
#define NORV_TOOLS_DOCWEAVE_TESTS_RUN_DOCWEAVE_H

#include <fcntl.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "tests/support/file_text.h"
#include "tests/support/run_program.h"
#include "tests/support/temp_dir.h"

struct DocweaveRun {
  int status = -1;    // exit status, or -1 when docweave did not exit normally
  long maxRssKb = 0;  // peak resident memory
  std::string out;
  std::string err;
};

// Starts docweave with the given arguments, standard input from inFd and its outputs into
// outPath and errPath (which may be device files such as /dev/null). asLimitBytes > 0 caps its
// address space.
inline pid_t startDocweave(int inFd, const std::string& outPath, const std::string& errPath,
                           rlim_t asLimitBytes = 0, const std::vector<std::string>& args = {}) {
  std::vector<char*> argv = {const_cast<char*>(DOCWEAVE_EXE)};
  for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  pid_t pid = ::fork();
  if (pid != 0) return pid;
  int out = ::open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  int err = ::open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  if (out < 0 || err < 0) ::_exit(127);
  if (asLimitBytes > 0) {
    struct rlimit lim = {asLimitBytes, asLimitBytes};
    if (::setrlimit(RLIMIT_AS, &lim) != 0) ::_exit(127);
  }
  ::dup2(inFd, 0);
  ::dup2(out, 1);
  ::dup2(err, 2);
  ::execv(DOCWEAVE_EXE, argv.data());
  ::_exit(127);
}

// Waits for pid and reads back what it wrote into outPath and errPath (when regular files).
inline DocweaveRun finishDocweave(pid_t pid, const std::string& outPath,
                                  const std::string& errPath) {
  DocweaveRun run;
  int wstatus = 0;
  struct rusage usage = {};
  if (pid > 0 && ::wait4(pid, &wstatus, 0, &usage) == pid && WIFEXITED(wstatus)) {
    run.status = WEXITSTATUS(wstatus);
  }
  run.maxRssKb = usage.ru_maxrss;
  struct stat st;
  if (::stat(outPath.c_str(), &st) == 0 && S_ISREG(st.st_mode))
    run.out = norvtest::readFile(outPath);
  if (::stat(errPath.c_str(), &st) == 0 && S_ISREG(st.st_mode))
    run.err = norvtest::readFile(errPath);
  return run;
}

// Peak resident memory of a running process (its VmHWM), in KiB, or -1. Unlike the rusage of
// a waited-for child, it counts only the program's own memory: a child forked from a large test
// process inherits that process's peak figure across exec.
inline long peakRssKb(pid_t pid) {
  std::string status = norvtest::readFile("/proc/" + std::to_string(pid) + "/status");
  size_t at = status.find("VmHWM:");
  return at == std::string::npos ? -1 : strtol(status.c_str() + at + 6, nullptr, 10);
}

// Runs docweave with args on the file at inPath; its page comes back in out, its contents list
// in err.
inline ProgramResult runDocweaveOnFile(const std::string& inPath,
                                       const std::vector<std::string>& args = {}) {
  std::vector<std::string> argv = {DOCWEAVE_EXE};
  argv.insert(argv.end(), args.begin(), args.end());
  return runProgram(argv, {}, norvtest::readFile(inPath));
}

#endif  // NORV_TOOLS_DOCWEAVE_TESTS_RUN_DOCWEAVE_H
