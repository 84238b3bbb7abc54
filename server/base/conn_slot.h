// server/base/conn_slot.h -- who a client is and which database it uses: the part of each
// connection's record that access control reads to decide its rights.
//
// The loop's connection table (server/core/connections.h) holds one per socket, inside the
// connection's record, and owns its strings.
#ifndef NORV_SERVER_BASE_CONN_SLOT_H
#define NORV_SERVER_BASE_CONN_SLOT_H

#include <netinet/in.h>

struct ConnSlot {
  char* db;                      // selected database (heap copy), null while none is selected
  char* host;                    // peer's host name: "localhost" for a loopback peer
  char* user;                    // user name sent in the handshake
  int access;                    // level of user@host to db (ACCESS_* of the access rules)
  bool tls;                      // the connection came in on the TLS port
  struct sockaddr_in localAddr;  // the server's side of the connection
  struct sockaddr_in peerAddr;   // the client's side
};

#endif
