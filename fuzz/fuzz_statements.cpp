// fuzz/fuzz_statements.cpp -- the whole statement path on a private installation root: each
// input is a few statements, one a line, parsed and run through the query entry as a client's
// Query commands would be, replies going to a drained socket. Every input starts from an empty
// database. Afterwards every table's files must check clean (the offline checker's rules),
// nothing may be left in tmp/, and the database directory holds only table files.
#include <dirent.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "common/packet.h"
#include "fuzz/fuzz_support.h"
#include "server/acl/acl.h"
#include "server/base/reply.h"
#include "server/base/settings.h"
#include "server/query/query_entry.h"
#include "server/records/query.h"
#include "server/storage/journal.h"
#include "server/storage/table_cache.h"
#include "tools/norvcheck/table_check.h"

namespace {

const int kMaxStatements = 24;
char dbName[] = "fz";

// Removes every file of `dir`; returns how many there were whose name fails `allowed` (all of
// them when it is null).
int emptyDir(const char* dir, bool (*allowed)(const char* name)) {
  int strays = 0;
  DIR* d = opendir(dir);
  if (!d) __builtin_trap();
  while (dirent* e = readdir(d)) {
    if (strcmp(e->d_name, ".") == 0 || strcmp(e->d_name, "..") == 0) continue;
    if (!allowed || !allowed(e->d_name)) strays++;
    std::string path = std::string(dir) + "/" + e->d_name;
    if (unlink(path.c_str()) != 0) rmdir(path.c_str());
  }
  closedir(d);
  return strays;
}

// Runs the offline checker over every table of the database; traps on the first finding.
void checkTables(const char* dir) {
  DIR* d = opendir(dir);
  if (!d) __builtin_trap();
  while (dirent* e = readdir(d)) {
    std::string name = e->d_name;
    if (name.size() < 5 || name.compare(name.size() - 4, 4, ".def") != 0) continue;
    std::vector<Finding> found;
    checkTable(dir, name.substr(0, name.size() - 4), &found);
    for (const Finding& f : found)
      fprintf(stderr, "%s: record %lld: %s\n", name.c_str(), (long long)f.record, f.text.c_str());
    if (!found.empty()) __builtin_trap();
  }
  closedir(d);
}

// A table's files, and the database's statement journal.
bool tableFile(const char* name) {
  if (strcmp(name, "norvd.jnl") == 0) return true;
  const char* dot = strrchr(name, '.');
  // .kix: a key index a clean stop keeps beside its key file.
  return dot && (strcmp(dot, ".def") == 0 || strcmp(dot, ".dat") == 0 || strcmp(dot, ".key") == 0 ||
                 strcmp(dot, ".stk") == 0 || strcmp(dot, ".kix") == 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static fuzzsupport::DrainedSocket client;
  static bool ready = [] {
    // A statement that runs long or writes much is cut short by its budget, as in the server;
    // tight bounds keep every input quick.
    setenv("NORV_STATEMENT_TIMEOUT", "2", 1);
    setenv("NORV_TMP_LIMIT", "16M", 1);
    setenv("NORV_SYNC", "off", 1);
    loadSettings();
    fuzzsupport::enterPrivateDir("norv_fuzz_root");
    if (mkdir("norvdb", 0700) != 0 || mkdir("norvdb/fz", 0700) != 0 || mkdir("tmp", 0700) != 0)
      __builtin_trap();
    setupWireBuf();
    initTableCache();
    return true;
  }();
  (void)ready;
  if (size > 4096) return 0;

  std::string text(reinterpret_cast<const char*>(data), size);
  statementContext.db = dbName;
  setCurrentAccess(ACCESS_RW);
  int statements = 0;
  for (size_t at = 0; at <= text.size() && statements < kMaxStatements; statements++) {
    size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    std::string statement = text.substr(at, end - at);
    statement.resize(strlen(statement.c_str()));
    norvParseQuery(&statement[0], client.sock());
    at = end + 1;
  }
  statementContext.db = nullptr;

  // Back to an empty database for the next input, once the files have been checked.
  clearTableCache();
  initTableCache();
  checkTables("norvdb/fz");
  journalClose();
  if (emptyDir("tmp", nullptr) != 0) __builtin_trap();
  if (emptyDir("norvdb/fz", tableFile) != 0) __builtin_trap();
  return 0;
}
