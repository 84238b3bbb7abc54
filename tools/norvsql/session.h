// tools/norvsql/session.h -- norvsql's connection: where to connect, the database in use, and the
// outcome of one statement.
#ifndef NORV_TOOLS_NORVSQL_SESSION_H
#define NORV_TOOLS_NORVSQL_SESSION_H

#include <string>

struct Session {
  const char* host = nullptr;  // null: the library's "localhost"
  int port = 0;                // 0: the library's usual choice
  const char* user = nullptr;  // null: USER, or "Norv"
  std::string database;
  std::string password;      // asked for with -W
  bool hasPassword = false;  // false: the library's NORV_PASSWORD or ~/.norvpass
  int sock = -1;             // -1 while not connected
};

enum { EXIT_ALL_WENT_WELL = 0, EXIT_STATEMENT_FAILED = 1, EXIT_NO_CONNECTION = 2 };

// Connects and selects the session's database. On failure prints "ERROR: <reason>" on standard
// error and returns false (the session stays unconnected).
bool openSession(Session* session);

// Ends the connection (if any).
void closeSession(Session* session);

// After a failed call: true when the library has dropped the connection (the session then counts
// as unconnected), false when the failure was the statement's own.
bool connectionLost(Session* session);

#endif
