// common/password_prompt.cpp -- the no-echo terminal read of a password.
#include "common/password_prompt.h"

#include <stdio.h>
#include <termios.h>
#include <unistd.h>

// Picks the stream, turns echo off when it is a terminal, reads up to the newline one character at
// a time, then restores the saved settings.
bool readPassword(const char* prompt, PasswordSource source, std::string* password) {
  FILE* in = stdin;
  FILE* terminalFile = source == PASSWORD_FROM_TERMINAL ? fopen("/dev/tty", "r") : nullptr;
  if (terminalFile != nullptr) in = terminalFile;
  int fd = fileno(in);
  bool terminal = isatty(fd) != 0;
  struct termios saved;
  bool ok = true;
  if (terminal) {
    fputs(prompt, stderr);
    fflush(stderr);
    struct termios quiet;
    ok = tcgetattr(fd, &saved) == 0;
    quiet = saved;
    quiet.c_lflag &= ~(tcflag_t)ECHO;
    // With ECHO off, ECHONL still shows the Enter key's newline, so later output starts on a fresh
    // line.
    quiet.c_lflag |= ECHONL;
    ok = ok && tcsetattr(fd, TCSAFLUSH, &quiet) == 0;
  }
  password->clear();
  bool gotLine = false;
  int c;
  while (ok && (c = getc(in)) != EOF) {
    gotLine = true;
    if (c == '\n') break;
    password->push_back((char)c);
  }
  if (terminal && ok) tcsetattr(fd, TCSAFLUSH, &saved);
  if (terminalFile != nullptr) fclose(terminalFile);
  // Input ending in "\r\n" loses both: "abc\r\n" yields "abc".
  if (!password->empty() && password->back() == '\r') password->pop_back();
  return ok && gotLine;
}
