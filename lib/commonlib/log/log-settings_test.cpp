/*
 * Checks how registry values become the logger's level and size limit. The tests write values
 * under the general logging key or a subkey named after a program, point the log location at a
 * file, then read the settings directly or log through a writer from the factory. The file name
 * without its last extension picks the program's subkey, so "app.exe.log" reads "app.exe". Values
 * must be in place before the settings or writer are made, since later changes show only after
 * ReloadSettings.
 */
#include "commonlib/log/log-settings.h"

#include <gtest/gtest.h>

#include <array>
#include <optional>

#include "commonlib/log/testing/log-test-fixture.h"
#include "platform/registry/registry.h"

namespace ob_log::testing {
namespace {

const std::wstring kGeneral = kLoggingKey;

class LogSettingsTest : public LogTest {
 protected:
  void TearDown() override {
    SetLogLocation(nullptr);
    LogTest::TearDown();
  }
};

// Creates the key or opens an existing one, so several values can be put under one key. A failed
// ASSERT_EQ leaves only this helper; the calling test goes on.
void SetValue(const std::wstring& key, const wchar_t* name, DWORD type, const std::string& bytes) {
  HKEY k = nullptr;
  ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, key.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS,
                            nullptr, &k, nullptr),
            ERROR_SUCCESS);
  EXPECT_EQ(RegSetValueExW(k, name, 0, type, reinterpret_cast<const BYTE*>(bytes.data()),
                           static_cast<DWORD>(bytes.size())),
            ERROR_SUCCESS);
  RegCloseKey(k);
}

void SetDword(const std::wstring& key, const wchar_t* name, DWORD value) {
  // The explicit length keeps the zero bytes: 5 is stored as 05 00 00 00, which a plain C string
  // would cut after one byte.
  SetValue(key, name, REG_DWORD, std::string(reinterpret_cast<const char*>(&value), sizeof value));
}

void DeleteValue(const std::wstring& key, const wchar_t* name) {
  HKEY k = nullptr;
  ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, key.c_str(), 0, KEY_ALL_ACCESS, &k), ERROR_SUCCESS);
  EXPECT_EQ(RegDeleteValueW(k, name), ERROR_SUCCESS);
  RegCloseKey(k);
}

TEST_F(LogSettingsTest, GeneralAndPerLogValues) {
  struct Value {
    const wchar_t* key;  // appended to the general key; "" is the general key itself
    const wchar_t* name;
    DWORD type;
    DWORD data;
  };
  struct Case {
    std::vector<Value> values;
    int level;
    std::uint32_t maxSize;
    int otherLevel;  // the level of another program's log
  };
  // The defaults are level 2 and 0x3200000 bytes (50 MiB). A program's value beats the general one
  // for each setting separately, a size of 0 is kept as given, and 0xFFFFFFFF reads as level -1.
  // Values not of type REG_DWORD are ignored, and "app.exe.extra" does not match "app.exe".
  const auto cases = std::to_array<Case>({
      {{}, 2, 0x3200000, 2},
      {{{L"", L"LoggingLevel", REG_DWORD, 5}}, 5, 0x3200000, 5},
      {{{L"", L"LoggingLevel", REG_DWORD, 5}, {L"app.exe", L"LoggingLevel", REG_DWORD, 1}}, 1, 0x3200000, 5},
      {{{L"app.exe", L"LoggingLevel", REG_DWORD, 4}, {L"", L"MaxLogSize", REG_DWORD, 100}}, 4, 100, 2},
      {{{L"", L"MaxLogSize", REG_DWORD, 100}, {L"app.exe", L"MaxLogSize", REG_DWORD, 0}}, 2, 0, 2},
      {{{L"", L"LoggingLevel", REG_DWORD, 0xFFFFFFFF}}, -1, 0x3200000, -1},
      {{{L"", L"LoggingLevel", REG_BINARY, 5}, {L"app.exe", L"MaxLogSize", REG_SZ, 7}}, 2, 0x3200000, 2},
      {{{L"app.exe.extra", L"LoggingLevel", REG_DWORD, 5}}, 2, 0x3200000, 2},
  });
  for (std::size_t i = 0; i < cases.size(); ++i) {
    // A fresh machine for every row.
    const ob_test::CMachineRoot machine(Root() / ("machine" + std::to_string(i)));
    for (const Value& v : cases[i].values) {
      // All four bytes are written whatever the type, so the wrong-type rows differ from valid
      // ones in type alone.
      SetValue(kGeneral + v.key, v.name, v.type, std::string(reinterpret_cast<const char*>(&v.data), sizeof v.data));
    }
    SetLogFile((Root() / "app.exe.log").wstring());
    const CRegistryLogSettings settings(GetLogLocation());
    EXPECT_EQ(settings.LoggingLevel(), cases[i].level) << "row " << i;
    EXPECT_EQ(settings.MaxLogSize(), cases[i].maxSize) << "row " << i;
    SetLogFile((Root() / "other.exe.log").wstring());
    EXPECT_EQ(CRegistryLogSettings(GetLogLocation()).LoggingLevel(), cases[i].otherLevel) << "row " << i;
  }
}

TEST_F(LogSettingsTest, ModuleKeyOverridesForThisProgramOnly) {
  SetDword(kGeneral, L"LoggingLevel", 5);
  SetDword(kGeneral + L"app.exe", L"LoggingLevel", 1);
  const fs::path folder = Root() / "logs";
  for (const char* name : {"app.exe", "other.exe"}) {
    SetLogFile((folder / (std::string(name) + ".log")).wstring());
    // The factory takes the log location when it makes the writer, so SetLogFile has to come
    // first.
    SetLogWriter(GetWriterFactory()->CreateWriter());
    Error("error");
    Warning("warning");
    Debug("debug");
  }
  const auto app = SplitLines(ReadFile(folder / "app.exe.log"));
  ASSERT_EQ(app.size(), 1u);
  EXPECT_EQ(Body(app[0]), "ERROR  : error");
  EXPECT_EQ(SplitLines(ReadFile(folder / "other.exe.log")).size(), 3u);
}

TEST_F(LogSettingsTest, ReloadReadsAgainAndKeepsDeletedValues) {
  const std::wstring moduleKey = kGeneral + L"app.exe";
  SetDword(moduleKey, L"LoggingLevel", 1);
  SetDword(moduleKey, L"MaxLogSize", 1000);
  const fs::path folder = Root() / "logs";
  SetLogFile((folder / "app.exe.log").wstring());
  SetLogWriter(GetWriterFactory()->CreateWriter());

  // The writer already holds level 1, so the next Info line (level 3) is dropped until the reload.
  SetDword(moduleKey, L"LoggingLevel", 3);
  Info("before reload");
  ReloadSettings();
  Info("after reload");
  // A deleted value keeps the value last read, not the default.
  DeleteValue(moduleKey, L"LoggingLevel");
  ReloadSettings();
  // Falling back to the default level 2 would drop this line; its presence shows that 3 was kept.
  Info("after deletion");

  const auto lines = SplitLines(ReadFile(folder / "app.exe.log"));
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(Body(lines[0]), "INFO   : after reload");
  EXPECT_EQ(Body(lines[1]), "INFO   : after deletion");
}

}  // namespace
}  // namespace ob_log::testing
