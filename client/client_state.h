// client/client_state.h -- the client library's process-wide state and the helpers its calls share.
//
// Internal to libnorv; programs use only client/norv.h. Everything here has hidden visibility in
// the shared library.
//
// Invariants:
//   (1) clientErrorText, hostInfo and serverInfo are always NUL-terminated and never written past
//       their size: every copy into them is cut to fit.
//   (2) A reply is parsed only within the bytes receivePacket returned; nothing is read past them.
//   (3) A call that loses the connection, or finds a reply it cannot parse, closes the socket with
//       dropConnection before it returns -1, so the caller never talks on a desynchronised stream.
//   (4) The library closes and writes to only the sockets it holds (holdsConnection): a call on a
//       dropped connection reports GONE_AWAY_TEXT and leaves the descriptor number alone.
#ifndef NORV_CLIENT_CLIENT_STATE_H
#define NORV_CLIENT_CLIENT_STATE_H

#include <sys/socket.h>

#include <atomic>

#include "client/norv.h"
#include "common/packet_stream.h"
#include "common/protocol.h"  // WIRE_VERSION, DEFAULT_TCP_PORT, the REQ_ command codes

// Debug levels, switched on by words of NORV_DEBUG (or TALBREN_DEBUG when that is unset).
enum ClientDebugLevel : int {
  CLIENT_DEBUG_QUERY = 1,   // "norv_query": query texts sent
  CLIENT_DEBUG_API = 2,     // "norv_api": calls, connection steps, socket closing
  CLIENT_DEBUG_MALLOC = 4,  // "norv_malloc": result structures allocated and released
};

enum {
  ERROR_TEXT_SIZE = 160,  // bytes of clientErrorText, terminator included
  INFO_TEXT_SIZE = 80,    // bytes of hostInfo and serverInfo, terminator included
  DESC_VALUES = 6,        // values of one field-description row
};

// Status values of reply lines.
enum { STATUS_ERROR = -1, STATUS_END = -100, VALUE_NULL = -2 };

extern char clientErrorText[ERROR_TEXT_SIZE];
extern char hostInfo[INFO_TEXT_SIZE];
extern char serverInfo[INFO_TEXT_SIZE];
extern int protoInfo;
extern int currentSock;
extern int clientDebugMask;

enum {
  PASSWORD_SIZE = 1024,    // bytes of a password from ~/.norvpass, terminator included
  CANCEL_USER_SIZE = 256,  // bytes of the user name kept for a cancel request, terminator included
  CANCEL_KEY_SIZE = 64,    // bytes of a connection's cancel key, terminator included
};

// Where the connection's cancel key stands (norvEnableCancel asks for it).
enum CancelKeyState : int {
  CANCEL_KEY_NOT_ASKED = 0,
  CANCEL_KEY_KNOWN,    // `key` holds it
  CANCEL_KEY_REFUSED,  // the server does not know the command (or sent no key)
};

// What a cancel request needs of a connection, filled in while the connection is set up (before
// the program has its socket) except for the key and the statement count, which the connection's
// own calls publish through the atomics, so that norvCancel may read them from another thread.
struct CancelTarget {
  sockaddr_storage address;  // the server's address as connected
  socklen_t addressLen;      // 0: unknown (the cancel is refused)
  bool overTls;
  bool userFits;  // false: the name is longer than `user` holds
  char user[CANCEL_USER_SIZE];
  bool hasPassword;
  char password[PASSWORD_SIZE];
  char key[CANCEL_KEY_SIZE];      // valid once keyState is CANCEL_KEY_KNOWN
  std::atomic<int> keyState;      // a CancelKeyState
  std::atomic<long> queriesSent;  // Query packets the connection has sent
};

// A connection the library holds: its socket (-1 for a free entry), its buffered stream, the
// number of statements sent ahead with norvSendQuery whose replies are still unread and what a
// cancel request needs.
struct ClientConn {
  int sock;
  PacketStream stream;
  int unreadReplies;
  CancelTarget cancel;
  ClientConn* next;
};

// ---- TLS and passwords (tls_connect.cpp, password_source.cpp, scram_login.cpp) ----

enum ClientTlsMode : int {
  CLIENT_TLS_OFF = 0,
  CLIENT_TLS_REQUIRE,      // NORV_TLS=require: encrypted, the certificate not checked
  CLIENT_TLS_VERIFY_FULL,  // NORV_TLS=verify-full: chain and host name checked
  CLIENT_TLS_UNKNOWN,      // any other value: the connect fails
};

// The mode NORV_TLS asks for.
int clientTlsMode(void);
// NORV_TLS_PORT, the port a TLS connection goes to when the program names none; 0 when unset.
int clientTlsPort(void);
// The TLS handshake on the connected `sock` to `host`. 0, or -1 with the error text set (the
// socket is left to the caller).
int startClientTls(int sock, const char* host, int mode);

// The password for `user` at `host`:`port` when the program gave none: NORV_PASSWORD, else the
// matching line of ~/.norvpass copied into `buffer` (PASSWORD_SIZE bytes). Null when neither has
// one.
const char* findPassword(const char* host, int port, const char* user, char* buffer);

// The packet exchange a login runs on: the library's own connection, or the bare socket of a
// cancel request (which keeps off the library's shared state).
struct LoginChannel {
  // Sends `text` as one packet: 0, or -1 when the connection failed.
  virtual int send(const char* text) = 0;
  // The next packet: its length (1 or more) with *text pointing at its NUL-terminated bytes, or
  // -1 when none came.
  virtual int receive(const char** text) = 0;

 protected:
  ~LoginChannel() = default;
};

// Sends the user line with a SCRAM-SHA-256 offer and runs the exchange with `password`. 0 once
// the server has accepted (and proven itself), or -1 with the reason in `reason`
// (ERROR_TEXT_SIZE bytes); the channel is left to the caller.
int proveLogin(LoginChannel& channel, const char* user, const char* password, char* reason);

// proveLogin on the library's connection `sock`: -1 with the error text set and the connection
// dropped.
int loginWithPassword(int sock, const char* user, const char* password);

// The text of an error line of `len` bytes by the reply convention (after the first ":", without
// one trailing "\n"; "Unknown NORV error" without ":"), into `out` of `size` bytes, cut to fit.
void errorLineText(const char* text, int len, char* out, size_t size);

// Fixed error texts.
extern const char* const GONE_AWAY_TEXT;       // "NORV server has gone away"
extern const char* const BAD_PACKET_TEXT;      // "Bad packet received from server"
extern const char* const UNREAD_REPLIES_TEXT;  // a request refused while replies are unread
extern const char* const QUERY_TOO_LONG_TEXT;  // "Query too long for one packet"

// Prints "[libnorv] <text>" on standard output when `mask` shares a bit with clientDebugMask.
void clientDebugPrint(int mask, const char* fmt, ...) __attribute__((format(printf, 2, 3)));

// Reads NORV_DEBUG (TALBREN_DEBUG when it is unset) into clientDebugMask and reports the levels
// found.
void loadClientDebugLevels(void);

// Shuts down and closes `sock` and puts back the abort-signal handler norvConnect replaced.
// A socket the library does not hold (never connected, or already dropped) is left alone.
void dropConnection(int sock);

// Whether `sock` is a connection the library opened and has not closed yet. Calls on any other
// socket fail with GONE_AWAY_TEXT and never touch the descriptor, which may by now belong to
// something else of the program.
int holdsConnection(int sock);

// The entry of a connection the library holds, or null.
ClientConn* findConnection(int sock);

// Sets clientErrorText from a format, cut to fit.
void setClientError(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

// dropConnection, then clientErrorText = `text`. Returns -1.
int failConnection(int sock, const char* text);

// Leading-integer conversion of the text in [p, end): optional blanks, an optional sign, digits
// (saturating at the int range). *after (if given) is set to the first byte after the digits.
int leadingInt(const char* p, const char* end, const char** after);

// Reply convention for an error line of `len` bytes in wireBuf.payload: the text after the first
// ":" without one trailing "\n" becomes clientErrorText, or "Unknown NORV error" without ":".
void takeServerError(int len);

// Sends "%d:%s\n" (or "%d:\n" when `arg` is null). Returns 0; -1 after failConnection with
// GONE_AWAY_TEXT when the send fails or the library holds no such connection; -2 with `tooLongText`
// in clientErrorText, nothing sent and the connection kept, when the request would not fit one
// packet.
int sendRequest(int sock, int code, const char* arg, const char* tooLongText);

// sendRequest with the choice of sending now or leaving the packet gathered with others until a
// read needs the replies or enough bytes have collected (sendNow false: a statement sent ahead,
// allowed while replies are unread). Same results.
int putRequest(int sock, int code, const char* arg, const char* tooLongText, bool sendNow);

// The next packet from the server on `sock` into wireBuf.payload, after whatever is still
// gathered for sending: readPacket's results, -1 also for a socket the library does not hold.
// Drops nothing.
int receivePacket(int sock);

// Sends the packet formatted in wireBuf.payload now, after whatever is gathered. 0 or -1.
int sendPacketNow(int sock);

// Reads one reply packet. Returns its length (1 or more), or -1 after failConnection with
// GONE_AWAY_TEXT when no packet came.
int readReply(int sock);

// One request answered by one status line: sends "%d:%s\n" with `code` and `arg` (refused with
// `tooLongText` as sendRequest does), reads the reply and turns an error line into
// clientErrorText. 0 on success, -1 on any failure.
int statusCommand(int sock, int code, const char* arg, const char* tooLongText);

// Reads row packets up to the end line, each parsed into `expected` values. With `noNulls` a
// NULL value makes the row malformed. Returns the row count with the list in *rows, or -1 (rows
// read so far released): an error line (text by the reply convention, connection kept), a lost
// connection or a malformed row (connection dropped, GONE_AWAY_TEXT or BAD_PACKET_TEXT).
int readRows(int sock, int expected, int noNulls, RowNode** rows);

// Releases a list of rows with every value, logging each row at the malloc level.
void freeRows(RowNode* rows);

// Releases raw field-description rows once they have become NorvField entries: the same release
// without the per-row lines, which belong to the rows of a result handle.
void freeDescriptionRows(RowNode* rows);

// Turns field-description rows into NorvField entries. Returns the count with the list in
// *fields, or -1 when memory ran out (nothing built is kept; the rows are untouched).
int rowsToFields(const RowNode* rows, NorvField** fields);

// Releases a list of field descriptions.
void freeFields(NorvField* fields);

// A zeroed result handle, or null when memory ran out.
NorvResult* allocResult(void);

// Highest field count a result header may announce: each value of a row takes at least two
// bytes ("0:"), so a row packet cannot hold more.
enum { MAX_RESULT_FIELDS = 16384 };

#endif
