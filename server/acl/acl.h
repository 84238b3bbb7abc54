// server/acl/acl.h -- access control: the rule file norv.acl, the rights of a connection to a
// database, the administrator test and the right test of the statement being run.
//
// The rules are read at start-up (loadAcl with the verbose flag) and replaced on Reload ACL
// (reloadAcl). They form a list of entries in file order, one per "database" line; the first
// entry whose database pattern matches decides. A database that no entry names is open to
// everyone, and so is every database while the list is empty (no file), unless the rule file
// read at start-up was faulty (see loadAcl).
//
// Names are kept at their full length: a long pattern is never cut to a shorter one (a
// database pattern longer than a database name makes its line faulty instead).
// The list lives on the plain heap (not the tracking allocator) and is touched only on the
// server's one thread.
#ifndef NORV_SERVER_ACL_ACL_H
#define NORV_SERVER_ACL_ACL_H

#include "server/base/conn_slot.h"

// Access levels: a bit mask.
enum AccessLevel : int {
  ACCESS_NONE = 0,
  ACCESS_READ = 1,
  ACCESS_WRITE = 2,
  ACCESS_RW = 3,
};

// Flag of a user or host pattern.
enum AclFlag : int {
  ACL_ALLOW = 1,
  ACL_DENY = 2,  // written with a leading "-", which is not stored
};

// One user or host pattern of a "read", "write" or "host" line.
struct AclName {
  char* pattern;  // heap copy, full length
  int flag;       // ACL_ALLOW or ACL_DENY
  AclName* next;
};

// One word of an "access" or "option" line.
struct AclWord {
  char* word;  // heap copy, full length
  AclWord* next;
};

// One entry: a "database" line and the lines that follow it up to a line without words.
struct AclEntry {
  char* name;        // database name pattern, heap copy, full length
  AclName* hosts;    // "host" patterns, in file order
  AclName* readers;  // "read" patterns
  AclName* writers;  // "write" patterns
  AclWord* access;   // "access" words ("local", "remote")
  AclWord* options;  // "option" words; kept, never consulted
  AclEntry* next;
};

// Start-up: reads "./norv.acl" and makes its entries the rules in force. Returns 0 when the whole
// file was read, -1 otherwise. A faulty file leaves the entries that ended before the faulty line
// in force and refuses every database none of them names; a file that exists but cannot be opened
// refuses every database; only a missing file leaves the list empty and everything open. On
// failure the reply line ("-1:<message>\n") is left in wireBuf. With `verbose` the messages also
// go to the console.
int loadAcl(int verbose);

// Releases every entry and empties the list (everything open).
void freeAcl();

// Reload ACL: reads the file quietly into a new list and puts it in force only when the whole
// file was read; otherwise the rules in force stay untouched and the reply line is left in
// wireBuf. The caller has put "-100:\n" into wireBuf and sends whatever is there afterwards.
// Returns 0 or -1.
int reloadAcl(int sock);

// 1 while a faulty rule file from start-up is in force: databases no entry names are refused.
int aclRefusesUnnamed();

// The access level of the slot's user and host to database `db`.
int checkDbAccess(const char* db, ConnSlot* slot);

// 1 when the connection may run the administrative commands (Create DB, Drop DB, Reload ACL,
// Shutdown): a loopback peer ("localhost"), the administrator's user name (USER of the server's
// environment, else "Norv"), and a peer socket that the kernel lists as owned by the server's
// own user or by root. 0 otherwise, including when the owner cannot be found.
int isAdmin(ConnSlot* slot);

// 1 when the connection between `local` (the server's side) and `peer` comes from a loopback
// address and the kernel lists the peer's socket as owned by the server's own user or by root;
// 0 otherwise, including when the owner cannot be found.
int peerIsServerAccount(const struct sockaddr_in* local, const struct sockaddr_in* peer);

// Records the level of the connection whose statement is about to run.
void setCurrentAccess(int level);

// 1 when every bit of `mask` is in the current level, else 0.
int checkAccess(int mask);

// 1 when `pattern` matches `text` (case-insensitive; "*" matches all; "*suffix" matches every
// text ending in suffix; anything else must be equal), else 0.
int aclMatch(const char* pattern, const char* text);

// The head of the entry list (null when empty), for diagnostics and tests.
const AclEntry* aclEntries();

#endif
