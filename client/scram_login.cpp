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
bool replyText(const char* reply, int len, char* text, size_t size) {
  const char* colon = (const char*)memchr(reply, ':', (size_t)len);
  if (colon == nullptr) return false;
  size_t n = (size_t)(reply + len - (colon + 1));
  if (n > 0 && colon[n] == '\n') --n;
  if (n >= size) return false;
  memcpy(text, colon + 1, n);
  text[n] = '\0';
  return true;
}

// A failed step: its reason into `reason`, and -1.
int refuse(char* reason, const char* text) {
  snprintf(reason, ERROR_TEXT_SIZE, "%s", text);
  return -1;
}

// Reads the next reply into *reply; -1 with the reason for no reply or an error line (the
// server's text).
int readHandshakeReply(LoginChannel& channel, const char** reply, int* status, char* reason) {
  int len = channel.receive(reply);
  if (len < 1) return refuse(reason, GONE_AWAY_TEXT);
  *status = leadingInt(*reply, *reply + len, nullptr);
  if (*status == STATUS_ERROR) {
    errorLineText(*reply, len, reason, ERROR_TEXT_SIZE);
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
int proveWith(LoginChannel& channel, const char* password, const char* clientFirstBare,
              const char* clientNonce, const char* serverFirst, char* reason) {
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
    return refuse(reason, BAD_PACKET_TEXT);
  }
  int rounds = leadingInt(roundsText, roundsText + roundsLen, nullptr);
  unsigned char clientKey[SCRAM_KEY_BYTES], serverKey[SCRAM_KEY_BYTES];
  if (rounds < 1 || rounds > SCRAM_MAX_ITERATIONS ||
      !scramKeys(password, strlen(password), salt, saltLen, rounds, clientKey, serverKey)) {
    return refuse(reason, BAD_PACKET_TEXT);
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
    return refuse(reason, BAD_PACKET_TEXT);
  }
  char clientFinal[3 * MESSAGE_SIZE];
  snprintf(clientFinal, sizeof clientFinal, "%s,p=%s", withoutProof, proofText);
  if (channel.send(clientFinal) < 0) return refuse(reason, GONE_AWAY_TEXT);
  int status = 0;
  const char* reply = nullptr;
  int len = readHandshakeReply(channel, &reply, &status, reason);
  if (len < 0) return -1;
  char serverFinal[MESSAGE_SIZE];
  const char* verifier;
  size_t verifierLen;
  if (status != STATUS_END || !replyText(reply, len, serverFinal, sizeof serverFinal) ||
      !scramAttribute(serverFinal, strlen(serverFinal), 'v', &verifier, &verifierLen) ||
      !secretsEqual(verifier, verifierLen, expected, strlen(expected))) {
    return refuse(reason, SIGNATURE_MISMATCH_TEXT);
  }
  return 0;
}

// The library's own connection: packets through its stream and wireBuf.
class ConnectionChannel final : public LoginChannel {
 public:
  explicit ConnectionChannel(int sock) : sock_(sock) {}
  int send(const char* text) override {
    formatPacket("%s", text);
    return sendPacketNow(sock_);
  }
  int receive(const char** text) override {
    *text = wireBuf.payload;
    return receivePacket(sock_);
  }

 private:
  int sock_;
};

}  // namespace

int proveLogin(LoginChannel& channel, const char* user, const char* password, char* reason) {
  char clientNonce[NONCE_TEXT_SIZE];
  if (!randomBase64(SCRAM_NONCE_BYTES, clientNonce, sizeof clientNonce)) {
    return refuse(reason, "No random bytes for the password exchange");
  }
  char name[MESSAGE_SIZE / 2];
  char clientFirstBare[MESSAGE_SIZE];
  char userPacket[2 * MESSAGE_SIZE];
  if (!saslName(user, name, sizeof name) ||
      snprintf(clientFirstBare, sizeof clientFirstBare, "n=%s,r=%s", name, clientNonce) >=
          (int)sizeof clientFirstBare ||
      strlen(user) + strlen(clientFirstBare) + 32 > MAX_PACKET ||
      snprintf(userPacket, sizeof userPacket, "%s\n" SCRAM_MECHANISM " n,,%s", user,
               clientFirstBare) >= (int)sizeof userPacket) {
    return refuse(reason, "User name too long");
  }
  if (channel.send(userPacket) < 0) return refuse(reason, GONE_AWAY_TEXT);
  int status = 0;
  const char* reply = nullptr;
  int len = readHandshakeReply(channel, &reply, &status, reason);
  if (len < 0) return -1;
  if (status != 1) return 0;  // the user is not listed: served without the exchange
  char serverFirst[MESSAGE_SIZE];
  if (!replyText(reply, len, serverFirst, sizeof serverFirst))
    return refuse(reason, BAD_PACKET_TEXT);
  return proveWith(channel, password, clientFirstBare, clientNonce, serverFirst, reason);
}

int loginWithPassword(int sock, const char* user, const char* password) {
  ConnectionChannel channel(sock);
  char reason[ERROR_TEXT_SIZE];
  if (proveLogin(channel, user, password, reason) == 0) return 0;
  dropConnection(sock);
  setClientError("%s", reason);
  return -1;
}
