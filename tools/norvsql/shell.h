// tools/norvsql/shell.h -- what norvsql's commands change and its two modes share: the session,
// the output format, where results go (\o), timing, and how results and failures are shown.
#ifndef NORV_TOOLS_NORVSQL_SHELL_H
#define NORV_TOOLS_NORVSQL_SHELL_H

#include <stdio.h>

#include <string>

#include "norv.h"
#include "result_format.h"
#include "session.h"

struct Shell {
  Session* session = nullptr;
  OutputSettings output;
  FILE* out = stdout;  // where results go: standard output, or the file of \o
  bool timing = false;
  bool interactive = false;  // at the terminal: "OK" after other statements, a pager
  bool stopAtFirstFailure = false;
};

// Writes a statement's result as the settings say; at the terminal, through the pager (PAGER)
// when it is taller than the terminal.
void printResult(Shell* shell, NorvResult* result);

// Writes `table` as printResult does.
void printTable(Shell* shell, const TextTable& table);

// Reports the library's failure text: "<where>ERROR: <text>" on standard error ("where" is
// "line N: " in scripts, empty at the terminal), then a HINT line when `statement` makes one of
// the usual mistakes.
void printFailure(const std::string& where, const std::string& statement);

// "Time: N.NNN ms" after a statement, when \timing is on.
void printTiming(Shell* shell, double startSeconds);

// The monotonic clock in seconds.
double nowSeconds();

// Closes the file of \o, if any; results go to standard output again.
void closeOutputFile(Shell* shell);

#endif
