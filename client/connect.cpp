// client/connect.cpp -- connecting to norvd: host and port, TLS when asked (tls_connect.cpp),
// greeting and protocol check, the user-name handshake (with a password: scram_login.cpp),
// closing, the error and information texts, the abort-signal handler and
// the library's debug output.
//
// Divisions: library state; debug output; error texts and the reply convention; requests and
// replies; closing and the abort handler; norvConnect; accessors.
#include <errno.h>
#include <signal.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "client/client_state.h"
#include "common/packet.h"
#include "common/port_choice.h"
#include "common/socket_io.h"
#include "common/tls_channel.h"

// ---- Library state -------------------------------------------------------------------------

char clientErrorText[ERROR_TEXT_SIZE];
char hostInfo[INFO_TEXT_SIZE];
char serverInfo[INFO_TEXT_SIZE];
int protoInfo;
int currentSock = -1;
int clientDebugMask;

const char* const GONE_AWAY_TEXT = "NORV server has gone away";
const char* const BAD_PACKET_TEXT = "Bad packet received from server";
const char* const UNREAD_REPLIES_TEXT = "Replies of statements sent ahead are still unread";
const char* const QUERY_TOO_LONG_TEXT = "Query too long for one packet";

namespace {

const int DEBUG_LINE_SIZE = 1024;  // bytes of one formatted debug text

bool debugLevelsLoaded = false;

// The connections the library holds. Entries are never freed: a closed connection's entry (and
// its buffers) serves the next one, so closing stays async-signal-safe and a signal handler can
// walk the list while a connect appends to it (an entry is complete before it is linked).
ClientConn* connections = nullptr;

// Copies `src` into a fixed text field of `size` bytes, cut to fit.
void copyCut(char* dst, size_t size, const char* src) { snprintf(dst, size, "%s", src); }

// Forgets a closed connection's cancel details. Only stores (async-signal-safe: the abort handler
// closes connections).
void forgetCancelTarget(CancelTarget* target) {
  target->addressLen = 0;
  target->overTls = false;
  target->userFits = false;
  target->hasPassword = false;
  for (char& c : target->password) c = '\0';
  target->keyState.store(CANCEL_KEY_NOT_ASKED);
  target->queriesSent.store(0);
}

// An entry for a new socket: a free one, else a new one at the head. Null when memory ran out.
ClientConn* holdSocket(int sock) {
  ClientConn* conn = connections;
  while (conn != nullptr && conn->sock >= 0) conn = conn->next;
  if (conn == nullptr) {
    conn = (ClientConn*)calloc(1, sizeof(ClientConn));
    if (conn == nullptr) return nullptr;
    conn->sock = -1;
    conn->next = connections;
    connections = conn;
  }
  if (packetStreamInit(&conn->stream) < 0) return nullptr;
  conn->unreadReplies = 0;
  forgetCancelTarget(&conn->cancel);
  conn->sock = sock;
  return conn;
}

void releaseSocket(ClientConn* conn) {
  packetStreamReset(&conn->stream);
  conn->unreadReplies = 0;
  forgetCancelTarget(&conn->cancel);
  conn->sock = -1;
}

// Keeps what a cancel request on the new connection `sock` will need: the server's address, the
// user and the password (or none), and whether TLS carries the connection.
void keepCancelTarget(int sock, const char* user, const char* password) {
  ClientConn* conn = findConnection(sock);
  if (conn == nullptr) return;
  CancelTarget& target = conn->cancel;
  target.addressLen = sizeof target.address;
  if (getpeername(sock, (sockaddr*)&target.address, &target.addressLen) != 0) target.addressLen = 0;
  target.overTls = tlsAttached(sock);
  target.userFits = strlen(user) < sizeof target.user;
  copyCut(target.user, sizeof target.user, user);
  target.hasPassword = password != nullptr && strlen(password) < sizeof target.password;
  if (target.hasPassword) copyCut(target.password, sizeof target.password, password);
}

// The abort-signal disposition the program had before its first open connection, put back when
// the last one closes; the library's handler stays installed while any connection is open.
struct sigaction previousAbortAction;
bool previousAbortSaved = false;
int connectionsWithHandler = 0;  // open connections made since the handler went in

}  // namespace

// ---- Debug output --------------------------------------------------------------------------

void clientDebugPrint(int mask, const char* fmt, ...) {
  if (!(mask & clientDebugMask) || fmt == nullptr) return;
  char text[DEBUG_LINE_SIZE];
  va_list ap;
  va_start(ap, fmt);
  vsnprintf(text, sizeof text, fmt, ap);
  va_end(ap);
  printf("[libnorv] %s", text);
  fflush(stdout);
}

void loadClientDebugLevels(void) {
  // NORV_DEBUG, or the older name when it is unset; the banner names the one read.
  const char* variable = "NORV_DEBUG";
  const char* env = getenv(variable);
  if (env == nullptr) env = getenv(variable = "TALBREN_DEBUG");
  if (env == nullptr) return;
  static const char dashes[] = "-------------------------------------------------------";  // 55
  printf("\n%s\n", dashes);
  printf("%s found. libnorv started with the following:-\n\n", variable);
  static const struct {
    const char* word;
    int bit;
    const char* report;
  } kLevels[] = {
      {"norv_query", CLIENT_DEBUG_QUERY, "Debug level : query\n"},
      {"norv_api", CLIENT_DEBUG_API, "Debug level : api\n"},
      {"norv_malloc", CLIENT_DEBUG_MALLOC, "Debug level : malloc\n"},
  };
  const char* piece = env;
  for (;;) {
    const char* stop = strchr(piece, ':');
    size_t len = stop ? (size_t)(stop - piece) : strlen(piece);
    for (const auto& level : kLevels) {
      if (strlen(level.word) == len && strncmp(level.word, piece, len) == 0) {
        clientDebugMask |= level.bit;
        fputs(level.report, stdout);
      }
    }
    if (stop == nullptr) break;
    piece = stop + 1;
  }
  printf("\n%s\n\n", dashes);
  fflush(stdout);
}

// ---- Error texts and the reply convention ---------------------------------------------------

void setClientError(const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  vsnprintf(clientErrorText, sizeof clientErrorText, fmt, ap);
  va_end(ap);
}

int failConnection(int sock, const char* text) {
  dropConnection(sock);
  copyCut(clientErrorText, sizeof clientErrorText, text);
  return -1;
}

int leadingInt(const char* p, const char* end, const char** after) {
  while (p < end && (*p == ' ' || (*p >= '\t' && *p <= '\r'))) ++p;
  bool negative = false;
  if (p < end && (*p == '-' || *p == '+')) negative = *p++ == '-';
  long long value = 0;
  while (p < end && *p >= '0' && *p <= '9') {
    if (value <= 2147483648LL) value = value * 10 + (*p - '0');
    ++p;
  }
  if (after) *after = p;
  if (negative) value = -value;
  if (value > 2147483647LL) return 2147483647;
  if (value < -2147483648LL) return (int)-2147483648LL;
  return (int)value;
}

void errorLineText(const char* text, int len, char* out, size_t size) {
  const char* colon = (const char*)memchr(text, ':', (size_t)len);
  if (colon == nullptr) {
    copyCut(out, size, "Unknown NORV error");
    return;
  }
  size_t n = (size_t)(text + len - (colon + 1));
  if (n > 0 && colon[n] == '\n') --n;  // colon[n] is the last byte of the text
  if (n > size - 1) n = size - 1;
  memcpy(out, colon + 1, n);
  out[n] = '\0';
}

void takeServerError(int len) {
  errorLineText(wireBuf.payload, len, clientErrorText, sizeof clientErrorText);
}

// ---- Requests and replies ------------------------------------------------------------------

ClientConn* findConnection(int sock) {
  if (sock < 0) return nullptr;
  for (ClientConn* conn = connections; conn != nullptr; conn = conn->next)
    if (conn->sock == sock) return conn;
  return nullptr;
}

int holdsConnection(int sock) { return findConnection(sock) != nullptr; }

int putRequest(int sock, int code, const char* arg, const char* tooLongText, bool sendNow) {
  ClientConn* conn = findConnection(sock);
  if (conn == nullptr) {
    copyCut(clientErrorText, sizeof clientErrorText, GONE_AWAY_TEXT);
    return -1;
  }
  // Any other request would take the reply meant for a statement sent ahead.
  if (sendNow && conn->unreadReplies > 0) {
    copyCut(clientErrorText, sizeof clientErrorText, UNREAD_REPLIES_TEXT);
    return -2;
  }
  size_t argLen = arg ? strlen(arg) : 0;
  // Code, ":", argument and "\n" must fit one packet.
  size_t codeLen = (size_t)snprintf(nullptr, 0, "%d", code);
  if (codeLen + 1 + argLen + 1 > MAX_PACKET) {
    copyCut(clientErrorText, sizeof clientErrorText, tooLongText);
    return -2;
  }
  if (arg)
    formatPacket("%d:%s\n", code, arg);
  else
    formatPacket("%d:\n", code);
  if (packetStreamQueue(&conn->stream, sock) < 0 ||
      (sendNow && packetStreamFlush(&conn->stream, sock) < 0))
    return failConnection(sock, GONE_AWAY_TEXT);
  return 0;
}

int sendRequest(int sock, int code, const char* arg, const char* tooLongText) {
  return putRequest(sock, code, arg, tooLongText, true);
}

int receivePacket(int sock) {
  ClientConn* conn = findConnection(sock);
  if (conn == nullptr) return -1;
  return packetStreamRead(&conn->stream, sock);
}

int sendPacketNow(int sock) {
  ClientConn* conn = findConnection(sock);
  if (conn == nullptr) return -1;
  if (packetStreamQueue(&conn->stream, sock) < 0) return -1;
  return packetStreamFlush(&conn->stream, sock);
}

int readReply(int sock) {
  wireBuf.payload[0] = '\0';
  int len = receivePacket(sock);
  if (len < 1) return failConnection(sock, GONE_AWAY_TEXT);
  return len;
}

int statusCommand(int sock, int code, const char* arg, const char* tooLongText) {
  if (sendRequest(sock, code, arg, tooLongText) < 0) return -1;
  int len = readReply(sock);
  if (len < 0) return -1;
  if (leadingInt(wireBuf.payload, wireBuf.payload + len, nullptr) == STATUS_ERROR) {
    takeServerError(len);
    return -1;
  }
  return 0;
}

// ---- Closing and the abort handler ---------------------------------------------------------

namespace {

// Async-signal-safe output of "[libnorv] <text><number><rest>" on standard output.
void signalSafeDebug(const char* text, int number, const char* rest) {
  if (!(clientDebugMask & CLIENT_DEBUG_API)) return;
  char line[128];
  size_t len = 0;
  auto put = [&](const char* s) {
    while (*s && len < sizeof line) line[len++] = *s++;
  };
  put("[libnorv] ");
  put(text);
  if (number >= 0) {
    char digits[12];
    int n = 0;
    do digits[n++] = (char)('0' + number % 10);
    while ((number /= 10) > 0 && n < 11);
    while (n > 0 && len < sizeof line) line[len++] = digits[--n];
  }
  put(rest);
  writeSignalSafe(STDOUT_FILENO, line, len);
}

// The closing steps of dropConnection, without its debug line (the signal handler writes its
// own, safely).
void closeSocket(int sock) {
  shutDownSocket(sock);
  if (connectionsWithHandler > 0 && --connectionsWithHandler == 0 && previousAbortSaved) {
    sigaction(SIGABRT, &previousAbortAction, nullptr);
    previousAbortSaved = false;
  }
  closeSocketFd(sock);
  ClientConn* conn = findConnection(sock);
  if (conn != nullptr) releaseSocket(conn);
  if (sock == currentSock) currentSock = -1;  // never close a reused descriptor number later
  // The packet layer remembers a socket whose send failed (when a time bound is set); the number
  // is free now and may come back for a new connection.
  (void)takeFailedSendSocket();
}

// Runs on SIGABRT while a connection is open: closes the connection most recently used. Uses only
// async-signal-safe calls.
void abortHandler(int) {
  int saved = errno;
  signalSafeDebug("Hit by pipe signal\n", -1, "");
  int sock = currentSock;
  if (holdsConnection(sock)) {
    signalSafeDebug("Server socket (", sock, ") closed\n");
    closeSocket(sock);
  }
  errno = saved;
}

void installAbortHandler() {
  struct sigaction action;
  memset(&action, 0, sizeof action);
  action.sa_handler = abortHandler;
  sigemptyset(&action.sa_mask);
  struct sigaction replaced;
  if (sigaction(SIGABRT, &action, &replaced) == 0 &&
      !(replaced.sa_handler == abortHandler && !(replaced.sa_flags & SA_SIGINFO))) {
    // The program's own disposition (set before the first connection, or changed by it since):
    // the one to put back when the last connection closes.
    previousAbortAction = replaced;
    previousAbortSaved = true;
  }
  ++connectionsWithHandler;
}

}  // namespace

void dropConnection(int sock) {
  if (!holdsConnection(sock)) return;
  clientDebugPrint(CLIENT_DEBUG_API, "Server socket (%d) closed\n", sock);
  tlsDetach(sock);  // not in closeSocket: the abort handler may not free
  closeSocket(sock);
}

void norvClose(int sock) {
  if (!holdsConnection(sock)) return;
  currentSock = sock;
  formatPacket("%d:\n", REQ_QUIT);
  sendPacketNow(sock);  // after any statements still gathered
  dropConnection(sock);
}

// ---- norvConnect ---------------------------------------------------------------------------

int norvConnect(const char* host) { return norvConnectAs(host, 0, nullptr); }

int norvConnectAs(const char* host, int port, const char* user) {
  return norvConnectWith(host, port, user, nullptr);
}

int norvConnectWith(const char* host, int port, const char* user, const char* password) {
  clientErrorText[0] = '\0';
  setupWireBuf();
  if (!debugLevelsLoaded) {
    debugLevelsLoaded = true;
    loadClientDebugLevels();
  }
  if (host == nullptr) host = "localhost";
  int tlsMode = clientTlsMode();
  if (tlsMode == CLIENT_TLS_UNKNOWN) {
    setClientError("Unknown NORV_TLS value (use require or verify-full)");
    return -1;
  }
  if (port <= 0 && tlsMode != CLIENT_TLS_OFF) port = clientTlsPort();
  if (port <= 0) port = chooseTcpPort();

  char newHostInfo[INFO_TEXT_SIZE];
  snprintf(newHostInfo, sizeof newHostInfo, "%s via TCP/IP", host);
  clientDebugPrint(CLIENT_DEBUG_API, "Server name = %s.  Using TCP sock (%d)\n", host, port);

  int sock = openTcpSocket();
  if (sock < 0) {
    setClientError("Can't create IP socket");
    return -1;
  }
  tlsForget(sock);  // a session the abort handler left on this number is not this connection's
  ClientConn* conn = holdSocket(sock);
  if (conn == nullptr) {
    closeSocketFd(sock);
    setClientError("Out of memory");
    return -1;
  }
  currentSock = sock;
  int rc = connectTcpSocket(sock, host, port);
  if (rc < 0) {
    if (rc == SOCKET_UNKNOWN_HOST) {
      setClientError("Unknown NORV Server Host (%s)", host);
    } else {
      setClientError("Can't connect to NORV server on %s", host);
      perror("Connect");
    }
    closeSocketFd(sock);
    releaseSocket(conn);
    currentSock = -1;
    return -1;
  }
  installAbortHandler();
  clientDebugPrint(CLIENT_DEBUG_API, "Connection socket = %d\n", sock);
  if (tlsMode != CLIENT_TLS_OFF && startClientTls(sock, host, tlsMode) < 0) {
    char reason[ERROR_TEXT_SIZE];
    memcpy(reason, clientErrorText, sizeof reason);
    dropConnection(sock);
    memcpy(clientErrorText, reason, sizeof reason);
    return -1;
  }

  // The greeting: "0:<protocol>:<server version>\n", or the server's refusal.
  int len = readReply(sock);
  if (len < 0) return -1;
  const char* greeting = wireBuf.payload;
  const char* end = greeting + len;
  if (leadingInt(greeting, end, nullptr) == STATUS_ERROR) {
    takeServerError(len);
    dropConnection(sock);
    return -1;
  }
  const char* colon = (const char*)memchr(greeting, ':', (size_t)len);
  if (colon == nullptr) return failConnection(sock, BAD_PACKET_TEXT);
  const char* afterVersion = nullptr;
  int version = leadingInt(colon + 1, end, &afterVersion);
  if (version != WIRE_VERSION) {
    dropConnection(sock);
    setClientError("Protocol mismatch. Server Version = %d Client Version = %d", version,
                   WIRE_VERSION);
    return -1;
  }
  clientDebugPrint(CLIENT_DEBUG_API, "Norv protocol version - API=%d, server=%d\n", WIRE_VERSION,
                   version);
  char newServerInfo[INFO_TEXT_SIZE];
  const char* textColon = (const char*)memchr(afterVersion, ':', (size_t)(end - afterVersion));
  if (textColon != nullptr) {
    clientDebugPrint(CLIENT_DEBUG_API, "Server greeting = '%s'\n", textColon + 1);
    size_t n = (size_t)(end - (textColon + 1));
    if (n > 0 && textColon[n] == '\n') --n;
    if (n > sizeof newServerInfo - 1) n = sizeof newServerInfo - 1;
    memcpy(newServerInfo, textColon + 1, n);
    newServerInfo[n] = '\0';
  } else {
    copyCut(newServerInfo, sizeof newServerInfo, "Error in server handshake!");
  }
  protoInfo = version;
  memcpy(serverInfo, newServerInfo, sizeof serverInfo);
  memcpy(hostInfo, newHostInfo, sizeof hostInfo);

  // The user line.
  if (user == nullptr) user = getenv("USER");
  if (user == nullptr) user = "Norv";
  if (strlen(user) + 1 > MAX_PACKET) {
    dropConnection(sock);
    setClientError("User name too long");
    return -1;
  }
  char found[PASSWORD_SIZE];
  if (password == nullptr) password = findPassword(host, port, user, found);
  if (password != nullptr) {
    int proven = loginWithPassword(sock, user, password);
    if (proven == 0) keepCancelTarget(sock, user, password);
    memset(found, 0, sizeof found);
    return proven < 0 ? -1 : sock;
  }
  formatPacket("%s\n", user);
  if (sendPacketNow(sock) < 0) return failConnection(sock, GONE_AWAY_TEXT);
  len = readReply(sock);
  if (len < 0) return -1;
  if (leadingInt(wireBuf.payload, wireBuf.payload + len, nullptr) == STATUS_ERROR) {
    takeServerError(len);
    dropConnection(sock);
    return -1;
  }
  keepCancelTarget(sock, user, nullptr);
  return sock;
}

// ---- Accessors -----------------------------------------------------------------------------

const char* norvGetErrorText(char* buffer) {
  if (buffer == nullptr) return clientErrorText;
  strncpy(buffer, clientErrorText, ERROR_TEXT_SIZE);
  buffer[ERROR_TEXT_SIZE - 1] = '\0';
  return buffer;
}

int norvGetProtoInfo(void) { return protoInfo; }

const char* norvGetHostInfo(void) { return hostInfo; }

const char* norvGetServerInfo(void) { return serverInfo; }
