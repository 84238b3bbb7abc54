// tools/docweave/bench/docweave_bench.cpp -- docweave_bench: pipes a large generated IPF
// document through the built docweave program and prints its throughput in MB/s and its peak
// resident memory. A second document of very long lines shows that memory follows the
// longest line, not the size of the input.
//
// Usage: docweave_bench [megabytes [path-to-docweave]]   (default 100 MB)
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <string>

namespace {

// One section of ordinary help text with every construct the converter translates.
std::string helpSection(long n) {
  std::string id = std::to_string(n);
  std::string s;
  s += ".* section " + id + "\n";
  s += ":h2 res=" + id + ".Section " + id + "\n";
  s += ":p.The server answers each :hp2.statement:ehp2. with one reply & <keeps> \"state\".\n";
  for (int k = 0; k < 6; k++) {
    s += "Ordinary text of a help panel, running on for a while as help text does, with\n";
  }
  s += ":ul.\n:li.See :link reftype=hd refid=s" + id + ".the next section:elink..\n";
  s += ":li.Or :link\nreftype=hd\nrefid=t" + id + ".this one:elink., spread over lines.\n:eul.\n";
  s += ":table cols='10 20' frame=box.\n:row.\n:c.INT\n:c.a 32-bit integer\n:etable.\n";
  s += ":xmp.\nSELECT name FROM items WHERE price < 1 ORDER BY name\n:exmp.\n";
  s += ":note.Gr\xfc\xdf &colon. &Ae. &amp. :artwork name='art\\logo.bmp' align=center.\n";
  return s;
}

// Lines of `lineBytes` each that the converter must read to their end before it can decide
// (a table tag whose period ends the line).
std::string longLine(size_t lineBytes) {
  std::string s = ":table cols='";
  while (s.size() + 3 < lineBytes) s += "10 ";
  return s + "'.\n";
}

double nowSeconds() {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
}

struct Figures {
  int status;
  double seconds;
  size_t bytes;
  long maxRssKb;
};

// Feeds `total` bytes of `unit` repeated to the program through a pipe; its outputs go to
// /dev/null. Returns -1 when the program cannot be started.
int runOnce(const char* exe, const std::string& unit, size_t total, Figures* f) {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return -1;
  double start = nowSeconds();
  pid_t pid = fork();
  if (pid < 0) return -1;
  if (pid == 0) {
    int null = open("/dev/null", O_WRONLY);
    if (null < 0) _exit(127);
    dup2(fds[0], 0);
    dup2(null, 1);
    dup2(null, 2);
    execl(exe, exe, static_cast<char*>(nullptr));
    _exit(127);
  }
  close(fds[0]);
  size_t sent = 0;
  while (sent < total) {
    size_t at = sent % unit.size();
    ssize_t n = write(fds[1], unit.data() + at, unit.size() - at);
    if (n <= 0) break;
    sent += size_t(n);
  }
  close(fds[1]);
  int wstatus = 0;
  struct rusage usage = {};
  if (wait4(pid, &wstatus, 0, &usage) != pid) return -1;
  f->seconds = nowSeconds() - start;
  f->status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : -1;
  f->bytes = sent;
  f->maxRssKb = usage.ru_maxrss;
  return 0;
}

void report(const char* what, const Figures& f) {
  double mb = double(f.bytes) / 1e6;
  printf("docweave_bench: %-28s %8.1f MB in %6.2f s = %7.1f MB/s, peak memory %7.1f MiB%s\n", what,
         mb, f.seconds, mb / f.seconds, double(f.maxRssKb) / 1024.0,
         f.status == 0 ? "" : "  (docweave FAILED)");
}

}  // namespace

int main(int argc, char** argv) {
  long megabytes = argc > 1 ? strtol(argv[1], nullptr, 10) : 100;
  const char* exe = argc > 2 ? argv[2] : DOCWEAVE_EXE;
  if (megabytes <= 0) {
    fprintf(stderr, "usage: %s [megabytes [path-to-docweave]]\n", argv[0]);
    return 2;
  }
  signal(SIGPIPE, SIG_IGN);
  size_t total = size_t(megabytes) * 1000 * 1000;

  std::string help;
  for (long n = 0; help.size() < (1u << 20); n++) help += helpSection(n);
  Figures f = {};
  if (runOnce(exe, help, total, &f) < 0) {
    perror("docweave_bench: cannot run docweave");
    return 1;
  }
  report("help text, short lines", f);
  bool ok = f.status == 0;

  for (size_t lineMb : {1, 16}) {
    std::string unit = longLine(lineMb << 20);
    if (runOnce(exe, unit, total, &f) < 0) return 1;
    std::string what = "table tags, " + std::to_string(lineMb) + " MiB lines";
    report(what.c_str(), f);
    ok = ok && f.status == 0;
  }
  return ok ? 0 : 1;
}
