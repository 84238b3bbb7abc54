// server/base/error_text.cpp -- the active error text and the helpers that fill it.
#include "server/base/error_text.h"

#include <errno.h>
#include <stdarg.h>
#include <stdio.h>
#include <string.h>

#include "server/base/debug.h"

namespace {

ErrorText processErrorText;                          // failures outside a statement
thread_local ErrorText* active = &processErrorText;  // where failures go now

// The one writer of error texts: formats the text, cut to fit, unless a statement already holds
// its first failure and the caller does not replace it.
__attribute__((format(printf, 2, 0))) void storeErrorText(bool replace, const char* fmt,
                                                          va_list ap) {
  ErrorText* target = active;
  if (target->held && target->keepFirst && !replace) return;
  vsnprintf(target->text, sizeof target->text, fmt, ap);
  target->held = true;
}

// The echo of failWith: the text as this failure worded it, also when it was not stored.
__attribute__((format(printf, 1, 0))) void echoFailure(const char* fmt, va_list ap) {
  if (!debugEnabled(DEBUG_ERROR)) return;
  char line[ERROR_TEXT_SIZE];
  vsnprintf(line, sizeof line, fmt, ap);
  debugPrint(DEBUG_ERROR, "%s\n", line);
}

}  // namespace

ErrorTextScope::ErrorTextScope(ErrorText* target) : saved_(active) { active = target; }

ErrorTextScope::~ErrorTextScope() { active = saved_; }

const char* errorText() { return active->text; }

void clearErrorText() { active->clear(); }

void setErrorText(const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  storeErrorText(false, fmt, ap);
  va_end(ap);
}

void replaceErrorText(const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  storeErrorText(true, fmt, ap);
  va_end(ap);
}

Failure failText(const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  storeErrorText(false, fmt, ap);
  va_end(ap);
  return Failure{};
}

Failure failTextReplacing(const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  storeErrorText(true, fmt, ap);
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
  // Saved first because printing may itself change errno, which the caller may still want to read.
  int saved = errno;
  debugPrint(DEBUG_ERROR, "%s(%s) failed: %s\n", call, path != nullptr ? path : "",
             strerror(saved));
  errno = saved;
  return -1;
}

namespace {

__attribute__((format(printf, 2, 0))) int fail(bool replace, const char* fmt, va_list ap) {
  va_list echo;
  va_copy(echo, ap);
  storeErrorText(replace, fmt, ap);
  echoFailure(fmt, echo);
  va_end(echo);
  return -1;
}

}  // namespace

int failWith(const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  int rc = fail(false, fmt, ap);
  va_end(ap);
  return rc;
}

int failReplacing(const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  int rc = fail(true, fmt, ap);
  va_end(ap);
  return rc;
}
