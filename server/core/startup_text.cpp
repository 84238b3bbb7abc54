// server/core/startup_text.cpp -- norvd's --help, --version and the places searched for the tree.
#include "server/core/startup_text.h"

#include <stdio.h>
#include <string.h>

#include <string>

#include "common/protocol.h"

namespace {

const char* const HELP_TEXT =
    "usage: norvd [--help] [--version]\n"
    "\n"
    "Starts the Norv server in the foreground. It takes no other arguments: everything comes\n"
    "from the environment.\n"
    "\n"
    "  NORV_HOME               installation root holding norvdb/ and tmp/ (default /public/Norv;\n"
    "                          without norvdb/ there, the directory of norvd and the one above)\n"
    "  NORV_TCP_PORT           TCP port (default 4333, or the norv/tcp service entry)\n"
    "  NORV_BIND_ADDRESS       address to listen on (default: every interface)\n"
    "  NORV_IO_TIMEOUT         seconds a client may take for a packet or its reply (default 30)\n"
    "  NORV_OUTPUT_LIMIT       bytes of replies queued for all clients (default 1073741824)\n"
    "  NORV_STATEMENT_TIMEOUT  seconds one statement may run (default 30)\n"
    "  NORV_TMP_LIMIT          bytes of temporary files one statement may write\n"
    "  NORV_KEY_INDEX_LIMIT    bytes of the in-memory key indexes (default 256 MB)\n"
    "  NORV_DEBUG              debug levels separated by \":\"\n"
    "  USER                    the administrator's user name (default Norv)\n"
    "\n"
    "  --help     show this text and exit\n"
    "  --version  show the version and exit\n";

}  // namespace

int answerInfoOptions(int argc, char** argv) {
  for (int argi = 1; argi < argc; ++argi) {
    if (strcmp(argv[argi], "--help") == 0) {
      fputs(HELP_TEXT, stdout);
      return 0;
    }
    if (strcmp(argv[argi], "--version") == 0) {
      printf("norvd %s\n", VERSION_TEXT);
      return 0;
    }
  }
  return -1;
}

void reportTreeSearch(const char* root, bool rootFromEnvironment, const char* exeDir) {
  std::string parent = exeDir;
  size_t slash = parent.find_last_of('/');
  parent = slash == std::string::npos ? parent + "/.." : slash == 0 ? "/" : parent.substr(0, slash);
  fprintf(stderr,
          "looked for norvdb/ in %s (%s), %s and %s; set NORV_HOME to the installation root "
          "holding norvdb/ and tmp/\n",
          root, rootFromEnvironment ? "NORV_HOME" : "the default root", exeDir, parent.c_str());
}
