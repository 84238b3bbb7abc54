// server/exec/distinct.cpp -- DISTINCT over a temporary table, by hashing the row bytes.
//
// One pass in record order: a row whose bytes equal a row kept before it is a duplicate. The
// kept rows are found through a hash table of (hash, record) entries; a hit is confirmed by
// comparing the bytes with a copy held in memory, or, once the copies fill their budget, with
// the kept record read back from the file. The duplicates' status bytes are then cleared in
// large rewrites of the file (deleteTmpRows).
#include "server/exec/distinct.h"

#include <stdint.h>
#include <string.h>

#include <new>
#include <vector>

#include "server/base/debug.h"
#include "server/base/error_text.h"
#include "server/base/statement_budget.h"
#include "server/base/tracked_alloc.h"
#include "server/base/tracked_block.h"
#include "server/base/work_memory.h"
#include "server/exec/binding.h"
#include "server/exec/row_hash.h"
#include "server/exec/row_visitor.h"
#include "server/storage/storage.h"

namespace {

enum : size_t { DEFAULT_DISTINCT_MEMORY = 16u << 20 };  // bytes of kept-row copies

size_t distinctMemoryBudget = DEFAULT_DISTINCT_MEMORY;

}  // namespace

// The kept rows: an open-addressing table of their hashes and where their bytes are. Rows past
// the memory budget are confirmed by reading them back from `table`, or, without a table, are
// not remembered at all.
class KeptRows {
 public:
  KeptRows(size_t rowLen, CacheEntry* table) : table_(table), rowLen_(rowLen) {
    slots_.resize(1024);
    probe_.resize(rowLen_ ? rowLen_ : 1);
  }

  enum { SEEN = 1, KEPT = 0, NOT_REMEMBERED = 2 };

  // SEEN when an earlier kept row has these bytes, else KEPT after keeping the row (or
  // NOT_REMEMBERED when there is no room for it); -1 on a failed read-back or when the
  // statement ran past its time (a long probe run counts against the budget step by step).
  int seenOrKeep(const unsigned char* row, int rowNum) {
    uint64_t h = hashBytes(row, rowLen_);
    size_t mask = slots_.size() - 1;
    for (size_t i = size_t(h) & mask;; i = (i + 1) & mask) {
      if (statementBudgetTick() < 0) return -1;
      Slot& slot = slots_[i];
      if (slot.copy == EMPTY) break;
      if (slot.hash != h) continue;
      int same = sameBytes(slot, row);
      if (same != 0) return same;
    }
    return keep(h, row, rowNum) ? int(KEPT) : int(NOT_REMEMBERED);
  }

 private:
  static constexpr int64_t EMPTY = -2;
  static constexpr int64_t ON_FILE = -1;
  struct Slot {
    uint64_t hash = 0;
    int64_t copy = EMPTY;  // offset of the copy in copies_, ON_FILE, or EMPTY
    int rowNum = -1;
  };

  // 1 when equal, 0 when not, -1 when the kept record could not be read back.
  int sameBytes(const Slot& slot, const unsigned char* row) {
    if (rowLen_ == 0) return 1;  // rows without bytes are all equal
    const unsigned char* kept = nullptr;
    if (slot.copy >= 0) {
      kept = copies_.data() + slot.copy;
    } else {
      if (readRecordCopy(table_, slot.rowNum, probe_.data()) != 0) {
        return failWith("Read from temporary table failed");
      }
      kept = probe_.data();
    }
    return memcmp(kept, row, rowLen_) == 0 ? 1 : 0;
  }

  bool keep(uint64_t h, const unsigned char* row, int rowNum) {
    Slot slot;
    slot.hash = h;
    slot.rowNum = rowNum;
    if (copies_.size() + rowLen_ <= memory_.bytes()) {
      slot.copy = int64_t(copies_.size());
      copies_.insert(copies_.end(), row, row + rowLen_);
    } else if (table_) {
      slot.copy = ON_FILE;
    } else {
      return false;
    }
    if ((count_ + 1) * 2 > slots_.size()) grow();
    place(slot);
    count_++;
    return true;
  }

  void place(const Slot& slot) {
    size_t mask = slots_.size() - 1;
    size_t i = size_t(slot.hash) & mask;
    while (slots_[i].copy != EMPTY) i = (i + 1) & mask;
    slots_[i] = slot;
  }

  void grow() {
    std::vector<Slot> old(slots_.size() * 2);
    old.swap(slots_);
    for (const Slot& slot : old)
      if (slot.copy != EMPTY) place(slot);
  }

  CacheEntry* table_;
  size_t rowLen_;
  std::vector<Slot> slots_;
  std::vector<unsigned char> copies_;
  std::vector<unsigned char> probe_;
  size_t count_ = 0;
  WorkMemoryShare memory_{distinctMemoryBudget};  // what copies_ may hold
};

DistinctFilter::DistinctFilter(int rowLen) {
  try {
    kept_ = new KeptRows(size_t(rowLen > 0 ? rowLen : 0), nullptr);
  } catch (const std::bad_alloc&) {
    kept_ = nullptr;
    complete_ = false;
  }
}

DistinctFilter::~DistinctFilter() { delete kept_; }

int DistinctFilter::admit(const unsigned char* row) {
  if (!kept_) return 1;
  try {
    int seen = kept_->seenOrKeep(row, -1);
    if (seen == KeptRows::SEEN) return 0;
    if (seen == KeptRows::NOT_REMEMBERED) complete_ = false;
    // seen < 0: the statement is past its time; the pass writing the rows fails at its next
    // tick, as every tick after the first failing one fails.
  } catch (const std::bad_alloc&) {
    complete_ = false;
  }
  return 1;
}

void setDistinctMemoryBudget(size_t bytes) {
  distinctMemoryBudget = bytes ? bytes : DEFAULT_DISTINCT_MEMORY;
}

int removeDuplicates(CacheEntry* table) {
  TraceScope trace("removeDuplicates()");
  initTable(table);
  try {
    KeptRows kept(size_t(table->rowLen), table);
    std::vector<int> duplicates;
    int scanned = forEachActiveRow(table, [&](unsigned char* row, int rowNum) {
      int seen = kept.seenOrKeep(row, rowNum);
      if (seen < 0) return VISIT_FAILED;
      if (seen == KeptRows::SEEN) duplicates.push_back(rowNum);
      return VISIT_NEXT;
    });
    if (scanned < 0) return -1;
    return deleteTmpRows(table, duplicates.data(), duplicates.size());
  } catch (const std::bad_alloc&) {
    return failWith("Out of memory for DISTINCT");
  }
}

int removeDuplicatesPlain(CacheEntry* table) {
  TraceScope trace("removeDuplicatesPlain()");
  initTable(table);
  TrackedBlock<unsigned char> copy(NORV_HERE);  // the row compared against, released on every path
  return forEachActiveRow(table, [&](unsigned char* row, int i) {
    copy.reset();
    copy.reset(copyRow(table, row));
    if (!copy) return failWith("Out of memory for row copy");
    return forEachActiveRow(table, [&](unsigned char* other, int j) {
      if (j == i || memcmp(other, copy.get(), size_t(table->rowLen)) != 0) return VISIT_NEXT;
      return deleteRow(table, j) < 0 ? VISIT_FAILED : VISIT_NEXT;
    });
  });
}
