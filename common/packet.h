// common/packet.h -- the length-prefixed packet layer shared by norvd and the client library.
//
// Wire form of one packet: 4 length bytes, least significant first, then that many payload
// bytes (8-bit text, no terminator on the wire). Each thread has exactly one packet buffer,
// `wireBuf`: every receive overwrites it and every reply is formatted into it, so a caller that
// still needs received text after it starts building a reply copies the text first.
//
// Knows nothing of the server or the client; both link this one source.
#ifndef NORV_COMMON_PACKET_H
#define NORV_COMMON_PACKET_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

enum { MAX_PACKET = 32768 };  // payload bytes; the buffer holds one more for the NUL

// The calling thread's packet buffer: the length area directly followed by the payload area, so
// that prefix and payload leave in one contiguous send.
struct WireBuf {
  unsigned char length[4];
  char payload[MAX_PACKET + 1];
};
extern thread_local struct WireBuf wireBuf;

// Prepares the buffer (clears it). Called once at start-up; calling it again is harmless.
void setupWireBuf(void);

// Receives one packet on `sock` into wireBuf.payload and NUL-terminates it. Returns the payload
// length (0 or more; a length whose top bit is set comes back negative with an empty payload), or
// -1 when the peer closed, the socket failed, the packet announced more than MAX_PACKET bytes
// ("Packet too large (%d)\n" on standard error), or the I/O time bound ran out.
int readPacket(int sock);

// The payload length a 4-byte prefix announces (least significant byte first, signed).
int packetLength(const unsigned char* prefix);

// Takes a whole packet that the caller has already received (prefix and payload) into
// wireBuf.payload under readPacket's rules: the payload length, or -1 (with the "Packet too
// large" message) when the prefix announces more than MAX_PACKET bytes.
int loadPacket(const unsigned char* packet);

// Sends the NUL-terminated text at the start of wireBuf.payload as one packet. Returns 0 when all
// of it was handed to the socket, -1 on a send error, a vanished peer (never a broken-pipe
// signal) or when the I/O time bound ran out.
int writePacket(int sock);
// Sends `total` bytes that hold whole packets, each with its 4-byte prefix, under writePacket's
// rules: several replies leave in one send. 0 or -1 as writePacket.
int writeFramedPackets(int sock, const char* bytes, size_t total);

// A process that queues its replies per connection installs a sink: writePacket then hands each
// framed packet (prefix and payload, `len` bytes) to it instead of sending. The sink returns 1
// when it took the packet, 0 when the socket is not one it queues for (the packet is then sent
// directly), or -1 when it refuses it (counted as a failed send). Null restores direct sending.
typedef int (*PacketSink)(int sock, const unsigned char* bytes, size_t len);
void setPacketSink(PacketSink sink);

// With a time bound set: the socket of the calling thread's most recent failed send since the
// last call, or -1. Until it is taken, further sends to that socket fail at once, so a reply of
// many packets to a client that stopped reading costs one time bound, not one per packet.
int takeFailedSendSocket(void);

// Time bound in seconds for completing a packet once readPacket or writePacket has begun.
// 0 (the default) waits without limit.
void setPacketTimeout(int seconds);

// Deadline (monotonic milliseconds) for a packet exchange begun now under the time bound, or 0
// when no bound is set.
long long packetDeadline(void);

// Formats into wireBuf.payload, cut so that it fits one packet. Returns the payload length.
int formatPacket(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

// formatPacket followed by writePacket: 0 or -1 as writePacket.
int sendPacketf(int sock, const char* fmt, ...) __attribute__((format(printf, 2, 3)));

#ifdef __cplusplus
}
#endif

#endif
