// bench/loopback_floor.h -- the cheapest possible round trip on this machine: two processes
// exchanging small messages over TCP on 127.0.0.1. A one-statement-per-round-trip workload
// cannot beat it, so per-statement figures are read against it.
#ifndef NORV_BENCH_LOOPBACK_FLOOR_H
#define NORV_BENCH_LOOPBACK_FLOOR_H

#include <vector>

namespace norvbench {

// Microseconds per round trip of `runs` runs of `trips` round trips each (one entry a run),
// empty when the sockets could not be set up.
std::vector<double> measureLoopbackFloor(int runs, int trips);

double median(std::vector<double> values);

}  // namespace norvbench

#endif
