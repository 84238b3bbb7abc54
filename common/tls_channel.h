// common/tls_channel.h -- TLS sessions over connected sockets, and the byte channel every
// connection's bytes pass through: the socket itself, or the TLS session attached to it.
//
// A session is attached to a socket number; from then on channelReceive and channelSend on that
// socket move plaintext through it, and the packet layer (conn_buffers, packet_stream) never
// learns which kind of connection it serves. Sessions move bytes through socket_io's calls
// (never raising SIGPIPE) and never wait: a call that needs the peer first returns
// SOCKET_WOULD_BLOCK, and channelEvents says which poll() events will let it go on. The
// handshake runs inside the first receive or send (the server side) or in tlsConnectWaiting
// (the client side). TLS 1.2 is the lowest version either side accepts.
#ifndef NORV_COMMON_TLS_CHANNEL_H
#define NORV_COMMON_TLS_CHANNEL_H

#include <stddef.h>
#include <sys/types.h>

// libnorv links this file and stays free of the C++ library: reasons come back in a buffer.
enum { TLS_ERROR_TEXT_SIZE = 256 };  // bytes of a reason, terminator included

struct TlsContext;  // certificates, keys and the verification rules of one side

// The server's context from a PEM certificate chain and its key. Null, with the reason in
// `error` (TLS_ERROR_TEXT_SIZE bytes), when either cannot be used.
TlsContext* tlsServerContext(const char* certFile, const char* keyFile, char* error);

// A client's context. With `verify` the server's chain must lead to a certificate of `caFile`
// (the system's store when it is null) and name the host connected to.
TlsContext* tlsClientContext(bool verify, const char* caFile, char* error);

void tlsFreeContext(TlsContext* context);

// Attaches a new session of `context` to the connected `sock`: as the accepting side, or as the
// connecting side for `host` (checked against the certificate when the context verifies).
// False when no session could be made.
bool tlsAttach(int sock, TlsContext* context, bool accepting, const char* host);

// Forgets the session of `sock` (after one attempt to tell the peer), if it has one.
void tlsDetach(int sock);

// Forgets a session left on the socket number `sock` without a word to anyone: for a number
// that was closed without tlsDetach (the client library's abort handler may not free) and now
// belongs to a new connection.
void tlsForget(int sock);

// True when `sock` has a session attached.
bool tlsAttached(int sock);

// The connecting side's handshake, waiting until `deadlineMs` (monotonic, 0 for none). Returns
// true once it is done; false, with the reason in `error`, when it failed or ran out of time.
bool tlsConnectWaiting(int sock, long long deadlineMs, char* error);

// The negotiated protocol version ("TLSv1.3"), or "" without a session.
const char* tlsVersion(int sock);

// receiveNoWait and sendNoWait of socket_io, through the session when `sock` has one.
ssize_t channelReceive(int sock, void* buf, size_t len);
ssize_t channelSend(int sock, const void* buf, size_t len);

// The poll() events to wait for so that the `wanted` movement can go on: the same events for a
// plain socket, and for a session what its last call needs (a send may need the peer's bytes, a
// receive may need to send).
short channelEvents(int sock, short wanted);

// True when the session of `sock` holds received plaintext that no poll() would announce.
bool channelPending(int sock);

#endif
