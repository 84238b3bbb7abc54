// tools/docweave/input_window.h -- the converter's view of its input stream.
//
// The window holds the bytes from the start of the token being matched up to the furthest
// byte a rule has looked at, and nothing before the token: consumed bytes are dropped when
// the window next needs room. Its size is therefore bounded by the longest lookahead (a line,
// or a link tag spread over lines) plus one read, whatever the size of the input.
//
// Offsets: `data[start]` is the first byte of the current token; `base + i` is the stream
// offset of `data[i]`, so stream offsets stay valid when the window moves its bytes.
#ifndef NORV_TOOLS_DOCWEAVE_INPUT_WINDOW_H
#define NORV_TOOLS_DOCWEAVE_INPUT_WINDOW_H

#include <stddef.h>
#include <stdint.h>

// Where the converter's input comes from.
struct IpfSource {
  // Reads up to cap bytes into buf: the count read, 0 at the end of the input, or -1 on
  // failure with errno set.
  long (*read)(void* ctx, char* buf, size_t cap);
  void* ctx;
};

struct InputWindow {
  IpfSource source;
  char* data;  // malloc'd, `capacity` bytes
  size_t capacity;
  size_t start;   // first byte of the current token
  size_t filled;  // bytes of data that hold input
  uint64_t base;  // stream offset of data[0]
  size_t limit;   // most bytes the window may hold; 0 = as many as memory allows
  bool atEnd;     // the source reported the end of the input
  bool failed;    // a read or an allocation failed; `error` says which
  char error[200];
};

enum : size_t {
  WINDOW_READ_SIZE = 128 * 1024,  // bytes: first capacity and the smallest room for a read
};

// Sets up an empty window on source: 0, or -1 when its buffer cannot be allocated.
int windowOpen(InputWindow* w, IpfSource source, size_t limit);
void windowClose(InputWindow* w);

// Reads until at least `need` bytes are available from the token start, or the input ends.
// Returns the bytes available (fewer than need only at the end of the input), or -1 when a
// read fails or the window cannot grow (w->failed is then set; later calls return -1 too).
long windowFill(InputWindow* w, size_t need);

inline size_t windowAvail(const InputWindow* w) { return w->filled - w->start; }
inline const char* windowText(const InputWindow* w) { return w->data + w->start; }
inline uint64_t windowOffset(const InputWindow* w) { return w->base + w->start; }
inline void windowConsume(InputWindow* w, size_t n) { w->start += n; }

#endif  // NORV_TOOLS_DOCWEAVE_INPUT_WINDOW_H
