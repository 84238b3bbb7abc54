// server/acl/scram_server.cpp -- parsing and checking the client's SCRAM messages.
#include "server/acl/scram_server.h"

#include <ctype.h>
#include <openssl/rand.h>
#include <string.h>

namespace {

// Runs the two server steps of a SCRAM login over state held in a ScramExchange. The first step
// parses the client's offer, adds a server nonce and stores every text that the proof will cover;
// the second rebuilds that text from the stored parts and the client's last message, checks the
// proof and signs the same text in return. The exchange must therefore reach the second step
// unchanged. A made-up verifier can stand in for a name without one, and passes through the same
// steps.
const char* const OFFER_PREFIX = SCRAM_MECHANISM " ";
const size_t MAX_NONCE_CHARS = 256;  // a client nonce longer than this is refused

// A nonce of printable characters without ",", as the exchange's messages require.
bool validNonce(const std::string& nonce) {
  if (nonce.empty()) return false;
  for (char c : nonce) {
    if (c < 0x21 || c > 0x7e || c == ',') return false;
  }
  return true;
}

// True when every comma-separated field of `message` is "<letter>=<value>".
bool wellFormedFields(const std::string& message) {
  size_t start = 0;
  for (;;) {
    size_t end = message.find(',', start);
    if (end == std::string::npos) end = message.size();
    // A field needs at least its letter and "=", so "r=" with an empty value passes here. A
    // trailing comma leaves an empty last field and is refused.
    if (end - start < 2 || !isalpha((unsigned char)message[start]) || message[start + 1] != '=') {
      return false;
    }
    if (end == message.size()) return true;
    start = end + 1;
  }
}

}  // namespace

std::string scramBase64(const unsigned char* bytes, size_t len) {
  // Four characters per started group of three bytes, plus one for a terminator: 32 bytes need 11
  // groups, so 45. The resize then cuts the text to the encoded length.
  std::string text(4 * ((len + 2) / 3) + 1, '\0');
  text.resize(base64Encode(bytes, len, &text[0], text.size()));
  return text;
}

// Decodes into a local buffer first, so *bytes keeps its old value when the text is refused.
bool scramUnbase64(const std::string& text, std::string* bytes) {
  std::string out(text.size() / 4 * 3 + 1, '\0');
  size_t len = 0;
  if (!base64Decode(text.data(), text.size(), reinterpret_cast<unsigned char*>(&out[0]), out.size(),
                    &len)) {
    return false;
  }
  out.resize(len);
  *bytes = out;
  return true;
}

bool scramField(const std::string& message, char key, std::string* value) {
  const char* start = nullptr;
  size_t len = 0;
  if (!scramAttribute(message.data(), message.size(), key, &start, &len)) return false;
  value->assign(start, len);
  return true;
}

ScramOffer scramStartExchange(const char* afterName, const ScramVerifier& verifier,
                              ScramExchange* exchange) {
  if (afterName == nullptr || *afterName == '\0') return SCRAM_NO_OFFER;
  size_t prefixLen = strlen(OFFER_PREFIX);
  if (strncmp(afterName, OFFER_PREFIX, prefixLen) != 0) return SCRAM_OFFER_BAD;
  std::string clientFirst(afterName + prefixLen);
  if (!clientFirst.empty() && clientFirst.back() == '\n') clientFirst.pop_back();
  // An offer shorter than three characters fails both comparisons, which keeps the substr(3) below
  // in range.
  if (clientFirst.compare(0, 3, "n,,") != 0 && clientFirst.compare(0, 3, "y,,") != 0) {
    return SCRAM_OFFER_BAD;
  }
  std::string bare = clientFirst.substr(3);
  std::string clientNonce;
  // "n=<name>,r=<nonce>[,extensions]"; a mandatory extension ("m=") is not understood.
  if (bare.compare(0, 2, "n=") != 0 || !wellFormedFields(bare) ||
      !scramField(bare, 'r', &clientNonce) || !validNonce(clientNonce) ||
      clientNonce.size() > MAX_NONCE_CHARS || bare.find(",m=") != std::string::npos) {
    return SCRAM_OFFER_BAD;
  }
  char serverNonce[2 * SCRAM_NONCE_BYTES + 4];
  if (!randomBase64(SCRAM_NONCE_BYTES, serverNonce, sizeof serverNonce)) return SCRAM_OFFER_BAD;
  // The exchange is filled only after every check and the nonce have succeeded; any other result
  // leaves it as the caller passed it.
  exchange->verifier = verifier;
  exchange->gs2Header = clientFirst.substr(0, 3);
  exchange->clientFirstBare = bare;
  exchange->nonce = clientNonce + serverNonce;
  exchange->serverFirst = "r=" + exchange->nonce +
                          ",s=" + scramBase64(verifier.salt, verifier.saltLen) +
                          ",i=" + std::to_string(verifier.iterations);
  return SCRAM_OFFER_TAKEN;
}

bool scramFinishExchange(const ScramExchange& exchange, const std::string& clientFinal,
                         std::string* serverFinal) {
  // "c=<base64 of the gs2 header>,r=<nonce>[,extensions],p=<proof>", the proof last.
  size_t proofAt = clientFinal.rfind(",p=");
  if (proofAt == std::string::npos || clientFinal.compare(0, 2, "c=") != 0) return false;
  // Kept exactly as the client sent it, extensions included, because the proof covers these bytes.
  std::string withoutProof = clientFinal.substr(0, proofAt);
  std::string binding, nonce, proof;
  if (!scramField(withoutProof, 'c', &binding) || !scramField(withoutProof, 'r', &nonce) ||
      !scramUnbase64(clientFinal.substr(proofAt + 3), &proof)) {
    return false;
  }
  std::string header;
  // The client must repeat its own gs2 header, "n,," arriving as "biws", and the joined nonce of
  // this exchange.
  if (!scramUnbase64(binding, &header) || header != exchange.gs2Header ||
      !secretsEqual(nonce.data(), nonce.size(), exchange.nonce.data(), exchange.nonce.size())) {
    return false;
  }
  // Both sides compute over this same text, so the stored messages are joined verbatim and not
  // rebuilt from parsed fields.
  std::string authMessage =
      exchange.clientFirstBare + "," + exchange.serverFirst + "," + withoutProof;
  if (!scramProofMatches(exchange.verifier.storedKey, authMessage.data(), authMessage.size(),
                         reinterpret_cast<const unsigned char*>(proof.data()), proof.size())) {
    return false;
  }
  unsigned char signature[SCRAM_KEY_BYTES];
  if (!scramHmac(exchange.verifier.serverKey, authMessage.data(), authMessage.size(), signature)) {
    return false;
  }
  *serverFinal = "v=" + scramBase64(signature, sizeof signature);
  return true;
}

// Derives the salt from the lowered name with a secret made once per process, so "Bob" and "bob"
// see the same salt on every attempt, as a listed user would.
ScramVerifier unmatchableVerifier(const char* name) {
  static unsigned char secret[SCRAM_KEY_BYTES];
  static bool made = false;
  if (!made) {
    made = RAND_bytes(secret, sizeof secret) == 1;
  }
  std::string lowered(name);
  for (char& c : lowered) c = (char)tolower((unsigned char)c);
  ScramVerifier verifier{};
  verifier.iterations = SCRAM_DEFAULT_ITERATIONS;
  unsigned char salt[SCRAM_KEY_BYTES];
  scramHmac(secret, lowered.data(), lowered.size(), salt);
  memcpy(verifier.salt, salt, SCRAM_SALT_BYTES);
  verifier.saltLen = SCRAM_SALT_BYTES;
  // Random keys: no password leads to them.
  RAND_bytes(verifier.storedKey, SCRAM_KEY_BYTES);
  RAND_bytes(verifier.serverKey, SCRAM_KEY_BYTES);
  return verifier;
}
