// The program on an administrator's workstation: the source and the targets
// reached through the instances of the local authentication service (the world
// fixture answers them over local RPC), in process and as a process.
#include "KelvoForest/run.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "KelvoForest/cfg.h"
#include "KelvoForest/connection.h"
#include "KelvoForest/options.h"
#include "platform/base/errors.h"
#include "commonlib/registry.h"
#include "commonlib/testing/run-program.h"
#include "commonlib/utf8.h"
#include "platform/kernel/kernel.h"
#include "KelvoForest/testing/forest-world.h"

namespace forest {
namespace {

using forest_test::CTarget;
using forest_test::ForestWorld;
using forest_test::RegisterInstance;
using rarod_standin::CSettingsModel;

// The world exists before the first test: the texts come through the machine.
class CForestEnvironment : public ::testing::Environment {
 public:
  void SetUp() override { ForestWorld(); }
};
// The call runs at static initialisation, ahead of the tests; GoogleTest takes ownership of the
// environment, so nothing here deletes it.
const auto* const g_environment = ::testing::AddGlobalTestEnvironment(new CForestEnvironment);

// Binary mode keeps each CR LF as written, so reports compare byte for byte with the goldens. A
// missing file reads as an empty string instead of failing.
std::string ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Answers as a cancelled dialog would, with no credentials, and keeps the messages so that a test
// can count them.
class CRecordingUi : public IConnectionUi {
 public:
  std::optional<rarod::creds_t> AskLocalCredentials(HWND, const std::wstring& preset) override {
    asked.push_back(preset);
    return std::nullopt;
  }
  void ShowError(HWND, const std::wstring& text) override { shown.push_back(text); }
  std::vector<std::wstring> asked;
  std::vector<std::wstring> shown;
};

// The services hold `ui` by reference, so it must outlive them. Both ways of showing an error fill
// the same list, so one count covers them together. readLine and runWizard stay empty; a test that
// needs the wizard sets it.
CRunServices TestServices(CRecordingUi& ui) {
  CRunServices services;
  services.ui = &ui;
  services.pause = [](std::chrono::milliseconds) {};
  services.now = [] { return std::tm{}; };
  services.showError = [&ui](const std::wstring& text) { ui.shown.push_back(text); };
  return services;
}

// The source: the world's daemon, seeded; instance "1" registered for "SRC".
struct CSource {
  CSettingsModel settings;
  // Clears the world and the registrations first, so that no earlier test's targets remain. Two
  // principals are seeded, yet the tests expect GetSettings(7) to hold one, the directory
  // principal.
  explicit CSource(std::uint32_t roles = 0x1) {
    auto& world = ForestWorld();
    world.Reset();
    forest_test::RemoveRegistrations();
    settings.Install(world.Model());
    settings.AddPrincipal({L"admin@R", L"admin@R", L"", roles, 0, 0});
    settings.AddPrincipal({L"ad@R", L"AD", L"", 0x4, 0, 0});
    settings.SetCurrentPrincipal(L"admin@R");
    settings.AddCategory(L"Red", L"", 0xFF0000);
    settings.SetPartaker({L"vm-1", rarod::partaker_type_t::VirtualMachine, 2000, 0, 1});
    RegisterInstance("1", L"SRC");
  }
};

TEST(ForestConnection, OpenOnTheWorkstationByCase) {
  auto& world = ForestWorld();
  struct Case {
    const char* what;
    std::wstring instance;
    rarod_standin::CInstance answers;
    std::uint32_t roles;
    int result;
    std::wstring shown;  // the beginning of the message
  };
  const Case cases[] = {
      {"connected", L"1", {}, 0x1, 0, L""},
      {"no instance", L"", {}, 0x1, 1, L"Мастер синхронизации настроек может быть запущен только из консоли"},
      {"service down", L"1", {.fault = 1722}, 0x1, 1,
       L"Не удалось определить параметры подключения к серверу авторизации. Проверьте работоспособность "
       L"сервера.\r\nПричина: 'Локальная служба аутентификации недоступна.'."},
      {"interface not served", L"1", {.fault = 1717}, 0x1, 1, L"Не удалось определить параметры"},
      {"read-only administrator", L"1", {}, 0x201, 6, L"Пользователь 'admin@R' не имеет достаточных прав"},
      {"no security administrator", L"1", {}, 0x2, 6, L"Пользователь 'admin@R'"},
  };
  for (const Case& c : cases) {
    CSource source(c.roles);
    // The constructor of CSource resets the world, so the row's answers are set after it.
    world.SetInstance("1", c.answers);
    CCfgImpl cfg;
    // The rows hold for a workstation only; the test stops here if the world looks like an
    // authentication server.
    ASSERT_FALSE(cfg.IsLocalOnProxy());
    CRecordingUi ui;
    CConnectionImpl connection;
    connection.SetInstanceId(c.instance);
    EXPECT_EQ(connection.Open(nullptr, false, L"", {}, cfg, &ui), c.result) << c.what;
    if (c.shown.empty()) {
      EXPECT_TRUE(ui.shown.empty()) << c.what;
      // The mask is a sum of bits: 7 is 4 + 2 + 1; 5 is 4 + 1 and lacks 2, so the category Red is
      // left out, while 2 alone brings it. Mask 0 gives an empty set.
      EXPECT_EQ(connection.GetSettings(7).principals.size(), 1u);
      EXPECT_EQ(connection.GetSettings(5).categories.size(), 0u);
      EXPECT_EQ(connection.GetSettings(2).categories.size(), 1u);
      EXPECT_EQ(connection.GetSettings(0), cfgsync::CfgSettings{});
    } else {
      ASSERT_EQ(ui.shown.size(), 1u) << c.what;
      EXPECT_EQ(ui.shown[0].substr(0, c.shown.size()), c.shown) << c.what << ": " << ToUtf8(ui.shown[0]);
    }
    // Silent: the same result, nothing shown.
    CRecordingUi quiet;
    EXPECT_EQ(connection.Open(nullptr, true, L"", {}, cfg, &quiet), c.result) << c.what;
    EXPECT_TRUE(quiet.shown.empty()) << c.what;
  }
}

TEST(ForestRun, SecondCopySignalsTheFirstAndEndsWithMinusOne) {
  CSource source;
  const std::wstring name = std::wstring(kInstanceEventPrefix) + L"1";
  // An auto-reset event, not signalled at first: a successful wait clears it, so the second wait
  // below passes only if the other process signalled it anew.
  HANDLE first = CreateEventW(nullptr, FALSE, FALSE, name.c_str());
  ASSERT_NE(first, nullptr);
  CRecordingUi ui;
  CRunServices services = TestServices(ui);
  bool wizard = false;
  services.runWizard = [&](CWizardContext&) {
    wizard = true;
    return 0;
  };
  EXPECT_EQ(forest::Run({L"-i", L"1"}, services), -1);
  EXPECT_EQ(WaitForSingleObject(first, 5000), WAIT_OBJECT_0);
  EXPECT_FALSE(wizard);
  // The same from another process: its exit status is -1's low byte.
  const auto run = ob_test::RunProgram(KELVO_FOREST, {"-i", "1"});
  EXPECT_EQ(run.status, 255) << run.err;
  EXPECT_EQ(WaitForSingleObject(first, 5000), WAIT_OBJECT_0);
  // The event's name lasts as long as a handle to it is open; closing this one lets the next run
  // be the first copy.
  CloseHandle(first);
  // Another instance's copy runs beside it; with the first gone, this one runs.
  EXPECT_EQ(forest::Run({L"-i", L"1"}, services), 0);
  EXPECT_TRUE(wizard);
}

TEST(ForestRun, ExitCodesBeforeTheSynchronisation) {
  CSource source;
  CRecordingUi ui;
  CRunServices services = TestServices(ui);
  // Returning the number of principals makes the exit code show two things: the settings were
  // loaded before the wizard ran, and Run passes the wizard's result on.
  services.runWizard = [](CWizardContext& context) {
    return static_cast<int>(context.connection.GetSettings(7).principals.size());
  };
  EXPECT_EQ(forest::Run({L"-s"}, services), kCommandLineError);
  EXPECT_EQ(forest::Run({L"-m", L"x"}, services), kCommandLineError);
  EXPECT_TRUE(ui.shown.empty()) << "a rejected line shows nothing";
  // No instance on a workstation: the message, then 0.
  EXPECT_EQ(forest::Run({}, services), 0);
  ASSERT_EQ(ui.shown.size(), 1u);
  // Connected: the wizard gets the loaded source (its one directory principal).
  EXPECT_EQ(forest::Run({L"-i", L"1"}, services), 1);
  // No wizard in the services: refused, not reported done.
  services.runWizard = nullptr;
  EXPECT_EQ(forest::Run({L"-i", L"1"}, services), static_cast<std::int32_t>(E_NOTIMPL));
}

// Without an installation folder the session log cannot be named: the run ends
// with the error's code, shown when interactive, and asks nothing of a daemon.
TEST(ForestRun, MissingInstallFolderEndsWithItsCode) {
  CSource source;
  CRegistryKey product(L"SOFTWARE\\Orbeline\\Kelvo\\", HKEY_LOCAL_MACHINE, KEY_ALL_ACCESS, false);
  std::wstring folder;
  // The real folder is read before it is blanked; without it nothing could be put back, so a
  // failed read stops the test.
  ASSERT_TRUE(product.GetValue(std::wstring(L"InstallDir"), folder));
  product.SetValue(std::wstring(L"InstallDir"), std::wstring());
  CRecordingUi ui;
  CRunServices services = TestServices(ui);
  services.runWizard = [](CWizardContext&) { return 0; };
  EXPECT_EQ(forest::Run({L"-i", L"1"}, services), static_cast<std::int32_t>(E_FAIL));
  ASSERT_EQ(ui.shown.size(), 1u);
  EXPECT_EQ(ToUtf8(ui.shown[0]), "Registry key InstallDir  is not valid");
  EXPECT_EQ(forest::Run({L"-i", L"1", L"-s", L"true"}, services), static_cast<std::int32_t>(E_FAIL));
  EXPECT_EQ(ui.shown.size(), 1u) << "the silent mode showed a message";
  // InstallProduct writes this value once per process, so a later ForestWorld() call would not
  // restore it and the following tests would run without a folder.
  product.SetValue(std::wstring(L"InstallDir"), folder);
  EXPECT_TRUE(ForestWorld().Model().CallLog().empty());
}

TEST(ForestRun, SilentOnTheWorkstationAsAProcess) {
  CSource source;
  auto& world = ForestWorld();
  CTarget a;                 // written
  CTarget readOnly(0x201);  // the account may not synchronise
  world.SetInstance("2", {.port = std::to_string(a.standin.Port())});
  world.SetInstance("3", {.port = std::to_string(readOnly.standin.Port())});
  world.SetInstance("4", {});
  RegisterInstance("2", L"TGT-A");
  RegisterInstance("3", L"TGT-B");
  RegisterInstance("4", L"TGT-C");  // served but its session is not authenticated
  world.SetInstance("4", {.authenticated = false});
  const auto sourceBefore = CSettingsModel::Describe(source.settings.State());
  const auto reportFile = world.Folder() / "silent-report.txt";
  // The report is appended to its file, so one left from an earlier run would spoil the
  // comparison.
  std::filesystem::remove(reportFile);

  // The list mixes both separators and letter cases. tgt-a matches TGT-A and is written; TGT-B
  // lacks the rights, nowhere has no registration and tgt-c has no authenticated session, which
  // makes three failures; src is the source and is skipped without counting. Three failures still
  // give status 1.
  const auto run = ob_test::RunProgram(
      KELVO_FOREST, {"-i", "1", "--silent-mode", "true", "-l", "tgt-a;TGT-B,nowhere;src;tgt-c", "-r",
                     reportFile.string(), "-o", "false"});
  EXPECT_EQ(run.status, 1) << run.err;
  const std::string report = ReadFile(reportFile);
  const auto goldenPath = std::filesystem::path(FOREST_GOLDENS) / "silent-workstation.txt";
  // With the variable set the golden is rewritten first and then read back, so the comparison
  // passes and the change must be judged by reading the file.
  if (std::getenv("OB_UPDATE_GOLDENS") != nullptr) std::ofstream(goldenPath, std::ios::binary) << report;
  const std::string golden = ReadFile(goldenPath);
  EXPECT_EQ(report, golden) << report;
  // The target began with its administrator alone; the source's ad@R makes two, and Red is its
  // first category.
  EXPECT_EQ(a.settings.State().principals.size(), 2u);
  EXPECT_EQ(a.settings.State().categories.size(), 1u);
  EXPECT_EQ(readOnly.settings.State().principals.size(), 1u) << "nothing written without the rights";
  EXPECT_EQ(CSettingsModel::Describe(source.settings.State()), sourceBefore);

  // The session log holds the run, the start line first.
  std::vector<std::filesystem::path> logs;
  for (const auto& entry : std::filesystem::directory_iterator(forest_test::InstallFolder() / "Logs")) {
    logs.push_back(entry.path());
  }
  ASSERT_FALSE(logs.empty());
  // A directory is listed in no set order and may hold the logs of several runs; after sorting,
  // the last name is the one read.
  std::sort(logs.begin(), logs.end());
  const std::string log = ReadFile(logs.back());
  EXPECT_NE(log.find("KelvoForest.exe has been started."), std::string::npos) << log;
  // The doubled quote at the end is intended: the error text ends with its own quoted name inside
  // the quotes of the log line.
  EXPECT_NE(log.find("DoSilentSync error 'no registration for server 'nowhere''"), std::string::npos) << log;
  EXPECT_NE(log.find("KelvoForest.exe has been completed."), std::string::npos) << log;
}

}  // namespace
}  // namespace forest
