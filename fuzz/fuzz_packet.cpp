// fuzz/fuzz_packet.cpp -- the packet reader on arbitrary bytes from a peer: every packet read
// from a socket, and the same bytes taken as already received packets.
#include <stdint.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include "common/packet.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool ready = [] {
    setupWireBuf();
    setPacketTimeout(1);
    return true;
  }();
  (void)ready;
  if (size > 200000) return 0;  // more than the socket pair buffers without a reader

  int fds[2];
  if (socketpair(AF_UNIX, SOCK_STREAM, 0, fds) != 0) return 0;
  int bufSize = 1 << 20;
  setsockopt(fds[1], SOL_SOCKET, SO_SNDBUF, &bufSize, sizeof bufSize);
  setsockopt(fds[0], SOL_SOCKET, SO_RCVBUF, &bufSize, sizeof bufSize);
  size_t sent = 0;
  while (sent < size) {
    ssize_t n = write(fds[1], data + sent, size - sent);
    if (n <= 0) break;
    sent += size_t(n);
  }
  shutdown(fds[1], SHUT_WR);
  for (int rounds = 0; rounds < 100000; rounds++) {
    int n = readPacket(fds[0]);
    if (n == -1) break;  // closed, refused or timed out (a length of -1 also ends here)
    if (n > MAX_PACKET || wireBuf.payload[n > 0 ? n : 0] != 0) __builtin_trap();
  }
  close(fds[0]);
  close(fds[1]);

  // The same bytes as a sequence of whole packets handed over by a caller.
  size_t at = 0;
  while (size - at >= 4) {
    int length = packetLength(data + at);
    size_t need = 4 + size_t(length > 0 ? length : 0);
    if (length > MAX_PACKET || need > size - at) break;
    if (loadPacket(data + at) != length) __builtin_trap();
    at += need;
  }
  return 0;
}
