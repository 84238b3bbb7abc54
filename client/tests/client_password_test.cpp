// client/tests/client_password_test.cpp -- libnorv's side of the password exchange against a
// scripted server: the offer it sends, the proof it computes, and its refusal of a server that
// cannot prove it knows the password (or answers nonsense).
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "common/packet.h"
#include "common/scram.h"
#include "fake_server.h"
#include "norv.h"

namespace {

const char* const SALT = "W22ZaJ0SNY7soEsUEjb6gQ==";

std::string field(const std::string& message, char key) {
  const char* value = nullptr;
  size_t len = 0;
  if (!scramAttribute(message.data(), message.size(), key, &value, &len)) return "";
  return std::string(value, len);
}

// What the scripted server answers to the client-final message.
enum FinalReply { RIGHT_SIGNATURE, WRONG_SIGNATURE, NO_SIGNATURE };

// Runs one exchange with a server that knows the password "pencil": its nonce is the client's
// followed by "srv" (or a foreign one when `keepClientNonce` is false). Returns norvConnectWith's
// result and leaves what the server saw in *offer and *proofValid.
int exchange(const std::string& password, bool keepClientNonce, FinalReply finalReply,
             std::string* offer, bool* proofValid) {
  *proofValid = false;
  FakeServer server([&](FakeConn& conn) {
    std::string userPacket, clientFinal;
    if (!conn.send("0:6:fake\n") || !conn.recv(&userPacket)) return;
    *offer = userPacket;
    std::string bare = userPacket.substr(userPacket.find("n,,") + 3);
    std::string nonce = (keepClientNonce ? field(bare, 'r') : std::string("other")) + "srv";
    std::string serverFirst = "r=" + nonce + ",s=" + SALT + ",i=4096";
    if (!conn.send("1:" + serverFirst + "\n") || !conn.recv(&clientFinal)) return;
    // The server's own check, from the password's keys.
    unsigned char salt[32], clientKey[SCRAM_KEY_BYTES], serverKey[SCRAM_KEY_BYTES];
    unsigned char expected[SCRAM_KEY_BYTES], signature[SCRAM_KEY_BYTES];
    size_t saltLen = 0;
    base64Decode(SALT, strlen(SALT), salt, sizeof salt, &saltLen);
    scramKeys("pencil", 6, salt, saltLen, 4096, clientKey, serverKey);
    std::string withoutProof = clientFinal.substr(0, clientFinal.rfind(",p="));
    std::string authMessage = bare + "," + serverFirst + "," + withoutProof;
    scramClientProof(clientKey, authMessage.data(), authMessage.size(), expected);
    scramHmac(serverKey, authMessage.data(), authMessage.size(), signature);
    char text[64];
    base64Encode(expected, sizeof expected, text, sizeof text);
    *proofValid = field(clientFinal, 'p') == text;
    base64Encode(signature, sizeof signature, text, sizeof text);
    std::string reply = finalReply == RIGHT_SIGNATURE   ? std::string("-100:v=") + text + "\n"
                        : finalReply == WRONG_SIGNATURE ? "-100:v=AAAA\n"
                                                        : "-100:\n";
    conn.send(reply);
    std::string rest;
    conn.recv(&rest, 2000);
  });
  int sock = norvConnectWith("127.0.0.1", server.port(), "user", password.c_str());
  if (sock >= 0) norvClose(sock);
  server.waitScripts(1);
  return sock;
}

TEST(ClientPassword, ProvesThePasswordAndChecksTheServer) {
  setPacketTimeout(10);
  struct Case {
    const char* password;
    bool keepClientNonce;
    FinalReply finalReply;
    bool proofValid;
    const char* error;  // "" when connected
  } cases[] = {
      {"pencil", true, RIGHT_SIGNATURE, true, ""},
      {"pencil", true, WRONG_SIGNATURE, true, "Server could not prove the password"},
      {"pencil", true, NO_SIGNATURE, true, "Server could not prove the password"},
      {"crayon", true, RIGHT_SIGNATURE, false, "Server could not prove the password"},
      {"pencil", false, RIGHT_SIGNATURE, false, "Bad packet received from server"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.password) + (c.keepClientNonce ? "" : ", foreign nonce"));
    std::string offer;
    bool proofValid = false;
    int sock = exchange(c.password, c.keepClientNonce, c.finalReply, &offer, &proofValid);
    EXPECT_EQ(0, offer.find("user\nSCRAM-SHA-256 n,,n=user,r=")) << offer;
    EXPECT_EQ(c.proofValid, proofValid);
    EXPECT_EQ(*c.error == '\0', sock >= 0);
    if (*c.error != '\0') {
      EXPECT_STREQ(c.error, norvGetErrorText(nullptr));
    }
  }
}

}  // namespace
