// server/core/startup_text.cpp -- norvd's --help, --version and the places searched for the tree.
#include "server/core/startup_text.h"

#include <stdio.h>
#include <string.h>

#include <string>

#include "common/protocol.h"
#include "server/base/settings.h"

namespace {

// The usage text, with one line per variable of the settings table.
void printHelp() {
  fputs(
      "usage: norvd [--help] [--version]\n"
      "\n"
      "Starts the Norv server in the foreground. It takes no other arguments: everything comes\n"
      "from the environment, read once at start-up:\n"
      "\n",
      stdout);
  for (size_t row = 0; row < SETTINGS_COUNT; ++row) {
    const SettingInfo& info = SETTINGS_TABLE[row];
    printf("  %-22s  %s", info.name, info.meaning);
    // A setting without a default has an empty string here, not null: the first character is read
    // unchecked.
    if (info.defaultText[0] != '\0') printf(" (default %s)", info.defaultText);
    fputs("\n", stdout);
  }
  fputs(
      "\n"
      "  --help     show this text and exit\n"
      "  --version  show the version and exit\n",
      stdout);
}

}  // namespace

// Returns the exit status for main, or -1 to go on and start the server. Arguments are tried left
// to right and the first known option wins; unknown ones are skipped, so "norvd x --version" still
// prints the version.
int answerInfoOptions(int argc, char** argv) {
  for (int argi = 1; argi < argc; ++argi) {
    if (strcmp(argv[argi], "--help") == 0) {
      printHelp();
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
  // The parent is worked out from the text alone, without asking the file system: "/opt/norv/bin"
  // gives "/opt/norv", "/bin" gives "/" rather than an empty string, and "bin", having no slash,
  // gives "bin/..".
  parent = slash == std::string::npos ? parent + "/.." : slash == 0 ? "/" : parent.substr(0, slash);
  fprintf(stderr,
          "looked for norvdb/ in %s (%s), %s and %s; set NORV_HOME to the installation root "
          "holding norvdb/ and tmp/\n",
          root, rootFromEnvironment ? "NORV_HOME" : "the default root", exeDir, parent.c_str());
}
