// server/storage/key_index.cpp -- hash chains from key hashes to key record numbers, kept per
// table within one memory budget.
//
// Layout: hashes[row] and links[row] for every record number up to the highest one seen;
// links[row] is NOT_INDEXED for a record that is not active, else the next row of its bucket's
// chain (KEY_INDEX_END at the end); heads[bucket] starts each chain. The per-record arrays grow
// by an eighth at a time and the bucket array doubles once the chains average two rows, which
// keeps the whole near 9 bytes per record plus 2 to 4 per active key.
#include "server/storage/key_index.h"

#include <string.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <vector>

#include "server/base/settings.h"

namespace {

enum : int32_t { NOT_INDEXED = KEY_INDEX_NOT_INDEXED };
enum { MIN_BUCKETS = 16 };

}  // namespace

struct KeyIndex {
  std::string db;
  std::string table;
  std::vector<uint32_t> hashes;
  std::vector<int32_t> links;
  std::vector<int32_t> heads;
  int64_t active = 0;
  int64_t built = 0;                 // key records of the file entered by the build so far
  int64_t target = 0;                // key records the file held when the index was created
  std::atomic<uint64_t> lastUse{0};  // touched by lookups that share the lock
  size_t bytes = 0;                  // what the three arrays hold, as counted against the budget
};

namespace {

std::vector<std::unique_ptr<KeyIndex>> indexes;
size_t totalBytes = 0;
size_t budget = 0;  // 0 until first taken from the settings
bool budgetRead = false;
std::atomic<unsigned> generation{1};
std::atomic<uint64_t> useClock{0};
std::shared_mutex indexesLock;

void bumpGeneration() {
  if (++generation == 0) generation = 1;
}

void dropByName(const char* db, const char* table);

size_t currentBudget() {
  if (!budgetRead) {
    budgetRead = true;
    budget = settingKeyIndexLimit();
  }
  return budget;
}

size_t arrayBytes(const KeyIndex* index) {
  return index->hashes.capacity() * sizeof(uint32_t) + index->links.capacity() * sizeof(int32_t) +
         index->heads.capacity() * sizeof(int32_t);
}

void recount(KeyIndex* index) {
  totalBytes -= index->bytes;
  index->bytes = arrayBytes(index);
  totalBytes += index->bytes;
}

void removeAt(size_t at) {
  totalBytes -= indexes[at]->bytes;
  indexes.erase(indexes.begin() + static_cast<std::ptrdiff_t>(at));
  bumpGeneration();
}

// An index used within the last KEY_INDEX_IDLE_USES uses is in use: dropping it for another
// table's would have the two rebuild each other by turns.
bool inUse(const KeyIndex* index) { return useClock - index->lastUse < KEY_INDEX_IDLE_USES; }

// Drops least recently used indexes other than `keep` until `extra` more bytes fit the budget;
// with `spareInUse`, none that is in use. False when they cannot fit.
bool makeRoom(size_t extra, const KeyIndex* keep, bool spareInUse) {
  size_t limit = currentBudget();
  size_t kept = keep != nullptr ? keep->bytes : 0;
  if (kept + extra > limit) return false;
  while (totalBytes + extra > limit) {
    size_t oldest = indexes.size();
    for (size_t i = 0; i < indexes.size(); ++i) {
      if (indexes[i].get() == keep || (spareInUse && inUse(indexes[i].get()))) continue;
      if (oldest == indexes.size() || indexes[i]->lastUse < indexes[oldest]->lastUse) oldest = i;
    }
    if (oldest == indexes.size()) return false;
    removeAt(oldest);
  }
  return true;
}

size_t bucketOf(const KeyIndex* index, uint32_t hash) { return hash & (index->heads.size() - 1); }

void linkRow(KeyIndex* index, int row) {
  size_t bucket = bucketOf(index, index->hashes[static_cast<size_t>(row)]);
  index->links[static_cast<size_t>(row)] = index->heads[bucket];
  index->heads[bucket] = row;
}

// Doubles the bucket array and relinks every active row. False when it does not fit.
bool growBuckets(KeyIndex* index) {
  size_t count = index->heads.size() * 2;
  if (!makeRoom(index->heads.size() * sizeof(int32_t), index, true)) return false;
  try {
    std::vector<int32_t> heads(count, KEY_INDEX_END);
    index->heads.swap(heads);
  } catch (const std::bad_alloc&) {
    return false;
  }
  for (size_t row = 0; row < index->links.size(); ++row) {
    if (index->links[row] != NOT_INDEXED) linkRow(index, static_cast<int>(row));
  }
  recount(index);
  return true;
}

// Makes room in the per-record arrays for record `row`. False when it does not fit.
bool holdRow(KeyIndex* index, int row) {
  size_t need = static_cast<size_t>(row) + 1;
  if (need <= index->links.size()) return true;
  size_t capacity = index->links.capacity();
  if (need > capacity) {
    size_t grown = capacity + capacity / 8 + 64;
    if (grown < need) grown = need;
    size_t extra = (grown - capacity) * (sizeof(uint32_t) + sizeof(int32_t));
    if (!makeRoom(extra, index, true)) return false;
    try {
      index->hashes.reserve(grown);
      index->links.reserve(grown);
    } catch (const std::bad_alloc&) {
      recount(index);
      return false;
    }
  }
  index->hashes.resize(need, 0);
  index->links.resize(need, NOT_INDEXED);
  recount(index);
  return true;
}

// A new index of the table, its arrays sized by `size`, counted against the budget (the room
// made already); null when memory ran out.
KeyIndex* addIndex(const char* db, const char* table, const std::function<void(KeyIndex&)>& size) {
  std::unique_ptr<KeyIndex> index;
  try {
    index.reset(new KeyIndex);
    index->db = db;
    index->table = table;
    size(*index);
    indexes.push_back(nullptr);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
  KeyIndex* made = index.get();
  indexes.back() = std::move(index);
  recount(made);
  bumpGeneration();
  return made;
}

}  // namespace

uint32_t keyHash(const unsigned char* key, int keyLen) {
  uint32_t hash = 2166136261u;
  for (int i = 0; i < keyLen; ++i) hash = (hash ^ key[i]) * 16777619u;
  hash ^= hash >> 16;
  hash *= 0x85ebca6bu;
  hash ^= hash >> 13;
  hash *= 0xc2b2ae35u;
  hash ^= hash >> 16;
  return hash;
}

KeyIndex* findKeyIndex(const char* db, const char* table) {
  for (const std::unique_ptr<KeyIndex>& index : indexes) {
    if (index->db == db && index->table == table) return index.get();
  }
  return nullptr;
}

std::shared_mutex& keyIndexLock() { return indexesLock; }

KeyIndex* createKeyIndex(const char* db, const char* table, int64_t records) {
  dropByName(db, table);
  if (records < 0 || records > 0x7fffffff) return nullptr;
  size_t rows = static_cast<size_t>(records);
  size_t buckets = MIN_BUCKETS;
  while (buckets * 2 < rows) buckets *= 2;
  size_t estimate = rows * (sizeof(uint32_t) + sizeof(int32_t)) + buckets * sizeof(int32_t);
  ++useClock;  // an attempt is a use: the indexes of tables looked up meanwhile stay in use
  if (!makeRoom(estimate, nullptr, true)) return nullptr;
  KeyIndex* made = addIndex(db, table, [&](KeyIndex& index) {
    index.target = records;
    index.hashes.reserve(rows);
    index.links.reserve(rows);
    index.heads.assign(buckets, KEY_INDEX_END);
  });
  if (made != nullptr) touchKeyIndex(made);
  return made;
}

void dropKeyIndex(KeyIndex* index) {
  for (size_t i = 0; i < indexes.size(); ++i) {
    if (indexes[i].get() == index) {
      removeAt(i);
      return;
    }
  }
}

namespace {

void dropByName(const char* db, const char* table) {
  KeyIndex* index = findKeyIndex(db, table);
  if (index != nullptr) dropKeyIndex(index);
}

}  // namespace

void dropKeyIndex(const char* db, const char* table) {
  std::unique_lock<std::shared_mutex> alone(indexesLock);
  dropByName(db, table);
}

void dropDbKeyIndexes(const char* db) {
  std::unique_lock<std::shared_mutex> alone(indexesLock);
  for (size_t i = indexes.size(); i-- > 0;) {
    if (indexes[i]->db == db) removeAt(i);
  }
}

void dropAllKeyIndexes() {
  std::unique_lock<std::shared_mutex> alone(indexesLock);
  while (!indexes.empty()) removeAt(indexes.size() - 1);
}

unsigned keyIndexGeneration() { return generation; }

void setKeyIndexBudget(size_t bytes) {
  std::unique_lock<std::shared_mutex> alone(indexesLock);
  budgetRead = true;
  budget = bytes;
  makeRoom(0, nullptr, false);
}

size_t keyIndexBudget() { return currentBudget(); }

size_t keyIndexBytes() { return totalBytes; }

void touchKeyIndex(KeyIndex* index) { index->lastUse = ++useClock; }

int64_t keyIndexBuilt(const KeyIndex* index) { return index->built; }
int64_t keyIndexTarget(const KeyIndex* index) { return index->target; }
void setKeyIndexBuilt(KeyIndex* index, int64_t records) { index->built = records; }

int keyIndexSet(KeyIndex* index, int row, uint32_t hash) {
  if (row < 0) return -1;
  keyIndexClear(index, row);
  if (!holdRow(index, row)) return -1;
  if (index->active + 1 > static_cast<int64_t>(index->heads.size()) * 2 && !growBuckets(index))
    return -1;
  index->hashes[static_cast<size_t>(row)] = hash;
  linkRow(index, row);
  ++index->active;
  return 0;
}

void keyIndexClear(KeyIndex* index, int row) {
  if (row < 0 || static_cast<size_t>(row) >= index->links.size()) return;
  int32_t& link = index->links[static_cast<size_t>(row)];
  if (link == NOT_INDEXED) return;
  int32_t* at = &index->heads[bucketOf(index, index->hashes[static_cast<size_t>(row)])];
  while (*at != row) at = &index->links[static_cast<size_t>(*at)];
  *at = link;
  link = NOT_INDEXED;
  --index->active;
}

int keyIndexFirst(const KeyIndex* index, uint32_t hash) {
  int row = index->heads[bucketOf(index, hash)];
  if (row != KEY_INDEX_END && index->hashes[static_cast<size_t>(row)] != hash)
    return keyIndexNext(index, row, hash);
  return row;
}

int keyIndexNext(const KeyIndex* index, int row, uint32_t hash) {
  for (row = index->links[static_cast<size_t>(row)]; row != KEY_INDEX_END;
       row = index->links[static_cast<size_t>(row)]) {
    if (index->hashes[static_cast<size_t>(row)] == hash) return row;
  }
  return KEY_INDEX_END;
}

void forEachKeyIndex(const std::function<void(const char*, const char*, const KeyIndex*)>& visit) {
  std::shared_lock<std::shared_mutex> shared(indexesLock);
  for (const std::unique_ptr<KeyIndex>& index : indexes)
    visit(index->db.c_str(), index->table.c_str(), index.get());
}

KeyIndexView keyIndexView(const KeyIndex* index) {
  return KeyIndexView{index->hashes.data(), index->links.data(), index->links.size(),
                      index->heads.data(), index->heads.size()};
}

namespace {

// Whether the arrays form chains as linkRow makes them: every chain within range, each of its
// records active and of its bucket, and the chains together passing every active record once.
// The number of active records, or -1.
int64_t checkChains(const KeyIndex* index) {
  const size_t rows = index->links.size();
  int64_t linked = 0;
  for (size_t row = 0; row < rows; ++row) {
    int32_t link = index->links[row];
    if (link == NOT_INDEXED) continue;
    if (link != KEY_INDEX_END && (link < 0 || static_cast<size_t>(link) >= rows)) return -1;
    ++linked;
  }
  int64_t walked = 0;
  for (size_t bucket = 0; bucket < index->heads.size(); ++bucket) {
    for (int32_t row = index->heads[bucket]; row != KEY_INDEX_END;
         row = index->links[static_cast<size_t>(row)]) {
      // More steps than active records means a loop or a shared chain.
      if (row < 0 || static_cast<size_t>(row) >= rows || ++walked > linked) return -1;
      if (index->links[static_cast<size_t>(row)] == NOT_INDEXED ||
          bucketOf(index, index->hashes[static_cast<size_t>(row)]) != bucket)
        return -1;
    }
  }
  return walked == linked ? linked : -1;
}

}  // namespace

KeyIndex* restoreKeyIndex(const char* db, const char* table, int64_t target, size_t rows,
                          size_t buckets, const std::function<bool(const KeyIndexArrays&)>& fill) {
  std::unique_lock<std::shared_mutex> alone(indexesLock);
  dropByName(db, table);
  if (target < 0 || target > 0x7fffffff || rows > static_cast<size_t>(target) ||
      buckets < MIN_BUCKETS || (buckets & (buckets - 1)) != 0 || buckets > (size_t(1) << 31))
    return nullptr;
  ++useClock;
  if (!makeRoom(rows * (sizeof(uint32_t) + sizeof(int32_t)) + buckets * sizeof(int32_t), nullptr,
                true))
    return nullptr;
  KeyIndex* made = addIndex(db, table, [&](KeyIndex& index) {
    index.hashes.resize(rows);
    index.links.resize(rows);
    index.heads.resize(buckets);
  });
  if (made == nullptr) return nullptr;
  KeyIndexArrays arrays{made->hashes.data(), made->links.data(), rows, made->heads.data(), buckets};
  if (!fill(arrays) || (made->active = checkChains(made)) < 0) {
    dropKeyIndex(made);
    return nullptr;
  }
  made->target = target;
  made->built = target;
  touchKeyIndex(made);
  return made;
}
