// common/scram.cpp -- SCRAM-SHA-256 over OpenSSL's SHA-256, HMAC, PBKDF2 and random bytes.
#include "common/scram.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>
#include <openssl/sha.h>
#include <string.h>

namespace {

// Builds the SCRAM steps on top of each other: scramKeys stretches the password into two keys,
// scramVerifierFor hashes one of them into what is stored, and scramClientProof and
// scramProofMatches are the two halves of one XOR. Both halves need the same auth message byte for
// byte, or the signatures differ and the proof fails. Results go to buffers the caller owns, and a
// false return may leave them partly written. Base64 and attribute parsing serve the text form of
// the messages.
bool sha256(const unsigned char* bytes, size_t len, unsigned char out[SCRAM_KEY_BYTES]) {
  return SHA256(bytes, len, out) != nullptr;
}

bool base64Char(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' ||
         c == '/';
}

}  // namespace

size_t base64Encode(const unsigned char* bytes, size_t len, char* text, size_t textSize) {
  if (textSize == 0) return 0;
  text[0] = '\0';
  // Every started group of 3 bytes takes 4 characters, plus one for the NUL: 16 bytes need 4 * 6 +
  // 1 = 25.
  if (4 * ((len + 2) / 3) + 1 > textSize) return 0;
  int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(text), bytes, (int)len);
  return n > 0 ? (size_t)n : 0;
}

bool base64Decode(const char* text, size_t textLen, unsigned char* bytes, size_t bytesSize,
                  size_t* bytesLen) {
  if (textLen % 4 != 0) return false;
  size_t padding = 0;
  for (size_t i = 0; i < textLen; ++i) {
    // Padding only at the end, at most two.
    if (text[i] == '=' && i + 2 >= textLen && (i + 1 == textLen || text[i + 1] == '=')) {
      ++padding;
    } else if (!base64Char(text[i])) {
      return false;
    }
  }
  // "QUI=" has 4 characters and 1 padding, so it decodes to 4 / 4 * 3 - 1 = 2 bytes.
  size_t len = textLen / 4 * 3 - padding;
  if (len > bytesSize) return false;
  unsigned char block[3];
  for (size_t at = 0, out = 0; at < textLen; at += 4) {
    // EVP_DecodeBlock yields 3 bytes even for a padded group, filling with zeros. Decoding into
    // `block` first and copying only up to `len` keeps that filler out of `bytes`, which may have
    // no room for it.
    if (EVP_DecodeBlock(block, reinterpret_cast<const unsigned char*>(text + at), 4) != 3) {
      return false;
    }
    for (size_t i = 0; i < 3 && out < len; ++i) bytes[out++] = block[i];
  }
  *bytesLen = len;
  return true;
}

bool randomBase64(size_t count, char* text, size_t textSize) {
  unsigned char raw[64];
  // The size check must come first, since `raw` holds at most 64 bytes. A count of 0 also ends in
  // false, because the encoded text is then empty.
  if (count > sizeof raw || RAND_bytes(raw, (int)count) != 1) return false;
  return base64Encode(raw, count, text, textSize) > 0;
}

bool scramHmac(const unsigned char key[SCRAM_KEY_BYTES], const char* message, size_t len,
               unsigned char out[SCRAM_KEY_BYTES]) {
  unsigned int outLen = 0;
  return HMAC(EVP_sha256(), key, SCRAM_KEY_BYTES, reinterpret_cast<const unsigned char*>(message),
              len, out, &outLen) != nullptr &&
         outLen == SCRAM_KEY_BYTES;
}

bool scramKeys(const char* password, size_t passwordLen, const unsigned char* salt, size_t saltLen,
               int iterations, unsigned char clientKey[SCRAM_KEY_BYTES],
               unsigned char serverKey[SCRAM_KEY_BYTES]) {
  // Checked before PBKDF2 runs, as its cost grows in step with the count; a huge number from the
  // other side would tie up the caller.
  if (iterations < 1 || iterations > SCRAM_MAX_ITERATIONS) return false;
  unsigned char salted[SCRAM_KEY_BYTES];
  // The chain stops at the first failure, yet the salted password is wiped on either outcome,
  // because whoever holds it can derive both keys.
  bool ok = PKCS5_PBKDF2_HMAC(password, (int)passwordLen, salt, (int)saltLen, iterations,
                              EVP_sha256(), SCRAM_KEY_BYTES, salted) == 1 &&
            scramHmac(salted, "Client Key", 10, clientKey) &&
            scramHmac(salted, "Server Key", 10, serverKey);
  OPENSSL_cleanse(salted, sizeof salted);
  return ok;
}

bool scramVerifierFor(const char* password, size_t passwordLen, const unsigned char* salt,
                      size_t saltLen, int iterations, ScramVerifier* verifier) {
  // Must precede the memcpy, which writes into the fixed-size salt array of the verifier.
  if (saltLen > SCRAM_MAX_SALT_BYTES) return false;
  verifier->iterations = iterations;
  verifier->saltLen = saltLen;
  memcpy(verifier->salt, salt, saltLen);
  unsigned char clientKey[SCRAM_KEY_BYTES];
  bool ok =
      scramKeys(password, passwordLen, salt, saltLen, iterations, clientKey, verifier->serverKey) &&
      sha256(clientKey, sizeof clientKey, verifier->storedKey);
  // ClientKey is needed only to compute StoredKey; it is wiped because it is enough to make valid
  // proofs without the password.
  OPENSSL_cleanse(clientKey, sizeof clientKey);
  return ok;
}

bool makeScramVerifier(const char* password, size_t passwordLen, int iterations,
                       ScramVerifier* verifier) {
  unsigned char salt[SCRAM_SALT_BYTES];
  if (RAND_bytes(salt, sizeof salt) != 1) return false;
  return scramVerifierFor(password, passwordLen, salt, sizeof salt, iterations, verifier);
}

bool scramClientProof(const unsigned char clientKey[SCRAM_KEY_BYTES], const char* authMessage,
                      size_t len, unsigned char proof[SCRAM_KEY_BYTES]) {
  unsigned char storedKey[SCRAM_KEY_BYTES];
  unsigned char signature[SCRAM_KEY_BYTES];
  if (!sha256(clientKey, SCRAM_KEY_BYTES, storedKey) ||
      !scramHmac(storedKey, authMessage, len, signature)) {
    return false;
  }
  // The signature masks ClientKey. A verifier holding StoredKey can compute the same signature and
  // remove the mask, while an observer without StoredKey cannot.
  for (int i = 0; i < SCRAM_KEY_BYTES; ++i) proof[i] = clientKey[i] ^ signature[i];
  return true;
}

bool scramProofMatches(const unsigned char storedKey[SCRAM_KEY_BYTES], const char* authMessage,
                       size_t len, const unsigned char* proof, size_t proofLen) {
  if (proofLen != SCRAM_KEY_BYTES) return false;
  unsigned char signature[SCRAM_KEY_BYTES];
  if (!scramHmac(storedKey, authMessage, len, signature)) return false;
  unsigned char clientKey[SCRAM_KEY_BYTES];
  // XOR with the same signature undoes the client's masking, so a right proof gives back
  // ClientKey, whose hash must equal StoredKey. A wrong password or a changed auth message gives
  // other bytes and fails the comparison below.
  for (int i = 0; i < SCRAM_KEY_BYTES; ++i) clientKey[i] = proof[i] ^ signature[i];
  unsigned char derived[SCRAM_KEY_BYTES];
  bool ok = sha256(clientKey, sizeof clientKey, derived) &&
            CRYPTO_memcmp(derived, storedKey, SCRAM_KEY_BYTES) == 0;
  OPENSSL_cleanse(clientKey, sizeof clientKey);
  return ok;
}

bool secretsEqual(const void* a, size_t aLen, const void* b, size_t bLen) {
  // Unequal lengths return at once, so timing can reveal the length but not where the contents
  // differ.
  return aLen == bLen && CRYPTO_memcmp(a, b, aLen) == 0;
}

bool scramAttribute(const char* message, size_t len, char key, const char** value,
                    size_t* valueLen) {
  size_t start = 0;
  // In "n,,r=abc" with key 'r', "n" and the empty field are too short and skipped; the third field
  // starts at 3, so the value starts at 5 with length 3. The bound `start <= len` admits an empty
  // last field, after which start becomes len + 1 and the loop ends.
  while (start <= len) {
    const char* comma = static_cast<const char*>(memchr(message + start, ',', len - start));
    size_t end = comma != nullptr ? (size_t)(comma - message) : len;
    // Only the first '=' separates, so "s=QUI=" keeps its padding. The value points into `message`
    // without a NUL of its own, so use it with its length and while the message lives.
    if (end - start >= 2 && message[start] == key && message[start + 1] == '=') {
      *value = message + start + 2;
      *valueLen = end - start - 2;
      return true;
    }
    start = end + 1;
  }
  return false;
}
