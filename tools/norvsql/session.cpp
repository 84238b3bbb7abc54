// tools/norvsql/session.cpp -- connecting and selecting the database.
#include "session.h"

#include <stdio.h>
#include <string.h>

#include "norv.h"

// Connects and selects the database as one step: sock is stored only when both succeed, and
// closeSession and connectionLost set it back to -1, which ensureConnected takes as the sign to
// connect again.
bool openSession(Session* session) {
  int sock = norvConnectWith(session->host, session->port, session->user,
                             session->hasPassword ? session->password.c_str() : nullptr);
  if (sock < 0) {
    fprintf(stderr, "ERROR: %s\n", norvGetErrorText(nullptr));
    return false;
  }
  if (norvSelectDB(sock, session->database.c_str()) < 0) {
    fprintf(stderr, "ERROR: %s\n", norvGetErrorText(nullptr));
    // The socket is still only in a local variable, so closeSession could not end it later.
    norvClose(sock);
    return false;
  }
  session->sock = sock;
  return true;
}

void closeSession(Session* session) {
  if (session->sock >= 0) norvClose(session->sock);
  // Makes a second call do nothing.
  session->sock = -1;
}

bool connectionLost(Session* session) {
  // The library drops a connection only with one of these two texts.
  const char* text = norvGetErrorText(nullptr);
  if (strcmp(text, "NORV server has gone away") != 0 &&
      strcmp(text, "Bad packet received from server") != 0)
    return false;
  // Only forgotten, not passed to norvClose, since the library has already dropped it; a later
  // closeSession then skips it too.
  session->sock = -1;
  return true;
}
