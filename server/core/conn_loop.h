// server/core/conn_loop.h -- the connection loop: the table of connections, the wait, the
// handshake and one command per ready client per pass.
#ifndef NORV_SERVER_CORE_CONN_LOOP_H
#define NORV_SERVER_CORE_CONN_LOOP_H

#include "server/base/conn_slot.h"

enum {
  MAX_CONNECTIONS = 24,     // open client connections
  CONN_TABLE_SIZE = 2049,   // slots, indexed by socket number 0 to 2048
  DEFAULT_IO_TIMEOUT = 30,  // seconds to complete a packet, the handshake or a send
};

// Connection slots indexed by socket number.
extern ConnSlot connTable[CONN_TABLE_SIZE];
// Number of open client connections.
extern int connCount;
// The listening socket, -1 until start-up opens it.
extern int listenSock;

// Serves clients until the process ends. Never returns.
[[noreturn]] void runConnectionLoop();

#endif
