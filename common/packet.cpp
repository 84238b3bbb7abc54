// common/packet.cpp -- framing, the single packet buffer, and the receive and send loops.
//
// Sockets are read and written without waiting and waited on with a bound (common/socket_io.h),
// so that a peer that stalls in the middle of a packet can be given up after the configured time
// bound instead of blocking the whole process. With no bound set the layer waits as long as it
// takes.
#include "common/packet.h"

#include <stdarg.h>
#include <stdio.h>
#include <string.h>

#include "common/mono_clock.h"
#include "common/socket_io.h"

thread_local struct WireBuf wireBuf;

namespace {

int packetTimeoutSec = 0;
thread_local int failedSendSock = -1;  // each thread sends its own replies
PacketSink packetSink = nullptr;

// Only a process that bounds its I/O (the server) keeps the failed socket: it also takes it
// after every command. A client without a bound reconnects on a fresh socket.
void noteFailedSend(int sock) {
  if (packetTimeoutSec > 0) failedSendSock = sock;
}

// Reads exactly `len` bytes. Returns 0, or -1 when the peer closed, failed or stalled.
int readFully(int sock, char* dst, int len, long long deadlineMs) {
  int got = 0;
  while (got < len) {
    ssize_t n = receiveNoWait(sock, dst + got, (size_t)(len - got));
    if (n > 0) {
      got += (int)n;
    } else if (n != SOCKET_WOULD_BLOCK || waitForSocket(sock, POLLIN, deadlineMs) <= 0) {
      return -1;  // closed, failed, or stalled past the bound
    }
  }
  return 0;
}

}  // namespace

long long packetDeadline(void) {
  return packetTimeoutSec > 0 ? nowMs() + packetTimeoutSec * 1000LL : 0;
}

int packetLength(const unsigned char* prefix) {
  return (int)((unsigned)prefix[0] | (unsigned)prefix[1] << 8 | (unsigned)prefix[2] << 16 |
               (unsigned)prefix[3] << 24);
}

// A length above MAX_PACKET is refused, and said so on standard error.
static bool refuseLength(int len) {
  if (len <= MAX_PACKET) return false;
  fprintf(stderr, "Packet too large (%d)\n", len);
  return true;
}

int loadPacket(const unsigned char* packet) {
  int len = packetLength(packet);
  if (refuseLength(len)) return -1;
  if (len > 0) memcpy(wireBuf.payload, packet + 4, (size_t)len);
  wireBuf.payload[len > 0 ? len : 0] = '\0';
  return len;
}

void setupWireBuf(void) { memset(&wireBuf, 0, sizeof wireBuf); }

void setPacketTimeout(int seconds) { packetTimeoutSec = seconds > 0 ? seconds : 0; }

int readPacket(int sock) {
  long long deadline = packetDeadline();
  unsigned char prefix[4];
  if (readFully(sock, (char*)prefix, 4, deadline) < 0) return -1;
  int len = packetLength(prefix);
  if (refuseLength(len)) return -1;
  if (len > 0 && readFully(sock, wireBuf.payload, len, deadline) < 0) return -1;
  wireBuf.payload[len > 0 ? len : 0] = '\0';
  return len;
}

void setPacketSink(PacketSink sink) { packetSink = sink; }

int takeFailedSendSocket(void) {
  int sock = failedSendSock;
  failedSendSock = -1;
  return sock;
}

int writePacket(int sock) {
  size_t len = strnlen(wireBuf.payload, MAX_PACKET);
  wireBuf.length[0] = (unsigned char)(len & 0xff);
  wireBuf.length[1] = (unsigned char)((len >> 8) & 0xff);
  wireBuf.length[2] = (unsigned char)((len >> 16) & 0xff);
  wireBuf.length[3] = (unsigned char)((len >> 24) & 0xff);
  return writeFramedPackets(sock, (const char*)&wireBuf, len + 4);
}

int writeFramedPackets(int sock, const char* bytes, size_t total) {
  if (sock == failedSendSock) return -1;
  size_t sent = 0;
  // norvd's replies all go through the sink into the connection's queue, which the loop sends in
  // large writes as the socket accepts them.
  if (packetSink != nullptr) {
    int taken = packetSink(sock, (const unsigned char*)bytes, total);
    if (taken > 0) return 0;
    if (taken < 0) {
      noteFailedSend(sock);
      return -1;
    }
  }
  long long deadline = packetDeadline();
  while (sent < total) {
    ssize_t n = sendNoWait(sock, bytes + sent, total - sent);
    if (n > 0) {
      sent += (size_t)n;
    } else if (n != SOCKET_WOULD_BLOCK || waitForSocket(sock, POLLOUT, deadline) <= 0) {
      noteFailedSend(sock);
      return -1;
    }
  }
  return 0;
}

static int vformatPacket(const char* fmt, va_list ap) {
  int n = vsnprintf(wireBuf.payload, MAX_PACKET + 1, fmt, ap);
  if (n < 0) {
    wireBuf.payload[0] = '\0';
    return 0;
  }
  return n > MAX_PACKET ? MAX_PACKET : n;
}

int formatPacket(const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  int n = vformatPacket(fmt, ap);
  va_end(ap);
  return n;
}

int sendPacketf(int sock, const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  vformatPacket(fmt, ap);
  va_end(ap);
  return writePacket(sock);
}
