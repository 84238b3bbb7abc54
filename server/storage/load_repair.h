// server/storage/load_repair.h -- the check of a table's files before the server first uses it.
//
// A crash or a full disk can leave a data file ending in part of a record, or a key file that
// no longer matches the data file. Once per table per server start, the files are brought back
// in line (file_repair.h): a torn data tail is cut, key records past the data file's end are
// dropped, and every key record whose status or value disagrees with its row (or that is
// missing) is rewritten from the row, in batches. Each repair prints a line at the error debug
// level; what a cut removes is kept in a side file, named on the console.
//
// Nothing is cut or rewritten when the files do not fit the definition (a damaged .def): the
// table then fails to load as an unreadable definition, and is checked again on the next load.
//
// Where it runs: repairAllTables sweeps every table of every database once at start-up, before
// the server listens, so no client waits behind a long repair; a table that reaches the cache
// unchecked (its files appeared later) is checked when first loaded. A table whose kept key
// index (key_index_file.h) vouches that its files are as a clean stop left them is not read
// through at start-up: its files cannot disagree, and its index comes back with it.
#ifndef NORV_SERVER_STORAGE_LOAD_REPAIR_H
#define NORV_SERVER_STORAGE_LOAD_REPAIR_H

struct FieldDesc;

// The open files of one table and what is needed to read them.
struct TableFiles {
  const char* db;
  const char* table;  // the real table (its file name)
  int dataFd;
  int keyFd;             // -1 without a primary key
  const FieldDesc* def;  // the definition the files are read under
};

// Checks and repairs the table's files unless that was done since the server started. 0, or -1
// when the files do not fit the definition (reported at the error level; nothing changed).
int repairOnFirstLoad(const TableFiles& files);
// Finishes a journal a crash left behind (journal.h), then repairOnFirstLoad for every table of
// every database under the installation root. 0, or -1 when the journal could not be finished
// (the server must not start on the files).
int repairAllTables();
// Forgets that the table (or with table null, every table of the database) was checked, so a
// table created again under the name is checked afresh.
void forgetTableCheck(const char* db, const char* table);

#endif
