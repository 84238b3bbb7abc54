// server/base/reply.cpp -- error and success lines.
#include "server/base/reply.h"

#include "common/packet.h"
#include "server/base/error_text.h"

int replySock = -1;

int sendErrorLine(int sock, const char* message) {
  return sendPacketf(sock, "-1:%s\n", message != nullptr ? message : errorText);
}

int sendOkLine(int sock) { return sendPacketf(sock, "1:\n"); }
