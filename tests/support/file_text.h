// tests/support/file_text.h -- a whole file read into a string or written from one.
#ifndef NORV_TESTS_SUPPORT_FILE_TEXT_H
#define NORV_TESTS_SUPPORT_FILE_TEXT_H

#include <string>

namespace norvtest {

// Reads a whole file into a string ("" when it cannot be read).
std::string readFile(const std::string& path);
// Writes a file, replacing it. Returns false on failure.
bool writeFile(const std::string& path, const std::string& bytes);

}  // namespace norvtest

#endif
