// server/base/tracked_block.h -- an owning handle for one block of the tracking allocator.
//
// The block is released when the handle goes or takes another block, on every path. The release
// is logged at the source position the handle was made with (NORV_HERE), so the allocator's
// lines keep naming the file that owns the block.
#ifndef NORV_SERVER_BASE_TRACKED_BLOCK_H
#define NORV_SERVER_BASE_TRACKED_BLOCK_H

#include "server/base/tracked_alloc.h"

#define NORV_HERE __FILE__, __LINE__

template <typename T>
class TrackedBlock {
 public:
  TrackedBlock(const char* file, int line) : file_(file), line_(line) {}
  ~TrackedBlock() { reset(); }
  TrackedBlock(const TrackedBlock&) = delete;
  TrackedBlock& operator=(const TrackedBlock&) = delete;

  T* get() const { return block_; }
  explicit operator bool() const { return block_ != nullptr; }
  // Releases the block held (if any), then holds `block`. A caller that wants the new block
  // allocated only after the old one is released calls reset() first.
  void reset(T* block = nullptr) {
    if (block_ != nullptr) trackedFree(block_, file_, line_);
    block_ = block;
  }
  // Hands the block on to `other`, releasing what `other` held first.
  void moveTo(TrackedBlock& other) {
    other.reset(block_);
    block_ = nullptr;
  }

 private:
  T* block_ = nullptr;
  const char* file_;
  int line_;
};

#endif
