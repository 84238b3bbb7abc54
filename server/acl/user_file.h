// server/acl/user_file.h -- the user file norv.users beside the rule file: which users must
// prove a password, and the SCRAM-SHA-256 verifier each one proves it against.
//
// Read at start-up (loadUsers) and on Reload ACL (reloadUsers). A name is listed when it equals
// a listed name ignoring case, as the access rules compare names. The file fails closed like the
// rule file: at start-up a faulty line, or a file that exists but cannot be opened, keeps the
// users read before it and refuses every name not listed until a Reload reads the whole file; a
// Reload that cannot read the whole file keeps the users in force. Only a missing file lists
// nobody (every name is then served without a password, unless NORV_REQUIRE_PASSWORD is set).
//
// Messages (console at start-up, "-1:<message>\n" reply on Reload):
//   "Bad user entry at line <n>"              -- a line that is not a user line, or a name
//                                                listed twice (ignoring case)
//   "Warning - Couldn't open user file"       -- the file exists but cannot be read
#ifndef NORV_SERVER_ACL_USER_FILE_H
#define NORV_SERVER_ACL_USER_FILE_H

#include "common/scram.h"

// Start-up: reads "./norv.users". 0 when the whole file was read or there is none, -1 otherwise
// (the message then on the console when `verbose`, and the reply line in wireBuf).
int loadUsers(int verbose);

// Reload: reads the file into a new list and puts it in force only when the whole file was
// read; otherwise leaves the reply line in wireBuf. 0 or -1.
int reloadUsers();

// The verifier of the listed user `name` (compared ignoring case), or null.
const ScramVerifier* findUserVerifier(const char* name);

// True while a faulty user file from start-up is in force: names not listed are refused.
bool usersRefuseUnlisted();

// Releases the list.
void freeUsers();

#endif
