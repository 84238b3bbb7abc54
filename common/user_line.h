// common/user_line.h -- the bytes of one line of the user file norv.users, which the server
// reads and norvadmin writes.
//
// Line format (fields separated by single spaces, the line ending in "\n"):
//   <name> SCRAM-SHA-256 <iterations> <salt> <StoredKey> <ServerKey>
// where the name holds no blank, "#" or control character, the iteration count is a whole
// number from 1 to SCRAM_MAX_ITERATIONS, and the salt and both keys are base64 (the keys
// SCRAM_KEY_BYTES bytes each). Lines without words and lines whose first word starts with "#"
// hold no user. Nothing in a line is a password or could be replayed as one.
#ifndef NORV_COMMON_USER_LINE_H
#define NORV_COMMON_USER_LINE_H

#include <string>

#include "common/scram.h"

enum UserLineKind : int {
  USER_LINE_NONE = 0,  // blank or comment
  USER_LINE_USER,      // a user's verifier
  USER_LINE_FAULTY,
};

// Reads one line (without its "\n"; a trailing "\r" is not allowed) into *name and *verifier.
UserLineKind parseUserLine(const std::string& line, std::string* name, ScramVerifier* verifier);

// The line (with its "\n") for `name` and `verifier`.
std::string formatUserLine(const std::string& name, const ScramVerifier& verifier);

// True when `name` can stand in the file.
bool validUserName(const std::string& name);

// The file's name beside the rule file.
#define USER_FILE_NAME "norv.users"

#endif
