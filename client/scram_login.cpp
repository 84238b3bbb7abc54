// client/scram_login.cpp -- the client's side of the SCRAM-SHA-256 exchange in the handshake.
//
// The user packet carries the offer after the name's newline; a server that does not list the
// user answers the usual end line at once, one that does answers "1:<server-first-message>",
// takes the client-final message and ends with "-100:v=<server signature>" or an error line.
#include <stdio.h>
#include <string.h>

#include "client/client_state.h"
#include "common/packet.h"
#include "common/scram.h"

namespace {

const char* const SIGNATURE_MISMATCH_TEXT = "Server could not prove the password";

enum {
  NONCE_TEXT_SIZE = 4 * SCRAM_NONCE_BYTES / 3 + 4,  // bytes of a base64 nonce and its NUL
  MESSAGE_SIZE = 2048,                              // bytes of one of the exchange's messages
};

// The reply line's text after "<status>:", without its final newline, copied into `text`.
// False when it has no ":" or does not fit.
bool replyText(int len, char* text, size_t size) {
  const char* colon = (const char*)memchr(wireBuf.payload, ':', (size_t)len);
  if (colon == nullptr) return false;
  size_t n = (size_t)(wireBuf.payload + len - (colon + 1));
  if (n > 0 && colon[n] == '\n') --n;
  if (n >= size) return false;
  memcpy(text, colon + 1, n);
  text[n] = '\0';
  return true;
}

// Reads the next reply; -1 (the connection dropped, the server's text kept) for an error line.
int readHandshakeReply(int sock, int* status) {
  int len = readReply(sock);
  if (len < 0) return -1;
  *status = leadingInt(wireBuf.payload, wireBuf.payload + len, nullptr);
  if (*status == STATUS_ERROR) {
    takeServerError(len);
    dropConnection(sock);
    return -1;
  }
  return len;
}

// The user name as a SCRAM "saslname" ("=" and "," written "=3D" and "=2C"). False when it
// does not fit `size` bytes.
bool saslName(const char* user, char* out, size_t size) {
  size_t at = 0;
  for (const char* c = user; *c != '\0'; ++c) {
    const char* piece = *c == '=' ? "=3D" : *c == ',' ? "=2C" : nullptr;
    size_t len = piece != nullptr ? 3 : 1;
    if (at + len >= size) return false;
    memcpy(out + at, piece != nullptr ? piece : c, len);
    at += len;
  }
  out[at] = '\0';
  return true;
}

// The exchange once the server-first message is in `serverFirst`. 0, or -1 as loginWithPassword.
int proveWith(int sock, const char* password, const char* clientFirstBare, const char* clientNonce,
              const char* serverFirst) {
  size_t firstLen = strlen(serverFirst);
  const char *nonce, *saltText, *roundsText;
  size_t nonceLen, saltTextLen, roundsLen, saltLen;
  unsigned char salt[SCRAM_MAX_SALT_BYTES];
  size_t clientNonceLen = strlen(clientNonce);
  if (!scramAttribute(serverFirst, firstLen, 'r', &nonce, &nonceLen) ||
      !scramAttribute(serverFirst, firstLen, 's', &saltText, &saltTextLen) ||
      !scramAttribute(serverFirst, firstLen, 'i', &roundsText, &roundsLen) ||
      nonceLen <= clientNonceLen || memcmp(nonce, clientNonce, clientNonceLen) != 0 ||
      !base64Decode(saltText, saltTextLen, salt, sizeof salt, &saltLen)) {
    return failConnection(sock, BAD_PACKET_TEXT);
  }
  int rounds = leadingInt(roundsText, roundsText + roundsLen, nullptr);
  unsigned char clientKey[SCRAM_KEY_BYTES], serverKey[SCRAM_KEY_BYTES];
  if (rounds < 1 || rounds > SCRAM_MAX_ITERATIONS ||
      !scramKeys(password, strlen(password), salt, saltLen, rounds, clientKey, serverKey)) {
    return failConnection(sock, BAD_PACKET_TEXT);
  }
  // "biws" is base64 of the gs2 header "n,,".
  char withoutProof[MESSAGE_SIZE];
  char authMessage[3 * MESSAGE_SIZE];
  int withoutLen =
      snprintf(withoutProof, sizeof withoutProof, "c=biws,r=%.*s", (int)nonceLen, nonce);
  int authLen = snprintf(authMessage, sizeof authMessage, "%s,%s,%s", clientFirstBare, serverFirst,
                         withoutProof);
  unsigned char proof[SCRAM_KEY_BYTES], signature[SCRAM_KEY_BYTES];
  char proofText[2 * SCRAM_KEY_BYTES], expected[2 * SCRAM_KEY_BYTES];
  if (withoutLen >= (int)sizeof withoutProof || authLen >= (int)sizeof authMessage ||
      !scramClientProof(clientKey, authMessage, (size_t)authLen, proof) ||
      !scramHmac(serverKey, authMessage, (size_t)authLen, signature) ||
      base64Encode(proof, sizeof proof, proofText, sizeof proofText) == 0 ||
      base64Encode(signature, sizeof signature, expected, sizeof expected) == 0) {
    return failConnection(sock, BAD_PACKET_TEXT);
  }
  formatPacket("%s,p=%s", withoutProof, proofText);
  if (sendPacketNow(sock) < 0) return failConnection(sock, GONE_AWAY_TEXT);
  int status = 0;
  int len = readHandshakeReply(sock, &status);
  if (len < 0) return -1;
  char serverFinal[MESSAGE_SIZE];
  const char* verifier;
  size_t verifierLen;
  if (status != STATUS_END || !replyText(len, serverFinal, sizeof serverFinal) ||
      !scramAttribute(serverFinal, strlen(serverFinal), 'v', &verifier, &verifierLen) ||
      !secretsEqual(verifier, verifierLen, expected, strlen(expected))) {
    return failConnection(sock, SIGNATURE_MISMATCH_TEXT);
  }
  return 0;
}

}  // namespace

int loginWithPassword(int sock, const char* user, const char* password) {
  char clientNonce[NONCE_TEXT_SIZE];
  if (!randomBase64(SCRAM_NONCE_BYTES, clientNonce, sizeof clientNonce)) {
    return failConnection(sock, "No random bytes for the password exchange");
  }
  char name[MESSAGE_SIZE / 2];
  char clientFirstBare[MESSAGE_SIZE];
  if (!saslName(user, name, sizeof name) ||
      snprintf(clientFirstBare, sizeof clientFirstBare, "n=%s,r=%s", name, clientNonce) >=
          (int)sizeof clientFirstBare ||
      strlen(user) + strlen(clientFirstBare) + 32 > MAX_PACKET) {
    dropConnection(sock);
    setClientError("User name too long");
    return -1;
  }
  formatPacket("%s\n" SCRAM_MECHANISM " n,,%s", user, clientFirstBare);
  if (sendPacketNow(sock) < 0) return failConnection(sock, GONE_AWAY_TEXT);
  int status = 0;
  int len = readHandshakeReply(sock, &status);
  if (len < 0) return -1;
  if (status != 1) return 0;  // the user is not listed: served without the exchange
  char serverFirst[MESSAGE_SIZE];
  if (!replyText(len, serverFirst, sizeof serverFirst)) {
    return failConnection(sock, BAD_PACKET_TEXT);
  }
  return proveWith(sock, password, clientFirstBare, clientNonce, serverFirst);
}
