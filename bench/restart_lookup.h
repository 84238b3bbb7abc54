// bench/restart_lookup.h -- norvd's first keyed lookup after a clean restart, against the
// median of the lookups that follow it (norvd alone: the figure is the server's own warm-up).
#ifndef NORV_BENCH_RESTART_LOOKUP_H
#define NORV_BENCH_RESTART_LOOKUP_H

#include "bench/report.h"

namespace norvbench {

class NorvdEngine;

// Fills a keyed table of `rows` rows, restarts the server cleanly, and times the first lookup by
// key and `lookups` more one by one, each as a round trip and as the CPU time the server spent
// on it. Fills `row`: the first lookup's round trip as norvd's figure; the restart, the medians
// and the ratio of the server's own times in its notes.
void runRestartLookup(NorvdEngine& norvd, int rows, int lookups, ExtraRow* row);

}  // namespace norvbench

#endif
