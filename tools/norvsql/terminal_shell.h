// tools/norvsql/terminal_shell.h -- norvsql at a terminal: a prompt naming the database,
// statements ending with ";" over as many lines as they need, results as aligned tables, and the
// backslash commands \l \d \c \? \q.
#ifndef NORV_TOOLS_NORVSQL_TERMINAL_SHELL_H
#define NORV_TOOLS_NORVSQL_TERMINAL_SHELL_H

#include "session.h"

// Runs until \q, "quit", "exit" or the end of input. Returns the exit status (0).
int runTerminal(Session* session);

#endif
