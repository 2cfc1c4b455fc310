/*
 * Checks the console's settings object against the registry: the defaults of a fresh profile,
 * values stored beforehand, column layouts kept per user, and a registry that can't be written.
 * The fixture supplies a machine root and a log capture, so the tests can judge both the answers
 * and the warnings. Where a test inspects the lines of one getter or setter, it clears the capture
 * after building the settings object. Persistence is proved by building a second settings object,
 * because the first could answer from memory.
 */
#include "ui-console/settings-store.h"

#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "commonlib/log/logger.h"
#include "commonlib/registry.h"
#include "commonlib/testing/log-capture.h"
#include "platform/base/testing/machine-root.h"

namespace {

using ob_console::CCfgImpl;
using ob_console::ListColumnsLayout;

// gtest builds a new fixture for each test, so the machine root and the log capture are set up
// afresh and no test has to tidy up stored values.
class SettingsStore : public ::testing::Test {
 protected:
  void SetUp() override {
    m_log = ob_test::CCaptureLog::Install();
  }
  // Runs before the fixture's members are destroyed, so the log writer is taken out while m_log
  // still holds the capture.
  void TearDown() override { ob_log::SetLogWriter(nullptr); }

  static CRegistryKey Key(HKEY root, const wchar_t* path = ob_console::kProductKey) {
    return CRegistryKey(path, root, KEY_ALL_ACCESS, true);
  }

  ob_test::CMachineRoot m_root{{.prefix = "console-cfg"}};
  std::shared_ptr<ob_test::CCaptureLog> m_log;
};

// A fresh profile: every default, no warning about the missing lists.
TEST_F(SettingsStore, FreshProfileGivesTheDefaults) {
  CCfgImpl cfg;
  EXPECT_EQ(cfg.GetPincList(), ob_console::DefaultLayout({33, 33, 33}));
  EXPECT_EQ(cfg.GetSecPolList(), ob_console::DefaultLayout({50}));
  EXPECT_EQ(cfg.GetTargetsList(), ob_console::DefaultLayout({23, 10, 20, 5, 15, 10, 10, 10}));
  EXPECT_EQ(cfg.GetWebClientsList().ColumnCount(), 3u);
  EXPECT_EQ(cfg.GetCmidTimeout(), 180u);
  EXPECT_EQ(cfg.GetEventBodyBatchSize(), 512);
  EXPECT_EQ(cfg.GetEventsFetchCount(), 2560);
  EXPECT_EQ(cfg.GetGreltUser(), L"");
  EXPECT_FALSE(cfg.UpdateEsxDetailsOnStart());
  EXPECT_FALSE(cfg.GetIntegrityViewList());
  EXPECT_EQ(cfg.GetComputerDomain(), L"");
  EXPECT_EQ(cfg.GetExportFilterIndex(), 1);
  EXPECT_FALSE(cfg.GetExportOption());
  // The capture has been running since SetUp, so lines logged by the constructor are searched as
  // well.
  for (const auto& line : m_log->LevelledLines()) EXPECT_EQ(line.second.find("LoadListLayout"), std::string::npos);
}

// Stored values of both keys and the network key; a value of the wrong type
// logs its getter's text and answers the default.
TEST_F(SettingsStore, StoredValuesAndTheirFailures) {
  const CRegistryKey machine = Key(HKEY_LOCAL_MACHINE);
  const CRegistryKey user = Key(HKEY_CURRENT_USER);
  // A string where the getter wants a number: the text 300 is not converted, and the getter
  // answers 180 below.
  ASSERT_TRUE(machine.SetValue(std::wstring(L"CmidTimeout"), std::wstring(L"300")));
  ASSERT_TRUE(machine.SetValue(std::wstring(L"EventsSaveStep"), DWORD{100}));
  ASSERT_TRUE(machine.SetValue(std::wstring(L"ReportViewerDir"), std::wstring(L"/opt/kelvo/viewer")));
  // 7 instead of 1 shows that the flag is read as "not zero".
  ASSERT_TRUE(user.SetValue(std::wstring(L"UpdateEsxDetailsOnStart"), DWORD{7}));
  ASSERT_TRUE(Key(HKEY_LOCAL_MACHINE, ob_console::kTcpipParametersKey)
                  .SetValue(std::wstring(L"Domain"), std::wstring(L"corp.example")));
  CCfgImpl cfg;
  // Drops whatever the constructor logged, so the count of one below belongs to the single getter
  // call.
  m_log->Clear();
  EXPECT_EQ(cfg.GetCmidTimeout(), 180u);
  ASSERT_EQ(m_log->LevelledLines().size(), 1u);
  EXPECT_EQ(m_log->LevelledLines()[0].first, 2);
  // rfind with position 0 can match at the very start only, which makes this a "starts with" test.
  EXPECT_EQ(m_log->LevelledLines()[0].second.rfind("CCfgImpl::GetCmidTimeout() error '", 0), 0u) << m_log->LevelledLines()[0].second;
  EXPECT_NE(m_log->LevelledLines()[0].second.find("type"), std::string::npos) << m_log->LevelledLines()[0].second;
  // Five times the stored step of 100, the same ratio as between the defaults 2560 and 512.
  EXPECT_EQ(cfg.GetEventsFetchCount(), 500);
  EXPECT_EQ(cfg.GetReportViewerDir(), L"/opt/kelvo/viewer");
  EXPECT_TRUE(cfg.UpdateEsxDetailsOnStart());
  EXPECT_EQ(cfg.GetComputerDomain(), L"corp.example");

  cfg.SetGreltHost(L"grelt.corp.example");
  cfg.SetGreltUser(L"admin@CORP");
  // A temporary settings object has none of cfg's memory, so its answer must come from the
  // registry.
  EXPECT_EQ(CCfgImpl().GetGreltHost(), L"grelt.corp.example");
  EXPECT_EQ(CCfgImpl().GetGreltUser(), L"admin@CORP");

  cfg.SetIntegrityViewList(true);
  EXPECT_TRUE(CCfgImpl().GetIntegrityViewList());
  // Replaces the stored flag with a string. The cached value is true and the default is false, so
  // the check below can tell the two apart.
  ASSERT_TRUE(user.SetValue(std::wstring(L"IntegrityViewList"), std::wstring(L"yes")));
  EXPECT_TRUE(cfg.GetIntegrityViewList());  // a read that fails keeps the cached choice
}

// A layout handed to its setter is stored as 2N floats and read back by the
// next settings object; a stored value of another size or type is ignored.
TEST_F(SettingsStore, LayoutsAreKeptInTheUserKey) {
  {
    // The inner scope ends this object before the stored bytes are examined and a second object is
    // built.
    CCfgImpl cfg;
    EXPECT_TRUE(cfg.UsePincList({{2, 0, 1}, {50.7f, 30.0f, 19.3f}}));
    EXPECT_EQ(cfg.GetPincList().order, (std::vector<int>{2, 0, 1}));
  }
  std::vector<BYTE> bytes;
  ASSERT_TRUE(Key(HKEY_CURRENT_USER).GetValue(std::wstring(L"PincList"), bytes));
  // Three columns give 2 * 3 = 6 floats of 4 bytes: the order and the widths.
  EXPECT_EQ(bytes.size(), 24u);
  const CRegistryKey user = Key(HKEY_CURRENT_USER);
  // 16 bytes are four floats, a layout of two columns, while the default of this list has five and
  // would take 40 bytes.
  ASSERT_TRUE(user.SetValue(std::wstring(L"VmsList"), std::vector<BYTE>(16, 0)));
  ASSERT_TRUE(user.SetValue(std::wstring(L"EsxesList"), std::wstring(L"not a layout")));

  CCfgImpl again;
  const ListColumnsLayout expected{{2, 0, 1}, {50.7f, 30.0f, 19.3f}};
  EXPECT_EQ(again.GetPincList(), expected);
  EXPECT_EQ(*again.FindLayout(L"PincList"), expected);
  EXPECT_EQ(again.GetVmsList(), ob_console::DefaultLayout({27, 23, 15, 17, 18}));
  EXPECT_EQ(again.GetEsxesList(), ob_console::DefaultLayout({40, 30, 30}));
  EXPECT_EQ(again.FindLayout(L"NoSuchList"), nullptr);
}

// With no registry to write to, the setter logs and answers false instead of
// throwing (it runs in WM_DESTROY handlers); the in-memory layout is replaced.
TEST_F(SettingsStore, AFailedWriteIsLoggedNotThrown) {
  CCfgImpl cfg;
  // Built after cfg and in force until the test ends, so the calls below meet this root's registry
  // and not the fixture's.
  ob_test::CMachineRoot broken{{.prefix = "console-cfg-broken"}};
  std::filesystem::remove_all(broken.Path() / "registry");
  // A plain file takes the place of the registry folder, so nothing can be created beneath it. The
  // temporary stream closes the file at the end of the statement.
  std::ofstream(broken.Path() / "registry") << "not a folder";
  m_log->Clear();
  const ListColumnsLayout layout{{1, 0}, {60, 40}};
  // Starts as true, so the check for false can pass only if the setter really returned.
  bool stored = true;
  EXPECT_NO_THROW(stored = cfg.UseTargetsListWzd(layout));
  EXPECT_FALSE(stored);
  EXPECT_EQ(cfg.GetTargetsListWzd(), layout);
  ASSERT_FALSE(m_log->LevelledLines().empty());
  EXPECT_NE(m_log->LevelledLines().back().second.find("CCfgImpl::SetHeaderInfo() error"), std::string::npos);
  EXPECT_NE(m_log->LevelledLines().back().second.find("TargetsListWzd"), std::string::npos);
  // The getters answer their defaults with their own warnings.
  m_log->Clear();
  EXPECT_EQ(cfg.GetCmidTimeout(), 180u);
  ASSERT_FALSE(m_log->LevelledLines().empty());
  EXPECT_EQ(m_log->LevelledLines().back().second.rfind("CCfgImpl::GetCmidTimeout() error '", 0), 0u);
  m_log->Clear();
  EXPECT_EQ(cfg.GetComputerDomain(), L"");  // silent
}

}  // namespace
