// server/exec/join.cpp -- the join of two tables into a temporary table: the nested loop, and the
// plans that find its pairs by key.
//
// The statement's conditions are sorted into three lists of copies (same contents, own links;
// the values stay owned by the statement): the join list (what can be evaluated on a joined
// row of this pair) and the first- and second-table lists (literal conditions on one table).
// A pure conjunction uses one table's list to filter the outer rows and the join list to
// filter the pairs; with OR every pair is kept and the final pass of SELECT decides.
//
// The nested loop defines the result: for each outer row in record order, each inner row in
// record order, the join list decides the pair, and the first pair on which a condition fails
// fails the join. A statement with OR keeps every pair for the final pass, unless this join
// holds every condition of the statement and none can fail: then the join list decides here,
// which drops exactly the pairs the final pass would.
//
// Faster plans give the same rows where that is provable: no condition of the list can fail on
// any pair (literals of the right type, field references to fields of a type the comparison
// takes, LIKE only with a pattern the byte comparisons answer), and the list's fold needs one
// of a set of equalities between the outer and the inner table (join_index.h says how each
// decides its pair) -- one for a conjunction, one per branch for an OR of them. A pair none of
// them holds on is then false, and the candidates of each pair are found by key:
//   - the inner rows held in memory, the outer rows streamed past them (inner rows that fit and
//     are not many more than the outer ones);
//   - else the outer rows in chunks that fit, each looked up by the inner table's primary key
//     (few rows against a large keyed table) or with the inner table scanned past it; the
//     qualifying pairs of a chunk are kept and written outer-major once its scan ends, and a
//     chunk whose pairs outgrow their memory is done again in halves (one row writes as it
//     goes).
// Every candidate is decided by the whole join list, as in the nested loop.
#include "server/exec/join.h"

#include <stdio.h>
#include <string.h>

#include <new>
#include <vector>

#include "server/base/debug.h"
#include "server/base/error_text.h"
#include "server/base/statement_budget.h"
#include "server/base/tracked_alloc.h"
#include "server/base/work_memory.h"
#include "server/exec/binding.h"
#include "server/exec/join_index.h"
#include "server/exec/match.h"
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

enum : size_t {
  JOIN_HASH_MEMORY = 24u << 20,   // bytes of inner rows and their index a streamed join holds
  JOIN_CHUNK_MEMORY = 16u << 20,  // bytes of outer rows and their index one chunk holds
  JOIN_PAIR_MEMORY = 8u << 20,    // bytes of a chunk's pairs and inner rows kept for them
};
size_t memoryOverride = 0;  // tests: every one of the three limits; 0 for the above

size_t hashMemory() { return memoryOverride ? memoryOverride : JOIN_HASH_MEMORY; }
size_t chunkMemory() { return memoryOverride ? memoryOverride : JOIN_CHUNK_MEMORY; }
size_t pairMemory() { return memoryOverride ? memoryOverride : JOIN_PAIR_MEMORY; }
enum {
  BUILD_RATIO = 4,        // an inner table this many times the outer's rows is not held
  KEY_PROBE_RATIO = 100,  // key lookups (two reads each) pay against a scan of this many rows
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

// The equality the bound condition is, when it is "=" between a field of each side of types
// the comparison takes (one type, or a REAL field and an INT reference, compared as numbers).
bool equalityOf(CacheEntry* joined, CacheEntry* outer, CondDesc* cond, int offset,
                HashEquality* eq) {
  if (cond->op != OP_EQ || !cond->value || cond->value->isNull || cond->value->type != TYPE_IDENT ||
      !cond->value->asIdent)
    return false;
  const Ident* ref = cond->value->asIdent;
  int refOffset = 0;
  FieldDesc* def = findDefField(joined, ref->table, ref->field, &refOffset);
  if (!def) return false;
  int keyType;
  if (def->type == cond->type &&
      (cond->type == TYPE_INT || cond->type == TYPE_REAL || cond->type == TYPE_CHAR))
    keyType = cond->type;
  else if (cond->type == TYPE_REAL && def->type == TYPE_INT)
    keyType = TYPE_REAL;
  else
    return false;
  bool fieldOuter = offset < outer->rowLen;
  bool refOuter = refOffset < outer->rowLen;
  if (fieldOuter == refOuter) return false;
  eq->fieldSideIsOuter = fieldOuter;
  eq->field = {fieldOuter ? offset : offset - outer->rowLen, cond->length, cond->type};
  eq->reference = {refOuter ? refOffset : refOffset - outer->rowLen, def->length, def->type};
  eq->keyType = keyType;
  eq->keyWidth = keyType == TYPE_INT ? 4 : keyType == TYPE_REAL ? 8 : cond->length;
  return eq->keyWidth > 0;  // a CHAR(0) key: not worth a hash
}

// The equalities one of which holds on every pair the list (bound to `joined`, outer rows
// first) lets through, read off the list's left-to-right fold: "x AND y" needs what x needs
// (or else y, when y is an equality), "x OR y" needs what x needs or y. True with `eqs` filled
// when there are such equalities and no condition of the list can fail on any pair.
bool findHashEqualities(CacheEntry* joined, CacheEntry* outer, CacheEntry* inner, CondDesc* list,
                        const int* offsets, std::vector<HashEquality>* eqs) {
  if (joined->rowLen != outer->rowLen + inner->rowLen) return false;
  bool none = true;  // no equality is needed so far
  eqs->clear();
  int idx = 0;
  for (CondDesc* cond = list; cond; cond = cond->next, idx++) {
    if (!condCannotFail(joined, cond)) return false;
    HashEquality eq;
    bool hashable = equalityOf(joined, outer, cond, offsets[idx], &eq);
    if (idx == 0 || (cond->link != BOOL_AND && cond->link != BOOL_OR)) {
      eqs->clear();
      none = !hashable;
      if (hashable) eqs->push_back(eq);
    } else if (cond->link == BOOL_AND) {
      if (none && hashable) {
        eqs->push_back(eq);
        none = false;
      }
    } else if (!hashable || none) {
      eqs->clear();
      none = true;
    } else {
      eqs->push_back(eq);
    }
  }
  return !none;
}

// The parts of one join.
struct JoinRun {
  CacheEntry* outer;
  CacheEntry* inner;
  CacheEntry* joined;
  CondDesc* filter;
  CondDesc* joinConds;
  CondDesc* innerConds;  // the literal conditions on the inner table alone (a conjunction only)
  bool evaluate;         // the join list decides each pair; else every pair is kept
  OffsetList filterOffsets;
  OffsetList joinOffsets;
  OffsetList innerOffsets;
  std::vector<HashEquality> eqs;  // one of them holds on every pair that qualifies
  std::vector<uint32_t> scratch;  // candidates of several equalities
};

// 1 when the pair qualifies (its joined row is left at the joined table's rowBuf + 1), 0 when
// not, -1 with errorText set.
int pairQualifies(JoinRun* run, const unsigned char* outerRow, const unsigned char* innerRow) {
  if (statementBudgetTick() < 0) return -1;
  unsigned char* joinedRow = run->joined->rowBuf + 1;
  concatRows(joinedRow, run->outer, outerRow, run->inner, innerRow);
  if (!run->evaluate) return 1;
  return matchRow(run->joined, joinedRow, run->joinConds, run->joinOffsets);
}

// Decides one pair and appends it when it qualifies. 0, or -1 with errorText set.
int joinPair(JoinRun* run, TmpAppender* out, const unsigned char* outerRow,
             const unsigned char* innerRow) {
  int m = pairQualifies(run, outerRow, innerRow);
  if (m <= 0) return m;
  return out->append();
}

bool outerRowPasses(JoinRun* run, const unsigned char* outerRow) {
  // An error in the filter only drops the row; the final pass reports such conditions.
  return !run->filter || matchRow(run->outer, outerRow, run->filter, run->filterOffsets) == 1;
}

bool innerRowPasses(JoinRun* run, const unsigned char* innerRow) {
  return !run->innerConds ||
         matchRow(run->inner, innerRow, run->innerConds, run->innerOffsets) == 1;
}

// The outer rows the filter lets through, in record order, each handed to pass(row).
template <typename Pass>
int forOuterRows(JoinRun* run, Pass pass) {
  initTable(run->outer);
  return forEachActiveRow(run->outer, [&](unsigned char* outerRow, int) {
    if (!outerRowPasses(run, outerRow)) return VISIT_NEXT;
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

std::vector<SideIndex> buildIndexes(const JoinRun* run, const RowStore& rows, bool holdsOuter) {
  std::vector<SideIndex> indexes;
  for (const HashEquality& eq : run->eqs) {
    indexes.emplace_back(eq, holdsOuter);
    indexes.back().build(rows);
  }
  return indexes;
}

size_t indexBytesPerRow(const JoinRun* run) {
  size_t bytes = 0;
  for (const HashEquality& eq : run->eqs) bytes += SideIndex::bytesPerRow(eq);
  return bytes;
}

// The inner table held and indexed, the outer rows streamed past it: 1 when it ran, 0 when the
// inner rows do not fit (nothing was written), -1 on failure.
int streamPastInner(JoinRun* run, TmpAppender* out) {
  size_t rowLen = size_t(run->inner->rowLen);
  size_t perRow = rowLen + indexBytesPerRow(run);
  RowStore rows(rowLen);
  WorkMemoryShare memory(hashMemory());
  long long records = recordCount(run->inner);
  if (records > 0) {
    size_t fit = memory.bytes() / perRow;
    rows.reserve(size_t(records) < fit ? size_t(records) : fit);
  }
  bool full = false;
  initTable(run->inner);
  int scanned = forEachActiveRow(run->inner, [&](unsigned char* row, int) {
    // No pair with an inner row its own conditions reject qualifies.
    if (!innerRowPasses(run, row)) return VISIT_NEXT;
    full = (rows.count() + 1) * perRow > memory.bytes();
    if (full) return VISIT_STOP;
    rows.add(row);
    return VISIT_NEXT;
  });
  if (scanned < 0) return -1;
  if (full) return 0;
  std::vector<SideIndex> indexes = buildIndexes(run, rows, false);
  int result = forOuterRows(run, [&](const unsigned char* outerRow) {
    return forUnionCandidates(indexes, &run->scratch, outerRow,
                              [&](size_t i) { return joinPair(run, out, outerRow, rows.row(i)); });
  });
  return result < 0 ? -1 : 1;
}

// The equality through which the inner table's key finds the one inner row an outer row may
// pair with, or null: an INT or CHAR key (NOT NULL) on one side of the only needed equality of
// one type, text cut no shorter than the key.
const HashEquality* keyProbeEquality(const JoinRun* run) {
  CacheEntry* inner = run->inner;
  if (inner->isTmp || inner->keyFd < 0 || inner->keyOffset < 0 || run->eqs.size() != 1)
    return nullptr;
  const HashEquality& eq = run->eqs[0];
  const EqSide& innerSide = eq.fieldSideIsOuter ? eq.reference : eq.field;
  if (innerSide.offset != inner->keyOffset || eq.field.type != eq.reference.type) return nullptr;
  if (eq.keyType == TYPE_INT) {
    if (inner->keyLen != 4 || eq.field.length != 4 || eq.reference.length != 4) return nullptr;
  } else if (eq.keyType == TYPE_CHAR) {
    // An outer field compares only its own width: a longer key could meet it in several rows.
    if (eq.fieldSideIsOuter && inner->keyLen > eq.field.length) return nullptr;
  } else {
    return nullptr;
  }
  int offset = 0;
  for (FieldDesc* def = inner->def; def; def = def->next) {
    if (offset == inner->keyOffset) return (def->flags & FLAG_NOT_NULL) ? &eq : nullptr;
    offset += def->length + 1;
  }
  return nullptr;
}

// Each outer row of the chunk paired with the inner row its key finds. 0 or -1.
int probeByKey(JoinRun* run, const HashEquality& eq, const RowStore& chunk, TmpAppender* out) {
  const EqSide& outerSide = eq.fieldSideIsOuter ? eq.field : eq.reference;
  std::vector<char> text(size_t(outerSide.length) + 1);
  for (size_t i = 0; i < chunk.count(); i++) {
    const unsigned char* outerRow = chunk.row(i);
    // A NULL outer reference meets only empty inner fields, and a NOT NULL key has none.
    if (!eq.fieldSideIsOuter && outerRow[outerSide.offset] == 0) continue;
    const unsigned char* bytes = outerRow + outerSide.offset + 1;
    Value value;
    value.isNull = 0;
    value.type = eq.keyType;
    if (eq.keyType == TYPE_INT) {
      value.asInt = slotInt(bytes, outerSide.length);
    } else {
      size_t n = strnlen(reinterpret_cast<const char*>(bytes), size_t(outerSide.length));
      memcpy(text.data(), bytes, n);
      text[n] = 0;
      value.asText = text.data();
    }
    int rowNum = readKey(run->inner, &value);
    if (rowNum == KEY_READ_FAILED) return -1;
    if (rowNum < 0) continue;
    int status = 0;
    unsigned char* innerRow = readOneRow(run->inner, &status, rowNum);
    if (!innerRow) {
      if (status == ROW_READ_FAILED) return -1;
      continue;
    }
    if (status && joinPair(run, out, outerRow, innerRow) < 0) return -1;
  }
  return 0;
}

// A chunk of outer rows held and indexed, the inner table scanned past it: each pair is decided
// as the inner rows come, and the qualifying ones are written outer-major once the scan ends.
// 1 when done, 0 when the pairs outgrew their memory (nothing was written), -1 on failure. A
// chunk of one row writes its pairs as they come.
int scanInnerPastChunk(JoinRun* run, const RowStore& chunk, TmpAppender* out) {
  WorkMemoryShare pairs(pairMemory());
  std::vector<SideIndex> indexes = buildIndexes(run, chunk, true);
  bool direct = chunk.count() == 1;
  size_t innerLen = size_t(run->inner->rowLen);
  RowStore kept(innerLen);  // inner rows some pair needs, once each
  std::vector<uint32_t> pairOuter, pairInner;
  bool overflow = false;
  initTable(run->inner);
  int scanned = forEachActiveRow(run->inner, [&](unsigned char* innerRow, int) {
    if (!innerRowPasses(run, innerRow)) return VISIT_NEXT;
    bool keptThis = false;
    int found = forUnionCandidates(indexes, &run->scratch, innerRow, [&](size_t o) {
      int m = pairQualifies(run, chunk.row(o), innerRow);
      if (m <= 0) return m;
      if (direct) return out->append();
      if (!keptThis) kept.add(innerRow);
      keptThis = true;
      pairOuter.push_back(uint32_t(o));
      pairInner.push_back(uint32_t(kept.count() - 1));
      return 0;
    });
    if (found < 0) return VISIT_FAILED;
    overflow = pairOuter.size() * 8 + kept.bytes() > pairs.bytes();
    return overflow ? VISIT_STOP : VISIT_NEXT;
  });
  if (scanned < 0) return -1;
  if (overflow) return 0;
  // Pairs came inner-major; a stable counting sort by outer row gives the nested loop's order.
  std::vector<uint32_t> start(chunk.count() + 1, 0);
  for (uint32_t o : pairOuter) start[o + 1]++;
  for (size_t o = 0; o < chunk.count(); o++) start[o + 1] += start[o];
  std::vector<uint32_t> order(pairOuter.size());
  for (size_t p = 0; p < pairOuter.size(); p++) order[start[pairOuter[p]]++] = pairInner[p];
  size_t p = 0;
  for (size_t o = 0; o < chunk.count(); o++) {
    for (size_t end = start[o]; p < end; p++) {  // start[o] now ends row o's pairs
      concatRows(run->joined->rowBuf + 1, run->outer, chunk.row(o), run->inner, kept.row(order[p]));
      if (out->append() < 0) return -1;
    }
  }
  return 1;
}

// The outer table in chunks that fit memory, each joined by key lookups when few enough, else
// by a scan of the inner table past it; a chunk whose pairs outgrow their memory is joined
// again in halves. 0 or -1.
int joinByOuterChunks(JoinRun* run, TmpAppender* out) {
  size_t outerLen = size_t(run->outer->rowLen);
  size_t perRow = outerLen + indexBytesPerRow(run);
  WorkMemoryShare memory(chunkMemory());
  size_t limit = memory.bytes() / perRow;
  if (limit == 0) limit = 1;
  long long innerRecords = recordCount(run->inner);
  const HashEquality* keyEq = keyProbeEquality(run);
  RowStore chunk(outerLen);
  int first = 0;
  for (;;) {
    chunk.clear();
    int next = -1;  // the record after the chunk's last; -1 at the table's end
    initTable(run->outer);
    int scanned = forEachActiveRowFrom(run->outer, first, [&](unsigned char* row, int rowNum) {
      if (chunk.count() >= limit) {
        next = rowNum;
        return VISIT_STOP;
      }
      if (outerRowPasses(run, row)) chunk.add(row);
      return VISIT_NEXT;
    });
    if (scanned < 0) return -1;
    if (chunk.count() == 0) return 0;
    int done = 1;
    int indexed = 0;
    if (keyEq &&
        chunk.count() * size_t(KEY_PROBE_RATIO) <= size_t(innerRecords > 0 ? innerRecords : 0))
      indexed = keyLookupIndexed(run->inner);
    if (indexed == KEY_READ_FAILED) return -1;
    if (indexed == 1) {
      if (probeByKey(run, *keyEq, chunk, out) < 0) return -1;
    } else {
      done = scanInnerPastChunk(run, chunk, out);
      if (done < 0) return -1;
    }
    if (done == 0) {
      limit = chunk.count() / 2 > 0 ? chunk.count() / 2 : 1;
      continue;
    }
    if (next < 0) return 0;
    first = next;
  }
}

// 1 when a hash join ran, 0 when it does not apply, -1 on failure.
int hashJoin(JoinRun* run, TmpAppender* out) {
  if (!findHashEqualities(run->joined, run->outer, run->inner, run->joinConds, run->joinOffsets,
                          &run->eqs))
    return 0;
  if (run->innerConds && setupConds(run->inner, run->innerOffsets, run->innerConds, nullptr) < 0)
    return -1;
  // The inner rows are held when they fit and are not many more than the outer rows (whose
  // count may shrink under the filter); else the outer rows are held, chunk by chunk.
  long long innerRecords = recordCount(run->inner);
  long long outerRecords = recordCount(run->outer);
  bool holdInner = keyProbeEquality(run) == nullptr && innerRecords >= 0 &&
                   innerRecords <= (outerRecords < 1 ? 1 : outerRecords) * BUILD_RATIO;
  if (holdInner) {
    int streamed = streamPastInner(run, out);
    if (streamed != 0) return streamed;
  }
  return joinByOuterChunks(run, out) < 0 ? -1 : 1;
}

int countConds(CondDesc* conds) {
  int n = 0;
  for (; conds; conds = conds->next) n++;
  return n;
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
  bool keepAll = !allConjunctive(conds);
  run.evaluate = !keepAll;
  run.filter = keepAll ? nullptr : candidate;
  run.joinConds = joinList.head;
  run.innerConds = keepAll ? nullptr : run.inner == b ? secondList.head : firstList.head;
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
  // With OR the final pass decides every pair. When this join holds every condition and none
  // can fail, the pairs it would drop are the ones the join leaves out.
  if (mayHash && keepAll && countConds(joinList.head) == countConds(conds)) {
    bool cannotFail = true;
    for (CondDesc* cond = joinList.head; cond && cannotFail; cond = cond->next)
      cannotFail = condCannotFail(run.joined, cond);
    run.evaluate = cannotFail;
  }
  run.joined->rowBuf[0] = 1;
  TmpAppender out(run.joined);
  int result = 0;
  try {
    result = mayHash && run.evaluate ? hashJoin(&run, &out) : 0;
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

void setJoinMemoryBudget(size_t bytes) { memoryOverride = bytes; }

CacheEntry* joinTables(CacheEntry* a, CacheEntry* b, CondDesc* conds, const char*) {
  TraceScope trace("joinTables()");
  return runJoin(a, b, conds, true);
}

CacheEntry* joinTablesByNestedLoop(CacheEntry* a, CacheEntry* b, CondDesc* conds) {
  TraceScope trace("joinTablesByNestedLoop()");
  return runJoin(a, b, conds, false);
}
