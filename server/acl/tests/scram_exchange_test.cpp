// server/acl/tests/scram_exchange_test.cpp -- the exchange's computations on the published
// SCRAM-SHA-256 example (user "user", password "pencil"), the server's checks of a client-final
// message, the user file's line format and the growth of the failure delay.
#include <gtest/gtest.h>
#include <string.h>

#include <string>

#include "common/scram.h"
#include "common/user_line.h"
#include "server/acl/login_delay.h"
#include "server/acl/scram_server.h"

namespace {

// Checks the SCRAM computations against a known exchange, then the parsing of client messages and
// user lines, and the delay after failed logins. The helpers build on each other: the decoded salt
// gives the verifier, and the verifier with the message texts gives the exchange state that
// scramFinishExchange needs. The login delay test is separate and passes its own clock value, so
// it never sleeps.
const char* const CLIENT_FIRST_BARE = "n=user,r=rOprNGfwEbeRWgbNEkqO";
const char* const NONCE = "rOprNGfwEbeRWgbNEkqO%hvYDpWUa2RaTCAfuxFIlj)hNlF$k0";
// The nonce here begins with the client's own and continues with the server's part; s= is the salt
// in base64 and i= the iteration count.
const char* const SERVER_FIRST =
    "r=rOprNGfwEbeRWgbNEkqO%hvYDpWUa2RaTCAfuxFIlj)hNlF$k0,s=W22ZaJ0SNY7soEsUEjb6gQ==,i=4096";
// "biws" is base64 for "n,,", the header that exampleExchange stores in gs2Header.
const char* const WITHOUT_PROOF = "c=biws,r=rOprNGfwEbeRWgbNEkqO%hvYDpWUa2RaTCAfuxFIlj)hNlF$k0";
const char* const PROOF = "dHzbZapWIk4jUhN+Ute9ytag9zjfMHgsqmmiz7AndVQ=";
const char* const SERVER_FINAL = "v=6rriTRBi23WpRR/wtup+mMhUZUn/dB5nLTJRsjl95G4=";

std::string exampleSalt() {
  std::string salt;
  // EXPECT is used because ASSERT returns without a value and so cannot stand in a function that
  // returns one.
  EXPECT_TRUE(scramUnbase64("W22ZaJ0SNY7soEsUEjb6gQ==", &salt));
  return salt;
}

// The verifier of "pencil" over the example's salt.
ScramVerifier exampleVerifier() {
  std::string salt = exampleSalt();
  ScramVerifier verifier{};
  // 6 is the length of the password, and 4096 must equal i= in SERVER_FIRST or the keys would not
  // fit the example.
  EXPECT_TRUE(scramVerifierFor("pencil", 6, reinterpret_cast<const unsigned char*>(salt.data()),
                               salt.size(), 4096, &verifier));
  return verifier;
}

// The example's exchange as the server holds it after sending its server-first message.
ScramExchange exampleExchange() {
  ScramExchange exchange;
  exchange.verifier = exampleVerifier();
  exchange.gs2Header = "n,,";
  // The proof covers these texts byte for byte, so both messages are kept exactly as they were
  // sent.
  exchange.clientFirstBare = CLIENT_FIRST_BARE;
  exchange.serverFirst = SERVER_FIRST;
  exchange.nonce = NONCE;
  return exchange;
}

TEST(ScramExample, ClientProofAndServerSignatureMatchThePublishedExchange) {
  unsigned char clientKey[SCRAM_KEY_BYTES], serverKey[SCRAM_KEY_BYTES], proof[SCRAM_KEY_BYTES];
  std::string salt = exampleSalt();
  ASSERT_TRUE(scramKeys("pencil", 6, reinterpret_cast<const unsigned char*>(salt.data()),
                        salt.size(), 4096, clientKey, serverKey));
  // The signed text is the client-first message without its header, the server-first message and
  // the client-final message without its proof, joined by commas.
  std::string authMessage =
      std::string(CLIENT_FIRST_BARE) + "," + SERVER_FIRST + "," + WITHOUT_PROOF;
  ASSERT_TRUE(scramClientProof(clientKey, authMessage.data(), authMessage.size(), proof));
  EXPECT_EQ(PROOF, scramBase64(proof, sizeof proof));

  std::string serverFinal;
  // The server side works from the verifier alone; the password is not passed to it.
  ASSERT_TRUE(scramFinishExchange(exampleExchange(), std::string(WITHOUT_PROOF) + ",p=" + PROOF,
                                  &serverFinal));
  EXPECT_EQ(SERVER_FINAL, serverFinal);
}

TEST(ScramExample, ServerRefusesEveryAlteredClientFinalMessage) {
  const std::string proofPart = std::string(",p=") + PROOF;
  const char* const nonceTail = "%hvYDpWUa2RaTCAfuxFIlj)hNlF$k0";
  // Each entry departs from the accepted message in one respect. "dHzb", for instance, decodes to
  // only three bytes, and the added x=1 becomes part of the signed text, so the unchanged proof no
  // longer fits.
  const std::string refused[] = {
      std::string("c=biws,r=rOprNGfwEbeRWgbNEkqO") + proofPart,              // the server nonce cut
      std::string("c=eSws,r=rOprNGfwEbeRWgbNEkqO") + nonceTail + proofPart,  // header "y,,"
      std::string(WITHOUT_PROOF) + ",p=" + "AAAAZapWIk4jUhN+Ute9ytag9zjfMHgsqmmiz7AndVQ=",
      std::string(WITHOUT_PROOF) + ",p=dHzb",           // a short proof
      std::string(WITHOUT_PROOF),                       // none at all
      std::string(WITHOUT_PROOF) + ",x=1" + proofPart,  // the proof covers what was sent
      "",
  };
  for (const std::string& clientFinal : refused) {
    // Every message gets a fresh exchange, so no refusal can depend on an earlier one.
    std::string serverFinal;
    EXPECT_FALSE(scramFinishExchange(exampleExchange(), clientFinal, &serverFinal)) << clientFinal;
  }
}

TEST(ScramOffer, TakesClientFirstMessagesAndRefusesOthers) {
  ScramVerifier verifier = exampleVerifier();
  struct Case {
    const char* afterName;
    ScramOffer expected;
  } cases[] = {
      {"", SCRAM_NO_OFFER},
      {"SCRAM-SHA-256 n,,n=user,r=abc", SCRAM_OFFER_TAKEN},
      {"SCRAM-SHA-256 y,,n=user,r=abc\n", SCRAM_OFFER_TAKEN},
      {"SCRAM-SHA-256 p=tls-unique,,n=user,r=abc", SCRAM_OFFER_BAD},  // channel binding
      {"SCRAM-SHA-256 n,a=admin,n=user,r=abc", SCRAM_OFFER_BAD},      // another identity
      {"SCRAM-SHA-256 n,,n=user,r=", SCRAM_OFFER_BAD},
      {"SCRAM-SHA-256 n,,n=user,r=a,b", SCRAM_OFFER_BAD},
      {"SCRAM-SHA-256 n,,m=ext,n=user,r=abc", SCRAM_OFFER_BAD},
      {"SCRAM-SHA-1 n,,n=user,r=abc", SCRAM_OFFER_BAD},
  };
  for (const Case& c : cases) {
    ScramExchange exchange;
    EXPECT_EQ(c.expected, scramStartExchange(c.afterName, verifier, &exchange)) << c.afterName;
    if (c.expected == SCRAM_OFFER_TAKEN) {
      // The reply must start with the client's nonce, to which the server adds its own part.
      EXPECT_EQ(0u, exchange.serverFirst.find("r=abc"));
      EXPECT_NE(std::string::npos, exchange.serverFirst.find(",s=W22ZaJ0SNY7soEsUEjb6gQ==,i=4096"));
    }
  }
}

TEST(UserLine, RoundTripsAndRefusesFaultyLines) {
  ScramVerifier verifier = exampleVerifier();
  std::string line = formatUserLine("user", verifier);
  ASSERT_EQ('\n', line.back());
  std::string name;
  ScramVerifier read{};
  // parseUserLine takes a line without its newline, so the one written by formatUserLine is cut
  // off.
  ASSERT_EQ(USER_LINE_USER, parseUserLine(line.substr(0, line.size() - 1), &name, &read));
  EXPECT_EQ("user", name);
  EXPECT_EQ(0, memcmp(read.storedKey, verifier.storedKey, SCRAM_KEY_BYTES));
  EXPECT_EQ(0, memcmp(read.serverKey, verifier.serverKey, SCRAM_KEY_BYTES));

  // One valid key fills both key fields below, so each of those lines is faulty only for the
  // reason it is meant to show.
  std::string key = scramBase64(verifier.storedKey, SCRAM_KEY_BYTES);
  const std::string faulty[] = {
      "user SCRAM-SHA-256 4096 W22ZaJ0SNY7soEsUEjb6gQ== " + key,  // a key missing
      "user SCRAM-SHA-256 0 W22ZaJ0SNY7soEsUEjb6gQ== " + key + " " + key,
      "user SCRAM-SHA-256 4096x W22ZaJ0SNY7soEsUEjb6gQ== " + key + " " + key,
      "user SCRAM-SHA-1 4096 W22ZaJ0SNY7soEsUEjb6gQ== " + key + " " + key,
      "user SCRAM-SHA-256 4096 W22ZaJ0SNY7soEsUEjb6gQ== " + key + " AAAA",
      "user  SCRAM-SHA-256 4096 W22ZaJ0SNY7soEsUEjb6gQ== " + key + " " + key,
      "user SCRAM-SHA-256 4096 W22ZaJ0SNY7soEsUEjb6gQ== " + key + " " + key + "\r",
      "pencil",
  };
  for (const std::string& bad : faulty) {
    EXPECT_EQ(USER_LINE_FAULTY, parseUserLine(bad, &name, &read)) << bad;
  }
  // Comments and blank lines are reported apart from faulty ones, so a reader of the file can pass
  // over them.
  EXPECT_EQ(USER_LINE_NONE, parseUserLine("# alice", &name, &read));
  EXPECT_EQ(USER_LINE_NONE, parseUserLine("   ", &name, &read));
}

TEST(LoginDelay, GrowsWithFailuresPerPairUpToItsBoundAndEndsOnSuccess) {
  // The times are absolute milliseconds: after the second failure the next login is allowed at
  // 1000250.
  long long now = 1000000;
  EXPECT_EQ(0, loginAllowedAtMs("h", "Ann", now));
  noteLoginOutcome("h", "Ann", false, now);
  EXPECT_LE(loginAllowedAtMs("h", "Ann", now), now);  // one failure costs nothing
  // The first failure was free, so these are the delays after failures two to eight: they double
  // from 250 and stay at 8000 from the seventh on.
  long long expected[] = {250, 500, 1000, 2000, 4000, 8000, 8000};
  for (long long delay : expected) {
    noteLoginOutcome("h", "ann", false, now);  // the name ignoring case
    EXPECT_EQ(now + delay, loginAllowedAtMs("h", "ANN", now));
  }
  EXPECT_EQ(0, loginAllowedAtMs("other", "ann", now));  // another host is its own pair
  // A success clears the count, so the next failure is again a free first one.
  noteLoginOutcome("h", "ann", true, now);
  EXPECT_EQ(0, loginAllowedAtMs("h", "ann", now));
  noteLoginOutcome("h", "ann", false, now);
  // Two failures would mean a wait of 250 ms, so the 0 below shows that the record has expired.
  noteLoginOutcome("h", "ann", false, now);
  EXPECT_EQ(0, loginAllowedAtMs("h", "ann", now + LOGIN_DELAY_FORGET_MS));  // forgotten
}

}  // namespace
