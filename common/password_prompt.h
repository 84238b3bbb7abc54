// common/password_prompt.h -- reading a password for the command-line programs: from a terminal
// without echo, or one line of standard input when there is no terminal to ask.
#ifndef NORV_COMMON_PASSWORD_PROMPT_H
#define NORV_COMMON_PASSWORD_PROMPT_H

#include <string>

// Where the password is asked for.
enum PasswordSource : int {
  PASSWORD_FROM_INPUT,     // standard input: without echo when it is a terminal
  PASSWORD_FROM_TERMINAL,  // the controlling terminal, so that standard input stays the script's;
                           // standard input only when the process has no terminal
};

// Shows `prompt` on standard error (at a terminal) and reads one line, its newline dropped.
// False at the end of input or when the terminal cannot be read.
bool readPassword(const char* prompt, PasswordSource source, std::string* password);

#endif
