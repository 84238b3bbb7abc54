// common/packet_stream.cpp -- the read-ahead, the gathered output and the write loop that keeps
// reading while the peer is not taking bytes.
#include "common/packet_stream.h"

#include <stdlib.h>
#include <string.h>

#include "common/packet.h"
#include "common/socket_io.h"
#include "common/tls_channel.h"

namespace {

const size_t PACKET_BYTES = 4 + MAX_PACKET;  // prefix and the largest payload

// Makes room at the end of the read-ahead for at least `need` bytes: moves the unread bytes to
// the front, and grows the buffer only when that is not enough. 0, or -1 when memory ran out.
int makeRoom(PacketStream* stream, size_t need) {
  if (stream->inCap - stream->inEnd >= need) return 0;
  size_t unread = stream->inEnd - stream->inStart;
  if (stream->inStart > 0) {
    memmove(stream->in, stream->in + stream->inStart, unread);
    stream->inStart = 0;
    stream->inEnd = unread;
    if (stream->inCap - stream->inEnd >= need) return 0;
  }
  size_t cap = stream->inCap * 2;
  while (cap - unread < need) cap *= 2;
  char* grown = (char*)realloc(stream->in, cap);
  if (grown == nullptr) return -1;
  stream->in = grown;
  stream->inCap = cap;
  return 0;
}

// One receive into the free end of the read-ahead. 1 when bytes came, 0 when none are waiting,
// -1 when the peer closed or the socket failed. Waits for bytes when `wait` is set (on a plain
// socket; a TLS session's caller waits with channelEvents instead).
int receiveSome(PacketStream* stream, int sock, bool wait = false) {
  char* room = stream->in + stream->inEnd;
  size_t roomLen = stream->inCap - stream->inEnd;
  ssize_t n = wait && !tlsAttached(sock) ? receiveWaiting(sock, room, roomLen)
                                         : channelReceive(sock, room, roomLen);
  if (n > 0) {
    stream->inEnd += (size_t)n;
    return 1;
  }
  return n == SOCKET_WOULD_BLOCK ? 0 : -1;
}

}  // namespace

int packetStreamInit(PacketStream* stream) {
  const size_t inSize = PACKET_BYTES + PACKET_STREAM_READ_CHUNK;
  if (stream->in != nullptr && stream->inCap > inSize) {
    // A read-ahead grown for an earlier connection goes back to its usual size.
    free(stream->in);
    stream->in = nullptr;
  }
  if (stream->in == nullptr) {
    stream->in = (char*)malloc(inSize);
    if (stream->in == nullptr) return -1;
    stream->inCap = inSize;
  }
  if (stream->out == nullptr) {
    // Below the flush threshold another whole packet always fits.
    stream->out = (char*)malloc(PACKET_STREAM_FLUSH_BYTES + PACKET_BYTES);
    if (stream->out == nullptr) return -1;
    stream->outCap = PACKET_STREAM_FLUSH_BYTES + PACKET_BYTES;
  }
  packetStreamReset(stream);
  return 0;
}

void packetStreamReset(PacketStream* stream) {
  stream->inStart = stream->inEnd = 0;
  stream->outLen = 0;
}

void packetStreamFree(PacketStream* stream) {
  free(stream->in);
  free(stream->out);
  memset(stream, 0, sizeof *stream);
}

size_t packetStreamBuffered(const PacketStream* stream) { return stream->inEnd - stream->inStart; }

int packetStreamQueue(PacketStream* stream, int sock) {
  size_t len = strnlen(wireBuf.payload, MAX_PACKET);
  if (stream->outCap - stream->outLen < 4 + len && packetStreamFlush(stream, sock) < 0) return -1;
  unsigned char* prefix = (unsigned char*)stream->out + stream->outLen;
  for (int byteIdx = 0; byteIdx < 4; ++byteIdx)
    prefix[byteIdx] = (unsigned char)(len >> (8 * byteIdx));
  memcpy(prefix + 4, wireBuf.payload, len);
  stream->outLen += 4 + len;
  if (stream->outLen >= PACKET_STREAM_FLUSH_BYTES) return packetStreamFlush(stream, sock);
  return 0;
}

int packetStreamFlush(PacketStream* stream, int sock) {
  size_t sent = 0;
  long long deadline = packetDeadline();
  while (sent < stream->outLen) {
    ssize_t n = channelSend(sock, stream->out + sent, stream->outLen - sent);
    if (n > 0) {
      sent += (size_t)n;
      deadline = packetDeadline();
      continue;
    }
    if (n != SOCKET_WOULD_BLOCK) return -1;
    // The peer is not taking bytes: it may be writing replies it wants read first.
    int ready = waitForSocket(sock, channelEvents(sock, POLLOUT) | POLLIN, deadline);
    if (ready <= 0) return -1;
    if (ready & (POLLIN | POLLHUP | POLLERR)) {
      if (makeRoom(stream, PACKET_STREAM_READ_CHUNK) < 0) return -1;
      int got = receiveSome(stream, sock);
      if (got < 0) return -1;
      if (got > 0) deadline = packetDeadline();
    }
  }
  stream->outLen = 0;
  return 0;
}

int packetStreamRead(PacketStream* stream, int sock) {
  if (stream->outLen > 0 && packetStreamFlush(stream, sock) < 0) return -1;
  long long deadline = packetDeadline();
  for (;;) {
    size_t unread = stream->inEnd - stream->inStart;
    size_t need = 4;
    if (unread >= 4) {
      const unsigned char* packet = (const unsigned char*)stream->in + stream->inStart;
      int len = packetLength(packet);
      if (len > MAX_PACKET) return loadPacket(packet);  // refused, and said so
      need = 4 + (len > 0 ? (size_t)len : 0);
      if (unread >= need) {
        int taken = loadPacket(packet);
        stream->inStart += need;
        if (stream->inStart == stream->inEnd) stream->inStart = stream->inEnd = 0;
        return taken;
      }
    }
    // Room for the rest of the packet, and for a good chunk besides, so that one receive
    // takes whatever the peer has sent.
    size_t room = need - unread;
    if (room < PACKET_STREAM_READ_CHUNK / 4) room = PACKET_STREAM_READ_CHUNK / 4;
    if (makeRoom(stream, room) < 0) return -1;
    // Without a time bound one waiting receive does what a poll and a receive would.
    int got = receiveSome(stream, sock, /*wait=*/deadline == 0);
    if (got < 0) return -1;
    if (got == 0) {
      int ready = waitForSocket(sock, channelEvents(sock, POLLIN), deadline);
      if (ready <= 0) return -1;
    }
  }
}
