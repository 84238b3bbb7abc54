// server/core/connections.cpp -- the connection table, the reply queues and closeConnection.
//
// Every reply to a client is queued on its connection (see queueReply) and leaves as its socket
// accepts it, so a client that reads slowly holds up only itself. The queues together stay
// within the output bound: past it the largest queue is given up first and its connection
// closed, as a client that stopped reading always was.
#include "server/core/connections.h"

#include <assert.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include <new>
#include <vector>

#include "common/packet.h"
#include "common/socket_io.h"
#include "common/tls_channel.h"
#include "server/base/debug.h"
#include "server/base/platform.h"
#include "server/base/reply.h"
#include "server/storage/journal.h"

int listenSock = -1;
int tlsListenSock = -1;
TlsContext* tlsContext = nullptr;

namespace {

// A queue this long is offered to its socket at once, without waiting, so that a long reply
// starts to leave while the statement still runs and seldom piles up in memory.
const size_t SEND_AHEAD_BYTES = 64 * 1024;
// A worker's reply waiting this long for the loop holds the worker until the loop has taken it.
const size_t CHANNEL_HOLD_BYTES = 256 * 1024;

// The table, indexed by socket number, its count of open connections and its scan bounds:
// written only by openConnection and closeConnection (and cleared by setupConnections). The
// table is never destroyed: the process may end through exit() with connections still open,
// and their records (the slot's strings with them) stay reachable to the end, as a static
// array's would.
std::vector<Connection>& table = *new std::vector<Connection>(CONN_TABLE_SIZE);
int openCount = 0;
int scanLow = CONN_TABLE_SIZE, scanHigh = 0;

size_t outputLimit = DEFAULT_OUTPUT_LIMIT;
long long ioBoundMs = DEFAULT_IO_TIMEOUT * 1000LL;
size_t queuedBytes = 0;  // output queued on all connections together

bool inTable(int sock) { return sock >= 0 && (size_t)sock < table.size(); }

void emptyScanBounds() {
  scanLow = (int)table.size();
  scanHigh = 0;
}

void discardOutput(Connection& conn) {
  queuedBytes -= conn.out.size();
  conn.out.clear();
}

// Gives up queues, largest first, until all of them fit the bound again.
void enforceOutputLimit() {
  while (queuedBytes > outputLimit) {
    Connection* largest = nullptr;
    forEachOpen([&](int, Connection& conn) {
      if (largest == nullptr || conn.out.size() > largest->out.size()) largest = &conn;
    });
    if (largest == nullptr || largest->out.empty()) return;
    discardOutput(*largest);
    largest->dropPending = true;
  }
}

thread_local ReplyChannel* capturing = nullptr;  // a worker's command's replies go here

// A worker's reply line joins its channel; the loop is woken once enough has piled up to send.
int captureReply(const unsigned char* bytes, size_t len) {
  ReplyChannel& channel = *capturing;
  std::unique_lock<std::mutex> hold(channel.lock);
  if (channel.refused) return -1;
  // A reply that would hold more than the output bound by itself is given up, as its queue
  // would be.
  if (channel.pending.size() + len + channel.queued.load() > outputLimit) {
    channel.refused = true;
    return -1;
  }
  if (!channel.held && journalHasDeferredCommit()) {
    channel.held = true;
    channel.heldFrom = channel.pending.size();
  }
  bool wake = !channel.held && channel.pending.size() < SEND_AHEAD_BYTES;
  try {
    channel.pending.append(reinterpret_cast<const char*>(bytes), len);
  } catch (const std::bad_alloc&) {
    // No memory for the reply: given up, as a queue that cannot grow is.
    channel.refused = true;
    return -1;
  }
  if (wake && channel.pending.size() >= SEND_AHEAD_BYTES) wakeLoop();
  // A statement makes its reply no faster than the loop takes it: what waits here stays small.
  while (!channel.held && !channel.refused && channel.pending.size() >= CHANNEL_HOLD_BYTES) {
    wakeLoop();
    channel.drained.wait(hold);
  }
  return channel.refused ? -1 : 1;
}

// The packet layer's sink: a reply to a table socket joins that connection's queue.
int queueReply(int sock, const unsigned char* bytes, size_t len) {
  if (capturing != nullptr) return captureReply(bytes, len);
  if (!inTable(sock)) return 0;
  Connection& conn = table[sock];
  if (conn.dropPending) return -1;
  if (conn.out.empty()) conn.outputProgressMs = nowMs();
  try {
    conn.out.append(bytes, len);
  } catch (const std::bad_alloc&) {
    // No memory for the reply: the connection is given up, as one past the output limit is,
    // and the server goes on serving the others.
    discardOutput(conn);
    conn.dropPending = true;
    return -1;
  }
  queuedBytes += len;
  // A socket that fails here counts as a failed send: the rest of the reply is not made.
  if (conn.out.size() >= SEND_AHEAD_BYTES && !flushOutput(sock)) return -1;
  enforceOutputLimit();
  return conn.dropPending ? -1 : 1;
}

void releaseSlot(ConnSlot* slot) {
  free(slot->db);
  free(slot->host);
  free(slot->user);
  slot->db = slot->host = slot->user = nullptr;
  memset(&slot->localAddr, 0, sizeof slot->localAddr);
  memset(&slot->peerAddr, 0, sizeof slot->peerAddr);
}

}  // namespace

void captureReplies(ReplyChannel* channel) { capturing = channel; }

void sendReplyEnd(int sock, ReplyChannel& channel) {
  if (!channel.plainSocket || channel.handedOn || channel.refused || channel.held ||
      channel.queued.load() != 0)
    return;
  size_t sent = 0;
  while (sent < channel.pending.size()) {
    ssize_t n = sendNoWait(sock, channel.pending.data() + sent, channel.pending.size() - sent);
    if (n <= 0) break;  // the loop sends the rest, or finds the socket failed
    sent += size_t(n);
  }
  channel.pending.erase(0, sent);
}

void takeJobReplies(void (*finished)(int sock)) {
  forEachOpen([finished](int sock, Connection& conn) {
    if (!conn.job) return;
    std::string bytes;
    bool ended = false, refused = false;
    {
      std::lock_guard<std::mutex> hold(conn.job->lock);
      if (conn.job->held) return;  // taken once the worker lets it go
      bytes.swap(conn.job->pending);
      conn.job->drained.notify_all();
      ended = conn.job->finished;
      refused = conn.job->refused;
      if (!bytes.empty()) conn.job->handedOn = true;
    }
    if (!bytes.empty() && !refused && writeFramedPackets(sock, bytes.data(), bytes.size()) != 0) {
      takeFailedSendSocket();
      std::lock_guard<std::mutex> hold(conn.job->lock);
      conn.job->refused = true;
    }
    conn.job->queued = conn.out.size();
    if (!ended) return;
    if (finished != nullptr) {
      finished(sock);
    } else {
      conn.job.reset();
    }
  });
}

void setupConnections(size_t limit, int ioTimeoutSec, int tableSize) {
  outputLimit = limit;
  ioBoundMs = ioTimeoutSec * 1000LL;
  queuedBytes = 0;
  std::vector<Connection>(tableSize > CONN_TABLE_SIZE ? tableSize : CONN_TABLE_SIZE).swap(table);
  openCount = 0;
  emptyScanBounds();
  setPacketSink(queueReply);
}

int openConnectionCount() { return openCount; }

int connScanLow() { return scanLow; }

int connScanHigh() { return scanHigh; }

Connection& connectionOf(int sock) {
  assert(inTable(sock));
  return table[sock];
}

Connection* openConnection(int sock) {
  if (!inTable(sock)) return nullptr;
  Connection& conn = table[sock];
  conn = Connection{};
  conn.phase = Connection::HANDSHAKING;
  ++openCount;
  if (sock < scanLow) scanLow = sock;
  if (sock > scanHigh) scanHigh = sock;
  return &conn;
}

bool closeConnection(int sock, CloseStyle style, const char* message) {
  if (style == CLOSE_FORCED_SIGNAL_SAFE) {
    writeTextSafely(STDOUT_FILENO, "Forcing close on Socket ");
    writeNumberSafely(STDOUT_FILENO, sock);
    writeTextSafely(STDOUT_FILENO, "\n");
    closeSocket(sock);
    return false;
  }
  switch (style) {
    case CLOSE_REFUSE:
      if (message != nullptr) sendErrorLine(sock, message);
      // The refusal is a line or two after the greeting: what the socket takes at once.
      if (inTable(sock)) flushOutput(sock);
      takeFailedSendSocket();
      break;
    case CLOSE_QUIT:
      debugPrint(DEBUG_GENERAL, "DB QUIT!\n");
      break;
    case CLOSE_FORCED:
      if (inTable(sock) && table[sock].slot.db != nullptr)
        printf("Forcing close on Socket %d\n", sock);
      break;
    default:
      break;
  }
  tlsDetach(sock);
  closeSocket(sock);
  if (!inTable(sock)) return openCount == 0;
  Connection& conn = table[sock];
  releaseSlot(&conn.slot);
  discardOutput(conn);
  if (conn.phase != Connection::CLOSED && --openCount == 0) emptyScanBounds();
  conn = Connection{};
  return openCount == 0;
}

int takePacket(int sock) {
  Connection& conn = connectionOf(sock);
  int len = conn.in.take();
  conn.lastPacketMs = nowMs();
  conn.inputDeadlineMs = conn.in.partial() ? conn.lastPacketMs + ioBoundMs : 0;
  return len;
}

bool flushOutput(int sock) {
  Connection& conn = connectionOf(sock);
  if (conn.out.empty()) return true;
  size_t before = conn.out.size();
  bool progressed = false;
  PacketOutput::FlushResult result = conn.out.flush(sock, &progressed);
  queuedBytes -= before - conn.out.size();
  if (progressed) conn.outputProgressMs = nowMs();
  return result != PacketOutput::FLUSH_FAILED;
}

bool outputStalled(int sock, long long now) {
  Connection& conn = connectionOf(sock);
  if (conn.out.empty() || now - conn.outputProgressMs < ioBoundMs) return false;
  // The kernel reports a socket writable only once a good part of its buffer has drained, which
  // a slow but steady reader may take longer than the bound to do; the socket takes bytes long
  // before that, and any it takes is progress.
  return !flushOutput(sock) || conn.outputProgressMs + ioBoundMs <= now;
}

long long connIoBoundMs() { return ioBoundMs; }

void flushAllOutput(long long deadlineMs) {
  std::vector<struct pollfd> fds;
  for (;;) {
    fds.clear();
    long long now = nowMs(), nearest = deadlineMs;
    forEachOpen([&](int sock, Connection& conn) {
      if (conn.out.empty()) return;
      if (now >= deadlineMs || outputStalled(sock, now)) {
        discardOutput(conn);
        return;
      }
      long long due = conn.outputProgressMs + ioBoundMs;
      fds.push_back({sock, POLLOUT, 0});
      if (due < nearest) nearest = due;
    });
    if (fds.empty()) return;
    waitForSockets(fds.data(), fds.size(), (int)(nearest > now ? nearest - now : 0));
    for (const struct pollfd& pfd : fds) {
      if (pfd.revents != 0 && !flushOutput(pfd.fd)) discardOutput(connectionOf(pfd.fd));
    }
  }
}
