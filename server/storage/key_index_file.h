// server/storage/key_index_file.h -- a table's key index kept across a restart, in
// norvdb/<db>/<table>.kix beside the key file.
//
// The file is a cache of the in-memory index (key_index.h), never an authority: it is written
// whole at a clean stop (under a temporary name, then renamed) and read once, by the start-up
// sweep, before the server listens. It goes through no statement journal and is never changed
// in place.
//
// When it is trusted. Its header holds, for the table's definition, data and key files, the
// device, inode, size, modification and change time each had when the index was written. The
// file is trusted only when
//   (1) all fifteen figures equal what the three files show now,
//   (2) each recorded change time is earlier than the .kix file's own modification time, so a
//       change made to one of the files after the index was written -- by the server, a crash's
//       play-back, a repair, a rollback, a copy -- gives it a change time the record cannot
//       hold (no program can set a change time back), and
//   (3) the key file holds exactly the records the index was made for, and a checksum over the
//       header and the arrays matches.
// The writer waits (a few milliseconds at most) until the clock has moved past the files'
// change times before it writes, so that (2) holds for a file written at once after a change.
// A file that is not trusted is not used: the table's files are checked in full, and the next
// clean stop writes a new one (a damaged one is removed at once).
//
// A trusted file also means the data and key files are as a clean stop left them, in line with
// each other: the start-up check that reads both files whole is then skipped.
#ifndef NORV_SERVER_STORAGE_KEY_INDEX_FILE_H
#define NORV_SERVER_STORAGE_KEY_INDEX_FILE_H

// At a clean stop, once every statement's writes are in the table files: writes the file of
// every complete index whose table's file does not already describe it. Failures only leave a
// file out (each is logged).
void saveKeyIndexFiles();

// At start-up, for a table whose key records are keyLen bytes of value: true when its .kix
// file is trusted (see above), and then its index is back in memory unless it does not fit the
// budget. False when there is no such file or it is not trusted.
bool restoreKeyIndexFile(const char* db, const char* table, int keyLen);

// Removes the table's .kix file and any half-written one (DROP TABLE, CREATE TABLE).
void forgetKeyIndexFile(const char* db, const char* table);

#endif
