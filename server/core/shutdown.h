// server/core/shutdown.h -- how norvd ends: the orderly shutdown, the bad-signal exit, and the
// handlers that start them.
#ifndef NORV_SERVER_CORE_SHUTDOWN_H
#define NORV_SERVER_CORE_SHUTDOWN_H

// PID file, relative to the installation root.
#define PID_FILE_DIR "tmp"
#define PID_FILE_NAME "norvd.pid"

// Installs the handlers: segmentation violation ends at once through badSignal; interrupt and
// termination only record the signal and wake the loop, which then runs serverShutdown between
// commands.
void installSignals();

// The interrupt or termination signal recorded and not yet acted on, or 0.
int pendingShutdownSignal();

// Orderly end: closes the listening socket, sends what is still queued for the clients (each
// queue as long as it keeps moving within the I/O bound, and all of them no longer than
// min(I/O bound, 5 s) after the signal or the command), closes the clients that have a
// database, the cache; leak reports; removes the PID file. With a signal number (0 or more) the
// process ends with status 1; with -1 (the Shutdown command) it returns.
void serverShutdown(int sig);

// Ends the process after a segmentation violation: closes the sockets and aborts.
[[noreturn]] void badSignal(int sig);

#endif
