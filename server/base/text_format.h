// server/base/text_format.h -- printf-style formatting into a std::string of bounded length.
#ifndef NORV_SERVER_BASE_TEXT_FORMAT_H
#define NORV_SERVER_BASE_TEXT_FORMAT_H

#include <stddef.h>

#include <string>

// The text `fmt` makes, cut to at most `limit` - 1 bytes as a buffer of `limit` bytes would cut it.
std::string formatText(size_t limit, const char* fmt, ...) __attribute__((format(printf, 2, 3)));

#endif
