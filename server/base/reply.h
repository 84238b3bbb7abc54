// server/base/reply.h -- the reply lines every part of the server sends, and the socket of the
// client being served.
#ifndef NORV_SERVER_CORE_REPLY_H
#define NORV_SERVER_CORE_REPLY_H

// Socket of the client whose request is being served; set by the connection loop before Query
// and the listings. The parser's syntax-error reply goes here.
extern int replySock;

// Sends "-1:<message>\n", or "-1:<errorText>\n" when `message` is null. Returns writePacket's result.
int sendErrorLine(int sock, const char* message);

// Sends "1:\n".
int sendOkLine(int sock);

#endif
