// common/password_prompt.cpp -- the no-echo terminal read of a password.
#include "common/password_prompt.h"

#include <stdio.h>
#include <termios.h>
#include <unistd.h>

bool readPassword(const char* prompt, std::string* password) {
  bool terminal = isatty(STDIN_FILENO) != 0;
  struct termios saved;
  if (terminal) {
    fputs(prompt, stderr);
    fflush(stderr);
    if (tcgetattr(STDIN_FILENO, &saved) != 0) return false;
    struct termios quiet = saved;
    quiet.c_lflag &= ~(tcflag_t)ECHO;
    quiet.c_lflag |= ECHONL;
    if (tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet) != 0) return false;
  }
  password->clear();
  bool gotLine = false;
  int c;
  while ((c = getchar()) != EOF) {
    gotLine = true;
    if (c == '\n') break;
    password->push_back((char)c);
  }
  if (terminal) tcsetattr(STDIN_FILENO, TCSAFLUSH, &saved);
  if (!password->empty() && password->back() == '\r') password->pop_back();
  return gotLine;
}
