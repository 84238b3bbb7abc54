// common/mono_clock.h -- milliseconds of the monotonic clock, for deadlines that a change of the
// wall clock cannot move.
#ifndef NORV_COMMON_MONO_CLOCK_H
#define NORV_COMMON_MONO_CLOCK_H

#include <time.h>

inline long long nowMs() {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return (long long)ts.tv_sec * 1000 + ts.tv_nsec / 1000000;
}

#endif
