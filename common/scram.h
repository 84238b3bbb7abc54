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

#include <string>

enum {
  SCRAM_KEY_BYTES = 32,             // SHA-256 output: StoredKey, ServerKey, proofs, signatures
  SCRAM_DEFAULT_ITERATIONS = 4096,  // PBKDF2 rounds of a new verifier
  SCRAM_MAX_ITERATIONS = 10000000,  // rounds a verifier or a server may ask for at most
  SCRAM_SALT_BYTES = 16,            // random bytes of a new salt
  SCRAM_NONCE_BYTES = 18,           // random bytes of each side's nonce (24 base64 characters)
};

// The mechanism's name, as a client names it in its offer.
#define SCRAM_MECHANISM "SCRAM-SHA-256"

// What the user file holds for one user.
struct ScramVerifier {
  int iterations = 0;
  std::string salt;  // raw bytes
  unsigned char storedKey[SCRAM_KEY_BYTES] = {};
  unsigned char serverKey[SCRAM_KEY_BYTES] = {};
};

// Base64 (the standard alphabet, with padding) of `len` bytes.
std::string base64Encode(const unsigned char* bytes, size_t len);
// Decodes base64 text; false when it is not whole, padded base64.
bool base64Decode(const std::string& text, std::string* bytes);

// `count` random bytes as base64, which never holds a ","; false when the random source failed.
bool randomBase64(size_t count, std::string* text);

// The salted password, ClientKey and ServerKey of `password` over `salt` and `iterations`.
bool scramKeys(const std::string& password, const std::string& salt, int iterations,
               unsigned char clientKey[SCRAM_KEY_BYTES], unsigned char serverKey[SCRAM_KEY_BYTES]);

// A verifier for `password` with a fresh random salt. False when a computation failed.
bool makeScramVerifier(const std::string& password, int iterations, ScramVerifier* verifier);

// HMAC-SHA-256 of `message` under `key` (SCRAM_KEY_BYTES bytes).
bool scramHmac(const unsigned char key[SCRAM_KEY_BYTES], const std::string& message,
               unsigned char out[SCRAM_KEY_BYTES]);

// The client's proof for `authMessage` from its ClientKey (StoredKey derived from it).
bool scramClientProof(const unsigned char clientKey[SCRAM_KEY_BYTES],
                      const std::string& authMessage, unsigned char proof[SCRAM_KEY_BYTES]);

// True when `proof` proves knowledge of the password behind `storedKey` for `authMessage`.
bool scramProofMatches(const unsigned char storedKey[SCRAM_KEY_BYTES],
                       const std::string& authMessage, const std::string& proof);

// True when `a` and `b` are equal, compared in constant time for equal lengths.
bool secretsEqual(const std::string& a, const std::string& b);

// The value of attribute `key` ("r", "s", "i", "p", "v", "c", "n", "e") of a SCRAM message
// (comma-separated "k=value" fields): false when the message has no such field.
bool scramAttribute(const std::string& message, char key, std::string* value);

// The user name as a SCRAM "saslname": "=" and "," written as "=3D" and "=2C".
std::string scramSaslName(const std::string& name);

#endif
