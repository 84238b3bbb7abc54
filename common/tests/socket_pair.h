// common/tests/socket_pair.h -- a connected pair of local stream sockets for the wire tests.
// Both ends are closed with the pair; a test that closes one end itself sets it to -1.
#ifndef NORV_COMMON_TESTS_SOCKET_PAIR_H
#define NORV_COMMON_TESTS_SOCKET_PAIR_H

#include <sys/socket.h>
#include <unistd.h>

struct SocketPair {
  int a = -1, b = -1;
  // `typeFlags` is added to SOCK_STREAM, e.g. SOCK_NONBLOCK.
  explicit SocketPair(int typeFlags = 0) {
    int fds[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | typeFlags, 0, fds) == 0) a = fds[0], b = fds[1];
  }
  ~SocketPair() {
    if (a >= 0) close(a);
    if (b >= 0) close(b);
  }
  SocketPair(const SocketPair&) = delete;
  SocketPair& operator=(const SocketPair&) = delete;
};

#endif
