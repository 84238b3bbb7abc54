// client/cancel.cpp -- norvEnableCancel, which fetches a connection's cancel key, and
// norvCancel: stopping the statement the connection is running, from a second connection of the
// same user.
//
// norvCancel may run on another thread while the connection's own thread waits for the reply, or
// in a signal handler that interrupted that wait. So it reads only what the connection published
// when it was set up and the two atomics of its CancelTarget, and does its own packet exchange on
// a bare socket with a buffer on the stack: no wireBuf, no error text of the library, no memory
// from the heap, no name lookup. Every wait is bounded by CANCEL_WAIT_MS.
#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/socket.h>

#include "client/client_state.h"
#include "common/mono_clock.h"
#include "common/packet.h"
#include "common/socket_io.h"

namespace {

const char* const CANCEL_REFUSED_TEXT = "The server cannot cancel statements";

const long long CANCEL_WAIT_MS = 10000;  // bound on each step of the cancel connection

enum { CANCEL_PACKET_SIZE = 4096 };  // payload bytes of the longest packet the exchange takes

// The cancel connection: whole packets sent and received on a bare socket before a deadline.
class CancelChannel final : public LoginChannel {
 public:
  explicit CancelChannel(int sock) : sock_(sock), deadlineMs_(nowMs() + CANCEL_WAIT_MS) {}

  int send(const char* text) override {
    char packet[4 + CANCEL_PACKET_SIZE];
    size_t len = strlen(text);
    if (len > CANCEL_PACKET_SIZE) return -1;
    for (int byteIdx = 0; byteIdx < 4; ++byteIdx)
      packet[byteIdx] = (char)((len >> (8 * byteIdx)) & 0xff);
    for (size_t byteIdx = 0; byteIdx < len; ++byteIdx) packet[4 + byteIdx] = text[byteIdx];
    return moveAll(packet, 4 + len, true) ? 0 : -1;
  }

  int receive(const char** text) override {
    unsigned char prefix[4];
    if (!moveAll((char*)prefix, sizeof prefix, false)) return -1;
    size_t len = (size_t)prefix[0] | (size_t)prefix[1] << 8 | (size_t)prefix[2] << 16 |
                 (size_t)prefix[3] << 24;
    if (len == 0 || len > CANCEL_PACKET_SIZE || !moveAll(packet_, len, false)) return -1;
    packet_[len] = '\0';
    *text = packet_;
    return (int)len;
  }

 private:
  // Sends (or receives) exactly `len` bytes. False when the peer ended, the socket failed or the
  // deadline passed.
  bool moveAll(char* bytes, size_t len, bool sending) {
    size_t done = 0;
    while (done < len) {
      ssize_t n = sending ? sendNoWait(sock_, bytes + done, len - done)
                          : receiveNoWait(sock_, bytes + done, len - done);
      if (n > 0) {
        done += (size_t)n;
      } else if (n != SOCKET_WOULD_BLOCK ||
                 waitForSocket(sock_, sending ? POLLOUT : POLLIN, deadlineMs_) <= 0) {
        return false;
      }
    }
    return true;
  }

  int sock_;
  long long deadlineMs_;
  char packet_[CANCEL_PACKET_SIZE + 1];
};

// Appends `text` to the NUL-terminated text in `out` of `size` bytes, cut to fit. Plain stores,
// unlike snprintf, so that a signal handler may build the requests.
void appendText(char* out, size_t size, const char* text) {
  size_t at = strlen(out);
  while (*text != '\0' && at + 1 < size) out[at++] = *text++;
  out[at] = '\0';
}

void appendNumber(char* out, size_t size, long number) {
  char digits[24];
  int n = 0;
  do digits[n++] = (char)('0' + number % 10);
  while ((number /= 10) > 0 && n < 23);
  char text[24];
  for (int digitIdx = 0; digitIdx < n; ++digitIdx) text[digitIdx] = digits[n - 1 - digitIdx];
  text[n] = '\0';
  appendText(out, size, text);
}

// A failure: its reason into `reason`, and -1.
int refuseCancel(char* reason, const char* text) {
  reason[0] = '\0';
  appendText(reason, ERROR_TEXT_SIZE, text);
  return -1;
}

// Connects a new socket to the connection's server before the deadline: the socket, or -1.
int connectCancelSocket(const CancelTarget& target) {
  int sock = socket(target.address.ss_family, SOCK_STREAM, 0);
  if (sock < 0) return -1;
  tuneTcpSocket(sock);
  int flags = fcntl(sock, F_GETFL);
  bool connected = flags >= 0 && fcntl(sock, F_SETFL, flags | O_NONBLOCK) == 0;
  if (connected && connect(sock, (const sockaddr*)&target.address, target.addressLen) != 0) {
    connected = false;
    if (errno == EINPROGRESS &&
        (waitForSocket(sock, POLLOUT, nowMs() + CANCEL_WAIT_MS) & POLLOUT) != 0) {
      int error = 0;
      socklen_t size = sizeof error;
      connected = getsockopt(sock, SOL_SOCKET, SO_ERROR, &error, &size) == 0 && error == 0;
    }
  }
  if (!connected) {
    closeSocketFd(sock);
    return -1;
  }
  return sock;
}

// The greeting and the handshake as the user of the connection. 0, or -1 with the reason.
int logIn(CancelChannel& channel, const CancelTarget& target, char* reason) {
  const char* reply = nullptr;
  int len = channel.receive(&reply);
  if (len < 1) return refuseCancel(reason, GONE_AWAY_TEXT);
  if (leadingInt(reply, reply + len, nullptr) == STATUS_ERROR) {
    errorLineText(reply, len, reason, ERROR_TEXT_SIZE);
    return -1;
  }
  const char* colon = (const char*)memchr(reply, ':', (size_t)len);
  if (colon == nullptr || leadingInt(colon + 1, reply + len, nullptr) != WIRE_VERSION)
    return refuseCancel(reason, BAD_PACKET_TEXT);
  if (target.hasPassword) return proveLogin(channel, target.user, target.password, reason);
  char userLine[CANCEL_USER_SIZE + 1] = "";
  appendText(userLine, sizeof userLine, target.user);
  appendText(userLine, sizeof userLine, "\n");
  if (channel.send(userLine) < 0 || (len = channel.receive(&reply)) < 1)
    return refuseCancel(reason, GONE_AWAY_TEXT);
  if (leadingInt(reply, reply + len, nullptr) == STATUS_ERROR) {
    errorLineText(reply, len, reason, ERROR_TEXT_SIZE);
    return -1;
  }
  return 0;
}

}  // namespace

int norvCancel(int sock, char* reasonBuffer) {
  char ownReason[ERROR_TEXT_SIZE];
  char* reason = reasonBuffer != nullptr ? reasonBuffer : ownReason;
  reason[0] = '\0';
  ClientConn* conn = findConnection(sock);
  if (conn == nullptr) return refuseCancel(reason, GONE_AWAY_TEXT);
  const CancelTarget& target = conn->cancel;
  int keyState = target.keyState.load();
  if (keyState == CANCEL_KEY_REFUSED) return refuseCancel(reason, CANCEL_REFUSED_TEXT);
  if (keyState != CANCEL_KEY_KNOWN)
    return refuseCancel(reason, "Cancel is not enabled on this connection");
  if (target.overTls) return refuseCancel(reason, "Cancel is not available over TLS");
  if (target.addressLen == 0 || !target.userFits)
    return refuseCancel(reason, "Cancel is not available on this connection");
  char request[CANCEL_KEY_SIZE + 40] = "";
  appendNumber(request, sizeof request, REQ_CANCEL);
  appendText(request, sizeof request, ":");
  appendText(request, sizeof request, target.key);
  appendText(request, sizeof request, " ");
  appendNumber(request, sizeof request, target.queriesSent.load());
  appendText(request, sizeof request, "\n");

  int cancelSock = connectCancelSocket(target);
  if (cancelSock < 0) return refuseCancel(reason, "Can't connect to NORV server to cancel");
  CancelChannel channel(cancelSock);
  int rc = logIn(channel, target, reason);
  if (rc == 0) {
    const char* reply = nullptr;
    int len = 0;
    if (channel.send(request) < 0 || (len = channel.receive(&reply)) < 1) {
      rc = refuseCancel(reason, GONE_AWAY_TEXT);
    } else if (leadingInt(reply, reply + len, nullptr) == STATUS_ERROR) {
      errorLineText(reply, len, reason, ERROR_TEXT_SIZE);
      rc = -1;
    }
    char quit[8] = "";
    appendNumber(quit, sizeof quit, REQ_QUIT);
    appendText(quit, sizeof quit, ":\n");
    channel.send(quit);
  }
  shutDownSocket(cancelSock);
  closeSocketFd(cancelSock);
  return rc;
}

int norvEnableCancel(int sock) {
  clientErrorText[0] = '\0';
  currentSock = sock;
  ClientConn* conn = findConnection(sock);
  // Either answer stays true for the connection's lifetime: ask once.
  int known = conn != nullptr ? conn->cancel.keyState.load() : CANCEL_KEY_NOT_ASKED;
  if (known == CANCEL_KEY_KNOWN) return 0;
  if (known == CANCEL_KEY_REFUSED) {
    setClientError("%s", CANCEL_REFUSED_TEXT);
    return -1;
  }
  if (sendRequest(sock, REQ_CANCEL_KEY, nullptr, QUERY_TOO_LONG_TEXT) < 0) return -1;
  int len = readReply(sock);
  if (len < 0) return -1;
  // "1:<key>\n"; a server without the command answers an error line instead.
  const char* text = wireBuf.payload;
  const char* colon = (const char*)memchr(text, ':', (size_t)len);
  size_t keyLen = colon != nullptr ? strcspn(colon + 1, "\r\n") : 0;
  CancelTarget& target = conn->cancel;
  if (leadingInt(text, text + len, nullptr) != 1 || keyLen == 0 || keyLen >= sizeof target.key) {
    target.keyState.store(CANCEL_KEY_REFUSED);
    setClientError("%s", CANCEL_REFUSED_TEXT);
    return -1;
  }
  memcpy(target.key, colon + 1, keyLen);
  target.key[keyLen] = '\0';
  target.keyState.store(CANCEL_KEY_KNOWN);  // publishes the key to norvCancel
  return 0;
}
