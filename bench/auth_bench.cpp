// bench/auth_bench.cpp -- what TLS and passwords cost: one-at-a-time statements over TLS beside
// plain ones on the same norvd, and password logins to norvd beside PostgreSQL's SCRAM-SHA-256
// logins with the same iteration count (4096), all measured in one run. Prints the figures and
// the ratios (targets: TLS at most 1.5x plain, a norvd login at most 2x PostgreSQL's); asserts
// nothing about time.
//
//   norv_auth_bench [--smoke] [--no-postgres] [--output FILE]
//
// --smoke runs a few statements and logins (without PostgreSQL) and fails (status 1) only when
// something does not work.
#include <libpq-fe.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "bench/postgres_cluster.h"
#include "bench/process.h"
#include "client/norv.h"
#include "tests/support/server_harness.h"

#ifndef NORVADMIN_PATH
#define NORVADMIN_PATH "norvadmin"
#endif

namespace norvbench {
namespace {

const char* const PASSWORD = "bench-password";
const char* const USER = "benchpw";
const int RUNS = 5;  // rounds of each side, taken in turn; the median counts

struct Counts {
  int statements = 2000;  // statements of one round
  int logins = 100;       // logins of one round
};

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values.empty() ? 0 : values[values.size() / 2];
}

// Runs `a` and `b` in turn, RUNS times each; the medians in seconds. False when one failed.
bool sideBySide(const std::function<bool()>& a, const std::function<bool()>& b, double* aSec,
                double* bSec) {
  std::vector<double> aTimes, bTimes;
  for (int run = 0; run < RUNS; ++run) {
    double start = nowSeconds();
    if (!a()) return false;
    aTimes.push_back(nowSeconds() - start);
    start = nowSeconds();
    if (!b()) return false;
    bTimes.push_back(nowSeconds() - start);
  }
  *aSec = median(aTimes);
  *bSec = median(bTimes);
  return true;
}

// A connection to norvd's plain port or, with NORV_TLS=require, its TLS port.
int connectNorvd(int port, bool tls, const char* password) {
  if (tls) {
    setenv("NORV_TLS", "require", 1);
  } else {
    unsetenv("NORV_TLS");
  }
  int sock = norvConnectWith("127.0.0.1", port, USER, password);
  unsetenv("NORV_TLS");
  if (sock < 0) fprintf(stderr, "norvd: %s\n", norvGetErrorText(nullptr));
  return sock;
}

bool runStatements(int sock, int count) {
  for (int i = 0; i < count; ++i) {
    char sql[96];
    snprintf(sql, sizeof sql, "select name from t where id = %d", i % 100);
    if (norvQuery(sock, sql) < 0) {
      fprintf(stderr, "norvd: %s\n", norvGetErrorText(nullptr));
      return false;
    }
    NorvResult* result = norvStoreResult();
    if (result != nullptr) norvFreeResult(result);
  }
  return true;
}

bool norvdLogins(int port, int count) {
  for (int i = 0; i < count; ++i) {
    int sock = connectNorvd(port, false, PASSWORD);
    if (sock < 0) return false;
    norvClose(sock);
  }
  return true;
}

bool postgresLogins(const std::string& conninfo, int count, bool quiet = false) {
  for (int i = 0; i < count; ++i) {
    PGconn* conn = PQconnectdb(conninfo.c_str());
    bool ok = PQstatus(conn) == CONNECTION_OK;
    if (!ok && !quiet) fprintf(stderr, "PostgreSQL: %s", PQerrorMessage(conn));
    PQfinish(conn);
    if (!ok) return false;
  }
  return true;
}

int mainBody(int argc, char** argv) {
  bool smoke = false, postgres = true;
  std::string output = "norv-auth-bench.md";
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--smoke") {
      smoke = true;
      postgres = false;
    } else if (a == "--no-postgres") {
      postgres = false;
    } else if (a == "--output" && i + 1 < argc) {
      output = argv[++i];
    } else {
      fprintf(stderr, "usage: norv_auth_bench [--smoke] [--no-postgres] [--output FILE]\n");
      return 2;
    }
  }
  Counts counts;
  if (smoke) counts = Counts{20, 3};

  norvtest::TestRoot root;
  std::string made;
  if (runProgram({"openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2", "-subj",
                  "/CN=localhost", "-keyout", root.file("key.pem"), "-out", root.file("cert.pem")},
                 &made, 60) != 0) {
    fprintf(stderr, "openssl could not make a certificate: %s\n", made.c_str());
    return 1;
  }
  // norvadmin reads the password from standard input when that is not a terminal.
  norvtest::writeFile(root.file("password.txt"), std::string(PASSWORD) + "\n");
  if (runProgram({NORVADMIN_PATH, "password", USER}, &made, 60, root.file("password.txt"),
                 {{"NORV_HOME", root.path()}}) != 0) {
    fprintf(stderr, "norvadmin password failed: %s\n", made.c_str());
    return 1;
  }
  mkdir(root.file("norvdb/bench").c_str(), 0755);
  int tlsPort = norvtest::freeLoopbackPort();
  norvtest::TestServer server;
  if (!server.start(root.path(), {{"NORV_TLS_PORT", std::to_string(tlsPort)},
                                  {"NORV_TLS_CERT", root.file("cert.pem")},
                                  {"NORV_TLS_KEY", root.file("key.pem")}})) {
    fprintf(stderr, "norvd did not start: %s\n", server.stderrText().c_str());
    return 1;
  }

  // One-at-a-time statements: a plain and a TLS connection to the same server.
  int plain = connectNorvd(server.port, false, PASSWORD);
  int tls = connectNorvd(tlsPort, true, PASSWORD);
  if (plain < 0 || tls < 0 || norvSelectDB(plain, "bench") < 0 || norvSelectDB(tls, "bench") < 0 ||
      norvQuery(plain, "create table t (id int, name char(20))") < 0) {
    fprintf(stderr, "norvd: %s\n", norvGetErrorText(nullptr));
    return 1;
  }
  for (int i = 0; i < 100; ++i) {
    char sql[96];
    snprintf(sql, sizeof sql, "insert into t values (%d, 'name %d')", i, i);
    if (norvQuery(plain, sql) < 0) return 1;
  }
  double plainSec = 0, tlsSec = 0;
  if (!sideBySide([&] { return runStatements(plain, counts.statements); },
                  [&] { return runStatements(tls, counts.statements); }, &plainSec, &tlsSec)) {
    return 1;
  }
  norvClose(plain);
  norvClose(tls);

  // Logins with a password: norvd, and PostgreSQL's SCRAM at the same 4096 iterations.
  double norvdLoginSec = 0, pgLoginSec = 0;
  std::string pgNote;
  PostgresCluster cluster;
  std::string binDir = postgres ? PostgresCluster::findBinDir() : "";
  std::string why = postgres ? "PostgreSQL is not installed" : "not asked for";
  bool pgReady =
      !binDir.empty() && cluster.start(binDir, &why) && cluster.addScramUser(USER, PASSWORD, &why);
  std::string pgBase = "host=127.0.0.1 port=" + std::to_string(cluster.port()) + " user=" + USER +
                       " dbname=postgres sslmode=disable password=";
  if (pgReady && postgresLogins(pgBase + "wrong", 1, /*quiet=*/true)) {
    pgReady = false;  // the login did not check the password: it is not the SCRAM login
    why = "it took a wrong password";
  }
  if (pgReady) {
    std::string conninfo = pgBase + PASSWORD;
    if (!sideBySide([&] { return norvdLogins(server.port, counts.logins); },
                    [&] { return postgresLogins(conninfo, counts.logins); }, &norvdLoginSec,
                    &pgLoginSec)) {
      return 1;
    }
  } else {
    pgNote = " (PostgreSQL skipped: " + why + ")";
    double ignored = 0;
    if (!sideBySide([&] { return norvdLogins(server.port, counts.logins); }, [] { return true; },
                    &norvdLoginSec, &ignored)) {
      return 1;
    }
  }

  char pgFigure[32] = "-", loginRatio[32] = "-";
  if (pgReady && pgLoginSec > 0) {
    snprintf(pgFigure, sizeof pgFigure, "%.3f", pgLoginSec / counts.logins * 1e3);
    snprintf(loginRatio, sizeof loginRatio, "%.2fx", norvdLoginSec / pgLoginSec);
  }
  char text[2048];
  double perStatementPlain = plainSec / counts.statements * 1e6;
  double perStatementTls = tlsSec / counts.statements * 1e6;
  double perLoginNorvd = norvdLoginSec / counts.logins * 1e3;
  snprintf(text, sizeof text,
           "# TLS and password costs (median of %d rounds each, taken in turn)\n\n"
           "| what | norvd | peer | ratio | target |\n|---|---|---|---|---|\n"
           "| one-at-a-time SELECT, TLS vs plain (us per statement, %d a round) | %.1f | %.1f "
           "(plain) | %.2fx | <= 1.5x |\n"
           "| password login, norvd vs PostgreSQL SCRAM-SHA-256 4096 (ms per login, %d a round) "
           "| %.3f | %s | %s | <= 2x |\n%s\n",
           RUNS, counts.statements, perStatementTls, perStatementPlain,
           perStatementPlain > 0 ? perStatementTls / perStatementPlain : 0, counts.logins,
           perLoginNorvd, pgFigure, loginRatio, pgNote.c_str());
  fputs(text, stdout);
  std::ofstream(output) << text;
  server.stop();
  return 0;
}

}  // namespace
}  // namespace norvbench

int main(int argc, char** argv) { return norvbench::mainBody(argc, argv); }
