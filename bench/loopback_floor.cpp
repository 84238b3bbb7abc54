// bench/loopback_floor.cpp -- a forked echo process and a timed ping-pong, with TCP_NODELAY on
// both ends, as norvd and its clients use.
#include "bench/loopback_floor.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>

#include "bench/process.h"

namespace norvbench {
namespace {

constexpr size_t MESSAGE_BYTES = 32;  // about a short statement's packet

// The two ends must pass opposite values of sendFirst, or both would wait in recv. The echo end
// sends back the buffer it has just filled.
bool exchange(int fd, char* buf, bool sendFirst) {
  auto fill = [&](bool writing) {
    size_t done = 0;
    while (done < MESSAGE_BYTES) {
      // TCP may move fewer bytes than asked, hence the loop. MSG_NOSIGNAL makes a send to a closed
      // peer fail instead of raising SIGPIPE.
      ssize_t n = writing ? send(fd, buf + done, MESSAGE_BYTES - done, MSG_NOSIGNAL)
                          : recv(fd, buf + done, MESSAGE_BYTES - done, 0);
      if (n <= 0) return false;
      done += size_t(n);
    }
    return true;
  };
  return sendFirst ? fill(true) && fill(false) : fill(false) && fill(true);
}

void noDelay(int fd) {
  int one = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
}

}  // namespace

std::vector<double> measureLoopbackFloor(int runs, int trips) {
  std::vector<double> perRun;
  int listener = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  // The port in a is zero, so bind picks a free one and getsockname writes it back for the connect
  // below.
  if (listener < 0 || bind(listener, (sockaddr*)&a, sizeof a) != 0 || listen(listener, 4) != 0 ||
      getsockname(listener, (sockaddr*)&a, &len) != 0) {
    if (listener >= 0) close(listener);
    return perRun;
  }
  fflush(stdout);
  pid_t echo = fork();
  if (echo == 0) {
    int fd = accept(listener, nullptr, nullptr);
    if (fd < 0) _exit(1);
    noDelay(fd);
    char buf[MESSAGE_BYTES];
    while (exchange(fd, buf, false)) {
    }
    _exit(0);
  }
  close(listener);
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  if (echo > 0 && fd >= 0 && connect(fd, (sockaddr*)&a, sizeof a) == 0) {
    noDelay(fd);
    char buf[MESSAGE_BYTES] = "3:select a from t where k = 1\n";
    for (int r = 0; r < runs; ++r) {
      double start = nowSeconds();
      bool ok = true;
      for (int i = 0; i < trips && ok; ++i) ok = exchange(fd, buf, true);
      if (!ok) break;
      // For example, 0.4 s for 20000 trips gives 20 microseconds. A run that breaks off adds no
      // entry.
      perRun.push_back((nowSeconds() - start) * 1e6 / trips);
    }
  }
  // Closing comes before waiting: it ends the echo process's recv, and with it that process's
  // loop.
  if (fd >= 0) close(fd);
  if (echo > 0) waitChild(echo, 10);
  return perRun;
}

// Sorts its own copy. An even count averages the middle two, so {1, 3, 4, 10} gives 3.5.
double median(std::vector<double> values) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  size_t mid = values.size() / 2;
  return values.size() % 2 ? values[mid] : (values[mid - 1] + values[mid]) / 2;
}

}  // namespace norvbench
