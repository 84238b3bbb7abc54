// server/storage/file_repair.cpp -- the fit check, cuts that keep what they cut, key records
// realigned with their rows in batches, and the stack rebuilt from the status bytes.
#include "server/storage/file_repair.h"

#include <fcntl.h>
#include <stdio.h>
#include <string.h>

#include "server/base/error_text.h"
#include "server/base/text_format.h"
#include "server/storage/sys_io.h"

namespace {

// Data records per batch: as many as REPAIR_CHUNK holds, at least one.
int64_t recordsPerBatch(int64_t recordLen) {
  // A record longer than REPAIR_CHUNK makes the quotient 0, and a batch of 0 would keep the
  // callers' loops from advancing. With 262144 bytes, 100-byte records go 2621 to a batch and a
  // 300000-byte record goes alone. recordLen must not be 0.
  return REPAIR_CHUNK / recordLen > 0 ? REPAIR_CHUNK / recordLen : 1;
}

// Reads data records [first, first + count) and the key records beside them (as many as the
// key file has, into *keyCount). 0, or -1 when a read failed or the data file ended early.
int readBatch(int dataFd, int keyFd, int64_t recLen, int64_t keyRecLen, int64_t keyRecords,
              int64_t first, int64_t count, std::vector<unsigned char>* data,
              std::vector<unsigned char>* keys, int64_t* keyCount, const char* dataPath,
              const char* keyPath) {
  // The caller sizes both buffers for a full batch beforehand; nothing here grows them.
  ssize_t got = ioPreadAll(dataFd, data->data(), static_cast<size_t>(count * recLen),
                           static_cast<off_t>(first * recLen));
  if (got < 0) return sysFailure("pread", dataPath);
  if (got != count * recLen) return -1;  // the file ended early: not a failed call
  *keyCount = keyRecords - first < count ? keyRecords - first : count;
  // With 10 key records, a batch of 5 from record 8 gets 2, and one from record 12 would get -2,
  // so 0 is stored. Returning here also leaves keyFd untouched, which lets checkFilesFit pass -1
  // when there is no key file.
  if (*keyCount <= 0) {
    *keyCount = 0;
    return 0;
  }
  ssize_t keyGot = ioPreadAll(keyFd, keys->data(), static_cast<size_t>(*keyCount * keyRecLen),
                              static_cast<off_t>(first * keyRecLen));
  if (keyGot < 0) return sysFailure("pread", keyPath);
  return keyGot == *keyCount * keyRecLen ? 0 : -1;
}

const size_t REASON_TEXT_LIMIT = 160;  // bytes of a report's text, its end included

}  // namespace

// Stops at the first status or presence byte out of range, so keyMismatches then covers only the
// records before it. The comparison of keys with rows is a vote over the whole table, settled
// after the loop.
FitVerdict checkFilesFit(int dataFd, int keyFd, const RowLayout& layout,
                         const std::vector<int>& slotOffsets, const char* dataPath,
                         const char* keyPath) {
  FitVerdict verdict;
  const int rowLen = static_cast<int>(layout.rowLen);
  const int64_t recLen = recordLength(rowLen);
  const bool keyed = keyFd >= 0 && layout.keyOffset >= 0;
  const int64_t keyRecLen = recordLength(layout.keyLen);
  off_t dataSize = ioFileSize(dataFd);
  off_t keySize = keyed ? ioFileSize(keyFd) : 0;
  if (dataSize < 0 || keySize < 0) {
    sysFailure("fstat", dataSize < 0 ? dataPath : keyPath);
    verdict.readFailed = true;
    return verdict;
  }
  // Only whole records are counted, so a torn tail is neither read nor held against the
  // definition.
  const int64_t records = wholeRecords(dataSize, rowLen);
  const int64_t keyRecords = keyed ? wholeRecords(keySize, layout.keyLen) : 0;
  const int64_t perBatch = recordsPerBatch(recLen);
  std::vector<unsigned char> data(static_cast<size_t>(perBatch * recLen));
  std::vector<unsigned char> keys(keyed ? static_cast<size_t>(perBatch * keyRecLen) : 0);
  std::vector<unsigned char> expected(static_cast<size_t>(keyRecLen));
  int64_t agree = 0, disagree = 0;
  for (int64_t first = 0; first < records; first += perBatch) {
    int64_t count = records - first < perBatch ? records - first : perBatch;
    int64_t keyCount = 0;
    if (readBatch(dataFd, keyFd, recLen, keyRecLen, keyed ? keyRecords : 0, first, count, &data,
                  &keys, &keyCount, dataPath, keyPath) != 0) {
      verdict.readFailed = true;
      return verdict;
    }
    for (int64_t i = 0; i < count; ++i) {
      const unsigned char* record = data.data() + i * recLen;
      // The presence bytes are looked at next even when the status says deleted, so a deleted
      // record must fit the layout too.
      if (record[0] > RECORD_ACTIVE) {
        verdict.fits = false;
        verdict.record = first + i;
        verdict.why = formatText(
            REASON_TEXT_LIMIT, "status byte is %d, neither 0 (deleted) nor 1 (active)", record[0]);
        return verdict;
      }
      for (size_t field = 0; field < slotOffsets.size(); ++field) {
        unsigned char presence = recordPayload(record)[slotOffsets[field]];
        if (presence > SLOT_PRESENT) {
          verdict.fits = false;
          verdict.record = first + i;
          verdict.why = formatText(
              REASON_TEXT_LIMIT, "presence byte of field %zu is %d, neither 0 (NULL) nor 1 (value)",
              field + 1, presence);
          return verdict;
        }
      }
      if (!keyed) continue;
      // Counted as work for realignKeyRecords but not as a vote, so a short or empty key file
      // cannot make the files unfit.
      if (i >= keyCount) {
        ++verdict.keyMismatches;  // a missing key record
        continue;
      }
      const unsigned char* key = keys.data() + i * keyRecLen;
      keyRecordOfRecord(record, layout, expected.data());
      bool rowActive = expected[0] == RECORD_ACTIVE;
      // The key file's status byte has no range check: anything but RECORD_DELETED counts as
      // active.
      bool keyActive = key[0] != RECORD_DELETED;
      bool sameValue =
          memcmp(key + 1, expected.data() + 1, static_cast<size_t>(layout.keyLen)) == 0;
      // When both sides are deleted the key values may differ, since the value matters only for an
      // active row.
      if (keyActive != rowActive || (rowActive && !sameValue)) ++verdict.keyMismatches;
      // Only active key records vote. One beside a deleted row votes against the fit, even if the
      // value is the same.
      if (!keyActive) continue;
      if (rowActive && sameValue) {
        ++agree;
      } else {
        ++disagree;
      }
    }
  }
  // A tie still fits: 3 against 3 passes, while 4 against 3 fails with "4 of 7". The record number
  // stays -1 because no single record is to blame.
  if (disagree > agree) {
    verdict.fits = false;
    verdict.why = formatText(
        REASON_TEXT_LIMIT, "%lld of %lld active key records disagree with their rows' key field",
        static_cast<long long>(disagree), static_cast<long long>(agree) + disagree);
  }
  return verdict;
}

std::string sideFilePath(const char* path) { return std::string(path) + ".cut"; }

int64_t cutFileTo(int fd, const char* path, int64_t length) {
  off_t size = ioFileSize(fd);
  if (size < 0) return sysFailure("fstat", path);
  if (size <= length) return 0;
  std::string side = sideFilePath(path);
  // O_APPEND puts this tail behind whatever earlier cuts left in the side file, so those bytes
  // survive.
  int sideFd = sysIo().open(side.c_str(), O_WRONLY | O_CREAT | O_APPEND, S_IRUSR | S_IWUSR);
  if (sideFd < 0) return sysFailure("open", side.c_str());
  std::vector<unsigned char> buf(REPAIR_CHUNK);
  for (int64_t at = length; at < size;) {
    size_t want = size - at < REPAIR_CHUNK ? static_cast<size_t>(size - at) : buf.size();
    ssize_t got = ioPreadAll(fd, buf.data(), want, static_cast<off_t>(at));
    // A read of 0 bytes means the file ended before the size measured above. Without this exit the
    // loop would never advance.
    if (got <= 0) {
      sysIo().close(sideFd);
      return got < 0 ? sysFailure("pread", path) : -1;
    }
    if (ioWriteAll(sideFd, buf.data(), static_cast<size_t>(got)) != 0) {
      sysFailure("write", side.c_str());
      sysIo().close(sideFd);
      return -1;
    }
    at += got;
  }
  // A write error may show up only at close, so the result is checked before the cut. ftruncate
  // comes last: any failure before it leaves the file at its full length.
  if (sysIo().close(sideFd) != 0) return sysFailure("close", side.c_str());
  if (sysIo().ftruncate(fd, static_cast<off_t>(length)) != 0) return sysFailure("ftruncate", path);
  return size - length;
}

int64_t cutToWholeRecords(int fd, const char* path, int64_t recordLen) {
  off_t size = ioFileSize(fd);
  if (size < 0) return sysFailure("fstat", path);
  // With 100-byte records a file of 1050 bytes is cut to 1000. A size that is already a multiple
  // is left alone by cutFileTo.
  return cutFileTo(fd, path, size - size % recordLen);
}

int64_t realignKeyRecords(int dataFd, int keyFd, const RowLayout& layout, int64_t records,
                          const char* dataPath, const char* keyPath,
                          const std::function<void(int64_t)>& rewritten) {
  const int64_t recLen = recordLength(static_cast<int>(layout.rowLen));
  const int64_t keyRecLen = recordLength(layout.keyLen);
  const size_t keyLen = static_cast<size_t>(layout.keyLen);
  const int64_t perBatch = recordsPerBatch(recLen);
  off_t keySize = ioFileSize(keyFd);
  if (keySize < 0) return sysFailure("fstat", keyPath);
  const int64_t keyRecords = wholeRecords(keySize, layout.keyLen);
  std::vector<unsigned char> data(static_cast<size_t>(perBatch * recLen));
  std::vector<unsigned char> keys(static_cast<size_t>(perBatch * keyRecLen));
  std::vector<unsigned char> expected(static_cast<size_t>(keyRecLen));
  int64_t total = 0;
  for (int64_t first = 0; first < records; first += perBatch) {
    int64_t count = records - first < perBatch ? records - first : perBatch;
    int64_t keyCount = 0;
    // Batches written before a failure stay written. Running again is harmless, as their records
    // now agree and are skipped.
    if (readBatch(dataFd, keyFd, recLen, keyRecLen, keyRecords, first, count, &data, &keys,
                  &keyCount, dataPath, keyPath) != 0) {
      return -1;
    }
    // The batch's key records as they must be, in place: a record that agrees keeps its bytes.
    int64_t lowest = -1, highest = -1;
    for (int64_t i = 0; i < count; ++i) {
      unsigned char* key = keys.data() + i * keyRecLen;
      keyRecordOfRecord(data.data() + i * recLen, layout, expected.data());
      // The test against keyCount must come first: past it the buffer still holds bytes of an
      // earlier batch. Such a record always counts as disagreeing, so the copy below replaces
      // those stale bytes before anything is written.
      bool agrees =
          i < keyCount && (key[0] != RECORD_DELETED) == (expected[0] == RECORD_ACTIVE) &&
          (expected[0] == RECORD_DELETED || memcmp(key + 1, expected.data() + 1, keyLen) == 0);
      if (agrees) continue;
      memcpy(key, expected.data(), expected.size());
      if (lowest < 0) lowest = i;
      highest = i;
      ++total;
      // Called before the batch is written, so when the result is -1 it may have named records
      // that never reached the key file.
      rewritten(first + i);
    }
    if (lowest < 0) continue;
    // If records 3 and 7 of the batch disagree, 3 to 7 go out in one write, with 4 to 6 as they
    // were read. Missing records at the end all disagree, so the key file grows without a gap.
    size_t bytes = static_cast<size_t>((highest - lowest + 1) * keyRecLen);
    if (ioPwriteAll(keyFd, keys.data() + lowest * keyRecLen, bytes,
                    static_cast<off_t>((first + lowest) * keyRecLen)) != 0) {
      return sysFailure("pwrite", keyPath);
    }
  }
  return total;
}

// The index in `statuses` is the record number. Statuses 1, 0, 1, 0 give entries 1 and 3; as the
// last entry is the top, popBlankPos takes 3 first.
std::vector<unsigned char> stackFromStatuses(const std::vector<unsigned char>& statuses) {
  std::vector<unsigned char> image;
  unsigned char entry[STACK_ENTRY_SIZE];
  for (size_t row = 0; row < statuses.size(); ++row) {
    if (statuses[row] != RECORD_DELETED) continue;
    putStackEntry(static_cast<uint32_t>(row), entry);
    image.insert(image.end(), entry, entry + STACK_ENTRY_SIZE);
  }
  return image;
}
