// tools/norvsql/terminal_shell.cpp -- the prompt loop, statements, completion and the rc file.
//
// A lost connection is reported and made again before the next statement; the shell itself only
// ends when the user ends it. Ctrl-C while a statement runs cancels it (cancel_watch.h).
#include "terminal_shell.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "cancel_watch.h"
#include "line_input.h"
#include "norv.h"
#include "script_runner.h"
#include "statement_text.h"

namespace {

const char* const KEYWORDS[] = {
    "and",     "asc",  "by",     "char", "create", "delete", "desc",   "distinct", "drop", "from",
    "insert",  "int",  "into",   "key",  "like",   "limit",  "not",    "null",     "or",   "order",
    "primary", "real", "select", "set",  "table",  "update", "values", "where",
};

// Connects again after a lost connection. False (reported) when that fails.
bool ensureConnected(Session* session) {
  // Looks only at the stored sock, so a dropped connection is noticed by the call that fails on
  // it. That statement is not sent again; the next one reconnects.
  if (session->sock >= 0) return true;
  return openSession(session);
}

void runStatement(Shell* shell, const std::string& text) {
  if (!ensureConnected(shell->session)) return;
  double start = nowSeconds();
  int rc = 0;
  {
    CancelScope ctrlC(shell->session->sock);
    rc = norvQuery(shell->session->sock, text.c_str());
  }
  if (rc < 0) {
    printFailure("", text);
    connectionLost(shell->session);
    return;
  }
  NorvResult* result = norvStoreResult();
  if (result == nullptr) {
    fputs("OK\n", shell->out);
  } else {
    printResult(shell, result);
    norvFreeResult(result);
  }
  printTiming(shell, start);
}

// The words Tab offers: the keywords, then the tables of the database and their fields.
std::vector<std::string> completionWords(void* context) {
  Session* session = static_cast<Session*>(context);
  std::vector<std::string> words(std::begin(KEYWORDS), std::end(KEYWORDS));
  if (session->sock < 0) return words;
  NorvResult* tables = norvListTables(session->sock);
  if (tables == nullptr) return words;
  std::vector<std::string> names;
  for (char** row; (row = norvFetchRow(tables)) != nullptr;)
    if (row[0] != nullptr) names.push_back(row[0]);
  norvFreeResult(tables);
  for (const std::string& table : names) {
    words.push_back(table);
    NorvResult* fields = norvListFields(session->sock, table.c_str());
    if (fields == nullptr) continue;
    for (NorvField* field; (field = norvFetchField(fields)) != nullptr;)
      words.push_back(field->name);
    norvFreeResult(fields);
  }
  return words;
}

// Runs ~/.norvsqlrc (statements and commands, as a script) when there is one.
void runRcFile(Shell* shell) {
  const char* home = getenv("HOME");
  if (home == nullptr || *home == '\0') return;
  std::string path = std::string(home) + "/.norvsqlrc";
  FILE* file = fopen(path.c_str(), "r");
  if (file == nullptr) return;
  ScriptOptions options;
  options.source = path;
  bool interactive = shell->interactive;
  shell->interactive = false;  // quietly: no "Timing is on." and the like
  runScriptFile(shell, file, options);
  shell->interactive = interactive;
  fclose(file);
}

}  // namespace

int runTerminal(Shell* shell, bool readRcFile) {
  Session* session = shell->session;
  startLineInput();
  setCompletionSource(completionWords, session);
  printf("Connected to %s, database \"%s\". Type \\? for help, \\q to quit.\n", norvGetHostInfo(),
         session->database.c_str());
  if (readRcFile) runRcFile(shell);
  std::string pending;
  QuoteState quotes;
  std::string line;
  std::string typed;  // the lines of the statement being typed, for the history
  for (;;) {
    bool between = pending.empty() && !quotes.inString;
    std::string prompt = session->database + (between ? "> " : "-> ");
    fflush(stdout);
    LineStatus status = readLine(prompt.c_str(), &line);
    if (status == LINE_END_OF_INPUT) {
      fputc('\n', stdout);
      break;
    }
    if (status == LINE_INTERRUPTED) {
      pending.clear();
      typed.clear();
      quotes = QuoteState();
      fputc('\n', stdout);
      continue;
    }
    if (between && isCommandLine(line)) {
      rememberLine(line);
      if (runCommandLine(shell, line, "") == COMMAND_QUIT) break;
      continue;
    }
    if (between && isQuitLine(line)) break;
    // As in a script, a line that starts a new statement ends the one left open without ";".
    if (!between && !quotes.inString && startsStatement(line)) {
      rememberLine(typed);
      typed.clear();
      std::string open = pending;
      pending.clear();
      if (!isBlank(open)) runStatement(shell, open);
    }
    // A statement over several lines is recalled whole: its lines joined by blanks (by a line
    // end inside a string, which keeps the string as typed).
    if (!isBlank(line)) typed += typed.empty() ? line : (quotes.inString ? "\n" : " ") + line;
    std::vector<std::string> done;
    takeTerminalLine(line, &pending, &quotes, &done);
    if (pending.empty() && !quotes.inString && !typed.empty()) {
      rememberLine(typed);
      typed.clear();
    }
    for (const std::string& statement : done) runStatement(shell, statement);
  }
  stopLineInput();
  closeOutputFile(shell);
  fflush(stdout);
  return EXIT_ALL_WENT_WELL;
}
