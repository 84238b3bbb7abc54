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

#include <errno.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <vector>

#include "common/packet.h"
#include "common/protocol.h"
#include "server/acl/acl.h"
#include "server/base/debug.h"
#include "server/base/platform.h"
#include "server/base/reply.h"
#include "server/core/commands.h"
#include "server/core/connections.h"
#include "server/core/shutdown.h"

namespace {

enum {
  FD_RESERVE = 64,        // descriptors kept for the server's own files, beyond every connection
  TABLE_HEADROOM = 1024,  // socket numbers the table holds beyond the connection limit
};

int ioTimeoutSec = DEFAULT_IO_TIMEOUT;
long long idleBoundMs = 0;  // how long a ready client may send nothing; 0 = for ever
int maxConnections = MAX_CONNECTIONS;
int descriptorCap = MAX_CONNECTIONS;  // connections that fit the descriptor limit at all

long long ioBoundMs() { return ioTimeoutSec * 1000LL; }

// How a connection whose replies cannot be delivered ends: silently while its handshake reply
// is the one waiting, like Quit once it has run a command.
CloseStyle undeliveredStyle(int sock) {
  return connectionOf(sock).served ? CLOSE_QUIT : CLOSE_SILENT;
}

// True when the new connection on `sock` (whose own address is `local`) comes from a loopback
// socket owned by the server's account or by root.
bool serverAccountPeer(int sock, const struct sockaddr_in* local) {
  struct sockaddr_in peer;
  return peerAddress(sock, &peer) == 0 && peerIsServerAccount(local, &peer);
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
  // Past the limit only the server's own account (or root) gets in, so that the administrator
  // always can; a socket number past the table is refused like one connection too many.
  Connection* conn = nullptr;
  int open = openConnectionCount();
  if (open < maxConnections || (open < descriptorCap && serverAccountPeer(sock, &local))) {
    conn = openConnection(sock);
  }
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

// When a ready client that waits with nothing buffered and nothing queued has been silent for
// the idle bound (since its last packet or the last byte of its reply); 0 when it is not idle
// or the bound is off.
long long idleDeadline(const Connection& conn) {
  if (idleBoundMs == 0 || conn.phase != Connection::READY || conn.in.ready() || conn.in.partial() ||
      !conn.out.empty()) {
    return 0;
  }
  long long since =
      conn.lastPacketMs > conn.outputProgressMs ? conn.lastPacketMs : conn.outputProgressMs;
  return since + idleBoundMs;
}

// Drops the clients whose awaited packet did not arrive in time, whose queued reply stopped
// moving for as long, or who sent nothing for the idle bound.
void dropOverdue(long long now) {
  forEachOpen([now](int sock, Connection& conn) {
    if (conn.dropPending || outputStalled(sock, now)) {
      closeConnection(sock, undeliveredStyle(sock));
      return;
    }
    long long idleDue = idleDeadline(conn);
    bool idle = idleDue != 0 && idleDue <= now;
    bool overdue = conn.inputDeadlineMs != 0 && conn.inputDeadlineMs <= now && !conn.in.ready();
    if (!idle && !overdue) return;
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

// NORV_IDLE_TIMEOUT: seconds a ready client may send nothing before it is dropped; 0 (the
// default) keeps it for ever.
long long readIdleBoundMs() {
  long seconds = settingIdleTimeoutSec();
  const long maxSeconds = 366L * 86400;  // a year: far enough to mean "never" in practice
  return (seconds > maxSeconds ? maxSeconds : seconds) * 1000LL;
}

// NORV_MAX_CONNECTIONS: clients served at once (24 by default), at most `cap`.
int readMaxConnections(int cap) {
  long value = settingMaxConnections();
  if (value < 1) value = MAX_CONNECTIONS;
  return value > cap ? cap : (int)value;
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
  ioTimeoutSec = settingIoTimeoutSec();
  idleBoundMs = readIdleBoundMs();
  // What the descriptor limit leaves beside the server's own files, but never below the default.
  int fdLimit = descriptorLimit();
  descriptorCap = fdLimit - FD_RESERVE > MAX_CONNECTIONS ? fdLimit - FD_RESERVE : MAX_CONNECTIONS;
  maxConnections = readMaxConnections(descriptorCap);
  setPacketTimeout(ioTimeoutSec);
  long tableSize = (long)maxConnections + TABLE_HEADROOM;
  setupConnections(settingOutputLimit(), ioTimeoutSec,
                   (int)(tableSize < fdLimit ? tableSize : fdLimit));
  debugPrint(DEBUG_GENERAL, "Norv debug mode.  Waiting for connections.\n");

  // Room for every client there can be, taken once: a pass cannot run out of memory for its
  // poll list (the two first entries are the listening socket and the wake-up pipe).
  std::vector<struct pollfd> fds;
  fds.reserve(size_t(descriptorCap) + 2);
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
      for (long long due : {conn.inputDeadlineMs, idleDeadline(conn),
                            conn.out.empty() ? 0 : conn.outputProgressMs + ioBoundMs()}) {
        if (due != 0 && (nearest == 0 || due < nearest)) nearest = due;
      }
    });
    long long untilDue = nearest > now ? nearest - now : 0;
    int waitMs = serveAtOnce    ? 0
                 : nearest == 0 ? -1
                                : (int)(untilDue < INT_MAX ? untilDue : INT_MAX);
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
