// server/base/reply.cpp -- the reply lines.
#include "server/base/reply.h"

#include <stdarg.h>
#include <stdio.h>
#include <string.h>

#include "common/packet.h"
#include "server/base/error_text.h"

// Builds each reply as one line of text and either sends it at once with sendPacketf or leaves it
// in the shared packet buffer with formatPacket. A line left there has to be sent before another
// formatPacket call replaces it. sendErrorLineNaming works out how much of the name fits and then
// goes through sendErrorLinef, so both end in the same "-1:" line.
int sendErrorLine(int sock, const char* message) {
  return sendPacketf(sock, "-1:%s\n", message != nullptr ? message : errorText());
}

int sendErrorLinef(int sock, const char* fmt, ...) {
  // Formatted apart first: a message is never cut shorter than the packet would cut the line.
  static char message[MAX_PACKET + 1];
  va_list ap;
  va_start(ap, fmt);
  if (vsnprintf(message, sizeof message, fmt, ap) < 0) message[0] = '\0';
  va_end(ap);
  // The finished message goes through "%s", so a percent sign that came in with a name is not read
  // as a conversion again.
  return sendPacketf(sock, "-1:%s\n", message);
}

int sendErrorLineNaming(int sock, const char* fmt, const char* name) {
  // The room is what is left of a packet beside "-1:", the message and "\n"; the "%.*s" itself
  // leaves 4 spare bytes.
  int room = MAX_PACKET - static_cast<int>(strlen(fmt) + 4);
  // The callers' formats are checked through the declaration's format attribute.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
  return sendErrorLinef(sock, fmt, room, name);
#pragma GCC diagnostic pop
}

int sendNearLine(int sock, const char* what, const char* near) {
#define NEAR_LINE_FORMAT "-1:%s near \"%.*s\"\n"
  // The format's 18 bytes include 6 of conversions that are replaced, so the longest line is
  // MAX_PACKET - 6 bytes.
  int room = MAX_PACKET - static_cast<int>(strlen(NEAR_LINE_FORMAT) + strlen(what));
  return sendPacketf(sock, NEAR_LINE_FORMAT, what, room, near);
#undef NEAR_LINE_FORMAT
}

void formatErrorLine(const char* message) { formatPacket("-1:%s\n", message); }

int sendOkLine(int sock) { return sendPacketf(sock, "1:\n"); }

void formatResultHead(int fieldCount) { formatPacket("1:%d:\n", fieldCount); }

int sendEndLine(int sock) { return sendPacketf(sock, "-100:\n"); }

void formatEndLine() { formatPacket("-100:\n"); }

int sendGreeting(int sock, int wireVersion, const char* versionText) {
  return sendPacketf(sock, "0:%d:%s\n", wireVersion, versionText);
}

int sendNameLine(int sock, const char* name, size_t len) {
  return sendPacketf(sock, "%d:%.*s\n", static_cast<int>(len), static_cast<int>(len), name);
}

int formatFieldLine(const char* table, const char* name, int type, int length, bool notNull,
                    bool primaryKey) {
  char lengthText[16];
  snprintf(lengthText, sizeof lengthText, "%d", length);
  // Table "t", field "id", type 1, length 4, NOT NULL and no key give "1:t2:id1:11:41:Y1:N". The
  // "1:" before the type is fixed, so the type must be a single digit.
  return formatPacket("%d:%s%d:%s1:%d%d:%s1:%s1:%s", static_cast<int>(strlen(table)), table,
                      static_cast<int>(strlen(name)), name, type,
                      static_cast<int>(strlen(lengthText)), lengthText, notNull ? "Y" : "N",
                      primaryKey ? "Y" : "N");
}

int sendFieldLine(int sock, const char* table, const char* name, int type, int length, bool notNull,
                  bool primaryKey) {
  formatFieldLine(table, name, type, length, notNull, primaryKey);
  return writePacket(sock);
}
