// server/acl/tests/acl_test_support.h -- small helpers of the access-control unit tests: a fresh
// working directory to hold norv.acl, and capture of what a call prints on stdout and stderr.
#ifndef NORV_SERVER_ACL_TESTS_ACL_TEST_SUPPORT_H
#define NORV_SERVER_ACL_TESTS_ACL_TEST_SUPPORT_H

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <functional>
#include <string>

// Makes a fresh temporary directory the current directory for the life of the object.
class ScopedWorkDir {
 public:
  ScopedWorkDir() {
    char cwd[4096];
    if (getcwd(cwd, sizeof cwd)) old_ = cwd;
    std::string tmpl = ::testing::TempDir() + "norv_acl.XXXXXX";
    if (mkdtemp(&tmpl[0])) path_ = tmpl;
    if (!path_.empty() && chdir(path_.c_str()) != 0) path_.clear();
  }
  ~ScopedWorkDir() {
    unlink("norv.acl");
    if (!old_.empty() && chdir(old_.c_str()) != 0) return;
    if (!path_.empty()) rmdir(path_.c_str());
  }
  ScopedWorkDir(const ScopedWorkDir&) = delete;
  ScopedWorkDir& operator=(const ScopedWorkDir&) = delete;
  bool ok() const { return !path_.empty(); }

 private:
  std::string old_;
  std::string path_;
};

inline void writeAclFile(const std::string& text) {
  FILE* f = fopen("norv.acl", "w");
  ASSERT_NE(nullptr, f);
  fwrite(text.data(), 1, text.size(), f);
  fclose(f);
}

struct Captured {
  std::string out;
  std::string err;
};

// Runs `body` with stdout and stderr sent to temporary files and returns what it wrote there.
inline Captured captureOutput(const std::function<void()>& body) {
  Captured result;
  fflush(stdout);
  fflush(stderr);
  FILE* outFile = tmpfile();
  FILE* errFile = tmpfile();
  int savedOut = dup(STDOUT_FILENO);
  int savedErr = dup(STDERR_FILENO);
  dup2(fileno(outFile), STDOUT_FILENO);
  dup2(fileno(errFile), STDERR_FILENO);
  body();
  fflush(stdout);
  fflush(stderr);
  dup2(savedOut, STDOUT_FILENO);
  dup2(savedErr, STDERR_FILENO);
  close(savedOut);
  close(savedErr);
  for (auto [file, text] :
       {std::make_pair(outFile, &result.out), std::make_pair(errFile, &result.err)}) {
    rewind(file);
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, file)) > 0) text->append(buf, n);
    fclose(file);
  }
  return result;
}

#endif
