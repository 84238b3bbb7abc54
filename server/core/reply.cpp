// server/core/reply.cpp -- error and success lines.
#include "server/core/reply.h"

#include "common/packet.h"
#include "server/core/error_text.h"

// Formats a client's status lines as packets; an error without a message of its own carries the
// current errorText.
int replySock = -1;

int sendErrorLine(int sock, const char* message) {
  return sendPacketf(sock, "-1:%s\n", message != nullptr ? message : errorText);
}

int sendOkLine(int sock) { return sendPacketf(sock, "1:\n"); }
