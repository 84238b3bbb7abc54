// server/exec/join.cpp -- the join of two tables by nested loops into a temporary table.
//
// The statement's conditions are sorted into three lists of copies (same contents, own links;
// the values stay owned by the statement): the join list (what can be evaluated on a joined
// row of this pair) and the first- and second-table lists (literal conditions on one table).
// A pure conjunction uses one table's list to filter the outer rows and the join list to
// filter the pairs; with OR every pair is kept and the final pass of SELECT decides.
//
// The nested loop defines the result: for each outer row in record order, each inner row in
// record order, the join list decides the pair, and the first pair on which a condition fails
// fails the join. A hash of the inner rows gives the same rows where that is provable: the
// list is a pure conjunction, so one equality E between a field of the outer and a field of
// the inner table (both of one type) that is false on a pair makes the list false there, and
// no condition of the list can fail on any pair (literals of the right type, field references
// to fields of a type the comparison takes, LIKE only with a pattern the byte comparisons
// answer). The pairs where E holds are then
// exactly the inner rows whose key equals the outer row's, visited in inner record order.
// E's comparison decides the key (evaluateCond's rules): the field side compares its value
// bytes whatever its presence byte says; a NULL reference holds exactly for an empty field
// side; REALs compare as numbers (-0 equals 0, a NaN equals nothing); a CHAR compares as a
// string cut to the field side's width.
#include "server/exec/join.h"

#include <stdio.h>
#include <string.h>

#include <new>
#include <vector>

#include "server/base/debug.h"
#include "server/base/error_text.h"
#include "server/base/statement_budget.h"
#include "server/base/tracked_alloc.h"
#include "server/exec/binding.h"
#include "server/exec/match.h"
#include "server/exec/row_hash.h"
#include "server/exec/row_slots.h"
#include "server/exec/row_visitor.h"
#include "server/records/query.h"
#include "server/storage/storage.h"

namespace {

// A list of condition copies, appended through its tail.
struct CondList {
  CondDesc* head = nullptr;
  CondDesc* tail = nullptr;
  ~CondList() {
    while (head) {
      CondDesc* next = head->next;
      NORV_FREE(head);
      head = next;
    }
  }
  // 0, or -1 when the copy could not be allocated.
  int add(const CondDesc* cond) {
    CondDesc* copy = static_cast<CondDesc*>(NORV_MALLOC(sizeof(CondDesc)));
    if (!copy) return -1;
    *copy = *cond;
    copy->next = nullptr;
    if (tail)
      tail->next = copy;
    else
      head = copy;
    tail = copy;
    return 0;
  }
};

bool carriesTable(CacheEntry* entry, const char* table) {
  for (FieldDesc* def = entry->def; def; def = def->next)
    if (strcmp(def->table, table) == 0) return true;
  return false;
}

bool hasField(CacheEntry* entry, const char* table, const char* name) {
  for (FieldDesc* def = entry->def; def; def = def->next)
    if (strcmp(def->table, table) == 0 && strcmp(def->name, name) == 0) return true;
  return false;
}

// Sorts the conditions into the three lists. 0, or -1 when out of memory.
int sortConds(CacheEntry* a, CacheEntry* b, CondDesc* conds, CondList* joinList,
              CondList* firstList, CondList* secondList) {
  for (CondDesc* cond = conds; cond; cond = cond->next) {
    if (!carriesTable(a, cond->table) && !carriesTable(b, cond->table)) continue;
    Value* value = cond->value;
    if (value && value->type == TYPE_IDENT && !value->isNull) {
      Ident* ref = value->asIdent;
      if (ref && (hasField(a, ref->table, ref->field) || hasField(b, ref->table, ref->field)))
        if (joinList->add(cond) < 0) return -1;
      continue;
    }
    if (joinList->add(cond) < 0) return -1;
    if (strcmp(cond->table, a->table) == 0 && firstList->add(cond) < 0) return -1;
    if (strcmp(cond->table, b->table) == 0 && secondList->add(cond) < 0) return -1;
  }
  return 0;
}

}  // namespace

int allConjunctive(CondDesc* conds) {
  TraceScope trace("allConjunctive()");
  for (; conds; conds = conds->next)
    if (conds->link == BOOL_OR) return 0;
  return 1;
}

void concatRows(unsigned char* dest, CacheEntry* outer, const unsigned char* outerRow,
                CacheEntry* inner, const unsigned char* innerRow) {
  TraceScope trace("concatRows()");
  memcpy(dest, outerRow, size_t(outer->rowLen));
  memcpy(dest + outer->rowLen, innerRow, size_t(inner->rowLen));
}

namespace {

enum : size_t { JOIN_HASH_MEMORY = 24u << 20 };  // bytes of inner rows a hash join may hold

// One side of the deciding equality, as slots of that side's own rows.
struct EqSide {
  int offset;  // slot offset in the side's row
  int length;  // the slot's field length
};

// The deciding equality of a hash join: the side of the condition's field and the side of the
// field it references, and the key their comparison uses.
struct HashEquality {
  bool fieldSideIsOuter;
  EqSide field;      // the condition's own field
  EqSide reference;  // the referenced field
  int type;          // TYPE_INT, TYPE_REAL or TYPE_CHAR, both sides
  int keyWidth;      // bytes of a key: 4, 8, or the field side's width for CHAR
};

// True when evaluating the bound condition on a row of `joined` can never fail.
bool condCannotFail(CacheEntry* joined, const CondDesc* cond) {
  const Value* value = cond->value;
  if (!value || value->isNull) return true;
  // LIKE fails on numbers and when the engine does; a pattern the byte comparisons answer
  // never fails. NOT LIKE on text never fails: a bad pattern makes it false.
  if (cond->op == OP_LIKE &&
      (cond->type != TYPE_CHAR || value->type != TYPE_CHAR || !likeCannotFail(value->asText)))
    return false;
  if (cond->op == OP_NOT_LIKE && cond->type != TYPE_CHAR) return false;
  int valueType = value->type;
  if (valueType == TYPE_IDENT) {
    const Ident* ref = value->asIdent;
    int offset = 0;
    FieldDesc* def =
        ref && ref->table[0] ? findDefField(joined, ref->table, ref->field, &offset) : nullptr;
    if (!def) return false;
    valueType = def->type;
  }
  if (cond->type == TYPE_REAL && valueType == TYPE_INT) valueType = TYPE_REAL;
  return valueType == cond->type;
}

// Finds the deciding equality of a join list bound to `joined` (outer rows first, then inner).
bool findHashEquality(CacheEntry* joined, CacheEntry* outer, CacheEntry* inner, CondDesc* list,
                      const int* offsets, HashEquality* eq) {
  if (joined->rowLen != outer->rowLen + inner->rowLen) return false;
  bool found = false;
  int idx = 0;
  for (CondDesc* cond = list; cond; cond = cond->next, idx++) {
    if (idx > 0 && cond->link != BOOL_AND) return false;
    if (!condCannotFail(joined, cond)) return false;
    if (found || cond->op != OP_EQ || !cond->value || cond->value->isNull ||
        cond->value->type != TYPE_IDENT)
      continue;
    const Ident* ref = cond->value->asIdent;
    int refOffset = 0;
    FieldDesc* def = findDefField(joined, ref->table, ref->field, &refOffset);
    if (def->type != cond->type ||
        (cond->type != TYPE_INT && cond->type != TYPE_REAL && cond->type != TYPE_CHAR))
      continue;
    bool fieldOuter = offsets[idx] < outer->rowLen;
    bool refOuter = refOffset < outer->rowLen;
    if (fieldOuter == refOuter) continue;
    eq->fieldSideIsOuter = fieldOuter;
    eq->field = {fieldOuter ? offsets[idx] : offsets[idx] - outer->rowLen, cond->length};
    eq->reference = {refOuter ? refOffset : refOffset - outer->rowLen, def->length};
    eq->type = cond->type;
    eq->keyWidth = cond->type == TYPE_INT ? 4 : cond->type == TYPE_REAL ? 8 : cond->length;
    if (eq->keyWidth <= 0) continue;  // a CHAR(0) key: not worth a hash
    found = true;
  }
  return found;
}

// The key of one side's slot into key (keyWidth bytes). False when the value equals nothing
// (a NaN).
bool slotKey(const HashEquality& eq, const unsigned char* row, const EqSide& side,
             unsigned char* key) {
  const unsigned char* bytes = row + side.offset + 1;
  switch (eq.type) {
    case TYPE_INT: {
      int32_t v = slotInt(bytes, side.length);
      memcpy(key, &v, 4);
      return true;
    }
    case TYPE_REAL: {
      double v = slotReal(bytes, side.length);
      if (v != v) return false;
      if (v == 0) v = 0;
      memcpy(key, &v, 8);
      return true;
    }
    default: {
      memset(key, 0, size_t(eq.keyWidth));
      int n = side.length < eq.keyWidth ? side.length : eq.keyWidth;
      for (int i = 0; i < n && bytes[i] != 0; i++) key[i] = bytes[i];
      return true;
    }
  }
}

// The inner rows in memory, chained by key in record order.
class InnerHash {
 public:
  InnerHash(const HashEquality& eq, CacheEntry* inner)
      : eq_(eq),
        innerSide_(eq.fieldSideIsOuter ? eq.reference : eq.field),
        rowLen_(size_t(inner->rowLen)),
        keyWidth_(size_t(eq.keyWidth)) {}

  // Reads the inner table, leaving out the rows its own conditions (`filter`, bound to inner;
  // part of the conjunction and unable to fail) reject, as no pair with them qualifies. 1 when
  // it is held, 0 when it is too large for the hash (the caller runs the nested loop), -1 on a
  // budget failure.
  int load(CacheEntry* inner, CondDesc* filter, const int* filterOffsets) {
    initTable(inner);
    // Room for the whole table at once (when it fits), so that growing never holds two copies.
    long long records = recordCount(inner);
    if (records > 0 && rowLen_ > 0) {
      size_t rows = size_t(records);
      size_t fit = JOIN_HASH_MEMORY / (rowLen_ + keyWidth_ + 12);
      rows_.reserve((rows < fit ? rows : fit) * rowLen_);
    }
    bool full = false;
    int scanned = forEachActiveRow(inner, [&](unsigned char* row, int) {
      if (filter && matchRow(inner, row, filter, filterOffsets) != 1) return VISIT_NEXT;
      full = (rows_.size() / rowLen_ + 1) * (rowLen_ + keyWidth_ + 12) > JOIN_HASH_MEMORY;
      if (full) return VISIT_STOP;
      rows_.insert(rows_.end(), row, row + rowLen_);
      return VISIT_NEXT;
    });
    if (scanned < 0) return -1;
    if (full) return 0;
    count_ = rowLen_ ? rows_.size() / rowLen_ : 0;
    size_t buckets = 16;
    while (buckets < count_ * 2) buckets *= 2;
    heads_.assign(buckets, -1);
    next_.assign(count_, -1);
    keys_.resize(count_ * keyWidth_);
    std::vector<int> tails(buckets, -1);
    int lastNull = -1;
    for (size_t i = 0; i < count_; i++) {
      const unsigned char* row = this->row(i);
      // A NULL reference on the inner side matches an empty field side: it goes to the NULL
      // chain. So does an empty field side on the inner side, for NULL references outside.
      bool innerRefIsNull = eq_.fieldSideIsOuter && row[innerSide_.offset] == 0;
      if (innerRefIsNull || (!eq_.fieldSideIsOuter && row[innerSide_.offset] == 0)) {
        if (lastNull < 0)
          nullHead_ = int(i);
        else
          nullNext(lastNull) = int(i);
        lastNull = int(i);
      }
      if (innerRefIsNull) continue;
      unsigned char* key = keys_.data() + i * keyWidth_;
      if (!slotKey(eq_, row, innerSide_, key)) continue;
      size_t bucket = size_t(hashBytes(key, keyWidth_)) & (buckets - 1);
      if (tails[bucket] < 0)
        heads_[bucket] = int(i);
      else
        next_[size_t(tails[bucket])] = int(i);
      tails[bucket] = int(i);
    }
    return 1;
  }

  const unsigned char* row(size_t i) const { return rows_.data() + i * rowLen_; }

  // Calls visit(inner index) for every inner row the outer row's key may match, in record order.
  template <typename Visit>
  int forCandidates(const unsigned char* outerRow, Visit visit) {
    const EqSide& outerSide = eq_.fieldSideIsOuter ? eq_.field : eq_.reference;
    bool outerEmpty = outerRow[outerSide.offset] == 0;
    int chain = -1;
    probe_.resize(keyWidth_ ? keyWidth_ : 1);
    bool keyed =
        !(outerEmpty && !eq_.fieldSideIsOuter) && slotKey(eq_, outerRow, outerSide, probe_.data());
    if (keyed && !heads_.empty())
      chain = heads_[size_t(hashBytes(probe_.data(), keyWidth_)) & (heads_.size() - 1)];
    // An empty outer field side also meets the inner NULL references; an outer NULL
    // reference meets only the inner rows with an empty field side.
    int nulls = outerEmpty ? nullHead_ : -1;
    while (chain >= 0 || nulls >= 0) {
      if (statementBudgetTick() < 0) return -1;  // a chain of near misses is work too
      int take;
      if (nulls < 0 || (chain >= 0 && chain < nulls)) {
        take = chain;
        chain = next_[size_t(chain)];
        if (memcmp(keys_.data() + size_t(take) * keyWidth_, probe_.data(), keyWidth_) != 0)
          continue;
        if (eq_.fieldSideIsOuter && row(size_t(take))[innerSide_.offset] == 0) continue;
      } else {
        take = nulls;
        nulls = nullNext(nulls);
        if (chain == take) chain = next_[size_t(chain)];
      }
      if (visit(size_t(take)) < 0) return -1;
    }
    return 0;
  }

 private:
  int& nullNext(int i) {
    if (nullNext_.size() < count_) nullNext_.assign(count_, -1);
    return nullNext_[size_t(i)];
  }

  const HashEquality& eq_;
  EqSide innerSide_;
  size_t rowLen_;
  size_t keyWidth_;
  size_t count_ = 0;
  std::vector<unsigned char> rows_;
  std::vector<unsigned char> keys_;
  std::vector<int> heads_;
  std::vector<int> next_;
  std::vector<int> nullNext_;
  int nullHead_ = -1;
  std::vector<unsigned char> probe_;
};

// The parts of one join.
struct JoinRun {
  CacheEntry* outer;
  CacheEntry* inner;
  CacheEntry* joined;
  CondDesc* filter;
  CondDesc* joinConds;
  CondDesc* innerConds;  // the literal conditions on the inner table alone
  bool keepAll;          // the statement has an OR: every pair is kept, the final pass decides
  OffsetList filterOffsets;
  OffsetList joinOffsets;
};

// Decides one pair and appends it when it qualifies. 0, or -1 with errorText set.
int joinPair(JoinRun* run, TmpAppender* out, const unsigned char* outerRow,
             const unsigned char* innerRow) {
  if (statementBudgetTick() < 0) return -1;
  unsigned char* joinedRow = run->joined->rowBuf + 1;
  concatRows(joinedRow, run->outer, outerRow, run->inner, innerRow);
  if (!run->keepAll) {
    int m = matchRow(run->joined, joinedRow, run->joinConds, run->joinOffsets);
    if (m < 0) return -1;
    if (m == 0) return 0;
  }
  return out->append();
}

// The outer rows the filter lets through, in record order, each handed to pass(row).
template <typename Pass>
int forOuterRows(JoinRun* run, Pass pass) {
  initTable(run->outer);
  return forEachActiveRow(run->outer, [&](unsigned char* outerRow, int) {
    // An error in the filter only drops the row; the final pass reports such conditions.
    if (run->filter && matchRow(run->outer, outerRow, run->filter, run->filterOffsets) != 1)
      return VISIT_NEXT;
    return pass(outerRow) < 0 ? VISIT_FAILED : VISIT_NEXT;
  });
}

int nestedLoop(JoinRun* run, TmpAppender* out) {
  return forOuterRows(run, [&](const unsigned char* outerRow) {
    return forEachActiveRow(run->inner, [&](unsigned char* innerRow, int) {
      return joinPair(run, out, outerRow, innerRow) < 0 ? VISIT_FAILED : VISIT_NEXT;
    });
  });
}

// 1 when the hash join ran, 0 when it does not apply, -1 on failure.
int hashJoin(JoinRun* run, TmpAppender* out) {
  HashEquality eq;
  if (run->keepAll ||
      !findHashEquality(run->joined, run->outer, run->inner, run->joinConds, run->joinOffsets, &eq))
    return 0;
  OffsetList innerOffsets;
  CondDesc* innerFilter = run->innerConds;
  if (innerFilter && setupConds(run->inner, innerOffsets, innerFilter, nullptr) < 0) return -1;
  InnerHash hash(eq, run->inner);
  int loaded = hash.load(run->inner, innerFilter, innerOffsets);
  if (loaded <= 0) return loaded;
  int result = forOuterRows(run, [&](const unsigned char* outerRow) {
    return hash.forCandidates(outerRow,
                              [&](size_t i) { return joinPair(run, out, outerRow, hash.row(i)); });
  });
  return result < 0 ? -1 : 1;
}

CacheEntry* runJoin(CacheEntry* a, CacheEntry* b, CondDesc* conds, bool mayHash) {
  CondList joinList, firstList, secondList;
  if (sortConds(a, b, conds, &joinList, &firstList, &secondList) < 0) {
    failWith("Out of memory for join conditions");
    return nullptr;
  }

  JoinRun run;
  run.outer = a;
  run.inner = b;
  CondDesc* candidate = nullptr;
  if (allConjunctive(firstList.head)) {
    candidate = firstList.head;
  } else if (allConjunctive(secondList.head)) {
    run.outer = b;
    run.inner = a;
    candidate = secondList.head;
  }
  run.keepAll = !allConjunctive(conds);
  run.filter = run.keepAll ? nullptr : candidate;
  run.joinConds = joinList.head;
  run.innerConds = run.inner == b ? secondList.head : firstList.head;
  if (run.filter && setupConds(run.outer, run.filterOffsets, run.filter, nullptr) < 0)
    return nullptr;

  run.joined = createTmpTable(run.outer, run.inner, nullptr);
  if (!run.joined) return nullptr;
  snprintf(run.joined->description, sizeof run.joined->description, "'%s (%s+%s)'",
           run.joined->table, a->table, b->table);
  if (setupConds(run.joined, run.joinOffsets, joinList.head, nullptr) < 0) {
    freeTmpTable(run.joined);
    return nullptr;
  }
  run.joined->rowBuf[0] = 1;
  TmpAppender out(run.joined);
  int result = 0;
  try {
    result = mayHash ? hashJoin(&run, &out) : 0;
    if (result == 0) result = nestedLoop(&run, &out);
  } catch (const std::bad_alloc&) {
    result = failWith("Out of memory for join");
  }
  if (result < 0 || out.flush() < 0) {
    freeTmpTable(run.joined);
    return nullptr;
  }
  return run.joined;
}

}  // namespace

CacheEntry* joinTables(CacheEntry* a, CacheEntry* b, CondDesc* conds, const char*) {
  TraceScope trace("joinTables()");
  return runJoin(a, b, conds, true);
}

CacheEntry* joinTablesByNestedLoop(CacheEntry* a, CacheEntry* b, CondDesc* conds) {
  TraceScope trace("joinTablesByNestedLoop()");
  return runJoin(a, b, conds, false);
}
