// server/base/settings.cpp -- the settings table, the snapshot of the environment taken at
// start-up, and one reader per kind of value.
#include "server/base/settings.h"

#include <stdlib.h>

#include <string>

#include "common/port_choice.h"

constexpr SettingInfo SETTINGS_TABLE[SETTING_COUNT] = {
    {SETTING_HOME, "NORV_HOME", nullptr, KIND_TEXT, DEFAULT_INSTALL_ROOT, "installation root"},
    {SETTING_TCP_PORT, "NORV_TCP_PORT", nullptr, KIND_INTEGER, "4333", "TCP port"},
    {SETTING_BIND_ADDRESS, "NORV_BIND_ADDRESS", nullptr, KIND_TEXT, "", "address to listen on"},
    {SETTING_IO_TIMEOUT, "NORV_IO_TIMEOUT", nullptr, KIND_INTEGER, "30",
     "seconds a client may take over a packet or its queued reply"},
    {SETTING_OUTPUT_LIMIT, "NORV_OUTPUT_LIMIT", nullptr, KIND_COUNT, "1073741824",
     "bytes of replies queued for all clients together"},
    {SETTING_STATEMENT_TIMEOUT, "NORV_STATEMENT_TIMEOUT", nullptr, KIND_SECONDS, "30",
     "seconds one statement may run"},
    {SETTING_TMP_LIMIT, "NORV_TMP_LIMIT", nullptr, KIND_BYTES, "half the free space of tmp/",
     "bytes of temporary files one statement may write"},
    {SETTING_KEY_INDEX_LIMIT, "NORV_KEY_INDEX_LIMIT", nullptr, KIND_COUNT, "268435456",
     "bytes the in-memory primary-key indexes may take together"},
    {SETTING_DEBUG, "NORV_DEBUG", "TALBREN_DEBUG", KIND_LEVELS, "", "debug levels"},
    {SETTING_USER, "USER", nullptr, KIND_TEXT, DEFAULT_ADMIN_USER, "the administrator's user name"},
};

namespace {

// Row i of the table must describe SettingId i.
constexpr bool tableInOrder(const SettingInfo* table, int count) {
  for (int i = 0; i < count; ++i) {
    if (table[i].id != i) return false;
  }
  return true;
}

// What loadSettings found; every row is rewritten on each load.
struct Snapshot {
  bool loaded = false;
  bool set[SETTING_COUNT] = {};
  bool fromOlderName[SETTING_COUNT] = {};
  std::string text[SETTING_COUNT];
};

Snapshot snapshot;

const Snapshot& current() {
  if (!snapshot.loaded) loadSettings();
  return snapshot;
}

// The variable's text, or nullptr when it is unset.
const char* valueOf(SettingId id) {
  const Snapshot& s = current();
  return s.set[id] ? s.text[id].c_str() : nullptr;
}

// KIND_INTEGER: the leading decimal integer (strtol), 0 when there is none.
long readInteger(const char* text) { return strtol(text, nullptr, 10); }

// KIND_COUNT: true with *value when the whole text is one decimal number (strtoull's reading,
// so a leading minus wraps around).
bool readCount(const char* text, unsigned long long* value) {
  char* end = nullptr;
  *value = strtoull(text, &end, 10);
  return end != text && *end == '\0';
}

// KIND_BYTES: a positive byte count with an optional K, M or G suffix, or -1.
int64_t readBytes(const char* text) {
  if (!text || !*text) return -1;
  char* end = nullptr;
  double value = strtod(text, &end);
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
  if (*end != 0) return -1;
  double bytes = value * scale;
  return bytes >= 9.0e18 ? INT64_MAX : int64_t(bytes);
}

// KIND_SECONDS: positive seconds as milliseconds (at least 1), or -1.
int64_t readSeconds(const char* text) {
  if (!text || !*text) return -1;
  char* end = nullptr;
  double value = strtod(text, &end);
  if (end == text || *end != 0 || !(value > 0)) return -1;
  double ms = value * 1000.0;
  return ms >= 9.0e15 ? int64_t(9e15) : (ms < 1 ? 1 : int64_t(ms));
}

}  // namespace

static_assert(tableInOrder(SETTINGS_TABLE, SETTING_COUNT), "settings table out of id order");

void loadSettings() {
  for (const SettingInfo& info : SETTINGS_TABLE) {
    const char* text = getenv(info.name);
    bool older = text == nullptr && info.olderName != nullptr;
    if (older) text = getenv(info.olderName);
    snapshot.fromOlderName[info.id] = older && text != nullptr;
    snapshot.set[info.id] = text != nullptr;
    snapshot.text[info.id] = text != nullptr ? text : "";
  }
  snapshot.loaded = true;
}

const char* settingInstallRoot() {
  const char* text = valueOf(SETTING_HOME);
  return text != nullptr ? text : DEFAULT_INSTALL_ROOT;
}

int settingTcpPort() { return tcpPortFrom(valueOf(SETTING_TCP_PORT)); }

const char* settingBindAddress() {
  const char* text = valueOf(SETTING_BIND_ADDRESS);
  return text != nullptr && *text != '\0' ? text : nullptr;
}

int settingIoTimeoutSec() {
  const char* text = valueOf(SETTING_IO_TIMEOUT);
  if (text == nullptr) return DEFAULT_IO_TIMEOUT;
  long value = readInteger(text);
  return value > 0 && value < MAX_IO_TIMEOUT ? int(value) : DEFAULT_IO_TIMEOUT;
}

size_t settingOutputLimit() {
  const char* text = valueOf(SETTING_OUTPUT_LIMIT);
  unsigned long long value = 0;
  if (text == nullptr || text[0] == '-' || !readCount(text, &value) || value == 0) {
    return DEFAULT_OUTPUT_LIMIT;
  }
  return size_t(value);
}

int64_t settingStatementTimeoutMs() {
  int64_t ms = readSeconds(valueOf(SETTING_STATEMENT_TIMEOUT));
  return ms > 0 ? ms : DEFAULT_STATEMENT_TIMEOUT_MS;
}

int64_t settingTmpLimit() { return readBytes(valueOf(SETTING_TMP_LIMIT)); }

size_t settingKeyIndexLimit() {
  const char* text = valueOf(SETTING_KEY_INDEX_LIMIT);
  unsigned long long value = 0;
  return text != nullptr && readCount(text, &value) ? size_t(value) : DEFAULT_KEY_INDEX_LIMIT;
}

const char* settingDebugLevels(const char** variable) {
  const SettingInfo& info = SETTINGS_TABLE[SETTING_DEBUG];
  *variable = current().fromOlderName[SETTING_DEBUG] ? info.olderName : info.name;
  return valueOf(SETTING_DEBUG);
}

const char* settingAdminUser() {
  const char* text = valueOf(SETTING_USER);
  return text != nullptr ? text : DEFAULT_ADMIN_USER;
}
