// tools/norvsql/norvsql_main.cpp -- norvsql, the SQL terminal of Norv: options, the connection,
// and the choice between the terminal and script modes.
//
// usage: norvsql [-h host] [-p port] [-u user] [-W] [-c statement]... [-f file] [-s] [-A] [-F sep]
//                [-t] [--csv] [--json] [-X] [--help] [--version] database
//
// -c statements run first, then the -f file; with neither, standard input is read: a terminal
// gets the interactive shell, anything else runs as a script. Exit status: 0, 1 when a statement
// failed, 2 when the connection or the database selection failed (or the options were wrong).
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "common/password_prompt.h"
#include "common/protocol.h"  // VERSION_TEXT
#include "line_input.h"
#include "script_runner.h"
#include "session.h"
#include "shell.h"
#include "terminal_shell.h"

namespace {

// Both --help and usageError() print this text, the first on standard output and the second on
// standard error after the complaint. The backslashes are doubled for C, so "\\t" in the literal
// reaches the user as "\t".
const char* const USAGE_TEXT =
    "usage: norvsql [-h host] [-p port] [-u user] [-c statement]... [-f file] [-s]\n"
    "               [-A] [-F sep] [-t] [--csv] [--json] [-X] [--help] [--version] database\n"
    "\n"
    "  -h host       server host (default NORV_HOST, else localhost)\n"
    "  -p port       server port (default NORV_TCP_PORT, else the \"norv\" service, else 4333)\n"
    "  -u user       user name sent to the server (default USER, else \"Norv\")\n"
    "  -W            ask for the password (else NORV_PASSWORD, else ~/.norvpass)\n"
    "  -c statement  run the statements; may be given more than once\n"
    "  -f file       run the statements and commands of the file (\"-\": standard input)\n"
    "  -s            stop at the first statement that fails\n"
    "  -A            unaligned results: values separated by \"|\" (or -F), NULL empty\n"
    "  -F sep        the separator of unaligned results (implies -A)\n"
    "  -t            rows only: no header and no row count\n"
    "  --csv         results as CSV (RFC 4180)\n"
    "  --json        results as JSON: an array of objects, numbers as numbers, NULL as null\n"
    "  -X            at the terminal, do not run ~/.norvsqlrc first\n"
    "  --help        show this text and exit\n"
    "  --version     show the version and exit\n"
    "\n"
    "Without -c and -f, statements come from standard input: at a terminal an interactive shell\n"
    "(\\? lists its commands), otherwise a script. A statement ends with \";\", or at the end of\n"
    "its line when the next line starts another statement; backslash commands work in scripts\n"
    "too. A script prints a SELECT as a header line and tab-separated rows (\\t, \\n and \\\\\n"
    "escaped, NULL as \\N) and each failure as \"line N: ERROR: <text>\" on standard error, N\n"
    "being the line where the statement starts.\n"
    "Exit status: 0 when all went well, 1 when a statement failed, 2 when the connection or the\n"
    "database selection failed.\n";

// What parseOptions() gathers for main(). file and the option values stored as plain pointers
// point into argv, which lasts as long as the program, so nothing here has to be freed.
struct Options {
  Session session;
  std::vector<std::string> commands;
  const char* file = nullptr;
  bool stopAtFirstFailure = false;
  // Set by -A, --csv, --json and -F. It lets main() tell a format the user asked for from the
  // default one, which a script replaces with the tab-separated form.
  bool formatGiven = false;
  bool readRcFile = true;
  OutputSettings output;
  bool askPassword = false;
};

// Prints the complaint and the usage text, and returns the status so that callers can write
// "return usageError(...)". `fmt` is used as a printf format with `what` as its one argument, so
// it must hold exactly one %s; a message without a word to insert is passed as `what` with "%s".
__attribute__((format(printf, 1, 0))) int usageError(const char* fmt, const char* what) {
  fprintf(stderr, "norvsql: ");
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"  // checked at the callers by the attribute
  fprintf(stderr, fmt, what);
#pragma GCC diagnostic pop
  fprintf(stderr, "\n%s", USAGE_TEXT);
  return EXIT_NO_CONNECTION;
}

// Reads the command line. -1 when all is well, else the exit status to end with.
int parseOptions(int argc, char** argv, Options* options) {
  const char* database = nullptr;
  // Options and the database name may come in any order, since each word is judged by itself. The
  // words are handled left to right: a wrong option before --help ends with the usage error, one
  // after it is never looked at.
  for (int argi = 1; argi < argc; ++argi) {
    const char* word = argv[argi];
    if (strcmp(word, "--help") == 0) {
      fputs(USAGE_TEXT, stdout);
      return EXIT_ALL_WENT_WELL;
    }
    if (strcmp(word, "--version") == 0) {
      printf("norvsql %s\n", VERSION_TEXT);
      return EXIT_ALL_WENT_WELL;
    }
    bool takesValue = strcmp(word, "-h") == 0 || strcmp(word, "-p") == 0 ||
                      strcmp(word, "-u") == 0 || strcmp(word, "-c") == 0 ||
                      strcmp(word, "-f") == 0 || strcmp(word, "-F") == 0;
    if (takesValue) {
      if (argi + 1 >= argc) return usageError("%s needs a value", word);
      // The next word is taken as the value whatever it looks like, which is how "-f -" gets its
      // dash. Advancing argi here keeps the loop from reading the value as an option.
      const char* value = argv[++argi];
      switch (word[1]) {
        case 'h':
          options->session.host = value;
          break;
        case 'p': {
          char* end = nullptr;
          long port = strtol(value, &end, 10);
          // *end shows whether digits were followed by something else: "80x" stops at the x and is
          // refused. The range is checked while the number is still a long, so a huge value cannot
          // shrink into a valid port in the cast to int.
          if (*value == '\0' || *end != '\0' || port < 1 || port > 65535)
            return usageError("bad port \"%s\"", value);
          options->session.port = (int)port;
          break;
        }
        case 'u':
          options->session.user = value;
          break;
        case 'c':
          options->commands.push_back(value);
          break;
        case 'F':
          options->output.separator = value;
          // -F selects the unaligned form only when no format was chosen before it, and a later
          // --csv or --json replaces it. So "--csv -F x" and "-F x --csv" both end as CSV.
          if (!options->formatGiven) options->output.format = FORMAT_UNALIGNED;
          options->formatGiven = true;
          break;
        default:
          options->file = value;
      }
    } else if (strcmp(word, "-s") == 0) {
      options->stopAtFirstFailure = true;
    } else if (strcmp(word, "-t") == 0) {
      options->output.tuplesOnly = true;
    } else if (strcmp(word, "-X") == 0) {
      options->readRcFile = false;
    } else if (strcmp(word, "-A") == 0 || strcmp(word, "--csv") == 0 ||
               strcmp(word, "--json") == 0) {
      // The three words differ early enough for one letter to decide: "-A" at index 1, then
      // "--csv" and "--json" at index 2.
      options->output.format = word[1] == 'A'   ? FORMAT_UNALIGNED
                               : word[2] == 'c' ? FORMAT_CSV
                                                : FORMAT_JSON;
      options->formatGiven = true;
    } else if (strcmp(word, "-W") == 0) {
      // The test for unknown options below has to stay after all the known ones, as it matches any
      // word that starts with a dash. A lone "-" is not matched by it and counts as the database
      // name.
      options->askPassword = true;
    } else if (word[0] == '-' && word[1] != '\0') {
      return usageError("unknown option %s", word);
    } else if (database != nullptr) {
      return usageError("more than one database given (\"%s\")", word);
    } else {
      database = word;
    }
  }
  if (database == nullptr) return usageError("%s", "no database given");
  // The environment is asked only when -h gave no host. When NORV_HOST is not set either, host
  // stays null and openSession() gets it that way.
  if (options->session.host == nullptr) options->session.host = getenv("NORV_HOST");
  options->session.database = database;
  return -1;
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  int early = parseOptions(argc, argv, &options);
  // --help and --version give status 0, which must end the program too; that is why "go on" is -1
  // and the test is >= 0.
  if (early >= 0) return early;

  FILE* file = nullptr;
  // With "-f -" file becomes stdin and is no longer null, so `terminal` below is false and the
  // input runs as a script even when it is typed at a terminal.
  bool fileIsInput = options.file != nullptr && strcmp(options.file, "-") == 0;
  if (fileIsInput) {
    file = stdin;
  } else if (options.file != nullptr && (file = fopen(options.file, "r")) == nullptr) {
    fprintf(stderr, "norvsql: cannot open \"%s\": %s\n", options.file, strerror(errno));
    return EXIT_NO_CONNECTION;
  }
  bool terminal = options.commands.empty() && file == nullptr && isatty(STDIN_FILENO);
  if (terminal) useTextLocale();
  Session* session = &options.session;
  // The password is asked for before the connection is opened, and only with -W; the && keeps
  // readPassword() from running otherwise.
  if (options.askPassword &&
      !readPassword("Password: ", PASSWORD_FROM_TERMINAL, &session->password)) {
    fprintf(stderr, "ERROR: no password given\n");
    return EXIT_NO_CONNECTION;
  }
  session->hasPassword = options.askPassword;
  if (!openSession(session)) return EXIT_NO_CONNECTION;
  Shell shell;
  shell.session = session;
  shell.output = options.output;
  shell.stopAtFirstFailure = options.stopAtFirstFailure;
  int status;
  if (terminal) {
    shell.interactive = true;
    status = runTerminal(&shell, options.readRcFile);
  } else {
    if (!options.formatGiven) shell.output.format = FORMAT_TAB;
    ScriptOptions script;
    status = EXIT_ALL_WENT_WELL;
    if (!options.commands.empty()) status = runScriptLines(&shell, options.commands, script);
    // A failed -c statement does not keep the -f file from running unless -s was given, but a lost
    // connection does. Without -f, standard input is read only when there was no -c.
    bool goOn = status == EXIT_ALL_WENT_WELL ||
                (status == EXIT_STATEMENT_FAILED && !shell.stopAtFirstFailure);
    if (goOn && (file != nullptr || options.commands.empty())) {
      script.bulk = true;
      int fileStatus = runScriptFile(&shell, file != nullptr ? file : stdin, script);
      // The exit statuses grow with severity, so the larger one is kept: commands ending with 1
      // and a file ending with 0 give 1.
      if (fileStatus > status) status = fileStatus;
    }
    closeOutputFile(&shell);
  }
  // Only a file opened here is closed here; stdin is left alone.
  if (file != nullptr && !fileIsInput) fclose(file);
  closeSession(session);
  fflush(stdout);
  return status;
}
