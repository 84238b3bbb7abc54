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
  // Adds the role `user` with `password` stored as a SCRAM-SHA-256 verifier
  // (password_encryption=scram-sha-256) and a pg_hba line that makes it log in with SCRAM from
  // 127.0.0.1; the bench user keeps logging in as before. False with `why` set.
  bool addScramUser(const std::string& user, const std::string& password, std::string* why);
  // The port the cluster listens on (127.0.0.1; user "bench", database "postgres").
  int port() const { return port_; }

 private:
  std::vector<std::string> asServerUser(std::vector<std::string> argv) const;
  std::string binDir_, dir_;
  int port_ = 0;
  bool asNobody_ = false;
  bool running_ = false;
};

}  // namespace norvbench

#endif
