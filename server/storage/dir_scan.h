// server/storage/dir_scan.h -- the directory scan of the catalog listings and dropDatabase.
//
// Contract: the first entry yielded is ".", the second ".."; when the system's listing does not
// begin with them the scan supplies them itself without consuming a system entry. After them it
// yields the system's entries in the system's order, files and sub-directories alike, hidden ones
// included (a "." or ".." that the system returns later is yielded there as well), then the end.
// Entry names are at most 255 characters.
#ifndef NORV_SERVER_STORAGE_DIR_SCAN_H
#define NORV_SERVER_STORAGE_DIR_SCAN_H

enum { DIR_SCAN_PATH_MAX = 255 };  // characters of a path that a scan accepts

struct DirScan;

// Opens a scan of `path`. Null for an empty path, a path longer than DIR_SCAN_PATH_MAX
// characters, a lack of memory, or a directory the system cannot search.
DirScan* openDirScan(const char* path);
// The next entry name, valid until the next call on the scan; null at the end.
const char* nextDirEntry(DirScan* scan);
// Ends the search and frees the handle; a null scan is accepted.
void closeDirScan(DirScan* scan);

#endif
