// server/storage/table_locks.h -- the locks under which statements run side by side: one
// reader/writer lock per database and one per table name.
//
// A statement takes every lock it needs at once, before it reads or writes anything, and keeps
// them to its end: its database's lock first (shared, or alone for making or dropping the
// database), then its tables' locks in the order of their names (shared to read, alone to
// write, make or drop the table). So two statements never wait for each other in a circle, and
// a statement waits only for one that touches one of its tables and writes it (or makes or
// drops it, or its database). A name is locked whether or not the table exists: DROP TABLE waits
// for the statements running on the table, and those after it find no table. A waiting writer
// goes before readers that come after it, so that a stream of readers cannot keep it out.
#ifndef NORV_SERVER_STORAGE_TABLE_LOCKS_H
#define NORV_SERVER_STORAGE_TABLE_LOCKS_H

#include <string>
#include <vector>

// What one statement locks.
struct LockRequest {
  std::string db;
  bool wholeDb = false;  // the database alone (Create DB, Drop DB); no tables then
  // Table names, each with whether the statement writes it; a name may come twice.
  std::vector<std::pair<std::string, bool>> tables;
};

// The locks of one statement, held from take() to release() or the end of the object.
class StatementLocks {
 public:
  StatementLocks() = default;
  ~StatementLocks() { release(); }
  StatementLocks(const StatementLocks&) = delete;
  StatementLocks& operator=(const StatementLocks&) = delete;

  // Waits for and takes every lock of `request`; a statement that holds locks already lets
  // them go first. Then the calling thread's cache slots let go of what other threads changed
  // (table_cache.h, syncTableCache).
  void take(const LockRequest& request);
  void release();
  bool held() const { return !held_.empty(); }

 private:
  struct Held {
    std::string name;
    bool alone;
  };
  std::vector<Held> held_;
};

#endif
