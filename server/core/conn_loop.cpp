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
//
// The handshake is the user packet and, for a user who must prove a password, the SCRAM
// exchange's client-final packet (server/acl/scram_server.h). The TLS port's listener is polled
// beside the plain one; its connections move their bytes through their TLS session
// (common/tls_channel.h) and are otherwise served like every other.
#include "server/core/conn_loop.h"

#include <errno.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "common/packet.h"
#include "common/protocol.h"
#include "common/tls_channel.h"
#include "server/acl/acl.h"
#include "server/acl/login_delay.h"
#include "server/acl/scram_server.h"
#include "server/acl/user_file.h"
#include "server/base/debug.h"
#include "server/base/platform.h"
#include "server/base/reply.h"
#include "server/core/commands.h"
#include "server/core/connections.h"
#include "server/core/shutdown.h"
#include "server/core/statement_pool.h"

namespace {

enum {
  FD_RESERVE = 64,        // descriptors kept for the server's own files, beyond every connection
  TABLE_HEADROOM = 1024,  // socket numbers the table holds beyond the connection limit
};

int ioTimeoutSec = DEFAULT_IO_TIMEOUT;
long long idleBoundMs = 0;  // how long a ready client may send nothing; 0 = for ever
int maxConnections = MAX_CONNECTIONS;
int descriptorCap = MAX_CONNECTIONS;  // connections that fit the descriptor limit at all
bool requirePassword = false;         // NORV_REQUIRE_PASSWORD=1: every user must be listed

// Refusals of the password exchange.
const char* const PASSWORD_REQUIRED_TEXT = "Password required";
const char* const PASSWORD_FAILED_TEXT = "Password authentication failed";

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

// Connections whose password proof waits out a failure delay: they do not count against the
// connection limit, so that failing clients never keep others out.
int heldConnectionCount() {
  int held = 0;
  forEachOpen([&held](int, const Connection& conn) {
    if (conn.proofHeldUntilMs != 0) ++held;
  });
  return held;
}

// Accepts a client on `listener`; one of the TLS port speaks TLS from its first byte.
void acceptClient(int listener) {
  int sock = acceptConnection(listener);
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
  // Held proofs do not count against the limit, but every connection counts against the
  // descriptors.
  int open = openConnectionCount();
  bool underLimit = open - heldConnectionCount() < maxConnections && open < descriptorCap;
  if (underLimit || (open < descriptorCap && serverAccountPeer(sock, &local))) {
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
  if (listener == tlsListenSock) {
    // The greeting waits in the queue until the TLS handshake lets it leave.
    if (!tlsAttach(sock, tlsContext, /*accepting=*/true, nullptr)) {
      closeConnection(sock, CLOSE_SILENT);
      return;
    }
    slot->tls = true;
  }
  sendGreeting(sock, WIRE_VERSION, VERSION_TEXT);
  conn->inputDeadlineMs = nowMs() + ioBoundMs();
  if (!flushOutput(sock)) closeConnection(sock, CLOSE_SILENT);
}

// The handshake ends well: the client is ready, told so by `endLine`.
void becomeReady(int sock, const char* endLine) {
  connectionOf(sock).phase = Connection::READY;
  sendPacketf(sock, "%s", endLine);
  // Treated like a failed command read: the client is gone.
  if (takeFailedSendSocket() == sock || !flushOutput(sock)) closeConnection(sock, CLOSE_SILENT);
}

// The first packet after the greeting: the user name, up to its first newline, and after that
// newline the SCRAM offer of a client that can make one. A user who must prove a password
// (listed, or every user under NORV_REQUIRE_PASSWORD or a faulty user file) gets the
// server-first message; everyone else is ready at once, as before passwords existed.
void takeUserName(int sock) {
  int len = takePacket(sock);
  const char* name = wireBuf.payload;
  while (*name == '\n') ++name;
  if (len < 1 || *name == '\0') {
    closeConnection(sock, CLOSE_REFUSE, "Bad handshake");
    return;
  }
  Connection& conn = connectionOf(sock);
  ConnSlot* slot = &conn.slot;
  size_t nameLen = strcspn(name, "\n");
  free(slot->user);
  slot->user = strndup(name, nameLen);
  if (slot->user == nullptr) {
    closeConnection(sock, CLOSE_REFUSE, "Out of memory");
    return;
  }
  debugPrint(DEBUG_GENERAL, "User = %s\n", slot->user);
  const ScramVerifier* listed = findUserVerifier(slot->user);
  if (listed == nullptr && !requirePassword && !usersRefuseUnlisted()) {
    becomeReady(sock, END_OF_DATA_LINE);
    return;
  }
  // An unlisted name that must prove a password runs an exchange no password passes.
  ScramVerifier unmatchable{};
  if (listed == nullptr) unmatchable = unmatchableVerifier(slot->user);
  const char* afterName = name[nameLen] == '\n' ? name + nameLen + 1 : name + nameLen;
  auto exchange = std::make_unique<ScramExchange>();
  ScramOffer offer =
      scramStartExchange(afterName, listed != nullptr ? *listed : unmatchable, exchange.get());
  if (offer != SCRAM_OFFER_TAKEN) {
    // Old clients take any reply but an error line as success.
    closeConnection(sock, CLOSE_REFUSE,
                    offer == SCRAM_NO_OFFER ? PASSWORD_REQUIRED_TEXT : "Bad handshake");
    return;
  }
  sendPacketf(sock, "1:%s\n", exchange->serverFirst.c_str());
  conn.exchange = std::move(exchange);
  conn.inputDeadlineMs = nowMs() + ioBoundMs();  // the client-final message is due
  if (takeFailedSendSocket() == sock || !flushOutput(sock)) closeConnection(sock, CLOSE_SILENT);
}

// The client-final message: checked once the failure delay of its host and user has passed
// (until then the connection is held, its packet unread), answered with the server-final message
// in the end line, or refused with one error line.
void takeClientFinal(int sock, long long now) {
  Connection& conn = connectionOf(sock);
  ConnSlot* slot = &conn.slot;
  long long allowedAt = loginAllowedAtMs(slot->host, slot->user, now);
  if (allowedAt > now) {
    conn.proofHeldUntilMs = allowedAt;
    return;
  }
  conn.proofHeldUntilMs = 0;
  int len = takePacket(sock);
  if (len < 1) {
    closeConnection(sock, CLOSE_REFUSE, "Bad handshake");
    return;
  }
  std::string clientFinal(wireBuf.payload, strnlen(wireBuf.payload, (size_t)len));
  if (!clientFinal.empty() && clientFinal.back() == '\n') clientFinal.pop_back();
  std::string serverFinal;
  bool proven = scramFinishExchange(*conn.exchange, clientFinal, &serverFinal);
  conn.exchange.reset();
  noteLoginOutcome(slot->host, slot->user, proven, now);
  if (!proven) {
    closeConnection(sock, CLOSE_REFUSE, PASSWORD_FAILED_TEXT);
    return;
  }
  becomeReady(sock, ("-100:" + serverFinal + "\n").c_str());
}

// Closes a connection; one whose command a worker runs is closed once the command has ended
// (its replies are given up now, so the worker stops making them).
void endConnection(int sock, CloseStyle style) {
  Connection& conn = connectionOf(sock);
  if (!conn.job) {
    closeConnection(sock, style);
    return;
  }
  if (conn.closeAfterJob == 0) conn.closeAfterJob = static_cast<int>(style) + 1;
  std::lock_guard<std::mutex> hold(conn.job->lock);
  conn.job->refused = true;
  conn.job->drained.notify_all();
}

// Closes the clients whose reply queue was given up over the output bound.
void closeDropped() {
  forEachOpen([](int sock, Connection& conn) {
    if (conn.dropPending && conn.closeAfterJob == 0) endConnection(sock, undeliveredStyle(sock));
  });
}

// When a ready client that waits with nothing buffered and nothing queued has been silent for
// the idle bound (since its last packet or the last byte of its reply); 0 when it is not idle
// or the bound is off.
long long idleDeadline(const Connection& conn) {
  if (idleBoundMs == 0 || conn.phase != Connection::READY || conn.job || conn.in.ready() ||
      conn.in.partial() || !conn.out.empty()) {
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
    if (conn.closeAfterJob != 0) return;
    if (conn.dropPending || outputStalled(sock, now)) {
      endConnection(sock, undeliveredStyle(sock));
      return;
    }
    if (conn.job) return;  // a running command's client is not waited for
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
  // A TLS session may need the other direction to move either one: both are tried.
  if (conn.slot.tls) revents |= POLLIN | POLLOUT;
  if (conn.closeAfterJob != 0) return;
  if (!conn.out.empty() && (revents & (POLLOUT | POLLHUP | POLLERR)) && !flushOutput(sock)) {
    endConnection(sock, undeliveredStyle(sock));
    return;
  }
  if (conn.job) return;  // its next packet is read once its command has ended
  if (!conn.in.ready() && (revents & (POLLIN | POLLRDHUP | POLLHUP | POLLERR | POLLNVAL))) {
    conn.in.fill(sock);
    if (conn.in.partial() && conn.inputDeadlineMs == 0) {
      conn.inputDeadlineMs = nowMs() + ioBoundMs();
    }
  }
}

bool servable(const Connection& conn, long long now) {
  return conn.phase != Connection::CLOSED && !conn.job && conn.out.empty() && !conn.dropPending &&
         conn.in.ready() && conn.proofHeldUntilMs <= now;
}

}  // namespace

void runConnectionLoop() {
  ioTimeoutSec = settingIoTimeoutSec();
  idleBoundMs = readIdleBoundMs();
  // What the descriptor limit leaves beside the server's own files, but never below the default.
  int fdLimit = descriptorLimit();
  descriptorCap = fdLimit - FD_RESERVE > MAX_CONNECTIONS ? fdLimit - FD_RESERVE : MAX_CONNECTIONS;
  maxConnections = readMaxConnections(descriptorCap);
  requirePassword = settingRequirePassword();
  setPacketTimeout(ioTimeoutSec);
  long tableSize = (long)maxConnections + TABLE_HEADROOM;
  setupConnections(settingOutputLimit(), ioTimeoutSec,
                   (int)(tableSize < fdLimit ? tableSize : fdLimit));
  debugPrint(DEBUG_GENERAL, "Norv debug mode.  Waiting for connections.\n");
  startStatementPool(settingWorkers());

  // Room for every client there can be, taken once: a pass cannot run out of memory for its
  // poll list (the two first entries are the listening socket and the wake-up pipe).
  std::vector<struct pollfd> fds;
  fds.reserve(size_t(descriptorCap) + 2);
  for (;;) {
    checkShutdownSignal();
    fds.clear();
    fds.push_back({listenSock, POLLIN, 0});
    fds.push_back({wakePipeRead(), POLLIN, 0});
    if (tlsListenSock >= 0) fds.push_back({tlsListenSock, POLLIN, 0});
    const size_t clientsFrom = fds.size();
    long long now = nowMs(), nearest = 0;
    bool serveAtOnce = false;
    forEachOpen([&](int sock, const Connection& conn) {
      // Plaintext a TLS session already holds is not announced by poll().
      bool pending = !conn.job && !conn.in.ready() && conn.slot.tls && channelPending(sock);
      if (servable(conn, now) || (conn.dropPending && !conn.job) || pending) serveAtOnce = true;
      short events = 0;
      if (!conn.job && !conn.in.ready()) events |= POLLIN | POLLRDHUP;
      if (!conn.out.empty()) events |= POLLOUT;
      if (events != 0) fds.push_back({sock, channelEvents(sock, events), 0});
      // A connection whose command a worker runs waits for nothing of its client meanwhile.
      long long inputDue = conn.job ? 0 : conn.inputDeadlineMs;
      for (long long due : {inputDue, idleDeadline(conn), conn.proofHeldUntilMs,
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
    takeJobReplies(finishPooledCommand);
    if (fds[0].revents & POLLIN) {
      acceptClient(listenSock);
      continue;
    }
    if (clientsFrom > 2 && (fds[2].revents & POLLIN)) {
      acceptClient(tlsListenSock);
      continue;
    }
    for (size_t i = clientsFrom; i < fds.size(); ++i) {
      short revents = fds[i].revents;
      if (!connectionOf(fds[i].fd).job && channelPending(fds[i].fd)) revents |= POLLIN;
      moveBytes(fds[i].fd, revents);
    }
    now = nowMs();
    dropOverdue(now);
    forEachOpen([now](int sock, Connection& conn) {
      if (!servable(conn, now)) return;
      if (conn.phase == Connection::HANDSHAKING) {
        if (conn.exchange) {
          takeClientFinal(sock, now);
        } else {
          takeUserName(sock);
        }
        return;
      }
      serveCommand(sock);
      closeDropped();
      checkShutdownSignal();
    });
  }
}
