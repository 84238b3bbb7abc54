// tools/norvsql/script_runner.h -- norvsql's script mode: statements and backslash commands from
// -c arguments, a file, a pipe, \i FILE, and the INSERTs of \copy TABLE from FILE.
//
// Statements end as ScriptSplitter (statement_text.h) finds them; blank lines and "--" and "#"
// lines are skipped; a line "quit", "exit" or "\q" ends the script. A SELECT prints its result
// in the output format (tab-separated rows unless an option or \format says otherwise); other
// statements print nothing. A failure prints "line N: ERROR: <text>" on standard error, N being
// the line where the statement starts ("line N of FILE: " for \i and \copy files), and a HINT
// line for the usual mistakes. A statement too long for one packet, or holding a zero byte, is
// refused without being sent.
//
// Bulk mode (without stop-at-first-failure or \timing) keeps up to BULK_WINDOW statements in
// flight on the connection (a SELECT or a command waits for those before it and runs alone);
// output and failures still come out in the order of the script.
#ifndef NORV_TOOLS_NORVSQL_SCRIPT_RUNNER_H
#define NORV_TOOLS_NORVSQL_SCRIPT_RUNNER_H

#include <stdio.h>

#include <string>
#include <vector>

#include "commands.h"
#include "shell.h"

enum { BULK_WINDOW = 2048 };  // statements whose replies may be outstanding at once

struct ScriptOptions {
  bool bulk = false;
  std::string source;  // the file of \i or \copy; empty for the script norvsql was given
};

// Runs the statements and commands of `input`. Returns an exit status (session.h): 1 when any
// failed, 2 when the connection was lost.
int runScriptFile(Shell* shell, FILE* input, const ScriptOptions& options);

// Runs -c arguments: each is a script of its own, its statements counted as line N for the Nth.
int runScriptLines(Shell* shell, const std::vector<std::string>& lines,
                   const ScriptOptions& options);

// Runs a backslash command line: \i and \copy TABLE from FILE here, every other through
// runCommand (commands.h). `where` goes before its failure reports.
CommandOutcome runCommandLine(Shell* shell, const std::string& line, const std::string& where);

#endif
