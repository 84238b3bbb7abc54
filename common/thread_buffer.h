// common/thread_buffer.h -- a buffer of N elements per thread, made on the thread's first use.
//
// A thread-local array is cleared for every thread when it starts, which touches, and keeps
// resident, every one of its pages in every thread; this one costs a thread nothing until the
// thread uses it. Each Tag names a buffer of its own.
#ifndef NORV_COMMON_THREAD_BUFFER_H
#define NORV_COMMON_THREAD_BUFFER_H

#include <stddef.h>

#include <memory>
#include <new>

// The calling thread's buffer, or null when memory ran out for it.
template <typename Tag, typename T, size_t N>
T* threadBuffer() {
  thread_local std::unique_ptr<T[]> buffer;
  if (!buffer) buffer.reset(new (std::nothrow) T[N]);
  return buffer.get();
}

#endif
