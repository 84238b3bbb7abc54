// server/acl/tests/acl_test_support.h -- small helpers of the access-control unit tests: a fresh
// working directory to hold norv.acl (what a call prints is captured by tests/support).
#ifndef NORV_SERVER_ACL_TESTS_ACL_TEST_SUPPORT_H
#define NORV_SERVER_ACL_TESTS_ACL_TEST_SUPPORT_H

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>

#include "tests/support/child_output.h"
#include "tests/support/temp_dir.h"

// Makes a fresh temporary directory the current directory for the life of the object.
class ScopedWorkDir {
 public:
  ScopedWorkDir() {
    char cwd[4096];
    if (getcwd(cwd, sizeof cwd)) old_ = cwd;
    ok_ = !dir_.path().empty() && chdir(dir_.path().c_str()) == 0;
  }
  ~ScopedWorkDir() {
    if (!old_.empty() && chdir(old_.c_str()) != 0) ADD_FAILURE() << "chdir back failed";
  }
  ScopedWorkDir(const ScopedWorkDir&) = delete;
  ScopedWorkDir& operator=(const ScopedWorkDir&) = delete;
  bool ok() const { return ok_; }

 private:
  TempDir dir_{"norv_acl"};
  std::string old_;
  bool ok_ = false;
};

inline void writeAclFile(const std::string& text) {
  FILE* f = fopen("norv.acl", "w");
  ASSERT_NE(nullptr, f);
  fwrite(text.data(), 1, text.size(), f);
  fclose(f);
}

#endif
