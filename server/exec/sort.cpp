// server/exec/sort.cpp -- ORDER BY by selection over the data file.
//
// Each pass over the remaining source rows finds the row that comes first, appends it to the
// sorted table and deletes it from the source. A row that compares equal to the best row so
// far replaces it, so among equal rows the one stored last is taken first. Memory stays at two
// row copies whatever the number of rows.
#include "server/exec/sort.h"

#include <stdio.h>
#include <string.h>

#include "server/base/debug.h"
#include "server/base/error_text.h"
#include "server/base/tracked_alloc.h"
#include "server/exec/binding.h"
#include "server/exec/match.h"
#include "server/exec/row_slots.h"
#include "server/exec/select.h"
#include "server/records/query.h"
#include "server/records/query_build.h"
#include "server/storage/storage.h"

namespace {

void releaseValues(FieldDesc* fields) {
  for (; fields; fields = fields->next) {
    freeValue(fields->value);
    fields->value = nullptr;
  }
}

// Releases the row copies and the sorted table of a failed sort; returns null.
CacheEntry* abandonSort(CacheEntry* sorted, unsigned char* best, unsigned char* previous) {
  if (best) NORV_FREE(best);
  if (previous) NORV_FREE(previous);
  if (sorted) releaseValues(sorted->def);
  freeTmpTable(sorted);
  return nullptr;
}

}  // namespace

CacheEntry* createSortedTable(CacheEntry* source, OrderDesc* orders) {
  TraceScope trace("createSortedTable()");
  CacheEntry* sorted = createTmpTable(source, nullptr, nullptr);
  if (!sorted) return nullptr;
  snprintf(sorted->description, sizeof sorted->description, "'%s (ordered %s)'", sorted->table,
           source->table);

  initTable(source);
  OffsetList orderOffsets;
  OffsetList fieldOffsets;
  if (setupOrder(source, orderOffsets, orders) < 0 ||
      setupFields(source, fieldOffsets, source->def, nullptr) < 0) {
    freeTmpTable(sorted);
    return nullptr;
  }

  unsigned char* previous = nullptr;
  unsigned char* best = nullptr;
  for (;;) {
    int bestNum = -1;
    int active = 0;
    int status = 0;
    for (int rowNum = 0;; rowNum++) {
      unsigned char* data = readRow(source, &status, rowNum);
      if (!data) break;
      if (!status) continue;
      active++;
      const unsigned char* row = data;
      if (best && compareRows(best, row, orders, orderOffsets) < 0) continue;
      if (best && previous && compareRows(previous, row, orders, orderOffsets) > 0) continue;
      unsigned char* copy = copyRow(source, row);
      if (!copy) {
        failWith("Out of memory for row copy");
        return abandonSort(sorted, best, previous);
      }
      if (best) NORV_FREE(best);
      best = copy;
      bestNum = rowNum;
    }
    if (active == 0) break;

    unsigned char* area = sorted->rowBuf + 1;
    extractValues(best, sorted->def, fieldOffsets);
    memset(area, 0, size_t(sorted->rowLen));
    fillRow(area, sorted->def, fieldOffsets);
    if (writeRow(sorted, nullptr, -1) < 0 || deleteRow(source, bestNum) < 0)
      return abandonSort(sorted, best, previous);
    releaseValues(sorted->def);
    if (previous) NORV_FREE(previous);
    previous = best;
    best = nullptr;
  }
  if (best) NORV_FREE(best);
  if (previous) NORV_FREE(previous);
  return sorted;
}
