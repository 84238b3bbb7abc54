// common/protocol.h -- the constants both ends of the TCP protocol agree on.
#ifndef NORV_COMMON_PROTOCOL_H
#define NORV_COMMON_PROTOCOL_H

#ifdef __cplusplus
extern "C" {
#endif

enum { WIRE_VERSION = 6 };  // protocol version announced in the greeting

#define VERSION_TEXT "1.0.16 for OS/2"  // server version text of the greeting and banners

enum { DEFAULT_TCP_PORT = 4333 };

// Command codes: the leading integer of every request packet.
enum RequestCode {
  REQ_QUIT = 1,
  REQ_INIT_DB = 2,
  REQ_QUERY = 3,
  REQ_DB_LIST = 4,
  REQ_TABLE_LIST = 5,
  REQ_FIELD_LIST = 6,
  REQ_CREATE_DB = 7,
  REQ_DROP_DB = 8,
  REQ_RELOAD_ACL = 9,
  REQ_SHUTDOWN = 10,
  // Codes 11 to 63 are unknown commands. A server without cancelling answers these two the same.
  REQ_CANCEL_KEY = 64,  // the connection's cancel key: "1:<key>\n"
  REQ_CANCEL = 65       // "65:<key> <n>": stop the key's connection's n-th Query if it still runs
};

#define END_OF_DATA_LINE "-100:\n"  // ends every list of rows; acknowledges on its own

#ifdef __cplusplus
}
#endif

#endif
