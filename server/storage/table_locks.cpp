// server/storage/table_locks.cpp -- the per-name reader/writer locks, kept in one map while any
// statement holds or waits for them.
#include "server/storage/table_locks.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>

#include "server/storage/table_cache.h"

namespace {

struct NameLock {
  int readers = 0;
  bool writer = false;
  int writersWaiting = 0;
  int users = 0;  // holders and waiters
};

// Entries stay while the map is small, so that the names in use cost no allocation per
// statement; past KEPT_NAMES an entry goes once nobody uses it.
enum { KEPT_NAMES = 1024 };

std::mutex locksMutex;
std::condition_variable locksChanged;
std::map<std::string, NameLock> locks;
int waiters = 0;  // threads waiting in acquire: a release wakes them only when there are some

// Statements hold a table for microseconds: a thread that finds its lock taken looks again for
// a little while before it sleeps, since waking a sleeping thread costs more than that.
const auto SPIN_BEFORE_SLEEP = std::chrono::microseconds(30);

std::atomic<uint64_t> releases{0};  // counts releases: a spinning thread looks again only then

template <typename Free>
void waitUntil(std::unique_lock<std::mutex>& guard, Free free) {
  if (free()) return;
  // The spin looks at the release count, not at the locks: it leaves the mutex to the threads
  // that take and let go of locks meanwhile.
  auto until = std::chrono::steady_clock::now() + SPIN_BEFORE_SLEEP;
  while (std::chrono::steady_clock::now() < until) {
    uint64_t seen = releases.load(std::memory_order_relaxed);
    guard.unlock();
    while (releases.load(std::memory_order_relaxed) == seen &&
           std::chrono::steady_clock::now() < until) {
      std::this_thread::yield();
    }
    guard.lock();
    if (free()) return;
  }
  ++waiters;
  locksChanged.wait(guard, free);
  --waiters;
}

void acquire(std::unique_lock<std::mutex>& guard, const std::string& name, bool alone) {
  NameLock& lock = locks[name];
  ++lock.users;
  if (alone) {
    ++lock.writersWaiting;
    waitUntil(guard, [&lock] { return !lock.writer && lock.readers == 0; });
    --lock.writersWaiting;
    lock.writer = true;
  } else {
    waitUntil(guard, [&lock] { return !lock.writer && lock.writersWaiting == 0; });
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
  if (--lock.users == 0 && locks.size() > KEPT_NAMES) locks.erase(found);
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
  {
    std::unique_lock<std::mutex> guard(locksMutex);
    for (const Held& lock : wanted) {
      acquire(guard, lock.name, lock.alone);
      held_.push_back(lock);
    }
  }
  // What the thread's cache slots remember of tables others changed before now is let go.
  syncTableCache();
}

void StatementLocks::release() {
  if (held_.empty()) return;
  bool wake = false;
  {
    std::lock_guard<std::mutex> guard(locksMutex);
    for (auto lock = held_.rbegin(); lock != held_.rend(); ++lock) letGo(lock->name, lock->alone);
    wake = waiters > 0;
    releases.fetch_add(1, std::memory_order_relaxed);
  }
  held_.clear();
  if (wake) locksChanged.notify_all();
}
