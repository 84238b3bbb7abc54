/* bench/load_driver.c -- many clients at once against norvd (its own sockets: libnorv keeps
 * process-wide state) and PostgreSQL (libpq), run under driver_servers:
 *
 *   driver_servers load_driver [SECONDS]
 *
 * Prints, for each server: 24 clients' key lookups per second, the same with one statement in
 * five a keyed UPDATE, and a point lookup's p50 and p99 on an idle server and while another
 * client runs a heavy statement (a join of another table) back to back; then the ratios. The
 * servers are found through NORV_TCP_PORT/NORV_HOST/NORV_BENCH_DATABASE and PGHOST/PGPORT/
 * PGUSER/PGDATABASE (PostgreSQL is skipped when PGPORT is unset). driver_servers runs
 * PostgreSQL with fsync off; set NORV_SYNC=off for norvd to match (the server inherits it). */
#include <arpa/inet.h>
#include <libpq-fe.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <pthread.h>
#include <stdatomic.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

enum {
  CLIENTS = 24,
  KEYS = 10000,       /* rows of the lookup table */
  HEAVY_ROWS = 60000, /* rows of the table the heavy statement joins */
  MAX_SAMPLES = 200000,
  PACKET_MAX = 32768,
};

static double now(void) {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return (double)ts.tv_sec + (double)ts.tv_nsec / 1e9;
}

/* One client connection of either server. */
typedef struct {
  int fd;        /* norvd; -1 for PostgreSQL */
  PGconn* pg;    /* PostgreSQL; NULL for norvd */
  char* packet;  /* norvd: the last packet's payload, NUL-terminated */
  unsigned seed; /* this client's own key sequence */
} Client;

static int useNorvd = 1;

/* norvd's framing: a 4-byte little-endian length, then the payload. */
static int readFull(int fd, void* buf, size_t n) {
  size_t done = 0;
  while (done < n) {
    ssize_t got = recv(fd, (char*)buf + done, n - done, 0);
    if (got <= 0) return -1;
    done += (size_t)got;
  }
  return 0;
}

static int sendPacket(int fd, const char* text) {
  size_t len = strlen(text);
  unsigned char head[4] = {(unsigned char)len, (unsigned char)(len >> 8),
                           (unsigned char)(len >> 16), (unsigned char)(len >> 24)};
  char frame[PACKET_MAX + 4];
  if (len > PACKET_MAX) return -1;
  memcpy(frame, head, 4);
  memcpy(frame + 4, text, len);
  return send(fd, frame, len + 4, MSG_NOSIGNAL) == (ssize_t)(len + 4) ? 0 : -1;
}

static int readPacket(Client* c) {
  unsigned char head[4];
  if (readFull(c->fd, head, 4) != 0) return -1;
  size_t len = head[0] | (size_t)head[1] << 8 | (size_t)head[2] << 16 | (size_t)head[3] << 24;
  if (len > PACKET_MAX) return -1;
  if (readFull(c->fd, c->packet, len) != 0) return -1;
  c->packet[len] = '\0';
  return 0;
}

/* Reads one statement's whole reply: an error line, "1:\n", or a result up to its second
 * "-100:" line. 0 when the statement succeeded. */
static int readReply(Client* c) {
  if (readPacket(c) != 0) return -1;
  if (strncmp(c->packet, "-1:", 3) == 0) return -1;
  if (strcmp(c->packet, "1:\n") == 0) return 0;
  for (int ends = 0; ends < 2;) {
    if (readPacket(c) != 0 || strncmp(c->packet, "-1:", 3) == 0) return -1;
    if (strcmp(c->packet, "-100:\n") == 0) ends++;
  }
  return 0;
}

static int connectClient(Client* c) {
  memset(c, 0, sizeof *c);
  c->fd = -1;
  if (!useNorvd) {
    c->pg = PQconnectdb("");
    return PQstatus(c->pg) == CONNECTION_OK ? 0 : -1;
  }
  c->packet = malloc(PACKET_MAX + 1);
  const char* port = getenv("NORV_TCP_PORT");
  const char* host = getenv("NORV_HOST");
  const char* db = getenv("NORV_BENCH_DATABASE");
  struct sockaddr_in addr;
  memset(&addr, 0, sizeof addr);
  addr.sin_family = AF_INET;
  addr.sin_port = htons((uint16_t)atoi(port != NULL ? port : "4333"));
  inet_pton(AF_INET, host != NULL ? host : "127.0.0.1", &addr.sin_addr);
  c->fd = socket(AF_INET, SOCK_STREAM, 0);
  int one = 1;
  setsockopt(c->fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  if (connect(c->fd, (struct sockaddr*)&addr, sizeof addr) != 0) return -1;
  char text[256];
  snprintf(text, sizeof text, "2:%s\n", db != NULL ? db : "bench");
  /* greeting, user name, "-100:", Init DB, "1:" */
  if (readPacket(c) != 0 || sendPacket(c->fd, "bench\n") != 0 || readPacket(c) != 0 ||
      sendPacket(c->fd, text) != 0 || readPacket(c) != 0) {
    return -1;
  }
  return strcmp(c->packet, "1:\n") == 0 ? 0 : -1;
}

static void closeClient(Client* c) {
  if (c->pg != NULL) PQfinish(c->pg);
  if (c->fd >= 0) {
    sendPacket(c->fd, "1:\n");
    close(c->fd);
  }
  free(c->packet);
}

static int runStatement(Client* c, const char* sql) {
  if (c->pg != NULL) {
    PGresult* r = PQexec(c->pg, sql);
    ExecStatusType status = PQresultStatus(r);
    PQclear(r);
    return status == PGRES_TUPLES_OK || status == PGRES_COMMAND_OK ? 0 : -1;
  }
  char text[PACKET_MAX];
  snprintf(text, sizeof text, "3:%s\n", sql);
  if (sendPacket(c->fd, text) != 0) return -1;
  return readReply(c);
}

/* What the clients of one run share. */
typedef struct {
  double seconds;
  int updatePercent;
  _Atomic int stop; /* set by the measuring thread, read by the heavy one */
  long long statements;
  long long failures;
  pthread_mutex_t lock;
} Run;

static void oneKeyed(Client* c, int updatePercent, char* sql, size_t size) {
  int key = (int)(rand_r(&c->seed) % KEYS);
  if ((int)(rand_r(&c->seed) % 100) < updatePercent) {
    snprintf(sql, size, "update kv set v = %d where k = %d", (int)(rand_r(&c->seed) % 1000), key);
  } else {
    snprintf(sql, size, "select v, s from kv where k = %d", key);
  }
}

static void* keyedClient(void* arg) {
  Run* run = arg;
  Client c;
  long long done = 0, failed = 0;
  if (connectClient(&c) != 0) {
    failed = 1;
  } else {
    c.seed = (unsigned)(uintptr_t)&c;
    char sql[128];
    double end = now() + run->seconds;
    while (now() < end) {
      oneKeyed(&c, run->updatePercent, sql, sizeof sql);
      if (runStatement(&c, sql) == 0) {
        done++;
      } else {
        failed++;
      }
    }
  }
  closeClient(&c);
  pthread_mutex_lock(&run->lock);
  run->statements += done;
  run->failures += failed;
  pthread_mutex_unlock(&run->lock);
  return NULL;
}

/* Statements per second of CLIENTS clients for run->seconds. */
static double manyClients(double seconds, int updatePercent) {
  Run run = {seconds, updatePercent, 0, 0, 0, PTHREAD_MUTEX_INITIALIZER};
  pthread_t threads[CLIENTS];
  double start = now();
  for (int i = 0; i < CLIENTS; i++) pthread_create(&threads[i], NULL, keyedClient, &run);
  for (int i = 0; i < CLIENTS; i++) pthread_join(threads[i], NULL);
  double took = now() - start;
  if (run.failures > 0) printf("  (%lld statements failed)\n", run.failures);
  return (double)run.statements / took;
}

/* The heavy statement: a join of the other table with itself on a column of few values, which
 * weighs some 600,000 pairs and sends back one row per probe row (about 1,000). */
static const char* const HEAVY_STATEMENT =
    "select a.k, b.k from heavy a, heavy b where a.v = b.v and a.s = b.s and a.k < 1000";

static void* heavyClient(void* arg) {
  Run* run = arg;
  Client c;
  if (connectClient(&c) == 0) {
    while (!run->stop) {
      if (runStatement(&c, HEAVY_STATEMENT) == 0) {
        run->statements++;
      } else {
        run->failures++;
      }
    }
  }
  closeClient(&c);
  return NULL;
}

static int byValue(const void* a, const void* b) {
  double x = *(const double*)a, y = *(const double*)b;
  return x < y ? -1 : x > y;
}

/* A point lookup's p50 and p99 in microseconds over `seconds`, with a heavy statement running
 * on another connection when `heavy` is set. */
static void lookupLatency(double seconds, int heavy, double* p50, double* p99, double* heavyMs) {
  Run run = {seconds, 0, 0, 0, 0, PTHREAD_MUTEX_INITIALIZER};
  pthread_t other;
  if (heavy) pthread_create(&other, NULL, heavyClient, &run);
  Client c;
  static double samples[MAX_SAMPLES];
  int count = 0;
  if (connectClient(&c) == 0) {
    c.seed = 7;
    char sql[128];
    if (heavy) usleep(50000); /* let the heavy statement start */
    double end = now() + seconds;
    *heavyMs = seconds;
    while (now() < end && count < MAX_SAMPLES) {
      snprintf(sql, sizeof sql, "select v, s from kv where k = %d", (int)(rand_r(&c.seed) % KEYS));
      double t0 = now();
      if (runStatement(&c, sql) == 0) samples[count++] = (now() - t0) * 1e6;
    }
  }
  closeClient(&c);
  run.stop = 1;
  if (heavy) pthread_join(other, NULL);
  if (heavy) *heavyMs = run.statements > 0 ? *heavyMs * 1000 / (double)run.statements : 0;
  if (run.failures > 0) printf("  (%lld heavy statements failed)\n", run.failures);
  qsort(samples, (size_t)count, sizeof samples[0], byValue);
  *p50 = count > 0 ? samples[count / 2] : 0;
  *p99 = count > 0 ? samples[(count * 99) / 100] : 0;
}

/* The two tables, filled with the same rows on both servers. */
static int setUp(void) {
  Client c;
  if (connectClient(&c) != 0) return -1;
  char sql[256];
  int ok = runStatement(&c, "create table kv (k int primary key, v int, s char(16))") == 0 &&
           runStatement(&c, "create table heavy (k int primary key, v int, s char(16))") == 0;
  for (int i = 0; ok && i < KEYS; i++) {
    snprintf(sql, sizeof sql, "insert into kv values (%d, %d, 'row%d')", i, i % 1000, i);
    ok = runStatement(&c, sql) == 0;
  }
  for (int i = 0; ok && i < HEAVY_ROWS; i++) {
    snprintf(sql, sizeof sql, "insert into heavy values (%d, %d, 's%u')", i, i % 97,
             (unsigned)i * 2654435761u);
    ok = runStatement(&c, sql) == 0;
  }
  closeClient(&c);
  return ok ? 0 : -1;
}

typedef struct {
  double lookups, mixed, idle50, idle99, busy50, busy99, heavyMs;
} Figures;

static int measure(const char* name, double seconds, Figures* f) {
  if (setUp() != 0) {
    printf("%s: the tables could not be set up\n", name);
    return -1;
  }
  f->lookups = manyClients(seconds, 0);
  f->mixed = manyClients(seconds, 20);
  lookupLatency(seconds, 0, &f->idle50, &f->idle99, &f->heavyMs);
  lookupLatency(seconds, 1, &f->busy50, &f->busy99, &f->heavyMs);
  printf(
      "%s: %d clients %.0f lookups/s, %.0f statements/s with 20%% UPDATEs; lookup p50/p99 "
      "%.0f/%.0f us idle, %.0f/%.0f us beside a join of another table (%.0f ms each)\n",
      name, CLIENTS, f->lookups, f->mixed, f->idle50, f->idle99, f->busy50, f->busy99, f->heavyMs);
  fflush(stdout);
  return 0;
}

int main(int argc, char** argv) {
  double seconds = argc > 1 ? atof(argv[1]) : 3.0;
  if (seconds <= 0) seconds = 3.0;
  Figures norvd, postgres;
  useNorvd = 1;
  if (measure("norvd", seconds, &norvd) != 0) return 1;
  if (getenv("PGPORT") == NULL) {
    printf("PostgreSQL skipped: PGPORT is unset\n");
    return 0;
  }
  useNorvd = 0;
  if (measure("PostgreSQL", seconds, &postgres) != 0) return 1;
  printf("\n| | norvd | PostgreSQL | ratio |\n|---|---:|---:|---:|\n");
  printf("| %d clients, key lookups/s | %.0f | %.0f | %.2fx |\n", CLIENTS, norvd.lookups,
         postgres.lookups, norvd.lookups / postgres.lookups);
  printf("| %d clients, 20 %% keyed UPDATEs, statements/s | %.0f | %.0f | %.2fx |\n", CLIENTS,
         norvd.mixed, postgres.mixed, norvd.mixed / postgres.mixed);
  printf("| lookup p99 idle, us | %.0f | %.0f | %.2fx |\n", norvd.idle99, postgres.idle99,
         norvd.idle99 / postgres.idle99);
  printf("| lookup p99 beside a join of another table, us | %.0f | %.0f | %.2fx |\n", norvd.busy99,
         postgres.busy99, norvd.busy99 / postgres.busy99);
  printf("| busy p99 / idle p99 | %.1fx | %.1fx | |\n", norvd.busy99 / norvd.idle99,
         postgres.busy99 / postgres.idle99);
  return 0;
}
