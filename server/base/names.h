// server/base/names.h -- copying a name into a fixed-size field of a record.
#ifndef NORV_SERVER_BASE_NAMES_H
#define NORV_SERVER_BASE_NAMES_H

#include <stddef.h>

// Copies at most size - 1 characters of `src` (null counts as empty) into `dst` and zeroes the
// rest of its `size` bytes, so that a record holding the name has no stray bytes after it.
void copyName(char* dst, size_t size, const char* src);

#endif
