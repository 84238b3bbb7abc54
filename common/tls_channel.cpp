// common/tls_channel.cpp -- OpenSSL sessions on a socket-number table, moving their bytes
// through socket_io with a BIO of our own, and the channel calls that choose the path.
#include "common/tls_channel.h"

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>

#include "common/socket_io.h"

struct TlsContext {
  SSL_CTX* ctx;
};

namespace {

// One attached session and what its last receive and send were waiting for, when that was the
// other direction (TLS may need to send while receiving, and to receive while sending).
struct Session {
  SSL* ssl;
  bool receiveWantsWrite;
  bool sendWantsRead;
};

// Sessions by socket number; grown as higher numbers are attached, never shrunk.
Session* sessions = nullptr;
size_t sessionCap = 0;

Session* sessionOf(int sock) {
  if (sock < 0 || (size_t)sock >= sessionCap || sessions[sock].ssl == nullptr) return nullptr;
  return &sessions[sock];
}

// ---- The BIO: OpenSSL's reads and writes become socket_io's calls ----------------------------

// The socket number a BIO moves bytes on (held in a small block of its own).
int bioSocket(BIO* bio) { return *static_cast<int*>(BIO_get_data(bio)); }

int bioWrite(BIO* bio, const char* buf, int len) {
  BIO_clear_retry_flags(bio);
  ssize_t n = sendNoWait(bioSocket(bio), buf, (size_t)len);
  if (n > 0) return (int)n;
  if (n == SOCKET_WOULD_BLOCK) BIO_set_retry_write(bio);
  return -1;
}

int bioRead(BIO* bio, char* buf, int len) {
  BIO_clear_retry_flags(bio);
  ssize_t n = receiveNoWait(bioSocket(bio), buf, (size_t)len);
  if (n >= 0) return (int)n;
  if (n == SOCKET_WOULD_BLOCK) BIO_set_retry_read(bio);
  return -1;
}

long bioCtrl(BIO*, int cmd, long, void*) { return cmd == BIO_CTRL_FLUSH ? 1 : 0; }

int bioCreate(BIO* bio) {
  int* sock = static_cast<int*>(malloc(sizeof(int)));
  if (sock == nullptr) return 0;
  *sock = -1;
  BIO_set_data(bio, sock);
  BIO_set_init(bio, 1);
  return 1;
}

int bioDestroy(BIO* bio) {
  free(BIO_get_data(bio));
  BIO_set_data(bio, nullptr);
  return 1;
}

BIO_METHOD* socketMethod() {
  static BIO_METHOD* method = nullptr;
  if (method == nullptr) {
    method = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK, "norv socket");
    if (method == nullptr) return nullptr;
    BIO_meth_set_write(method, bioWrite);
    BIO_meth_set_read(method, bioRead);
    BIO_meth_set_ctrl(method, bioCtrl);
    BIO_meth_set_create(method, bioCreate);
    BIO_meth_set_destroy(method, bioDestroy);
  }
  return method;
}

// The text of OpenSSL's oldest queued error (the queue emptied), or `fallback`, into `error`.
void takeSslError(const char* fallback, char* error) {
  unsigned long code = ERR_get_error();
  ERR_clear_error();
  if (code == 0) {
    snprintf(error, TLS_ERROR_TEXT_SIZE, "%s", fallback);
  } else {
    ERR_error_string_n(code, error, TLS_ERROR_TEXT_SIZE);
  }
}

TlsContext* wrapContext(SSL_CTX* ctx) {
  auto* context = static_cast<TlsContext*>(malloc(sizeof(TlsContext)));
  if (context == nullptr) {
    SSL_CTX_free(ctx);
    return nullptr;
  }
  context->ctx = ctx;
  return context;
}

SSL_CTX* newContext(const SSL_METHOD* method) {
  SSL_CTX* ctx = SSL_CTX_new(method);
  if (ctx == nullptr) return nullptr;
  SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION);
  // Partial writes: the queues hand over what the socket takes and offer the rest later from
  // another address, which OpenSSL allows only with this mode.
  SSL_CTX_set_mode(ctx, SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
  return ctx;
}

// Maps the outcome `rc` of an SSL receive (`sending` false) or send on `session` to the
// channel's results, noting when it waits for the other direction.
ssize_t channelResult(Session* session, int rc, bool sending) {
  bool& crossWait = sending ? session->sendWantsRead : session->receiveWantsWrite;
  crossWait = false;
  if (rc > 0) return rc;
  switch (SSL_get_error(session->ssl, rc)) {
    case SSL_ERROR_WANT_READ:
      crossWait = sending;
      return SOCKET_WOULD_BLOCK;
    case SSL_ERROR_WANT_WRITE:
      crossWait = !sending;
      return SOCKET_WOULD_BLOCK;
    case SSL_ERROR_ZERO_RETURN:
      return 0;  // the peer closed the session
    default:
      ERR_clear_error();
      return SOCKET_FAILED;
  }
}

}  // namespace

TlsContext* tlsServerContext(const char* certFile, const char* keyFile, char* error) {
  SSL_CTX* ctx = newContext(TLS_server_method());
  if (ctx == nullptr) {
    takeSslError("no TLS context", error);
    return nullptr;
  }
  if (SSL_CTX_use_certificate_chain_file(ctx, certFile) != 1 ||
      SSL_CTX_use_PrivateKey_file(ctx, keyFile, SSL_FILETYPE_PEM) != 1 ||
      SSL_CTX_check_private_key(ctx) != 1) {
    takeSslError("unusable certificate or key", error);
    SSL_CTX_free(ctx);
    return nullptr;
  }
  return wrapContext(ctx);
}

TlsContext* tlsClientContext(bool verify, const char* caFile, char* error) {
  SSL_CTX* ctx = newContext(TLS_client_method());
  if (ctx == nullptr) {
    takeSslError("no TLS context", error);
    return nullptr;
  }
  if (verify) {
    int loaded = caFile != nullptr ? SSL_CTX_load_verify_locations(ctx, caFile, nullptr)
                                   : SSL_CTX_set_default_verify_paths(ctx);
    if (loaded != 1) {
      takeSslError("unusable certificate authority file", error);
      SSL_CTX_free(ctx);
      return nullptr;
    }
    SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, nullptr);
  }
  return wrapContext(ctx);
}

void tlsFreeContext(TlsContext* context) {
  if (context == nullptr) return;
  SSL_CTX_free(context->ctx);
  free(context);
}

bool tlsAttach(int sock, TlsContext* context, bool accepting, const char* host) {
  if (sock < 0 || context == nullptr) return false;
  if ((size_t)sock >= sessionCap) {
    size_t cap = sessionCap == 0 ? 64 : sessionCap;
    while (cap <= (size_t)sock) cap *= 2;
    auto* grown = static_cast<Session*>(realloc(sessions, cap * sizeof(Session)));
    if (grown == nullptr) return false;
    for (size_t i = sessionCap; i < cap; ++i) grown[i] = Session{nullptr, false, false};
    sessions = grown;
    sessionCap = cap;
  }
  tlsForget(sock);
  SSL* ssl = SSL_new(context->ctx);
  BIO_METHOD* method = socketMethod();
  BIO* bio = method != nullptr ? BIO_new(method) : nullptr;
  if (ssl == nullptr || bio == nullptr) {
    BIO_free(bio);
    SSL_free(ssl);
    return false;
  }
  *static_cast<int*>(BIO_get_data(bio)) = sock;
  SSL_set_bio(ssl, bio, bio);
  if (accepting) {
    SSL_set_accept_state(ssl);
  } else {
    SSL_set_connect_state(ssl);
    if (host != nullptr) {
      SSL_set_tlsext_host_name(ssl, host);
      if (SSL_get_verify_mode(ssl) & SSL_VERIFY_PEER) SSL_set1_host(ssl, host);
    }
  }
  sessions[sock] = Session{ssl, false, false};
  return true;
}

void tlsDetach(int sock) {
  Session* session = sessionOf(sock);
  if (session == nullptr) return;
  if (SSL_is_init_finished(session->ssl)) SSL_shutdown(session->ssl);  // one try, never waits
  tlsForget(sock);
}

void tlsForget(int sock) {
  Session* session = sessionOf(sock);
  if (session == nullptr) return;
  SSL_free(session->ssl);
  ERR_clear_error();
  *session = Session{nullptr, false, false};
}

bool tlsAttached(int sock) { return sessionOf(sock) != nullptr; }

bool tlsConnectWaiting(int sock, long long deadlineMs, char* error) {
  Session* session = sessionOf(sock);
  if (session == nullptr) {
    snprintf(error, TLS_ERROR_TEXT_SIZE, "no TLS session");
    return false;
  }
  for (;;) {
    int rc = SSL_do_handshake(session->ssl);
    if (rc == 1) return true;
    int reason = SSL_get_error(session->ssl, rc);
    if (reason != SSL_ERROR_WANT_READ && reason != SSL_ERROR_WANT_WRITE) {
      long verified = SSL_get_verify_result(session->ssl);
      if (verified != X509_V_OK) {
        snprintf(error, TLS_ERROR_TEXT_SIZE, "%s", X509_verify_cert_error_string(verified));
      } else {
        takeSslError("TLS handshake failed", error);
      }
      ERR_clear_error();
      return false;
    }
    short events = reason == SSL_ERROR_WANT_READ ? POLLIN : POLLOUT;
    int ready = waitForSocket(sock, events, deadlineMs);
    if (ready <= 0) {
      snprintf(error, TLS_ERROR_TEXT_SIZE, "%s",
               ready == 0 ? "TLS handshake timed out" : "TLS handshake failed");
      return false;
    }
  }
}

const char* tlsVersion(int sock) {
  Session* session = sessionOf(sock);
  return session != nullptr ? SSL_get_version(session->ssl) : "";
}

ssize_t channelReceive(int sock, void* buf, size_t len) {
  Session* session = sessionOf(sock);
  if (session == nullptr) return receiveNoWait(sock, buf, len);
  int want = len > (size_t)INT32_MAX ? INT32_MAX : (int)len;
  return channelResult(session, SSL_read(session->ssl, buf, want), false);
}

ssize_t channelSend(int sock, const void* buf, size_t len) {
  Session* session = sessionOf(sock);
  if (session == nullptr) return sendNoWait(sock, buf, len);
  int give = len > (size_t)INT32_MAX ? INT32_MAX : (int)len;
  return channelResult(session, SSL_write(session->ssl, buf, give), true);
}

short channelEvents(int sock, short wanted) {
  const Session* session = sessionOf(sock);
  if (session == nullptr) return wanted;
  short events = wanted;
  if ((wanted & POLLOUT) && session->sendWantsRead) events = (short)((events & ~POLLOUT) | POLLIN);
  if ((wanted & POLLIN) && session->receiveWantsWrite) events |= POLLOUT;
  return events;
}

bool channelPending(int sock) {
  const Session* session = sessionOf(sock);
  return session != nullptr && SSL_pending(session->ssl) > 0;
}
