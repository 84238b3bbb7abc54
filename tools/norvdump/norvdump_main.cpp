// tools/norvdump/norvdump_main.cpp -- norvdump: writes a database as a script that loads it
// again, into an empty Norv database (norvsql) or into PostgreSQL (psql).
//
//   norvdump [-h host] [-p port] [-u user] [OPTION]... database [table...]
//   norvdump [OPTION]... --files DIRECTORY [table...]
//
// OPTION: -f FILE, --schema-only, --data-only, --postgres, --encoding SET (see USAGE).
//
// Exit status: 0 when everything was dumped, 1 when some table or value could not be dumped
// faithfully (each is reported on standard error), 2 for a usage error or when the server, the
// database or the directory refused.
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "common/protocol.h"  // VERSION_TEXT
#include "tools/norvdump/dump_format.h"
#include "tools/norvdump/dump_sources.h"

namespace {

// Turns the command line into a source, a table list and DumpOptions, then runs one of two
// readers, server or files, on a single DumpWriter. The parsing loop mostly just records what it
// sees; rules that involve several options are checked after it, so options may come in any order.
// The reader's result becomes the exit status unless closing the output file fails.
const char USAGE[] =
    "Usage: norvdump [-h host] [-p port] [-u user] [--postgres] database [table...]\n"
    "       norvdump [--postgres] --files DIRECTORY [table...]\n"
    "       (either form also takes -f FILE, --schema-only, --data-only, --encoding SET)\n"
    "\n"
    "Writes the tables of a database (all of them, or those named) as statements that norvsql\n"
    "loads into an empty database: CREATE TABLE, then one INSERT per row in record order.\n"
    "\n"
    "  -h host        server host (default NORV_HOST, else localhost)\n"
    "  -p port        server port (default NORV_TCP_PORT, else 4333)\n"
    "  -u user        user name sent to the server (default USER)\n"
    "  --files DIRECTORY\n"
    "                 read a stopped server's database directory (norvdb/NAME) directly;\n"
    "                 only then are REAL values exact to the bit (through a server a REAL\n"
    "                 carries the 16 significant digits the server sends)\n"
    "  -f FILE        write the script to FILE instead of standard output\n"
    "  --schema-only  only the CREATE TABLE statements\n"
    "  --data-only    only the rows\n"
    "  --postgres     write a psql script for PostgreSQL instead (one transaction); its text\n"
    "                 must be valid UTF-8, or the dump stops naming the table and record\n"
    "  --encoding SET with --postgres: the text is in the single-byte character set SET\n"
    "                 (LATIN1, LATIN9, WIN1252, KOI8R, ...) and PostgreSQL converts it\n"
    "  --help         show this text\n"
    "  --version      show the version\n"
    "\n"
    "Progress goes to standard error when that is a terminal. Exit status: 0 dumped, 1 some\n"
    "table or value could not be dumped faithfully, 2 usage error or nothing could be read.\n";

// Returns the failure status so that a caller can report and leave main in one statement; the text
// goes to standard error, which keeps standard output free for the script.
int usageError(const char* text) {
  fprintf(stderr, "norvdump: %s\n%s", text, USAGE);
  return DUMP_FAILED;
}

}  // namespace

int main(int argc, char** argv) {
  ServerSource server;
  const char* filesDir = nullptr;
  const char* outputPath = nullptr;
  const char* encoding = nullptr;
  DumpOptions options;
  std::vector<std::string> positional;
  for (int argi = 1; argi < argc; ++argi) {
    const char* arg = argv[argi];
    // Options with a value test this before stepping argi, so argv is not read past its end. The
    // next argument is taken as it stands, even with a leading dash: "-f --postgres" names a file
    // "--postgres".
    bool hasValue = argi + 1 < argc;
    // Acts at once, so later arguments go unread: "--help --frobnicate" exits with 0, but in the
    // reverse order the unknown option is refused first.
    if (strcmp(arg, "--help") == 0) {
      fputs(USAGE, stdout);
      return 0;
    } else if (strcmp(arg, "--version") == 0) {
      printf("norvdump %s\n", VERSION_TEXT);
      return 0;
    } else if (strcmp(arg, "--postgres") == 0) {
      options.postgres = true;
    } else if (strcmp(arg, "--schema-only") == 0) {
      options.data = false;
    } else if (strcmp(arg, "--data-only") == 0) {
      options.schema = false;
    } else if (strcmp(arg, "-f") == 0) {
      if (!hasValue) return usageError("-f needs a file name");
      outputPath = argv[++argi];
    } else if (strcmp(arg, "--encoding") == 0) {
      if (!hasValue) return usageError("--encoding needs a character set");
      encoding = argv[++argi];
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
      // An empty value and trailing characters are both refused: "4333x" leaves end at "x". A
      // number too large for strtol comes back as the largest long and fails the range test.
      // Refusing 0 keeps it free to mean that no port was given.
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

  // Each of the two options switches off the other's half, so together they would leave nothing to
  // write.
  if (!options.schema && !options.data) {
    return usageError("--schema-only and --data-only do not go together");
  }
  if (encoding != nullptr) {
    if (!options.postgres) return usageError("--encoding goes with --postgres");
    options.encoding = postgresEncoding(encoding);
    // An empty answer from postgresEncoding means that it does not know the set.
    if (options.encoding.empty()) {
      return usageError(
          (std::string("unknown character set ") + encoding +
           " (UTF8, LATIN1 to LATIN10, ISO_8859_5 to ISO_8859_8, WIN866, WIN874, WIN1250 to "
           "WIN1258, KOI8R, KOI8U)")
              .c_str());
    }
    // UTF-8 is what a --postgres script expects without --encoding, so naming it clears the
    // setting again.
    if (options.encoding == "UTF8") options.encoding.clear();
  }
  if (filesDir != nullptr) {
    // Runs before NORV_HOST is looked up, so a host set only in the environment does not clash
    // with --files.
    if (server.host != nullptr || server.port > 0 || server.user != nullptr) {
      return usageError("--files reads no server: -h, -p and -u do not go with it");
    }
  } else {
    if (positional.empty()) return usageError("no database named");
    if (server.host == nullptr) server.host = getenv("NORV_HOST");
    // The first name is the database and the rest are tables: "src words empty" leaves words and
    // empty, and "src" alone leaves an empty list, which means all tables. With --files every name
    // is a table.
    server.db = positional.front();
    positional.erase(positional.begin());
  }
  FILE* out = stdout;
  // Mode "w" empties an existing file, so this waits until all usage checks have passed.
  if (outputPath != nullptr && (out = fopen(outputPath, "w")) == nullptr) {
    fprintf(stderr, "norvdump: cannot write %s: %s\n", outputPath, strerror(errno));
    return DUMP_FAILED;
  }
  options.showProgress = isatty(STDERR_FILENO) != 0;
  DumpWriter writer(out, options);
  int status = filesDir != nullptr ? dumpFromFiles(filesDir, positional, &writer)
                                   : dumpFromServer(server, positional, &writer);
  // Closing flushes buffered output, so a full disk may show only here. fclose comes before the
  // status test so that the file is closed after a failed dump too, just without a second message.
  if (out != stdout && fclose(out) != 0 && status != DUMP_FAILED) {
    fprintf(stderr, "norvdump: writing %s failed\n", outputPath);
    status = DUMP_FAILED;
  }
  return status;
}
