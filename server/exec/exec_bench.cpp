// server/exec/exec_bench.cpp -- prints how long the SELECT paths take through a real norvd:
// a filtered scan, ORDER BY on a REAL, on two keys with many ties and on a CHAR, DISTINCT, LIKE
// prefix, suffix and inner literals, and equality joins, over tables of a given size; DISTINCT
// over 60,000 rows chosen to collide under an unkeyed hash, beside 60,000 ordinary ones.
//
// The tables are created through SQL and their rows appended straight to the data files (the
// record layout is plain), so that a million rows load in a moment. Each statement runs a few
// times; the median round trip and the mean server CPU time are printed (the test
// client reads slowly, so the CPU time shows the server's part). Asserts nothing.
//
//   exec_bench [ROWS [REPS]]     default 100000 rows, 3 runs per statement
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <random>
#include <string>
#include <vector>

#include "tests/support/server_harness.h"

namespace {

double secondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// CPU milliseconds (user and system) the server has used so far, from /proc; -1 when unknown.
// The server is this process's only child.
double serverCpuMs() {
  char path[64];
  snprintf(path, sizeof path, "/proc/self/task/%d/children", int(getpid()));
  FILE* f = fopen(path, "r");
  int pid = 0;
  if (!f) return -1;
  if (fscanf(f, "%d", &pid) != 1) pid = 0;
  fclose(f);
  if (pid <= 0) return -1;
  snprintf(path, sizeof path, "/proc/%d/stat", pid);
  f = fopen(path, "r");
  if (!f) return -1;
  char text[1024];
  size_t n = fread(text, 1, sizeof text - 1, f);
  fclose(f);
  text[n] = 0;
  const char* after = strrchr(text, ')');  // the command name may hold spaces
  unsigned long utime = 0, stime = 0;
  if (!after ||
      sscanf(after + 2, "%*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %lu %lu", &utime, &stime) != 2)
    return -1;
  return double(utime + stime) * 1000.0 / double(sysconf(_SC_CLK_TCK));
}

struct Timing {
  double wallMs;    // median round trip, reply read whole by the test client
  double serverMs;  // mean server CPU time of one statement (the clock ticks are coarse)
};

// Median figures of `reps` runs of `sql`; `lines` receives the reply's line count.
Timing timeQuery(norvtest::TestClient& c, const std::string& sql, int reps, size_t* lines,
                 bool* ok) {
  std::vector<double> times, cpu;
  for (int i = 0; i < reps; i++) {
    double cpuBefore = serverCpuMs();
    auto start = std::chrono::steady_clock::now();
    std::string reply = c.queryText(sql);
    times.push_back(secondsSince(start) * 1000.0);
    cpu.push_back(serverCpuMs() - cpuBefore);
    if (reply.empty() || reply.compare(0, 3, "-1:") == 0) *ok = false;
    *lines = size_t(std::count(reply.begin(), reply.end(), '\n'));
  }
  std::sort(times.begin(), times.end());
  double cpuTotal = 0;
  for (double ms : cpu) cpuTotal += ms;
  return {times[times.size() / 2], cpuTotal / double(cpu.size())};
}

// Appends records of a table's layout to its data file.
struct RecordWriter {
  std::string bytes;
  void beginRecord() { bytes.push_back(1); }
  void putInt(int32_t v) {
    bytes.push_back(1);
    bytes.append(reinterpret_cast<const char*>(&v), 4);
  }
  void putReal(double v) {
    bytes.push_back(1);
    bytes.append(reinterpret_cast<const char*>(&v), 8);
  }
  void putChar(const std::string& text, size_t width) {
    bytes.push_back(1);
    std::string slot = text.substr(0, width);
    slot.resize(width, '\0');
    bytes += slot;
  }
  bool appendTo(const std::string& path) {
    FILE* f = fopen(path.c_str(), "ab");
    if (!f) return false;
    bool ok = fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    return fclose(f) == 0 && ok;
  }
};

std::string word(std::mt19937_64& rng, size_t minLen, size_t maxLen) {
  size_t len = minLen + rng() % (maxLen - minLen + 1);
  std::string w;
  for (size_t i = 0; i < len; i++) w.push_back(char('a' + rng() % 8));
  return w;
}

// FLOOD_ROWS different CHAR(15) values whose DISTINCT rows (presence byte and 15 bytes) all
// give one hash under an unkeyed multiply-and-shift hash: the second word of each row cancels
// what the first one did. Under the keyed hash they spread like any other rows.
enum { FLOOD_ROWS = 60000 };
std::vector<std::string> floodValues(std::mt19937_64& rng) {
  auto mix = [](uint64_t h, uint64_t word) {
    h = (h ^ word) * 0xFF51AFD7ED558CCDull;
    return h ^ (h >> 32);
  };
  auto noZeroByte = [](uint64_t w) {
    for (int b = 0; b < 8; b++)
      if (((w >> (8 * b)) & 0xff) == 0) return false;
    return true;
  };
  std::vector<std::string> values;
  while (values.size() < FLOOD_ROWS) {
    uint64_t first = 1;  // the presence byte, then seven value bytes
    for (int b = 1; b < 8; b++) first |= uint64_t('a' + rng() % 26) << (8 * b);
    uint64_t second = mix(0x9E3779B97F4A7C15ull ^ 16, first) ^ 0x5A5A5A5A5A5A5A5Aull;
    if (!noZeroByte(second)) continue;
    char text[16];
    memcpy(text, reinterpret_cast<const char*>(&first) + 1, 7);
    memcpy(text + 7, &second, 8);
    values.emplace_back(text, 15);
  }
  return values;
}

int run(int rows, int reps) {
  norvtest::TestRoot root;
  mkdir(root.file("norvdb/bench").c_str(), 0700);
  norvtest::TestServer server;
  if (!server.start(root.path())) {
    fprintf(stderr, "norvd did not start\n");
    return 1;
  }
  norvtest::TestClient c;
  if (!c.connect(server.port, 120) || !c.handshake("bench") ||
      c.requestText(2, "bench") != "1:\n") {
    fprintf(stderr, "could not connect\n");
    return 1;
  }
  c.queryText("create table s (id int, tag int, name char(12), v real, word char(8))");
  c.queryText("create table ja (id int, k int, x int)");
  c.queryText("create table jb (id int, k int, y int)");
  c.queryText("create table flood (c char(15))");
  c.queryText("create table spread (c char(15))");
  std::mt19937_64 rng(12);
  RecordWriter s;
  for (int i = 0; i < rows; i++) {
    s.beginRecord();
    s.putInt(i);
    s.putInt(int(rng() % 1000));
    s.putChar(word(rng, 6, 12), 12);
    s.putReal(double(rng() % 1000000) / 7.0);
    s.putChar(word(rng, 2, 3), 8);
  }
  int joinRows = rows / 10;
  RecordWriter ja, jb;
  for (int i = 0; i < joinRows; i++) {
    ja.beginRecord();
    ja.putInt(i);
    ja.putInt(int(rng() % unsigned(joinRows)));
    ja.putInt(int(rng() % 1000));
    jb.beginRecord();
    jb.putInt(i);
    jb.putInt(int(rng() % unsigned(joinRows)));
    jb.putInt(int(rng() % 1000));
  }
  RecordWriter flood, spread;
  for (const std::string& value : floodValues(rng)) {
    flood.beginRecord();
    flood.putChar(value, 15);
    spread.beginRecord();
    spread.putChar(word(rng, 15, 15), 15);
  }
  if (!flood.appendTo(root.file("norvdb/bench/flood.dat")) ||
      !spread.appendTo(root.file("norvdb/bench/spread.dat")) ||
      !s.appendTo(root.file("norvdb/bench/s.dat")) ||
      !ja.appendTo(root.file("norvdb/bench/ja.dat")) ||
      !jb.appendTo(root.file("norvdb/bench/jb.dat"))) {
    fprintf(stderr, "could not write the data files\n");
    return 1;
  }

  struct Workload {
    const char* name;
    const char* sql;
  };
  const Workload workloads[] = {
      {"scan", "select id, name from s where tag < 10"},
      {"scan-all", "select id, v from s"},
      {"orderby", "select id, v from s order by v"},
      {"orderby-int", "select id, tag from s order by tag"},
      {"orderby-ties", "select tag, word, id from s order by tag desc, word"},
      {"orderby-char", "select name, id from s order by name"},
      {"distinct", "select distinct tag from s"},
      {"distinct-order", "select distinct word from s order by word"},
      {"like-prefix", "select id, name from s where name like 'ab%'"},
      {"like-suffix", "select id from s where name like '%hg'"},
      {"like-inner", "select id from s where name like '%abc%'"},
      {"like-general", "select id from s where name like 'a_c%d'"},
      {"like-chain", "select id from s where name like '%a%e%a%'"},
      {"join", "select ja.id, jb.id from ja, jb where ja.k = jb.k"},
      {"join-filter", "select ja.id, jb.y from ja, jb where ja.k = jb.k and jb.y < 500"},
      {"distinct-spread", "select distinct c from spread"},
      {"distinct-flood", "select distinct c from flood"},
  };
  const char* only = getenv("EXEC_BENCH_ONLY");  // a comma-separated list of names, optional
  bool ok = true;
  printf("%d rows (joins: two tables of %d rows), median of %d runs\n", rows, joinRows, reps);
  for (const Workload& w : workloads) {
    if (only && !strstr(only, w.name)) continue;
    size_t lines = 0;
    Timing t = timeQuery(c, w.sql, reps, &lines, &ok);
    printf("  %-15s %10.1f ms  server cpu %8.1f ms  %8zu lines   %s\n", w.name, t.wallMs,
           t.serverMs, lines, w.sql);
    fflush(stdout);
  }
  server.stop();
  if (!ok) printf("  (ERRORS)\n");
  return ok ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  int rows = argc > 1 ? atoi(argv[1]) : 100000;
  int reps = argc > 2 ? atoi(argv[2]) : 3;
  if (rows < 10 || reps < 1) {
    fprintf(stderr, "usage: exec_bench [ROWS [REPS]]\n");
    return 2;
  }
  return run(rows, reps);
}
