// server/exec/row_hash.h -- the keyed 64-bit hash of a run of bytes behind the hash tables of
// DISTINCT and of joins.
//
// The key is drawn at random once per process, so a client cannot choose rows that all land in
// one bucket. Equal bytes give equal hashes under one key; a hit is always confirmed by comparing
// the bytes, and no result depends on the key: both tables visit their rows in record order.
#ifndef NORV_SERVER_EXEC_ROW_HASH_H
#define NORV_SERVER_EXEC_ROW_HASH_H

#include <stddef.h>
#include <stdint.h>

uint64_t hashBytes(const unsigned char* bytes, size_t length);

// Replaces the process's key (for tests that show no result depends on it).
void setRowHashKey(uint64_t k0, uint64_t k1);

#endif
