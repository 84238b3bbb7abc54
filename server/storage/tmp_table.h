// server/storage/tmp_table.h -- temporary tables for joins, DISTINCT and ORDER BY.
//
// A temporary table is a data file tmp/<name>.dat (row_io.h layout) with a definition built in
// memory, handled through a CacheEntry of its own outside the cache: no stack file, no key file,
// keyLen 0. Names come from a counter that runs 1..998 and wraps: "tmp/norv.001" gives the name
// "norv.001" and the file "tmp/norv.001.dat". The statement that creates a temporary table
// frees it on every path.
#ifndef NORV_SERVER_STORAGE_TMP_TABLE_H
#define NORV_SERVER_STORAGE_TMP_TABLE_H

#include <stddef.h>

#include <memory>

struct CacheEntry;
struct FieldDesc;

// Next name path "tmp/<prefix>.%03d" (prefix "norv" when null), newly allocated with
// trackedMalloc; the caller releases it with NORV_FREE. Null when out of memory.
char* makeTmpName(const char* prefix);
// Sets the name counter (the next name uses counter + 1, wrapping at 999). For tests.
void setTmpNameCounter(int counter);

// A new temporary table with an empty data file, or null with errorText set ("Out of memory for
// temporary table", "Couldn't create temporary table"). Its fields are copies of `first`'s
// definition fields, then `second`'s (when not null); with `fields` not null only the fields
// that some entry of that list names (same name and table) are kept, in source order. A copy
// with an empty table name gets its source's `table`. `description` starts empty; callers set
// it ("'%s (stripped %s)'", "'%s (ordered %s)'", "'%s (%s+%s)'"). The read buffer holds at
// least one record. The entry is the caller's; release it with freeTmpTable.
CacheEntry* createTmpTable(CacheEntry* first, CacheEntry* second, FieldDesc* fields);
// Releases the entry and everything it owns and removes its data file; null is accepted.
void freeTmpTable(CacheEntry* entry);

// Owns what a join, a sort or a copy hands back: frees it when it is a temporary table, and
// leaves a cached table to the cache, which owns it.
struct TmpTableRelease {
  void operator()(CacheEntry* entry) const;
};
using TmpTablePtr = std::unique_ptr<CacheEntry, TmpTableRelease>;

// Appends to a temporary table through a buffer: records gather in memory and reach the data
// file in large writes. Each write is counted against the statement's temporary-space budget
// before it is made. Nothing else may write the table while an appender is open, and the rows
// are readable (readRow) only after flush(); a failed statement frees the table without one.
class TmpAppender {
 public:
  explicit TmpAppender(CacheEntry* table);
  ~TmpAppender();
  TmpAppender(const TmpAppender&) = delete;
  TmpAppender& operator=(const TmpAppender&) = delete;

  // Appends an active record holding rowLen bytes at `row`, or the row built at rowBuf + 1
  // when `row` is null. 0, or -1 with errorText set (the budget, or "Data write failed").
  int append(const unsigned char* row = nullptr);
  // Writes what is buffered. 0, or -1 with "Data write failed" (the file then ends at the last
  // whole record written before).
  int flush();

 private:
  CacheEntry* table_;
  unsigned char* buffer_ = nullptr;
  size_t capacity_ = 0;  // bytes of buffer_: a whole number of records
  size_t used_ = 0;
  long long nextRecord_ = -1;  // record number the first buffered record goes to
};

// Marks the listed records of a temporary table deleted (status byte 0) and empties its read
// buffer. `rows` is in ascending order. The file is rewritten in large pieces instead of one
// write per record. 0, or -1 with "Seek into data table failed!", "Read from temporary table
// failed" or "Data write failed".
int deleteTmpRows(CacheEntry* table, const int* rows, size_t count);

#endif
