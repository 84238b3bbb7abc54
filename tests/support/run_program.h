// tests/support/run_program.h -- runs a program with a changed environment and a given
// standard input, collects its standard output and error, and bounds its run time.
#ifndef NORV_TESTS_SUPPORT_RUN_PROGRAM_H
#define NORV_TESTS_SUPPORT_RUN_PROGRAM_H

#include <string>
#include <vector>

struct ProgramResult {
  int status = -1;        // exit status; 128 + signal number when a signal ended it
  bool timedOut = false;  // killed after the time bound
  std::string out;        // standard output
  std::string err;        // standard error
};

// Runs argv[0] (a path) with the arguments argv[1..]. `env` changes the inherited environment:
// "NAME=value" sets a variable, a plain "NAME" removes it. The program gets `input` on standard
// input, runs in `workDir` (this process's directory when empty) and is killed after `timeoutSec`
// seconds.
ProgramResult runProgram(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                         const std::string& input = "", int timeoutSec = 30,
                         const std::string& workDir = "");

// The environment of this process with `changes` applied as runProgram does.
std::vector<std::string> changedEnvironment(const std::vector<std::string>& changes);

#endif
