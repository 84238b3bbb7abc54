// tests/support/free_port.h -- a TCP port on the loopback address for a test's own server.
#ifndef NORV_TESTS_SUPPORT_FREE_PORT_H
#define NORV_TESTS_SUPPORT_FREE_PORT_H

namespace norvtest {

// A TCP port on 127.0.0.1 that nothing listens on right now (0 when none could be found).
int freeLoopbackPort();

}  // namespace norvtest

#endif
