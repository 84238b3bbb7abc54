// server/acl/scram_server.h -- the server's side of the SCRAM-SHA-256 exchange of the handshake.
//
// The client's user packet is "<user>\n" followed, when the client can do SCRAM, by its offer
// "SCRAM-SHA-256 <client-first-message>" (gs2 header "n,," or "y,,", no channel binding). The
// server answers the server-first message, the client sends its client-final message as the next
// packet, and the server checks the proof. Each exchange has its own server nonce, so a recorded
// client-final message proves nothing in another exchange.
#ifndef NORV_SERVER_ACL_SCRAM_SERVER_H
#define NORV_SERVER_ACL_SCRAM_SERVER_H

#include <string>

#include "common/scram.h"

// One exchange under way: what its later steps check against.
struct ScramExchange {
  ScramVerifier verifier{};
  std::string gs2Header;        // "n,," or "y,,"
  std::string clientFirstBare;  // the client-first message after the gs2 header
  std::string serverFirst;      // what the server sent
  std::string nonce;            // client nonce and server nonce together
};

enum ScramOffer : int {
  SCRAM_NO_OFFER = 0,  // nothing after the user name's newline
  SCRAM_OFFER_BAD,     // something, but not a client-first message this server takes
  SCRAM_OFFER_TAKEN,   // the exchange started: the server-first message is ready
};

// Reads the offer `afterName` (the packet's text after the first newline) and starts an exchange
// against `verifier`, leaving the server-first message in exchange->serverFirst.
ScramOffer scramStartExchange(const char* afterName, const ScramVerifier& verifier,
                              ScramExchange* exchange);

// Checks the client-final message. True, with the server-final message ("v=...") in
// *serverFinal, when the proof holds.
bool scramFinishExchange(const ScramExchange& exchange, const std::string& clientFinal,
                         std::string* serverFinal);

// The std::string forms of common/scram's base64 and attribute calls, for the server's side.
std::string scramBase64(const unsigned char* bytes, size_t len);
bool scramUnbase64(const std::string& text, std::string* bytes);
bool scramField(const std::string& message, char key, std::string* value);

// A verifier no password matches, the same for the same name within one run: an exchange for an
// unlisted name looks like one for a listed name with a wrong password.
ScramVerifier unmatchableVerifier(const char* name);

#endif
