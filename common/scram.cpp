// common/scram.cpp -- SCRAM-SHA-256 over OpenSSL's SHA-256, HMAC, PBKDF2 and random bytes.
#include "common/scram.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>
#include <openssl/sha.h>

namespace {

bool sha256(const unsigned char* bytes, size_t len, unsigned char out[SCRAM_KEY_BYTES]) {
  return SHA256(bytes, len, out) != nullptr;
}

}  // namespace

std::string base64Encode(const unsigned char* bytes, size_t len) {
  std::string text(4 * ((len + 2) / 3) + 1, '\0');
  int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(&text[0]), bytes, (int)len);
  text.resize(n > 0 ? (size_t)n : 0);
  return text;
}

bool base64Decode(const std::string& text, std::string* bytes) {
  if (text.size() % 4 != 0) return false;
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    bool alpha = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                 c == '+' || c == '/';
    // Padding only at the end, at most two.
    bool pad = c == '=' && i + 2 >= text.size() && (i + 1 == text.size() || text[i + 1] == '=');
    if (!alpha && !pad) return false;
  }
  std::string out(text.size() / 4 * 3 + 1, '\0');
  int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(&out[0]),
                          reinterpret_cast<const unsigned char*>(text.data()), (int)text.size());
  if (n < 0) return false;
  size_t len = (size_t)n;
  // EVP_DecodeBlock counts the padding as zero bytes.
  if (!text.empty() && text[text.size() - 1] == '=') --len;
  if (text.size() > 1 && text[text.size() - 2] == '=') --len;
  out.resize(len);
  *bytes = out;
  return true;
}

bool randomBase64(size_t count, std::string* text) {
  unsigned char raw[64];
  if (count > sizeof raw || RAND_bytes(raw, (int)count) != 1) return false;
  *text = base64Encode(raw, count);
  return true;
}

bool scramHmac(const unsigned char key[SCRAM_KEY_BYTES], const std::string& message,
               unsigned char out[SCRAM_KEY_BYTES]) {
  unsigned int len = 0;
  return HMAC(EVP_sha256(), key, SCRAM_KEY_BYTES,
              reinterpret_cast<const unsigned char*>(message.data()), message.size(), out,
              &len) != nullptr &&
         len == SCRAM_KEY_BYTES;
}

bool scramKeys(const std::string& password, const std::string& salt, int iterations,
               unsigned char clientKey[SCRAM_KEY_BYTES], unsigned char serverKey[SCRAM_KEY_BYTES]) {
  if (iterations < 1 || iterations > SCRAM_MAX_ITERATIONS) return false;
  unsigned char salted[SCRAM_KEY_BYTES];
  bool ok = PKCS5_PBKDF2_HMAC(password.data(), (int)password.size(),
                              reinterpret_cast<const unsigned char*>(salt.data()), (int)salt.size(),
                              iterations, EVP_sha256(), SCRAM_KEY_BYTES, salted) == 1 &&
            scramHmac(salted, "Client Key", clientKey) &&
            scramHmac(salted, "Server Key", serverKey);
  OPENSSL_cleanse(salted, sizeof salted);
  return ok;
}

bool makeScramVerifier(const std::string& password, int iterations, ScramVerifier* verifier) {
  unsigned char salt[SCRAM_SALT_BYTES];
  if (RAND_bytes(salt, sizeof salt) != 1) return false;
  verifier->iterations = iterations;
  verifier->salt.assign(reinterpret_cast<const char*>(salt), sizeof salt);
  unsigned char clientKey[SCRAM_KEY_BYTES];
  bool ok = scramKeys(password, verifier->salt, iterations, clientKey, verifier->serverKey) &&
            sha256(clientKey, sizeof clientKey, verifier->storedKey);
  OPENSSL_cleanse(clientKey, sizeof clientKey);
  return ok;
}

bool scramClientProof(const unsigned char clientKey[SCRAM_KEY_BYTES],
                      const std::string& authMessage, unsigned char proof[SCRAM_KEY_BYTES]) {
  unsigned char storedKey[SCRAM_KEY_BYTES];
  unsigned char signature[SCRAM_KEY_BYTES];
  if (!sha256(clientKey, SCRAM_KEY_BYTES, storedKey) ||
      !scramHmac(storedKey, authMessage, signature)) {
    return false;
  }
  for (int i = 0; i < SCRAM_KEY_BYTES; ++i) proof[i] = clientKey[i] ^ signature[i];
  return true;
}

bool scramProofMatches(const unsigned char storedKey[SCRAM_KEY_BYTES],
                       const std::string& authMessage, const std::string& proof) {
  if (proof.size() != SCRAM_KEY_BYTES) return false;
  unsigned char signature[SCRAM_KEY_BYTES];
  if (!scramHmac(storedKey, authMessage, signature)) return false;
  unsigned char clientKey[SCRAM_KEY_BYTES];
  for (int i = 0; i < SCRAM_KEY_BYTES; ++i) {
    clientKey[i] = (unsigned char)(proof[(size_t)i] ^ (char)signature[i]);
  }
  unsigned char derived[SCRAM_KEY_BYTES];
  bool ok = sha256(clientKey, sizeof clientKey, derived) &&
            CRYPTO_memcmp(derived, storedKey, SCRAM_KEY_BYTES) == 0;
  OPENSSL_cleanse(clientKey, sizeof clientKey);
  return ok;
}

bool secretsEqual(const std::string& a, const std::string& b) {
  return a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

bool scramAttribute(const std::string& message, char key, std::string* value) {
  size_t start = 0;
  while (start <= message.size()) {
    size_t end = message.find(',', start);
    if (end == std::string::npos) end = message.size();
    if (end - start >= 2 && message[start] == key && message[start + 1] == '=') {
      *value = message.substr(start + 2, end - start - 2);
      return true;
    }
    start = end + 1;
  }
  return false;
}

std::string scramSaslName(const std::string& name) {
  std::string out;
  for (char c : name) {
    if (c == '=') {
      out += "=3D";
    } else if (c == ',') {
      out += "=2C";
    } else {
      out += c;
    }
  }
  return out;
}
