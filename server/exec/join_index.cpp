// server/exec/join_index.cpp -- the keys of an equality's sides and the index of one side's
// held rows by them.
#include "server/exec/join_index.h"

#include <string.h>

#include "server/exec/row_hash.h"
#include "server/records/query.h"
#include "server/storage/record_format.h"

// Turns the two sides of an equality into fixed-width byte keys and chains one side's held rows by
// key, with empty slots on a chain of their own. The index keeps row numbers and copied keys, so
// those numbers must go on meaning the same rows after build. build links the chains first, then
// buildRange reads them to get the bounds and bitmap that let a probe skip the hash.
bool slotKey(const HashEquality& eq, const unsigned char* row, const EqSide& side,
             unsigned char* key) {
  const unsigned char* bytes = row + side.offset + 1;
  switch (eq.keyType) {
    case TYPE_INT: {
      int32_t v = slotInt(bytes, side.length);
      memcpy(key, &v, 4);
      return true;
    }
    case TYPE_REAL: {
      double v = side.type == TYPE_INT ? double(slotInt(bytes, side.length))
                                       : slotReal(bytes, side.length);
      if (v != v) return false;
      // Replaces -0 with 0: they compare equal but differ in bytes, and keys are hashed and
      // compared as bytes.
      if (v == 0) v = 0;
      memcpy(key, &v, 8);
      return true;
    }
    default: {
      // Zero padding makes equal texts from slots of different lengths equal keys; with keyWidth
      // 4, "abcdef" is cut to "abcd".
      memset(key, 0, size_t(eq.keyWidth));
      int n = side.length < eq.keyWidth ? side.length : eq.keyWidth;
      for (int i = 0; i < n && bytes[i] != 0; i++) key[i] = bytes[i];
      return true;
    }
  }
}

SideIndex::SideIndex(const HashEquality& eq, bool holdsOuter)
    : eq_(eq),
      heldIsField_(eq.fieldSideIsOuter == holdsOuter),
      held_(heldIsField_ ? eq.field : eq.reference),
      probe_(heldIsField_ ? eq.reference : eq.field),
      keyWidth_(size_t(eq.keyWidth)),
      probeKey_(keyWidth_ ? keyWidth_ : 1) {}

size_t SideIndex::bucketOf(const unsigned char* key) const {
  return size_t(hashBytes(key, keyWidth_)) & (heads_.size() - 1);
}

bool SideIndex::sameKey(size_t i, const unsigned char* key) const {
  return memcmp(keys_.data() + i * keyWidth_, key, keyWidth_) == 0;
}

void SideIndex::build(const RowStore& rows) {
  size_t count = rows.count();
  // A power of two, since bucketOf masks the hash; 100 rows give 256 buckets.
  size_t buckets = 16;
  while (buckets < count * 2) buckets *= 2;
  heads_.assign(buckets, -1);
  next_.assign(count, -1);
  nullNext_.assign(count, -1);
  keys_.assign(count * keyWidth_, 0);
  nullHead_ = -1;
  // Appending at the tail keeps each chain ascending, which forCandidates needs to merge two
  // chains in row order.
  std::vector<int> tails(buckets, -1);
  int lastNull = -1;
  for (size_t i = 0; i < count; i++) {
    const unsigned char* row = rows.row(i);
    // The NULL chain: empty fields (met by NULL references) or NULL references (met by empty
    // fields). A NULL reference has no key; an empty field keeps the key of its bytes.
    bool empty = row[held_.offset] == 0;
    if (empty) {
      if (lastNull < 0)
        nullHead_ = int(i);
      else
        nullNext_[size_t(lastNull)] = int(i);
      lastNull = int(i);
      // An empty field goes on both chains, yet is visited once: a reference probe walks only one
      // of them.
      if (!heldIsField_) continue;
    }
    unsigned char* key = keys_.data() + i * keyWidth_;
    if (!slotKey(eq_, row, held_, key)) continue;
    size_t bucket = bucketOf(key);
    if (tails[bucket] < 0)
      heads_[bucket] = int(i);
    else
      next_[size_t(tails[bucket])] = int(i);
    tails[bucket] = int(i);
  }
  buildRange(rows.count());
}

void SideIndex::buildRange(size_t count) {
  intRange_ = eq_.keyType == TYPE_INT;
  present_.clear();
  if (!intRange_) return;
  lowest_ = INT32_MAX;
  highest_ = INT32_MIN;
  // Walks the chains, not keys_, because rows without a key left zeros there that would stretch
  // the range.
  for (size_t b = 0; b < heads_.size(); b++) {
    for (int i = heads_[b]; i >= 0; i = next_[size_t(i)]) {
      int32_t v;
      memcpy(&v, keys_.data() + size_t(i) * keyWidth_, 4);
      if (v < lowest_) lowest_ = v;
      if (v > highest_) highest_ = v;
    }
  }
  if (lowest_ > highest_) return;  // no key: nothing passes
  // 64-bit arithmetic, as the full INT range spans 2^32 values.
  uint64_t span = uint64_t(int64_t(highest_) - lowest_) + 1;
  if (span > 64 * uint64_t(count) + 4096) return;  // sparse: the range alone
  present_.assign(size_t((span + 63) / 64), 0);
  for (size_t b = 0; b < heads_.size(); b++) {
    for (int i = heads_[b]; i >= 0; i = next_[size_t(i)]) {
      int32_t v;
      memcpy(&v, keys_.data() + size_t(i) * keyWidth_, 4);
      // With lowest_ -5, the value 60 is bit 65: word 1, bit 1.
      uint32_t bit = uint32_t(int64_t(v) - lowest_);
      present_[bit >> 6] |= uint64_t(1) << (bit & 63);
    }
  }
}
