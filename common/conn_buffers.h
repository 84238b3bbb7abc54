// common/conn_buffers.h -- the per-connection buffers of the packet layer: what has arrived of a
// peer's packets, and the replies queued for it, both moved without ever waiting on the socket.
//
// A process that serves many peers on one thread keeps one pair per connection: it reads into
// PacketInput whenever the socket is readable and takes a packet once a whole one is there, and
// it appends every framed reply to PacketOutput and sends as much as the socket accepts.
#ifndef NORV_COMMON_CONN_BUFFERS_H
#define NORV_COMMON_CONN_BUFFERS_H

#include <stddef.h>

#include <string>
#include <vector>

class PacketInput {
 public:
  // Reads what the socket holds, without waiting, until a whole packet is buffered (so a peer
  // that sends far ahead is held back by the socket, not by this buffer).
  // `plain`: the socket has no TLS session, so its bytes are read straight from it (a thread
  // other than the loop's reads this way, never touching the session table).
  void fill(int sock, bool plain = false);
  // True when take() has an answer at once: a whole packet is buffered, its prefix announces a
  // length the packet layer refuses, or the peer has closed or failed.
  bool ready() const { return hasWholePacket() || ended_; }
  // True when some bytes of a packet that is not yet whole are buffered.
  bool partial() const { return bytes_.size() > head_ && !ready(); }
  // The command number the next whole packet starts with, without taking it; -1 when no whole
  // packet is buffered, the peer has ended, or the packet starts with no number.
  int nextCommandCode() const;
  // The next packet, under readPacket's rules: its payload copied into wireBuf.payload and
  // NUL-terminated, and its length returned; -1 when the peer closed or failed before a whole
  // packet came, or when the length is refused ("Packet too large (%d)\n" on standard error).
  // Only called when ready().
  int take();
  void clear();

 private:
  bool hasWholePacket() const;
  void release();

  std::vector<unsigned char> bytes_;
  size_t head_ = 0;     // start of the first packet not yet taken
  bool ended_ = false;  // the peer closed its side, or the socket failed
};

class PacketOutput {
 public:
  enum FlushResult { FLUSH_DONE, FLUSH_PENDING, FLUSH_FAILED };

  void append(const unsigned char* bytes, size_t len);
  // Sends what the socket accepts without waiting. *progressed is set when any byte left.
  FlushResult flush(int sock, bool* progressed);
  size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  void clear();

 private:
  std::vector<std::string> chunks_;
  size_t first_ = 0;        // the chunk being sent
  size_t firstOffset_ = 0;  // bytes of it already sent
  size_t size_ = 0;         // bytes still to send
};

#endif
