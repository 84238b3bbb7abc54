// server/storage/delete_batch.cpp -- a DELETE's status, key and stack writes, gathered per
// read-buffer-full.
#include "server/storage/delete_batch.h"

#include <stdint.h>
#include <sys/types.h>

#include "server/base/debug.h"
#include "server/base/error_text.h"
#include "server/storage/free_slots.h"
#include "server/storage/journal.h"
#include "server/storage/key_file.h"
#include "server/storage/record_format.h"
#include "server/storage/row_io.h"
#include "server/storage/storage_paths.h"
#include "server/storage/table_cache.h"

namespace {

// Both ends are inclusive, and a firstRow of -1 marks an empty buffer: with rows 10 to 19
// buffered, 19 is inside and 20 is not.
bool inReadBuffer(const CacheEntry* entry, int row) {
  return row >= 0 && entry->firstRow >= 0 && row >= entry->firstRow && row <= entry->lastRow;
}

}  // namespace

// Rows still gathered here are marked deleted in the read buffer but were not written. Emptying
// the buffer keeps later reads from trusting those marks.
DeleteBatch::~DeleteBatch() {
  if (rows_.empty()) return;
  entry_->firstRow = -1;
  entry_->lastRow = -1;
}

int DeleteBatch::add(int row) {
  CacheEntry* entry = entry_;
  bool buffered = inReadBuffer(entry, row);
  // A group stays within one filling of the buffer and in ascending row order, because image_ only
  // grows forwards. A repeated or lower row starts a new group.
  bool sameGroup = buffered && !rows_.empty() && entry->firstRow == bufferFirst_ &&
                   entry->lastRow == bufferLast_ && row > rows_.back();
  if (!sameGroup && flushGroup() != 0) return -1;
  if (!buffered) {
    // Not one of the scan's rows: written on its own, as a single DELETE writes it.
    if (deleteRow(entry, row) < 0) return -1;
    if (entry->keyFd >= 0 && deleteKey(entry, row) < 0) return -1;
  } else {
    TraceScope trace("deleteRow()");
    debugPrint(DEBUG_ACCESS, "deleteRow() : row %u of %s\n", static_cast<unsigned>(row),
               displayName(entry));
    int64_t recLen = recordLength(entry->rowLen);
    unsigned char* status = entry->readBuf + (row - entry->firstRow) * recLen;
    if (rows_.empty()) {
      bufferFirst_ = entry->firstRow;
      bufferLast_ = entry->lastRow;
      image_.assign(status, status + 1);
    } else {
      // The bytes after the previous row's status byte, up to and including this one's.
      const unsigned char* from = entry->readBuf + (rows_.back() - entry->firstRow) * recLen + 1;
      // With records of 36 bytes, row 3 followed by row 5 adds 72 bytes to the first single byte,
      // so the image ends exactly at row 5's status byte.
      image_.insert(image_.end(), from, static_cast<const unsigned char*>(status) + 1);
    }
    rows_.push_back(row);
    // The old status must be saved before the next lines overwrite it; flushGroup needs it to
    // rebuild the earlier bytes.
    status_.push_back(*status);
    image_.back() = RECORD_DELETED;
    *status = RECORD_DELETED;  // the buffered copy says what the file will say
    debugPrint(DEBUG_ACCESS, "readRow() : Read buffer initialised\n");
  }
  if (buffered && entry->keyFd >= 0) {
    TraceScope trace("deleteKey()");  // the key record is marked with the group's
  }
  TraceScope trace("pushBlankPos()");
  if (entry->stackFd < 0) {
    debugPrint(DEBUG_ACCESS, "pushBlankPos() : No stack file for %s\n", displayName(entry));
    return 0;
  }
  // Holes outlive the group and are pushed only by finish, after the rows are marked deleted in
  // the file.
  holes_.push_back(row);
  debugPrint(DEBUG_ACCESS, "pushBlankPos() : Setting hole at %u in %s\n",
             static_cast<uint32_t>(row), displayName(entry));
  return 0;
}

int DeleteBatch::flushGroup() {
  if (rows_.empty()) return 0;
  CacheEntry* entry = entry_;
  int64_t recLen = recordLength(entry->rowLen);
  std::vector<unsigned char> old(image_);
  for (size_t i = 0; i < rows_.size(); ++i) {
    // Only status bytes differ between the two images. Row 5 in a group starting at row 3 is
    // restored at offset 72 for 36-byte records.
    old[static_cast<size_t>((rows_[i] - rows_[0]) * recLen)] = status_[i];
  }
  off_t at = static_cast<off_t>(recordOffset(rows_[0], entry->rowLen));
  int result = 0;
  // One write covers the whole span, and the keys are marked only once it has succeeded.
  if (journalWriteOver(entry, SUFFIX_DAT, entry->dataFd, image_.data(), old.data(), image_.size(),
                       at, JOURNAL_DATA) != 0) {
    entryIoFailure("pwrite", entry, SUFFIX_DAT);
    result = failWith("Data write failed");
  } else if (deleteKeys(entry, rows_.data(), rows_.size()) != 0) {
    result = -1;
  }
  rows_.clear();
  status_.clear();
  image_.clear();
  return result;
}

// Callers must end with this, since the destructor writes nothing. If the last group fails, no
// holes are pushed.
int DeleteBatch::finish() {
  if (flushGroup() != 0) return -1;
  pushBlankPositions(entry_, holes_.data(), holes_.size());  // a lost push only loses holes
  holes_.clear();
  return 0;
}
