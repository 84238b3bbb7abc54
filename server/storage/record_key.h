// server/storage/record_key.h -- the key value that a data row implies for its key record.
#ifndef NORV_SERVER_STORAGE_RECORD_KEY_H
#define NORV_SERVER_STORAGE_RECORD_KEY_H

#include <string.h>

// Writes into `out` the keyLen bytes a key record holds for `row` (the bytes after the status
// byte): the value bytes of the key field, whose slot (presence byte first) starts at keyOffset,
// or all zeros when the field is NULL -- what a key written from the row's value would hold.
inline void keyOfRow(const unsigned char* row, int keyOffset, int keyLen, unsigned char* out) {
  if (row[keyOffset] != 0) {
    memcpy(out, row + keyOffset + 1, static_cast<size_t>(keyLen));
  } else {
    memset(out, 0, static_cast<size_t>(keyLen));
  }
}

#endif
