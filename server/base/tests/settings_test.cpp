// server/base/tests/settings_test.cpp -- how each variable's text is read, and README's
// configuration table against the settings table.
#include "server/base/settings.h"

#include <gtest/gtest.h>
#include <limits.h>
#include <stdlib.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <set>
#include <string>

#include "server/base/platform.h"

namespace {

// The value the server takes for the variable `name`, as text.
std::string valueShown(const std::string& name) {
  const char* variable = nullptr;
  const char* text = nullptr;
  if (name == "NORV_HOME") return settingInstallRoot();
  if (name == "NORV_TCP_PORT") return std::to_string(settingTcpPort());
  // A null address means every interface and gets a text of its own, since a std::string can't be
  // made from a null pointer.
  if (name == "NORV_BIND_ADDRESS") {
    text = settingBindAddress();
    return text != nullptr ? text : "(every interface)";
  }
  if (name == "NORV_IO_TIMEOUT") return std::to_string(settingIoTimeoutSec());
  if (name == "NORV_IDLE_TIMEOUT") return std::to_string(settingIdleTimeoutSec());
  if (name == "NORV_MAX_CONNECTIONS") return std::to_string(settingMaxConnections());
  if (name == "NORV_OUTPUT_LIMIT") return std::to_string(settingOutputLimit());
  if (name == "NORV_STATEMENT_TIMEOUT") return std::to_string(settingStatementTimeoutMs());
  if (name == "NORV_TMP_LIMIT") return std::to_string(settingTmpLimit());
  if (name == "NORV_KEY_INDEX_LIMIT") return std::to_string(settingKeyIndexLimit());
  if (name == "NORV_WORKERS") return std::to_string(settingWorkers());
  // The getter also reports which variable the text came from, so a value taken from the older
  // name can be told from one under the newer name. The variable is read only when there is a
  // text.
  if (name == "NORV_DEBUG") {
    text = settingDebugLevels(&variable);
    return text != nullptr ? std::string(variable) + "=" + text : "(off)";
  }
  if (name == "USER") return settingAdminUser();
  return "(not in the table)";
}

// The older names go too, or a value left under one of them in the caller's shell could pass for
// the default. The getters don't show the change until loadSettings runs again.
void clearEnvironment() {
  for (size_t row = 0; row < SETTINGS_COUNT; ++row) {
    unsetenv(SETTINGS_TABLE[row].name);
    if (SETTINGS_TABLE[row].olderName != nullptr) unsetenv(SETTINGS_TABLE[row].olderName);
  }
}

// Every value accepted keeps the meaning it has always had: leading integers where the server
// always took them, whole numbers elsewhere, and the default for anything else.
TEST(SettingsTest, ValuesAsTheServerReadsThem) {
  // The expected NORV_WORKERS default depends on the machine running the test: its processor
  // count, or MIN_DEFAULT_WORKERS when it has fewer.
  const std::string processors = std::to_string(
      processorCount() > long(MIN_DEFAULT_WORKERS) ? processorCount() : long(MIN_DEFAULT_WORKERS));
  // Unset, empty and malformed texts have separate rows because the variables treat them
  // differently: 5s is 5 for NORV_IO_TIMEOUT, but NORV_IDLE_TIMEOUT falls back to 0.
  // NORV_STATEMENT_TIMEOUT is given in seconds and shown in milliseconds, so 0.5 is 500, and
  // 0.0001, a tenth of a millisecond, becomes 1 and not 0. Size suffixes count in powers of 1024:
  // 1.5M is 1.5 * 1048576 = 1572864.
  const struct {
    const char* name;
    const char* value;  // nullptr: unset
    std::string want;
  } kCases[] = {
      {"NORV_HOME", nullptr, "/public/Norv"},
      {"NORV_HOME", "", ""},
      {"NORV_TCP_PORT", "4444x", "4444"},
      {"NORV_TCP_PORT", "abc", "0"},
      {"NORV_TCP_PORT", "99999999999", std::to_string(INT_MAX)},
      {"NORV_BIND_ADDRESS", "", "(every interface)"},
      {"NORV_BIND_ADDRESS", "127.0.0.1", "127.0.0.1"},
      {"NORV_IO_TIMEOUT", nullptr, "30"},
      {"NORV_IO_TIMEOUT", "5s", "5"},
      {"NORV_IO_TIMEOUT", "86399", "86399"},
      {"NORV_IO_TIMEOUT", "86400", "30"},
      {"NORV_IO_TIMEOUT", "0", "30"},
      {"NORV_IDLE_TIMEOUT", nullptr, "0"},
      {"NORV_IDLE_TIMEOUT", "600", "600"},
      {"NORV_IDLE_TIMEOUT", "5s", "0"},
      {"NORV_IDLE_TIMEOUT", "-1", "0"},
      {"NORV_IDLE_TIMEOUT", " 5", "0"},
      {"NORV_MAX_CONNECTIONS", nullptr, "-1"},  // -1: the loop's 24
      {"NORV_MAX_CONNECTIONS", "100", "100"},
      {"NORV_MAX_CONNECTIONS", "+100", "-1"},
      {"NORV_MAX_CONNECTIONS", "99999999999999999999", "-1"},
      {"NORV_OUTPUT_LIMIT", nullptr, "1073741824"},
      {"NORV_OUTPUT_LIMIT", "100", "100"},
      {"NORV_OUTPUT_LIMIT", "0", "1073741824"},
      {"NORV_OUTPUT_LIMIT", "-5", "1073741824"},
      {"NORV_OUTPUT_LIMIT", "10x", "1073741824"},
      {"NORV_STATEMENT_TIMEOUT", nullptr, "30000"},
      {"NORV_STATEMENT_TIMEOUT", "0.5", "500"},
      {"NORV_STATEMENT_TIMEOUT", "0.0001", "1"},
      {"NORV_STATEMENT_TIMEOUT", "2s", "30000"},
      {"NORV_STATEMENT_TIMEOUT", "-1", "30000"},
      {"NORV_TMP_LIMIT", nullptr, "-1"},
      {"NORV_TMP_LIMIT", "2000", "2000"},
      {"NORV_TMP_LIMIT", "2k", "2048"},
      {"NORV_TMP_LIMIT", "1.5M", "1572864"},
      {"NORV_TMP_LIMIT", "2KB", "-1"},
      {"NORV_TMP_LIMIT", "0", "-1"},
      {"NORV_KEY_INDEX_LIMIT", nullptr, "268435456"},
      {"NORV_KEY_INDEX_LIMIT", "0", "0"},
      {"NORV_KEY_INDEX_LIMIT", "", "268435456"},
      {"NORV_KEY_INDEX_LIMIT", "12k", "268435456"},
      {"NORV_WORKERS", nullptr, processors.c_str()},
      {"NORV_WORKERS", "4", "4"},
      {"NORV_WORKERS", "0", processors.c_str()},
      {"NORV_WORKERS", "4x", processors.c_str()},
      {"NORV_WORKERS", "100000", "256"},
      {"NORV_DEBUG", nullptr, "(off)"},
      {"NORV_DEBUG", "", "NORV_DEBUG="},
      {"USER", nullptr, "Norv"},
      {"USER", "clerk", "clerk"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(std::string(c.name) + "=" + (c.value != nullptr ? c.value : "(unset)"));
    // The environment outlives a row, so each row starts with nothing set. loadSettings has to
    // come after setenv, because the getters answer from the snapshot it takes.
    clearEnvironment();
    if (c.value != nullptr) setenv(c.name, c.value, 1);
    loadSettings();
    EXPECT_EQ(c.want, valueShown(c.name));
  }
  // The snapshot is taken once: a later change of the environment shows only after a reload.
  clearEnvironment();
  // With NORV_DEBUG unset the older name supplies the levels, and the expected text says so by
  // naming it.
  setenv("TALBREN_DEBUG", "key", 1);
  loadSettings();
  setenv("NORV_DEBUG", "error", 1);
  EXPECT_EQ("TALBREN_DEBUG=key", valueShown("NORV_DEBUG"));
  // Environment and snapshot belong to the whole process, so both are put back to the defaults for
  // whatever test runs next.
  clearEnvironment();
  loadSettings();
}

// README's configuration table names exactly the variables of the settings table, each with
// the table's default ("default <value>" or "default: <value>", backquotes aside).
TEST(SettingsTest, ReadmeListsEveryVariable) {
  std::ifstream in(NORV_README_PATH);
  ASSERT_TRUE(in) << NORV_README_PATH;
  std::set<std::string> documented;
  std::map<std::string, std::string> rows;
  std::string line;
  bool inSection = false;
  while (std::getline(in, line)) {
    // Any line starting with # ends the section, a deeper heading such as ### included; only the
    // exact text opens it.
    if (line.rfind("#", 0) == 0) inSection = line == "## Configuration";
    if (!inSection || line.rfind("| `", 0) != 0) continue;
    // The search starts at 3, past the bar, the blank and the opening backquote. For NORV_WORKERS
    // the closing one is at 15, so the name is 15 - 3 = 12 characters.
    size_t end = line.find('`', 3);
    ASSERT_NE(end, std::string::npos) << line;
    std::string name = line.substr(3, end - 3);
    documented.insert(name);
    // This waits until the name is cut out, which needs the backquotes. Without them a default
    // reads the same whether the README quotes it or not.
    line.erase(std::remove(line.begin(), line.end(), '`'), line.end());
    rows[name] = line;
  }
  std::set<std::string> table;
  for (size_t row = 0; row < SETTINGS_COUNT; ++row) {
    const SettingInfo& info = SETTINGS_TABLE[row];
    table.insert(info.name);
    // An empty default leaves no text to look for, and a variable without a row is reported by the
    // set comparison at the end.
    if (*info.defaultText == '\0' || rows.count(info.name) == 0) continue;
    const std::string& text = rows[info.name];
    EXPECT_TRUE(text.find(std::string("default ") + info.defaultText) != std::string::npos ||
                text.find(std::string("default: ") + info.defaultText) != std::string::npos)
        << info.name << " defaults to \"" << info.defaultText << "\"; README says: " << text;
  }
  // Fails in both directions: for a setting the README leaves out and for a documented name that
  // the table lacks.
  EXPECT_EQ(table, documented);
}

}  // namespace
