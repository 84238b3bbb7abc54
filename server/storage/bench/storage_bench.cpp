// server/storage/bench/storage_bench.cpp -- prints the storage engine's figures: rows per second
// of a sequential readRow scan over a 1,000,000-row table, of appending those rows with
// writeRow, of a readKey search through the whole key file, the time to load a table into the
// cache, lookups by turns in two tables whose key indexes do not fit together, and the first
// load of a table whose key file was lost.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "server/base/tracked_alloc.h"
#include "server/records/query.h"
#include "server/storage/key_index.h"
#include "server/storage/storage.h"

namespace {

using Clock = std::chrono::steady_clock;

double secondsSince(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// Nodes are linked through the last argument, so nested calls build the list from its tail: the
// innermost call makes the last field. snprintf cuts an over-long name to fit and still terminates
// it.
FieldDesc* field(const char* name, int type, int length, int flags, FieldDesc* next) {
  FieldDesc* f = static_cast<FieldDesc*>(NORV_MALLOC(sizeof(FieldDesc)));
  snprintf(f->name, sizeof f->name, "%s", name);
  f->type = type;
  f->length = length;
  f->flags = flags;
  f->next = next;
  return f;
}

void freeFields(FieldDesc* f) {
  while (f != nullptr) {
    // The link has to be read before the node that holds it is freed.
    FieldDesc* next = f->next;
    NORV_FREE(f);
    f = next;
  }
}

}  // namespace

int main(int argc, char** argv) {
  const int rows = argc > 1 ? atoi(argv[1]) : 1000000;
  char tmpl[] = "/tmp/norv_storage_bench.XXXXXX";
  if (mkdtemp(tmpl) == nullptr) return 1;
  std::string root = tmpl;
  std::filesystem::create_directories(root + "/norvdb/bench");
  std::filesystem::create_directories(root + "/tmp");
  if (chdir(root.c_str()) != 0) return 1;
  initTableCache();

  // id INT PRIMARY KEY, name CHAR(20), pay REAL: rowLen 5 + 21 + 9 = 35, records of 36 bytes.
  FieldDesc* fields =
      field("id", TYPE_INT, 4, FLAG_NOT_NULL | FLAG_PRIMARY_KEY,
            field("name", TYPE_CHAR, 20, 0, field("pay", TYPE_REAL, 8, 0, nullptr)));
  if (norvCreate("t", fields, "bench") != 0) return 1;
  freeFields(fields);
  CacheEntry* entry = loadTableDef("t", nullptr, "bench");
  if (entry == nullptr) return 1;

  unsigned char row[35] = {0};
  row[0] = 1;
  row[5] = 1;
  memcpy(row + 6, "benchmark row", 13);
  row[26] = 1;
  Clock::time_point start = Clock::now();
  for (int i = 0; i < rows; ++i) {
    memcpy(row + 1, &i, 4);
    Value key{};
    key.type = TYPE_INT;
    key.asInt = i;
    if (writeKey(entry, &key, -1) != 0 || writeRow(entry, row, -1) != 0) return 1;
  }
  double writeSecs = secondsSince(start);
  printf("append (writeKey + writeRow): %d rows in %.3f s = %.0f rows/s\n", rows, writeSecs,
         rows / writeSecs);

  for (int pass = 0; pass < 3; ++pass) {
    initTable(entry);
    int status = 0;
    long long sum = 0;
    int seen = 0;
    start = Clock::now();
    for (int i = 0;; ++i) {
      unsigned char* r = readRow(entry, &status, i);
      if (r == nullptr) break;
      int32_t id;
      memcpy(&id, r + 1, 4);
      sum += id;
      ++seen;
    }
    double scanSecs = secondsSince(start);
    printf("sequential readRow scan (pass %d): %d rows in %.3f s = %.0f rows/s (checksum %lld)\n",
           pass + 1, seen, scanSecs, seen / scanSecs, sum);
  }

  Value last{};
  last.type = TYPE_INT;
  last.asInt = rows - 1;
  start = Clock::now();
  int found = readKey(entry, &last);
  double keySecs = secondsSince(start);
  printf("readKey of the last key: row %d, %.3f s for %d key records = %.0f records/s\n", found,
         keySecs, rows, rows / keySecs);

  const int loads = 10000;
  releaseCacheHolds();
  start = Clock::now();
  for (int i = 0; i < loads; ++i) {
    clearCacheSlot(cacheSlot(0));
    if (loadTableDef("t", nullptr, "bench") == nullptr) return 1;
    releaseCacheHolds();
  }
  double loadSecs = secondsSince(start);
  printf("cache load (read .def, open .dat/.stk/.key): %.2f us per load\n", loadSecs / loads * 1e6);
  start = Clock::now();
  for (int i = 0; i < loads * 10; ++i) {
    if (loadTableDef("t", nullptr, "bench") == nullptr) return 1;
  }
  printf("cache hit: %.3f us per lookup\n", secondsSince(start) / (loads * 10) * 1e6);

  // Lookups by turns in two keyed tables whose indexes do not fit the budget together.
  fields = field("id", TYPE_INT, 4, FLAG_NOT_NULL | FLAG_PRIMARY_KEY,
                 field("name", TYPE_CHAR, 20, 0, field("pay", TYPE_REAL, 8, 0, nullptr)));
  if (norvCreate("u", fields, "bench") != 0) return 1;
  freeFields(fields);
  CacheEntry* other = loadTableDef("u", nullptr, "bench");
  if (other == nullptr) return 1;
  for (int i = 0; i < rows; ++i) {
    memcpy(row + 1, &i, 4);
    Value key{};
    key.type = TYPE_INT;
    key.asInt = i;
    if (writeKey(other, &key, -1) != 0 || writeRow(other, row, -1) != 0) return 1;
  }
  dropAllKeyIndexes();
  setKeyIndexBudget(size_t(rows) * 15);  // one index takes about 10 bytes a record
  const int turns = 20;
  double slowest = 0;
  start = Clock::now();
  for (int turn = 0; turn < turns; ++turn) {
    Clock::time_point one = Clock::now();
    Value probe{};
    probe.type = TYPE_INT;
    probe.asInt = (turn * 7919) % rows;
    if (readKey(turn % 2 == 0 ? entry : other, &probe) != probe.asInt) return 1;
    double secs = secondsSince(one);
    if (secs > slowest) slowest = secs;
  }
  printf("readKey by turns in two tables, one index fits: %.4f s per lookup, slowest %.4f s\n",
         secondsSince(start) / turns, slowest);

  // The first load after a crash that lost the key file: every key record is written again.
  releaseCacheHolds();
  clearTableSlots("bench", "t");
  if (truncate("norvdb/bench/t.key", 0) != 0) return 1;
  start = Clock::now();
  if (loadTableDef("t", nullptr, "bench") == nullptr) return 1;
  double repairSecs = secondsSince(start);
  printf("first load with the key file lost: %d key records rebuilt in %.3f s\n", rows, repairSecs);

  clearTableCache();
  if (chdir("/") != 0) return 1;
  std::error_code ec;
  std::filesystem::remove_all(root, ec);
  return 0;
}
