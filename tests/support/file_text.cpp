// tests/support/file_text.cpp -- readFile and writeFile.
#include "tests/support/file_text.h"

#include <fstream>
#include <sstream>

namespace norvtest {

// Moves whole files as raw bytes through binary streams, so an unreadable file and an empty one
// both read as the same empty string.
std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

bool writeFile(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
  return bool(out);
}

}  // namespace norvtest
