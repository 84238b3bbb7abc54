// server/acl/scram_server.cpp -- parsing and checking the client's SCRAM messages.
#include "server/acl/scram_server.h"

#include <ctype.h>
#include <openssl/rand.h>
#include <string.h>

namespace {

const char* const OFFER_PREFIX = SCRAM_MECHANISM " ";

// A nonce of printable characters without ",", as the exchange's messages require.
bool validNonce(const std::string& nonce) {
  if (nonce.empty()) return false;
  for (char c : nonce) {
    if (c < 0x21 || c > 0x7e || c == ',') return false;
  }
  return true;
}

}  // namespace

ScramOffer scramStartExchange(const char* afterName, const ScramVerifier& verifier,
                              ScramExchange* exchange) {
  if (afterName == nullptr || *afterName == '\0') return SCRAM_NO_OFFER;
  size_t prefixLen = strlen(OFFER_PREFIX);
  if (strncmp(afterName, OFFER_PREFIX, prefixLen) != 0) return SCRAM_OFFER_BAD;
  std::string clientFirst(afterName + prefixLen);
  if (!clientFirst.empty() && clientFirst.back() == '\n') clientFirst.pop_back();
  if (clientFirst.compare(0, 3, "n,,") != 0 && clientFirst.compare(0, 3, "y,,") != 0) {
    return SCRAM_OFFER_BAD;
  }
  std::string bare = clientFirst.substr(3);
  std::string clientNonce;
  // "n=<name>,r=<nonce>[,extensions]"; a mandatory extension ("m=") is not understood.
  if (bare.compare(0, 2, "n=") != 0 || !scramAttribute(bare, 'r', &clientNonce) ||
      !validNonce(clientNonce) || bare.find(",m=") != std::string::npos) {
    return SCRAM_OFFER_BAD;
  }
  std::string serverNonce;
  if (!randomBase64(SCRAM_NONCE_BYTES, &serverNonce)) return SCRAM_OFFER_BAD;
  exchange->verifier = verifier;
  exchange->gs2Header = clientFirst.substr(0, 3);
  exchange->clientFirstBare = bare;
  exchange->nonce = clientNonce + serverNonce;
  exchange->serverFirst = "r=" + exchange->nonce + ",s=" +
                          base64Encode(reinterpret_cast<const unsigned char*>(verifier.salt.data()),
                                       verifier.salt.size()) +
                          ",i=" + std::to_string(verifier.iterations);
  return SCRAM_OFFER_TAKEN;
}

bool scramFinishExchange(const ScramExchange& exchange, const std::string& clientFinal,
                         std::string* serverFinal) {
  // "c=<base64 of the gs2 header>,r=<nonce>[,extensions],p=<proof>", the proof last.
  size_t proofAt = clientFinal.rfind(",p=");
  if (proofAt == std::string::npos || clientFinal.compare(0, 2, "c=") != 0) return false;
  std::string withoutProof = clientFinal.substr(0, proofAt);
  std::string binding, nonce, proof;
  if (!scramAttribute(withoutProof, 'c', &binding) || !scramAttribute(withoutProof, 'r', &nonce) ||
      !base64Decode(clientFinal.substr(proofAt + 3), &proof)) {
    return false;
  }
  std::string header;
  if (!base64Decode(binding, &header) || header != exchange.gs2Header ||
      !secretsEqual(nonce, exchange.nonce)) {
    return false;
  }
  std::string authMessage =
      exchange.clientFirstBare + "," + exchange.serverFirst + "," + withoutProof;
  if (!scramProofMatches(exchange.verifier.storedKey, authMessage, proof)) return false;
  unsigned char signature[SCRAM_KEY_BYTES];
  if (!scramHmac(exchange.verifier.serverKey, authMessage, signature)) return false;
  *serverFinal = "v=" + base64Encode(signature, sizeof signature);
  return true;
}

ScramVerifier unmatchableVerifier(const char* name) {
  static unsigned char secret[SCRAM_KEY_BYTES];
  static bool made = false;
  if (!made) {
    made = RAND_bytes(secret, sizeof secret) == 1;
  }
  std::string lowered(name);
  for (char& c : lowered) c = (char)tolower((unsigned char)c);
  ScramVerifier verifier;
  verifier.iterations = SCRAM_DEFAULT_ITERATIONS;
  unsigned char salt[SCRAM_KEY_BYTES];
  scramHmac(secret, lowered, salt);
  verifier.salt.assign(reinterpret_cast<const char*>(salt), SCRAM_SALT_BYTES);
  // Random keys: no password leads to them.
  RAND_bytes(verifier.storedKey, SCRAM_KEY_BYTES);
  RAND_bytes(verifier.serverKey, SCRAM_KEY_BYTES);
  return verifier;
}
