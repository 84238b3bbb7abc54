// server/core/conn_loop.h -- the connection loop: the wait, the handshake and one command per
// ready client per pass, over the connection table of server/core/connections.h.
#ifndef NORV_SERVER_CORE_CONN_LOOP_H
#define NORV_SERVER_CORE_CONN_LOOP_H

// Serves clients until the process ends. Never returns.
[[noreturn]] void runConnectionLoop();

#endif
