// server/pattern/tests/pattern_test_util.h -- helpers shared by the pattern engine's tests:
// an error hook that keeps the messages, and one-call compile-and-match wrappers.
#ifndef NORV_SERVER_PATTERN_TESTS_PATTERN_TEST_UTIL_H
#define NORV_SERVER_PATTERN_TESTS_PATTERN_TEST_UTIL_H

#include <string>
#include <vector>

#include "server/pattern/regex.h"
#include "server/pattern/regex_internal.h"

// Installs an error hook for its lifetime and keeps every message; restores default tuning.
class ErrorCapture {
 public:
  ErrorCapture() {
    messages().clear();
    setPatternErrorHook(&ErrorCapture::hook);
    rxTuning() = RxTuning{};
  }
  ~ErrorCapture() {
    setPatternErrorHook(nullptr);
    rxTuning() = RxTuning{};
  }
  ErrorCapture(const ErrorCapture&) = delete;
  ErrorCapture& operator=(const ErrorCapture&) = delete;

  static std::vector<std::string>& messages() {
    static std::vector<std::string> all;
    return all;
  }
  // The first message since the last clear, or "" when there was none.
  static std::string first() { return messages().empty() ? "" : messages().front(); }
  static void clear() { messages().clear(); }

 private:
  static void hook(const char* message) { messages().push_back(message); }
};

// Compiles and runs pattern on text: 1 match, 0 no match, -1 when an error was reported.
inline int matchResult(const char* pattern, const char* text) {
  ErrorCapture::clear();
  RxProgram* prog = rxCompile(pattern);
  int found = rxExec(prog, text);
  rxFree(prog);
  return ErrorCapture::messages().empty() ? found : -1;
}

// The same for a LIKE pattern, through the translation.
inline int likeResult(const char* pattern, const char* text) {
  std::string expr(likeRegexSize(pattern), '\0');
  if (likeToRegex(pattern, &expr[0], expr.size()) < 0) return -2;
  return matchResult(expr.c_str(), text);
}

#endif  // NORV_SERVER_PATTERN_TESTS_PATTERN_TEST_UTIL_H
