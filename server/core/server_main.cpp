// server/core/server_main.cpp -- norvd's start-up: installation root, debug levels, listening
// socket, cache, PID file, signals and access rules, then the connection loop.
#include <errno.h>
#include <netdb.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "common/packet.h"
#include "common/port_choice.h"
#include "common/protocol.h"
#include "server/acl/acl.h"
#include "server/base/debug.h"
#include "server/base/platform.h"
#include "server/core/conn_loop.h"
#include "server/core/connections.h"
#include "server/core/shutdown.h"
#include "server/exec/match.h"
#include "server/storage/journal.h"
#include "server/storage/load_repair.h"
#include "server/storage/table_cache.h"

namespace {

const char* const DEFAULT_ROOT = "/public/Norv";
enum { EXE_PATH_SIZE = 260, PID_PATH_SIZE = 255 };

// The installation root; "." once the server has changed into it.
const char* installRoot = DEFAULT_ROOT;

bool treeHere() { return pathExists("norvdb"); }

// Finds the database tree next to the executable or one level above it.
int locateTree() {
  if (treeHere()) return 0;
  char exe[EXE_PATH_SIZE];
  int rc = executablePath(exe, sizeof exe);
  if (rc != 0) {
    fprintf(stderr, "can't locate server executable (RC=%d) !\n", rc);
    return -1;
  }
  if (char* slash = strrchr(exe, '/')) *slash = '\0';
  if (char* backslash = strrchr(exe, '\\')) *backslash = '\0';
  printf("server located in '%s'\n", exe);
  fflush(stdout);
  if (changeDirectory(exe) != 0) {
    // Nothing more to do here: the checks below report the missing tree.
  }
  if (!treeHere() && changeDirectory("..") != 0) {
    // As above.
  }
  if (!treeHere()) {
    fprintf(stderr, "can't locate database directory!\n");
    return -1;
  }
  return 0;
}

void openListenSocket() {
  int port = chooseTcpPort();
  debugPrint(DEBUG_GENERAL, "IP Socket is %d\n", port);
  const char* bindAddress = getenv("NORV_BIND_ADDRESS");
  if (bindAddress != nullptr && *bindAddress == '\0') bindAddress = nullptr;
  const char* stage = "";
  listenSock = openListener(port, bindAddress, &stage);
  if (listenSock < 0) {
    char text[64];
    snprintf(text, sizeof text, "Can't start server : %s ", stage);
    perror(text);
    exit(1);
  }
}

void writePidFile() {
  char path[PID_PATH_SIZE];
  snprintf(path, sizeof path, "%s/%s", PID_FILE_DIR, PID_FILE_NAME);
  char pid[16];
  snprintf(pid, sizeof pid, "%d", (int)getpid());
  if (writeWholeFile(path, pid, 0644) != 0) perror("Couldn't open PID file");
}

int serverMain() {
  if (const char* home = getenv("NORV_HOME")) installRoot = home;
  clearFileCreationMask();
  connCount = 0;
  if (changeDirectory(installRoot) != 0) {
    // Ignored: the search for the database tree decides.
  }
  printf("\n\nNorv Server %s starting ...\n\n", VERSION_TEXT);
  fflush(stdout);
  installRoot = ".";
  if (locateTree() != 0) return -1;
  loadDebugLevels();
  if (loadSyncSetting() != 0) return 1;
  setupWireBuf();
  // Before listening: no client waits behind a long repair or an unfinished statement.
  if (repairAllTables() != 0) return 1;
  openListenSocket();
  if (createWakePipe() != 0) {
    perror("Can't start server : signal pipe");
    exit(1);
  }
  // Only now that the port is ours may the temporary directory be touched.
  prepareTmpDir(PID_FILE_DIR);
  initTableCache();
  installPatternHooks();
  writePidFile();
  clearFileCreationMask();
  installSignals();
  ignoreSignal(SIGXFSZ);  // a write past a file-size limit fails with EFBIG and is answered
  loadAcl(1);
  runConnectionLoop();
}

}  // namespace

int main() { return serverMain(); }
