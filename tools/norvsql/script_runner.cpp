// tools/norvsql/script_runner.cpp -- one statement at a time, or many in flight.
//
// Divisions: reporting; the runner (one at a time and in flight); the sources of lines.
#include "script_runner.h"

#include <strings.h>

#include <deque>

#include "norv.h"
#include "result_format.h"
#include "statement_text.h"

namespace {

enum StatementOutcome { OUTCOME_DONE, OUTCOME_FAILED, OUTCOME_LOST };

bool startsWithSelect(const std::string& text) {
  size_t start = text.find_first_not_of(" \t");
  return start != std::string::npos && strncasecmp(text.c_str() + start, "select", 6) == 0;
}

// ---- Reporting ---------------------------------------------------------------------------

void reportFailure(long lineNo, const char* text) {
  fflush(stdout);  // keep the order of results and failures on a shared terminal
  fprintf(stderr, "line %ld: ERROR: %s\n", lineNo, text);
}

// After a statement's reply was read: prints its result or its failure.
StatementOutcome finishStatement(Session* session, long lineNo, int rc) {
  if (rc < 0) {
    reportFailure(lineNo, norvGetErrorText(nullptr));
    return connectionLost(session) ? OUTCOME_LOST : OUTCOME_FAILED;
  }
  NorvResult* result = norvStoreResult();
  if (result != nullptr) {
    writeTabSeparated(stdout, result);
    norvFreeResult(result);
  }
  return OUTCOME_DONE;
}

// ---- The runner ----------------------------------------------------------------------------

class ScriptRunner {
 public:
  ScriptRunner(Session* session, const ScriptOptions& options)
      : session_(session), options_(options) {}

  // Takes one line. False once the script must stop.
  bool takeLine(const std::string& line, long lineNo) {
    if (isSkippedLine(line)) return true;
    if (isQuitLine(line)) return false;  // the rest of the script is not run
    std::string text = scriptStatement(line);
    if (text.find('\0') != std::string::npos) {
      // Sent as a C string, the statement would silently end at the zero byte.
      if (!drain()) return false;
      reportFailure(lineNo, "Statement contains a zero byte");
      return record(OUTCOME_FAILED);
    }
    // A refusal comes out after the replies of the statements before it; a SELECT runs on its
    // own, so that answers of any size never pile up unread.
    if (!options_.bulk || text.size() > NORV_MAX_STATEMENT || startsWithSelect(text)) {
      if (!drain()) return false;
      return record(finishStatement(session_, lineNo, norvQuery(session_->sock, text.c_str())));
    }
    // A full window is emptied by half at once, so that sends and receives each move many
    // packets per system call.
    if (inFlight_.size() >= BULK_WINDOW)
      while (inFlight_.size() > BULK_WINDOW / 2)
        if (!readOldest()) return false;
    if (norvSendQuery(session_->sock, text.c_str()) < 0)
      return record(finishStatement(session_, lineNo, -1));
    inFlight_.push_back(lineNo);
    return true;
  }

  // Reads every outstanding reply; then the exit status.
  int finish() {
    drain();
    if (lost_) return EXIT_NO_CONNECTION;
    return failed_ ? EXIT_STATEMENT_FAILED : EXIT_ALL_WENT_WELL;
  }

 private:
  bool record(StatementOutcome outcome) {
    if (outcome == OUTCOME_LOST) lost_ = true;
    if (outcome != OUTCOME_DONE) failed_ = true;
    return !lost_ && !(failed_ && options_.stopAtFirstFailure);
  }

  bool readOldest() {
    long lineNo = inFlight_.front();
    inFlight_.pop_front();
    return record(finishStatement(session_, lineNo, norvReadReply(session_->sock)));
  }

  bool drain() {
    while (!inFlight_.empty())
      if (!readOldest()) {
        inFlight_.clear();  // the connection is gone: no more replies come
        return false;
      }
    return !lost_;
  }

  Session* session_;
  ScriptOptions options_;
  std::deque<long> inFlight_;  // line numbers of the statements sent ahead, oldest first
  bool failed_ = false;
  bool lost_ = false;
};

}  // namespace

// ---- The sources of lines ------------------------------------------------------------------

int runScriptFile(Session* session, FILE* input, const ScriptOptions& options) {
  ScriptRunner runner(session, options);
  char* line = nullptr;
  size_t capacity = 0;
  long lineNo = 0;
  ssize_t len;
  while ((len = getline(&line, &capacity, input)) >= 0) {
    ++lineNo;
    if (len > 0 && line[len - 1] == '\n') --len;
    if (!runner.takeLine(std::string(line, (size_t)len), lineNo)) break;
  }
  free(line);
  return runner.finish();
}

int runScriptLines(Session* session, const std::vector<std::string>& lines,
                   const ScriptOptions& options) {
  ScriptRunner runner(session, options);
  long lineNo = 0;
  for (const std::string& line : lines)
    if (!runner.takeLine(line, ++lineNo)) break;
  return runner.finish();
}
