// server/base/text_format.cpp -- printf-style formatting into a std::string of bounded length.
#include "server/base/text_format.h"

#include <stdarg.h>
#include <stdio.h>

#include <vector>

std::string formatText(size_t limit, const char* fmt, ...) {
  std::vector<char> text(limit > 0 ? limit : 1, '\0');
  va_list args;
  va_start(args, fmt);
  vsnprintf(text.data(), text.size(), fmt, args);
  va_end(args);
  return text.data();
}
