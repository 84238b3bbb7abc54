// server/core/connections.h -- the table of client connections: each socket's slot, its packet
// buffers and its phase, the one way a connection ends, and the reply queues' bound.
//
// The loop (conn_loop) opens connections and serves them; shutdown closes them. Both reach the
// table through this header, so neither includes the other.
#ifndef NORV_SERVER_CORE_CONNECTIONS_H
#define NORV_SERVER_CORE_CONNECTIONS_H

#include <stddef.h>

#include "common/conn_buffers.h"
#include "common/mono_clock.h"
#include "server/base/conn_slot.h"
#include "server/base/settings.h"  // DEFAULT_IO_TIMEOUT, DEFAULT_OUTPUT_LIMIT

enum {
  MAX_CONNECTIONS = 24,    // open client connections
  CONN_TABLE_SIZE = 2049,  // slots, indexed by socket number 0 to 2048
};

// What the loop keeps of a socket beyond its slot.
struct Connection {
  enum Phase { CLOSED, HANDSHAKING, READY };
  Phase phase = CLOSED;
  bool served = false;             // a command has run: a failing reply then ends it like Quit
  bool dropPending = false;        // its queue was given up over the output bound; closes next
  long long inputDeadlineMs = 0;   // when the awaited packet must be whole; 0 = not waiting
  long long outputProgressMs = 0;  // when queued output last moved (or was first queued)
  PacketInput in;
  PacketOutput out;
};

// Connection slots and states indexed by socket number.
extern ConnSlot connTable[CONN_TABLE_SIZE];
extern Connection connections[CONN_TABLE_SIZE];
// Number of open client connections.
extern int connCount;
// The listening socket, -1 until start-up opens it.
extern int listenSock;

// How a connection ends, and what that shows.
enum CloseStyle {
  CLOSE_REFUSE,  // before it is ready: the "-1:<message>" line (when given), then closed
  CLOSE_SILENT,  // its handshake reply could not be delivered: closed without a word
  CLOSE_QUIT,    // a ready client's end: "DB QUIT!" at the general level
  CLOSE_FORCED,  // shutdown: "Forcing close on Socket %d" on standard output
  CLOSE_FORCED_SIGNAL_SAFE,  // the same from a signal handler: no stdio, nothing released
};

// Ends the connection on `sock` (a socket past the table is only answered and closed).
// Returns true when no client connection is left open.
bool closeConnection(int sock, CloseStyle style, const char* message = nullptr);

// Clears the table and makes writePacket queue every reply to a table socket on its
// connection, within `outputLimit` bytes for all queues together; a queue that does not move
// for `ioTimeoutSec` seconds is given up.
void setupConnections(size_t outputLimit, int ioTimeoutSec);

// Sends what the connection's socket accepts of its queued output, without waiting.
// Returns false when the socket failed.
bool flushOutput(int sock);

// Sends every connection's queued output, waiting as long as each keeps moving within the I/O
// bound; what stops moving is given up. Used before the server ends, so that replies already
// made reach their clients.
void flushAllOutput();

#endif
