// bench/pipe_engine.h -- an engine behind its own terminal program (psql, or the sqlite3
// program when its library is missing), fed statements on standard input.
//
// The program runs for the whole benchmark, so start-up costs are paid once. A run writes its
// statements, each ended by ";", then a command that prints a marker line; the run is over when
// the marker comes back. The programs answer one statement before reading the next, so this is
// one statement per round trip. Rows arrive tab-separated on standard output; an error is
// anything new on standard error.
#ifndef NORV_BENCH_PIPE_ENGINE_H
#define NORV_BENCH_PIPE_ENGINE_H

#include <sys/types.h>

#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

#include "bench/engine.h"
#include "bench/process.h"

namespace norvbench {

struct PipeProgram {
  std::string name;               // shown in the table
  std::vector<std::string> argv;  // the program in its quiet, tab-separated, unaligned mode
  EnvList env;
  std::string markerCommand;         // prints its argument on a line of its own
  std::vector<std::string> prelude;  // statements run once after start (their output is dropped)
  bool charAsVarchar = false;        // CHAR(n) becomes VARCHAR(n): values keep their exact text
  std::string privateDir;            // the program's files, removed with the engine ("" for none)
};

class PipeEngine : public Engine {
 public:
  PipeEngine(PipeProgram program, double timeoutSeconds);
  ~PipeEngine() override;
  bool start();
  std::string name() const override { return program_.name; }
  std::string tableDdl(const std::string& ddl) const override;
  bool run(const std::vector<std::string>& statements, Rows* rows) override;
  bool load(const std::string& table, const std::vector<Literals>& rows) override;

 private:
  bool send(const std::string& text, Rows* rows);
  void readOutput();
  std::string newErrors();

  PipeProgram program_;
  double timeout_;
  pid_t pid_ = -1;
  int inFd_ = -1, outFd_ = -1;
  std::string errPath_;
  size_t errSeen_ = 0;
  std::thread reader_;

  std::mutex mu_;
  std::condition_variable cv_;
  Rows lines_;  // lines read since the current send began
  int markersSeen_ = 0;
  bool eof_ = false;
  bool abandoned_ = false;  // a run timed out: the program was killed, later runs fail at once
};

}  // namespace norvbench

#endif
