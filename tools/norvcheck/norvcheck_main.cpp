// tools/norvcheck/norvcheck_main.cpp -- norvcheck: checks the table files of a database
// directory while the server is stopped, and with --repair mends what the rows allow.
//
//   norvcheck [--repair] DATABASE-DIRECTORY
//
// Prints one line per finding, "<table>: record <n>: <what>" (or "<table>: <what>" for a whole
// file). Exit status: 0 clean (after --repair: clean once repaired), 1 findings remain, 2 for a
// usage error, an unreadable directory or a running server.
#include <stdio.h>
#include <string.h>

#include <string>
#include <vector>

#include "common/protocol.h"  // VERSION_TEXT
#include "server/storage/journal.h"
#include "server/storage/offline_table.h"
#include "tools/norvcheck/table_check.h"

namespace {

const char USAGE[] =
    "Usage: norvcheck [--repair] DATABASE-DIRECTORY\n"
    "\n"
    "Checks every table of a database directory (norvdb/NAME under the installation root)\n"
    "while the server is stopped: each definition readable, each data file a whole number of\n"
    "records, each key file in line with its rows, each free-slot stack naming deleted records\n"
    "only, none twice, and no statement left unfinished in the journal (norvd.jnl). Prints\n"
    "every finding with its table and record number.\n"
    "\n"
    "  --repair  finish the journal, cut torn tails, rewrite key files from the rows and\n"
    "            rebuild free-slot stacks from the status bytes, then check again\n"
    "  --help    show this text\n"
    "\n"
    "Exit status: 0 clean, 1 findings (remaining after --repair), 2 could not check.\n";

void printFindings(const std::string& table, const std::vector<Finding>& found) {
  for (const Finding& finding : found) {
    if (finding.record >= 0) {
      printf("%s: record %lld: %s\n", table.c_str(), static_cast<long long>(finding.record),
             finding.text.c_str());
    } else {
      printf("%s: %s\n", table.c_str(), finding.text.c_str());
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  bool repair = false;
  const char* dir = nullptr;
  for (int argi = 1; argi < argc; ++argi) {
    if (strcmp(argv[argi], "--help") == 0) {
      fputs(USAGE, stdout);
      return 0;
    } else if (strcmp(argv[argi], "--version") == 0) {
      printf("norvcheck %s\n", VERSION_TEXT);
      return 0;
    } else if (strcmp(argv[argi], "--repair") == 0) {
      repair = true;
    } else if (argv[argi][0] == '-' || dir != nullptr) {
      fprintf(stderr, "norvcheck: unexpected argument %s\n%s", argv[argi], USAGE);
      return 2;
    } else {
      dir = argv[argi];
    }
  }
  if (dir == nullptr) {
    fprintf(stderr, "norvcheck: no database directory named\n%s", USAGE);
    return 2;
  }
  int pid = 0;
  std::string root = installRootOf(dir);
  if (serverRunningAt(root, &pid)) {
    fprintf(stderr,
            "norvcheck: the server (pid %d, %s/tmp/norvd.pid) is running on this installation; "
            "stop it first\n",
            pid, root.c_str());
    return 2;
  }
  std::vector<std::string> tables;
  if (listTableNames(dir, &tables) != 0) {
    fprintf(stderr, "norvcheck: cannot read the database directory %s\n", dir);
    return 2;
  }

  size_t findings = 0;
  // A statement a crash interrupted is finished (or undone) before the tables are judged.
  JournalState journal = inspectJournal(dir);
  if (journal.pending()) {
    std::string path = journalPath(dir);
    if (!journal.readable) {
      printf("%s: unreadable\n", path.c_str());
    } else {
      printf("%s: %d statement(s) to write again, %d to take back\n", path.c_str(), journal.toRedo,
             journal.toUndo);
    }
    if (repair && playBackJournal(dir) == 0) {
      printf("%s: finished\n", path.c_str());
    } else {
      ++findings;
    }
  }
  for (const std::string& table : tables) {
    std::vector<Finding> found;
    checkTable(dir, table, &found);
    printFindings(table, found);
    if (repair && !found.empty()) {
      repairTable(dir, table, found, stdout);
      found.clear();
      checkTable(dir, table, &found);
      for (Finding& finding : found) finding.text = "not repaired: " + finding.text;
      printFindings(table, found);
    }
    findings += found.size();
  }
  fflush(stdout);
  if (findings > 0) {
    fprintf(stderr, "norvcheck: %zu finding%s in %s\n", findings, findings == 1 ? "" : "s", dir);
    return 1;
  }
  return 0;
}
