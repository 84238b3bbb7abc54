// server/core/shutdown.cpp -- serverShutdown, badSignal and the signal handlers.
#include "server/core/shutdown.h"

#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include "server/base/debug.h"
#include "server/base/platform.h"
#include "server/base/tracked_alloc.h"
#include "server/core/connections.h"
#include "server/core/statement_pool.h"
#include "server/storage/table_cache.h"

namespace {

const long long SHUTDOWN_DRAIN_MAX_MS = 5000;  // the longest the queued replies may take to leave

volatile sig_atomic_t recordedSignal = 0;
volatile long long signalAtMs = 0;  // when the recorded signal came (monotonic milliseconds)

void recordSignal(int sig) {
  if (recordedSignal == 0) signalAtMs = nowMs();  // clock_gettime is async-signal-safe
  recordedSignal = sig;
  wakeFromSignal();
}

// Closes every client that has a database selected, announcing each one.
void forceCloseClients(bool signalSafe) {
  forEachOpen([signalSafe](int sock, const Connection& conn) {
    if (sock < 1 || conn.slot.db == nullptr) return;
    closeConnection(sock, signalSafe ? CLOSE_FORCED_SIGNAL_SAFE : CLOSE_FORCED);
  });
}

void closeListener() {
  if (listenSock >= 0) closeSocket(listenSock);
  listenSock = -1;
  if (tlsListenSock >= 0) closeSocket(tlsListenSock);
  tlsListenSock = -1;
}

}  // namespace

void installSignals() {
  onSignal(SIGSEGV, badSignal);
  recordSignalWith(SIGINT, recordSignal);
  recordSignalWith(SIGTERM, recordSignal);
}

// Reading does not clear the value.
int pendingShutdownSignal() { return recordedSignal; }

void serverShutdown(int sig) {
  if (sig >= 0) ignoreSignal(sig);
  // Nobody new is let in to wait for a greeting that never comes.
  closeListener();
  // Replies already made reach their clients first, within min(I/O bound, 5 s) of the signal
  // (of the Shutdown command when there is none).
  long long start = sig >= 0 && signalAtMs != 0 ? signalAtMs : nowMs();
  long long drainMs = connIoBoundMs();
  if (drainMs > SHUTDOWN_DRAIN_MAX_MS) drainMs = SHUTDOWN_DRAIN_MAX_MS;
  // Statements still running get half of that to finish; one that has not is stopped at its
  // next budget check, taken back like any failed statement, and answers "Statement cancelled".
  stopStatementPool(start + drainMs / 2, [] { takeJobReplies(nullptr); });
  takeJobReplies(nullptr);
  flushAllOutput(start + drainMs);
  printf(sig == -1 ? "\n\nNormal Server shutdown!\n\n" : "\n\nServer Aborting!\n\n");
  forceCloseClients(false);
  printf("\n");
  fflush(stdout);
  clearTableCache();
  if (debugEnabled(DEBUG_MALLOC)) {
    fprintf(stderr, "\n\nmalloc() leak detection .....\n");
    reportLeaks(BLOCK_MALLOC);
  }
  if (debugEnabled(DEBUG_MMAP)) {
    fprintf(stderr, "\n\nmmap() leak detection .....\n");
    reportLeaks(BLOCK_MMAP);
  }
  printf("\n\nNorv Daemon Shutdown Complete.\n\n");
  fflush(stdout);
  if (removeFile(PID_FILE_DIR "/" PID_FILE_NAME) != 0) {
    fprintf(stderr, "\n\nCouldn't remove PID file\n");
  }
  if (sig >= 0) exit(1);
}

void badSignal(int sig) {
  ignoreSignal(sig);
  writeTextSafely(STDERR_FILENO, "\nHit by a sig ");
  writeNumberSafely(STDERR_FILENO, sig);
  writeTextSafely(STDERR_FILENO, "\n\n");
  writeTextSafely(STDOUT_FILENO, "\n\nForced server shutdown due to bad signal!\n\n");
  forceCloseClients(true);
  closeListener();
  writeTextSafely(STDOUT_FILENO, "\n");
  // abort() must not meet the ignored disposition of SIGSEGV; it raises SIGABRT.
  abort();
}
