// tools/norvdump/norvdump_main.cpp -- norvdump: writes a database as a script that loads it
// again, into an empty Norv database (norvsql) or into PostgreSQL (psql).
//
//   norvdump [-h host] [-p port] [-u user] [--postgres] database [table...]
//   norvdump [--postgres] --files DIRECTORY [table...]
//
// Exit status: 0 when everything was dumped, 1 when some table or value could not be dumped
// faithfully (each is reported on standard error), 2 for a usage error or when the server, the
// database or the directory refused.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "common/protocol.h"  // VERSION_TEXT
#include "tools/norvdump/dump_format.h"
#include "tools/norvdump/dump_sources.h"

namespace {

const char USAGE[] =
    "Usage: norvdump [-h host] [-p port] [-u user] [--postgres] database [table...]\n"
    "       norvdump [--postgres] --files DIRECTORY [table...]\n"
    "\n"
    "Writes the tables of a database (all of them, or those named) on standard output as\n"
    "statements that norvsql loads into an empty database: CREATE TABLE, then one INSERT\n"
    "per row in record order.\n"
    "\n"
    "  -h host     server host (default localhost)\n"
    "  -p port     server port (default NORV_TCP_PORT, else 4333)\n"
    "  -u user     user name sent to the server (default USER)\n"
    "  --files DIRECTORY\n"
    "              read a stopped server's database directory (norvdb/NAME) directly;\n"
    "              REAL values are then exact to the bit (through a server they carry the\n"
    "              16 significant digits the server sends)\n"
    "  --postgres  write a psql script for PostgreSQL instead (one transaction)\n"
    "  --help      show this text\n";

int usageError(const char* text) {
  fprintf(stderr, "norvdump: %s\n%s", text, USAGE);
  return DUMP_FAILED;
}

}  // namespace

int main(int argc, char** argv) {
  ServerSource server;
  const char* filesDir = nullptr;
  bool postgres = false;
  std::vector<std::string> positional;
  for (int argi = 1; argi < argc; ++argi) {
    const char* arg = argv[argi];
    bool hasValue = argi + 1 < argc;
    if (strcmp(arg, "--help") == 0) {
      fputs(USAGE, stdout);
      return 0;
    } else if (strcmp(arg, "--version") == 0) {
      printf("norvdump %s\n", VERSION_TEXT);
      return 0;
    } else if (strcmp(arg, "--postgres") == 0) {
      postgres = true;
    } else if (strcmp(arg, "--files") == 0) {
      if (!hasValue) return usageError("--files needs a directory");
      filesDir = argv[++argi];
    } else if (strcmp(arg, "-h") == 0) {
      if (!hasValue) return usageError("-h needs a host");
      server.host = argv[++argi];
    } else if (strcmp(arg, "-p") == 0) {
      if (!hasValue) return usageError("-p needs a port");
      char* end = nullptr;
      long port = strtol(argv[++argi], &end, 10);
      if (*argv[argi] == '\0' || *end != '\0' || port < 1 || port > 65535) {
        return usageError("-p needs a port number from 1 to 65535");
      }
      server.port = static_cast<int>(port);
    } else if (strcmp(arg, "-u") == 0) {
      if (!hasValue) return usageError("-u needs a user name");
      server.user = argv[++argi];
    } else if (arg[0] == '-' && arg[1] != '\0') {
      return usageError((std::string("unknown option ") + arg).c_str());
    } else {
      positional.push_back(arg);
    }
  }

  DumpWriter writer(stdout, postgres);
  if (filesDir != nullptr) {
    if (server.host != nullptr || server.port > 0 || server.user != nullptr) {
      return usageError("--files reads no server: -h, -p and -u do not go with it");
    }
    return dumpFromFiles(filesDir, positional, &writer);
  }
  if (positional.empty()) return usageError("no database named");
  server.db = positional.front();
  positional.erase(positional.begin());
  return dumpFromServer(server, positional, &writer);
}
