// server/exec/distinct.h -- DISTINCT: the duplicates of a temporary table's rows removed.
#ifndef NORV_SERVER_EXEC_DISTINCT_H
#define NORV_SERVER_EXEC_DISTINCT_H

#include <stddef.h>

struct CacheEntry;

// Deletes every active row of a temporary table that equals (byte for byte, over rowLen bytes)
// an earlier active row, so the first row of each group stays where it is. Expected time linear
// in the rows: each row's bytes are hashed and a hit is confirmed by comparing the bytes. 0 or
// -1 with errorText set.
int removeDuplicates(CacheEntry* table);

class KeptRows;

// DISTINCT while the rows are written: admit() says whether a row is to be written, 0 when an
// earlier admitted row has the same bytes. Once the memory budget is spent, new rows are
// admitted without being remembered and complete() turns false: removeDuplicates must then
// finish the table. Either way the table ends with the rows removeDuplicates keeps, in order.
class DistinctFilter {
 public:
  explicit DistinctFilter(int rowLen);
  ~DistinctFilter();
  DistinctFilter(const DistinctFilter&) = delete;
  DistinctFilter& operator=(const DistinctFilter&) = delete;

  int admit(const unsigned char* row);
  bool complete() const { return complete_; }

 private:
  KeptRows* kept_ = nullptr;
  bool complete_ = true;
};

// The same by comparing every row with every other (quadratic); it defines the result.
int removeDuplicatesPlain(CacheEntry* table);

// Bytes of kept rows held in memory for the comparisons; rows past it are read back from the
// table. 0 restores the default. For tests.
void setDistinctMemoryBudget(size_t bytes);

#endif
