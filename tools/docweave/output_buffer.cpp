// tools/docweave/output_buffer.cpp -- flushing and large writes of an output buffer.
#include "tools/docweave/output_buffer.h"

#include <errno.h>
#include <stdlib.h>

namespace {

// Gathers output in one heap block and passes it to the sink when the block is full or flushed.
// outputOpen comes first, and outputFlush before outputClose, which frees without writing. After a
// failure nothing more reaches the sink.
void writeThrough(OutputBuffer* out, const char* bytes, size_t len) {
  if (out->failed || len == 0) return;
  if (out->sink.write(out->sink.ctx, bytes, len) < 0) {
    out->failed = true;
    out->error = errno != 0 ? errno : EIO;
  }
}

}  // namespace

int outputOpen(OutputBuffer* out, IpfSink sink) {
  out->sink = sink;
  out->used = 0;
  out->failed = false;
  out->error = 0;
  out->data = static_cast<char*>(malloc(OUTPUT_BUFFER_SIZE));
  out->capacity = out->data != nullptr ? size_t(OUTPUT_BUFFER_SIZE) : 0;
  return out->data != nullptr ? 0 : -1;
}

void outputClose(OutputBuffer* out) {
  free(out->data);
  out->data = nullptr;
  out->capacity = out->used = 0;
}

int outputFlush(OutputBuffer* out) {
  writeThrough(out, out->data, out->used);
  // Emptied even after a failure, so that outputChar has room again.
  out->used = 0;
  return out->failed ? -1 : 0;
}

void outputSpill(OutputBuffer* out, const char* bytes, size_t len) {
  // Earlier bytes must reach the sink before these.
  outputFlush(out);
  if (len < out->capacity) {
    memcpy(out->data, bytes, len);
    out->used = len;
  } else {
    writeThrough(out, bytes, len);
  }
}
