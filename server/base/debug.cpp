// server/base/debug.cpp -- NORV_DEBUG levels, debugPrint and traceCall.
#include "server/base/debug.h"

#include <stdarg.h>
#include <stdio.h>
#include <string.h>

#include <string>

#include "server/base/settings.h"

// Filters diagnostic output by the bits of debugMask. loadDebugLevels turns the names in an
// environment variable into those bits; debugPrint, debugEnabled and traceCall test them before
// doing any work, so nothing is printed until it has run. traceCall also keeps traceDepth, raised
// on entry and lowered on exit, to indent nested calls.
int debugMask = 0;

namespace {

const char* const PROGRAM_TAG = "norvd";
thread_local int traceDepth = 0;  // the calling thread's own nesting

struct LevelName {
  const char* name;
  // A bit of 0, as for "proctitle", lets the name be announced without switching any output on.
  int bit;
};
// Order of the announcement lines when several names are given is the order of the value.
const LevelName LEVEL_NAMES[] = {
    {"cache", DEBUG_CACHE}, {"query", DEBUG_QUERY}, {"general", DEBUG_GENERAL},
    {"error", DEBUG_ERROR}, {"key", DEBUG_KEY},     {"malloc", DEBUG_MALLOC},
    {"trace", DEBUG_TRACE}, {"mmap", DEBUG_MMAP},   {"access", DEBUG_ACCESS},
    {"proctitle", 0},
};

void printRule() {
  printf("\n");
  for (int i = 0; i < 55; ++i) putchar('-');
  printf("\n");
}

}  // namespace

void loadDebugLevels() {
  // TALBREN_DEBUG, the older name, is still read when NORV_DEBUG is unset, so that existing
  // scripts keep working.
  const char* variable = nullptr;
  const char* env = settingDebugLevels(&variable);
  if (env == nullptr) return;
  std::string copy(env);
  printRule();
  printf("%s found.  %s started with the following :-\n\n", variable, PROGRAM_TAG);
  size_t start = 0;
  while (start <= copy.size()) {
    size_t end = copy.find(':', start);
    if (end == std::string::npos) end = copy.size();
    std::string piece = copy.substr(start, end - start);
    if (!piece.empty()) {
      for (const LevelName& level : LEVEL_NAMES) {
        if (piece == level.name) {
          debugMask |= level.bit;
          printf("Debug level : %s\n", level.name);
        }
      }
    }
    start = end + 1;
  }
  printRule();
  printf("\n");
  fflush(stdout);
}

void debugPrint(int mask, const char* fmt, ...) {
  if ((mask & debugMask) == 0 || fmt == nullptr) return;
  char buf[DEBUG_LINE_MAX];
  va_list ap;
  va_start(ap, fmt);
  vsnprintf(buf, sizeof buf, fmt, ap);
  va_end(ap);
  printf("[%s] %s", PROGRAM_TAG, buf);
  fflush(stdout);
}

int debugEnabled(int mask) { return (mask & debugMask) != 0 ? 1 : 0; }

void traceCall(int direction, const char* fmt, ...) {
  if ((debugMask & DEBUG_TRACE) == 0) return;
  const char* arrow = "<--";
  if (direction == TRACE_ENTER) {
    arrow = "-->";
    ++traceDepth;
  }
  if (fmt == nullptr) return;
  char buf[DEBUG_LINE_MAX];
  const char* text = fmt;
  if (strchr(fmt, '%') != nullptr) {
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(buf, sizeof buf, fmt, ap);
    va_end(ap);
    text = buf;
  }
  // The line is written in pieces: holding the stream keeps another thread's line out of it.
  flockfile(stdout);
  printf("[%s] ", PROGRAM_TAG);
  for (int level = 1; level < traceDepth; ++level) fputs("  ", stdout);
  printf("%s %s\n", arrow, text);
  if (direction == TRACE_EXIT) --traceDepth;
  fflush(stdout);
  funlockfile(stdout);
}
