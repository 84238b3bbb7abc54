// client/tests/support/temp_dir.h -- a fresh temporary directory per test, removed with its
// contents when the object goes away.
#ifndef NORV_CLIENT_TESTS_SUPPORT_TEMP_DIR_H
#define NORV_CLIENT_TESTS_SUPPORT_TEMP_DIR_H

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <string>
#include <system_error>

class TempDir {
 public:
  TempDir() {
    std::string t = ::testing::TempDir() + "norv.XXXXXX";
    if (::mkdtemp(t.data())) path_ = t;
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
