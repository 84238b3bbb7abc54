// tools/norvsql/terminal_shell.h -- norvsql at a terminal: a prompt naming the database,
// statements ending with ";" over as many lines as they need, results in the output format
// (aligned tables unless told otherwise, through PAGER when taller than the terminal), the
// backslash commands (\? lists them), Tab completion, and ~/.norvsqlrc run first.
#ifndef NORV_TOOLS_NORVSQL_TERMINAL_SHELL_H
#define NORV_TOOLS_NORVSQL_TERMINAL_SHELL_H

#include "shell.h"

// Runs until \q, "quit", "exit" or the end of input. `readRcFile`: run ~/.norvsqlrc first.
// Returns the exit status (0).
int runTerminal(Shell* shell, bool readRcFile);

#endif
