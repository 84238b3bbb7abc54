// client/tls_connect.cpp -- the client's TLS choice (NORV_TLS, NORV_TLS_CA, NORV_TLS_PORT) and
// the handshake on a freshly connected socket.
//
// NORV_TLS: unset, empty or "disable" -- a plain connection; "require" -- TLS, the server's
// certificate not checked; "verify-full" -- TLS, the certificate chain must lead to NORV_TLS_CA
// (the system's store when unset) and the certificate must name the host connected to.
#include <stdlib.h>
#include <string.h>

#include "client/client_state.h"
#include "common/packet.h"
#include "common/tls_channel.h"

int clientTlsMode(void) {
  const char* mode = getenv("NORV_TLS");
  if (mode == nullptr || *mode == '\0' || strcmp(mode, "disable") == 0) return CLIENT_TLS_OFF;
  if (strcmp(mode, "require") == 0) return CLIENT_TLS_REQUIRE;
  if (strcmp(mode, "verify-full") == 0) return CLIENT_TLS_VERIFY_FULL;
  return CLIENT_TLS_UNKNOWN;
}

int clientTlsPort(void) {
  const char* port = getenv("NORV_TLS_PORT");
  if (port == nullptr || *port == '\0') return 0;
  long value = strtol(port, nullptr, 10);
  return value > 0 && value < 65536 ? (int)value : 0;
}

int startClientTls(int sock, const char* host, int mode) {
  const char* ca = getenv("NORV_TLS_CA");
  if (ca != nullptr && *ca == '\0') ca = nullptr;
  char error[TLS_ERROR_TEXT_SIZE];
  TlsContext* context = tlsClientContext(mode == CLIENT_TLS_VERIFY_FULL, ca, error);
  if (context == nullptr) {
    setClientError("TLS setup failed: %s", error);
    return -1;
  }
  // The session keeps what it needs of the context.
  bool attached = tlsAttach(sock, context, /*accepting=*/false, host);
  tlsFreeContext(context);
  if (!attached) {
    setClientError("TLS setup failed: no session");
    return -1;
  }
  if (!tlsConnectWaiting(sock, packetDeadline(), error)) {
    tlsDetach(sock);
    setClientError("TLS handshake with %s failed: %s", host, error);
    return -1;
  }
  return 0;
}
