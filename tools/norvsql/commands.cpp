// tools/norvsql/commands.cpp -- listings, the database in use, output settings, syntax help and
// copying a result to a CSV file.
#include "commands.h"

#include <errno.h>
#include <string.h>
#include <strings.h>

#include <vector>

#include "copy.h"
#include "statement_text.h"

namespace {

// The \? command prints this as it stands. It is kept by hand beside the branches of runCommand,
// so a new command needs a line here as well. \i and \copy ... from are listed too, although
// runCommand does not carry them out.
const char* const HELP_TEXT =
    "Statements end with \";\" and may span lines; \"--\" and \"#\" start comment lines.\n"
    "  \\l               list the databases\n"
    "  \\d               list the tables of the database\n"
    "  \\d TABLE         describe the fields of TABLE\n"
    "  \\c NAME          use the database NAME\n"
    "  \\i FILE          run the statements and commands of FILE\n"
    "  \\o [FILE]        send results to FILE (without FILE: to the terminal again)\n"
    "  \\copy TABLE from FILE [header]\n"
    "                   load a CSV file into TABLE\n"
    "  \\copy TABLE to FILE [header], \\copy (SELECT ...) to FILE [header]\n"
    "                   write rows to a CSV file\n"
    "  \\format [NAME]   results as aligned, unaligned, csv, json or tab\n"
    "  \\x [on|off]      expanded display: one block per row\n"
    "  \\timing [on|off] show how long each statement takes\n"
    "  \\h [STATEMENT]   syntax of a statement\n"
    "  \\?               show this help\n"
    "  \\q               quit (also \"quit\" or \"exit\")\n"
    "Ctrl-C abandons the statement being typed; Tab completes keywords, tables and fields.\n";

// One entry per statement, in the order in which \h without an argument prints them.
const struct Syntax {
  // The first word of the statement in lower case; printSyntax compares it ignoring case.
  const char* statement;
  // Must end with a newline, because printSyntax adds none after it.
  const char* text;
} SYNTAX[] = {
    {"create",
     "CREATE TABLE name (field type [NOT NULL] [PRIMARY KEY], ...)\n"
     "  type: INT, REAL or CHAR(n); one PRIMARY KEY per table\n"},
    {"drop", "DROP TABLE name\n"},
    {"insert", "INSERT INTO name [(field, ...)] VALUES (value, ...)\n"},
    {"select",
     "SELECT [DISTINCT] field, ... | * FROM table [alias], ...\n"
     "  [WHERE condition [AND | OR condition]...]\n"
     "  [ORDER BY field [ASC | DESC], ...] [LIMIT n]\n"
     "  condition: field op value | field op field | field [NOT] LIKE 'pattern'\n"
     "  op: = <> < <= > >=; AND and OR are evaluated from left to right, without parentheses;\n"
     "  ORDER BY takes fields of the select list; no aggregates, no IS NULL (write = NULL)\n"},
    {"update",
     "UPDATE name SET field = value, ... [WHERE condition [AND | OR condition]...]\n"
     "  values are literals\n"},
    {"delete", "DELETE FROM name [WHERE condition [AND | OR condition]...]\n"},
};

// Only the first word of the argument is looked up, so "\h create table" finds the "create" entry.
// An empty argument prints every entry with a blank line between them.
void printSyntax(const std::string& arg) {
  std::string word = arg.substr(0, arg.find_first_of(" \t"));
  bool first = true;
  for (const Syntax& syntax : SYNTAX) {
    if (word.empty()) {
      printf("%s%s", first ? "" : "\n", syntax.text);
      first = false;
    } else if (strcasecmp(word.c_str(), syntax.statement) == 0) {
      fputs(syntax.text, stdout);
      return;
    }
  }
  // A word that matched has returned from inside the loop, so a word still here has no entry.
  if (!word.empty())
    fprintf(stderr, "ERROR: no help for \"%s\"; \\h lists every statement\n", word.c_str());
}

// A type code outside the three known ones is shown as "?", so the listing goes on.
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

// After a failed call: its report, and the outcome (the connection may be gone).
CommandOutcome callFailed(Shell* shell, const std::string& where) {
  printFailure(where, "");
  return connectionLost(shell->session) ? COMMAND_LOST : COMMAND_FAILED;
}

// Takes the result straight from a norvList... call, so the null check for both listings sits
// here. It owns the result and frees it once printed.
CommandOutcome showListing(Shell* shell, NorvResult* result, const std::string& where) {
  if (result == nullptr) return callFailed(shell, where);
  printResult(shell, result);
  norvFreeResult(result);
  return COMMAND_DONE;
}

// The rows are built by hand, because what is shown are the descriptions of the fields and not
// rows of the table.
CommandOutcome describeTable(Shell* shell, const std::string& table, const std::string& where) {
  NorvResult* result = norvListFields(shell->session->sock, table.c_str());
  if (result == nullptr) return callFailed(shell, where);
  TextTable shown;
  shown.header = {"Field", "Type", "Length", "Not Null", "Key"};
  shown.numeric = {false, false, true, false, false};
  std::vector<std::vector<std::string>> texts;  // owns the cells
  for (NorvField* field; (field = norvFetchField(result)) != nullptr;) {
    // The flags are separate bits, so each is tested with its own mask and "Not Null" and "Key"
    // are filled independently of each other.
    texts.push_back({field->name, typeName(field->type), std::to_string(field->length),
                     (field->flags & FLAG_NOT_NULL) ? "yes" : "no",
                     (field->flags & FLAG_PRIMARY_KEY) ? "primary" : ""});
  }
  // A second pass, run once `texts` is complete: the rows are given c_str() pointers, so `texts`
  // must neither change nor go away before printTable returns.
  for (const auto& row : texts) {
    shown.rows.emplace_back();
    for (const std::string& cell : row) shown.rows.back().push_back(cell.c_str());
  }
  printTable(shell, shown);
  norvFreeResult(result);
  return COMMAND_DONE;
}

// "on", "off" or nothing (which turns the setting around).
bool toggled(const std::string& arg, bool now, bool* ok) {
  *ok = arg.empty() || arg == "on" || arg == "off";
  // `now` counts only without an argument: \timing alone turns true into false. The words are
  // compared exactly, so "ON" is refused through `ok`.
  return arg.empty() ? !now : arg == "on";
}

// The query runs before the file is opened, so a statement that fails leaves an existing file with
// its old contents.
CommandOutcome copyToFile(Shell* shell, const CopyCommand& copy, const std::string& where) {
  // parseCopy fills either the table or the query; "\copy items to f.csv" becomes "select * from
  // items".
  std::string query = copy.query.empty() ? "select * from " + copy.table : copy.query;
  // callFailed is not used here because it passes an empty statement to printFailure, and this
  // failure has a query to pass along.
  if (norvQuery(shell->session->sock, query.c_str()) < 0) {
    printFailure(where, query);
    return connectionLost(shell->session) ? COMMAND_LOST : COMMAND_FAILED;
  }
  NorvResult* result = norvStoreResult();
  // The query succeeded but left no result to store, which is taken to mean that it was not a
  // SELECT.
  if (result == nullptr) {
    fprintf(stderr, "%sERROR: \\copy to a file needs a SELECT\n", where.c_str());
    return COMMAND_FAILED;
  }
  // Mode "w" empties an existing file, so this must stay after the checks above.
  FILE* file = fopen(copy.path.c_str(), "w");
  if (file == nullptr) {
    fprintf(stderr, "%sERROR: cannot write \"%s\": %s\n", where.c_str(), copy.path.c_str(),
            strerror(errno));
    norvFreeResult(result);
    return COMMAND_FAILED;
  }
  // Settings of its own, so that the \format and \x choices in shell->output neither affect the
  // file nor get changed by it.
  OutputSettings csv;
  csv.format = FORMAT_CSV;
  csv.tuplesOnly = !copy.header;
  TextTable table = tableOfResult(result);
  writeTable(file, table, csv);
  bool written = fclose(file) == 0;
  // Freed only after writeTable, so that the result outlives every use of the table's cells.
  norvFreeResult(result);
  if (!written) {
    fprintf(stderr, "%sERROR: writing \"%s\" failed\n", where.c_str(), copy.path.c_str());
    return COMMAND_FAILED;
  }
  // Only the number of rows is read here; the cells must not be touched now that the result is
  // freed.
  if (shell->interactive) printf("COPY %zu\n", table.rows.size());
  return COMMAND_DONE;
}

// The former file is closed before the new one is opened, so \o with the same name starts that
// file afresh. When the new file cannot be opened, the former one is not taken up again.
CommandOutcome setOutputFile(Shell* shell, const std::string& path, const std::string& where) {
  closeOutputFile(shell);
  if (path.empty()) return COMMAND_DONE;
  FILE* file = fopen(path.c_str(), "w");
  if (file == nullptr) {
    fprintf(stderr, "%sERROR: cannot write \"%s\": %s\n", where.c_str(), path.c_str(),
            strerror(errno));
    return COMMAND_FAILED;
  }
  shell->out = file;
  return COMMAND_DONE;
}

// Returns the outcome so that callers can report and leave in one statement. `text` comes without
// a newline.
CommandOutcome usageFailure(const std::string& where, const char* text) {
  fprintf(stderr, "%sERROR: %s\n", where.c_str(), text);
  return COMMAND_FAILED;
}

}  // namespace

// "\d  items;" gives the word "\d" and the argument "items". The line must contain a backslash:
// without one `start` is npos and substr throws.
CommandLine splitCommand(const std::string& line) {
  std::string text = scriptStatement(line);  // an optional ";" after the command
  size_t start = text.find('\\');
  // The search starts at the backslash, so blanks before the command do not end the word.
  size_t wordEnd = text.find_first_of(" \t", start);
  CommandLine command;
  command.word =
      text.substr(start, wordEnd == std::string::npos ? std::string::npos : wordEnd - start);
  if (wordEnd != std::string::npos) {
    // When only blanks follow the word, the argument stays empty, which runCommand treats as no
    // argument. Blanks inside the argument are kept for parseCopy to split.
    size_t argStart = text.find_first_not_of(" \t", wordEnd);
    if (argStart != std::string::npos) command.arg = text.substr(argStart);
  }
  return command;
}

// Needs an open connection: unlike runCommand, it does not call openSession first.
bool tableTypes(Shell* shell, const std::string& table, std::string* types,
                const std::string& where) {
  NorvResult* result = norvListFields(shell->session->sock, table.c_str());
  if (result == nullptr) {
    printFailure(where, "");
    // The answer is dropped, because the bool returned here cannot tell a lost connection from a
    // table that cannot be listed.
    connectionLost(shell->session);
    return false;
  }
  // Cleared only after the listing succeeded, so a failure leaves the caller's string as it was.
  // Fields of INT, CHAR and REAL give "icr"; a type that is neither INT nor REAL counts as 'c'.
  types->clear();
  for (NorvField* field; (field = norvFetchField(result)) != nullptr;)
    types->push_back(field->type == TYPE_INT ? 'i' : field->type == TYPE_REAL ? 'r' : 'c');
  norvFreeResult(result);
  return true;
}

// The order of the branches matters. Commands that work without the server come first, then
// unknown words are refused, then the connection is opened if needed, and only the branches after
// that may use the socket. A new server command must also be added to the test for unknown words,
// or it is refused there.
CommandOutcome runCommand(Shell* shell, const CommandLine& command, const std::string& where) {
  const std::string& word = command.word;
  const std::string& arg = command.arg;
  bool ok = true;
  if (word == "\\q") return COMMAND_QUIT;
  if (word == "\\?") {
    fputs(HELP_TEXT, stdout);
  } else if (word == "\\h") {
    printSyntax(arg);
  } else if (word == "\\timing") {
    shell->timing = toggled(arg, shell->timing, &ok);
    if (!ok) return usageFailure(where, "usage: \\timing [on|off]");
    if (shell->interactive) printf("Timing is %s.\n", shell->timing ? "on" : "off");
  } else if (word == "\\x") {
    shell->output.expanded = toggled(arg, shell->output.expanded, &ok);
    if (!ok) return usageFailure(where, "usage: \\x [on|off]");
    if (shell->interactive)
      printf("Expanded display is %s.\n", shell->output.expanded ? "on" : "off");
  } else if (word == "\\format") {
    if (!arg.empty() && !formatByName(arg, &shell->output.format))
      return usageFailure(where, "usage: \\format [aligned|unaligned|csv|json|tab]");
    // Without an argument the name is the answer asked for, so it is printed in scripts too; after
    // a change it is only a confirmation for interactive use.
    if (shell->interactive || arg.empty())
      printf("Output format is %s.\n", formatName(shell->output.format));
  } else if (word == "\\o") {
    return setOutputFile(shell, arg, where);
  } else if (word != "\\l" && word != "\\d" && word != "\\c" && word != "\\copy") {
    // Refused before the connection is opened, so a mistyped command never causes a connection
    // attempt.
    fprintf(stderr, "%sERROR: unknown command %s; \\? lists the commands\n", where.c_str(),
            word.c_str());
    return COMMAND_FAILED;
  } else if (word == "\\c" && arg.empty()) {
    return usageFailure(where, "\\c needs the name of a database");
  } else if (shell->session->sock < 0 && !openSession(shell->session)) {
    // openSession is tried only when the socket is negative, so an open connection is reused.
    return COMMAND_LOST;
  } else if (word == "\\l") {
    return showListing(shell, norvListDBs(shell->session->sock), where);
  } else if (word == "\\d" && arg.empty()) {
    return showListing(shell, norvListTables(shell->session->sock), where);
  } else if (word == "\\d") {
    return describeTable(shell, arg, where);
  } else if (word == "\\copy") {
    CopyCommand copy;
    std::string error;
    if (!parseCopy(arg, &copy, &error)) return usageFailure(where, error.c_str());
    // parseCopy accepts both directions, but loading a file is the script runner's work, so that
    // direction is turned away here.
    if (copy.fromFile) return usageFailure(where, "\\copy from a file runs as a script");
    return copyToFile(shell, copy, where);
  } else if (norvSelectDB(shell->session->sock, arg.c_str()) < 0) {
    return callFailed(shell, where);  // the database in use stays as it was
  } else {
    // Set only after the server accepted the database, so the session never names one that was
    // refused.
    shell->session->database = arg;
    if (shell->interactive) printf("Database is now \"%s\".\n", arg.c_str());
  }
  return COMMAND_DONE;
}
