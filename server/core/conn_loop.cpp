// server/core/conn_loop.cpp -- the single-threaded connection loop and command dispatch.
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
#include "server/core/conn_loop.h"

#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <vector>

#include "common/packet.h"
#include "common/protocol.h"
#include "server/acl/acl.h"
#include "server/base/debug.h"
#include "server/base/error_text.h"
#include "server/base/platform.h"
#include "server/base/reply.h"
#include "server/core/connections.h"
#include "server/core/shutdown.h"
#include "server/exec/catalog_reply.h"
#include "server/query/query_entry.h"
#include "server/records/query.h"
#include "server/storage/table_admin.h"
#include "server/storage/table_cache.h"

namespace {

const char* const COMMAND_NAMES[] = {"???",     "Quit",       "Init DB",    "Query",
                                     "DB List", "Table List", "Field List", "Create DB",
                                     "Drop DB", "Reload ACL", "Shutdown"};

enum { INIT_DB_NAME_SIZE = 30 };  // bytes of the database name of Init DB, terminator included
// Lowest and highest socket number that may hold an open connection.
int scanLow = CONN_TABLE_SIZE, scanHigh = 0;
int ioTimeoutSec = DEFAULT_IO_TIMEOUT;

long long ioBoundMs() { return ioTimeoutSec * 1000LL; }

const char* commandName(int code) {
  return (code >= 0 && code <= REQ_SHUTDOWN) ? COMMAND_NAMES[code] : "???";
}

// How a connection whose replies cannot be delivered ends: silently while its handshake reply
// is the one waiting, like Quit once it has run a command.
CloseStyle undeliveredStyle(int sock) {
  return connections[sock].served ? CLOSE_QUIT : CLOSE_SILENT;
}

// The next packet of a connection whose input is ready, with the wait for the one after it
// started when part of that is buffered already.
int takePacket(int sock) {
  Connection& conn = connections[sock];
  int len = conn.in.take();
  conn.inputDeadlineMs = conn.in.partial() ? nowMs() + ioBoundMs() : 0;
  return len;
}

// Text of a name argument: from the third character up to the first "\n" or "\r". Null when
// memory ran out.
char* nameArgument(int len) {
  const char* start = len > 2 ? wireBuf.payload + 2 : "";
  return strndup(start, strcspn(start, "\r\n"));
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
    closeConnection(sock, CLOSE_SILENT);
    return;
  }
  // A socket number past the table is refused like one connection too many.
  if (sock >= CONN_TABLE_SIZE || connCount >= MAX_CONNECTIONS) {
    closeConnection(sock, CLOSE_REFUSE, "Too many connections");
    return;
  }
  ConnSlot* slot = &connTable[sock];
  Connection& conn = connections[sock];
  conn.phase = Connection::HANDSHAKING;
  ++connCount;
  if (sock < scanLow) scanLow = sock;
  if (sock > scanHigh) scanHigh = sock;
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
  sendGreeting(sock, WIRE_VERSION, VERSION_TEXT);
  conn.inputDeadlineMs = nowMs() + ioBoundMs();
  if (!flushOutput(sock)) closeConnection(sock, CLOSE_SILENT);
}

// The first packet after the greeting: the user name.
void finishHandshake(int sock) {
  int len = takePacket(sock);
  const char* name = wireBuf.payload;
  while (*name == '\n') ++name;
  if (len < 1 || *name == '\0') {
    closeConnection(sock, CLOSE_REFUSE, "Bad handshake");
    return;
  }
  ConnSlot* slot = &connTable[sock];
  free(slot->user);
  slot->user = strndup(name, strcspn(name, "\n"));
  if (slot->user == nullptr) {
    closeConnection(sock, CLOSE_REFUSE, "Out of memory");
    return;
  }
  connections[sock].phase = Connection::READY;
  debugPrint(DEBUG_GENERAL, "User = %s\n", slot->user);
  sendEndLine(sock);
  // Treated like a failed command read: the client is gone.
  if (takeFailedSendSocket() == sock || !flushOutput(sock)) closeConnection(sock, CLOSE_SILENT);
}

void recomputeAccessLevels() {
  for (int sock = 0; sock < CONN_TABLE_SIZE; ++sock) {
    ConnSlot* slot = &connTable[sock];
    if (connections[sock].phase == Connection::READY && slot->db != nullptr) {
      slot->access = checkDbAccess(slot->db, slot);
    }
  }
}

void initDb(int sock, ConnSlot* slot, int len) {
  char* name = nameArgument(len);
  if (name == nullptr) {
    sendErrorLine(sock, "Out of memory");
    return;
  }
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
  if (name == nullptr) {
    sendErrorLine(sock, "Out of memory");
  } else if (*name == '\0') {
    sendErrorLine(sock, "No Database Selected");
  } else {
    action(sock, name);
  }
  free(name);
}

// Serves one command of a ready client.
void serveCommand(int sock) {
  ConnSlot* slot = &connTable[sock];
  connections[sock].served = true;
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
      // The Quit that closes the last connection ends the command without its closing line.
      if (closeConnection(sock, CLOSE_QUIT)) return;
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
      replyDatabaseList(sock);
      break;
    case REQ_TABLE_LIST:
      if (slot->db == nullptr) {
        sendErrorLine(sock, "No Database Selected");
        break;
      }
      replySock = sock;
      replyTableList(sock, slot->db);
      break;
    case REQ_FIELD_LIST: {
      if (slot->db == nullptr) {
        sendErrorLine(sock, "No Database Selected");
        break;
      }
      char* table = nameArgument(len);
      if (table == nullptr) {
        sendErrorLine(sock, "Out of memory");
      } else if (*table == '\0') {
        sendErrorLine(sock, "No Table Selected");
      } else {
        replySock = sock;
        replyFieldList(sock, table, slot->db);
      }
      free(table);
      break;
    }
    case REQ_CREATE_DB:
      adminNameCommand(sock, slot, len, replyCreateDatabase);
      break;
    case REQ_DROP_DB:
      adminNameCommand(sock, slot, len, replyDropDatabase);
      break;
    case REQ_RELOAD_ACL:
      if (!isAdmin(slot)) {
        sendErrorLine(sock, "Permission denied");
        break;
      }
      formatEndLine();
      reloadAcl(sock);
      writePacket(sock);
      recomputeAccessLevels();
      break;
    case REQ_SHUTDOWN:
      if (!isAdmin(slot)) {
        sendErrorLine(sock, "Permission denied");
        break;
      }
      sendEndLine(sock);
      serverShutdown(-1);  // the reply leaves with every other queued one
      exit(0);
    default:
      sendErrorLine(sock, "Unknown command");
      break;
  }
  // Slots a statement held for its tables may be replaced again from the next command on.
  releaseCacheHolds();
  // A reply refused over the output bound, or a socket that failed at once, ends the client
  // like a failed read.
  bool refused = takeFailedSendSocket() == sock;
  debugPrint(DEBUG_GENERAL, "Command Processed!\n");
  if (connections[sock].phase == Connection::CLOSED) return;
  if (refused || !flushOutput(sock)) closeConnection(sock, CLOSE_QUIT);
}

// Closes the clients whose reply queue was given up over the output bound.
void closeDropped() {
  for (int sock = scanLow; sock <= scanHigh && sock < CONN_TABLE_SIZE; ++sock) {
    if (connections[sock].dropPending) closeConnection(sock, undeliveredStyle(sock));
  }
}

// Drops the clients whose awaited packet did not arrive in time, or whose queued reply stopped
// moving for as long.
void dropOverdue(long long now) {
  for (int sock = scanLow; sock <= scanHigh && sock < CONN_TABLE_SIZE; ++sock) {
    Connection& conn = connections[sock];
    if (conn.phase == Connection::CLOSED) continue;
    if (conn.dropPending || (!conn.out.empty() && now - conn.outputProgressMs >= ioBoundMs())) {
      closeConnection(sock, undeliveredStyle(sock));
      continue;
    }
    if (conn.inputDeadlineMs == 0 || conn.inputDeadlineMs > now || conn.in.ready()) continue;
    if (conn.phase == Connection::HANDSHAKING) {
      closeConnection(sock, CLOSE_REFUSE, "Bad handshake");
    } else {
      debugPrint(DEBUG_GENERAL, "Command read on sock %d failed!\n", sock);
      debugPrint(DEBUG_GENERAL, "Command on sock %d = %d (%s)\n", sock, REQ_QUIT, "Quit");
      if (!closeConnection(sock, CLOSE_QUIT)) debugPrint(DEBUG_GENERAL, "Command Processed!\n");
    }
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

// NORV_OUTPUT_LIMIT: bytes of queued replies for all connections together.
size_t readOutputLimit() {
  const char* env = getenv("NORV_OUTPUT_LIMIT");
  if (env == nullptr || *env == '\0') return DEFAULT_OUTPUT_LIMIT;
  char* end = nullptr;
  unsigned long long value = strtoull(env, &end, 10);
  return value > 0 && *end == '\0' && env[0] != '-' ? (size_t)value : DEFAULT_OUTPUT_LIMIT;
}

// Reads what has arrived for a client and sends what its socket takes of its queue.
void moveBytes(int sock, short revents) {
  Connection& conn = connections[sock];
  if (conn.phase == Connection::CLOSED || revents == 0) return;
  if (!conn.out.empty() && (revents & (POLLOUT | POLLHUP | POLLERR)) && !flushOutput(sock)) {
    closeConnection(sock, undeliveredStyle(sock));
    return;
  }
  if (!conn.in.ready() && (revents & (POLLIN | POLLRDHUP | POLLHUP | POLLERR | POLLNVAL))) {
    conn.in.fill(sock);
    if (conn.in.partial() && conn.inputDeadlineMs == 0) {
      conn.inputDeadlineMs = nowMs() + ioBoundMs();
    }
  }
}

bool servable(const Connection& conn) {
  return conn.phase != Connection::CLOSED && conn.out.empty() && !conn.dropPending &&
         conn.in.ready();
}

}  // namespace

void runConnectionLoop() {
  ioTimeoutSec = readIoTimeout();
  setPacketTimeout(ioTimeoutSec);
  setupConnections(readOutputLimit(), ioTimeoutSec);
  scanLow = CONN_TABLE_SIZE;
  scanHigh = 0;
  debugPrint(DEBUG_GENERAL, "Norv debug mode.  Waiting for connections.\n");

  std::vector<struct pollfd> fds;
  for (;;) {
    checkShutdownSignal();
    if (connCount == 0) {
      scanLow = CONN_TABLE_SIZE;
      scanHigh = 0;
    }
    fds.clear();
    fds.push_back({listenSock, POLLIN, 0});
    fds.push_back({wakePipeRead(), POLLIN, 0});
    long long now = nowMs(), nearest = 0;
    bool serveAtOnce = false;
    for (int sock = scanLow; sock <= scanHigh && sock < CONN_TABLE_SIZE; ++sock) {
      const Connection& conn = connections[sock];
      if (conn.phase == Connection::CLOSED) continue;
      if (servable(conn) || conn.dropPending) serveAtOnce = true;
      short events = 0;
      if (!conn.in.ready()) events |= POLLIN | POLLRDHUP;
      if (!conn.out.empty()) events |= POLLOUT;
      if (events != 0) fds.push_back({sock, events, 0});
      long long due = conn.inputDeadlineMs;
      if (!conn.out.empty()) {
        long long stall = conn.outputProgressMs + ioBoundMs();
        if (due == 0 || stall < due) due = stall;
      }
      if (due != 0 && (nearest == 0 || due < nearest)) nearest = due;
    }
    int waitMs = serveAtOnce ? 0 : nearest == 0 ? -1 : (int)(nearest > now ? nearest - now : 0);
    waitForSockets(fds.data(), fds.size(), waitMs);
    checkShutdownSignal();
    if (fds[1].revents != 0) drainWakePipe();
    if (fds[0].revents & POLLIN) {
      acceptClient();
      continue;
    }
    for (size_t i = 2; i < fds.size(); ++i) moveBytes(fds[i].fd, fds[i].revents);
    dropOverdue(nowMs());
    for (int sock = scanLow; sock <= scanHigh && sock < CONN_TABLE_SIZE; ++sock) {
      Connection& conn = connections[sock];
      if (!servable(conn)) continue;
      if (conn.phase == Connection::HANDSHAKING) {
        finishHandshake(sock);
        continue;
      }
      serveCommand(sock);
      closeDropped();
      checkShutdownSignal();
    }
  }
}
