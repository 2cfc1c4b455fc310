/*
 * Checks which name and folder each kind of log location yields, and that settings copy them at
 * construction. The tests act through the module-wide setters and getters, so the held location is
 * state shared between tests and has to be reset.
 */
#include "commonlib/log/log-location.h"

#include <gtest/gtest.h>

#include <array>
#include <functional>

#include "commonlib/error.h"
#include "commonlib/log/log-settings.h"
#include "commonlib/log/testing/log-test-fixture.h"

namespace ob_log::testing {
namespace {

class LogLocationTest : public LogTest {
 protected:
  void TearDown() override {
    // Holding null makes the holder build its default on the next read, so no location leaks into
    // the next test.
    SetLogLocation(nullptr);
    ::unsetenv("APPDATA");
    LogTest::TearDown();
  }
};

TEST_F(LogLocationTest, LocationsNameAndFolder) {
  // The expected values come from the link to the running program, not from the code under test.
  const fs::path exe = fs::read_symlink("/proc/self/exe");
  const std::wstring exeName = exe.filename().wstring();
  const std::wstring exeFolder = exe.parent_path().wstring();
  ::setenv("APPDATA", (Root() / "roaming").c_str(), 1);
  struct Case {
    std::function<void()> set;
    std::wstring name;
    std::wstring folder;
  };
  // The rows under exeFolder hold only while the test program does not run from an installed
  // folder, where LogFolderOf would choose the machine's log folder.
  const auto cases = std::to_array<Case>({
      {[] {}, exeName, exeFolder + L"/Logs"},
      {[] { SetLogFolder(L"Logs", L""); }, exeName, exeFolder + L"/Logs"},
      {[] { SetLogFolder(L"Logs", L"A"); }, exeName + L".A", exeFolder + L"/Logs"},
      {[] { SetLogFolder(L"x/y", L""); }, exeName, exeFolder + L"/x/y"},
      {[] { SetLogFile(L"/x/app.txt"); }, L"app", L"/x"},
      {[] { SetLogFile(L"/x/app.exe.log"); }, L"app.exe", L"/x"},
      {[] { SetLogFile(L"/x/\u0436\u0443\u0440\u043d\u0430\u043b.log"); }, L"\u0436\u0443\u0440\u043d\u0430\u043b", L"/x"},
      {[&] { SetLogFolderInAppData(L"Kelvo"); }, exeName, (Root() / "roaming" / "Kelvo").wstring()},
      {[] { SetLogFolderBesideModule(L"Logs"); }, exeName, exeFolder + L"/Logs"},
  });
  for (std::size_t i = 0; i < cases.size(); ++i) {
    // Row 0 sets nothing, so it sees the default only because of this reset.
    SetLogLocation(nullptr);
    cases[i].set();
    EXPECT_EQ(GetLogName(), cases[i].name) << "row " << i;
    EXPECT_EQ(GetLogFolder(), cases[i].folder) << "row " << i;
  }
}

TEST_F(LogLocationTest, AppDataMissingIsAClearError) {
  ::unsetenv("APPDATA");
  // A known location is held first, so the last check can show that the constructor threw before
  // Hold was reached.
  SetLogFile(L"/x/app.log");
  try {
    SetLogFolderInAppData(L"Kelvo");
    FAIL() << "no error";
  } catch (const CObError& e) {
    // 203 is the numeric value of ERROR_ENVVAR_NOT_FOUND.
    EXPECT_EQ(e.Code(), 203);
  }
  EXPECT_EQ(GetLogName(), L"app");  // the held location is unchanged
}

TEST_F(LogLocationTest, SettingsTakeTheLocationOnce) {
  SetLogFile((Root() / "logs" / "authsvc.exe.inst.log").wstring());
  CRegistryLogSettings settings(GetLogLocation());
  // The settings have already copied their texts, so this change must not show in them.
  SetLogFile(L"/elsewhere/other.log");
  EXPECT_EQ(settings.FileName(), L"authsvc.exe.inst.log");
  EXPECT_EQ(settings.Folder(), (Root() / "logs").wstring());
  EXPECT_EQ(settings.FilePath(), (Root() / "logs" / "authsvc.exe.inst.log").wstring());
  // Only the final extension is cut, so ".inst" stays in the key.
  EXPECT_EQ(settings.ModuleKey(), L"SOFTWARE\\Orbeline\\Kelvo\\Logging\\authsvc.exe.inst");
  EXPECT_EQ(settings.LineTag(), "");
}

// A file per session: its own file name, the program's one settings key.
TEST_F(LogLocationTest, NamedFileKeepsOneSettingsKey) {
  SetLogLocation(std::make_shared<CNamedFileLogLocation>((Root() / "Logs" / "Prog_20170815T134501.log").wstring(),
                                                         L"Prog"));
  CRegistryLogSettings settings(GetLogLocation());
  EXPECT_EQ(settings.FilePath(), (Root() / "Logs" / "Prog_20170815T134501.log").wstring());
  EXPECT_EQ(settings.ModuleKey(), L"SOFTWARE\\Orbeline\\Kelvo\\Logging\\Prog");
  EXPECT_EQ(GetLogName(), L"Prog_20170815T134501");
}

}  // namespace
}  // namespace ob_log::testing
