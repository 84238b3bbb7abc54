// server/pattern/like_translate.cpp -- a LIKE pattern as an anchored regular expression.
//
// One routine does the translation; it counts when it has no output buffer, so likeRegexSize
// and likeToRegex cannot disagree. The rules are listed in regex.h.
#include <string.h>

#include "server/pattern/regex.h"

namespace {

// Writes the expression for pattern into out (when out is not null); returns its length.
size_t translate(const char* pattern, char* out) {
  size_t len = 0;
  auto put = [&](char c) {
    if (out != nullptr) out[len] = c;
    len++;
  };
  put('^');
  for (const char* p = pattern; *p != '\0'; p++) {
    char c = *p;
    if (c == '%') {
      // A run of "%" is one ".*": the same texts match, at far less cost to the matcher.
      while (p[1] == '%') p++;
      put('.');
      put('*');
    } else if (c == '_') {
      put('.');
    } else if (c == '*' || c == '+' || c == '.') {
      put('\\');
      put(c);
    } else if (c == '\\') {
      char after = p[1];
      if (after == '%' || after == '_') {
        put(after);
        p++;
      } else if (after == '\0') {
        put('\\');  // a last backslash is itself, literally
        put('\\');
      } else {
        put('\\');  // the next byte literally, whatever it would mean to the engine
        put(after);
        p++;
      }
    } else {
      put(c);
    }
  }
  put('$');
  return len;
}

}  // namespace

size_t likeRegexSize(const char* pattern) {
  if (pattern == nullptr) return 0;
  return translate(pattern, nullptr) + 1;
}

int likeToRegex(const char* pattern, char* out, size_t outSize) {
  if (out != nullptr && outSize > 0) out[0] = '\0';
  if (pattern == nullptr || out == nullptr) return -1;
  size_t need = likeRegexSize(pattern);
  if (outSize < need || need - 1 > static_cast<size_t>(0x7FFFFFFF)) return -1;
  size_t len = translate(pattern, out);
  out[len] = '\0';
  return static_cast<int>(len);
}
