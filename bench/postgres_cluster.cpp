// bench/postgres_cluster.cpp -- initdb, pg_ctl start and stop, and the psql command line.
#include "bench/postgres_cluster.h"

#include <glob.h>
#include <pwd.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "tests/support/server_harness.h"

namespace norvbench {

// Builds a private PostgreSQL cluster, starts it on a free loopback port, and describes the psql
// command that talks to it. start() comes first: it fills in the directory, port and user choice
// that the other methods build their command lines from. Server programs go through
// asServerUser(), while psql runs as the caller because it connects over TCP. The destructor stops
// a server that start() brought up, then removes its directory.
PostgresCluster::~PostgresCluster() {
  if (running_) {
    runProgram(
        asServerUser({binDir_ + "/pg_ctl", "-D", dir_ + "/data", "-m", "immediate", "-w", "stop"}),
        nullptr, 60);
  }
  removeTree(dir_);
}

std::string PostgresCluster::findBinDir() {
  glob_t g;
  std::string best;
  if (glob("/usr/lib/postgresql/*/bin/postgres", 0, nullptr, &g) == 0) {
    int bestVersion = -1;
    for (size_t i = 0; i < g.gl_pathc; ++i) {
      std::string path = g.gl_pathv[i];
      // atoi reads the digits up to the next slash, so versions compare as numbers: 10 beats 9,
      // which a text comparison would get wrong. For version 16 the path kept is
      // /usr/lib/postgresql/16/bin.
      int version = atoi(path.c_str() + strlen("/usr/lib/postgresql/"));
      if (version > bestVersion) {
        bestVersion = version;
        best = path.substr(0, path.size() - strlen("/postgres"));
      }
    }
  }
  globfree(&g);
  return best;
}

std::vector<std::string> PostgresCluster::asServerUser(std::vector<std::string> argv) const {
  if (!asNobody_) return argv;
  // The "--" ends runuser's own options, so that a following "-D" reaches pg_ctl or initdb.
  argv.insert(argv.begin(), {"runuser", "-u", "nobody", "--"});
  return argv;
}

bool PostgresCluster::start(const std::string& binDir, std::string* why, bool durable) {
  binDir_ = binDir;
  asNobody_ = geteuid() == 0;
  if (asNobody_ && getpwnam("nobody") == nullptr) {
    *why = "running as root and there is no user \"nobody\" to run PostgreSQL as";
    return false;
  }
  dir_ = makeTempDir("norv-bench-pg");
  port_ = norvtest::freeLoopbackPort();
  if (dir_.empty() || port_ == 0) {
    *why = "no directory or port for the cluster";
    return false;
  }
  // initdb runs as nobody and has to create the data directory in here. A group of -1 leaves the
  // group unchanged.
  if (asNobody_ && chown(dir_.c_str(), getpwnam("nobody")->pw_uid, (gid_t)-1) != 0) {
    *why = "cannot hand the cluster directory to nobody";
    return false;
  }
  std::string out;
  // With "trust", bench logs in without a password, which the psql command lines rely on.
  if (runProgram(asServerUser({binDir_ + "/initdb", "-D", dir_ + "/data", "-U", "bench", "-A",
                               "trust", "-E", "UTF8", "--locale=C", "--no-sync"}),
                 &out, 120) != 0) {
    *why = "initdb failed: " + out.substr(0, 300);
    return false;
  }
  // pg_ctl takes the server's options as one string. "-k" puts the Unix socket in the private
  // directory instead of the system's default one.
  std::string options =
      "-c listen_addresses=127.0.0.1 -p " + std::to_string(port_) + " -k " + dir_ +
      (durable ? " -c fsync=on -c synchronous_commit=on -c full_page_writes=on"
               : " -c fsync=off -c synchronous_commit=off -c full_page_writes=off");
  // pg_ctl waits up to 60 seconds for the server; the outer bound of 90 is longer, so pg_ctl can
  // report its own timeout first.
  if (runProgram(asServerUser({binDir_ + "/pg_ctl", "-D", dir_ + "/data", "-o", options, "-l",
                               dir_ + "/server.log", "-w", "-t", "60", "start"}),
                 &out, 90) != 0) {
    *why = "the PostgreSQL server did not start: " + out.substr(0, 300);
    return false;
  }
  running_ = true;
  return true;
}

bool PostgresCluster::addScramUser(const std::string& user, const std::string& password,
                                   std::string* why) {
  std::string hbaPath = dir_ + "/data/pg_hba.conf";
  std::string hba = norvtest::readFile(hbaPath);
  // First line wins: this role logs in with SCRAM, everyone else as before.
  if (hba.empty() ||
      !norvtest::writeFile(hbaPath, "host all " + user + " 127.0.0.1/32 scram-sha-256\n" + hba)) {
    *why = "cannot write pg_hba.conf";
    return false;
  }
  std::string psqlExe = binDir_ + "/psql";
  if (access(psqlExe.c_str(), X_OK) != 0) psqlExe = "psql";
  // Both statements share one session, so the SET decides how CREATE ROLE stores the password.
  std::string sql = "SET password_encryption = 'scram-sha-256'; CREATE ROLE " + user +
                    " LOGIN PASSWORD '" + password + "'";
  std::string out;
  // The reload makes the running server read the changed pg_hba.conf. It is tried only once the
  // role exists.
  if (runProgram({psqlExe, "-X", "-q", "-h", "127.0.0.1", "-p", std::to_string(port_), "-U",
                  "bench", "-d", "postgres", "-c", sql},
                 &out, 60) != 0 ||
      runProgram(asServerUser({binDir_ + "/pg_ctl", "-D", dir_ + "/data", "reload"}), &out, 60) !=
          0) {
    *why = "cannot add the SCRAM role: " + out.substr(0, 300);
    return false;
  }
  return true;
}

PipeProgram PostgresCluster::psql() const {
  PipeProgram p;
  p.name = "PostgreSQL";
  std::string psqlExe = binDir_ + "/psql";
  if (access(psqlExe.c_str(), X_OK) != 0) psqlExe = "psql";
  // Unaligned, tuples-only output with a tab separator gives the row format PipeEngine expects;
  // "-X" keeps a user's psqlrc from changing it.
  p.argv = {psqlExe,
            "-X",
            "-q",
            "-A",
            "-t",
            "-F",
            "\t",
            "-h",
            "127.0.0.1",
            "-p",
            std::to_string(port_),
            "-U",
            "bench",
            "-d",
            "postgres"};
  p.env = {{"PGCONNECT_TIMEOUT", "10"}};
  p.markerCommand = "\\echo";
  p.charAsVarchar = true;
  return p;
}

}  // namespace norvbench
