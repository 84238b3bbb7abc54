// fuzz/fuzz_support.h -- what several fuzz targets share: a socket whose peer end is drained by
// a thread (so that replies never block the code under test), and a private working directory.
#ifndef NORV_FUZZ_FUZZ_SUPPORT_H
#define NORV_FUZZ_FUZZ_SUPPORT_H

#include <stdio.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <thread>

namespace fuzzsupport {

// A connected socket pair: the code under test writes to sock(); everything arriving at the
// other end is read and thrown away for the life of the process.
class DrainedSocket {
 public:
  DrainedSocket() {
    int fds[2];
    if (socketpair(AF_UNIX, SOCK_STREAM, 0, fds) != 0) {
      perror("socketpair");
      abort();
    }
    sock_ = fds[0];
    int peer = fds[1];
    std::thread([peer] {
      char buf[65536];
      while (read(peer, buf, sizeof buf) > 0) {
      }
    }).detach();
  }
  int sock() const { return sock_; }

 private:
  int sock_ = -1;
};

// Creates a fresh directory under TMPDIR (or /tmp) and makes it the working directory for the
// rest of the process. Returns its path.
inline std::string enterPrivateDir(const char* stem) {
  const char* base = getenv("TMPDIR");
  std::string path = std::string(base && *base ? base : "/tmp") + "/" + stem + ".XXXXXX";
  if (!mkdtemp(&path[0]) || chdir(path.c_str()) != 0) {
    perror("private directory");
    abort();
  }
  return path;
}

}  // namespace fuzzsupport

#endif
