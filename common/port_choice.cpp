// common/port_choice.cpp -- chooseTcpPort.
#include "common/port_choice.h"

#include <netdb.h>
#include <netinet/in.h>
#include <stdlib.h>

#include "common/protocol.h"

int chooseTcpPort() {
  if (const char* env = getenv("NORV_TCP_PORT")) {
    long value = strtol(env, nullptr, 10);
    // Where long is wider than int, a plain cast would wrap, so larger values are clamped first.
    if (value > 2147483647L) return 2147483647;
    if (value < -2147483647L - 1) return -2147483647 - 1;
    return (int)value;
  }
  if (struct servent* entry = getservbyname("norv", "tcp")) {
    // s_port holds the port in network byte order.
    return ntohs((unsigned short)entry->s_port);
  }
  return DEFAULT_TCP_PORT;
}
