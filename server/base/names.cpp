// server/base/names.cpp -- copyName.
#include "server/base/names.h"

#include <string.h>

// Copies a bounded prefix and zero-fills: "abc" into 8 bytes gives 3 characters and 5 zeros.
void copyName(char* dst, size_t size, const char* src) {
  if (size == 0) return;
  size_t len = src != nullptr ? strnlen(src, size - 1) : 0;
  if (len > 0) memcpy(dst, src, len);
  memset(dst + len, 0, size - len);
}
