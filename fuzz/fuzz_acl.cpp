// fuzz/fuzz_acl.cpp -- the access-rule reader on arbitrary rule files, at start-up and on
// Reload, followed by access decisions over the entries it kept.
#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include "common/packet.h"
#include "fuzz/fuzz_support.h"
#include "server/acl/acl.h"

namespace {

void writeRules(const uint8_t* data, size_t size) {
  FILE* f = fopen("norv.acl", "w");
  if (!f) __builtin_trap();
  fwrite(data, 1, size, f);
  fclose(f);
}

// Asks for a few connections' levels to a few databases, the entries' own names included.
void decide() {
  static char localhost[] = "localhost", remote[] = "far.example.com";
  static char bob[] = "bob", guest[] = "guest";
  ConnSlot slots[2] = {};
  slots[0].host = localhost;
  slots[0].user = bob;
  slots[1].host = remote;
  slots[1].user = guest;
  for (ConnSlot& slot : slots) {
    int level = checkDbAccess("sales", &slot) | checkDbAccess("", &slot);
    for (const AclEntry* e = aclEntries(); e; e = e->next) level |= checkDbAccess(e->name, &slot);
    if (level & ~ACCESS_RW) __builtin_trap();
  }
}

// The reply left in wireBuf: one "-1:" line.
bool replyIsOneErrorLine() {
  const char* reply = wireBuf.payload;
  size_t length = strlen(reply);
  return strncmp(reply, "-1:", 3) == 0 && length > 3 && reply[length - 1] == '\n' &&
         strchr(reply, '\n') == reply + length - 1;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool ready = [] {
    setupWireBuf();
    fuzzsupport::enterPrivateDir("norv_fuzz_acl");
    return true;
  }();
  (void)ready;
  writeRules(data, size);
  freeAcl();
  int loaded = loadAcl(0);
  if (loaded < 0 && !replyIsOneErrorLine()) __builtin_trap();
  decide();
  // A reload of the same file replaces the rules when it succeeds and leaves them untouched
  // when it fails.
  const AclEntry* before = aclEntries();
  formatPacket("-100:\n");
  int reloaded = reloadAcl(-1);
  if ((reloaded == 0) != (loaded == 0)) __builtin_trap();
  if (reloaded < 0 && (aclEntries() != before || !replyIsOneErrorLine())) __builtin_trap();
  decide();
  freeAcl();
  return 0;
}
