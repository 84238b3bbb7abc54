// fuzz/fuzz_packet.cpp -- the packet readers on arbitrary bytes from a peer. The same bytes go
// through the blocking reader (readPacket), the server's per-connection reader (PacketInput,
// fed in pieces as a slow peer would send them) and the loader of already received packets;
// all three must hand out the same packets.
#include <stdint.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "common/conn_buffers.h"
#include "common/packet.h"

namespace {

using Packets = std::vector<std::pair<int, std::string>>;  // length, payload

void note(Packets* out, int n) {
  if (n > MAX_PACKET || wireBuf.payload[n > 0 ? n : 0] != 0) __builtin_trap();
  out->emplace_back(n, std::string(wireBuf.payload, size_t(n > 0 ? n : 0)));
}

bool socketPair(int fds[2]) {
  if (socketpair(AF_UNIX, SOCK_STREAM, 0, fds) != 0) return false;
  int bufSize = 1 << 20;
  setsockopt(fds[1], SOL_SOCKET, SO_SNDBUF, &bufSize, sizeof bufSize);
  setsockopt(fds[0], SOL_SOCKET, SO_RCVBUF, &bufSize, sizeof bufSize);
  return true;
}

void sendAll(int sock, const uint8_t* data, size_t size) {
  size_t sent = 0;
  while (sent < size) {
    ssize_t n = write(sock, data + sent, size - sent);
    if (n <= 0) __builtin_trap();
    sent += size_t(n);
  }
}

Packets blockingReads(const uint8_t* data, size_t size) {
  Packets out;
  int fds[2];
  if (!socketPair(fds)) return out;
  sendAll(fds[1], data, size);
  shutdown(fds[1], SHUT_WR);
  for (;;) {
    int n = readPacket(fds[0]);
    if (n == -1) break;  // closed, refused or timed out (a length of -1 also ends here)
    note(&out, n);
  }
  close(fds[0]);
  close(fds[1]);
  return out;
}

Packets connectionReads(const uint8_t* data, size_t size, size_t piece) {
  Packets out;
  int fds[2];
  if (!socketPair(fds)) return out;
  PacketInput input;
  for (size_t at = 0;; at += piece) {
    if (at < size) sendAll(fds[1], data + at, piece < size - at ? piece : size - at);
    if (at + piece >= size) shutdown(fds[1], SHUT_WR);
    for (;;) {
      input.fill(fds[0]);
      if (!input.ready()) break;
      int n = input.take();
      if (n == -1) {  // as the blocking reader, nothing after it counts
        at = size;
        break;
      }
      note(&out, n);
    }
    if (at + piece >= size) break;
  }
  close(fds[0]);
  close(fds[1]);
  return out;
}

Packets loadedPackets(const uint8_t* data, size_t size) {
  Packets out;
  size_t at = 0;
  while (size - at >= 4) {
    int length = packetLength(data + at);
    size_t need = 4 + size_t(length > 0 ? length : 0);
    if (length > MAX_PACKET || need > size - at) break;
    int n = loadPacket(data + at);
    if (n != length) __builtin_trap();
    if (n == -1) break;
    note(&out, n);
    at += need;
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool ready = [] {
    setupWireBuf();
    setPacketTimeout(1);
    return true;
  }();
  (void)ready;
  if (size < 1 || size > 200000) return 0;  // more than the socket pair buffers without a reader
  size_t piece = size_t(data[0]) * 7 + 1;
  data++;
  size--;
  Packets blocking = blockingReads(data, size);
  if (connectionReads(data, size, piece) != blocking) __builtin_trap();
  if (loadedPackets(data, size) != blocking) __builtin_trap();
  return 0;
}
