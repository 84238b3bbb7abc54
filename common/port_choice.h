// common/port_choice.h -- the TCP port of the server, as the server and the client library both
// choose it.
#ifndef NORV_COMMON_PORT_CHOICE_H
#define NORV_COMMON_PORT_CHOICE_H

// NORV_TCP_PORT when it is set (its leading decimal number, held to the int range; text without
// one gives 0), else the "norv"/"tcp" entry of the services database, else DEFAULT_TCP_PORT.
int chooseTcpPort();

#endif
