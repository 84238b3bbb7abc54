// server/base/reply.h -- every line the server sends to a client is formatted here (the socket
// of the client being served is part of the statement context, server/records/query.h).
//
// The layers below the loop hand over data (a name, a field's attributes, a message text) and
// never write a protocol line themselves.
#ifndef NORV_SERVER_BASE_REPLY_H
#define NORV_SERVER_BASE_REPLY_H

#include <stddef.h>

// Sends "-1:<message>\n", or "-1:<errorText>\n" when `message` is null. Returns writePacket's
// result.
int sendErrorLine(int sock, const char* message);

// Sends "-1:<formatted message>\n".
int sendErrorLinef(int sock, const char* fmt, ...) __attribute__((format(printf, 2, 3)));

// Sends "-1:<message>\n" where `fmt` holds one "%.*s" for `name`; the name is cut so that the
// line, its closing quote and line end included, fits one packet (a construction refusal).
int sendErrorLineNaming(int sock, const char* fmt, const char* name)
    __attribute__((format(printf, 2, 0)));

// Sends the parser's refusal "-1:<what> near \"<near>\"\n", the quoted text cut to fit one packet.
int sendNearLine(int sock, const char* what, const char* near);

// Leaves "-1:<message>\n" in wireBuf.payload, for a reply that the caller sends later (the
// access rules' reload).
void formatErrorLine(const char* message);

// Sends "1:\n".
int sendOkLine(int sock);

// Leaves "1:<field count>:\n", the head of a SELECT result, in wireBuf.payload.
void formatResultHead(int fieldCount);

// Sends "-100:\n", the end of a listing, a result section or an administrative command.
int sendEndLine(int sock);
// Leaves "-100:\n" in wireBuf.payload, for a reply that a later step may replace before it is
// sent (Reload ACL).
void formatEndLine();

// Sends the greeting "0:<wire version>:<version text>\n".
int sendGreeting(int sock, int wireVersion, const char* versionText);

// Sends one listing item: "<len>:<the len bytes of name>\n".
int sendNameLine(int sock, const char* name, size_t len);

// Formats one field description into wireBuf.payload and returns its length:
// "%d:%s%d:%s1:%d%d:%s1:%s1:%s" -- the table, the field name (each after its length), the type
// digit, the length in decimal (after its own length), NOT NULL and PRIMARY KEY as Y or N.
int formatFieldLine(const char* table, const char* name, int type, int length, bool notNull,
                    bool primaryKey);
// formatFieldLine, then sends the line.
int sendFieldLine(int sock, const char* table, const char* name, int type, int length, bool notNull,
                  bool primaryKey);

#endif
