// common/port_choice.cpp -- tcpPortFrom and chooseTcpPort.
#include "common/port_choice.h"

#include <netdb.h>
#include <netinet/in.h>
#include <stdlib.h>

#include "common/protocol.h"

// Resolves the server port through three fallbacks, where a given value ends the search even if it
// holds no number.
int tcpPortFrom(const char* value) {
  if (value != nullptr) {
    long port = strtol(value, nullptr, 10);
    if (port > 2147483647L) return 2147483647;
    if (port < -2147483647L - 1) return -2147483647 - 1;
    return (int)port;
  }
  if (struct servent* entry = getservbyname("norv", "tcp")) {
    // s_port is in network byte order, so ntohs is needed before returning it.
    return ntohs((unsigned short)entry->s_port);
  }
  return DEFAULT_TCP_PORT;
}

int chooseTcpPort() { return tcpPortFrom(getenv("NORV_TCP_PORT")); }
