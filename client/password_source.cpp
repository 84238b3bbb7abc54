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

#include <string>
#include <vector>

#include "client/client_state.h"

namespace {

// The fields of one line, split at unescaped ":", the escapes removed.
std::vector<std::string> splitFields(const std::string& line) {
  std::vector<std::string> fields(1);
  for (size_t i = 0; i < line.size(); ++i) {
    char c = line[i];
    if (c == '\\' && i + 1 < line.size()) {
      fields.back() += line[++i];
    } else if (c == ':' && fields.size() < 4) {
      fields.emplace_back();
    } else {
      fields.back() += c;
    }
  }
  return fields;
}

bool fieldMatches(const std::string& field, const char* value, bool ignoreCase) {
  if (field == "*") return true;
  return ignoreCase ? strcasecmp(field.c_str(), value) == 0 : field == value;
}

bool passwordFromFile(const char* host, int port, const char* user, std::string* password) {
  const char* home = getenv("HOME");
  if (home == nullptr || *home == '\0') return false;
  std::string path = std::string(home) + "/.norvpass";
  FILE* file = fopen(path.c_str(), "r");
  if (file == nullptr) return false;
  struct stat info;
  if (fstat(fileno(file), &info) != 0 || !S_ISREG(info.st_mode) ||
      (info.st_mode & (S_IRWXG | S_IRWXO)) != 0) {
    fprintf(stderr, "Warning: %s ignored: others may read it (it must have mode 0600)\n",
            path.c_str());
    fclose(file);
    return false;
  }
  std::string portText = std::to_string(port);
  char* line = nullptr;
  size_t cap = 0;
  ssize_t len;
  bool found = false;
  while (!found && (len = getline(&line, &cap, file)) >= 0) {
    std::string text(line, (size_t)len);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    if (text.empty() || text[0] == '#') continue;
    std::vector<std::string> fields = splitFields(text);
    if (fields.size() == 4 && fieldMatches(fields[0], host, true) &&
        fieldMatches(fields[1], portText.c_str(), false) && fieldMatches(fields[2], user, true)) {
      *password = fields[3];
      found = true;
    }
  }
  free(line);
  fclose(file);
  return found;
}

}  // namespace

bool findPassword(const char* host, int port, const char* user, std::string* password) {
  const char* env = getenv("NORV_PASSWORD");
  if (env != nullptr) {
    *password = env;
    return true;
  }
  return passwordFromFile(host, port, user, password);
}
