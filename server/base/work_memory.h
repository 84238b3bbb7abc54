// server/base/work_memory.h -- the memory that the sorts, DISTINCT sets and hash joins of all
// running statements share.
//
// Each of them has its own bound (a sort holds at most 24 MB of rows, say). With statements
// running side by side they also share one bound for the whole server, WORK_MEMORY_BYTES: a
// WorkMemoryShare taken when one of them starts gets its own bound or what the others running
// now have left of the server's, whichever is less -- but never less than WORK_MEMORY_FLOOR, so
// that every statement goes on (it spills to temporary files, or joins in smaller chunks,
// sooner). The share goes back when the object ends. A statement alone gets its own bound, as
// before there were threads.
#ifndef NORV_SERVER_BASE_WORK_MEMORY_H
#define NORV_SERVER_BASE_WORK_MEMORY_H

#include <stddef.h>

enum : size_t {
  WORK_MEMORY_BYTES = 96u << 20,  // the server's bound over every share
  WORK_MEMORY_FLOOR = 1u << 20,   // the least a share gets
};

class WorkMemoryShare {
 public:
  explicit WorkMemoryShare(size_t wanted);
  ~WorkMemoryShare();
  WorkMemoryShare(const WorkMemoryShare&) = delete;
  WorkMemoryShare& operator=(const WorkMemoryShare&) = delete;

  size_t bytes() const { return bytes_; }

 private:
  size_t bytes_;
};

#endif
