// common/user_line.cpp -- parsing and formatting one line of norv.users.
#include "common/user_line.h"

#include <stdlib.h>

#include <vector>

namespace {

// Cuts at each space without merging runs, so "a  b" gives "a", "" and "b"; a doubled or trailing
// space thus spoils the parser's count of six.
std::vector<std::string> splitSpaces(const std::string& line) {
  std::vector<std::string> words;
  size_t start = 0;
  for (;;) {
    size_t end = line.find(' ', start);
    words.push_back(line.substr(start, end == std::string::npos ? std::string::npos : end - start));
    if (end == std::string::npos) return words;
    start = end + 1;
  }
}

// The capacity bounds the output, and the length check turns away shorter keys.
bool decodeKey(const std::string& text, unsigned char key[SCRAM_KEY_BYTES]) {
  size_t len = 0;
  return base64Decode(text.data(), text.size(), key, SCRAM_KEY_BYTES, &len) &&
         len == SCRAM_KEY_BYTES;
}

std::string encode(const unsigned char* bytes, size_t len) {
  // Base64 makes 4 characters of every 3 bytes, so 16 bytes need 24 plus the terminator.
  char text[2 * SCRAM_MAX_SALT_BYTES + 8];
  base64Encode(bytes, len, text, sizeof text);
  return text;
}

}  // namespace

bool validUserName(const std::string& name) {
  if (name.empty() || name[0] == '#') return false;
  for (char c : name) {
    // Without the cast, bytes from 0x80 up would be negative where char is signed, and refused.
    if ((unsigned char)c <= ' ' || c == 0x7f) return false;
  }
  return true;
}

UserLineKind parseUserLine(const std::string& line, std::string* name, ScramVerifier* verifier) {
  // Indentation is skipped only for this test; an indented user line splits into an empty first
  // word and is faulty.
  size_t first = line.find_first_not_of(" \t");
  if (first == std::string::npos || line[first] == '#') return USER_LINE_NONE;
  std::vector<std::string> words = splitSpaces(line);
  if (words.size() != 6 || !validUserName(words[0]) || words[1] != SCRAM_MECHANISM) {
    return USER_LINE_FAULTY;
  }
  const std::string& rounds = words[2];
  // Eight digits at most keep strtol's result within even a 32-bit long.
  if (rounds.empty() || rounds.size() > 8 || rounds[0] == '0' ||
      rounds.find_first_not_of("0123456789") != std::string::npos) {
    return USER_LINE_FAULTY;
  }
  long iterations = strtol(rounds.c_str(), nullptr, 10);
  if (iterations < 1 || iterations > SCRAM_MAX_ITERATIONS) return USER_LINE_FAULTY;
  // Filled locally, so a faulty line leaves the caller's name and verifier untouched.
  ScramVerifier parsed{};
  parsed.iterations = (int)iterations;
  if (!base64Decode(words[3].data(), words[3].size(), parsed.salt, sizeof parsed.salt,
                    &parsed.saltLen) ||
      parsed.saltLen == 0 || !decodeKey(words[4], parsed.storedKey) ||
      !decodeKey(words[5], parsed.serverKey)) {
    return USER_LINE_FAULTY;
  }
  *name = words[0];
  *verifier = parsed;
  return USER_LINE_USER;
}

// Checks nothing itself: a name with a space would yield seven words, which parseUserLine refuses.
std::string formatUserLine(const std::string& name, const ScramVerifier& verifier) {
  return name + " " SCRAM_MECHANISM " " + std::to_string(verifier.iterations) + " " +
         encode(verifier.salt, verifier.saltLen) + " " +
         encode(verifier.storedKey, SCRAM_KEY_BYTES) + " " +
         encode(verifier.serverKey, SCRAM_KEY_BYTES) + "\n";
}
