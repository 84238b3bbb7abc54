// server/core/server_main.cpp -- norvd's start-up: installation root, debug levels, listening
// sockets (protected mode's address, the TLS port), cache, PID file, signals, access rules and
// the user file, then the connection loop.
#include <errno.h>
#include <netdb.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "common/packet.h"
#include "common/protocol.h"
#include "common/tls_channel.h"
#include "server/acl/acl.h"
#include "server/acl/user_file.h"
#include "server/base/debug.h"
#include "server/base/platform.h"
#include "server/base/settings.h"
#include "server/core/conn_loop.h"
#include "server/core/connections.h"
#include "server/core/shutdown.h"
#include "server/core/startup_text.h"
#include "server/exec/match.h"
#include "server/storage/journal.h"
#include "server/storage/load_repair.h"
#include "server/storage/table_cache.h"

namespace {

enum { EXE_PATH_SIZE = 260, PID_PATH_SIZE = 255 };

// The installation root; "." once the server has changed into it.
const char* installRoot = DEFAULT_INSTALL_ROOT;
const char* searchedRoot = DEFAULT_INSTALL_ROOT;  // the root as given, for a missing tree's report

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
    reportTreeSearch(searchedRoot, settingIsSet("NORV_HOME"), exe);
    return -1;
  }
  return 0;
}

// The address to listen on: NORV_BIND_ADDRESS when set; otherwise every interface, except in
// protected mode -- no rule file and no address set -- where only the loopback address is
// served, so that an installation nobody has configured is not open to the network.
const char* chooseBindAddress() {
  const char* bindAddress = settingBindAddress();
  if (bindAddress != nullptr) return bindAddress;
  if (pathExists("norv.acl")) return nullptr;
  printf(
      "Protected mode: no ACL file, listening on 127.0.0.1 only (set NORV_BIND_ADDRESS to "
      "listen elsewhere)\n");
  fflush(stdout);
  return "127.0.0.1";
}

// A listening socket on `port`, or the end of start-up with the reason.
int listenOrStop(int port, const char* bindAddress, const char* what) {
  const char* stage = "";
  int sock = openListener(port, bindAddress, &stage);
  if (sock < 0) {
    char text[80];
    snprintf(text, sizeof text, "Can't start server : %s%s ", what, stage);
    perror(text);
    exit(1);
  }
  return sock;
}

// The TLS port, when NORV_TLS_PORT, NORV_TLS_CERT and NORV_TLS_KEY are all set.
void openTlsListener(const char* bindAddress) {
  const char* portText = settingTlsPortText();
  const char* cert = settingTlsCert();
  const char* key = settingTlsKey();
  if (portText == nullptr) return;
  char* end = nullptr;
  long port = strtol(portText, &end, 10);
  if (*end != '\0' || port < 1 || port > 65535 || cert == nullptr || key == nullptr) {
    fprintf(stderr,
            "Can't start server : NORV_TLS_PORT needs a port number, NORV_TLS_CERT and "
            "NORV_TLS_KEY\n");
    exit(1);
  }
  char error[TLS_ERROR_TEXT_SIZE];
  tlsContext = tlsServerContext(cert, key, error);
  if (tlsContext == nullptr) {
    fprintf(stderr, "Can't start server : TLS certificate or key: %s\n", error);
    exit(1);
  }
  debugPrint(DEBUG_GENERAL, "TLS Socket is %ld\n", port);
  tlsListenSock = listenOrStop((int)port, bindAddress, "TLS port ");
}

void openListenSocket() {
  int port = settingTcpPort();
  debugPrint(DEBUG_GENERAL, "IP Socket is %d\n", port);
  const char* bindAddress = chooseBindAddress();
  listenSock = listenOrStop(port, bindAddress, "");
  openTlsListener(bindAddress);
}

void writePidFile() {
  char path[PID_PATH_SIZE];
  snprintf(path, sizeof path, "%s/%s", PID_FILE_DIR, PID_FILE_NAME);
  char pid[16];
  snprintf(pid, sizeof pid, "%d", (int)getpid());
  if (writeWholeFile(path, pid, 0644) != 0) perror("Couldn't open PID file");
}

int serverMain() {
  loadSettings();
  installRoot = settingInstallRoot();
  searchedRoot = installRoot;
  clearFileCreationMask();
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
  loadUsers(1);
  runConnectionLoop();
}

}  // namespace

int main(int argc, char** argv) {
  int answered = answerInfoOptions(argc, argv);
  if (answered >= 0) return answered;
  return serverMain();
}
