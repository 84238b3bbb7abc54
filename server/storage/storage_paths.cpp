// server/storage/storage_paths.cpp -- path builders for the database tree and the name checks.
#include "server/storage/storage_paths.h"

#include <stdio.h>
#include <string.h>

// Formats the paths of the database tree into the caller's buffer and checks the names that go
// into them. The builders insert names as given and cut a long result without reporting it, so the
// name checks have to be made by the caller beforehand.
char* tableFilePath(char* buf, size_t size, const char* db, const char* table, const char* suffix) {
  snprintf(buf, size, "norvdb/%s/%s.%s", db, table, suffix);
  return buf;
}

char* dbFilePath(char* buf, size_t size, const char* db) {
  snprintf(buf, size, "norvdb/%s", db);
  return buf;
}

char* dbDirPath(char* buf, size_t size, const char* db) {
  snprintf(buf, size, "%s/norvdb/%s", STORAGE_ROOT, db);
  return buf;
}

char* dbRootPath(char* buf, size_t size) {
  snprintf(buf, size, "%s/norvdb", STORAGE_ROOT);
  return buf;
}

char* droppedDbPath(char* buf, size_t size, const char* db) {
  snprintf(buf, size, "%s/norvdb/" DROPPED_DB_PREFIX "%s", STORAGE_ROOT, db);
  return buf;
}

int validDbName(const char* db) {
  // Refusing a leading dot also rules out "." and "..", which would name other directories.
  if (db == nullptr || db[0] == '\0' || db[0] == '.') return 0;
  size_t len = 0;
  for (const unsigned char* at = reinterpret_cast<const unsigned char*>(db); *at != 0; ++at) {
    // Counted before the test, so 19 characters pass and the 20th ends the loop.
    if (++len > STORAGE_NAME_MAX) return 0;
    if (*at < 0x20 || *at > 0x7e || *at == '/' || *at == '\\') return 0;
  }
  return 1;
}

namespace {

int isAsciiLetter(unsigned char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
int isAsciiDigit(unsigned char c) { return c >= '0' && c <= '9'; }

}  // namespace

int validTableName(const char* table) {
  if (table == nullptr) return 0;
  const unsigned char* at = reinterpret_cast<const unsigned char*>(table);
  // This also refuses an empty name, whose first byte is NUL; "a9" passes and "9a" does not.
  if (!isAsciiLetter(at[0])) return 0;
  size_t len = 0;
  for (; *at != 0; ++at) {
    if (++len > STORAGE_NAME_MAX) return 0;
    if (!isAsciiLetter(*at) && !isAsciiDigit(*at) && *at != '_') return 0;
  }
  return 1;
}
