// tools/relstamp/relstamp_main.cpp -- relstamp: writes or updates the SYSLEVEL file named on
// the command line with the product title and level built into the tool.
//
// Exit status: 0 written, 1 wrong argument count, 2 record not allocated, 3 file not written.
// An earlier file that cannot be read is treated as absent. `relstamp --help` prints the usage
// on standard output and `relstamp --version` the tool's title, write no file and exit 0 (a
// file of either name is reached as ./--help or ./--version).
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "tools/relstamp/syslevel.h"

namespace {

const char USAGE[] =
    "usage: relstamp <filename>\n"
    "\n"
    "Writes the SYSLEVEL file <filename> (166 bytes) for %s,\n"
    "level letter '%c'. An existing file is updated: its previous level moves to\n"
    "the old-level field and its other bytes are kept.\n"
    "\n"
    "Exit status: 0 written, 1 wrong arguments, 2 out of memory, 3 file not written.\n";

// Lays the first bytes of an earlier file (up to a whole record) over rec. A file that is
// missing, or fails while being read, leaves rec as it is.
void readEarlierRecord(const char* path, unsigned char* rec) {
  FILE* in = fopen(path, "rb");
  if (in == nullptr) return;
  unsigned char earlier[SYSLEVEL_SIZE];
  size_t got = fread(earlier, 1, sizeof earlier, in);
  bool failed = ferror(in) != 0;
  fclose(in);
  if (!failed) memcpy(rec, earlier, got);
}

// Writes the whole record to path, creating or truncating it: 0, or -1 when it is not all
// written (the final close is checked too, since a full disk can show only there).
int writeRecord(const char* path, const unsigned char* rec) {
  FILE* out = fopen(path, "wb");
  if (out == nullptr) return -1;
  size_t put = fwrite(rec, 1, SYSLEVEL_SIZE, out);
  int closed = fclose(out);
  return (put == size_t(SYSLEVEL_SIZE) && closed == 0) ? 0 : -1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && strcmp(argv[1], "--help") == 0) {
    printf(USAGE, RELSTAMP_TITLE, RELSTAMP_LEVEL);
    return fflush(stdout) == 0 ? 0 : 1;
  }
  if (argc == 2 && strcmp(argv[1], "--version") == 0) {
    printf("relstamp (%s)\n", RELSTAMP_TITLE);
    return fflush(stdout) == 0 ? 0 : 1;
  }
  if (argc != 2) {
    fprintf(stderr, "syntax: %s <filename>\a\n", (argc > 0 && argv[0]) ? argv[0] : "relstamp");
    return 1;
  }
  const char* path = argv[1];

  LevelNumbers numbers;
  parseTitleNumbers(RELSTAMP_TITLE, &numbers);
  printf("%s --> %d.%d.%d %c\n", RELSTAMP_TITLE, numbers.major, numbers.minor, numbers.revision,
         RELSTAMP_LEVEL);
  fflush(stdout);

  unsigned char* rec = static_cast<unsigned char*>(malloc(SYSLEVEL_SIZE));
  if (rec == nullptr) {
    fprintf(stderr, "memory allocation error!\a\n");
    return 2;
  }
  makeFreshRecord(rec);
  readEarlierRecord(path, rec);
  stampRecord(rec, RELSTAMP_TITLE, numbers, RELSTAMP_LEVEL);

  int written = writeRecord(path, rec);
  free(rec);
  if (written < 0) {
    fprintf(stderr, "Can't set create '%s'!\a\n", path);
    return 3;
  }
  return 0;
}
