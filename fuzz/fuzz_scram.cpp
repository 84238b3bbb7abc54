// fuzz/fuzz_scram.cpp -- the server's side of the password exchange on arbitrary client
// messages (the offer after the user name, then the client-final message), and the user file's
// line reader on the same bytes.
//
// Input: the offer, a NUL byte, the client-final message. No input may pass the proof (the
// server's nonce is fresh and no password is known), and a taken offer's server-first message
// must echo the client's nonce.
#include <stdint.h>
#include <string.h>

#include <string>

#include "common/scram.h"
#include "common/user_line.h"
#include "server/acl/scram_server.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static ScramVerifier verifier = [] {
    ScramVerifier made{};
    if (!makeScramVerifier("pencil", 6, 1, &made)) __builtin_trap();
    return made;
  }();
  std::string input(reinterpret_cast<const char*>(data), size);
  size_t split = input.find('\0');
  std::string offer = input.substr(0, split);
  std::string clientFinal = split == std::string::npos ? "" : input.substr(split + 1);

  ScramExchange exchange;
  ScramOffer taken = scramStartExchange(offer.c_str(), verifier, &exchange);
  if (taken == SCRAM_OFFER_TAKEN) {
    std::string clientNonce, serverNonce;
    if (!scramField(exchange.clientFirstBare, 'r', &clientNonce) ||
        !scramField(exchange.serverFirst, 'r', &serverNonce) ||
        serverNonce.compare(0, clientNonce.size(), clientNonce) != 0) {
      __builtin_trap();
    }
    std::string serverFinal;
    if (scramFinishExchange(exchange, clientFinal, &serverFinal)) __builtin_trap();
  }

  std::string name;
  ScramVerifier parsed{};
  if (parseUserLine(offer, &name, &parsed) == USER_LINE_USER) {
    // What was read is written back the same way.
    std::string again;
    ScramVerifier reparsed{};
    std::string line = formatUserLine(name, parsed);
    line.pop_back();
    if (parseUserLine(line, &again, &reparsed) != USER_LINE_USER || again != name ||
        memcmp(reparsed.storedKey, parsed.storedKey, SCRAM_KEY_BYTES) != 0) {
      __builtin_trap();
    }
  }
  std::string decoded;
  scramUnbase64(clientFinal, &decoded);
  return 0;
}
