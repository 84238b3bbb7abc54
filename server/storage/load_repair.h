// server/storage/load_repair.h -- the check of a table's files when the server first loads it.
//
// A crash or a full disk can leave a data file ending in part of a record, or a key file that
// no longer matches the data file. Once per table per server start, before the first statement
// uses it, the files are brought back in line: a torn data tail is cut, key records past the
// data file's end are dropped, and every key record whose status or value disagrees with its
// row (or that is missing) is rewritten from the row. Each repair prints a line at the error
// debug level. Nothing is refused: a repair that cannot be written is reported and the table is
// used as it is.
#ifndef NORV_SERVER_STORAGE_LOAD_REPAIR_H
#define NORV_SERVER_STORAGE_LOAD_REPAIR_H

// The open files of one table and what is needed to read them.
struct TableFiles {
  const char* db;
  const char* table;  // the real table (its file name)
  int dataFd;
  int keyFd;      // -1 without a primary key
  int rowLen;     // bytes of a row; a data record is rowLen + 1
  int keyLen;     // bytes of a key value; a key record is keyLen + 1
  int keyOffset;  // where the key field's slot starts in a row; -1 to compare statuses only
};

// Checks and repairs the table's files unless that was done since the server started.
void repairOnFirstLoad(const TableFiles& files);
// Forgets that the table (or with table null, every table of the database) was checked, so a
// table created again under the name is checked afresh.
void forgetTableCheck(const char* db, const char* table);

#endif
