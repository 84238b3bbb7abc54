// server/base/conn_slot.h -- the record the connection loop keeps for each client socket.
//
// The loop owns the table of these (indexed by socket number); access control reads a slot to
// decide a connection's rights.
#ifndef NORV_SERVER_BASE_CONN_SLOT_H
#define NORV_SERVER_BASE_CONN_SLOT_H

#include <netinet/in.h>

struct ConnSlot {
  char* db;                      // selected database (heap copy), null while none is selected
  char* host;                    // peer's host name: "localhost" for a loopback peer
  char* user;                    // user name sent in the handshake
  int access;                    // level of user@host to db (ACCESS_* of the access rules)
  struct sockaddr_in localAddr;  // the server's side of the connection
  struct sockaddr_in peerAddr;   // the client's side
};

#endif
