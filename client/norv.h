/* client/norv.h -- public interface of libnorv, the client library of the Norv database server.
 *
 * Usable from C and C++. A program connects with norvConnect(), selects a database with
 * norvSelectDB(), sends statements with norvQuery() and walks SELECT results through the result
 * handle of norvStoreResult(); norvClose() ends the connection. Every call that can fail returns
 * -1 (or a null handle) and leaves a one-line reason for norvGetErrorText().
 *
 * The library keeps its state process-wide (one packet buffer, one error text, one pending
 * result) and is not thread-safe. One request is outstanding at a time in the whole process,
 * except for statements sent ahead on one connection with norvSendQuery (below). norvCancel is
 * the one call made for another thread (or a signal handler) while a statement runs.
 *
 * Minimal use:
 *
 *   int sock = norvConnect(NULL);                        (NULL means "localhost")
 *   if (sock < 0) { fprintf(stderr, "%s\n", norvGetErrorText(NULL)); return 1; }
 *   if (norvSelectDB(sock, "test") < 0 || norvQuery(sock, "select a, b from t") < 0) ...
 *   NorvResult* res = norvStoreResult();
 *   char** row;
 *   while ((row = norvFetchRow(res)) != NULL) ...        (row[i] is NULL for an SQL NULL)
 *   norvFreeResult(res);
 *   norvClose(sock);
 *
 * Environment: NORV_TCP_PORT chooses the server port (default 4333, or the "norv"/"tcp" entry of
 * the services database); USER is the user name sent to the server ("Norv" when unset);
 * NORV_DEBUG with the words norv_query, norv_api, norv_malloc (":"-separated) switches on the
 * library's debug lines "[libnorv] ..." on standard output (TALBREN_DEBUG, the older name, is read
 * when NORV_DEBUG is unset).
 */
#ifndef NORV_CLIENT_NORV_H
#define NORV_CLIENT_NORV_H

#include <stddef.h>

#if defined(__GNUC__)
#define NORV_API __attribute__((visibility("default")))
#else
#define NORV_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Version of the library (the release it belongs to). */
#define NORV_LIB_VERSION_MAJOR 1
#define NORV_LIB_VERSION_MINOR 0
#define NORV_LIB_VERSION_PATCH 16
#define NORV_LIB_VERSION_TEXT "1.0.16"

/* Longest statement text (bytes) that one request packet carries; longer ones are refused
 * without being sent. */
#define NORV_MAX_STATEMENT 32765

/* Field types of NorvField.type. */
enum { TYPE_INT = 1, TYPE_CHAR = 2, TYPE_REAL = 3 };

/* Bits of NorvField.flags. */
enum { FLAG_NOT_NULL = 1, FLAG_PRIMARY_KEY = 2 };

/* One result row: `count` values, each a NUL-terminated text or NULL for an SQL NULL.
 * Numbers arrive in the decimal text form the server wrote. */
typedef struct RowNode {
  int count;
  char** values;
  struct RowNode* next;
} RowNode;

/* Description of one result field. */
typedef struct NorvField {
  char* name;             /* field name */
  char* table;            /* table (or alias) the field belongs to */
  int type;               /* TYPE_INT, TYPE_CHAR or TYPE_REAL */
  int length;             /* field length in bytes as defined in the table */
  int flags;              /* FLAG_NOT_NULL | FLAG_PRIMARY_KEY */
  struct NorvField* next; /* next description, NULL after the last */
} NorvField;

/* A result handle, owned by the caller until norvFreeResult(). */
typedef struct NorvResult {
  RowNode* queryData;     /* first row, NULL when there are none */
  RowNode* cursor;        /* row the next norvFetchRow() returns */
  NorvField* fieldData;   /* first field description */
  NorvField* fieldCursor; /* description the next norvFetchField() returns */
  int numRows;            /* number of rows */
  int numFields;          /* number of field descriptions */
} NorvResult;

/* ---- Connection ---------------------------------------------------------------------------- */

/* Connects to the server on `host` (a name or a dotted address; NULL means "localhost"), checks
 * its protocol version and sends the user name. Returns the connected socket (0 or more), or -1
 * with the reason in the error text ("Can't connect to NORV server on %s", "Protocol mismatch.
 * ...", the server's refusal such as "Too many connections", ...).
 * While any connection is open, the library handles the abort signal (SIGABRT) by closing the
 * connection most recently used; the disposition the program had before is put back when the last
 * open connection closes. */
NORV_API int norvConnect(const char* host);

/* norvConnect with a chosen port and user name. A port of 0 or less means the usual choice
 * (NORV_TCP_PORT, else the "norv"/"tcp" services entry, else 4333); a NULL user means USER, or
 * "Norv" when that is unset. norvConnect(host) is norvConnectAs(host, 0, NULL). */
NORV_API int norvConnectAs(const char* host, int port, const char* user);

/* norvConnectAs with a password, proven to the server without sending it (SCRAM-SHA-256). A NULL
 * password means NORV_PASSWORD, else the matching "host:port:user:password" line of ~/.norvpass
 * (read only when its mode is 0600 or stricter), else none; norvConnectAs takes it from the same
 * places. Without one a user the server lists is refused ("Password required"). With NORV_TLS set
 * to "require" or "verify-full" (checking the chain against NORV_TLS_CA and the host name), every
 * connect speaks TLS, to NORV_TLS_PORT when no port is given. */
NORV_API int norvConnectWith(const char* host, int port, const char* user, const char* password);

/* Tells the server Quit and closes the socket. No reply is read. */
NORV_API void norvClose(int sock);

/* With a buffer of at least 160 bytes: copies the last error text into it, padded with zero
 * bytes to 160, and returns it. With NULL: returns the library's own error text (valid until the
 * next call). */
NORV_API const char* norvGetErrorText(char* buffer);

/* Details of the last successful handshake: the protocol version of the server, "<host> via
 * TCP/IP", and the server's version text. */
NORV_API int norvGetProtoInfo(void);
NORV_API const char* norvGetHostInfo(void);
NORV_API const char* norvGetServerInfo(void);

/* ---- Queries and results ------------------------------------------------------------------- */

/* Makes `db` the connection's database. 0 when the server accepted it, -1 otherwise (a refused
 * database leaves the earlier selection in force). */
NORV_API int norvSelectDB(int sock, const char* db);

/* Sends one SQL statement. 0 on success, -1 on error. A SELECT's whole answer is read at once
 * and becomes the pending result, which replaces (and releases) a pending result that was never
 * stored; statements without rows leave the pending result as it is. */
NORV_API int norvQuery(int sock, const char* query);

/* Statements sent ahead. norvSendQuery sends a statement without waiting for its reply (0, or -1:
 * the statement is too long for one packet and was not sent, or the connection is gone);
 * statements are gathered and leave in large writes. norvReadReply reads the reply of the oldest
 * statement still unanswered and returns what norvQuery would have returned for it, a SELECT's
 * answer becoming the pending result (-1 with "No statement sent ahead awaits its reply" when
 * there is none). norvUnreadReplies tells how many replies are still to be read.
 *
 * While replies are unread, the connection takes only norvSendQuery, norvReadReply and norvClose;
 * other calls on it fail with "Replies of statements sent ahead are still unread" and send
 * nothing. Replies that arrive while the library is still sending are taken into memory, so the
 * two ends never block each other; keep the number in flight bounded (a few thousand short
 * statements, fewer SELECTs with large answers) so that this memory stays small.
 *
 *   for (each statement) {
 *     if (norvUnreadReplies(sock) >= 1000 && norvReadReply(sock) < 0) ...   (the oldest failed)
 *     if (norvSendQuery(sock, text) < 0) ...
 *   }
 *   while (norvUnreadReplies(sock) > 0) if (norvReadReply(sock) < 0) ...
 */
NORV_API int norvSendQuery(int sock, const char* query);
NORV_API int norvReadReply(int sock);
NORV_API int norvUnreadReplies(int sock);

/* Moves the pending result into a new handle. NULL when nothing is pending (or memory ran out,
 * in which case the result stays pending). */
NORV_API NorvResult* norvStoreResult(void);

/* The value array of the next row (its `count` is the handle's numFields), or NULL after the
 * last row. The array belongs to the handle. */
NORV_API char** norvFetchRow(NorvResult* result);

/* The next field description, or NULL after the last. It belongs to the handle. */
NORV_API NorvField* norvFetchField(NorvResult* result);

/* Sets the row (field) cursor to the 0-based position; at or past the end the next fetch
 * returns NULL. */
NORV_API void norvDataSeek(NorvResult* result, int position);
NORV_API void norvFieldSeek(NorvResult* result, int position);

/* Releases a handle and everything it holds. NULL is ignored. */
NORV_API void norvFreeResult(NorvResult* result);

/* ---- Cancelling a running statement ------------------------------------------------------- */

/* Makes the statements of `sock` cancellable: fetches the connection's cancel key from the
 * server (one request and its reply; nothing is sent when the server has already answered it on
 * this connection). 0, or -1
 * with the reason in the error text: "The server cannot cancel statements" for a server without
 * the feature (the connection stays usable), or the usual failures of a request (refused while
 * replies of statements sent ahead are unread). Call it once after connecting, before the
 * statements that may need stopping. */
NORV_API int norvEnableCancel(int sock);

/* Asks the server to stop the statement now running on `sock`: the one sent last with norvQuery
 * or norvSendQuery. The request goes over a second connection to the same server as the same
 * user (with the same password, when one was used), which is closed again; `sock` itself is
 * never written to. 0 when the server took the request, which says nothing of whether a
 * statement stopped: a stopped statement's own call fails with "Statement cancelled" (and its
 * changes are taken back), one that has already ended is not touched, and the connection stays
 * in step either way. -1 when the request could not be delivered, with the reason written to
 * `reason` (NULL, or at least 160 bytes): "Cancel is not enabled on this connection" (no
 * successful norvEnableCancel), "The server cannot cancel statements", "Cancel is not available
 * over TLS", or the second connection's failure or refusal.
 *
 * The library's error text and packet buffer are left alone, so the call may run on another
 * thread while the connection's thread waits in norvQuery or norvReadReply, or in a signal
 * handler that interrupted that wait; without a password it makes only async-signal-safe system
 * calls (with one, the password exchange also computes its hashes and formats its messages). It
 * must not overlap norvConnect, norvEnableCancel or norvClose of the same process on another
 * thread. Each of its waits is bounded (10 seconds). */
NORV_API int norvCancel(int sock, char* reason);

/* ---- Values kept apart from the statement ------------------------------------------------ */

/* Kinds of NorvValue.kind. */
enum { NORV_VALUE_NULL = 0, NORV_VALUE_INT = 1, NORV_VALUE_REAL = 2, NORV_VALUE_TEXT = 3 };

/* One value for a "?" placeholder: its kind and the member that kind reads. */
typedef struct NorvValue {
  int kind;         /* NORV_VALUE_NULL, _INT, _REAL or _TEXT */
  long long asInt;  /* INT: -2147483648 to 2147483647 */
  double asReal;    /* REAL: any value but NaN; the infinities are written so that they overflow */
  const char* text; /* TEXT: NUL-terminated bytes (a text value cannot hold a NUL) */
} NorvValue;

/* Writes `text` as a text literal: in quotes, "'" and "\" after a backslash, newline, carriage
 * return, tab and backspace as \n, \r, \t and \b, every other byte as itself. Returns the
 * literal's length in bytes; it is written, with a terminating NUL, only when `size` is larger
 * than that (so size 0 measures). -1 for a NULL text. */
NORV_API long norvEscapeText(const char* text, char* out, size_t size);

/* Writes `statement` into `out` with each "?" outside quoted literals and "#" comments replaced
 * by the literal of the next of the `count` values (text escaped as norvEscapeText does, INT in
 * decimal, REAL with the fewest digits that read back to the same double and always a ".", NULL
 * as NULL; a blank is put between a literal and a neighbour it would otherwise run into). Returns
 * the length written (the text is NUL-terminated), or -1 with the reason in the error text: a
 * count that differs from the placeholders, an unterminated quoted literal, an INT out of range,
 * a NaN, an unknown kind, a NULL text, or a result of `size` bytes or more. */
NORV_API long norvFormatQuery(char* out, size_t size, const char* statement,
                              const NorvValue* values, int count);

/* norvFormatQuery into a statement of at most NORV_MAX_STATEMENT bytes, then norvQuery. A
 * refused statement is -1 before anything is sent, and the connection stays as it was. The
 * values only ever become literals: none can end a literal, start a comment or add a token. */
NORV_API int norvQueryValues(int sock, const char* statement, const NorvValue* values, int count);

/* ---- Catalog and administration ------------------------------------------------------------ */

/* Listings as result handles (release with norvFreeResult), or NULL on failure. The database and
 * table listings have one CHAR field ("Database" or "Table" of table "Norv Catalog"); the field
 * listing has no rows and one description per field of `table` in the selected database. None of
 * them touches the pending result. */
NORV_API NorvResult* norvListDBs(int sock);
NORV_API NorvResult* norvListTables(int sock);
NORV_API NorvResult* norvListFields(int sock, const char* table);

/* Administrative commands (the server allows them only to its administrator on its own host).
 * 0 on success, -1 with the reason in the error text. After a successful norvShutdown the server
 * has closed the connection. */
NORV_API int norvCreateDB(int sock, const char* db);
NORV_API int norvDropDB(int sock, const char* db);
NORV_API int norvShutdown(int sock);
NORV_API int norvReloadAcl(int sock);

#ifdef __cplusplus
}
#endif

#endif
