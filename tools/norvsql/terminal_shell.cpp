// tools/norvsql/terminal_shell.cpp -- the prompt loop, statements and backslash commands.
//
// A lost connection is reported and made again before the next statement; the shell itself only
// ends when the user ends it.
#include "terminal_shell.h"

#include <stdio.h>
#include <string.h>

#include <string>
#include <vector>

#include "line_input.h"
#include "norv.h"
#include "result_format.h"
#include "statement_text.h"

namespace {

// Reads lines at a prompt and hands each to a backslash command or to takeTerminalLine, whose
// completed statements go to runStatement. Commands and quit lines count only between statements;
// inside one they are part of its text. All of it shares the Session, whose sock becomes -1 once a
// failed call shows the connection dropped, and ensureConnected opens it again before the next
// use.
const char* const HELP_TEXT =
    "Statements end with \";\" and may span lines; \"--\" and \"#\" start comment lines.\n"
    "  \\l         list the databases\n"
    "  \\d         list the tables of the database\n"
    "  \\d TABLE   describe the fields of TABLE\n"
    "  \\c NAME    use the database NAME\n"
    "  \\?         show this help\n"
    "  \\q         quit (also \"quit\" or \"exit\")\n"
    "Ctrl-C abandons the statement being typed.\n";

void printError() {
  // Results still buffered for standard output must appear before the error that follows them.
  fflush(stdout);
  fprintf(stderr, "ERROR: %s\n", norvGetErrorText(nullptr));
}

// Connects again after a lost connection. False (reported) when that fails.
bool ensureConnected(Session* session) {
  // Looks only at the stored sock, so a dropped connection is noticed by the call that fails on
  // it. That statement is not sent again; the next one reconnects.
  if (session->sock >= 0) return true;
  return openSession(session);
}

// A failed call: its reason, and the connection marked lost when the library dropped it.
void callFailed(Session* session) {
  printError();
  // Called for its effect on sock. It reads the library's current error text, so no other library
  // call may come between the failure and this.
  connectionLost(session);
}

void runStatement(Session* session, const std::string& text) {
  if (!ensureConnected(session)) return;
  if (norvQuery(session->sock, text.c_str()) < 0) {
    callFailed(session);
    return;
  }
  NorvResult* result = norvStoreResult();
  // No result is taken as a statement that yields no rows, such as an INSERT.
  if (result == nullptr) {
    puts("OK");
    return;
  }
  writeAligned(stdout, tableOfResult(result));
  norvFreeResult(result);
}

// A listing handle printed as a table, or its failure.
void showListing(Session* session, NorvResult* result) {
  if (result == nullptr) {
    callFailed(session);
    return;
  }
  writeAligned(stdout, tableOfResult(result));
  norvFreeResult(result);
}

const char* typeName(int type) {
  switch (type) {
    case TYPE_INT:
      return "int";
    case TYPE_CHAR:
      return "char";
    case TYPE_REAL:
      return "real";
    default:
      return "?";
  }
}

// Needs a connected session, which runCommand sees to before calling.
void describeTable(Session* session, const std::string& table) {
  NorvResult* result = norvListFields(session->sock, table.c_str());
  if (result == nullptr) {
    callFailed(session);
    return;
  }
  TextTable shown;
  shown.header = {"Field", "Type", "Length", "Not Null", "Key"};
  shown.numeric = {false, false, true, false, false};
  std::vector<std::vector<std::string>> texts;  // owns the cells
  for (NorvField* field; (field = norvFetchField(result)) != nullptr;) {
    texts.push_back({field->name, typeName(field->type), std::to_string(field->length),
                     (field->flags & FLAG_NOT_NULL) ? "yes" : "no",
                     (field->flags & FLAG_PRIMARY_KEY) ? "primary" : ""});
  }
  // The cells are passed as c_str() of the strings in texts, so texts must stay unchanged until
  // the table is written.
  for (const auto& row : texts) {
    shown.rows.emplace_back();
    for (const std::string& cell : row) shown.rows.back().push_back(cell.c_str());
  }
  writeAligned(stdout, shown);
  norvFreeResult(result);
}

// Runs a backslash command. False for \q.
bool runCommand(Session* session, const std::string& line) {
  std::string text = scriptStatement(line);  // an optional ";" after the command
  // The caller passes only lines whose first character after blanks is a backslash, so this finds
  // one.
  size_t start = text.find('\\');
  size_t wordEnd = text.find_first_of(" \t", start);
  std::string word =
      text.substr(start, wordEnd == std::string::npos ? std::string::npos : wordEnd - start);
  std::string arg;
  if (wordEnd != std::string::npos) {
    size_t argStart = text.find_first_not_of(" \t", wordEnd);
    // The argument is all the remaining text: "\d t ;" gives the word "\d" and the argument "t",
    // while "\c a b" names the database "a b".
    if (argStart != std::string::npos) arg = text.substr(argStart);
  }
  if (word == "\\q") return false;
  if (word == "\\?") {
    fputs(HELP_TEXT, stdout);
    return true;
  }
  if (word != "\\l" && word != "\\d" && word != "\\c") {
    fprintf(stderr, "ERROR: unknown command %s; \\? lists the commands\n", word.c_str());
    return true;
  }
  if (word == "\\c" && arg.empty()) {
    fprintf(stderr, "ERROR: \\c needs the name of a database\n");
    return true;
  }
  // Reached only by commands that need the server; help, quitting and usage errors work without a
  // connection.
  if (!ensureConnected(session)) return true;
  if (word == "\\l") {
    showListing(session, norvListDBs(session->sock));
  } else if (word == "\\d" && arg.empty()) {
    showListing(session, norvListTables(session->sock));
  } else if (word == "\\d") {
    describeTable(session, arg);
  } else if (norvSelectDB(session->sock, arg.c_str()) < 0) {
    callFailed(session);  // the database in use stays as it was
  } else {
    // Changed only after the server accepted the name, since openSession selects this database
    // when reconnecting and the prompt shows it.
    session->database = arg;
    printf("Database is now \"%s\".\n", arg.c_str());
  }
  return true;
}

}  // namespace

// Greets without connecting, so the session should already be open. Failed statements do not
// affect the returned status.
int runTerminal(Session* session) {
  startLineInput();
  printf("Connected to %s, database \"%s\". Type \\? for help, \\q to quit.\n", norvGetHostInfo(),
         session->database.c_str());
  std::string pending;
  QuoteState quotes;
  std::string line;
  for (;;) {
    // Taken before the line is read, so it governs both the prompt and whether that line may be a
    // command or quit line.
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
      // Must be reset along with pending, or an abandoned open string would make the next line
      // string data.
      quotes = QuoteState();
      fputc('\n', stdout);
      continue;
    }
    if (!isBlank(line)) rememberLine(line);
    if (between && line.find_first_not_of(" \t") != std::string::npos &&
        line[line.find_first_not_of(" \t")] == '\\') {
      if (!runCommand(session, line)) break;
      continue;
    }
    if (between && isQuitLine(line)) break;
    std::vector<std::string> done;
    takeTerminalLine(line, &pending, &quotes, &done);
    // Runs the statements in the order typed; a failure does not hold back the later ones. Text
    // after the last ";" waits in pending.
    for (const std::string& statement : done) runStatement(session, statement);
  }
  // Quitting and the end of input both leave the loop by break, so line input is stopped in either
  // case.
  stopLineInput();
  fflush(stdout);
  return EXIT_ALL_WENT_WELL;
}
