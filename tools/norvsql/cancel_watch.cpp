// tools/norvsql/cancel_watch.cpp -- the thread that sends a cancel request when Ctrl-C comes
// while a statement runs.
#include "cancel_watch.h"

#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include "norv.h"

namespace {

std::atomic<int> watchedSock{-1};  // the connection of the statement running now, or -1
int wakeRead = -1;                 // the pipe from the SIGINT handler to the thread
int wakeWrite = -1;

// Waits for interrupts and sends the cancel request for each one that came while a statement
// ran. A request that comes after the statement ended does nothing at the server.
void watchInterrupts() {
  char byte;
  while (read(wakeRead, &byte, 1) != 0) {
    int sock = watchedSock.load();
    if (sock < 0) continue;
    char reason[160];
    if (norvCancel(sock, reason) < 0) fprintf(stderr, "ERROR: cannot cancel: %s\n", reason);
  }
}

// Makes the pipe and starts the thread on first use. False when that failed.
bool startWatching() {
  static bool started = false;
  if (started) return true;
  int ends[2];
  if (pipe2(ends, O_CLOEXEC) != 0) return false;
  wakeRead = ends[0];
  wakeWrite = ends[1];
  std::thread(watchInterrupts).detach();
  started = true;
  return true;
}

}  // namespace

CancelScope::CancelScope(int sock) {
  if (sock < 0 || !startWatching()) return;
  // Asks for the key once per connection (later calls answer from memory). An old server:
  // norvCancel says so when Ctrl-C comes.
  norvEnableCancel(sock);
  watchedSock.store(sock);
}

CancelScope::~CancelScope() { watchedSock.store(-1); }

bool forwardInterrupt() {
  if (watchedSock.load() < 0) return false;
  char byte = 'c';
  ssize_t written = write(wakeWrite, &byte, 1);
  (void)written;
  return true;
}
