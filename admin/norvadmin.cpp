// admin/norvadmin.cpp -- norvadmin, the administrator's command line: create and drop a
// database, shut the server down, make it reload its access rules, report versions.
//
// usage: norvadmin [-h host] [-q] [-W] <command>, or norvadmin --help, or norvadmin --version
// (the last two answer without connecting). `password USER` sets a user's password in the local
// user file and needs no server.
// Connects through libnorv, runs exactly one command, prints the outcome and exits 0 (done, or a
// drop declined at the prompt) or 1 (usage error, no connection, command failed). Whether a
// command is allowed is the server's decision.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>

#include "admin/user_file_edit.h"
#include "client/norv.h"
#include "common/password_prompt.h"
#include "common/protocol.h"  // VERSION_TEXT, DEFAULT_TCP_PORT
#include "common/user_line.h"

namespace {

const char* const HOST_ARCHITECTURE = "OS/2 32Bit";
const int ANSWER_SIZE = 10;  // the prompt's answer: at most 9 characters are looked at

void usage() {
  printf("\n\nusage : norvadmin [-h host] [-q] <Command>\n\n");
  printf("where command =");
  printf("\t drop DatabaseName\n");
  printf("\t\t create DatabaseName\n");
  printf("\t\t shutdown\n");
  printf("\t\t reload\n");
  printf("\t\t version\n");
  printf("\t\t password UserName  (sets it in norv.users under NORV_HOME; -W: ask for yours)\n");
  printf("\n -q\tQuiet mode.  No verification of commands.\n\n");
}

void commandFailed(FILE* stream) {
  const char* text = norvGetErrorText(nullptr);
  fprintf(stream, "\nNorv Command failed!\nServer error = %s\n\n", text);
  if (strstr(text, "Permission denied") == nullptr) return;
  // The name is the one the library sent: USER, or its fallback when USER is unset.
  const char* user = getenv("USER");
  if (user != nullptr)
    fprintf(stream, "The user name sent was \"%s\", taken from USER.\n", user);
  else
    fprintf(stream, "The user name sent was \"Norv\", the built-in fallback (USER is not set).\n");
}

// Asks before a drop. True only when the answer starts with y or Y.
bool confirmDrop(const char* db) {
  printf("\n\nDropping the database is potentially a very bad ");
  printf("thing to do.\nAny data stored in the database will be");
  printf(" destroyed.\n\nDo you really want to drop the ");
  printf("\"%s\" ", db);
  printf("database?  [Y/N] ");
  fflush(stdout);
  char answer[ANSWER_SIZE];
  if (fgets(answer, sizeof answer, stdin) == nullptr) return false;  // no answer: do nothing
  return answer[0] == 'y' || answer[0] == 'Y';
}

void printVersion() {
  printf("\nVersion Details :-\n\n");
  printf("\tnorvadmin version \t%s\n", VERSION_TEXT);
  printf("\tNorv connection \t%s\n", norvGetHostInfo());
  printf("\tNorv server version \t%s\n", norvGetServerInfo());
  printf("\tNorv protocol version \t%d\n", norvGetProtoInfo());
  const char* port = getenv("NORV_TCP_PORT");
  if (port != nullptr)
    printf("\tNorv TCP socket \t%s\n", port);
  else
    printf("\tNorv TCP socket \t%d (default)\n", DEFAULT_TCP_PORT);
  const char* user = getenv("USER");
  printf("\tNorv root user \t\t%s\n", user != nullptr ? user : "Norv");
  printf("\tHost Architecture\t%s\n", HOST_ARCHITECTURE);
}

// `norvadmin password USER`: the new password (asked twice at a terminal) into the user file of
// the installation root (NORV_HOME, else /public/Norv). 0 or 1.
int setPassword(const char* user) {
  std::string password, again;
  if (!readPassword("New password: ", PASSWORD_FROM_INPUT, &password)) {
    fprintf(stderr, "ERROR : no password given\n");
    return 1;
  }
  if (isatty(STDIN_FILENO) &&
      (!readPassword("Again: ", PASSWORD_FROM_INPUT, &again) || again != password)) {
    fprintf(stderr, "ERROR : the passwords differ\n");
    return 1;
  }
  if (password.empty()) {
    fprintf(stderr, "ERROR : an empty password is refused\n");
    return 1;
  }
  const char* home = getenv("NORV_HOME");
  std::string path =
      std::string(home != nullptr && *home != '\0' ? home : "/public/Norv") + "/" USER_FILE_NAME;
  std::string error;
  if (!setUserPassword(path, user, password, &error)) {
    fprintf(stderr, "ERROR : %s\n", error.c_str());
    return 1;
  }
  printf("Password of \"%s\" set in %s (reload puts it in force)\n", user, path.c_str());
  return 0;
}

// Takes "-W" out of the words: the caller then asks for the password before connecting.
bool takePasswordOption(int* argc, char** argv) {
  bool found = false;
  int kept = 1;
  for (int argi = 1; argi < *argc; ++argi) {
    if (strcmp(argv[argi], "-W") == 0) {
      found = true;
    } else {
      argv[kept++] = argv[argi];
    }
  }
  *argc = kept;
  return found;
}

}  // namespace

int main(int argc, char** argv) {
  // --help or --version anywhere: the usage text or the version and nothing else; no
  // connection is made.
  for (int argi = 1; argi < argc; ++argi) {
    if (strcmp(argv[argi], "--help") == 0) {
      printf("\n");
      usage();
      return 0;
    }
    if (strcmp(argv[argi], "--version") == 0) {
      printf("norvadmin %s\n", VERSION_TEXT);
      return 0;
    }
  }
  bool askPassword = takePasswordOption(&argc, argv);
  // Options: "-h host" only as the first words; "-q" either first or right after "-h host".
  int cmd = 1;
  const char* host = nullptr;
  bool quiet = false;
  if (argc > 3 && strcmp(argv[1], "-h") == 0) {
    host = argv[2];
    cmd = 3;
  }
  if (argc > 2 && strcmp(argv[1], "-q") == 0) {
    quiet = true;
    ++cmd;
  } else if (argc > 4 && strcmp(argv[3], "-q") == 0) {
    quiet = true;
    ++cmd;
  }
  printf("\n");
  if (cmd >= argc) {
    usage();
    return 1;
  }
  if (host == nullptr) host = getenv("NORV_HOST");
  if (strcmp(argv[cmd], "password") == 0 && argc - cmd == 2) return setPassword(argv[cmd + 1]);

  std::string password;
  if (askPassword && !readPassword("Password: ", PASSWORD_FROM_TERMINAL, &password)) {
    fprintf(stderr, "ERROR : no password given\n");
    return 1;
  }
  int sock = norvConnectWith(host, 0, nullptr, askPassword ? password.c_str() : nullptr);
  if (sock < 0) {
    fflush(stdout);
    // Without a host the library connected to localhost; the line says so.
    fprintf(stderr, "ERROR : %s (%s)\n", norvGetErrorText(nullptr), host ? host : "localhost");
    return 1;
  }

  const char* word = argv[cmd];
  int after = argc - cmd - 1;  // words after the command word
  if (strcmp(word, "create") == 0 && after == 1) {
    const char* db = argv[cmd + 1];
    if (norvCreateDB(sock, db) < 0) {
      fflush(stdout);
      commandFailed(stderr);
      norvClose(sock);
      return 1;
    }
    printf("Database \"%s\" created.\n", db);
    norvClose(sock);
    return 0;
  }
  if (strcmp(word, "drop") == 0 && after == 1) {
    const char* db = argv[cmd + 1];
    if (!quiet && !confirmDrop(db)) {
      printf("\n\nOK, aborting database drop!\n\n");
      norvClose(sock);
      return 0;
    }
    fflush(stdout);
    if (norvDropDB(sock, db) < 0) {
      commandFailed(stderr);
      norvClose(sock);
      return 1;
    }
    fprintf(stderr, "Database \"%s\" dropped\n", db);
    norvClose(sock);
    return 0;
  }
  if (strcmp(word, "shutdown") == 0 && after == 0) {
    if (norvShutdown(sock) < 0) {
      commandFailed(stdout);
      norvClose(sock);
      return 1;
    }
    return 0;  // the server has gone; nothing to close
  }
  if (strcmp(word, "reload") == 0 && after == 0) {
    if (norvReloadAcl(sock) < 0) {
      commandFailed(stdout);
      norvClose(sock);
      return 1;
    }
    norvClose(sock);
    return 0;
  }
  if (strcmp(word, "version") == 0 && after == 0) {
    printVersion();
    norvClose(sock);
    return 0;
  }
  usage();
  norvClose(sock);
  return 1;
}
