// tools/docweave/output_buffer.h -- buffered writing of the converter's two outputs, the HTML
// document and the table of contents.
//
// A failed write is sticky: the buffer keeps the first failure's errno, drops what follows,
// and the converter checks `failed` to stop.
#ifndef NORV_TOOLS_DOCWEAVE_OUTPUT_BUFFER_H
#define NORV_TOOLS_DOCWEAVE_OUTPUT_BUFFER_H

#include <stddef.h>
#include <string.h>

// Where one of the converter's outputs goes.
struct IpfSink {
  // Writes all len bytes: 0, or -1 on failure with errno set.
  int (*write)(void* ctx, const char* data, size_t len);
  void* ctx;
};

struct OutputBuffer {
  IpfSink sink;
  char* data;  // malloc'd, `capacity` bytes
  size_t capacity;
  size_t used;
  bool failed;
  int error;  // errno of the failed write
};

enum : size_t {
  OUTPUT_BUFFER_SIZE = 64 * 1024,  // bytes gathered before a write
};

// 0, or -1 when the buffer cannot be allocated.
int outputOpen(OutputBuffer* out, IpfSink sink);
void outputClose(OutputBuffer* out);

// Writes what is gathered: 0, or -1 when this or an earlier write failed.
int outputFlush(OutputBuffer* out);

// Appends len bytes; large runs go straight to the sink.
void outputSpill(OutputBuffer* out, const char* bytes, size_t len);

inline void outputBytes(OutputBuffer* out, const char* bytes, size_t len) {
  if (len <= out->capacity - out->used) {
    memcpy(out->data + out->used, bytes, len);
    out->used += len;
  } else {
    outputSpill(out, bytes, len);
  }
}
inline void outputText(OutputBuffer* out, const char* text) {
  outputBytes(out, text, strlen(text));
}
inline void outputChar(OutputBuffer* out, char c) {
  if (out->used == out->capacity) outputFlush(out);
  out->data[out->used++] = c;
}

#endif  // NORV_TOOLS_DOCWEAVE_OUTPUT_BUFFER_H
