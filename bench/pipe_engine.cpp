// bench/pipe_engine.cpp -- the terminal program as a co-process: a writer (the caller) and a
// reader thread that collects output lines until the marker.
#include "bench/pipe_engine.h"

#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

namespace norvbench {
namespace {

// Compared with whole output lines, so a result row with exactly this text would be taken for the
// end of a run.
constexpr const char* MARKER = "@@norv-bench-done@@";
// 1200 rows become three INSERTs of 500, 500 and 200 rows.
constexpr size_t LOAD_BATCH = 500;  // rows per multi-row INSERT while loading

}  // namespace

PipeEngine::PipeEngine(PipeProgram program, double timeoutSeconds)
    : program_(std::move(program)), timeout_(timeoutSeconds) {}

// Closing the input gives the program end of file, so it can finish by itself; waitChild kills it
// after 10 seconds if it does not. Its exit closes the write end of the output pipe, which ends
// the reader's loop. Joining before that would block, and outFd_ stays open until the reader is
// done with it.
PipeEngine::~PipeEngine() {
  if (inFd_ >= 0) close(inFd_);
  if (pid_ > 0) waitChild(pid_, 10);
  if (reader_.joinable()) reader_.join();
  if (outFd_ >= 0) close(outFd_);
  if (!errPath_.empty()) unlink(errPath_.c_str());
  removeTree(program_.privateDir);
}

bool PipeEngine::start() {
  int in[2], out[2];
  char errTmpl[] = "/tmp/norv-bench-err.XXXXXX";
  int errFd = mkstemp(errTmpl);
  if (errFd < 0 || pipe(in) != 0 || pipe(out) != 0) {
    error = "cannot make pipes";
    return false;
  }
  errPath_ = errTmpl;
  pid_ = spawn(program_.argv, in[0], out[1], errFd, program_.env);
  // The parent must drop its copies of the child's ends. While it held out[1], the reader would
  // never see end of file, even after the program had exited.
  close(in[0]);
  close(out[1]);
  close(errFd);
  inFd_ = in[1];
  outFd_ = out[0];
  if (pid_ < 0) {
    error = "cannot start " + program_.argv[0];
    return false;
  }
  reader_ = std::thread([this] { readOutput(); });
  return run(program_.prelude, nullptr);
}

std::string PipeEngine::tableDdl(const std::string& ddl) const {
  if (!program_.charAsVarchar) return ddl;
  std::string out;
  for (size_t i = 0; i < ddl.size(); ++i) {
    if (ddl.compare(i, 5, "char(") == 0) out += "var";
    out += ddl[i];
  }
  return out;
}

// A read can end in the middle of a line, so the tail stays in `pending`: after "a\nb" the line
// "a" is delivered and "b" waits for the next chunk. The lock is taken after read() returns, so
// send() is not shut out while the reader waits for output.
void PipeEngine::readOutput() {
  std::string pending;
  char buf[65536];
  for (;;) {
    ssize_t n = read(outFd_, buf, sizeof buf);
    if (n <= 0) break;
    pending.append(buf, size_t(n));
    size_t start = 0, nl;
    std::lock_guard<std::mutex> lock(mu_);
    while ((nl = pending.find('\n', start)) != std::string::npos) {
      std::string line = pending.substr(start, nl - start);
      start = nl + 1;
      if (line == MARKER) {
        ++markersSeen_;
        cv_.notify_all();
      } else {
        lines_.push_back(std::move(line));
      }
    }
    pending.erase(0, start);
  }
  std::lock_guard<std::mutex> lock(mu_);
  // Wakes send() when the program dies, so that it reports the end at once instead of waiting for
  // the timeout.
  eof_ = true;
  cv_.notify_all();
}

// errSeen_ is how many bytes of the error file earlier calls have consumed. Everything past it
// counts as seen from now on, but only its first line is returned.
std::string PipeEngine::newErrors() {
  std::ifstream in(errPath_, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  std::string all = ss.str();
  if (all.size() <= errSeen_) return "";
  std::string fresh = all.substr(errSeen_);
  errSeen_ = all.size();
  return fresh.substr(0, fresh.find('\n'));
}

bool PipeEngine::send(const std::string& text, Rows* rows) {
  if (abandoned_) {
    error = program_.name + " was stopped after a timeout";
    return false;
  }
  int target;
  {
    std::lock_guard<std::mutex> lock(mu_);
    lines_.clear();
    // Fixed before anything is written, because the answer may arrive while the text is still
    // going out. If three markers were seen so far, this run ends at the fourth. This relies on
    // one send() at a time.
    target = markersSeen_ + 1;
  }
  std::string all = text + program_.markerCommand + " " + MARKER + "\n";
  // mu_ is not held while writing: the reader must be able to drain output meanwhile, or both
  // programs could block on full pipes. write() may take only part of the text, hence the offset.
  size_t off = 0;
  while (off < all.size()) {
    ssize_t n = write(inFd_, all.data() + off, all.size() - off);
    if (n <= 0) {
      error = program_.name + " stopped reading";
      return false;
    }
    off += size_t(n);
  }
  std::unique_lock<std::mutex> lock(mu_);
  // The limit counts from the end of the write, not from the start of the call.
  double deadline = nowSeconds() + timeout_;
  while (markersSeen_ < target && !eof_) {
    if (nowSeconds() > deadline) {
      // Its answer would still arrive and be taken for the next run's: the program goes.
      timedOut = true;
      abandoned_ = true;
      error = "timed out";
      kill(pid_, SIGKILL);
      return false;
    }
    cv_.wait_for(lock, std::chrono::milliseconds(50));
  }
  if (markersSeen_ < target) {
    error = program_.name + " ended";
    return false;
  }
  if (rows != nullptr) {
    for (std::string& line : lines_) rows->push_back(std::move(line));
  }
  lines_.clear();
  lock.unlock();
  // Read only after the marker has come back. Any first line of new error output makes the run
  // fail, even though its rows were already handed over.
  error = newErrors();
  return error.empty();
}

bool PipeEngine::run(const std::vector<std::string>& statements, Rows* rows) {
  error.clear();
  timedOut = false;
  std::string text;
  for (const std::string& sql : statements) text += sql + ";\n";
  return send(text, rows);
}

// The whole table goes out as one text in one transaction with a single marker at the end, so the
// timeout applies to the load as a whole.
bool PipeEngine::load(const std::string& table, const std::vector<Literals>& rows) {
  std::string text = "begin;\n";
  for (size_t first = 0; first < rows.size(); first += LOAD_BATCH) {
    text += "insert into " + table + " values ";
    for (size_t i = first; i < rows.size() && i < first + LOAD_BATCH; ++i) {
      text += i == first ? "(" : ", (";
      for (size_t v = 0; v < rows[i].size(); ++v) text += (v ? ", " : "") + rows[i][v];
      text += ")";
    }
    text += ";\n";
  }
  text += "commit;\n";
  return send(text, nullptr);
}

}  // namespace norvbench
