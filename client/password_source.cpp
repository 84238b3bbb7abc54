// client/password_source.cpp -- where a connection's password comes from when the program gives
// none: NORV_PASSWORD, else the first matching line of ~/.norvpass.
//
// ~/.norvpass holds lines "host:port:user:password"; "*" in the first three fields matches
// anything, and "\" makes the next character (":" or "\") part of a field. Lines starting with
// "#" and blank lines are skipped. The file is read only when no one but its owner may read or
// write it (mode 0600 or stricter); otherwise it is ignored with a warning on standard error.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <sys/stat.h>

#include "client/client_state.h"

namespace {

enum { FIELDS = 4, PATH_SIZE = 4096 };

// Splits `line` in place at unescaped ":" (the escapes removed): true when it has four fields.
bool splitFields(char* line, char* fields[FIELDS]) {
  int count = 1;
  fields[0] = line;
  char* out = line;
  for (char* in = line; *in != '\0'; ++in) {
    if (*in == '\\' && in[1] != '\0') {
      *out++ = *++in;
    } else if (*in == ':' && count < FIELDS) {
      *out++ = '\0';
      fields[count++] = out;
    } else {
      *out++ = *in;
    }
  }
  *out = '\0';
  return count == FIELDS;
}

bool fieldMatches(const char* field, const char* value, bool ignoreCase) {
  if (strcmp(field, "*") == 0) return true;
  return (ignoreCase ? strcasecmp(field, value) : strcmp(field, value)) == 0;
}

const char* passwordFromFile(const char* host, int port, const char* user, char* buffer) {
  const char* home = getenv("HOME");
  if (home == nullptr || *home == '\0') return nullptr;
  char path[PATH_SIZE];
  if (snprintf(path, sizeof path, "%s/.norvpass", home) >= (int)sizeof path) return nullptr;
  FILE* file = fopen(path, "r");
  if (file == nullptr) return nullptr;
  struct stat info;
  if (fstat(fileno(file), &info) != 0 || !S_ISREG(info.st_mode) ||
      (info.st_mode & (S_IRWXG | S_IRWXO)) != 0) {
    fprintf(stderr, "Warning: %s ignored: others may read it (it must have mode 0600)\n", path);
    fclose(file);
    return nullptr;
  }
  char portText[16];
  snprintf(portText, sizeof portText, "%d", port);
  char* line = nullptr;
  size_t cap = 0;
  const char* found = nullptr;
  while (found == nullptr && getline(&line, &cap, file) >= 0) {
    line[strcspn(line, "\r\n")] = '\0';
    char* fields[FIELDS];
    if (line[0] == '\0' || line[0] == '#' || !splitFields(line, fields)) continue;
    if (fieldMatches(fields[0], host, true) && fieldMatches(fields[1], portText, false) &&
        fieldMatches(fields[2], user, true) && strlen(fields[3]) < PASSWORD_SIZE) {
      memcpy(buffer, fields[3], strlen(fields[3]) + 1);
      found = buffer;
    }
  }
  if (line != nullptr) memset(line, 0, cap);
  free(line);
  fclose(file);
  return found;
}

}  // namespace

const char* findPassword(const char* host, int port, const char* user, char* buffer) {
  const char* env = getenv("NORV_PASSWORD");
  if (env != nullptr) return env;
  return passwordFromFile(host, port, user, buffer);
}
