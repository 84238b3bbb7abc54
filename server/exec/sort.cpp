// server/exec/sort.cpp -- ORDER BY: the rows of a temporary table in order, handed out one by
// one or written to a sorted copy.
//
// The order is the one of repeated selection: each pass over the remaining rows takes the row
// that comes first, and a row that compares equal to the best so far replaces it, so among
// equal rows the one stored last is taken first. While compareRows is a total preorder (it is,
// unless a REAL key holds a NaN, which compares equal to everything) that order is the plain
// sort of the rows by their keys with ties broken by descending record number, and the
// selection's "not before the previous row" filter never drops a row.
//
// The fast path sorts that way: the active rows are gathered in memory up to a budget; past it
// each full batch is sorted and written to a run (a temporary table of the source's layout),
// and the runs are merged. A run holds earlier records than every later run, so on equal keys
// the merge takes the later run's row first. A NaN in a REAL key sends the table to the
// selection, which defines the order in that case.
//
// Every row handed out (and every record of a sorted copy) holds what extractValues and fillRow
// make of the source row (moveValues), as the selection writes it. Everything that can fail
// before the first row -- gathering, spilling runs, memory -- happens in prepare; handing the
// rows out can fail only on the statement's time, a read of a run, or the receiver.
#include "server/exec/sort.h"

#include <math.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include <algorithm>
#include <array>
#include <functional>
#include <new>
#include <queue>
#include <vector>

#include "server/base/debug.h"
#include "server/base/error_text.h"
#include "server/base/statement_budget.h"
#include "server/base/tracked_alloc.h"
#include "server/base/tracked_block.h"
#include "server/base/work_memory.h"
#include "server/exec/binding.h"
#include "server/exec/match.h"
#include "server/exec/row_slots.h"
#include "server/exec/row_visitor.h"
#include "server/records/query.h"
#include "server/records/query_build.h"
#include "server/storage/storage.h"

namespace {

enum : size_t { DEFAULT_SORT_MEMORY = 24u << 20 };  // bytes of rows sorted in memory at once

size_t sortMemoryBudget = DEFAULT_SORT_MEMORY;

void releaseValues(FieldDesc* fields) {
  for (; fields; fields = fields->next) {
    freeValue(fields->value);
    fields->value = nullptr;
  }
}

using RowCopy = TrackedBlock<unsigned char>;

// Releases the row copies and the sorted table of a failed sort; returns null.
CacheEntry* abandonSort(CacheEntry* sorted, RowCopy& best, RowCopy& previous) {
  best.reset();
  previous.reset();
  if (sorted) releaseValues(sorted->def);
  freeTmpTable(sorted);
  return nullptr;
}

// The sorted table and the bindings both algorithms start from.
struct SortSetup {
  CacheEntry* sorted = nullptr;
  OffsetList orderOffsets;
  OffsetList fieldOffsets;
};

// 0, or -1 with errorText set (the sorted table is then released).
int beginSort(CacheEntry* source, OrderDesc* orders, SortSetup* setup) {
  setup->sorted = createTmpTable(source, nullptr, nullptr);
  if (!setup->sorted) return -1;
  snprintf(setup->sorted->description, sizeof setup->sorted->description, "'%s (ordered %s)'",
           setup->sorted->table, source->table);
  initTable(source);
  if (setupOrder(source, setup->orderOffsets, orders) < 0 ||
      setupFields(source, setup->fieldOffsets, source->def, nullptr) < 0) {
    freeTmpTable(setup->sorted);
    setup->sorted = nullptr;
    return -1;
  }
  return 0;
}

// True when a REAL key of the row holds a NaN.
bool hasNanKey(const unsigned char* row, OrderDesc* orders, const int* offsets) {
  int idx = 0;
  for (OrderDesc* order = orders; order; order = order->next, idx++) {
    if (order->type == TYPE_REAL && isnan(slotReal(row + offsets[idx] + 1, order->length)))
      return true;
  }
  return false;
}

enum { KEY_IMAGE_BYTES = 16 };

// The bytes of a row's leading keys whose unsigned order (as a 128-bit big-endian number, kept
// as two words) agrees with compareRows: a < b between two images means the rows compare a < b.
// Each key in turn takes its bytes (INT 4, REAL 8, CHAR its width, up to its first zero byte)
// while they fit, a CHAR also its first bytes when the rest does not fit; a DESC key's bytes are
// inverted. Returns true when every key fitted whole: then equal images mean the rows compare
// equal.
bool keyImage(const unsigned char* row, OrderDesc* orders, const int* offsets, uint64_t* hi,
              uint64_t* lo) {
  using Image = unsigned __int128;
  Image image = 0;
  int used = 0;  // bytes of the image taken, from its most significant end
  // Puts the `bytes` low bytes of `part` (most significant first) next in the image.
  auto put = [&](uint64_t part, int bytes, bool desc) {
    if (desc) part = ~part & (bytes == 8 ? ~0ull : (1ull << (8 * bytes)) - 1);
    image |= Image(part) << (8 * (KEY_IMAGE_BYTES - used - bytes));
    used += bytes;
  };
  bool whole = true;
  int idx = 0;
  for (OrderDesc* order = orders; order && whole; order = order->next, idx++) {
    const unsigned char* slot = row + offsets[idx] + 1;
    int room = KEY_IMAGE_BYTES - used;
    bool desc = order->direction == ORDER_DESC;
    switch (order->type) {
      case TYPE_INT:
        if (room < 4) {
          whole = false;
          break;
        }
        put(uint32_t(slotInt(slot, order->length)) ^ 0x80000000u, 4, desc);
        break;
      case TYPE_REAL: {
        if (room < 8) {
          whole = false;
          break;
        }
        double value = slotReal(slot, order->length);
        if (value == 0) value = 0;  // -0 and 0 compare equal
        uint64_t v;
        memcpy(&v, &value, sizeof v);
        put((v & 0x8000000000000000ull) ? ~v : v | 0x8000000000000000ull, 8, desc);
        break;
      }
      case TYPE_CHAR: {
        int width = order->length < 0 ? 0 : order->length;
        int bytes = width < room ? width : room;
        if (bytes < width) whole = false;
        bool ended = false;  // past the text's first zero byte every byte counts as zero
        for (int at = 0; at < bytes;) {
          int chunk = bytes - at < 8 ? bytes - at : 8;
          uint64_t part = 0;
          for (int i = 0; i < chunk; i++) {
            unsigned char c = ended ? 0 : slot[at + i];
            ended = ended || c == 0;
            part = part << 8 | c;
          }
          put(part, chunk, desc);
          at += chunk;
        }
        break;
      }
      default:
        whole = false;
        break;
    }
  }
  *hi = uint64_t(image >> 64);
  *lo = uint64_t(image);
  return whole;
}

// One batch of rows in memory: their bytes back to back, and their order.
struct RowBatch {
  size_t rowLen;
  std::vector<unsigned char> bytes;
  struct Entry {
    uint64_t hi, lo;  // keyImage of the row
    unsigned index;   // the row's place in the batch
  };
  bool imagesWhole = true;   // every row's image held all its keys
  std::vector<Entry> order;  // sorted by sortBatch

  const unsigned char* row(unsigned index) const {
    static const unsigned char none = 0;  // the rows of a table without bytes
    return bytes.empty() ? &none : bytes.data() + size_t(index) * rowLen;
  }
  size_t count() const { return rowLen ? bytes.size() / rowLen : order.size(); }
  // Bytes in use, counting the spare copy of the entries the radix sort makes.
  size_t memory() const { return bytes.size() + 2 * order.size() * sizeof(Entry); }
};

// Appends a row; its key image is made at once.
void addRow(RowBatch* batch, const unsigned char* row, OrderDesc* orders, const int* offsets) {
  unsigned index = unsigned(batch->count());
  size_t at = batch->bytes.size();
  batch->bytes.resize(at + batch->rowLen);
  if (batch->rowLen) memcpy(batch->bytes.data() + at, row, batch->rowLen);
  RowBatch::Entry entry;
  entry.index = index;
  if (!keyImage(row, orders, offsets, &entry.hi, &entry.lo)) batch->imagesWhole = false;
  batch->order.push_back(entry);
}

// Byte `pass` of an entry's 16-byte image, least significant first.
inline unsigned imageByte(const RowBatch::Entry& e, int pass) {
  return unsigned((pass < 8 ? e.lo >> (8 * pass) : e.hi >> (8 * (pass - 8))) & 0xFF);
}

// Orders the entries by image, and among equal images by record number descending: a stable
// byte-wise radix sort of the entries taken in descending record order, skipping the bytes
// every image shares. Images that do not hold every key whole leave runs of equal images,
// which the full comparison orders (stably, so equal rows keep the later record first).
void sortBatch(RowBatch* batch, OrderDesc* orders, const int* offsets) {
  std::vector<RowBatch::Entry>& entries = batch->order;
  std::reverse(entries.begin(), entries.end());
  size_t n = entries.size();
  if (n > 1) {
    // Only the bytes in which some image differs from the first need a pass.
    uint64_t hiDiff = 0, loDiff = 0;
    for (const RowBatch::Entry& e : entries) {
      hiDiff |= e.hi ^ entries[0].hi;
      loDiff |= e.lo ^ entries[0].lo;
    }
    std::vector<int> passes;
    for (int pass = 0; pass < KEY_IMAGE_BYTES; pass++) {
      uint64_t diff = pass < 8 ? loDiff >> (8 * pass) : hiDiff >> (8 * (pass - 8));
      if (diff & 0xFF) passes.push_back(pass);
    }
    std::vector<std::array<size_t, 256>> counts(passes.size());
    for (auto& c : counts) c.fill(0);
    for (const RowBatch::Entry& e : entries)
      for (size_t p = 0; p < passes.size(); p++) counts[p][imageByte(e, passes[p])]++;
    std::vector<RowBatch::Entry> spare(passes.empty() ? 0 : n);
    for (size_t p = 0; p < passes.size(); p++) {
      int pass = passes[p];
      std::array<size_t, 256>& count = counts[p];
      size_t at = 0;
      for (size_t& c : count) {
        size_t k = c;
        c = at;
        at += k;
      }
      for (const RowBatch::Entry& e : entries) spare[count[imageByte(e, pass)]++] = e;
      entries.swap(spare);
    }
  }
  if (batch->imagesWhole) return;
  for (size_t begin = 0; begin < n;) {
    size_t end = begin + 1;
    while (end < n && entries[end].hi == entries[begin].hi && entries[end].lo == entries[begin].lo)
      end++;
    if (end - begin > 1) {
      std::stable_sort(entries.begin() + long(begin), entries.begin() + long(end),
                       [&](const RowBatch::Entry& a, const RowBatch::Entry& b) {
                         return compareRows(batch->row(a.index), batch->row(b.index), orders,
                                            offsets) < 0;
                       });
    }
    begin = end;
  }
}

enum { ROW_PREFETCH_DISTANCE = 16 };  // entries between a row's prefetch and its copy

// Where rows go in order: each call returns 0 to go on, above 0 to stop (done), below 0 when it
// failed.
using SortedSink = std::function<int(const unsigned char* row)>;

// A sink that appends each row to a temporary table.
SortedSink appendTo(TmpAppender* out) {
  return [out](const unsigned char* row) { return out->append(row) < 0 ? -1 : 0; };
}

// How the rows handed out are made from the stored ones: as they stand, or as moveValues makes
// them in `area` (rowLen bytes) under the fields and offsets.
struct Reencode {
  FieldDesc* fields = nullptr;  // null: as they stand
  const int* offsets = nullptr;
  unsigned char* area = nullptr;
  size_t rowLen = 0;

  const unsigned char* operator()(const unsigned char* row) const {
    if (!fields) return row;
    memset(area, 0, rowLen);
    moveValues(area, offsets, fields, row, offsets);
    return area;
  }
};

// Hands the batch's rows to `sink` in its order. 0, or -1 when the sink or the budget failed.
int writeBatch(const RowBatch& batch, const Reencode& reencode, const SortedSink& sink) {
  size_t count = batch.order.size();
  for (size_t i = 0; i < count; i++) {
    if (statementBudgetTick() < 0) return -1;
    // The rows are taken in sorted order, all over the batch: ask for a row a few entries
    // ahead, so that its cache miss overlaps the copies before it.
    if (i + ROW_PREFETCH_DISTANCE < count && batch.rowLen)
      __builtin_prefetch(batch.row(batch.order[i + ROW_PREFETCH_DISTANCE].index));
    int step = sink(reencode(batch.row(batch.order[i].index)));
    if (step != 0) return step < 0 ? -1 : 0;
  }
  return 0;
}

// The runs of an external sort and their merge.
struct RunSet {
  std::vector<CacheEntry*> runs;
  ~RunSet() {
    for (CacheEntry* run : runs) freeTmpTable(run);
  }
};

int spillBatch(RowBatch* batch, CacheEntry* source, OrderDesc* orders, const int* orderOffsets,
               RunSet* runs) {
  sortBatch(batch, orders, orderOffsets);
  CacheEntry* run = createTmpTable(source, nullptr, nullptr);
  if (!run) return -1;
  snprintf(run->description, sizeof run->description, "'%s (sort run of %s)'", run->table,
           source->table);
  runs->runs.push_back(run);
  TmpAppender out(run);
  if (writeBatch(*batch, Reencode(), appendTo(&out)) < 0 || out.flush() < 0) return -1;
  batch->bytes.clear();
  batch->order.clear();
  return 0;
}

// Merges the runs into `sink`; on equal keys the later run's row comes first.
int mergeRuns(RunSet* runs, size_t rowLen, OrderDesc* orders, const int* orderOffsets,
              const Reencode& reencode, const SortedSink& sink) {
  struct Head {
    size_t run;
    int rowNum;
    const unsigned char* row;
    uint64_t hi, lo;  // keyImage of the row
    bool whole;       // the image holds every key
  };
  size_t n = runs->runs.size();
  std::vector<Head> heads(n);
  // Each head is read from its own run's buffer; the pointer stays valid until that run is read
  // again. Heads are compared through copies so that a refill never moves a row under the heap.
  std::vector<unsigned char> current(n * (rowLen ? rowLen : 1));
  auto load = [&](size_t r) -> int {
    int status = 0;
    for (;;) {
      unsigned char* row = readRow(runs->runs[r], &status, heads[r].rowNum);
      if (!row) return status == ROW_READ_FAILED ? -1 : 0;
      if (status) {
        memcpy(current.data() + r * rowLen, row, rowLen);
        heads[r].row = current.data() + r * rowLen;
        heads[r].whole = keyImage(heads[r].row, orders, orderOffsets, &heads[r].hi, &heads[r].lo);
        return 1;
      }
      heads[r].rowNum++;
    }
  };
  auto later = [&](size_t a, size_t b) {  // true when b's row comes out before a's
    const Head& x = heads[a];
    const Head& y = heads[b];
    int d;
    if (x.hi != y.hi || x.lo != y.lo) {
      d = x.hi != y.hi ? (x.hi < y.hi ? -1 : 1) : (x.lo < y.lo ? -1 : 1);
    } else {
      d = x.whole && y.whole ? 0 : compareRows(x.row, y.row, orders, orderOffsets);
    }
    return d > 0 || (d == 0 && a < b);
  };
  std::priority_queue<size_t, std::vector<size_t>, decltype(later)> queue(later);
  for (size_t r = 0; r < n; r++) {
    heads[r] = {r, 0, nullptr, 0, 0, false};
    initTable(runs->runs[r]);
    int loaded = load(r);
    if (loaded < 0) return -1;
    if (loaded) queue.push(r);
  }
  while (!queue.empty()) {
    if (statementBudgetTick() < 0) return -1;
    size_t r = queue.top();
    queue.pop();
    int step = sink(reencode(heads[r].row));
    if (step != 0) return step < 0 ? -1 : 0;
    heads[r].rowNum++;
    int loaded = load(r);
    if (loaded < 0) return -1;
    if (loaded) queue.push(r);
  }
  return 0;
}

// The selection itself, into the sorted table of `setup`.
CacheEntry* selectionSort(CacheEntry* source, OrderDesc* orders, SortSetup& setup) {
  CacheEntry* sorted = setup.sorted;
  // The last row written and the best candidate for the next, released on every path.
  RowCopy previous(NORV_HERE);
  RowCopy best(NORV_HERE);
  for (;;) {
    int bestNum = -1;
    int active = 0;
    int scanned = forEachActiveRow(source, [&](const unsigned char* row, int rowNum) -> int {
      active++;
      if (best && compareRows(best.get(), row, orders, setup.orderOffsets) < 0) return VISIT_NEXT;
      if (best && previous && compareRows(previous.get(), row, orders, setup.orderOffsets) > 0)
        return VISIT_NEXT;
      unsigned char* copy = copyRow(source, row);
      if (!copy) return failWith("Out of memory for row copy");
      best.reset(copy);
      bestNum = rowNum;
      return VISIT_NEXT;
    });
    if (scanned < 0) return abandonSort(sorted, best, previous);
    if (active == 0) break;

    unsigned char* area = sorted->rowBuf + 1;
    extractValues(best.get(), sorted->def, setup.fieldOffsets);
    memset(area, 0, size_t(sorted->rowLen));
    fillRow(area, sorted->def, setup.fieldOffsets);
    if (statementBudgetChargeTmp(int64_t(sorted->rowLen) + 1) < 0 ||
        writeRow(sorted, nullptr, -1) < 0 || deleteRow(source, bestNum) < 0)
      return abandonSort(sorted, best, previous);
    releaseValues(sorted->def);
    best.moveTo(previous);
  }
  best.reset();
  previous.reset();
  return sorted;
}

// Before the kept rows of a top-n pass: a before b in the sorted order (ties: later record
// first).
struct KeptRow {
  size_t slot;  // where its copy lies
  int rowNum;
};

// The first `limit` rows of the order, gathered in one pass through a heap whose top is the
// last of them, then handed to `batch` in record order. 1 when done, 0 when a REAL key holds a
// NaN (nothing gathered counts), -1 on failure.
int gatherFirstRows(CacheEntry* source, OrderDesc* orders, const int* offsets, size_t limit,
                    RowBatch* batch) {
  size_t rowLen = batch->rowLen;
  std::vector<unsigned char> copies;
  copies.reserve(limit * rowLen);
  auto rowOf = [&](const KeptRow& k) { return copies.data() + k.slot * rowLen; };
  auto before = [&](const KeptRow& a, const KeptRow& b) {
    int d = compareRows(rowOf(a), rowOf(b), orders, offsets);
    return d < 0 || (d == 0 && a.rowNum > b.rowNum);
  };
  std::vector<KeptRow> heap;
  heap.reserve(limit);
  bool nanKey = false;
  int scanned = forEachActiveRow(source, [&](const unsigned char* row, int rowNum) {
    nanKey = hasNanKey(row, orders, offsets);
    if (nanKey) return VISIT_STOP;
    if (heap.size() < limit) {
      copies.insert(copies.end(), row, row + rowLen);
      heap.push_back({heap.size(), rowNum});
      std::push_heap(heap.begin(), heap.end(), before);
      return VISIT_NEXT;
    }
    // A later record comes before the last kept row unless its keys come after.
    if (compareRows(row, rowOf(heap.front()), orders, offsets) > 0) return VISIT_NEXT;
    std::pop_heap(heap.begin(), heap.end(), before);
    KeptRow& out = heap.back();
    if (rowLen) memcpy(copies.data() + out.slot * rowLen, row, rowLen);
    out.rowNum = rowNum;
    std::push_heap(heap.begin(), heap.end(), before);
    return VISIT_NEXT;
  });
  if (scanned < 0) return -1;
  if (nanKey) return 0;
  std::sort(heap.begin(), heap.end(),
            [](const KeptRow& a, const KeptRow& b) { return a.rowNum < b.rowNum; });
  for (const KeptRow& k : heap) addRow(batch, rowOf(k), orders, offsets);
  return 1;
}

}  // namespace

void setSortMemoryBudget(size_t bytes) { sortMemoryBudget = bytes ? bytes : DEFAULT_SORT_MEMORY; }

struct SortedRows::State {
  CacheEntry* source = nullptr;
  OrderDesc* orders = nullptr;
  OffsetList orderOffsets;
  OffsetList fieldOffsets;
  RowBatch batch;
  RunSet runs;                      // the sorted runs to merge; none when the batch holds all
  int64_t rows = 0;                 // rows handed out by deliver
  TmpTablePtr selected;             // the selection's table (a REAL key held a NaN)
  std::vector<unsigned char> area;  // one row as moveValues makes it
  Reencode reencode;
  WorkMemoryShare memory{sortMemoryBudget};  // what the batch may hold
};

SortedRows::SortedRows() : state_(new State) {}
SortedRows::~SortedRows() = default;

int SortedRows::prepare(CacheEntry* source, OrderDesc* orders, bool rowsCanonical, int limit) {
  TraceScope trace("createSortedTable()");
  State& st = *state_;
  st.source = source;
  st.orders = orders;
  initTable(source);
  if (setupOrder(source, st.orderOffsets, orders) < 0 ||
      setupFields(source, st.fieldOffsets, source->def, nullptr) < 0)
    return -1;
  RowBatch& batch = st.batch;
  batch.rowLen = size_t(source->rowLen > 0 ? source->rowLen : 0);
  // Room for the whole batch at once, so that growing it never holds two copies.
  long long records = recordCount(source);
  // A few first rows of many are kept in a heap instead of sorting them all.
  bool topRows =
      limit > 0 && records > 2LL * limit &&
      size_t(limit) * (batch.rowLen + 2 * sizeof(RowBatch::Entry) + 16) < st.memory.bytes() / 4;
  try {
    st.area.assign(batch.rowLen + 1, 0);
    if (!rowsCanonical)
      st.reencode = Reencode{source->def, st.fieldOffsets, st.area.data(), batch.rowLen};
    bool nanKey = false;
    int64_t gathered = 0;
    if (topRows) {
      int got = gatherFirstRows(source, orders, st.orderOffsets, size_t(limit), &batch);
      if (got < 0) return -1;
      nanKey = got == 0;
    } else {
      if (records > 0 && batch.rowLen > 0) {
        size_t rows = size_t(records);
        size_t fit = st.memory.bytes() / (batch.rowLen + 2 * sizeof(RowBatch::Entry)) + 1;
        if (rows > fit) rows = fit;
        batch.bytes.reserve(rows * batch.rowLen);
        batch.order.reserve(rows);
      }
      if (forEachActiveRow(source, [&](const unsigned char* row, int) {
            nanKey = hasNanKey(row, orders, st.orderOffsets);
            if (nanKey) return VISIT_STOP;
            addRow(&batch, row, orders, st.orderOffsets);
            gathered++;
            if (batch.memory() >= st.memory.bytes() &&
                spillBatch(&batch, source, orders, st.orderOffsets, &st.runs) < 0)
              return VISIT_FAILED;
            return VISIT_NEXT;
          }) < 0)
        return -1;
    }
    if (nanKey) {
      batch.bytes.clear();
      batch.order.clear();
      st.selected.reset(createSortedTableBySelection(source, orders));
      if (!st.selected) return -1;
      st.rows = recordCount(st.selected.get());
      return 0;
    }
    if (!st.runs.runs.empty()) {
      if (batch.count() > 0 && spillBatch(&batch, source, orders, st.orderOffsets, &st.runs) < 0)
        return -1;
      st.rows = gathered;
      return 0;
    }
    sortBatch(&batch, orders, st.orderOffsets);
    st.rows = int64_t(batch.order.size());
  } catch (const std::bad_alloc&) {
    return failWith("Out of memory for sort");
  }
  return 0;
}

int64_t SortedRows::rowCount() const { return state_->rows; }

CacheEntry* SortedRows::takeTable() { return state_->selected.release(); }

int SortedRows::chargeAsTable() const {
  const State& st = *state_;
  if (st.selected) return 0;  // written, and charged, already
  return statementBudgetChargeTmp(st.rows * recordLength(st.source->rowLen));
}

int SortedRows::deliver(const std::function<int(const unsigned char* row)>& sink) {
  State& st = *state_;
  if (st.selected) {
    return forEachActiveRow(st.selected.get(), [&](const unsigned char* row, int) {
      int step = sink(row);
      return step < 0 ? VISIT_FAILED : step > 0 ? VISIT_STOP : VISIT_NEXT;
    });
  }
  try {
    if (st.runs.runs.empty()) return writeBatch(st.batch, st.reencode, sink);
    return mergeRuns(&st.runs, st.batch.rowLen, st.orders, st.orderOffsets, st.reencode, sink);
  } catch (const std::bad_alloc&) {
    return failWith("Out of memory for sort");
  }
}

CacheEntry* createSortedTable(CacheEntry* source, OrderDesc* orders, bool rowsCanonical,
                              int limit) {
  SortedRows rows;
  if (rows.prepare(source, orders, rowsCanonical, limit) < 0) return nullptr;
  if (CacheEntry* selected = rows.takeTable()) return selected;
  TmpTablePtr sorted(createTmpTable(source, nullptr, nullptr));
  if (!sorted) return nullptr;
  snprintf(sorted->description, sizeof sorted->description, "'%s (ordered %s)'", sorted->table,
           source->table);
  TmpAppender out(sorted.get());
  if (rows.deliver(appendTo(&out)) < 0 || out.flush() < 0) return nullptr;
  return sorted.release();
}

CacheEntry* createSortedTableBySelection(CacheEntry* source, OrderDesc* orders) {
  TraceScope trace("createSortedTableBySelection()");
  SortSetup setup;
  if (beginSort(source, orders, &setup) < 0) return nullptr;
  return selectionSort(source, orders, setup);
}
