// server/acl/peer_uid.h -- who owns the other end of a loopback TCP connection.
//
// The kernel's TCP socket table is asked for the socket whose local address is the connection's
// peer address and whose remote address is the connection's local address, that is the client's
// own socket, and for its owner. The only file that talks to the kernel about sockets of other
// processes.
#ifndef NORV_SERVER_ACL_PEER_UID_H
#define NORV_SERVER_ACL_PEER_UID_H

#include <netinet/in.h>
#include <sys/types.h>

// Finds the owner of the peer's socket of the connection between `local` (the server's side)
// and `peer` (the client's side): first through the sock_diag netlink interface, then through
// /proc/net/tcp and /proc/net/tcp6. Returns 0 with *uid set, or -1 when the socket is not found.
int peerSocketUid(const struct sockaddr_in* local, const struct sockaddr_in* peer, uid_t* uid);

// The two ways separately, for tests. Same results as peerSocketUid.
int peerUidFromNetlink(const struct sockaddr_in* local, const struct sockaddr_in* peer, uid_t* uid);
int peerUidFromProcNet(const struct sockaddr_in* local, const struct sockaddr_in* peer, uid_t* uid,
                       const char* tcpPath, const char* tcp6Path);

#endif
