// server/exec/join_index.h -- rows of one side of a join held in memory, and the index that
// finds, for a row of the other side, the held rows an equality between the sides may pair it
// with.
//
// An equality "f = r" between a field f of one side and a field r of the other decides its pair
// as the row evaluation does: a NULL r holds exactly for an f whose presence byte is 0; else f's
// value bytes (whatever its presence byte says) compare with r's value -- numbers as numbers
// (an INT r read as REAL for a REAL f, -0 equal to 0, a NaN equal to nothing), text cut to f's
// width. Such a pair is found by the key both rows give: keyOf says which.
#ifndef NORV_SERVER_EXEC_JOIN_INDEX_H
#define NORV_SERVER_EXEC_JOIN_INDEX_H

#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include <algorithm>
#include <vector>

#include "server/base/statement_budget.h"

// One side of an equality, as slots of that side's own rows.
struct EqSide {
  int offset;  // slot offset in the side's row
  int length;  // the slot's field length
  int type;    // the field's type
};

// An equality between a field of the outer and a field of the inner table of a join.
struct HashEquality {
  bool fieldSideIsOuter;
  EqSide field;      // the condition's own field
  EqSide reference;  // the referenced field
  int keyType;       // TYPE_INT, TYPE_REAL (also for an INT referenced by a REAL) or TYPE_CHAR
  int keyWidth;      // bytes of a key: 4, 8, or the field side's width for CHAR
};

// The key of one side's slot into key (keyWidth bytes). False when the value equals nothing
// (a NaN).
bool slotKey(const HashEquality& eq, const unsigned char* row, const EqSide& side,
             unsigned char* key);

// Rows of one width, copied in.
class RowStore {
 public:
  explicit RowStore(size_t rowLen) : rowLen_(rowLen) {}
  void add(const unsigned char* row) { bytes_.insert(bytes_.end(), row, row + rowLen_); }
  void reserve(size_t rows) { bytes_.reserve(rows * rowLen_); }
  void clear() { bytes_.clear(); }
  size_t count() const { return rowLen_ ? bytes_.size() / rowLen_ : 0; }
  size_t bytes() const { return bytes_.size(); }
  const unsigned char* row(size_t i) const { return bytes_.data() + i * rowLen_; }

 private:
  size_t rowLen_;
  std::vector<unsigned char> bytes_;
};

// The held rows of one side (outer or inner) by one equality's key, in row order per key.
class SideIndex {
 public:
  SideIndex(const HashEquality& eq, bool holdsOuter);

  // Bytes the index takes per held row, for a caller's memory budget.
  static size_t bytesPerRow(const HashEquality& eq) { return size_t(eq.keyWidth) + 16; }

  void build(const RowStore& rows);

  // Calls visit(held row number) for every held row the other side's `probeRow` may pair with,
  // in ascending order, with one tick of the budget per candidate. 0, or -1 when the budget or
  // visit failed.
  template <typename Visit>
  int forCandidates(const unsigned char* probeRow, Visit visit) const {
    bool probeEmpty = probeRow[probe_.offset] == 0;
    int chain = -1;
    int nulls = -1;
    unsigned char* key = probeKey_.data();
    if (heldIsField_) {
      // The probe holds the reference: a NULL one meets only the empty fields.
      if (probeEmpty) {
        nulls = nullHead_;
      } else if (slotKey(eq_, probeRow, probe_, key) && mayHold(key)) {
        chain = heads_[bucketOf(key)];
      }
    } else {
      // The probe holds the field: its bytes meet equal references, an empty one also NULLs.
      if (slotKey(eq_, probeRow, probe_, key) && mayHold(key)) chain = heads_[bucketOf(key)];
      if (probeEmpty) nulls = nullHead_;
    }
    while (chain >= 0 || nulls >= 0) {
      if (statementBudgetTick() < 0) return -1;  // a chain of near misses is work too
      int take;
      if (nulls < 0 || (chain >= 0 && chain < nulls)) {
        take = chain;
        chain = next_[size_t(chain)];
        if (!sameKey(size_t(take), key)) continue;
      } else {
        take = nulls;
        nulls = nullNext_[size_t(nulls)];
      }
      if (visit(size_t(take)) < 0) return -1;
    }
    return 0;
  }

 private:
  // False when no held row has the key: INT keys outside the held range, or absent from the
  // bitmap of a dense range, are answered without the hash.
  bool mayHold(const unsigned char* key) const {
    if (heads_.empty()) return false;
    if (!intRange_) return true;
    int32_t v;
    memcpy(&v, key, 4);
    if (v < lowest_ || v > highest_) return false;
    if (present_.empty()) return true;
    uint32_t bit = uint32_t(int64_t(v) - lowest_);
    return (present_[bit >> 6] >> (bit & 63)) & 1;
  }
  size_t bucketOf(const unsigned char* key) const;
  void buildRange(size_t count);
  bool sameKey(size_t i, const unsigned char* key) const;

  HashEquality eq_;
  bool heldIsField_;
  EqSide held_;
  EqSide probe_;
  size_t keyWidth_;
  std::vector<unsigned char> keys_;
  std::vector<int> heads_;
  std::vector<int> next_;
  std::vector<int> nullNext_;
  int nullHead_ = -1;
  bool intRange_ = false;  // INT keys: lowest_..highest_ bound every held key
  int32_t lowest_ = 0;
  int32_t highest_ = -1;
  std::vector<uint64_t> present_;  // a bit per key of the range, when it is dense enough
  mutable std::vector<unsigned char> probeKey_;
};

// The held rows any of several equalities may pair a probe row with (a disjunction of them), in
// ascending order without repeats: each index's candidates, merged. 0, or -1.
template <typename Visit>
int forUnionCandidates(const std::vector<SideIndex>& indexes, std::vector<uint32_t>* scratch,
                       const unsigned char* probeRow, Visit visit) {
  if (indexes.size() == 1) return indexes[0].forCandidates(probeRow, visit);
  scratch->clear();
  for (const SideIndex& index : indexes) {
    int found = index.forCandidates(probeRow, [&](size_t i) {
      scratch->push_back(uint32_t(i));
      return 0;
    });
    if (found < 0) return -1;
  }
  std::sort(scratch->begin(), scratch->end());
  uint32_t last = UINT32_MAX;
  for (uint32_t i : *scratch) {
    if (i == last) continue;
    last = i;
    if (visit(size_t(i)) < 0) return -1;
  }
  return 0;
}

#endif
