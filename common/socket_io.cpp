// common/socket_io.cpp -- receive, send, wait, connect and close on sockets, with the EINTR and
// EAGAIN handling their callers share.
#include "common/socket_io.h"

#include <arpa/inet.h>
#include <errno.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <stdint.h>
#include <string.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include "common/mono_clock.h"

namespace {

// Wraps the socket calls so that errno is sorted into a few results in one place. The receive
// functions differ only in the flag they pass to a shared retry loop, and sending has its own loop
// because a zero count means something else there. Callers that get SOCKET_WOULD_BLOCK can wait
// with waitForSocket and try again. A client connection goes through openTcpSocket, then
// connectTcpSocket, and is the caller's to close.
ssize_t receiveWithFlags(int sock, void* buf, size_t len, int flags) {
  for (;;) {
    ssize_t n = recv(sock, buf, len, flags);
    if (n >= 0) return n;
    if (errno == EAGAIN || errno == EWOULDBLOCK) return SOCKET_WOULD_BLOCK;
    if (errno != EINTR) return SOCKET_FAILED;
  }
}

// Milliseconds left before `deadlineMs` as a poll() wait: -1 for no deadline (0), 0 once it has
// passed.
int waitMsUntil(long long deadlineMs) {
  if (deadlineMs <= 0) return -1;
  long long left = deadlineMs - nowMs();
  if (left <= 0) return 0;
  // poll() takes an int, so a longer wait is cut to about 24.8 days; waitForSocket then reports it
  // as a passed deadline.
  return left > 2147483647LL ? 2147483647 : (int)left;
}

// The address of `host`: a dotted numeric address as it stands, otherwise the first address of
// the name. 0, or -1 when the name is unknown.
int resolveHost(const char* host, struct in_addr* addr) {
  if (inet_aton(host, addr) != 0) return 0;
  struct hostent* entry = gethostbyname(host);
  // The family and length must match before the memcpy below, which fills exactly one IPv4
  // address.
  if (entry == nullptr || entry->h_addrtype != AF_INET || entry->h_length != (int)sizeof *addr ||
      entry->h_addr_list[0] == nullptr)
    return -1;
  memcpy(addr, entry->h_addr_list[0], sizeof *addr);
  return 0;
}

}  // namespace

ssize_t receiveNoWait(int sock, void* buf, size_t len) {
  return receiveWithFlags(sock, buf, len, MSG_DONTWAIT);
}

ssize_t receiveWaiting(int sock, void* buf, size_t len) {
  return receiveWithFlags(sock, buf, len, 0);
}

ssize_t sendNoWait(int sock, const void* buf, size_t len) {
  for (;;) {
    // MSG_DONTWAIT applies to this one call, so the descriptor's own blocking mode stays
    // untouched.
    ssize_t n = send(sock, buf, len, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n > 0) return n;
    if (n == 0) return SOCKET_FAILED;
    if (errno == EAGAIN || errno == EWOULDBLOCK) return SOCKET_WOULD_BLOCK;
    if (errno != EINTR) return SOCKET_FAILED;
  }
}

int waitForSocket(int sock, short events, long long deadlineMs) {
  for (;;) {
    // Worked out anew on each pass, so repeated signals cannot stretch the wait beyond the
    // deadline. A deadline already passed returns 0 without polling, even if the socket is ready.
    int waitMs = waitMsUntil(deadlineMs);
    if (waitMs == 0) return 0;
    struct pollfd pfd = {sock, events, 0};
    int rc = poll(&pfd, 1, waitMs);
    if (rc > 0) return pfd.revents;
    if (rc == 0) return 0;
    if (errno != EINTR) return SOCKET_FAILED;
  }
}

int waitReadableBriefly(int sock, long micros) {
  struct pollfd pfd = {sock, POLLIN | POLLRDHUP, 0};
  // ppoll wants seconds and nanoseconds apart: 1500000 microseconds become 1 and 500000000.
  struct timespec wait = {micros / 1000000, (micros % 1000000) * 1000};
  // A poll error or an interrupting signal gives 0 as well, the same as a timeout, so 0 does not
  // prove that the full time went by.
  return ppoll(&pfd, 1, &wait, nullptr) > 0 ? 1 : 0;
}

int openTcpSocket(void) {
  int sock = socket(AF_INET, SOCK_STREAM, 0);
  if (sock < 0) return SOCKET_FAILED;
  tuneTcpSocket(sock);
  return sock;
}

void tuneTcpSocket(int sock) {
  int on = 1;
  // The results are not checked, so a refused option goes unreported and the socket is used
  // without it.
  setsockopt(sock, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on);
  setsockopt(sock, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
}

int connectTcpSocket(int sock, const char* host, int port) {
  struct sockaddr_in addr;
  memset(&addr, 0, sizeof addr);
  addr.sin_family = AF_INET;
  addr.sin_port = htons((uint16_t)port);
  if (resolveHost(host, &addr.sin_addr) < 0) return SOCKET_UNKNOWN_HOST;
  int rc;
  do rc = connect(sock, (struct sockaddr*)&addr, sizeof addr);
  while (rc < 0 && errno == EINTR);
  return rc < 0 ? SOCKET_FAILED : 0;
}

void shutDownSocket(int sock) { shutdown(sock, SHUT_RDWR); }

void closeSocketFd(int sock) { close(sock); }

void writeSignalSafe(int fd, const char* bytes, size_t len) {
  // Taking the result in a variable quiets the warning that some C libraries attach to an unused
  // write().
  ssize_t ignored = write(fd, bytes, len);
  (void)ignored;
}
