// server/acl/peer_uid.cpp -- the owner of a loopback peer's socket, from the kernel's TCP table.
//
// Netlink (NETLINK_SOCK_DIAG): one exact request per address family. The IPv4 socket table is
// asked first; a client that connected from an IPv6 socket to the IPv4 address shows up in the
// IPv6 table with IPv4-mapped addresses, so that table is asked next. The reply must name exactly
// the asked four-tuple, so that a listening socket the kernel might return instead never counts.
// When netlink is unavailable, the text tables /proc/net/tcp and /proc/net/tcp6 are scanned for
// the same four-tuple.
#include "server/acl/peer_uid.h"

#include <arpa/inet.h>
#include <errno.h>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>

#include "server/base/platform.h"

namespace {

enum { DIAG_NOT_FOUND = -2 };  // the kernel answered, but has no such socket

// The IPv4-mapped IPv6 form of an IPv4 address, as four 32-bit words in network order.
void mappedAddress(in_addr_t addr, __be32 words[4]) {
  words[0] = 0;
  words[1] = 0;
  words[2] = htonl(0x0000ffff);
  words[3] = addr;
}

// One exact sock_diag request. Returns 0 with *uid set, DIAG_NOT_FOUND, or -1 when netlink
// itself failed.
int diagLookup(int family, const struct sockaddr_in* local, const struct sockaddr_in* peer,
               uid_t* uid) {
  struct {
    struct nlmsghdr header;
    struct inet_diag_req_v2 req;
  } request;
  memset(&request, 0, sizeof request);
  request.header.nlmsg_len = sizeof request;
  request.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
  request.header.nlmsg_flags = NLM_F_REQUEST;
  request.header.nlmsg_seq = 1;
  request.req.sdiag_family = static_cast<__u8>(family);
  request.req.sdiag_protocol = IPPROTO_TCP;
  request.req.idiag_states = ~0u;
  struct inet_diag_sockid& id = request.req.id;
  id.idiag_sport = peer->sin_port;   // the peer socket's own side ...
  id.idiag_dport = local->sin_port;  // ... and its remote side, the server
  if (family == AF_INET) {
    id.idiag_src[0] = peer->sin_addr.s_addr;
    id.idiag_dst[0] = local->sin_addr.s_addr;
  } else {
    mappedAddress(peer->sin_addr.s_addr, id.idiag_src);
    mappedAddress(local->sin_addr.s_addr, id.idiag_dst);
  }
  id.idiag_cookie[0] = INET_DIAG_NOCOOKIE;
  id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;

  alignas(struct nlmsghdr) char reply[8192];
  long got = kernelSocketQuery(&request, sizeof request, reply, sizeof reply);
  if (got <= 0) return -1;

  int result = DIAG_NOT_FOUND;
  int len = static_cast<int>(got);
  // NLMSG_OK's test, written out: the macro compares a signed length with an unsigned one.
  auto whole = [](const struct nlmsghdr* m, int left) {
    return left >= static_cast<int>(sizeof *m) && m->nlmsg_len >= sizeof *m &&
           m->nlmsg_len <= static_cast<unsigned>(left);
  };
  for (struct nlmsghdr* msg = reinterpret_cast<struct nlmsghdr*>(reply); whole(msg, len);
       msg = NLMSG_NEXT(msg, len)) {
    if (msg->nlmsg_type == NLMSG_ERROR) {
      const struct nlmsgerr* err = static_cast<const struct nlmsgerr*>(NLMSG_DATA(msg));
      if (msg->nlmsg_len < NLMSG_LENGTH(sizeof *err)) return -1;
      // ENOENT: no such socket. Anything else means the interface could not answer.
      return err->error == -ENOENT ? DIAG_NOT_FOUND : -1;
    }
    if (msg->nlmsg_type == NLMSG_DONE) break;
    if (msg->nlmsg_type != SOCK_DIAG_BY_FAMILY) continue;
    if (msg->nlmsg_len < NLMSG_LENGTH(sizeof(struct inet_diag_msg))) continue;
    const struct inet_diag_msg* info = static_cast<const struct inet_diag_msg*>(NLMSG_DATA(msg));
    const struct inet_diag_sockid& gotId = info->id;
    if (info->idiag_family != family || gotId.idiag_sport != id.idiag_sport ||
        gotId.idiag_dport != id.idiag_dport ||
        memcmp(gotId.idiag_dst, id.idiag_dst, sizeof id.idiag_dst) != 0)
      continue;
    if (family == AF_INET ? gotId.idiag_src[0] != id.idiag_src[0]
                          : memcmp(gotId.idiag_src, id.idiag_src, sizeof id.idiag_src) != 0)
      continue;
    *uid = info->idiag_uid;
    result = 0;
    break;
  }
  return result;
}

// Scans one /proc/net table for the four-tuple. `words` is 1 for tcp, 4 for tcp6. Returns 0 with
// *uid set, or -1.
int scanProcTable(const char* path, int words, const __be32 src[4], __u16 srcPort,
                  const __be32 dst[4], __u16 dstPort, uid_t* uid) {
  FILE* table = openTextFile(path);
  if (!table) return -1;
  char line[512];
  int found = -1;
  if (!fgets(line, sizeof line, table)) {  // the column heading
    fclose(table);
    return -1;
  }
  while (found < 0 && fgets(line, sizeof line, table)) {
    // "  sl: LOCAL:PORT REMOTE:PORT st tx:rx tr:when retrnsmt uid ..."; each address word is
    // the kernel's 32-bit network-order value printed as a native integer in hex.
    char localText[40], remoteText[40];
    unsigned long localPort, remotePort;
    unsigned owner;
    if (sscanf(line, " %*[0-9]: %39[0-9A-Fa-f]:%lx %39[0-9A-Fa-f]:%lx %*x %*x:%*x %*x:%*x %*x %u",
               localText, &localPort, remoteText, &remotePort, &owner) != 5)
      continue;
    if (strlen(localText) != 8 * static_cast<size_t>(words) ||
        strlen(remoteText) != 8 * static_cast<size_t>(words))
      continue;
    if (localPort != srcPort || remotePort != dstPort) continue;
    int same = 1;
    for (int w = 0; w < words && same; w++) {
      char piece[9];
      memcpy(piece, localText + 8 * w, 8);
      piece[8] = '\0';
      if (static_cast<__be32>(strtoul(piece, nullptr, 16)) != src[w]) same = 0;
      memcpy(piece, remoteText + 8 * w, 8);
      if (static_cast<__be32>(strtoul(piece, nullptr, 16)) != dst[w]) same = 0;
    }
    if (!same) continue;
    *uid = owner;
    found = 0;
  }
  fclose(table);
  return found;
}

}  // namespace

int peerUidFromNetlink(const struct sockaddr_in* local, const struct sockaddr_in* peer,
                       uid_t* uid) {
  int rc = diagLookup(AF_INET, local, peer, uid);
  if (rc == 0) return 0;
  if (rc == -1) return -1;
  return diagLookup(AF_INET6, local, peer, uid) == 0 ? 0 : -1;
}

int peerUidFromProcNet(const struct sockaddr_in* local, const struct sockaddr_in* peer, uid_t* uid,
                       const char* tcpPath, const char* tcp6Path) {
  __be32 src[4] = {peer->sin_addr.s_addr, 0, 0, 0};
  __be32 dst[4] = {local->sin_addr.s_addr, 0, 0, 0};
  __u16 srcPort = ntohs(peer->sin_port);
  __u16 dstPort = ntohs(local->sin_port);
  if (scanProcTable(tcpPath, 1, src, srcPort, dst, dstPort, uid) == 0) return 0;
  mappedAddress(peer->sin_addr.s_addr, src);
  mappedAddress(local->sin_addr.s_addr, dst);
  return scanProcTable(tcp6Path, 4, src, srcPort, dst, dstPort, uid);
}

int peerSocketUid(const struct sockaddr_in* local, const struct sockaddr_in* peer, uid_t* uid) {
  if (!local || !peer || !uid) return -1;
  int rc = diagLookup(AF_INET, local, peer, uid);
  if (rc == 0) return 0;
  if (rc == DIAG_NOT_FOUND) {
    rc = diagLookup(AF_INET6, local, peer, uid);
    if (rc == 0) return 0;
  }
  if (rc == DIAG_NOT_FOUND) return -1;  // the kernel has no such socket: no need to scan the text
  return peerUidFromProcNet(local, peer, uid, "/proc/net/tcp", "/proc/net/tcp6");
}
