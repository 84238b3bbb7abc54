// fuzz/fuzz_docweave.cpp -- the help converter on arbitrary input, fed in small reads through
// a small input window so that tokens spanning reads and the window's limit are reached.
#include <errno.h>
#include <stdint.h>
#include <string.h>

#include "tools/docweave/ipf_convert.h"

namespace {

struct Feed {
  const uint8_t* data;
  size_t size;
  size_t at;
  size_t chunk;
};

long readFeed(void* ctx, char* buf, size_t cap) {
  Feed* feed = static_cast<Feed*>(ctx);
  size_t n = feed->size - feed->at;
  if (n > cap) n = cap;
  if (n > feed->chunk) n = feed->chunk;
  memcpy(buf, feed->data + feed->at, n);
  feed->at += n;
  return long(n);
}

int discard(void* ctx, const char* data, size_t len) {
  size_t* total = static_cast<size_t*>(ctx);
  if (len && !data) return -1;
  *total += len;
  return 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  Feed feed{data + 1, size - 1, 0, size_t(data[0] % 61) + 1};
  size_t documentBytes = 0, contentsBytes = 0;
  IpfJob job{};
  job.input = IpfSource{readFeed, &feed};
  job.document = IpfSink{discard, &documentBytes};
  job.contents = IpfSink{discard, &contentsBytes};
  job.bufferLimit = data[0] & 0x80 ? 256 : 0;
  int rc = ipfConvert(&job);
  if (rc == 0 && feed.at != feed.size) __builtin_trap();  // success means all input was read
  if (memchr(job.error, 0, sizeof job.error) == nullptr) __builtin_trap();
  if (memchr(job.title, 0, sizeof job.title) == nullptr) __builtin_trap();
  return 0;
}
