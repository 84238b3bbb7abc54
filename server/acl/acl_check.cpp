// server/acl/acl_check.cpp -- the access decisions: pattern matching, the level of a connection
// to a database, the administrator test and the right test of the running statement.
#include <arpa/inet.h>
#include <string.h>
#include <strings.h>
#include <unistd.h>

#include "server/acl/acl.h"
#include "server/acl/peer_uid.h"
#include "server/base/settings.h"
#include "server/records/query.h"

namespace {

// The flag of the first pattern in `list` that matches `text`, or 0 when none does.
int firstMatchFlag(const AclName* list, const char* text) {
  for (; list; list = list->next)
    if (aclMatch(list->pattern, text)) return list->flag;
  return 0;
}

// 1 when some word of `list` matches `text`.
int anyWordMatches(const AclWord* list, const char* text) {
  for (; list; list = list->next)
    if (aclMatch(list->word, text)) return 1;
  return 0;
}

// 1 when some word of `list` is `word` (ignoring case; patterns do not count).
int anyWordIs(const AclWord* list, const char* word) {
  for (; list; list = list->next)
    if (strcasecmp(list->word, word) == 0) return 1;
  return 0;
}

}  // namespace

int aclMatch(const char* pattern, const char* text) {
  if (!pattern || !text) return 0;
  if (strcmp(pattern, "*") == 0) return 1;
  if (pattern[0] == '*') {
    const char* suffix = pattern + 1;
    size_t suffixLen = strlen(suffix);
    size_t textLen = strlen(text);
    if (textLen < suffixLen) return 0;
    return strcasecmp(text + textLen - suffixLen, suffix) == 0;
  }
  return strcasecmp(pattern, text) == 0;
}

int checkDbAccess(const char* db, ConnSlot* slot) {
  if (!db) db = "";
  const AclEntry* entry = aclEntries();
  while (entry && !aclMatch(entry->name, db)) entry = entry->next;
  // Databases the rules do not name are open to everyone, unless the rules are known incomplete.
  if (!entry) return aclRefusesUnnamed() ? ACCESS_NONE : ACCESS_RW;

  const char* host = (slot && slot->host) ? slot->host : "";
  const char* user = (slot && slot->user) ? slot->user : "";
  // "access tls": only connections of the TLS port reach the entry's database.
  if (anyWordIs(entry->access, "tls") && !(slot && slot->tls)) return ACCESS_NONE;
  if (strcmp(host, "localhost") == 0) {
    if (!anyWordMatches(entry->access, "local")) return ACCESS_NONE;
  } else {
    if (!anyWordMatches(entry->access, "remote")) return ACCESS_NONE;
    if (firstMatchFlag(entry->hosts, host) != ACL_ALLOW) return ACCESS_NONE;
  }
  int level = ACCESS_NONE;
  if (firstMatchFlag(entry->readers, user) == ACL_ALLOW) level |= ACCESS_READ;
  if (firstMatchFlag(entry->writers, user) == ACL_ALLOW) level |= ACCESS_WRITE;
  return level;
}

int isAdmin(ConnSlot* slot) {
  if (!slot || !slot->host || !slot->user) return 0;
  if (strcmp(slot->host, "localhost") != 0) return 0;
  const char* admin = settingAdminUser();
  if (strcmp(slot->user, admin) != 0) return 0;
  // The user name is only what the client claims; the peer's socket must also belong to the
  // server's own user or to root, so that another local account cannot pose as the administrator.
  return peerIsServerAccount(&slot->localAddr, &slot->peerAddr);
}

int peerIsServerAccount(const struct sockaddr_in* local, const struct sockaddr_in* peer) {
  if ((ntohl(peer->sin_addr.s_addr) >> 24) != 127) return 0;
  uid_t owner;
  if (peerSocketUid(local, peer, &owner) < 0) return 0;
  return owner == geteuid() || owner == 0;
}

// The level of the connection whose statement runs is part of the statement's context.
void setCurrentAccess(int level) { statementContext.access = level; }

int checkAccess(int mask) { return (statementContext.access & mask) == mask; }
