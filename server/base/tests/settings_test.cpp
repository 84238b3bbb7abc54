// server/base/tests/settings_test.cpp -- how each variable's text is read, and README's
// configuration table against the settings table.
#include "server/base/settings.h"

#include <gtest/gtest.h>
#include <limits.h>
#include <stdlib.h>

#include <fstream>
#include <set>
#include <string>

namespace {

// The value the server takes for `id`, as text.
std::string valueShown(SettingId id) {
  const char* variable = nullptr;
  const char* text = nullptr;
  switch (id) {
    case SETTING_HOME:
      return settingInstallRoot();
    case SETTING_TCP_PORT:
      return std::to_string(settingTcpPort());
    case SETTING_BIND_ADDRESS:
      text = settingBindAddress();
      return text != nullptr ? text : "(every interface)";
    case SETTING_IO_TIMEOUT:
      return std::to_string(settingIoTimeoutSec());
    case SETTING_OUTPUT_LIMIT:
      return std::to_string(settingOutputLimit());
    case SETTING_STATEMENT_TIMEOUT:
      return std::to_string(settingStatementTimeoutMs());
    case SETTING_TMP_LIMIT:
      return std::to_string(settingTmpLimit());
    case SETTING_KEY_INDEX_LIMIT:
      return std::to_string(settingKeyIndexLimit());
    case SETTING_DEBUG:
      text = settingDebugLevels(&variable);
      return text != nullptr ? std::string(variable) + "=" + text : "(off)";
    case SETTING_USER:
      return settingAdminUser();
    case SETTING_COUNT:
      break;
  }
  return "?";
}

void clearEnvironment() {
  for (const SettingInfo& info : SETTINGS_TABLE) {
    unsetenv(info.name);
    if (info.olderName != nullptr) unsetenv(info.olderName);
  }
}

// Every value accepted keeps the meaning it has always had: leading integers where the server
// always took them, whole numbers elsewhere, and the default for anything else.
TEST(SettingsTest, ValuesAsTheServerReadsThem) {
  static const struct {
    SettingId id;
    const char* value;  // nullptr: unset
    std::string want;
  } kCases[] = {
      {SETTING_HOME, nullptr, "/public/Norv"},
      {SETTING_HOME, "", ""},
      {SETTING_TCP_PORT, "4444x", "4444"},
      {SETTING_TCP_PORT, "abc", "0"},
      {SETTING_TCP_PORT, "99999999999", std::to_string(INT_MAX)},
      {SETTING_BIND_ADDRESS, "", "(every interface)"},
      {SETTING_BIND_ADDRESS, "127.0.0.1", "127.0.0.1"},
      {SETTING_IO_TIMEOUT, nullptr, "30"},
      {SETTING_IO_TIMEOUT, "5s", "5"},
      {SETTING_IO_TIMEOUT, "86399", "86399"},
      {SETTING_IO_TIMEOUT, "86400", "30"},
      {SETTING_IO_TIMEOUT, "0", "30"},
      {SETTING_OUTPUT_LIMIT, nullptr, "1073741824"},
      {SETTING_OUTPUT_LIMIT, "100", "100"},
      {SETTING_OUTPUT_LIMIT, "0", "1073741824"},
      {SETTING_OUTPUT_LIMIT, "-5", "1073741824"},
      {SETTING_OUTPUT_LIMIT, "10x", "1073741824"},
      {SETTING_STATEMENT_TIMEOUT, nullptr, "30000"},
      {SETTING_STATEMENT_TIMEOUT, "0.5", "500"},
      {SETTING_STATEMENT_TIMEOUT, "0.0001", "1"},
      {SETTING_STATEMENT_TIMEOUT, "2s", "30000"},
      {SETTING_STATEMENT_TIMEOUT, "-1", "30000"},
      {SETTING_TMP_LIMIT, nullptr, "-1"},
      {SETTING_TMP_LIMIT, "2000", "2000"},
      {SETTING_TMP_LIMIT, "2k", "2048"},
      {SETTING_TMP_LIMIT, "1.5M", "1572864"},
      {SETTING_TMP_LIMIT, "2KB", "-1"},
      {SETTING_TMP_LIMIT, "0", "-1"},
      {SETTING_KEY_INDEX_LIMIT, nullptr, "268435456"},
      {SETTING_KEY_INDEX_LIMIT, "0", "0"},
      {SETTING_KEY_INDEX_LIMIT, "", "268435456"},
      {SETTING_KEY_INDEX_LIMIT, "12k", "268435456"},
      {SETTING_DEBUG, nullptr, "(off)"},
      {SETTING_DEBUG, "", "NORV_DEBUG="},
      {SETTING_USER, nullptr, "Norv"},
      {SETTING_USER, "clerk", "clerk"},
  };
  for (const auto& c : kCases) {
    const char* name = SETTINGS_TABLE[c.id].name;
    SCOPED_TRACE(std::string(name) + "=" + (c.value != nullptr ? c.value : "(unset)"));
    clearEnvironment();
    if (c.value != nullptr) setenv(name, c.value, 1);
    loadSettings();
    EXPECT_EQ(c.want, valueShown(c.id));
  }
  // The snapshot is taken once: a later change of the environment shows only after a reload.
  clearEnvironment();
  setenv("TALBREN_DEBUG", "key", 1);
  loadSettings();
  setenv("NORV_DEBUG", "error", 1);
  EXPECT_EQ("TALBREN_DEBUG=key", valueShown(SETTING_DEBUG));
  clearEnvironment();
  loadSettings();
}

// README's configuration table names exactly the variables of the settings table.
TEST(SettingsTest, ReadmeListsEveryVariable) {
  std::ifstream in(NORV_README_PATH);
  ASSERT_TRUE(in) << NORV_README_PATH;
  std::set<std::string> documented;
  std::string line;
  bool inSection = false;
  while (std::getline(in, line)) {
    if (line.rfind("#", 0) == 0) inSection = line == "## Configuration";
    if (!inSection || line.rfind("| `", 0) != 0) continue;
    size_t end = line.find('`', 3);
    ASSERT_NE(end, std::string::npos) << line;
    documented.insert(line.substr(3, end - 3));
  }
  std::set<std::string> table;
  for (const SettingInfo& info : SETTINGS_TABLE) table.insert(info.name);
  EXPECT_EQ(table, documented);
}

}  // namespace
