// server/core/connections.h -- the table of client connections: one record per socket (the
// client's slot, its packet buffers and its phase), the two ways in and out of the table, the one
// walk over it, and the reply queues' bound.
//
// Invariants:
//   (1) openConnection and closeConnection are the only writers of the table, the count of open
//       connections and the scan bounds; everyone else reads a record or changes its fields.
//   (2) Every open connection lies between the scan bounds; while none is open the bounds are
//       empty (low past the table, high 0).
//   (3) A record whose phase is CLOSED holds nothing: no strings, no buffered bytes, no queue.
//
// The loop (conn_loop) opens connections and serves them; shutdown closes them. Both reach the
// table through this header, so neither includes the other.
#ifndef NORV_SERVER_CORE_CONNECTIONS_H
#define NORV_SERVER_CORE_CONNECTIONS_H

#include <stddef.h>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>

#include "common/conn_buffers.h"
#include "common/mono_clock.h"
#include "server/acl/scram_server.h"
#include "server/base/conn_slot.h"
#include "server/base/settings.h"  // DEFAULT_IO_TIMEOUT, DEFAULT_OUTPUT_LIMIT
#include "server/base/statement_budget.h"

struct TlsContext;

enum {
  MAX_CONNECTIONS = 24,    // open client connections, unless NORV_MAX_CONNECTIONS says more
  CONN_TABLE_SIZE = 2049,  // records at least, indexed by socket number 0 to 2048
};

// Everything the server keeps of one client socket.
// The reply lines a worker thread makes for a connection whose command it runs
// (server/core/statement_pool.h): the worker appends, the loop moves them into the connection's
// queue as they come, so a long reply starts to leave while the statement runs, as it does on
// the loop.
struct ReplyChannel {
  std::mutex lock;
  std::string pending;    // made, not yet taken by the loop
  bool refused = false;   // the loop gave the reply up (output bound, a failed socket, a drop)
  bool finished = false;  // the command has ended; nothing more comes
  StatementStop stop;     // stops its statements at their next budget check
  std::condition_variable drained;  // the loop took `pending`, or gave the reply up
  std::atomic<size_t> queued{0};    // what the connection's queue held when the loop last looked
  bool handedOn = false;            // the loop has taken some of `pending` into the queue
  // A statement's success waits for its deferred commit's sync: `pending` from `heldFrom` on is
  // neither taken nor sent until the worker lets it go (server/storage/journal.h).
  bool held = false;
  size_t heldFrom = 0;
  bool plainSocket = false;  // no TLS session: the worker may send the reply's end itself
};

// At the end of a worker's command: when nothing of the reply has gone to the queue yet and the
// socket is a plain one, sends what the socket takes of `pending` at once, without waiting, so
// the client need not wait for the loop to wake; the rest stays for the loop. With the
// channel's lock held.
void sendReplyEnd(int sock, ReplyChannel& channel);

struct Connection {
  enum Phase { CLOSED, HANDSHAKING, READY };
  ConnSlot slot{};  // who the client is and its database: what the rules read
  Phase phase = CLOSED;
  bool served = false;             // a command has run: a failing reply then ends it like Quit
  bool dropPending = false;        // its queue was given up over the output bound; closes next
  long long inputDeadlineMs = 0;   // when the awaited packet must be whole; 0 = not waiting
  long long outputProgressMs = 0;  // when queued output last moved (or was first queued)
  long long lastPacketMs = 0;      // when its last packet (user name or command) was taken
  long long proofHeldUntilMs = 0;  // its password proof waits for the failure delay; 0 = not
  std::unique_ptr<ScramExchange> exchange;  // the password exchange under way, if any
  PacketInput in;
  PacketOutput out;
  // While a worker runs a command of this connection: its replies. The loop then takes no
  // packet of the connection and never closes it; a close wanted meanwhile waits in
  // `closeAfterJob` (CLOSE_* + 1; 0 for none).
  std::shared_ptr<ReplyChannel> job;
  int closeAfterJob = 0;
  std::string cancelKey;       // given out on request (Cancel Key); empty until then
  long long queriesTaken = 0;  // Query packets taken: the numbers a Cancel names
  long long cancelAhead = 0;   // a Cancel named a Query not taken yet (handed to its job)
  bool levelStale =
      false;  // the rules were reloaded while a worker had it: look its level up again
};

// The listening socket, -1 until start-up opens it.
extern int listenSock;

// The TLS port's listening socket and the server's TLS context, -1 and null unless TLS is set up.
extern int tlsListenSock;
extern TlsContext* tlsContext;

// Number of open client connections.
int openConnectionCount();

// The record of `sock`, which must lie inside the table (a socket the table handed out or a
// socket of an open connection).
Connection& connectionOf(int sock);

// Takes the new socket `sock` into the table as a connection in its handshake, raising the count
// and the scan bounds. Returns its record, or null when the socket number lies past the table.
Connection* openConnection(int sock);

// The next packet of the connection on `sock`, whose input is ready (PacketInput::take), with
// the wait for the one after it started when part of that is buffered already.
int takePacket(int sock);

// Replies the calling thread makes go into `channel` (null: into the connections' queues again).
void captureReplies(ReplyChannel* channel);
// Moves what the workers have made into the queues of their connections; for each connection
// whose command has ended, calls `finished(sock)` (which must reset the connection's job), or,
// when `finished` is null, resets the job itself.
void takeJobReplies(void (*finished)(int sock));

// How a connection ends, and what that shows.
enum CloseStyle {
  CLOSE_REFUSE,  // before it is ready: the "-1:<message>" line (when given), then closed
  CLOSE_SILENT,  // its handshake reply could not be delivered: closed without a word
  CLOSE_QUIT,    // a ready client's end: "DB QUIT!" at the general level
  CLOSE_FORCED,  // shutdown: "Forcing close on Socket %d" on standard output
  CLOSE_FORCED_SIGNAL_SAFE,  // the same from a signal handler: no stdio, nothing released
};

// Ends the connection on `sock` (a socket that was never opened is only answered and closed).
// Returns true when no client connection is left open.
bool closeConnection(int sock, CloseStyle style, const char* message = nullptr);

// The scan bounds: every open connection's socket lies in [connScanLow(), connScanHigh()].
int connScanLow();
int connScanHigh();

// Calls visit(sock, conn) for every open connection in ascending socket order. The visit may
// close its own connection or any other; one closed before its turn is skipped, and the walk
// stops once the last one has closed. Allocates nothing, so a signal handler may walk too.
template <typename Visit>
void forEachOpen(Visit visit) {
  for (int sock = connScanLow(); sock <= connScanHigh(); ++sock) {
    Connection& conn = connectionOf(sock);
    if (conn.phase != Connection::CLOSED) visit(sock, conn);
  }
}

// Clears a table of `tableSize` records (at least CONN_TABLE_SIZE) and makes writePacket queue
// every reply to a table socket on its connection, within `outputLimit` bytes for all queues
// together; a queue that does not move for `ioTimeoutSec` seconds is given up.
void setupConnections(size_t outputLimit, int ioTimeoutSec, int tableSize);

// Sends what the connection's socket accepts of its queued output, without waiting.
// Returns false when the socket failed.
bool flushOutput(int sock);

// True when the connection's queued output has not moved for the I/O bound, not even when
// offered to its socket once more now, or when its socket failed. (A stalled queue is
// kept; the caller ends the connection.)
bool outputStalled(int sock, long long now);

// The I/O bound in milliseconds: how long a packet, the handshake or a queue's progress may take.
long long connIoBoundMs();

// Sends every connection's queued output until `deadlineMs` (monotonic milliseconds), waiting
// as long as each queue keeps moving within the I/O bound; what stops moving, or is still
// queued at the deadline, is given up. Used before the server ends, so that replies already
// made reach their clients.
void flushAllOutput(long long deadlineMs);

#endif
