// tests/support/temp_dir.h -- a fresh temporary directory per test, removed with its contents
// when the object goes away.
#ifndef NORV_TESTS_SUPPORT_TEMP_DIR_H
#define NORV_TESTS_SUPPORT_TEMP_DIR_H

#include <stdlib.h>

#include <filesystem>
#include <string>
#include <system_error>

class TempDir {
 public:
  // A new directory "<stem>.XXXXXX" under TMPDIR (or /tmp); path() is empty when none could be
  // made.
  explicit TempDir(const char* stem = "norv") {
    const char* base = getenv("TMPDIR");
    std::string t =
        std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/" + stem + ".XXXXXX";
    if (::mkdtemp(t.data()) != nullptr) path_ = t;
  }
  ~TempDir() {
    std::error_code ec;
    if (!path_.empty()) std::filesystem::remove_all(path_, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

#endif
