// server/storage/storage_paths.h -- the names of the database tree's files, and the checks on
// names that a client's word turns into paths.
//
// The server runs with its working directory at the installation root. Below it:
//   norvdb/<db>/            one directory per database
//   norvdb/<db>/<t>.def     table definition (table_def.h)
//   norvdb/<db>/<t>.dat     data records (row_io.h)
//   norvdb/<db>/<t>.key     key records, only for a table with a primary key (key_file.h)
//   norvdb/<db>/<t>.stk     free-slot stack (free_slots.h), created on the table's first load
//   norvdb/<db>/<t>.newdef  a definition CREATE TABLE has not yet put in place
//   norvdb/<db>/<t>.kix     the key index kept across a restart (key_index_file.h), and
//   norvdb/<db>/<t>.newkix  one being written
//   norvdb/<db>/norvd.jnl   the database's statement journal (journal.h)
//   norvdb/.dropped.<db>/   a database DROP DATABASE is removing (gone at the next start)
//   tmp/<name>.dat          temporary tables (tmp_table.h); tmp/ must exist
// File paths are relative to the working directory; directory paths start from STORAGE_ROOT.
#ifndef NORV_SERVER_STORAGE_STORAGE_PATHS_H
#define NORV_SERVER_STORAGE_STORAGE_PATHS_H

#include <stddef.h>

// The server's root string once it has changed into its installation root.
#define STORAGE_ROOT "."

enum {
  STORAGE_PATH_SIZE = 512,  // bytes of a path buffer, terminator included
  STORAGE_NAME_MAX = 19,    // characters of a database, table or field name
};

// Table file suffixes, without the dot.
#define SUFFIX_DEF "def"
#define SUFFIX_DAT "dat"
#define SUFFIX_KEY "key"
#define SUFFIX_STK "stk"
// A definition being written by CREATE TABLE, renamed to .def once the table is complete.
#define SUFFIX_NEW_DEF "newdef"
// The key index kept across a restart, and the name it is written under before the rename.
#define SUFFIX_KIX "kix"
#define SUFFIX_NEW_KIX "newkix"

// "norvdb/<db>/<table>.<suffix>" into buf (cut to fit). Returns buf.
char* tableFilePath(char* buf, size_t size, const char* db, const char* table, const char* suffix);
// "norvdb/<db>" into buf (the form norvInit tests).
char* dbFilePath(char* buf, size_t size, const char* db);
// "<root>/norvdb/<db>" into buf (the form of createDatabase, dropDatabase, norvListTables).
char* dbDirPath(char* buf, size_t size, const char* db);
// "<root>/norvdb" into buf.
char* dbRootPath(char* buf, size_t size);
// "<root>/norvdb/.dropped.<db>" into buf: where DROP DATABASE moves a database before it removes
// its files (a name validDbName refuses, so no listing shows it).
char* droppedDbPath(char* buf, size_t size, const char* db);
#define DROPPED_DB_PREFIX ".dropped."

// 1 when `db` may name a database directory: 1 to 19 characters, not starting with ".", none of
// them "/", "\" or a byte below 0x20 or above 0x7e. Else 0.
int validDbName(const char* db);
// 1 when `table` is an identifier as the lexer reads it: a letter, then letters, digits or "_",
// at most 19 characters. Else 0.
int validTableName(const char* table);

#endif
