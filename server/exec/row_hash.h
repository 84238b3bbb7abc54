// server/exec/row_hash.h -- a fast 64-bit hash of a run of bytes, for the hash tables of
// DISTINCT and of joins. Equal bytes give equal hashes; a hit is always confirmed by comparing.
#ifndef NORV_SERVER_EXEC_ROW_HASH_H
#define NORV_SERVER_EXEC_ROW_HASH_H

#include <stddef.h>
#include <stdint.h>
#include <string.h>

inline uint64_t hashBytes(const unsigned char* bytes, size_t length) {
  uint64_t h = 0x9E3779B97F4A7C15ull ^ length;
  size_t i = 0;
  for (; i + 8 <= length; i += 8) {
    uint64_t word;
    memcpy(&word, bytes + i, 8);
    h = (h ^ word) * 0xFF51AFD7ED558CCDull;
    h ^= h >> 32;
  }
  uint64_t tail = 0;
  if (length > i) memcpy(&tail, bytes + i, length - i);
  h = (h ^ tail) * 0xC4CEB9FE1A85EC53ull;
  return h ^ (h >> 29);
}

#endif
