// bench/process.h -- starting the peer programs (psql, sqlite3, initdb, norvsql) and waiting
// for them with a bound.
#ifndef NORV_BENCH_PROCESS_H
#define NORV_BENCH_PROCESS_H

#include <sys/types.h>

#include <string>
#include <utility>
#include <vector>

namespace norvbench {

using EnvList = std::vector<std::pair<std::string, std::string>>;

// Starts argv[0] (searched in PATH) with the given descriptors as its standard streams (-1:
// /dev/null) and `env` added to the environment. Returns the pid, or -1.
pid_t spawn(const std::vector<std::string>& argv, int inFd, int outFd, int errFd,
            const EnvList& env = {});
// Waits up to `seconds` for the child; kills it when it overruns. Returns the exit status
// (0-255), 128+signal for a signal, or -1 when it was killed for the time.
int waitChild(pid_t pid, double seconds);
// Runs a program to its end with standard input from `stdinPath` ("" for none) and standard
// output and error collected into `*output`. Returns as waitChild.
int runProgram(const std::vector<std::string>& argv, std::string* output, double seconds = 120,
               const std::string& stdinPath = "", const EnvList& env = {});

// Seconds on the monotonic clock.
double nowSeconds();
// A fresh directory under TMPDIR (or /tmp), "" on failure.
std::string makeTempDir(const char* stem);
void removeTree(const std::string& path);

}  // namespace norvbench

#endif
