// server/base/platform.h -- the operating-system calls of norvd outside the storage engine, in one
// place: the executable's path and the files of start-up and shutdown, the rule and kernel
// tables read as text, TCP sockets and host names, the kernel's socket diagnosis, the wait on
// sockets, signal dispositions, signal-safe output, the signal wake-up pipe and whether a process
// exists. (The storage engine's file calls go through server/storage/sys_io. A connection's
// receive and send go through the packet layer in common/, whose socket calls sit in
// common/socket_io; the socket tuning, closing and signal-safe writes here are handed on to that
// file too, so the wire and the server share one of each.)
#ifndef NORV_SERVER_BASE_PLATFORM_H
#define NORV_SERVER_BASE_PLATFORM_H

#include <netinet/in.h>
#include <poll.h>
#include <stddef.h>
#include <stdio.h>

// Full path of the running executable into `buf`. Returns 0, or the system's error code.
int executablePath(char* buf, size_t size);

// Files and directories of start-up and shutdown. Each returns 0, or -1 with errno set.
bool pathExists(const char* path);
int changeDirectory(const char* path);
void clearFileCreationMask();  // umask(0): modes are given in full where files are made
// Writes `text` as the whole content of `path` (created or emptied), then sets its mode to
// `mode` whether or not the file could be opened. 0, or -1 with errno from the failed open.
int writeWholeFile(const char* path, const char* text, unsigned mode);
int removeFile(const char* path);
// Opens a text file for reading, as fopen(path, "r") does, but refuses a directory (which would
// open and read as empty): null with errno set, EISDIR for a directory.
FILE* openTextFile(const char* path);

// Async-signal-safe output of a text, or of a decimal number, on a descriptor.
void writeTextSafely(int fd, const char* text);
void writeNumberSafely(int fd, int value);

// Listening IPv4 socket on `port`, bound to `bindAddress` (dotted text) or to every interface
// when it is null, with SO_REUSEADDR and a backlog of 5. On failure returns -1 with *stage set to
// "IP Socket" or "IP Bind" and errno holding the cause.
int openListener(int port, const char* bindAddress, const char** stage);

// Accepts one connection: the new socket, or -1 with errno set.
int acceptConnection(int listenSock);

// The two ends of a connected socket. 0 or -1 with errno set.
int localAddress(int sock, struct sockaddr_in* addr);
int peerAddress(int sock, struct sockaddr_in* addr);

// Keep-alive probes and no Nagle delay on a client socket.
void tuneClientSocket(int sock);

// Shuts a socket down in both directions and closes it (async-signal-safe).
void closeSocket(int sock);

// Waits up to `timeoutMs` (-1 = without limit) for the events asked in `fds`, as poll() does.
// An interrupted wait is resumed; any other failure is reported on standard error ("Error in
// poll : <reason>") after a short pause, so a lasting fault cannot spin the caller. Returns the
// number of ready entries, 0 on time out or after a reported failure.
int waitForSockets(struct pollfd* fds, size_t count, int timeoutMs);

// Host name of a peer, as a heap string the caller frees, or null when the peer has no name.
// A loopback peer is "localhost" without any lookup. Otherwise the reverse name is kept only
// when it resolves forward to the peer's address, and the dotted address is used in its place.
char* peerHostName(const struct sockaddr_in* peer);

// One exchange with the kernel's socket-diagnosis interface (netlink): sends the `length` bytes
// of `request` and receives the answer into `reply`, waiting at most two seconds. Returns the
// bytes received, or -1 when the interface could not be used.
long kernelSocketQuery(const void* request, size_t length, void* reply, size_t capacity);

// Makes directory `dir` (mode 0700) when it is missing, then removes the temporary-table data
// files a previous run left there: regular files named norv.NNN.dat (links are not followed).
void prepareTmpDir(const char* dir);

// Bytes an unprivileged process may still write on the file system holding `dir`, or -1.
long long freeSpaceOf(const char* dir);

// A pipe whose read end becomes readable when a signal was recorded, so that a blocked wait
// returns at once. wakePipeRead() is -1 until createWakePipe() succeeds.
int createWakePipe();
int wakePipeRead();
void wakeFromSignal();  // async-signal-safe
void wakeLoop();        // the same, from another thread: a worker has something for the loop

// Processors online, at least 1.
long processorCount();
void drainWakePipe();

// Signal dispositions. onSignal gives `sig` a handler that stays installed and lets interrupted
// calls resume (signal()'s semantics); recordSignalWith a handler that interrupts blocking calls
// (no SA_RESTART) with no further signals blocked while it runs; ignoreSignal sets SIG_IGN.
// All three are async-signal-safe.
void onSignal(int sig, void (*handler)(int));
void recordSignalWith(int sig, void (*handler)(int));
void ignoreSignal(int sig);

// The most descriptors the process may hold open at once (the soft limit), held to the int range.
int descriptorLimit();

// True when a process `pid` exists, whoever owns it.
bool processExists(int pid);

#endif
