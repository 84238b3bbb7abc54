// server/exec/join.cpp -- the join of two tables by nested loops into a temporary table.
//
// The statement's conditions are sorted into three lists of copies (same contents, own links;
// the values stay owned by the statement): the join list (what can be evaluated on a joined
// row of this pair) and the first- and second-table lists (literal conditions on one table).
// A pure conjunction uses one table's list to filter the outer rows and the join list to
// filter the pairs; with OR every pair is kept and the final pass of SELECT decides.
#include "server/exec/join.h"

#include <stdio.h>
#include <string.h>

#include "server/base/debug.h"
#include "server/base/error_text.h"
#include "server/base/statement_budget.h"
#include "server/base/tracked_alloc.h"
#include "server/exec/binding.h"
#include "server/exec/match.h"
#include "server/exec/row_slots.h"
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

CacheEntry* joinTables(CacheEntry* a, CacheEntry* b, CondDesc* conds, const char*) {
  TraceScope trace("joinTables()");
  CondList joinList, firstList, secondList;
  if (sortConds(a, b, conds, &joinList, &firstList, &secondList) < 0) {
    failWith("Out of memory for join conditions");
    return nullptr;
  }

  CacheEntry* outer = a;
  CacheEntry* inner = b;
  CondDesc* candidate = nullptr;
  if (allConjunctive(firstList.head)) {
    candidate = firstList.head;
  } else if (allConjunctive(secondList.head)) {
    outer = b;
    inner = a;
    candidate = secondList.head;
  }
  bool statementHasOr = !allConjunctive(conds);
  CondDesc* filter = statementHasOr ? nullptr : candidate;
  OffsetList filterOffsets;
  KeyRef* key = nullptr;
  if (filter && setupConds(outer, filterOffsets, filter, &key) < 0) return nullptr;

  CacheEntry* joined = createTmpTable(outer, inner, nullptr);
  if (!joined) return nullptr;
  snprintf(joined->description, sizeof joined->description, "'%s (%s+%s)'", joined->table, a->table,
           b->table);
  OffsetList joinOffsets;
  if (setupConds(joined, joinOffsets, joinList.head, &key) < 0) {
    freeTmpTable(joined);
    return nullptr;
  }

  unsigned char* joinedRow = joined->rowBuf + 1;
  TmpAppender out(joined);
  int outerStatus = 0;
  int innerStatus = 0;
  for (int outerNum = 0;; outerNum++) {
    unsigned char* outerRow = readRow(outer, &outerStatus, outerNum);
    if (!outerRow) break;
    if (!outerStatus) continue;
    // An error in the filter only drops the row; the final pass reports such conditions.
    if (filter && matchRow(outer, outerRow, filter, filterOffsets) != 1) continue;
    for (int innerNum = 0;; innerNum++) {
      if (statementBudgetTick() < 0) {
        freeTmpTable(joined);
        return nullptr;
      }
      unsigned char* innerRow = readRow(inner, &innerStatus, innerNum);
      if (!innerRow) break;
      if (!innerStatus) continue;
      joined->rowBuf[0] = 1;
      concatRows(joinedRow, outer, outerRow, inner, innerRow);
      if (!statementHasOr) {
        int m = matchRow(joined, joinedRow, joinList.head, joinOffsets);
        if (m < 0) {
          freeTmpTable(joined);
          return nullptr;
        }
        if (m == 0) continue;
      }
      if (out.append() < 0) {
        freeTmpTable(joined);
        return nullptr;
      }
    }
  }
  if (out.flush() < 0) {
    freeTmpTable(joined);
    return nullptr;
  }
  return joined;
}
