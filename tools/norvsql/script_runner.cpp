// tools/norvsql/script_runner.cpp -- one statement at a time, or many in flight.
//
// Divisions: the runner (one at a time and in flight); the sources of statements; the commands
// that run scripts of their own (\i, \copy from).
#include "script_runner.h"

#include <errno.h>
#include <string.h>
#include <strings.h>

#include <deque>
#include <utility>

#include "copy.h"
#include "norv.h"
#include "statement_text.h"

namespace {

enum StatementOutcome { OUTCOME_DONE, OUTCOME_FAILED, OUTCOME_LOST };
enum { MAX_INCLUDE_DEPTH = 16 };  // \i within \i within ...: far past any real use

int includeDepth = 0;

bool startsWithSelect(const std::string& text) {
  size_t start = text.find_first_not_of(" \t\n");
  return start != std::string::npos && strncasecmp(text.c_str() + start, "select", 6) == 0;
}

StatementOutcome outcomeOfCommand(CommandOutcome outcome) {
  return outcome == COMMAND_LOST     ? OUTCOME_LOST
         : outcome == COMMAND_FAILED ? OUTCOME_FAILED
                                     : OUTCOME_DONE;
}

StatementOutcome outcomeOfStatus(int status) {
  return status == EXIT_NO_CONNECTION      ? OUTCOME_LOST
         : status == EXIT_STATEMENT_FAILED ? OUTCOME_FAILED
                                           : OUTCOME_DONE;
}

// ---- The runner ----------------------------------------------------------------------------

class ScriptRunner {
 public:
  ScriptRunner(Shell* shell, const ScriptOptions& options) : shell_(shell), options_(options) {
    if (shell->stopAtFirstFailure || shell->timing) options_.bulk = false;
  }

  // Takes one piece of the script. False once the script must stop.
  bool takePiece(ScriptPiece* piece) {
    if (piece->kind == ScriptPiece::QUIT) return false;  // the rest of the script is not run
    if (piece->kind == ScriptPiece::COMMAND) {
      if (!drain()) return false;
      CommandOutcome outcome = runCommandLine(shell_, piece->text, where(piece->line));
      return outcome != COMMAND_QUIT && record(outcomeOfCommand(outcome));
    }
    return takeStatement(&piece->text, piece->line);
  }

  // Takes one statement (its text may be moved away). False once the script must stop.
  bool takeStatement(std::string* text, long lineNo) {
    if (text->find('\0') != std::string::npos) {
      // Sent as a C string, the statement would silently end at the zero byte.
      return refuse(lineNo, "Statement contains a zero byte");
    }
    // A refusal comes out after the replies of the statements before it; a SELECT runs on its
    // own, so that answers of any size never pile up unread.
    if (!options_.bulk || text->size() > NORV_MAX_STATEMENT || startsWithSelect(*text)) {
      if (!drain()) return false;
      double start = nowSeconds();
      int rc = norvQuery(shell_->session->sock, text->c_str());
      StatementOutcome outcome = finishStatement(lineNo, *text, rc);
      if (outcome != OUTCOME_LOST) printTiming(shell_, start);
      return record(outcome);
    }
    // A full window is emptied by half at once, so that sends and receives each move many
    // packets per system call.
    if (inFlight_.size() >= BULK_WINDOW)
      while (inFlight_.size() > BULK_WINDOW / 2)
        if (!readOldest()) return false;
    if (norvSendQuery(shell_->session->sock, text->c_str()) < 0)
      return record(finishStatement(lineNo, *text, -1));
    inFlight_.emplace_back(lineNo, std::move(*text));
    return true;
  }

  // Reports a failure of the script's own at `lineNo`, after the replies before it.
  bool refuse(long lineNo, const std::string& text) {
    if (!drain()) return false;
    fflush(stdout);
    fprintf(stderr, "%sERROR: %s\n", where(lineNo).c_str(), text.c_str());
    return record(OUTCOME_FAILED);
  }

  // Reads every outstanding reply; then the exit status.
  int finish() {
    drain();
    if (lost_) return EXIT_NO_CONNECTION;
    return failed_ ? EXIT_STATEMENT_FAILED : EXIT_ALL_WENT_WELL;
  }

 private:
  std::string where(long lineNo) const {
    std::string text = "line " + std::to_string(lineNo);
    if (!options_.source.empty()) text += " of " + options_.source;
    return text + ": ";
  }

  // After a statement's reply was read: prints its result or its failure.
  StatementOutcome finishStatement(long lineNo, const std::string& text, int rc) {
    if (rc < 0) {
      printFailure(where(lineNo), text);
      return connectionLost(shell_->session) ? OUTCOME_LOST : OUTCOME_FAILED;
    }
    NorvResult* result = norvStoreResult();
    if (result != nullptr) {
      printResult(shell_, result);
      norvFreeResult(result);
    }
    return OUTCOME_DONE;
  }

  bool record(StatementOutcome outcome) {
    if (outcome == OUTCOME_LOST) lost_ = true;
    if (outcome != OUTCOME_DONE) failed_ = true;
    return !lost_ && !(failed_ && shell_->stopAtFirstFailure);
  }

  bool readOldest() {
    std::pair<long, std::string> oldest = std::move(inFlight_.front());
    inFlight_.pop_front();
    return record(
        finishStatement(oldest.first, oldest.second, norvReadReply(shell_->session->sock)));
  }

  bool drain() {
    while (!inFlight_.empty())
      if (!readOldest()) {
        inFlight_.clear();  // the connection is gone: no more replies come
        return false;
      }
    return !lost_ && shell_->session->sock >= 0;
  }

  Shell* shell_;
  ScriptOptions options_;
  std::deque<std::pair<long, std::string>> inFlight_;  // statements sent ahead, oldest first
  bool failed_ = false;
  bool lost_ = false;
};

bool runPieces(ScriptRunner* runner, std::vector<ScriptPiece>* pieces) {
  bool goOn = true;
  for (ScriptPiece& piece : *pieces)
    if (goOn) goOn = runner->takePiece(&piece);
  pieces->clear();
  return goOn;
}

// ---- Commands that run scripts -------------------------------------------------------------

StatementOutcome includeFile(Shell* shell, const std::string& path, const std::string& where) {
  if (includeDepth >= MAX_INCLUDE_DEPTH) {
    fprintf(stderr, "%sERROR: \\i nested more than %d deep\n", where.c_str(), MAX_INCLUDE_DEPTH);
    return OUTCOME_FAILED;
  }
  FILE* file = fopen(path.c_str(), "r");
  if (file == nullptr) {
    fprintf(stderr, "%sERROR: cannot open \"%s\": %s\n", where.c_str(), path.c_str(),
            strerror(errno));
    return OUTCOME_FAILED;
  }
  ScriptOptions options;
  options.bulk = true;
  options.source = path;
  ++includeDepth;
  int status = runScriptFile(shell, file, options);
  --includeDepth;
  fclose(file);
  return outcomeOfStatus(status);
}

// Each record of the CSV file an INSERT, many in flight; a bad record is reported by its line.
StatementOutcome copyFromFile(Shell* shell, const CopyCommand& copy, const std::string& where) {
  std::string types;
  if (!tableTypes(shell, copy.table, &types, where)) return OUTCOME_FAILED;
  FILE* file = fopen(copy.path.c_str(), "r");
  if (file == nullptr) {
    fprintf(stderr, "%sERROR: cannot open \"%s\": %s\n", where.c_str(), copy.path.c_str(),
            strerror(errno));
    return OUTCOME_FAILED;
  }
  ScriptOptions options;
  options.bulk = true;
  options.source = copy.path;
  ScriptRunner runner(shell, options);
  CsvReader reader(file);
  std::vector<CsvField> fields;
  long lineNo = 0, records = 0;
  std::string error;
  for (bool goOn = true; goOn && reader.next(&fields, &lineNo, &error);) {
    if (copy.header && lineNo == 1 && error.empty()) continue;
    std::string statement;
    if (error.empty()) statement = insertForRecord(copy.table, types, fields, &error);
    goOn = error.empty() ? runner.takeStatement(&statement, lineNo) : runner.refuse(lineNo, error);
    ++records;
  }
  fclose(file);
  int status = runner.finish();
  if (shell->interactive && status == EXIT_ALL_WENT_WELL) printf("COPY %ld\n", records);
  return outcomeOfStatus(status);
}

}  // namespace

// ---- The sources of statements -------------------------------------------------------------

int runScriptFile(Shell* shell, FILE* input, const ScriptOptions& options) {
  ScriptRunner runner(shell, options);
  ScriptSplitter splitter;
  std::vector<ScriptPiece> pieces;
  char* line = nullptr;
  size_t capacity = 0;
  long lineNo = 0;
  ssize_t len;
  bool goOn = true;
  while (goOn && (len = getline(&line, &capacity, input)) >= 0) {
    ++lineNo;
    if (len > 0 && line[len - 1] == '\n') --len;
    splitter.takeLine(std::string(line, (size_t)len), lineNo, &pieces);
    goOn = runPieces(&runner, &pieces);
  }
  free(line);
  if (goOn) {
    splitter.finish(&pieces);
    runPieces(&runner, &pieces);
  }
  return runner.finish();
}

int runScriptLines(Shell* shell, const std::vector<std::string>& lines,
                   const ScriptOptions& options) {
  ScriptRunner runner(shell, options);
  std::vector<ScriptPiece> pieces;
  long lineNo = 0;
  bool goOn = true;
  for (const std::string& text : lines) {
    if (!goOn) break;
    ScriptSplitter splitter;
    ++lineNo;
    for (size_t start = 0; start <= text.size();) {
      size_t end = text.find('\n', start);
      if (end == std::string::npos) end = text.size();
      splitter.takeLine(text.substr(start, end - start), lineNo, &pieces);
      start = end + 1;
    }
    splitter.finish(&pieces);
    goOn = runPieces(&runner, &pieces);
  }
  return runner.finish();
}

CommandOutcome runCommandLine(Shell* shell, const std::string& line, const std::string& where) {
  CommandLine command = splitCommand(line);
  StatementOutcome outcome = OUTCOME_DONE;
  CopyCommand copy;
  std::string error;
  if (command.word == "\\i") {
    if (command.arg.empty()) {
      fprintf(stderr, "%sERROR: \\i needs the name of a file\n", where.c_str());
      return COMMAND_FAILED;
    }
    if (shell->session->sock < 0 && !openSession(shell->session)) return COMMAND_LOST;
    outcome = includeFile(shell, command.arg, where);
  } else if (command.word == "\\copy" && parseCopy(command.arg, &copy, &error) && copy.fromFile) {
    if (shell->session->sock < 0 && !openSession(shell->session)) return COMMAND_LOST;
    outcome = copyFromFile(shell, copy, where);
  } else {
    return runCommand(shell, command, where);
  }
  return outcome == OUTCOME_LOST     ? COMMAND_LOST
         : outcome == OUTCOME_FAILED ? COMMAND_FAILED
                                     : COMMAND_DONE;
}
