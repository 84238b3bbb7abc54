// server/storage/delete_batch.h -- the writes of a DELETE, gathered so that many rows cost a few
// large writes instead of three small ones each.
//
// The rows a scan deletes out of one read-buffer-full form a group. The group's data write
// spans its records from the first status byte to the last, copied from the read buffer as the
// rows are met (the records in between unchanged), so its old bytes need no read; its key
// records are marked with one read and one write of their span (deleteKeys). Every number goes
// on the free-slot stack in one append when the statement's rows are done. Byte for byte the
// files end as a DELETE of the same rows one by one leaves them, and the trace and debug lines
// of each row are those of deleteRow, deleteKey and pushBlankPos.
#ifndef NORV_SERVER_STORAGE_DELETE_BATCH_H
#define NORV_SERVER_STORAGE_DELETE_BATCH_H

#include <vector>

struct CacheEntry;

class DeleteBatch {
 public:
  explicit DeleteBatch(CacheEntry* entry) : entry_(entry) {}
  // A batch left unfinished (the statement failed) forgets the read buffer, whose copies of the
  // group's records say deleted while the files do not.
  ~DeleteBatch();
  DeleteBatch(const DeleteBatch&) = delete;
  DeleteBatch& operator=(const DeleteBatch&) = delete;

  // Deletes record `row`, the one the last read of the entry returned: marked deleted at once in
  // the read buffer, its writes kept with the group's. Rows come in ascending order. 0, or -1
  // with errorText set ("Seek into data table failed!", "Data write failed", the key file's
  // errors) when a group's writes failed.
  int add(int row);
  // Sends the last group's writes and pushes every deleted number on the stack (a push that
  // cannot be written only loses the holes). 0, or -1 as add.
  int finish();

 private:
  int flushGroup();

  CacheEntry* entry_;
  int bufferFirst_ = -1;  // the read buffer's first record when the group began
  int bufferLast_ = -1;
  std::vector<int> rows_;              // the group's records
  std::vector<unsigned char> status_;  // their status bytes before
  std::vector<unsigned char> image_;   // the data file's bytes from the first record's status
                                       // byte to the last's, as the deletes leave them
  std::vector<int> holes_;             // every deleted number, for the stack
};

#endif
