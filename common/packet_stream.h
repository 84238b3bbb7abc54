// common/packet_stream.h -- buffered packet exchange on one connection.
//
// Received bytes are read in large chunks and handed out one packet at a time; packets to send
// are gathered and leave in large writes. While a write waits for the peer, whatever the peer
// sends meanwhile is taken into the read-ahead, so two ends that each finish writing before they
// read can never block each other however many packets are under way.
//
// Packets are those of the packet layer (common/packet.h): each read lands in wireBuf.payload
// under readPacket's rules, each queued packet is the text at the start of wireBuf.payload. Waits
// follow the packet layer's time bound (setPacketTimeout).
//
// Invariants:
//   (1) inStart <= inEnd <= inCap and outLen <= outCap; a stream with buffers has
//       inCap >= 4 + MAX_PACKET, so a whole packet always fits once the read-ahead is compacted.
//   (2) packetStreamReset only stores plain fields (it is async-signal-safe): a signal handler may
//       forget a connection's buffered bytes. Memory is released only by packetStreamFree.
#ifndef NORV_COMMON_PACKET_STREAM_H
#define NORV_COMMON_PACKET_STREAM_H

#include <stddef.h>

struct PacketStream {
  char* in;  // read-ahead: received bytes not yet handed out are [inStart, inEnd)
  size_t inStart;
  size_t inEnd;
  size_t inCap;
  char* out;  // gathered packets not yet sent: [0, outLen)
  size_t outLen;
  size_t outCap;
};

enum {
  PACKET_STREAM_READ_CHUNK = 65536,   // bytes: initial read-ahead room beyond one whole packet
  PACKET_STREAM_FLUSH_BYTES = 65536,  // bytes: gathered output that is sent without waiting
};

// Gives the stream its buffers (kept when it has them, a grown read-ahead brought back to its
// usual size) and empties it. 0, or -1 when memory ran out.
int packetStreamInit(PacketStream* stream);

// Forgets buffered bytes in both directions; the memory is kept for the next connection.
void packetStreamReset(PacketStream* stream);

// Releases the buffers.
void packetStreamFree(PacketStream* stream);

// Appends the NUL-terminated text at the start of wireBuf.payload as one packet; once the gathered
// bytes reach PACKET_STREAM_FLUSH_BYTES they are sent. 0, or -1 when a send failed.
int packetStreamQueue(PacketStream* stream, int sock);

// Sends everything gathered. 0, or -1 on a send error, a vanished peer or when the time bound ran
// out without progress.
int packetStreamFlush(PacketStream* stream, int sock);

// Sends what is gathered, then hands out the next received packet into wireBuf.payload. Returns
// what readPacket returns for the same bytes: the payload length (negative for a length with the
// top bit set), or -1 when the peer closed, the socket failed, the packet was too large (said on
// standard error) or the time bound ran out.
int packetStreamRead(PacketStream* stream, int sock);

// Bytes received and not yet handed out.
size_t packetStreamBuffered(const PacketStream* stream);

#endif
