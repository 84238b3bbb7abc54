// bench/driver_servers.cpp -- the servers of the driver benchmarks: runs a command while a
// private norvd (empty database "bench") and a throwaway PostgreSQL cluster (fsync off) listen
// on 127.0.0.1, then stops both and exits with the command's status.
//
//   driver_servers COMMAND [ARG...]
//
// The command finds them through NORV_TCP_PORT, NORV_HOST and NORV_BENCH_DATABASE, and PGHOST,
// PGPORT, PGUSER and PGDATABASE; PGPORT is unset when PostgreSQL could not be started (the
// reason is printed), so a benchmark can say that its peer is missing.
#include <stdio.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "bench/postgres_cluster.h"
#include "bench/process.h"
#include "tests/support/server_harness.h"

namespace {

const double COMMAND_LIMIT_SECONDS = 1800;  // the whole benchmark command

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    fprintf(stderr, "usage: driver_servers COMMAND [ARG...]\n");
    return 2;
  }
  norvtest::TestRoot root;
  mkdir(root.file("norvdb/bench").c_str(), 0700);
  norvtest::TestServer norvd;
  // Statements arrive back to back; the I/O bound only guards against a hang.
  if (!norvd.start(root.path(), {{"NORV_IO_TIMEOUT", "600"}}, NORVD_PATH)) {
    fprintf(stderr, "driver_servers: norvd did not start: %s\n", norvd.stderrText().c_str());
    return 1;
  }
  norvbench::EnvList env = {{"NORV_TCP_PORT", std::to_string(norvd.port)},
                            {"NORV_HOST", "127.0.0.1"},
                            {"NORV_BENCH_DATABASE", "bench"},
                            {"USER", "bench"}};
  norvbench::PostgresCluster postgres;
  std::string binDir = norvbench::PostgresCluster::findBinDir();
  std::string why = "no PostgreSQL server programs found";
  if (!binDir.empty() && postgres.start(binDir, &why)) {
    env.insert(env.end(), {{"PGHOST", "127.0.0.1"},
                           {"PGPORT", std::to_string(postgres.port())},
                           {"PGUSER", "bench"},
                           {"PGDATABASE", "postgres"}});
  } else {
    printf("PostgreSQL skipped: %s\n", why.c_str());
    fflush(stdout);
  }
  pid_t child = norvbench::spawn(std::vector<std::string>(argv + 1, argv + argc), 0, 1, 2, env);
  int status = child < 0 ? 127 : norvbench::waitChild(child, COMMAND_LIMIT_SECONDS);
  norvd.stop();
  return status;
}
