// tools/docweave/input_window.cpp -- reading, moving and growing the input window.
#include "tools/docweave/input_window.h"

#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

namespace {

// Marks the window failed; its message has been formatted into w->error. Returns -1.
long failWindow(InputWindow* w) {
  w->failed = true;
  return -1;
}

// Makes room for a read at the end of the window: first by dropping the consumed bytes in
// front of the token, then by growing the buffer. Returns 0, or -1 with the window failed.
int makeRoom(InputWindow* w) {
  if (w->capacity - w->filled >= WINDOW_READ_SIZE) return 0;
  if (w->start > 0) {
    size_t kept = w->filled - w->start;
    memmove(w->data, w->data + w->start, kept);
    w->base += w->start;
    w->filled = kept;
    w->start = 0;
    if (w->capacity - w->filled >= WINDOW_READ_SIZE / 2) return 0;
  }
  size_t wanted = w->capacity > SIZE_MAX / 2 ? SIZE_MAX : w->capacity * 2;
  if (w->limit != 0 && wanted > w->limit) wanted = w->limit;
  if (wanted <= w->filled) {
    // The token alone fills the window: it cannot hold one byte more.
    snprintf(w->error, sizeof w->error, "cannot grow the input buffer beyond %zu bytes",
             w->capacity);
    return int(failWindow(w));
  }
  if (wanted == w->capacity) return 0;  // at the limit, but some room is left
  char* grown = static_cast<char*>(realloc(w->data, wanted));
  if (grown == nullptr) {
    snprintf(w->error, sizeof w->error, "out of memory: cannot grow the input buffer to %zu bytes",
             wanted);
    return int(failWindow(w));
  }
  w->data = grown;
  w->capacity = wanted;
  return 0;
}

}  // namespace

int windowOpen(InputWindow* w, IpfSource source, size_t limit) {
  memset(w, 0, sizeof *w);
  w->source = source;
  w->limit = limit;
  w->capacity = (limit != 0 && limit < WINDOW_READ_SIZE) ? limit : WINDOW_READ_SIZE;
  w->data = static_cast<char*>(malloc(w->capacity));
  if (w->data == nullptr) {
    w->capacity = 0;
    snprintf(w->error, sizeof w->error, "out of memory: cannot allocate the input buffer");
    return int(failWindow(w));
  }
  return 0;
}

void windowClose(InputWindow* w) {
  free(w->data);
  w->data = nullptr;
  w->capacity = w->filled = w->start = 0;
}

long windowFill(InputWindow* w, size_t need) {
  if (w->failed) return -1;
  while (w->filled - w->start < need && !w->atEnd) {
    if (makeRoom(w) < 0) return -1;
    long got = w->source.read(w->source.ctx, w->data + w->filled, w->capacity - w->filled);
    if (got < 0) {
      snprintf(w->error, sizeof w->error, "cannot read the input: %s",
               strerror(errno != 0 ? errno : EIO));
      return failWindow(w);
    }
    if (got == 0) {
      w->atEnd = true;
    } else {
      w->filled += size_t(got);
    }
  }
  return long(w->filled - w->start);
}
