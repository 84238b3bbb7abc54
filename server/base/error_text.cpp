// server/base/error_text.cpp -- errorText and the helpers that fill it.
#include "server/base/error_text.h"

#include <errno.h>
#include <stdarg.h>
#include <stdio.h>
#include <string.h>

#include "server/base/debug.h"

char errorText[ERROR_TEXT_SIZE];

namespace {

// The one writer of errorText: formats it, cut to fit.
void storeErrorText(const char* fmt, va_list ap) {
  vsnprintf(errorText, sizeof errorText, fmt, ap);
}

}  // namespace

void setErrorText(const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  storeErrorText(fmt, ap);
  va_end(ap);
}

Failure failText(const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  storeErrorText(fmt, ap);
  va_end(ap);
  return Failure{};
}

int Failure::echo(const char* fmt, ...) const {
  if (debugEnabled(DEBUG_ERROR)) {
    char line[DEBUG_LINE_MAX];
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(line, sizeof line, fmt, ap);
    va_end(ap);
    debugPrint(DEBUG_ERROR, "%s", line);
  }
  return -1;
}

int sysFailure(const char* call, const char* path) {
  int saved = errno;
  debugPrint(DEBUG_ERROR, "%s(%s) failed: %s\n", call, path != nullptr ? path : "",
             strerror(saved));
  errno = saved;
  return -1;
}

int failWith(const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  storeErrorText(fmt, ap);
  va_end(ap);
  debugPrint(DEBUG_ERROR, "%s\n", errorText);
  return -1;
}
