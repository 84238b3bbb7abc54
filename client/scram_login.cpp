// client/scram_login.cpp -- the client's side of the SCRAM-SHA-256 exchange in the handshake.
//
// The user packet carries the offer after the name's newline; a server that does not list the
// user answers the usual end line at once, one that does answers "1:<server-first-message>",
// takes the client-final message and ends with "-100:v=<server signature>" or an error line.
#include <string.h>

#include <string>

#include "client/client_state.h"
#include "common/packet.h"
#include "common/scram.h"

namespace {

const char* const SIGNATURE_MISMATCH_TEXT = "Server could not prove the password";

// The reply line's text after "<status>:", without its final newline.
std::string replyText(int len) {
  const char* colon = (const char*)memchr(wireBuf.payload, ':', (size_t)len);
  if (colon == nullptr) return "";
  std::string text(colon + 1, (size_t)(wireBuf.payload + len - (colon + 1)));
  if (!text.empty() && text.back() == '\n') text.pop_back();
  return text;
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

}  // namespace

int loginWithPassword(int sock, const char* user, const char* password) {
  std::string clientNonce;
  if (!randomBase64(SCRAM_NONCE_BYTES, &clientNonce)) {
    return failConnection(sock, "No random bytes for the password exchange");
  }
  std::string clientFirstBare = "n=" + scramSaslName(user) + ",r=" + clientNonce;
  if (strlen(user) + clientFirstBare.size() + 32 > MAX_PACKET) {
    dropConnection(sock);
    setClientError("User name too long");
    return -1;
  }
  formatPacket("%s\n" SCRAM_MECHANISM " n,,%s", user, clientFirstBare.c_str());
  if (sendPacketNow(sock) < 0) return failConnection(sock, GONE_AWAY_TEXT);
  int status = 0;
  int len = readHandshakeReply(sock, &status);
  if (len < 0) return -1;
  if (status != 1) return 0;  // the user is not listed: served without the exchange

  std::string serverFirst = replyText(len);
  std::string nonce, saltText, salt, roundsText;
  if (!scramAttribute(serverFirst, 'r', &nonce) || !scramAttribute(serverFirst, 's', &saltText) ||
      !scramAttribute(serverFirst, 'i', &roundsText) ||
      nonce.compare(0, clientNonce.size(), clientNonce) != 0 ||
      nonce.size() <= clientNonce.size() || !base64Decode(saltText, &salt)) {
    return failConnection(sock, BAD_PACKET_TEXT);
  }
  int rounds = leadingInt(roundsText.c_str(), roundsText.c_str() + roundsText.size(), nullptr);
  unsigned char clientKey[SCRAM_KEY_BYTES], serverKey[SCRAM_KEY_BYTES];
  if (rounds < 1 || rounds > SCRAM_MAX_ITERATIONS ||
      !scramKeys(password, salt, rounds, clientKey, serverKey)) {
    return failConnection(sock, BAD_PACKET_TEXT);
  }
  std::string withoutProof = "c=biws,r=" + nonce;  // "biws": base64 of the header "n,,"
  std::string authMessage = clientFirstBare + "," + serverFirst + "," + withoutProof;
  unsigned char proof[SCRAM_KEY_BYTES], signature[SCRAM_KEY_BYTES];
  if (!scramClientProof(clientKey, authMessage, proof) ||
      !scramHmac(serverKey, authMessage, signature)) {
    return failConnection(sock, BAD_PACKET_TEXT);
  }
  formatPacket("%s,p=%s", withoutProof.c_str(), base64Encode(proof, sizeof proof).c_str());
  if (sendPacketNow(sock) < 0) return failConnection(sock, GONE_AWAY_TEXT);
  len = readHandshakeReply(sock, &status);
  if (len < 0) return -1;
  std::string verifier;
  if (status != STATUS_END || !scramAttribute(replyText(len), 'v', &verifier) ||
      !secretsEqual(verifier, base64Encode(signature, sizeof signature))) {
    return failConnection(sock, SIGNATURE_MISMATCH_TEXT);
  }
  return 0;
}
