// server/exec/row_hash.cpp -- SipHash-1-3 under a key drawn at start-up.
//
// One compression round per 8-byte word and three at the end: enough to keep the key secret
// from someone who sees only how long statements take, at a few nanoseconds per short row.
#include "server/exec/row_hash.h"

#include <string.h>

#include <chrono>
#include <random>

namespace {

struct HashKey {
  uint64_t k0;
  uint64_t k1;
};

// Two words from the system's random source; should it be unavailable, the clock and an
// address stand in, which still differ from one process to the next.
HashKey drawKey() {
  try {
    std::random_device source;
    auto word = [&] { return (uint64_t(source()) << 32) ^ uint64_t(source()); };
    uint64_t k0 = word();
    return {k0, word()};
  } catch (...) {
    uint64_t clock = uint64_t(std::chrono::steady_clock::now().time_since_epoch().count());
    return {clock, uint64_t(reinterpret_cast<uintptr_t>(&clock)) * 0x9E3779B97F4A7C15ull};
  }
}

HashKey hashKey = drawKey();

inline uint64_t rotl(uint64_t x, int b) { return (x << b) | (x >> (64 - b)); }

struct SipState {
  uint64_t v0, v1, v2, v3;
  void round() {
    v0 += v1;
    v1 = rotl(v1, 13);
    v1 ^= v0;
    v0 = rotl(v0, 32);
    v2 += v3;
    v3 = rotl(v3, 16);
    v3 ^= v2;
    v0 += v3;
    v3 = rotl(v3, 21);
    v3 ^= v0;
    v2 += v1;
    v1 = rotl(v1, 17);
    v1 ^= v2;
    v2 = rotl(v2, 32);
  }
  void absorb(uint64_t word) {
    v3 ^= word;
    round();
    v0 ^= word;
  }
};

}  // namespace

uint64_t hashBytes(const unsigned char* bytes, size_t length) {
  SipState s{hashKey.k0 ^ 0x736f6d6570736575ull, hashKey.k1 ^ 0x646f72616e646f6dull,
             hashKey.k0 ^ 0x6c7967656e657261ull, hashKey.k1 ^ 0x7465646279746573ull};
  size_t i = 0;
  for (; i + 8 <= length; i += 8) {
    uint64_t word;
    memcpy(&word, bytes + i, 8);
    s.absorb(word);
  }
  uint64_t last = uint64_t(length) << 56;
  if (length > i) {
    uint64_t tail = 0;
    memcpy(&tail, bytes + i, length - i);
    last |= tail;
  }
  s.absorb(last);
  s.v2 ^= 0xff;
  s.round();
  s.round();
  s.round();
  return s.v0 ^ s.v1 ^ s.v2 ^ s.v3;
}

void setRowHashKey(uint64_t k0, uint64_t k1) { hashKey = {k0, k1}; }
