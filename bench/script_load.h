// bench/script_load.h -- the same script of single-row INSERTs piped to norvsql (against the
// benchmark's norvd) and to the sqlite3 program (on a file database, journal and synchronous
// writes off).
#ifndef NORV_BENCH_SCRIPT_LOAD_H
#define NORV_BENCH_SCRIPT_LOAD_H

#include <string>

#include "bench/report.h"

namespace norvbench {

class Engine;

// Fills `row` with the timings of both programs and the loaded rows. `norvd` serves the
// database the script goes into, on `port`.
void runScriptLoad(int rows, const std::string& norvsqlExe, Engine& norvd, int port,
                   double timeoutSeconds, ExtraRow* row);

}  // namespace norvbench

#endif
