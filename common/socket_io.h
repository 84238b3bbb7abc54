// common/socket_io.h -- the system calls of the wire layer and the client library, in one place:
// receive and send without waiting, the bounded wait for a socket, the client's TCP connection,
// closing, and async-signal-safe output.
//
// Every call resumes one interrupted by a signal (EINTR) itself, so callers only ever see data,
// "not now", end of stream or a failure. A failure leaves errno as the system call set it.
// Knows nothing of packets, the server or the client.
#ifndef NORV_COMMON_SOCKET_IO_H
#define NORV_COMMON_SOCKET_IO_H

#include <poll.h>  // POLLIN, POLLOUT, POLLHUP, POLLERR: the events waitForSocket takes and returns
#include <stddef.h>
#include <sys/types.h>

enum SocketResult : int {
  SOCKET_FAILED = -1,        // the call failed; errno says why
  SOCKET_WOULD_BLOCK = -2,   // nothing can move without waiting
  SOCKET_UNKNOWN_HOST = -3,  // connectTcpSocket: the host name did not resolve
};

// Receives up to `len` bytes into `buf` without waiting. Returns the number received (> 0), 0
// when the peer has closed its side, SOCKET_WOULD_BLOCK when no bytes are waiting, or
// SOCKET_FAILED.
ssize_t receiveNoWait(int sock, void* buf, size_t len);

// As receiveNoWait, but waits until bytes or the end of the stream arrive: one blocking receive,
// for a caller with no time bound to keep.
ssize_t receiveWaiting(int sock, void* buf, size_t len);

// Sends up to `len` (> 0) bytes from `buf` without waiting; a vanished peer fails the send
// instead of raising SIGPIPE. Returns the number the socket accepted (> 0), SOCKET_WOULD_BLOCK
// when it takes none now, or SOCKET_FAILED (also for a send that accepted nothing, which would
// otherwise be repeated for ever).
ssize_t sendNoWait(int sock, const void* buf, size_t len);

// Waits until `sock` reports one of `events` (poll() events) or the deadline passes. The deadline
// is in monotonic milliseconds (common/mono_clock.h), 0 for none; an interrupted wait resumes with
// the time that is left. Returns the events that came (> 0, POLLHUP and POLLERR included), 0 when
// the deadline passed, or SOCKET_FAILED.
int waitForSocket(int sock, short events, long long deadlineMs);
// Waits at most `micros` microseconds for `sock` to be readable: 1 when it is (or has ended),
// else 0.
int waitReadableBriefly(int sock, long micros);

// A new IPv4 TCP socket with keep-alive probes and no Nagle delay: the descriptor, or
// SOCKET_FAILED.
int openTcpSocket(void);

// Sets keep-alive probes and turns off the Nagle delay on a connected TCP socket.
void tuneTcpSocket(int sock);

// Connects `sock` to `port` on `host`: a dotted numeric address as it stands, otherwise the first
// IPv4 address of the name. Returns 0, SOCKET_UNKNOWN_HOST, or SOCKET_FAILED when the connect
// failed. The socket stays open either way.
int connectTcpSocket(int sock, const char* host, int port);

// Shuts both directions of a connection down, so the peer sees the end at once even while the
// descriptor is still shared. Async-signal-safe.
void shutDownSocket(int sock);

// Closes a descriptor. Async-signal-safe.
void closeSocketFd(int sock);

// One write of `len` bytes to `fd` whose outcome is ignored, for diagnostics that may be written
// from a signal handler. Async-signal-safe.
void writeSignalSafe(int fd, const char* bytes, size_t len);

#endif
