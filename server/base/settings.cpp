// server/base/settings.cpp -- the settings table, the snapshot of the environment taken at
// start-up, and one reader per kind of value.
#include "server/base/settings.h"

#include <assert.h>
#include <limits.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "common/port_choice.h"
#include "server/base/platform.h"

// Copies the environment into a snapshot, one slot per table row, and answers each accessor from
// that copy. An accessor looks its variable up by name through valueOf, hands the text to a reader
// where it needs a number, and falls back to its own default. The table's kind and default columns
// steer none of this, so a new default has to be entered both here and in the constant or
// accessor. A change to the environment shows only after the next loadSettings call, which also
// replaces the text behind pointers returned earlier.
constexpr SettingInfo SETTINGS_TABLE[] = {
    {"NORV_HOME", nullptr, SETTING_TEXT, DEFAULT_INSTALL_ROOT, "installation root"},
    {"NORV_TCP_PORT", nullptr, SETTING_INTEGER, "4333", "TCP port"},
    {"NORV_BIND_ADDRESS", nullptr, SETTING_TEXT,
     "127.0.0.1 without a rule file, else every interface", "address to listen on"},
    {"NORV_REQUIRE_PASSWORD", nullptr, SETTING_TEXT, "0",
     "1: every user must be listed in norv.users and prove a password"},
    {"NORV_TLS_PORT", nullptr, SETTING_NUMBER, "",
     "TCP port of the TLS listener (none when unset)"},
    {"NORV_TLS_CERT", nullptr, SETTING_TEXT, "", "the TLS port's certificate chain (PEM file)"},
    {"NORV_TLS_KEY", nullptr, SETTING_TEXT, "", "the TLS port's private key (PEM file)"},
    {"NORV_IO_TIMEOUT", nullptr, SETTING_INTEGER, "30",
     "seconds a client may take over a packet or its queued reply"},
    {"NORV_IDLE_TIMEOUT", nullptr, SETTING_NUMBER, "0",
     "seconds a client may send nothing before it is dropped, 0 for never"},
    {"NORV_MAX_CONNECTIONS", nullptr, SETTING_NUMBER, "24", "clients served at once"},
    {"NORV_OUTPUT_LIMIT", nullptr, SETTING_NUMBER, "1073741824",
     "bytes of replies queued for all clients together"},
    {"NORV_STATEMENT_TIMEOUT", nullptr, SETTING_SECONDS, "30", "seconds one statement may run"},
    {"NORV_TMP_LIMIT", nullptr, SETTING_BYTES, "half the free space of tmp/",
     "bytes of temporary files one statement may write"},
    {"NORV_SYNC", nullptr, SETTING_TEXT, "full",
     "full: a success is sent once the statement is on stable storage; off: no syncs"},
    {"NORV_KEY_INDEX_LIMIT", nullptr, SETTING_NUMBER, "268435456",
     "bytes the in-memory primary-key indexes may take together"},
    {"NORV_WORKERS", nullptr, SETTING_NUMBER, "the number of processors, at least 32",
     "threads that run statements"},
    {"NORV_DEBUG", "TALBREN_DEBUG", SETTING_LEVELS, "", "debug levels separated by \":\""},
    {"USER", nullptr, SETTING_TEXT, DEFAULT_ADMIN_USER, "the administrator's user name"},
};
constexpr size_t SETTINGS_COUNT = sizeof SETTINGS_TABLE / sizeof SETTINGS_TABLE[0];

namespace {

// What loadSettings found; every row is rewritten on each load.
struct Snapshot {
  bool loaded = false;
  // Tells an unset variable from an empty one, since text is "" for both.
  bool set[SETTINGS_COUNT] = {};
  bool fromOlderName[SETTINGS_COUNT] = {};
  // Own copies, because a later setenv may invalidate what getenv returned.
  std::string text[SETTINGS_COUNT];
};

Snapshot snapshot;

const Snapshot& current() {
  if (!snapshot.loaded) loadSettings();
  return snapshot;
}

// The table's row of the variable `name` (SETTINGS_COUNT for a name not in it, which is our bug).
size_t rowOf(const char* name) {
  size_t row = 0;
  while (row < SETTINGS_COUNT && strcmp(SETTINGS_TABLE[row].name, name) != 0) ++row;
  assert(row < SETTINGS_COUNT);
  return row;
}

// The text of the variable `name` (or of its older name), or nullptr when it is unset.
const char* valueOf(const char* name) {
  const Snapshot& s = current();
  size_t row = rowOf(name);
  return row < SETTINGS_COUNT && s.set[row] ? s.text[row].c_str() : nullptr;
}

// SETTING_INTEGER: the leading decimal integer (strtol), 0 when there is none.
long readInteger(const char* text) { return strtol(text, nullptr, 10); }

// SETTING_NUMBER: true with *value when the whole text is one decimal number (strtoull's reading,
// so a leading minus wraps around).
bool readCount(const char* text, unsigned long long* value) {
  char* end = nullptr;
  *value = strtoull(text, &end, 10);
  return end != text && *end == '\0';
}

// SETTING_BYTES: a positive byte count with an optional K, M or G suffix, or -1.
int64_t readBytes(const char* text) {
  if (!text || !*text) return -1;
  char* end = nullptr;
  double value = strtod(text, &end);
  // Written as a negation so that NaN, which strtod accepts, is refused too.
  if (end == text || !(value > 0)) return -1;
  double scale = 1;
  switch (*end) {
    case 'k':
    case 'K':
      scale = 1024.0;
      end++;
      break;
    case 'm':
    case 'M':
      scale = 1024.0 * 1024;
      end++;
      break;
    case 'g':
    case 'G':
      scale = 1024.0 * 1024 * 1024;
      end++;
      break;
    default:
      break;
  }
  // One suffix letter is all that may follow: "1.5K" gives 1536, "5KB" gives -1.
  if (*end != 0) return -1;
  double bytes = value * scale;
  // The bound lies just below 2^63, about 9.22e18, because converting a double beyond the range of
  // int64_t is undefined.
  return bytes >= 9.0e18 ? INT64_MAX : int64_t(bytes);
}

// SETTING_SECONDS: positive seconds as milliseconds (at least 1), or -1.
int64_t readSeconds(const char* text) {
  if (!text || !*text) return -1;
  char* end = nullptr;
  double value = strtod(text, &end);
  if (end == text || *end != 0 || !(value > 0)) return -1;
  double ms = value * 1000.0;
  // "1.5" gives 1500 and "0.0004" gives 1, since a result of 0 would look like a refusal to
  // settingStatementTimeoutMs. The cap keeps the conversion within int64_t and leaves room for
  // adding the current time to form a deadline.
  return ms >= 9.0e15 ? int64_t(9e15) : (ms < 1 ? 1 : int64_t(ms));
}

// SETTING_NUMBER read strictly: the whole text one decimal number starting with a digit (no
// sign, no blank) that fits a long, else `fallback`.
long wholeNumberOr(const char* name, long fallback) {
  const char* text = valueOf(name);
  unsigned long long value = 0;
  // The digit test comes first because strtoull skips blanks and takes a sign, reading "-1" as its
  // largest value.
  if (text == nullptr || *text < '0' || *text > '9' || !readCount(text, &value)) return fallback;
  // strtoull returns its largest value on overflow, so a number too long for it ends in the
  // fallback as well.
  return value <= (unsigned long long)LONG_MAX ? long(value) : fallback;
}

}  // namespace

void loadSettings() {
  for (size_t row = 0; row < SETTINGS_COUNT; ++row) {
    const SettingInfo& info = SETTINGS_TABLE[row];
    const char* text = getenv(info.name);
    // An empty newer variable still counts as set and hides the older one.
    bool older = text == nullptr && info.olderName != nullptr;
    if (older) text = getenv(info.olderName);
    // Stays false when neither name is set, so settingDebugLevels then reports the newer name.
    snapshot.fromOlderName[row] = older && text != nullptr;
    snapshot.set[row] = text != nullptr;
    snapshot.text[row] = text != nullptr ? text : "";
  }
  snapshot.loaded = true;
}

bool settingIsSet(const char* name) { return valueOf(name) != nullptr; }

const char* settingInstallRoot() {
  const char* text = valueOf("NORV_HOME");
  return text != nullptr ? text : DEFAULT_INSTALL_ROOT;
}

int settingTcpPort() { return tcpPortFrom(valueOf("NORV_TCP_PORT")); }

const char* settingBindAddress() {
  const char* text = valueOf("NORV_BIND_ADDRESS");
  return text != nullptr && *text != '\0' ? text : nullptr;
}

int settingIoTimeoutSec() {
  const char* text = valueOf("NORV_IO_TIMEOUT");
  if (text == nullptr) return DEFAULT_IO_TIMEOUT;
  long value = readInteger(text);
  // Text without a leading number reads as 0 and takes the default, as does 86400 itself; "45s"
  // gives 45.
  return value > 0 && value < MAX_IO_TIMEOUT ? int(value) : DEFAULT_IO_TIMEOUT;
}

size_t settingOutputLimit() {
  const char* text = valueOf("NORV_OUTPUT_LIMIT");
  unsigned long long value = 0;
  // readCount would wrap "-5" to a huge count, so that minus is caught before the call; 0 takes
  // the default too.
  if (text == nullptr || text[0] == '-' || !readCount(text, &value) || value == 0) {
    return DEFAULT_OUTPUT_LIMIT;
  }
  return size_t(value);
}

int64_t settingStatementTimeoutMs() {
  int64_t ms = readSeconds(valueOf("NORV_STATEMENT_TIMEOUT"));
  // readSeconds answers -1 for null as well, so unset, unreadable and "0" all end in the 30-second
  // default.
  return ms > 0 ? ms : DEFAULT_STATEMENT_TIMEOUT_MS;
}

// The -1 is passed on as it is: statementBudgetStart stores it, and the statement's first charge
// then looks up the free space.
int64_t settingTmpLimit() { return readBytes(valueOf("NORV_TMP_LIMIT")); }

size_t settingKeyIndexLimit() {
  const char* text = valueOf("NORV_KEY_INDEX_LIMIT");
  unsigned long long value = 0;
  return text != nullptr && readCount(text, &value) ? size_t(value) : DEFAULT_KEY_INDEX_LIMIT;
}

long settingIdleTimeoutSec() { return wholeNumberOr("NORV_IDLE_TIMEOUT", 0); }

long settingWorkers() {
  long fallback = processorCount();
  // Raised before the variable is read, so the minimum applies to the default alone: with 8
  // processors an unset variable gives 32, while "4" gives 4.
  if (fallback < long(MIN_DEFAULT_WORKERS)) fallback = MIN_DEFAULT_WORKERS;
  long count = wholeNumberOr("NORV_WORKERS", fallback);
  if (count < 1) count = fallback;
  // Applied last, so it also holds a default taken from more than 256 processors.
  return count < long(MAX_WORKERS) ? count : long(MAX_WORKERS);
}

// -1 stands apart from every value that can be read, 0 included.
long settingMaxConnections() { return wholeNumberOr("NORV_MAX_CONNECTIONS", -1); }

const char* settingSyncText() { return valueOf("NORV_SYNC"); }

const char* settingTlsPortText() {
  const char* text = valueOf("NORV_TLS_PORT");
  return text != nullptr && *text != '\0' ? text : nullptr;
}

const char* settingTlsCert() { return valueOf("NORV_TLS_CERT"); }

const char* settingTlsKey() { return valueOf("NORV_TLS_KEY"); }

bool settingRequirePassword() {
  const char* text = valueOf("NORV_REQUIRE_PASSWORD");
  return text != nullptr && strcmp(text, "1") == 0;
}

// *variable is written even when nullptr is returned, so it must point to a real pointer.
const char* settingDebugLevels(const char** variable) {
  const SettingInfo& info = SETTINGS_TABLE[rowOf("NORV_DEBUG")];
  *variable = current().fromOlderName[rowOf("NORV_DEBUG")] ? info.olderName : info.name;
  return valueOf("NORV_DEBUG");
}

const char* settingAdminUser() {
  const char* text = valueOf("USER");
  return text != nullptr ? text : DEFAULT_ADMIN_USER;
}
