// common/conn_buffers.cpp -- non-blocking receive into, and send from, a connection's buffers.
#include "common/conn_buffers.h"

#include <stdlib.h>
#include <string.h>

#include <new>

#include "common/packet.h"
#include "common/socket_io.h"
#include "common/thread_buffer.h"
#include "common/tls_channel.h"

namespace {
enum {
  READ_CHUNK = 65536,   // bytes asked of the socket in one receive
  QUEUE_CHUNK = 65536,  // replies are appended to the last chunk until it holds this many
  KEEP_INPUT = 4096,    // an emptied input buffer keeps at most this much room
};

// Every receive lands here first, so that a connection's buffer grows only by what arrived.
struct ReadChunkTag;  // each thread reads its own sockets into a chunk of its own
}  // namespace

// Empties the buffer, giving back the room of a large packet.
void PacketInput::release() {
  if (bytes_.capacity() > KEEP_INPUT) {
    std::vector<unsigned char>().swap(bytes_);
  } else {
    bytes_.clear();
  }
  head_ = 0;
}

int PacketInput::nextCommandCode() const {
  if (ended_ || !hasWholePacket()) return -1;
  int len = packetLength(bytes_.data() + head_);
  if (len <= 0 || len > MAX_PACKET) return -1;
  char digits[12];
  size_t n = (size_t)len < sizeof digits - 1 ? (size_t)len : sizeof digits - 1;
  memcpy(digits, bytes_.data() + head_ + 4, n);
  digits[n] = '\0';
  char* end = nullptr;
  long code = strtol(digits, &end, 10);
  return end == digits || code < 0 || code > 0x7fff ? -1 : (int)code;
}

bool PacketInput::hasWholePacket() const {
  size_t have = bytes_.size() - head_;
  if (have < 4) return false;
  int len = packetLength(bytes_.data() + head_);
  return len <= 0 || len > MAX_PACKET || have >= 4 + (size_t)len;
}

void PacketInput::fill(int sock, bool plain) {
  if (head_ > 0 && head_ == bytes_.size()) release();
  unsigned char* readChunk = threadBuffer<ReadChunkTag, unsigned char, READ_CHUNK>();
  if (readChunk == nullptr) {
    clear();  // no memory to read into: the connection ends as if the peer had closed it
    ended_ = true;
    return;
  }
  while (!ready()) {
    ssize_t n = plain ? receiveNoWait(sock, readChunk, READ_CHUNK)
                      : channelReceive(sock, readChunk, READ_CHUNK);
    if (n > 0) {
      try {
        bytes_.insert(bytes_.end(), readChunk, readChunk + n);
      } catch (const std::bad_alloc&) {
        clear();  // no memory for the packet: the connection ends as if the peer had closed it
        ended_ = true;
        return;
      }
      continue;
    }
    if (n == SOCKET_WOULD_BLOCK) return;
    ended_ = true;
  }
}

int PacketInput::take() {
  if (!hasWholePacket()) {
    clear();
    ended_ = true;
    return -1;
  }
  const unsigned char* packet = bytes_.data() + head_;
  int len = loadPacket(packet);
  if (len < 0 && packetLength(packet) > MAX_PACKET) {
    // A refused length leaves nothing to frame the rest by.
    clear();
    ended_ = true;
    return -1;
  }
  head_ += 4 + (len > 0 ? (size_t)len : 0);
  if (head_ == bytes_.size()) {
    release();
  } else if (head_ >= READ_CHUNK) {
    bytes_.erase(bytes_.begin(), bytes_.begin() + (ptrdiff_t)head_);
    head_ = 0;
  }
  return len;
}

void PacketInput::clear() {
  std::vector<unsigned char>().swap(bytes_);
  head_ = 0;
  ended_ = false;
}

void PacketOutput::append(const unsigned char* bytes, size_t len) {
  if (len == 0) return;
  if (chunks_.size() == first_ || chunks_.back().size() >= QUEUE_CHUNK) chunks_.emplace_back();
  chunks_.back().append((const char*)bytes, len);
  size_ += len;
}

PacketOutput::FlushResult PacketOutput::flush(int sock, bool* progressed) {
  *progressed = false;
  while (size_ > 0) {
    const std::string& chunk = chunks_[first_];
    ssize_t n = channelSend(sock, chunk.data() + firstOffset_, chunk.size() - firstOffset_);
    if (n > 0) {
      *progressed = true;
      size_ -= (size_t)n;
      firstOffset_ += (size_t)n;
      if (firstOffset_ == chunk.size()) {
        std::string().swap(chunks_[first_]);
        ++first_;
        firstOffset_ = 0;
        if (first_ >= 1024) {
          chunks_.erase(chunks_.begin(), chunks_.begin() + (ptrdiff_t)first_);
          first_ = 0;
        }
      }
    } else if (n == SOCKET_WOULD_BLOCK) {
      return FLUSH_PENDING;
    } else {
      return FLUSH_FAILED;
    }
  }
  clear();
  return FLUSH_DONE;
}

void PacketOutput::clear() {
  std::vector<std::string>().swap(chunks_);
  first_ = firstOffset_ = size_ = 0;
}
