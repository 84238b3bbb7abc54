// server/storage/table_locks.cpp -- the per-name reader/writer locks, kept in one map while any
// statement holds or waits for them.
#include "server/storage/table_locks.h"

#include <algorithm>
#include <condition_variable>
#include <map>
#include <mutex>

namespace {

struct NameLock {
  int readers = 0;
  bool writer = false;
  int writersWaiting = 0;
  int users = 0;  // holders and waiters; the entry goes when none is left
};

std::mutex locksMutex;
std::condition_variable locksChanged;
std::map<std::string, NameLock> locks;

void acquire(std::unique_lock<std::mutex>& guard, const std::string& name, bool alone) {
  NameLock& lock = locks[name];
  ++lock.users;
  if (alone) {
    ++lock.writersWaiting;
    locksChanged.wait(guard, [&lock] { return !lock.writer && lock.readers == 0; });
    --lock.writersWaiting;
    lock.writer = true;
  } else {
    locksChanged.wait(guard, [&lock] { return !lock.writer && lock.writersWaiting == 0; });
    ++lock.readers;
  }
}

void letGo(const std::string& name, bool alone) {
  auto found = locks.find(name);
  if (found == locks.end()) return;
  NameLock& lock = found->second;
  if (alone) {
    lock.writer = false;
  } else {
    --lock.readers;
  }
  if (--lock.users == 0) locks.erase(found);
}

}  // namespace

void StatementLocks::take(const LockRequest& request) {
  release();
  std::vector<Held> wanted;
  wanted.push_back({request.db, request.wholeDb});
  if (!request.wholeDb) {
    std::vector<std::pair<std::string, bool>> tables = request.tables;
    std::sort(tables.begin(), tables.end());
    for (const auto& table : tables) {
      std::string name = request.db + "/" + table.first;
      // A name that comes twice is taken once, alone when either use writes it.
      if (wanted.size() > 1 && wanted.back().name == name) {
        wanted.back().alone = wanted.back().alone || table.second;
        continue;
      }
      wanted.push_back({name, table.second});
    }
  }
  std::unique_lock<std::mutex> guard(locksMutex);
  for (const Held& lock : wanted) {
    acquire(guard, lock.name, lock.alone);
    held_.push_back(lock);
  }
}

void StatementLocks::release() {
  if (held_.empty()) return;
  {
    std::lock_guard<std::mutex> guard(locksMutex);
    for (auto lock = held_.rbegin(); lock != held_.rend(); ++lock) letGo(lock->name, lock->alone);
  }
  held_.clear();
  locksChanged.notify_all();
}
