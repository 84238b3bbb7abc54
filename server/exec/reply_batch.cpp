// server/exec/reply_batch.cpp -- one buffer of framed packets per thread, sent through
// the packet layer.
#include "server/exec/reply_batch.h"

#include <string.h>

#include "common/packet.h"
#include "common/thread_buffer.h"

namespace {

// Large enough for two of the largest packets, so a full buffer never holds just one.
enum { BATCH_SIZE = 2 * (MAX_PACKET + 4) };

// One per thread, so that statements running at once never share their packet buffer.
struct BatchTag;
char* batchBuffer() { return threadBuffer<BatchTag, char, BATCH_SIZE>(); }
thread_local size_t batchUsed = 0;

}  // namespace

ReplyBatch::ReplyBatch(int sock) : sock_(sock) { batchUsed = 0; }

ReplyBatch::~ReplyBatch() { flush(); }

int ReplyBatch::add() {
  if (failed_) return -1;
  size_t len = strnlen(wireBuf.payload, MAX_PACKET);
  char* batchBuf = batchBuffer();
  if (batchBuf == nullptr) {
    failed_ = true;  // no memory for the batch: the reply is given up, as a queue would be
    return -1;
  }
  if (batchUsed + 4 + len > BATCH_SIZE && flush() < 0) return -1;
  char* at = batchBuf + batchUsed;
  at[0] = static_cast<char>(len & 0xff);
  at[1] = static_cast<char>((len >> 8) & 0xff);
  at[2] = static_cast<char>((len >> 16) & 0xff);
  at[3] = static_cast<char>((len >> 24) & 0xff);
  memcpy(at + 4, wireBuf.payload, len);
  batchUsed += 4 + len;
  return 0;
}

int ReplyBatch::flush() {
  if (failed_) return -1;
  size_t used = batchUsed;
  batchUsed = 0;
  if (used > 0 && writeFramedPackets(sock_, batchBuffer(), used) < 0) failed_ = true;
  return failed_ ? -1 : 0;
}
