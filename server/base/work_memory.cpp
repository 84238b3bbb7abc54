// server/base/work_memory.cpp -- the shares of the server-wide work memory.
#include "server/base/work_memory.h"

#include <atomic>

namespace {

std::atomic<size_t> taken{0};

}  // namespace

WorkMemoryShare::WorkMemoryShare(size_t wanted) {
  size_t now = taken.load();
  for (;;) {
    // Shares raised to the floor can carry the total past the bound, where the unsigned
    // subtraction would wrap.
    size_t left = now < WORK_MEMORY_BYTES ? WORK_MEMORY_BYTES - now : 0;
    if (left < WORK_MEMORY_FLOOR) left = WORK_MEMORY_FLOOR;
    bytes_ = wanted < left ? wanted : left;
    // A failed exchange reloads now, so the share is worked out afresh.
    if (taken.compare_exchange_weak(now, now + bytes_)) return;
  }
}

WorkMemoryShare::~WorkMemoryShare() { taken -= bytes_; }
