// server/storage/record_write.cpp -- key and data writes of one new or changed row, taken back
// together when one of them fails.
#include "server/storage/record_write.h"

#include "server/base/error_text.h"
#include "server/storage/free_slots.h"
#include "server/storage/journal.h"
#include "server/storage/key_file.h"
#include "server/storage/row_io.h"
#include "server/storage/table_cache.h"

int insertRecord(CacheEntry* entry, const Value* keyValue, int keyed, int row) {
  int target = row >= 0 ? row : appendRowNumber(entry);
  if (target < 0) {
    failWith("Data write failed");
    return RECORD_DATA_FAILED;
  }
  if (keyed && writeKey(entry, keyValue, target) < 0) {
    // writeKey has marked a part-written record deleted; an append's goes altogether.
    if (row < 0) {
      cutKeyFile(entry, target);
    } else {
      pushBlankPos(entry, row);
    }
    return RECORD_KEY_FAILED;
  }
  if ((row < 0 ? appendRowAt(entry, target) : writeRow(entry, nullptr, row)) < 0) {
    if (row < 0) {
      if (keyed) cutKeyFile(entry, target);
    } else {
      setRecordStatus(entry, row, 0);
      if (keyed) deleteKey(entry, row);
      pushBlankPos(entry, row);
    }
    // Whatever the clean-up above reported, unless the journal already named the failure.
    if (!journalFailureHeld()) failReplacing("Data write failed");
    return RECORD_DATA_FAILED;
  }
  return RECORD_WRITTEN;
}

int updateRecord(CacheEntry* entry, const Value* keyValue, int keyed, const unsigned char* oldRow,
                 int row) {
  if (keyed && writeKey(entry, keyValue, row) < 0) {
    writeKeyFromRow(entry, oldRow, row);
    if (!journalFailureHeld()) failReplacing("Write of key failed");
    return RECORD_KEY_FAILED;
  }
  if (rewriteRow(entry, oldRow, row) < 0) {
    if (keyed) writeKeyFromRow(entry, oldRow, row);
    if (!journalFailureHeld()) failReplacing("Data write failed");
    return RECORD_DATA_FAILED;
  }
  return RECORD_WRITTEN;
}
