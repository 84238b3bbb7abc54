// common/port_choice.h -- the TCP port of the server, as the server and the client library both
// choose it.
#ifndef NORV_COMMON_PORT_CHOICE_H
#define NORV_COMMON_PORT_CHOICE_H

// The port for a value of NORV_TCP_PORT (nullptr when it is unset): its leading decimal number,
// held to the int range (text without one gives 0), else the "norv"/"tcp" entry of the services
// database, else DEFAULT_TCP_PORT.
int tcpPortFrom(const char* value);

// tcpPortFrom with this process's NORV_TCP_PORT (the client library's reading; the server takes
// the value from its settings).
int chooseTcpPort();

#endif
