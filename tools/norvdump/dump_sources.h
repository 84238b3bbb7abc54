// tools/norvdump/dump_sources.h -- where norvdump reads a database from: a running server
// through the client library, or a stopped server's database directory through the storage
// engine's table files.
#ifndef NORV_TOOLS_NORVDUMP_DUMP_SOURCES_H
#define NORV_TOOLS_NORVDUMP_DUMP_SOURCES_H

#include <string>
#include <vector>

#include "tools/norvdump/dump_format.h"

struct ServerSource {
  const char* host = nullptr;  // null: localhost
  int port = 0;                // 0: the library's own choice
  const char* user = nullptr;  // null: the library's own choice
  std::string db;
};

// Both write every table named in `tables` (all tables of the database when it is empty) and
// report problems on standard error.
DumpStatus dumpFromServer(const ServerSource& source, const std::vector<std::string>& tables,
                          DumpWriter* writer);
DumpStatus dumpFromFiles(const std::string& dir, const std::vector<std::string>& tables,
                         DumpWriter* writer);

#endif
