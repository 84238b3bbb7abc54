// bench/postgres_cluster.h -- a throwaway PostgreSQL cluster on 127.0.0.1 for the benchmark:
// initdb into a private directory, fsync off (or, for the durable workloads, fsync and
// synchronous_commit on), removed at the end. When the benchmark runs as
// root the server runs as the unprivileged user "nobody" (PostgreSQL refuses root).
#ifndef NORV_BENCH_POSTGRES_CLUSTER_H
#define NORV_BENCH_POSTGRES_CLUSTER_H

#include <string>

#include "bench/pipe_engine.h"

namespace norvbench {

class PostgresCluster {
 public:
  ~PostgresCluster();
  // The directory of the server programs (the newest /usr/lib/postgresql/*/bin), "" if none.
  static std::string findBinDir();
  // Creates and starts the cluster. False with `why` set (a reason to skip PostgreSQL).
  bool start(const std::string& binDir, std::string* why, bool durable = false);
  // psql connected to the cluster, as a pipe engine.
  PipeProgram psql() const;

 private:
  std::vector<std::string> asServerUser(std::vector<std::string> argv) const;
  std::string binDir_, dir_;
  int port_ = 0;
  bool asNobody_ = false;
  bool running_ = false;
};

}  // namespace norvbench

#endif
