// server/core/conn_loop.cpp -- the single-threaded connection loop: the wait, accepting, the
// handshake and the drops; each ready client's command is served by server/core/commands.
//
// Each pass waits with poll() on the listening socket, the signal wake-up pipe and every client,
// then reads what has arrived into each client's input buffer and sends what its socket accepts
// of its queued replies, all without waiting. A new connection always goes first; otherwise
// every client whose buffer holds a whole packet and whose replies have all left gets exactly
// one command, in ascending socket order, and the loop does not wait again while any such client
// remains. So a client's commands run one at a time and in order, each after the previous reply
// has been handed to its socket, and a client that stalls -- in the middle of a packet, in the
// handshake or while its replies pile up unread -- holds up nobody else: it is dropped when its
// packet is not whole, or its queued reply has not moved, within the I/O time bound.
#include "server/core/conn_loop.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <vector>

#include "common/packet.h"
#include "common/protocol.h"
#include "server/base/debug.h"
#include "server/base/platform.h"
#include "server/base/reply.h"
#include "server/core/commands.h"
#include "server/core/connections.h"
#include "server/core/shutdown.h"

namespace {

int ioTimeoutSec = DEFAULT_IO_TIMEOUT;

long long ioBoundMs() { return ioTimeoutSec * 1000LL; }

// How a connection whose replies cannot be delivered ends: silently while its handshake reply
// is the one waiting, like Quit once it has run a command.
CloseStyle undeliveredStyle(int sock) {
  return connectionOf(sock).served ? CLOSE_QUIT : CLOSE_SILENT;
}

void acceptClient() {
  int sock = acceptConnection(listenSock);
  if (sock < 0) {
    perror("Error in accept ");
    return;
  }
  struct sockaddr_in local;
  if (localAddress(sock, &local) != 0) {
    perror("Error on new connection socket");
    closeConnection(sock, CLOSE_SILENT);
    return;
  }
  // A socket number past the table is refused like one connection too many.
  Connection* conn = openConnectionCount() < MAX_CONNECTIONS ? openConnection(sock) : nullptr;
  if (conn == nullptr) {
    closeConnection(sock, CLOSE_REFUSE, "Too many connections");
    return;
  }
  ConnSlot* slot = &conn->slot;
  debugPrint(DEBUG_GENERAL, "New connection received on %d\n", sock);
  peerAddress(sock, &slot->peerAddr);
  localAddress(sock, &slot->localAddr);
  slot->host = peerHostName(&slot->peerAddr);
  if (slot->host == nullptr) {
    closeConnection(sock, CLOSE_REFUSE, "Can't get hostname for your address");
    return;
  }
  debugPrint(DEBUG_GENERAL, "Host = %s\n", slot->host);
  tuneClientSocket(sock);
  sendGreeting(sock, WIRE_VERSION, VERSION_TEXT);
  conn->inputDeadlineMs = nowMs() + ioBoundMs();
  if (!flushOutput(sock)) closeConnection(sock, CLOSE_SILENT);
}

// The first packet after the greeting: the user name.
void finishHandshake(int sock) {
  int len = takePacket(sock);
  const char* name = wireBuf.payload;
  while (*name == '\n') ++name;
  if (len < 1 || *name == '\0') {
    closeConnection(sock, CLOSE_REFUSE, "Bad handshake");
    return;
  }
  Connection& conn = connectionOf(sock);
  ConnSlot* slot = &conn.slot;
  free(slot->user);
  slot->user = strndup(name, strcspn(name, "\n"));
  if (slot->user == nullptr) {
    closeConnection(sock, CLOSE_REFUSE, "Out of memory");
    return;
  }
  conn.phase = Connection::READY;
  debugPrint(DEBUG_GENERAL, "User = %s\n", slot->user);
  sendEndLine(sock);
  // Treated like a failed command read: the client is gone.
  if (takeFailedSendSocket() == sock || !flushOutput(sock)) closeConnection(sock, CLOSE_SILENT);
}

// Closes the clients whose reply queue was given up over the output bound.
void closeDropped() {
  forEachOpen([](int sock, Connection& conn) {
    if (conn.dropPending) closeConnection(sock, undeliveredStyle(sock));
  });
}

// Drops the clients whose awaited packet did not arrive in time, or whose queued reply stopped
// moving for as long.
void dropOverdue(long long now) {
  forEachOpen([now](int sock, Connection& conn) {
    if (conn.dropPending || outputStalled(sock, now)) {
      closeConnection(sock, undeliveredStyle(sock));
      return;
    }
    if (conn.inputDeadlineMs == 0 || conn.inputDeadlineMs > now || conn.in.ready()) return;
    if (conn.phase == Connection::HANDSHAKING) {
      closeConnection(sock, CLOSE_REFUSE, "Bad handshake");
    } else {
      debugPrint(DEBUG_GENERAL, "Command read on sock %d failed!\n", sock);
      debugPrint(DEBUG_GENERAL, "Command on sock %d = %d (%s)\n", sock, REQ_QUIT, "Quit");
      if (!closeConnection(sock, CLOSE_QUIT)) debugPrint(DEBUG_GENERAL, "Command Processed!\n");
    }
  });
}

void checkShutdownSignal() {
  int sig = pendingShutdownSignal();
  if (sig != 0) serverShutdown(sig);
}

int readIoTimeout() {
  const char* env = getenv("NORV_IO_TIMEOUT");
  if (env == nullptr || *env == '\0') return DEFAULT_IO_TIMEOUT;
  long value = strtol(env, nullptr, 10);
  return value > 0 && value < 86400 ? (int)value : DEFAULT_IO_TIMEOUT;
}

// NORV_OUTPUT_LIMIT: bytes of queued replies for all connections together.
size_t readOutputLimit() {
  const char* env = getenv("NORV_OUTPUT_LIMIT");
  if (env == nullptr || *env == '\0') return DEFAULT_OUTPUT_LIMIT;
  char* end = nullptr;
  unsigned long long value = strtoull(env, &end, 10);
  return value > 0 && *end == '\0' && env[0] != '-' ? (size_t)value : DEFAULT_OUTPUT_LIMIT;
}

// Reads what has arrived for a client and sends what its socket takes of its queue.
void moveBytes(int sock, short revents) {
  Connection& conn = connectionOf(sock);
  if (conn.phase == Connection::CLOSED || revents == 0) return;
  if (!conn.out.empty() && (revents & (POLLOUT | POLLHUP | POLLERR)) && !flushOutput(sock)) {
    closeConnection(sock, undeliveredStyle(sock));
    return;
  }
  if (!conn.in.ready() && (revents & (POLLIN | POLLRDHUP | POLLHUP | POLLERR | POLLNVAL))) {
    conn.in.fill(sock);
    if (conn.in.partial() && conn.inputDeadlineMs == 0) {
      conn.inputDeadlineMs = nowMs() + ioBoundMs();
    }
  }
}

bool servable(const Connection& conn) {
  return conn.phase != Connection::CLOSED && conn.out.empty() && !conn.dropPending &&
         conn.in.ready();
}

}  // namespace

void runConnectionLoop() {
  ioTimeoutSec = readIoTimeout();
  setPacketTimeout(ioTimeoutSec);
  setupConnections(readOutputLimit(), ioTimeoutSec, CONN_TABLE_SIZE);
  debugPrint(DEBUG_GENERAL, "Norv debug mode.  Waiting for connections.\n");

  std::vector<struct pollfd> fds;
  for (;;) {
    checkShutdownSignal();
    fds.clear();
    fds.push_back({listenSock, POLLIN, 0});
    fds.push_back({wakePipeRead(), POLLIN, 0});
    long long now = nowMs(), nearest = 0;
    bool serveAtOnce = false;
    forEachOpen([&](int sock, const Connection& conn) {
      if (servable(conn) || conn.dropPending) serveAtOnce = true;
      short events = 0;
      if (!conn.in.ready()) events |= POLLIN | POLLRDHUP;
      if (!conn.out.empty()) events |= POLLOUT;
      if (events != 0) fds.push_back({sock, events, 0});
      long long due = conn.inputDeadlineMs;
      if (!conn.out.empty()) {
        long long stall = conn.outputProgressMs + ioBoundMs();
        if (due == 0 || stall < due) due = stall;
      }
      if (due != 0 && (nearest == 0 || due < nearest)) nearest = due;
    });
    int waitMs = serveAtOnce ? 0 : nearest == 0 ? -1 : (int)(nearest > now ? nearest - now : 0);
    waitForSockets(fds.data(), fds.size(), waitMs);
    checkShutdownSignal();
    if (fds[1].revents != 0) drainWakePipe();
    if (fds[0].revents & POLLIN) {
      acceptClient();
      continue;
    }
    for (size_t i = 2; i < fds.size(); ++i) moveBytes(fds[i].fd, fds[i].revents);
    dropOverdue(nowMs());
    forEachOpen([](int sock, Connection& conn) {
      if (!servable(conn)) return;
      if (conn.phase == Connection::HANDSHAKING) {
        finishHandshake(sock);
        return;
      }
      serveCommand(sock);
      closeDropped();
      checkShutdownSignal();
    });
  }
}
