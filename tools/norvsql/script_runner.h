// tools/norvsql/script_runner.h -- norvsql's script mode: statements from -c arguments, a file or
// a pipe, one a line.
//
// Each line is a statement (an optional trailing ";" dropped); blank lines and "--" and "#" lines
// are skipped; a line "quit", "exit" or "\q" ends the script. A SELECT prints a header line and
// tab-separated rows (result_format.h); other statements print nothing. A failure prints
// "line N: ERROR: <text>" on standard error. A statement too long for one packet, or holding a
// zero byte, is refused without being sent.
//
// Bulk mode (a file or pipe without stop-at-first-failure) keeps up to BULK_WINDOW statements in
// flight on the connection (a SELECT waits for those before it and runs alone); output and
// failures still come out in the order of the lines.
#ifndef NORV_TOOLS_NORVSQL_SCRIPT_RUNNER_H
#define NORV_TOOLS_NORVSQL_SCRIPT_RUNNER_H

#include <stdio.h>

#include <string>
#include <vector>

#include "session.h"

enum { BULK_WINDOW = 2048 };  // statements whose replies may be outstanding at once

struct ScriptOptions {
  bool stopAtFirstFailure = false;
  bool bulk = false;
};

// Runs the statements of `input` line by line. Returns an exit status (session.h): 1 when any
// statement failed, 2 when the connection was lost.
int runScriptFile(Session* session, FILE* input, const ScriptOptions& options);

// Runs -c statements: each is one script line, numbered from 1.
int runScriptLines(Session* session, const std::vector<std::string>& lines,
                   const ScriptOptions& options);

#endif
