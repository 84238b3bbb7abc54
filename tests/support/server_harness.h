// tests/support/server_harness.h -- runs a real norvd for end-to-end tests and talks to it.
//
// Every server listens on 127.0.0.1 on a free port under a fresh installation root; every wait
// is bounded, so a hung server fails the test instead of stalling the run.
#ifndef NORV_TESTS_SUPPORT_SERVER_HARNESS_H
#define NORV_TESTS_SUPPORT_SERVER_HARNESS_H

#include <sys/types.h>

#include <string>
#include <utility>
#include <vector>

#include "tests/support/file_text.h"  // readFile, writeFile
#include "tests/support/free_port.h"  // freeLoopbackPort
#include "tests/support/temp_dir.h"

namespace norvtest {

// A fresh installation root with norvdb/ and tmp/, removed with everything in it at the end.
class TestRoot {
 public:
  TestRoot();
  TestRoot(const TestRoot&) = delete;
  TestRoot& operator=(const TestRoot&) = delete;
  const std::string& path() const { return dir_.path(); }
  std::string file(const std::string& rel) const { return path() + "/" + rel; }

 private:
  TempDir dir_;
};

using EnvList = std::vector<std::pair<std::string, std::string>>;

class TestServer {
 public:
  TestServer() = default;
  ~TestServer();  // kills a server still running
  TestServer(const TestServer&) = delete;
  TestServer& operator=(const TestServer&) = delete;

  // Starts norvd with NORV_HOME=root, a free NORV_TCP_PORT, NORV_BIND_ADDRESS=127.0.0.1,
  // NORV_IO_TIMEOUT=5, NORV_SYNC=off and NORV_DEBUG and TALBREN_DEBUG unset; `env` adds or
  // overrides variables (an empty value unsets the variable, except for the two debug variables,
  // which it sets empty). Waits until the PID file names the child. `exe` defaults to the built
  // norvd. Returns false when the server did not come up.
  bool start(const std::string& root, const EnvList& env = {}, const std::string& exe = "");
  // Sends `sig` and waits (bounded); returns the raw wait status, or -1. Kills it when it hangs.
  int stop(int sig = 15);
  // Waits (bounded, `seconds`) for the server to end on its own; raw status or -1.
  int wait(int seconds = 10);
  bool running() const { return pid_ > 0; }

  int port = 0;
  pid_t pid() const { return pid_; }
  std::string stdoutText() const;
  std::string stderrText() const;
  // True when the server's standard error holds a sanitizer report.
  bool sanitizerReported() const;

 private:
  pid_t pid_ = -1;
  std::string outPath_, errPath_;
};

// The built norvd (path fixed at build time).
std::string norvdPath();

class TestClient {
 public:
  TestClient() = default;
  ~TestClient();
  TestClient(const TestClient&) = delete;
  TestClient& operator=(const TestClient&) = delete;

  // Connects to 127.0.0.1:port; reads and every later receive time out after `timeoutSec`.
  bool connect(int port, int timeoutSec = 10);
  // Reads the greeting into `greeting`, sends "<user>\n", expects "-100:\n".
  bool handshake(const std::string& user = "tester");
  void close();
  int fd() const { return fd_; }

  // One packet. Returns false on close, error or time out.
  bool recvPacket(std::string* payload);
  bool sendPacket(const std::string& payload);
  bool sendRaw(const std::string& bytes);

  // Sends "<code>:<arg>\n" and reads the whole reply: one packet for most commands; through the
  // second "-100:\n" for a SELECT result ("1:<n>:\n" header), stopping early at a "-1:" line;
  // through "-100:\n" or a "-1:" line for the listings (codes 4, 5, 6). Empty on failure.
  std::vector<std::string> request(int code, const std::string& arg = "");
  // The reply part of request(): reads the whole reply to a request of `code` already sent.
  std::vector<std::string> reply(int code);
  std::vector<std::string> query(const std::string& sql) { return request(3, sql); }
  // request() and all packets joined, for compact comparisons.
  std::string requestText(int code, const std::string& arg = "");
  std::string queryText(const std::string& sql) { return requestText(3, sql); }

  std::string greeting;

 private:
  int fd_ = -1;
};

}  // namespace norvtest

#endif
