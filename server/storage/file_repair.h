// server/storage/file_repair.h -- the checks and repairs of a table's files that the server's
// first load (load_repair.h) and norvcheck --repair share, on open descriptors.
//
// Invariants:
//   (1) nothing is cut or rewritten unless the files fit the definition (checkFilesFit): a
//       definition that no longer describes the rows (one flipped bit in a length) would make
//       every repair below destroy rows;
//   (2) a repair never destroys bytes: what a cut removes is first appended to the side file
//       "<file>.cut" beside the file (sideFilePath), which no listing or tool takes for a table,
//       and a cut whose bytes could not be kept is not made;
//   (3) a key record rewritten from its row holds exactly what the engine writes for the row
//       (keyRecordOfRecord, record_format.h); a stack built from the status bytes names every
//       deleted record once, in ascending order.
// Knows nothing of cache slots or the console; callers report what was done.
#ifndef NORV_SERVER_STORAGE_FILE_REPAIR_H
#define NORV_SERVER_STORAGE_FILE_REPAIR_H

#include <stdint.h>

#include <functional>
#include <string>
#include <vector>

#include "server/storage/record_format.h"

enum { REPAIR_CHUNK = 262144 };  // bytes of records read (and written) at a time

// Whether a table's files can be the files of its definition.
struct FitVerdict {
  bool fits = true;
  bool readFailed = false;    // a read failed (reported through sysFailure); fits stays true
  int64_t record = -1;        // the first data record that does not fit; -1 for the key file
  std::string why;            // what does not fit, e.g. "status byte is 5, ..."
  int64_t keyMismatches = 0;  // key records missing or out of line with their rows
};

// Checks, under the layout, every whole data record: its status byte and every presence byte
// (at slotOffsets) must be 0 or 1. With a key file and a single key field, the active key
// records that have a row must mostly agree with the rows' key fields: when more of them
// disagree than agree, the key file was not written for these rows. A lost or empty key file
// is no disagreement. Counts on the way the key records that realignKeyRecords would rewrite.
// `dataPath` and `keyPath` name the files in reports.
FitVerdict checkFilesFit(int dataFd, int keyFd, const RowLayout& layout,
                         const std::vector<int>& slotOffsets, const char* dataPath,
                         const char* keyPath);

// "<path>.cut", the side file that keeps what a cut removes from the file at `path`.
std::string sideFilePath(const char* path);

// Cuts the file at `path` (open as `fd`) to `length` bytes, after appending the bytes past it to
// the side file. Returns the number of bytes cut (0 when the file was no longer), or -1 when the
// cut or the keeping failed (reported through sysFailure; the file is then as it was).
int64_t cutFileTo(int fd, const char* path, int64_t length);
// cutFileTo the whole records of recordLen bytes (a torn tail goes to the side file).
int64_t cutToWholeRecords(int fd, const char* path, int64_t recordLen);

// Rewrites from its row every key record of the first `records` data records that is missing
// or disagrees with its row (status, and the value of an active one), in batches: one read of
// each file per REPAIR_CHUNK of data records and at most one write per batch. The layout must
// have a single key field. `rewritten` is called with the number of each rewritten record.
// Returns the count of rewritten records, or -1 when a read or write failed (reported).
int64_t realignKeyRecords(int dataFd, int keyFd, const RowLayout& layout, int64_t records,
                          const char* dataPath, const char* keyPath,
                          const std::function<void(int64_t)>& rewritten);

// The image of a stack file that names every record whose status byte is RECORD_DELETED.
std::vector<unsigned char> stackFromStatuses(const std::vector<unsigned char>& statuses);

#endif
