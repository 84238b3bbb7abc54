// server/acl/user_file.cpp -- reading norv.users into the list of users and their verifiers.
#include "server/acl/user_file.h"

#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <strings.h>

#include <string>
#include <utility>
#include <vector>

#include "common/user_line.h"
#include "server/base/platform.h"
#include "server/base/reply.h"

namespace {

// Reads the user file line by line into a list of names and verifiers, and answers lookups against
// the list in force. Both loaders fill a local list and then swap it with the shared one. Start-up
// takes over whatever was read, even a partial list, while a reload swaps only after a read
// without a fault. The list and the refusal flag are plain globals that change together, with no
// lock here.
struct UserEntry {
  std::string name;
  ScramVerifier verifier{};
};

using UserList = std::vector<UserEntry>;

UserList users;               // the users in force
bool refuseUnlisted = false;  // set by a faulty file at start-up, cleared by a good Reload

enum ReadResult { READ_OK, READ_MISSING, READ_FAULTY };

const UserEntry* findIn(const UserList& list, const char* name) {
  for (const UserEntry& entry : list) {
    if (strcasecmp(entry.name.c_str(), name) == 0) return &entry;
  }
  return nullptr;
}

// The console copy depends on `verbose`, but formatErrorLine runs either way, so a reload, which
// passes 0, still leaves its reply line.
ReadResult failRead(int verbose, const char* message) {
  if (verbose) {
    printf("%s\n", message);
    fflush(stdout);
  }
  formatErrorLine(message);
  return READ_FAULTY;
}

// Reads the file into `list` (which starts empty), up to its first faulty line.
ReadResult readUserFile(int verbose, UserList* list) {
  FILE* file = openTextFile("./" USER_FILE_NAME);
  if (file == nullptr) {
    // errno is tested before another call can change it. Only ENOENT counts as missing; a
    // permission error, or the EISDIR that openTextFile sets for a directory, is a fault.
    if (errno == ENOENT) return READ_MISSING;
    return failRead(verbose, "Warning - Couldn't open user file");
  }
  char* line = nullptr;
  size_t cap = 0;
  ssize_t len;
  int lineNo = 1;
  ReadResult result = READ_OK;
  while ((len = getline(&line, &cap, file)) >= 0) {
    std::string text(line, (size_t)len);
    if (!text.empty() && text.back() == '\n') text.pop_back();
    std::string name;
    ScramVerifier verifier{};
    // getline can return a line with a NUL byte inside, so the text is built from its length and
    // such a line is faulty without being parsed.
    UserLineKind kind = text.find('\0') == std::string::npos ? parseUserLine(text, &name, &verifier)
                                                             : USER_LINE_FAULTY;
    if (kind == USER_LINE_USER && findIn(*list, name.c_str()) != nullptr) kind = USER_LINE_FAULTY;
    if (kind == USER_LINE_FAULTY) {
      char message[64];
      snprintf(message, sizeof message, "Bad user entry at line %d", lineNo);
      result = failRead(verbose, message);
      break;
    }
    if (kind == USER_LINE_USER) list->push_back(UserEntry{std::move(name), verifier});
    ++lineNo;
  }
  free(line);
  fclose(file);
  return result;
}

}  // namespace

int loadUsers(int verbose) {
  UserList fresh;
  ReadResult result = readUserFile(verbose, &fresh);
  users.swap(fresh);
  refuseUnlisted = result == READ_FAULTY;
  return result == READ_FAULTY ? -1 : 0;
}

int reloadUsers() {
  UserList fresh;
  if (readUserFile(0, &fresh) == READ_FAULTY) return -1;
  // A missing file gets here too: `fresh` is then empty, so the reload empties the list and lifts
  // the refusal.
  users.swap(fresh);
  refuseUnlisted = false;
  return 0;
}

// The pointer leads into the list in force, so it must not be kept across a load, a reload or
// freeUsers, which destroy the old entries.
const ScramVerifier* findUserVerifier(const char* name) {
  const UserEntry* entry = name != nullptr ? findIn(users, name) : nullptr;
  return entry != nullptr ? &entry->verifier : nullptr;
}

bool usersRefuseUnlisted() { return refuseUnlisted; }

void freeUsers() {
  // Swapping with a temporary releases the vector's storage, which clear() would keep.
  UserList().swap(users);
  refuseUnlisted = false;
}
