// tools/norvsql/commands.h -- the backslash commands that need no script of their own: \l \d \c
// \o \timing \x \format \h \? \q and \copy ... to. (\i and \copy ... from run scripts:
// script_runner.h.)
#ifndef NORV_TOOLS_NORVSQL_COMMANDS_H
#define NORV_TOOLS_NORVSQL_COMMANDS_H

#include <string>

#include "shell.h"

enum CommandOutcome { COMMAND_DONE, COMMAND_FAILED, COMMAND_QUIT, COMMAND_LOST };

// A command line split into its word ("\d") and the rest, without blanks around it and without
// one ";" at the end.
struct CommandLine {
  std::string word;
  std::string arg;
};
CommandLine splitCommand(const std::string& line);

// Runs one command; failures are reported on standard error with `where` in front.
CommandOutcome runCommand(Shell* shell, const CommandLine& command, const std::string& where);

// The field types of `table` as insertForRecord (copy.h) takes them; false (reported) when the
// table cannot be listed.
bool tableTypes(Shell* shell, const std::string& table, std::string* types,
                const std::string& where);

#endif
