// common/scram.h -- the SCRAM-SHA-256 computations both ends share: verifiers, proofs,
// signatures, nonces, base64 and the attributes of the exchange's messages.
//
// The exchange (client-first, server-first, client-final, server-final) follows RFC 5802 with
// SHA-256 (RFC 7677): the salted password is PBKDF2-HMAC-SHA-256 of the password over the salt,
// ClientKey and ServerKey are HMACs of it, StoredKey is SHA-256 of ClientKey. A verifier keeps
// the salt, the iteration count, StoredKey and ServerKey: nothing a client could replay. Every
// computation is OpenSSL's; secrets are compared in constant time. Passwords are taken as their
// bytes (no string preparation). Knows nothing of the server or the client.
#ifndef NORV_COMMON_SCRAM_H
#define NORV_COMMON_SCRAM_H

#include <stddef.h>

// libnorv links this file and stays free of the C++ library: plain buffers only.

enum {
  SCRAM_KEY_BYTES = 32,             // SHA-256 output: StoredKey, ServerKey, proofs, signatures
  SCRAM_DEFAULT_ITERATIONS = 4096,  // PBKDF2 rounds of a new verifier
  SCRAM_MAX_ITERATIONS = 10000000,  // rounds a verifier or a server may ask for at most
  SCRAM_SALT_BYTES = 16,            // random bytes of a new salt
  SCRAM_MAX_SALT_BYTES = 64,        // the longest salt a verifier or a server-first may hold
  SCRAM_NONCE_BYTES = 18,           // random bytes of each side's nonce (24 base64 characters)
};

// The mechanism's name, as a client names it in its offer.
#define SCRAM_MECHANISM "SCRAM-SHA-256"

// What the user file holds for one user.
struct ScramVerifier {
  int iterations;
  size_t saltLen;
  unsigned char salt[SCRAM_MAX_SALT_BYTES];
  unsigned char storedKey[SCRAM_KEY_BYTES];
  unsigned char serverKey[SCRAM_KEY_BYTES];
};

// Base64 (the standard alphabet, with padding) of `len` bytes into `text`, NUL-terminated.
// Returns the text's length, or 0 (an empty text) when `textSize` is too small.
size_t base64Encode(const unsigned char* bytes, size_t len, char* text, size_t textSize);

// Decodes `textLen` characters of whole, padded base64 into `bytes` (room for `bytesSize`).
// False when the text is not such base64 or does not fit.
bool base64Decode(const char* text, size_t textLen, unsigned char* bytes, size_t bytesSize,
                  size_t* bytesLen);

// `count` random bytes as base64 (which never holds a ",") into `text`; false when the random
// source failed or the text does not fit.
bool randomBase64(size_t count, char* text, size_t textSize);

// ClientKey and ServerKey of the password over the salt and `iterations`.
bool scramKeys(const char* password, size_t passwordLen, const unsigned char* salt, size_t saltLen,
               int iterations, unsigned char clientKey[SCRAM_KEY_BYTES],
               unsigned char serverKey[SCRAM_KEY_BYTES]);

// The verifier of the password over the salt and `iterations`. False when a computation failed
// or the salt is longer than SCRAM_MAX_SALT_BYTES.
bool scramVerifierFor(const char* password, size_t passwordLen, const unsigned char* salt,
                      size_t saltLen, int iterations, ScramVerifier* verifier);

// A verifier for the password with a fresh random salt. False when a computation failed.
bool makeScramVerifier(const char* password, size_t passwordLen, int iterations,
                       ScramVerifier* verifier);

// HMAC-SHA-256 of the message under `key` (SCRAM_KEY_BYTES bytes).
bool scramHmac(const unsigned char key[SCRAM_KEY_BYTES], const char* message, size_t len,
               unsigned char out[SCRAM_KEY_BYTES]);

// The client's proof for the auth message from its ClientKey (StoredKey derived from it).
bool scramClientProof(const unsigned char clientKey[SCRAM_KEY_BYTES], const char* authMessage,
                      size_t len, unsigned char proof[SCRAM_KEY_BYTES]);

// True when `proof` proves knowledge of the password behind `storedKey` for the auth message.
bool scramProofMatches(const unsigned char storedKey[SCRAM_KEY_BYTES], const char* authMessage,
                       size_t len, const unsigned char* proof, size_t proofLen);

// True when the two byte strings are equal, compared in constant time for equal lengths.
bool secretsEqual(const void* a, size_t aLen, const void* b, size_t bLen);

// The value of attribute `key` ("r", "s", "i", "p", "v", "c", "n", "e") of a SCRAM message
// (comma-separated "k=value" fields): false when the message has no such field.
bool scramAttribute(const char* message, size_t len, char key, const char** value,
                    size_t* valueLen);

#endif
