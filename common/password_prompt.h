// common/password_prompt.h -- reading a password for the command-line programs: from the
// terminal without echo, or one line of standard input when that is not a terminal.
#ifndef NORV_COMMON_PASSWORD_PROMPT_H
#define NORV_COMMON_PASSWORD_PROMPT_H

#include <string>

// Shows `prompt` on standard error (at a terminal) and reads one line, its newline dropped.
// False at the end of input or when the terminal cannot be read.
bool readPassword(const char* prompt, std::string* password);

#endif
