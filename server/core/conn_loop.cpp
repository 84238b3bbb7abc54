// server/core/conn_loop.cpp -- the single-threaded connection loop and command dispatch.
//
// Each pass waits with poll() on the listening socket, the signal wake-up pipe and every client.
// A new connection always goes first; otherwise every ready client gets exactly one packet,
// in ascending socket order, and a command runs to its end, reply included, before the next
// packet of any client is read.
//
// A client is served only once its whole packet has arrived: until then SO_RCVLOWAT keeps the
// wait from waking for it, and a deadline drops it when the packet (or, right after the
// greeting, the user name) is not complete within the I/O time bound. So a stalled client never
// holds up the others. When the kernel reports such a socket readable anyway (its receive memory
// is spent on what is queued, so the rest cannot come in), the packet is gathered piece by piece
// into a buffer of its own instead.
#include "server/core/conn_loop.h"

#include <errno.h>
#include <limits.h>
#include <poll.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <vector>

#include "common/packet.h"
#include "common/protocol.h"
#include "server/acl/acl.h"
#include "server/base/debug.h"
#include "server/base/error_text.h"
#include "server/base/platform.h"
#include "server/base/reply.h"
#include "server/core/shutdown.h"
#include "server/records/query.h"
#include "server/sql/query_entry.h"
#include "server/storage/catalog.h"
#include "server/storage/table_admin.h"
#include "server/storage/table_cache.h"

ConnSlot connTable[CONN_TABLE_SIZE];
int connCount = 0;
int listenSock = -1;

namespace {

const char* const COMMAND_NAMES[] = {"???",        "Quit",       "Init DB",   "Query",
                                     "DB List",    "Table List", "Field List", "Create DB",
                                     "Drop DB",    "Reload ACL", "Shutdown"};

// What the loop knows of a socket beyond its slot.
struct ConnState {
  bool ready;        // handshake done: in the master set
  bool handshaking;  // greeted, waiting for the user name
  long long deadlineMs;  // when the awaited packet must be complete; 0 = not waiting
  int lowWater;          // SO_RCVLOWAT while a packet is incomplete; 0 or 1 otherwise
  // A packet taken off the socket piece by piece (prefix included), null when none: used when
  // the socket's receive memory is spent before the packet is whole (see gatherPacket).
  unsigned char* gathered;
  int gatheredLen;
  bool gatherFailed;  // the peer closed or the socket failed while gathering
};

ConnState connState[CONN_TABLE_SIZE];
enum { INIT_DB_NAME_SIZE = 30 };  // bytes of the database name of Init DB, terminator included
int scanLow = CONN_TABLE_SIZE, scanHigh = 0;
int ioTimeoutSec = DEFAULT_IO_TIMEOUT;

long long nowMs() {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return (long long)ts.tv_sec * 1000 + ts.tv_nsec / 1000000;
}

const char* commandName(int code) {
  return (code >= 0 && code <= REQ_SHUTDOWN) ? COMMAND_NAMES[code] : "???";
}

void releaseSlot(ConnSlot* slot) {
  free(slot->db);
  free(slot->host);
  free(slot->user);
  slot->db = slot->host = slot->user = nullptr;
}

void clearState(int sock) {
  free(connState[sock].gathered);
  connState[sock] = ConnState{};
}

void setLowWater(int sock, int bytes) {
  setsockopt(sock, SOL_SOCKET, SO_RCVLOWAT, &bytes, sizeof bytes);
  connState[sock].lowWater = bytes;
}

enum PacketArrival { PACKET_COMPLETE, PACKET_PARTIAL };

// Whether a readable socket holds a whole packet, or something readPacket will fail on at once
// (closed peer, refused length). For a partial packet *need is the byte count to wait for.
PacketArrival packetArrival(int sock, short revents, int* need) {
  if (revents & (POLLHUP | POLLERR | POLLRDHUP | POLLNVAL)) return PACKET_COMPLETE;
  int avail = 0;
  if (ioctl(sock, FIONREAD, &avail) != 0) return PACKET_COMPLETE;
  *need = 4;
  if (avail < 4) {
    if (avail > 0) return PACKET_PARTIAL;
    char probe;
    ssize_t n = recv(sock, &probe, 1, MSG_PEEK | MSG_DONTWAIT);
    return (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) ? PACKET_PARTIAL
                                                                : PACKET_COMPLETE;
  }
  unsigned char prefix[4];
  if (recv(sock, prefix, 4, MSG_PEEK | MSG_DONTWAIT) != 4) return PACKET_COMPLETE;
  int len = packetLength(prefix);
  if (len <= 0 || len > MAX_PACKET || avail >= 4 + len) return PACKET_COMPLETE;
  *need = 4 + len;
  return PACKET_PARTIAL;
}

// Reads what has arrived of the awaited packet into the socket's gathering buffer, without
// waiting. Returns false while the packet is incomplete, true when it is whole or can never be
// (peer closed, socket failed, length refused). Used once a socket is reported readable with
// less than the low-water mark queued: the kernel then holds no room for the rest until what is
// queued is read, so waiting for the mark would spin and reading at once would block.
bool gatherPacket(int sock) {
  ConnState& st = connState[sock];
  if (st.gathered == nullptr) {
    st.gathered = (unsigned char*)malloc(4 + MAX_PACKET);
    st.gatheredLen = 0;
    st.gatherFailed = false;
    if (st.gathered == nullptr) {
      st.gatherFailed = true;
      return true;
    }
  }
  for (;;) {
    int want = 4 - st.gatheredLen;
    if (want <= 0) {
      int len = packetLength(st.gathered);
      if (len <= 0 || len > MAX_PACKET) return true;
      want = 4 + len - st.gatheredLen;
      if (want == 0) return true;
    }
    ssize_t n = recv(sock, st.gathered + st.gatheredLen, (size_t)want, MSG_DONTWAIT);
    if (n > 0) {
      st.gatheredLen += (int)n;
    } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      return false;
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else {
      st.gatherFailed = true;
      return true;
    }
  }
}

// The next packet of a client whose packet is whole: readPacket's result, taken from the
// gathering buffer when the packet was gathered.
int takePacket(int sock) {
  ConnState& st = connState[sock];
  if (st.gathered == nullptr && !st.gatherFailed) return readPacket(sock);
  int result = st.gatherFailed ? -1 : loadPacket(st.gathered);
  free(st.gathered);
  st.gathered = nullptr;
  st.gatheredLen = 0;
  st.gatherFailed = false;
  return result;
}

// Text of a name argument: from the third character up to the first "\n" or "\r".
char* nameArgument(int len) {
  const char* start = len > 2 ? wireBuf.payload + 2 : "";
  return strndup(start, strcspn(start, "\r\n"));
}

void dropBeforeReady(int sock, const char* reason) {
  if (reason != nullptr) sendErrorLine(sock, reason);
  closeSocket(sock);
  releaseSlot(&connTable[sock]);
  memset(&connTable[sock].localAddr, 0, sizeof connTable[sock].localAddr);
  memset(&connTable[sock].peerAddr, 0, sizeof connTable[sock].peerAddr);
  clearState(sock);
  takeFailedSendSocket();
  --connCount;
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
    close(sock);
    return;
  }
  if (sock >= CONN_TABLE_SIZE) {
    // The table has no slot for this socket number: refused like one connection too many.
    sendErrorLine(sock, "Too many connections");
    takeFailedSendSocket();
    closeSocket(sock);
    return;
  }
  ConnSlot* slot = &connTable[sock];
  releaseSlot(slot);
  clearState(sock);
  if (++connCount > MAX_CONNECTIONS) {
    --connCount;
    sendErrorLine(sock, "Too many connections");
    takeFailedSendSocket();
    closeSocket(sock);
    return;
  }
  if (sock < scanLow) scanLow = sock;
  if (sock > scanHigh) scanHigh = sock;
  debugPrint(DEBUG_GENERAL, "New connection received on %d\n", sock);
  peerAddress(sock, &slot->peerAddr);
  localAddress(sock, &slot->localAddr);
  slot->host = peerHostName(&slot->peerAddr);
  if (slot->host == nullptr) {
    dropBeforeReady(sock, "Can't get hostname for your address");
    return;
  }
  debugPrint(DEBUG_GENERAL, "Host = %s\n", slot->host);
  tuneClientSocket(sock);
  sendPacketf(sock, "0:%d:%s\n", WIRE_VERSION, VERSION_TEXT);
  connState[sock].handshaking = true;
  connState[sock].deadlineMs = nowMs() + ioTimeoutSec * 1000LL;
}

// The first packet after the greeting: the user name.
void finishHandshake(int sock) {
  int len = takePacket(sock);
  const char* name = wireBuf.payload;
  while (*name == '\n') ++name;
  if (len < 1 || *name == '\0') {
    dropBeforeReady(sock, "Bad handshake");
    return;
  }
  ConnSlot* slot = &connTable[sock];
  connState[sock].handshaking = false;
  connState[sock].ready = true;
  connState[sock].deadlineMs = 0;  // a ready client may stay idle as long as it likes
  free(slot->user);
  slot->user = strndup(name, strcspn(name, "\n"));
  debugPrint(DEBUG_GENERAL, "User = %s\n", slot->user);
  sendPacketf(sock, "-100:\n");
  if (takeFailedSendSocket() == sock) {
    // Treated like a failed command read: the client is gone.
    connState[sock].ready = false;
    closeSocket(sock);
    releaseSlot(slot);
    clearState(sock);
    --connCount;
  }
}

// Closes a ready client. Returns true when it was the last one.
bool quitClient(int sock) {
  debugPrint(DEBUG_GENERAL, "DB QUIT!\n");
  closeSocket(sock);
  releaseSlot(&connTable[sock]);
  clearState(sock);
  if (--connCount == 0) {
    scanLow = CONN_TABLE_SIZE;
    scanHigh = 0;
    return true;
  }
  return false;
}

// Access levels follow the rules in force: after a reload every open connection with a
// database gets its level to that database anew.
void recomputeAccessLevels() {
  for (int sock = 0; sock < CONN_TABLE_SIZE; ++sock) {
    ConnSlot* slot = &connTable[sock];
    if (connState[sock].ready && slot->db != nullptr) {
      slot->access = checkDbAccess(slot->db, slot);
    }
  }
}

void initDb(int sock, ConnSlot* slot, int len) {
  char* name = nameArgument(len);
  // The name is kept in a buffer of INIT_DB_NAME_SIZE bytes: a longer one is cut there (and
  // then refused by the storage name check, since database names have at most 19 characters).
  if (strlen(name) >= INIT_DB_NAME_SIZE) name[INIT_DB_NAME_SIZE - 1] = '\0';
  if (*name == '\0') {
    sendErrorLine(sock, "No Database Selected");
  } else {
    debugPrint(DEBUG_GENERAL, "DBName = %s\n", name);
    int level = checkDbAccess(name, slot);
    if (level == ACCESS_NONE) {
      sendErrorLine(sock, "Access to database denied");
    } else if (norvInit(name) < 0) {
      sendErrorLine(sock, nullptr);
    } else {
      // The selection is in place before the client learns of it.
      free(slot->db);
      slot->db = name;
      slot->access = level;
      sendOkLine(sock);
      return;
    }
  }
  free(name);
}

void runQuery(int sock, ConnSlot* slot, int len) {
  char* text = strdup(len > 2 ? wireBuf.payload + 2 : "");
  if (text == nullptr) {
    sendErrorLine(sock, "Out of memory");
    return;
  }
  if (debugEnabled(DEBUG_QUERY)) fputs("\n", stderr);
  debugPrint(DEBUG_QUERY, "Query = %s", text);
  currentDb = slot->db;
  setCurrentAccess(slot->access);
  norvParseQuery(text, sock);
  currentDb = nullptr;
  free(text);
}

// Runs a command that needs a name argument after the administrator gate.
void adminNameCommand(int sock, ConnSlot* slot, int len, void (*action)(int, const char*)) {
  if (!isAdmin(slot)) {
    sendErrorLine(sock, "Permission denied");
    return;
  }
  char* name = nameArgument(len);
  if (*name == '\0') {
    sendErrorLine(sock, "No Database Selected");
  } else {
    action(sock, name);
  }
  free(name);
}

// Serves one command. Returns true when the scan of this pass must end (last client gone).
bool serveCommand(int sock) {
  ConnSlot* slot = &connTable[sock];
  int len = takePacket(sock);
  int code = REQ_QUIT;
  // The code as read for the debug line, held to the int range: a wider number never shows
  // as another code.
  int shown = REQ_QUIT;
  if (len < 1) {
    debugPrint(DEBUG_GENERAL, "Command read on sock %d failed!\n", sock);
  } else {
    long value = strtol(wireBuf.payload, nullptr, 10);
    code = (value < 0 || value > REQ_SHUTDOWN) ? -1 : (int)value;
    shown = value > INT_MAX ? INT_MAX : value < INT_MIN ? INT_MIN : (int)value;
  }
  debugPrint(DEBUG_GENERAL, "Command on sock %d = %d (%s)\n", sock, shown, commandName(code));
  switch (code) {
    case REQ_QUIT:
      if (quitClient(sock)) return true;
      break;
    case REQ_INIT_DB:
      initDb(sock, slot, len);
      break;
    case REQ_QUERY:
      if (slot->db == nullptr) {
        sendErrorLine(sock, "No Database Selected");
        break;
      }
      replySock = sock;
      runQuery(sock, slot, len);
      break;
    case REQ_DB_LIST:
      replySock = sock;
      norvListDBs(sock);
      break;
    case REQ_TABLE_LIST:
      if (slot->db == nullptr) {
        sendErrorLine(sock, "No Database Selected");
        break;
      }
      replySock = sock;
      norvListTables(sock, slot->db);
      break;
    case REQ_FIELD_LIST: {
      if (slot->db == nullptr) {
        sendErrorLine(sock, "No Database Selected");
        break;
      }
      char* table = nameArgument(len);
      if (*table == '\0') {
        sendErrorLine(sock, "No Table Selected");
      } else {
        replySock = sock;
        norvListFields(sock, table, slot->db);
      }
      free(table);
      break;
    }
    case REQ_CREATE_DB:
      adminNameCommand(sock, slot, len, createDatabase);
      break;
    case REQ_DROP_DB:
      adminNameCommand(sock, slot, len, dropDatabase);
      break;
    case REQ_RELOAD_ACL:
      if (!isAdmin(slot)) {
        sendErrorLine(sock, "Permission denied");
        break;
      }
      formatPacket("-100:\n");
      reloadAcl(sock);
      writePacket(sock);
      recomputeAccessLevels();
      break;
    case REQ_SHUTDOWN:
      if (!isAdmin(slot)) {
        sendErrorLine(sock, "Permission denied");
        break;
      }
      sendPacketf(sock, "-100:\n");
      serverShutdown(-1);
      exit(0);
    default:
      sendErrorLine(sock, "Unknown command");
      break;
  }
  // Slots a statement held for its tables may be replaced again from the next command on.
  releaseCacheHolds();
  // A client that stopped reading during its reply is dropped like a failed read.
  if (takeFailedSendSocket() == sock) {
    debugPrint(DEBUG_GENERAL, "Command Processed!\n");
    return quitClient(sock);
  }
  debugPrint(DEBUG_GENERAL, "Command Processed!\n");
  return false;
}

// Drops the clients whose awaited packet did not arrive in time.
void dropOverdue(long long now) {
  for (int sock = scanLow; sock <= scanHigh && sock < CONN_TABLE_SIZE; ++sock) {
    ConnState& st = connState[sock];
    if (st.deadlineMs == 0 || st.deadlineMs > now) continue;
    if (st.handshaking) {
      dropBeforeReady(sock, "Bad handshake");
    } else if (st.ready) {
      debugPrint(DEBUG_GENERAL, "Command read on sock %d failed!\n", sock);
      debugPrint(DEBUG_GENERAL, "Command on sock %d = %d (%s)\n", sock, REQ_QUIT, "Quit");
      if (!quitClient(sock)) debugPrint(DEBUG_GENERAL, "Command Processed!\n");
    }
  }
  if (connCount == 0) {
    scanLow = CONN_TABLE_SIZE;
    scanHigh = 0;
  }
}

void checkShutdownSignal() {
  int sig = pendingShutdownSignal();
  if (sig != 0) serverShutdown(sig);
}

int readIoTimeout() {
  const char* env = getenv("NORV_IO_TIMEOUT");
  if (env == nullptr || *env == '\0') return DEFAULT_IO_TIMEOUT;
  long value = strtol(env, nullptr, 10);
  return value > 0 && value < 86400 ? (int)value : DEFAULT_IO_TIMEOUT;
}

}  // namespace

void runConnectionLoop() {
  ioTimeoutSec = readIoTimeout();
  setPacketTimeout(ioTimeoutSec);
  for (int sock = 0; sock < CONN_TABLE_SIZE; ++sock) {
    memset(&connTable[sock], 0, sizeof connTable[sock]);
    clearState(sock);
  }
  scanLow = CONN_TABLE_SIZE;
  scanHigh = 0;
  debugPrint(DEBUG_GENERAL, "Norv debug mode.  Waiting for connections.\n");

  std::vector<struct pollfd> fds;
  std::vector<short> revents(CONN_TABLE_SIZE);
  for (;;) {
    checkShutdownSignal();
    fds.clear();
    fds.push_back({listenSock, POLLIN, 0});
    fds.push_back({wakePipeRead(), POLLIN, 0});
    long long now = nowMs(), nearest = 0;
    for (int sock = scanLow; sock <= scanHigh && sock < CONN_TABLE_SIZE; ++sock) {
      const ConnState& st = connState[sock];
      if (!st.ready && !st.handshaking) continue;
      fds.push_back({sock, (short)(POLLIN | POLLRDHUP), 0});
      if (st.deadlineMs != 0 && (nearest == 0 || st.deadlineMs < nearest)) nearest = st.deadlineMs;
    }
    int waitMs = nearest == 0 ? -1 : (int)(nearest > now ? nearest - now : 0);
    int rc = poll(fds.data(), fds.size(), waitMs);
    if (rc < 0) continue;
    checkShutdownSignal();
    if (fds[1].revents != 0) drainWakePipe();
    if (fds[0].revents & POLLIN) {
      acceptClient();
      continue;
    }
    dropOverdue(nowMs());
    for (size_t i = 2; i < fds.size(); ++i) revents[fds[i].fd] = fds[i].revents;
    for (size_t i = 2; i < fds.size() && connCount != 0; ++i) {
      int sock = fds[i].fd;
      ConnState& st = connState[sock];
      if (revents[sock] == 0 || (!st.ready && !st.handshaking)) continue;
      int need = 0;
      if (st.gathered != nullptr) {
        if (!gatherPacket(sock)) continue;
      } else if (packetArrival(sock, revents[sock], &need) == PACKET_PARTIAL) {
        if (st.deadlineMs == 0) st.deadlineMs = nowMs() + ioTimeoutSec * 1000LL;
        if (st.lowWater != need) {
          setLowWater(sock, need);
          continue;
        }
        // Readable though less than the mark has arrived: what is queued must be read before
        // the rest can come in. The packet is gathered from here on, as it arrives.
        setLowWater(sock, 1);
        if (!gatherPacket(sock)) continue;
      }
      if (st.lowWater > 1) setLowWater(sock, 1);
      if (st.handshaking) {
        finishHandshake(sock);
        continue;
      }
      st.deadlineMs = 0;
      if (serveCommand(sock)) break;
      checkShutdownSignal();
    }
  }
}
