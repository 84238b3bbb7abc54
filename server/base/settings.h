// server/base/settings.h -- every environment variable the server reads, in one table, read once
// at start-up.
//
// The table (settings.cpp) gives each variable its name, the kind of value it takes, its default
// and a one-line meaning; README's configuration table lists the same names (a test compares
// the two). serverMain calls loadSettings() before anything else; an accessor used before that
// loads the table itself. Nothing else in the server calls getenv. The client library and the
// tools read their own variables.
//
// Each accessor below turns its variable's text into the value the server uses, with the
// default when the variable is unset or holds no acceptable value. Adding a variable is one row
// in the table plus its accessor.
#ifndef NORV_SERVER_BASE_SETTINGS_H
#define NORV_SERVER_BASE_SETTINGS_H

#include <stddef.h>
#include <stdint.h>

// How a variable's text is read.
enum SettingKind : int {
  SETTING_TEXT,     // taken as it is
  SETTING_INTEGER,  // its leading decimal integer; what follows is ignored
  SETTING_NUMBER,   // a whole decimal number and nothing after it
  SETTING_BYTES,    // a positive number, optionally with a K, M or G suffix (powers of 1024)
  SETTING_SECONDS,  // a positive number of seconds, fractions allowed
  SETTING_LEVELS,   // names separated by ':'
};

struct SettingInfo {
  const char* name;
  const char* olderName;  // read when `name` is unset; nullptr for none
  SettingKind kind;
  const char* defaultText;  // as documented
  const char* meaning;
};

// The table, SETTINGS_COUNT rows in README's order.
extern const SettingInfo SETTINGS_TABLE[];
extern const size_t SETTINGS_COUNT;

enum {
  DEFAULT_IO_TIMEOUT = 30,  // seconds to complete a packet, the handshake or a reply's progress
  MAX_IO_TIMEOUT = 86400,   // seconds; NORV_IO_TIMEOUT must lie below it
  MAX_WORKERS = 256,        // NORV_WORKERS is held to it
  // Workers at least, by default: more than the 24 clients the default connection limit admits
  // (the administrator's connections come on top), so that a worker can stay with each client
  // between its statements (statement_pool.h).
  MIN_DEFAULT_WORKERS = 32,
};
// Default bound of all queued replies together, in bytes.
const size_t DEFAULT_OUTPUT_LIMIT = size_t(1) << 30;
// Default bound of the primary-key indexes of all tables together, in bytes.
const size_t DEFAULT_KEY_INDEX_LIMIT = size_t(256) << 20;
const int64_t DEFAULT_STATEMENT_TIMEOUT_MS = 30000;  // milliseconds
constexpr const char* DEFAULT_INSTALL_ROOT = "/public/Norv";
constexpr const char* DEFAULT_ADMIN_USER = "Norv";

// Reads every variable of the table from the environment, replacing what was read before.
// Tests that change the environment call it again before building server parts.
void loadSettings();

// True when the variable `name` of the table (or its older name) is set, even empty.
bool settingIsSet(const char* name);

// NORV_HOME, even empty; else DEFAULT_INSTALL_ROOT.
const char* settingInstallRoot();
// NORV_TCP_PORT's leading integer (held to the int range) when set, else the services database's
// "norv"/"tcp" port, else DEFAULT_TCP_PORT.
int settingTcpPort();
// NORV_BIND_ADDRESS; nullptr (every interface) when unset or empty.
const char* settingBindAddress();
// NORV_IO_TIMEOUT in seconds when its leading integer is above 0 and below MAX_IO_TIMEOUT.
int settingIoTimeoutSec();
// NORV_OUTPUT_LIMIT in bytes when it is a whole number above 0 without a minus sign.
size_t settingOutputLimit();
// NORV_STATEMENT_TIMEOUT in milliseconds (at least 1).
int64_t settingStatementTimeoutMs();
// NORV_TMP_LIMIT in bytes, or -1 when unset or not acceptable (the statement budget then takes
// half the free space of tmp/).
int64_t settingTmpLimit();
// NORV_KEY_INDEX_LIMIT in bytes when it is a whole number (0 included).
size_t settingKeyIndexLimit();
// NORV_IDLE_TIMEOUT in seconds when it is a whole number, else 0 (never drop a silent client).
long settingIdleTimeoutSec();
// NORV_WORKERS when it is a whole number of at least 1 (held to MAX_WORKERS), else the number of
// processors online, and at least MIN_DEFAULT_WORKERS.
long settingWorkers();
// NORV_MAX_CONNECTIONS when it is a whole number, else -1 (the loop's default limit).
long settingMaxConnections();
// NORV_SYNC's text, nullptr when unset (storage reads "full" and "off" and refuses the rest).
const char* settingSyncText();
// NORV_TLS_PORT's text when set and not empty (start-up checks it is a port), else nullptr.
const char* settingTlsPortText();
// NORV_TLS_CERT and NORV_TLS_KEY: the TLS port's PEM files, nullptr when unset.
const char* settingTlsCert();
const char* settingTlsKey();
// NORV_REQUIRE_PASSWORD is "1": every user must prove a password.
bool settingRequirePassword();
// The debug levels' text: NORV_DEBUG when set (even empty), else TALBREN_DEBUG, else nullptr.
// *variable names the variable read.
const char* settingDebugLevels(const char** variable);
// USER, even empty; else DEFAULT_ADMIN_USER.
const char* settingAdminUser();

#endif
