// The program on the authentication server itself (the daemon's service
// installed): the source is this computer's daemon, reached with the logon
// session's Kerberos tickets or a user and password against the test realm's
// KDC; each target is named by its host and reached at the local daemon's port
// under its own principal, with the account stored for it.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <thread>

#include "KelvoForest/cfg.h"
#include "KelvoForest/creds-storage.h"
#include "KelvoForest/report.h"
#include "KelvoForest/run.h"
#include "KelvoForest/wizard.h"
#include "platform/ui/commctrl/commctrl.h"
#include "cmid/cmid.h"
#include "commonlib/testing/run-program.h"
#include "commonlib/utf8.h"
#include "kerberos/testing/test_realm.h"
#include "platform/ui/testing/golden.h"
#include "platform/ui/testing/pump.h"
#include "controls/wizard.h"
#include "tools/rarod-standin/standin-scenario.h"
#include "tools/rarod-standin/testing/held-call.h"
#include "KelvoForest/testing/forest-world.h"

namespace forest {
namespace {

using rarod_standin::CKerberosSettings;
using rarod_standin::CRarodModel;
using rarod_standin::CRarodStandin;
using rarod_standin::CSettingsModel;
using rarod_standin::CWorld;

CWorld& World() {
  auto& world = CWorld::Get({.prefix = "forest-srv", .instances = {""}, .rarodService = true, .realm = true});
  forest_test::InstallProduct();
  return world;
}

class CServerEnvironment : public ::testing::Environment {
 public:
  void SetUp() override { World(); }
};
const auto* const g_environment = ::testing::AddGlobalTestEnvironment(new CServerEnvironment);

std::string ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// A daemon with the settings model whose current principal is the realm's alice.
struct CServer {
  CRarodModel model;
  CSettingsModel settings;
  CRarodStandin standin;
  CServer(const std::string& user, CKerberosSettings kerberos, rarod_standin::CListen listen = {},
          std::uint32_t roles = 0x1)
      : standin(model, listen, std::move(kerberos)) {
    settings.Install(model);
    settings.AddPrincipal({FromUtf8(user), FromUtf8(user), L"", roles, 0, 0});
    settings.SetCurrentPrincipal(FromUtf8(user));
  }
};

// A target as a second server: its own loopback address, the local daemon's
// port, its own principal.
std::unique_ptr<CServer> SecondServer(const std::string& address, std::uint16_t port, std::uint32_t roles = 0x1) {
  auto& realm = ob_test::TestRealm();
  const std::string service = "svc/" + address + "/" + realm.Realm();
  const auto keytab = realm.Folder() / (address + ".keytab");
  // One principal and keytab per address for the whole test program.
  static std::set<std::string> made;
  if (made.insert(address).second) {
    realm.AddRandomKeyPrincipal(service);
    realm.ExportKeytab(service, keytab);
  }
  return std::make_unique<CServer>("alice@" + realm.Realm(),
                                   CKerberosSettings{"FILE:" + keytab.string(), service + "@" + realm.Realm()},
                                   rarod_standin::CListen{address, port}, roles);
}

void Press(HWND page) { PostMessageW(GetParent(page), PSM_PRESSBUTTON, PSBTN_NEXT, 0); }

using forest_test::Later;

class ForestServerRoad : public ::testing::Test {
 protected:
  void SetUp() override {
    World().Reset();
    auto& realm = ob_test::TestRealm();
    alice = "alice@" + realm.Realm();
    realm.Kinit("alice", ob_test::kAlicePassword, realm.DefaultCache().string());
    source = std::make_unique<CServer>(alice, CKerberosSettings{});
    source->settings.AddPrincipal({L"ad@R", L"AD", L"", 0x4, 0, 0});
    source->settings.AddCategory(L"Red", L"", 0xFF0000);
    source->settings.SetPartaker({L"vm-1", rarod::partaker_type_t::VirtualMachine, 2000, 0, 1});
    World().SetInstance("", {.host = "127.0.0.1", .port = std::to_string(source->standin.Port()), .principal = "svc"});
  }
  // The saved list "srv-a;srv-c", both with stored accounts and 127.0.0.5
  // without, the call log on; the daemon holds the first save of the list
  // under `hold`. Answers where the source's call log stood.
  std::uint64_t SeedTwoTargetsHoldingTheFirstSave(const CCredsStorageImpl& store, rarod_standin::CScenario& scenario,
                                                  const char* hold) {
    for (const wchar_t* name : {L"srv-a", L"srv-c"}) store.Save(name, rarod::creds_t{name, L"alice", rarod::Password(L"x")});
    store.Erase(L"127.0.0.5");
    source->settings.SetOption(L"ForestProxyList", L"srv-a;srv-c");
    source->model.SetCallLog(true);
    scenario.ChangeStep(static_cast<std::int32_t>(rarod::CallId::SetOptions), 1,
                        [hold](rarod_standin::CStep& step) { step.hold = hold; });
    return source->model.LoggedCallCount();
  }
  // The wizard at once, a target added through the dialog being 127.0.0.5.
  static CWizardHooks TargetHooks() {
    CWizardHooks hooks;
    hooks.pause = std::chrono::milliseconds(0);
    hooks.askTarget = [](HWND) { return std::optional<rarod::creds_t>(rarod::creds_t{L"127.0.0.5", L"bob", {}}); };
    return hooks;
  }
  std::string alice;
  std::unique_ptr<CServer> source;
};

TEST_F(ForestServerRoad, SilentRunsStoreTheAccountThenUseIt) {
  auto second = SecondServer("127.0.0.2", source->standin.Port());
  auto readOnly = SecondServer("127.0.0.3", source->standin.Port(), 0x201);
  const auto sourceBefore = CSettingsModel::Describe(source->settings.State());
  const auto reportFile = World().Folder() / "server-report.txt";
  std::filesystem::remove(reportFile);
  const CCredsStorageImpl store;
  store.Erase(L"127.0.0.2");

  // The target password comes on standard input, never on the command line.
  auto run = ob_test::RunProgram(KELVO_FOREST,
                                 {"--silent-mode", "true", "-l", "127.0.0.2;127.0.0.3;;127.0.0.9", "-x", "alice",
                                  "-o", "true", "-r", reportFile.string()},
                                 std::string(ob_test::kAlicePassword) + "\n");
  EXPECT_EQ(run.status, 1) << run.err;
  // The computer's name differs by machine: the golden names it "<this computer>".
  std::string report = ReadFile(reportFile);
  report = std::regex_replace(report, std::regex("^(\r\n\\S+ )" + std::regex_replace(
                                                     ToUtf8(CReportHelperImpl::GetComputerNameW()),
                                                     std::regex(R"([.^$|()\[\]{}*+?\\])"), R"(\$&)")),
                              "$1<this computer>");
  report = std::regex_replace(report, std::regex("127\\.0\\.0\\.9:[0-9]+"), "127.0.0.9:<port>");
  const auto goldenPath = std::filesystem::path(FOREST_GOLDENS) / "silent-server.txt";
  if (std::getenv("OB_UPDATE_GOLDENS") != nullptr) std::ofstream(goldenPath, std::ios::binary) << report;
  EXPECT_EQ(report, ReadFile(goldenPath)) << report;
  EXPECT_EQ(second->settings.State().principals.size(), 2u);
  EXPECT_EQ(second->settings.State().categories.size(), 1u);
  EXPECT_EQ(readOnly->settings.State().principals.size(), 1u);
  EXPECT_EQ(CSettingsModel::Describe(source->settings.State()), sourceBefore);
  ASSERT_TRUE(second->model.WaitForOpenings(1));
  EXPECT_EQ(second->model.Openings().back().authenticated, alice);
  rarod::creds_t stored;
  ASSERT_TRUE(store.Load(L"127.0.0.2", stored));
  EXPECT_EQ(stored.user, L"alice");

  // Without an account on the line the stored one is used; the store is kept.
  run = ob_test::RunProgram(KELVO_FOREST, {"-s", "true", "-l", "127.0.0.2", "-r", reportFile.string()});
  EXPECT_EQ(run.status, 0) << run.err;
  ASSERT_TRUE(second->model.WaitForOpenings(2));
  EXPECT_EQ(second->model.Openings().back().authenticated, alice);
  ASSERT_TRUE(store.Load(L"127.0.0.2", stored));
  EXPECT_EQ(stored.user, L"alice");
  store.Erase(L"127.0.0.2");
  store.Erase(L"127.0.0.3");
  store.Erase(L"127.0.0.9");

  // Nothing stored and no account on the line: the target fails with the text
  // of the missing account, nothing reaches it, and the run ends with 1.
  run = ob_test::RunProgram(KELVO_FOREST, {"-s", "true", "-l", "127.0.0.2", "-r", reportFile.string()});
  EXPECT_EQ(run.status, 1) << run.err;
  EXPECT_NE(ReadFile(reportFile).find("Отсутствует логин и пароль для подключения к '127.0.0.2'."), std::string::npos)
      << ReadFile(reportFile);
  EXPECT_EQ(second->model.Openings().size(), 2u);
  EXPECT_FALSE(store.Load(L"127.0.0.2", stored));

  // An empty account given on purpose: the logon session's tickets, for this run
  // only; the store stays empty.
  run = ob_test::RunProgram(KELVO_FOREST, {"-s", "true", "-l", "127.0.0.2", "-x", "", "-r", reportFile.string()});
  EXPECT_EQ(run.status, 0) << run.err;
  ASSERT_TRUE(second->model.WaitForOpenings(3));
  EXPECT_EQ(second->model.Openings().back().authenticated, alice);
  EXPECT_FALSE(store.Load(L"127.0.0.2", stored));
}

// A refused log-in of the source cannot be repeated by a dialog: three attempts
// with a pause between them, then the error's code; Cancel of the dialog ends
// the run with 0.
TEST_F(ForestServerRoad, RefusedSourceLoginIsTriedThreeTimes) {
  int pauses = 0;
  CRunServices services;
  services.pause = [&](std::chrono::milliseconds pause) {
    EXPECT_EQ(pause, kConnectPause);
    ++pauses;
  };
  services.now = [] { return std::tm{}; };
  // The password in the words themselves, as only a test may give it.
  ::setenv("KELVO_TEST_SECRETS_ON_COMMAND_LINE", "1", 1);
  const std::int32_t status = forest::Run({L"-s", L"true", L"-u", L"alice", L"-p", L"wrong"}, services);
  ::unsetenv("KELVO_TEST_SECRETS_ON_COMMAND_LINE");
  EXPECT_NE(status, 0);
  EXPECT_EQ(pauses, kConnectAttempts - 1);

  struct CCancel : IConnectionUi {
    std::optional<rarod::creds_t> AskLocalCredentials(HWND, const std::wstring&) override {
      ++asked;
      return asked == 1 ? std::optional<rarod::creds_t>(rarod::creds_t{L"127.0.0.1", L"alice", {}}) : std::nullopt;
    }
    void ShowError(HWND, const std::wstring& text) override { shown.push_back(text); }
    int asked = 0;
    std::vector<std::wstring> shown;
  } ui;
  services.ui = &ui;
  services.runWizard = [](CWizardContext&) { return 7; };
  // A wrong (empty) password, then Cancel: the dialog came back, the run ends 0.
  EXPECT_EQ(forest::Run({}, services), 0);
  EXPECT_EQ(ui.asked, 2);
  ASSERT_EQ(ui.shown.size(), 1u);
  EXPECT_EQ(ui.shown[0].substr(0, 20), L"Не удалось определит");
  EXPECT_EQ(pauses, kConnectAttempts - 1);
}

// The target list the daemon keeps saved for the wizard.
std::wstring SavedList(const CSettingsModel& settings) {
  for (const auto& o : settings.State().options) {
    if (o.name == L"ForestProxyList") return o.value;
  }
  return {};
}

// The texts of a list view's items, in order.
std::vector<std::wstring> ListItems(HWND list) {
  std::vector<std::wstring> names;
  for (int i = 0; i < SendMessageW(list, LVM_GETITEMCOUNT, 0, 0); ++i) {
    wchar_t text[64] = {};
    LVITEMW item{};
    item.pszText = text;
    item.cchTextMax = 64;
    SendMessageW(list, LVM_GETITEMTEXTW, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(&item));
    names.push_back(text);
  }
  return names;
}

// The source server reached with the logon session's tickets.
struct CLocalSource : IConnectionUi {
  std::optional<rarod::creds_t> AskLocalCredentials(HWND, const std::wstring&) override {
    return rarod::creds_t{L"127.0.0.1", L"", {}};
  }
  void ShowError(HWND, const std::wstring& text) override { ADD_FAILURE() << ToUtf8(text); }
};

// The wizard on the server: the saved targets that have credentials, ticked; a
// target added through the dialog and one removed, each changing the store and
// the saved list; the ticked one synchronised with its stored account.
TEST_F(ForestServerRoad, WizardKeepsTheSavedTargetsAndTheirAccounts) {
  auto second = SecondServer("127.0.0.2", source->standin.Port());
  const CCredsStorageImpl store;
  store.Save(L"127.0.0.2", rarod::creds_t{L"127.0.0.2", L"alice", rarod::Password(L"Alice-Pass1")});
  store.Save(L"srv-a", rarod::creds_t{L"srv-a", L"alice", rarod::Password(L"x")});
  store.Erase(L"srv-b");
  source->settings.SetOption(L"ForestProxyList", L"srv-b;srv-a,127.0.0.2");

  CLocalSource ui;
  bool finished = false;
  CWizardHooks hooks;
  hooks.pause = std::chrono::milliseconds(0);
  hooks.askTarget = [](HWND) { return std::optional<rarod::creds_t>(rarod::creds_t{L"127.0.0.5", L"bob", {}}); };
  hooks.onTargets = [&](CTargetsPage& shown) {
    CTargetsPage* at = &shown;
    Later(shown.m_hWnd, [&, at] {
      CTargetsPage& page = *at;
      HWND list = page.List();
      EXPECT_EQ(ListItems(list), (std::vector<std::wstring>{L"127.0.0.2", L"srv-a"})) << "srv-b has no account";
      // Each link with its picture: add on, remove on while an item is selected
      // (the first is).
      const auto enabled = [&](int id) { return IsWindowEnabled(GetDlgItem(page.m_hWnd, id)) != FALSE; };
      EXPECT_TRUE(enabled(202) && enabled(1000));
      EXPECT_TRUE(enabled(203) && enabled(1001));
      LVITEMW none{};
      none.stateMask = LVIS_SELECTED;
      SendMessageW(list, LVM_SETITEMSTATE, static_cast<WPARAM>(-1), reinterpret_cast<LPARAM>(&none));
      EXPECT_TRUE(enabled(202) && enabled(1000));
      EXPECT_FALSE(enabled(203) || enabled(1001));
      RedrawWindow(page.GetSheet(), nullptr, nullptr, RDW_UPDATENOW | RDW_ALLCHILDREN);
      EXPECT_TRUE(platform::ui::testing::WindowMatchesGolden(page.GetSheet(), "forest-targets-server.png"));
      SendMessageW(page.m_hWnd, WM_COMMAND, 202, 0);
      EXPECT_EQ(ListItems(list), (std::vector<std::wstring>{L"127.0.0.2", L"srv-a", L"127.0.0.5"}));
      // Select srv-a alone and remove it.
      SendMessageW(list, LVM_SETITEMSTATE, static_cast<WPARAM>(-1), reinterpret_cast<LPARAM>(&none));
      LVITEMW pick{};
      pick.stateMask = LVIS_SELECTED;
      pick.state = LVIS_SELECTED;
      SendMessageW(list, LVM_SETITEMSTATE, 1, reinterpret_cast<LPARAM>(&pick));
      EXPECT_TRUE(enabled(203) && enabled(1001));
      SendMessageW(page.m_hWnd, WM_COMMAND, 203, 0);
      EXPECT_EQ(ListItems(list), (std::vector<std::wstring>{L"127.0.0.2", L"127.0.0.5"}));
      Press(page.m_hWnd);
      Press(page.m_hWnd);
    });
  };
  hooks.onFinish = [&](CFinishPage& page) {
    finished = true;
    wchar_t summary[512] = {};
    GetDlgItemTextW(page.m_hWnd, 207, summary, 512);
    EXPECT_NE(std::wstring(summary).find(L"Синхронизировано серверов: 1"), std::wstring::npos) << ToUtf8(summary);
    PostMessageW(page.GetSheet(), PSM_PRESSBUTTON, PSBTN_FINISH, 0);
  };
  CRunServices services;
  services.ui = &ui;
  services.now = [] { return std::tm{}; };
  services.runWizard = [&](CWizardContext& context) { return RunSyncWizard(context, hooks); };
  EXPECT_EQ(forest::Run({}, services), 0);
  EXPECT_TRUE(finished);
  EXPECT_EQ(second->settings.State().principals.size(), 2u);
  std::wstring saved;
  for (const auto& o : source->settings.State().options) {
    if (o.name == L"ForestProxyList") saved = o.value;
  }
  EXPECT_EQ(saved, L"127.0.0.2;127.0.0.5");
  rarod::creds_t creds;
  EXPECT_FALSE(store.Load(L"srv-a", creds)) << "the removed target's account stays stored";
  ASSERT_TRUE(store.Load(L"127.0.0.5", creds));
  EXPECT_EQ(creds.user, L"bob");
  for (const wchar_t* name : {L"127.0.0.2", L"127.0.0.5"}) store.Erase(name);
}


// Adding and removing a target write the saved list on the wizard's worker.
// While the daemon holds the write the command has returned, the wizard paints
// and takes keys (the last target's tick turns), and Cancel ends the run within
// the bound of the program's end; the write then lands with the list as the
// command left it.
TEST_F(ForestServerRoad, TargetsPageWritesTheSavedListOffTheWindowThread) {
  const CCredsStorageImpl store;
  struct SCase {
    const char* name;
    UINT command;
    std::vector<std::wstring> listed;  // after the command
  };
  const SCase cases[] = {{"add", 202, {L"srv-a", L"srv-c", L"127.0.0.5"}}, {"remove", 203, {L"srv-c"}}};
  ob_ctl::SetConsoleMessageBox([](HWND, const std::wstring&, const std::wstring&, UINT) { return IDYES; });
  for (const SCase& c : cases) {
    SCOPED_TRACE(c.name);
    rarod_standin::CScenario scenario(source->model);
    const auto from = SeedTwoTargetsHoldingTheFirstSave(store, scenario, "save");
    CLocalSource ui;
    CWizardHooks hooks = TargetHooks();
    hooks.onFinish = [](CFinishPage&) { ADD_FAILURE() << "the wizard went on"; };
    std::chrono::steady_clock::duration took{};
    bool held = false, painted = false, turned = false, busy = false;
    std::vector<std::wstring> listed;
    std::chrono::steady_clock::time_point cancelled;
    hooks.onTargets = [&](CTargetsPage& shown) {
      CTargetsPage* at = &shown;
      Later(shown.m_hWnd, [&, at] {
        CTargetsPage& page = *at;
        HWND list = page.List();
        const auto start = std::chrono::steady_clock::now();
        SendMessageW(page.m_hWnd, WM_COMMAND, c.command, 0);
        took = std::chrono::steady_clock::now() - start;
        held = scenario.WaitHeld("save");
        busy = page.Filling();
        const int count = static_cast<int>(SendMessageW(list, LVM_GETITEMCOUNT, 0, 0));
        for (int i = 0; i < count; ++i) {
          wchar_t text[64] = {};
          LVITEMW item{};
          item.pszText = text;
          item.cchTextMax = 64;
          SendMessageW(list, LVM_GETITEMTEXTW, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(&item));
          listed.push_back(text);
        }
        InvalidateRect(page.GetSheet(), nullptr, TRUE);
        platform::ui::testing::Pump({.rounds = 3});
        RECT dirty{};
        painted = GetUpdateRect(page.GetSheet(), &dirty, FALSE) == FALSE && GetUpdateRect(list, &dirty, FALSE) == FALSE;
        const auto tick = [&] {
          return SendMessageW(list, LVM_GETITEMSTATE, static_cast<WPARAM>(count - 1), LVIS_STATEIMAGEMASK) >> 12;
        };
        const auto before = tick();
        PostMessageW(list, WM_KEYDOWN, VK_END, 0);
        PostMessageW(list, WM_KEYDOWN, VK_SPACE, 0);
        platform::ui::testing::Pump({.rounds = 3});
        turned = tick() != before;
        cancelled = std::chrono::steady_clock::now();
        PostMessageW(page.GetSheet(), PSM_PRESSBUTTON, PSBTN_CANCEL, 0);
      });
    };
    CRunServices services;
    services.ui = &ui;
    services.now = [] { return std::tm{}; };
    services.runWizard = [&](CWizardContext& context) { return RunSyncWizard(context, hooks); };
    // Each run on a thread of its own, as each program has: the connect comes
    // before the thread's first window.
    std::thread([&] { EXPECT_EQ(forest::Run({}, services), 0); }).join();
    EXPECT_LT(std::chrono::steady_clock::now() - cancelled,
              std::chrono::milliseconds(console::CPageCalls::kCloseBoundMs + 1000));
    EXPECT_TRUE(held);
    EXPECT_LT(took, rarod_standin::kReturnBound);
    EXPECT_TRUE(busy);
    EXPECT_EQ(listed, c.listed);
    EXPECT_TRUE(painted);
    EXPECT_TRUE(turned);
    scenario.Release("save");
    // The worker let go makes its write: the saved list is read, then written
    // once, with the list the command left.
    std::wstring expected;
    for (const std::wstring& name : c.listed) expected += (expected.empty() ? L"" : L";") + name;
    const auto optionCalls = [&] {
      std::vector<rarod_standin::CLoggedCall> calls;
      const auto log = source->model.CallLog();
      for (std::size_t i = from; i < log.size(); ++i) {
        if (log[i].callId == static_cast<std::int32_t>(rarod::CallId::GetOptions) ||
            log[i].callId == static_cast<std::int32_t>(rarod::CallId::SetOptions))
          calls.push_back(log[i]);
      }
      return calls;
    };
    const auto saved = [&] {
      for (const auto& o : source->settings.State().options) {
        if (o.name == L"ForestProxyList") return o.value;
      }
      return std::wstring();
    };
    ASSERT_TRUE(platform::ui::testing::PumpUntil([&] { return saved() == expected; })) << ToUtf8(saved());
    const auto calls = optionCalls();
    ASSERT_EQ(calls.size(), 2u);
    using rarod_standin::Call;
    EXPECT_EQ(calls, (std::vector<rarod_standin::CLoggedCall>{
                         Call<rarod::CallId::GetOptions>(calls[0].connection, {{L"ForestProxyList"}}),
                         Call<rarod::CallId::SetOptions>(calls[0].connection,
                                                         {{rarod::option_t{L"ForestProxyList", expected}}})}));
  }
  ob_ctl::SetConsoleMessageBox(nullptr);
  for (const wchar_t* name : {L"srv-a", L"srv-c", L"127.0.0.5"}) store.Erase(name);
}

// The saved list's options calls the source's stand-in logged since `from`.
std::vector<rarod_standin::CLoggedCall> OptionCalls(const CRarodModel& model, std::size_t from) {
  std::vector<rarod_standin::CLoggedCall> calls;
  const auto log = model.CallLog();
  for (std::size_t i = from; i < log.size(); ++i) {
    if (log[i].callId == static_cast<std::int32_t>(rarod::CallId::GetOptions) ||
        log[i].callId == static_cast<std::int32_t>(rarod::CallId::SetOptions))
      calls.push_back(log[i]);
  }
  return calls;
}


// Two commands, each writing the saved list, the first write held by the
// daemon; then Cancel. The sheet goes at once, without waiting for the daemon;
// once it has gone the writes are made, both, in the order of the commands.
TEST_F(ForestServerRoad, CancelGoesAtOnceAndEveryQueuedWriteIsMadeInOrder) {
  const CCredsStorageImpl store;
  struct SCase {
    const char* name;
    std::vector<UINT> commands;  // 202 adds 127.0.0.5, 203 removes the selected srv-a
    std::vector<std::wstring> writes;
  };
  const SCase cases[] = {
      {"add, remove", {202, 203}, {L"srv-a;srv-c;127.0.0.5", L"srv-c;127.0.0.5"}},
      {"remove, add", {203, 202}, {L"srv-c", L"srv-c;127.0.0.5"}},
  };
  ob_ctl::SetConsoleMessageBox([](HWND, const std::wstring&, const std::wstring&, UINT) { return IDYES; });
  for (std::size_t row = 0; row < std::size(cases); ++row) {
    const SCase& c = cases[row];
    SCOPED_TRACE(std::to_string(row) + " " + c.name);
    rarod_standin::CScenario scenario(source->model);
    const auto from = SeedTwoTargetsHoldingTheFirstSave(store, scenario, "first");
    CLocalSource ui;
    CWizardHooks hooks = TargetHooks();
    std::chrono::steady_clock::time_point cancelled, closed;
    bool heldAtCancel = false, heldAtClose = false;
    std::vector<std::wstring> listed;
    hooks.onTargets = [&](CTargetsPage& shown) {
      CTargetsPage* at = &shown;
      Later(shown.m_hWnd, [&, at] {
        CTargetsPage& page = *at;
        for (const UINT command : c.commands) SendMessageW(page.m_hWnd, WM_COMMAND, command, 0);
        listed = ListItems(page.List());
        heldAtCancel = scenario.WaitHeld("first");
        cancelled = std::chrono::steady_clock::now();
        PostMessageW(page.GetSheet(), PSM_PRESSBUTTON, PSBTN_CANCEL, 0);
      });
    };
    hooks.onClosed = [&] {
      closed = std::chrono::steady_clock::now();
      // Nothing has reached the daemon past the held write yet.
      heldAtClose = SavedList(source->settings) == L"srv-a;srv-c";
      scenario.Release("first");
    };
    CRunServices services;
    services.ui = &ui;
    services.now = [] { return std::tm{}; };
    services.runWizard = [&](CWizardContext& context) { return RunSyncWizard(context, hooks); };
    std::thread([&] { EXPECT_EQ(forest::Run({}, services), 0); }).join();
    EXPECT_TRUE(heldAtCancel);
    EXPECT_TRUE(heldAtClose);
    std::wstring shown;
    for (const std::wstring& name : listed) shown += (shown.empty() ? L"" : L";") + name;
    EXPECT_EQ(shown, c.writes.back());
    EXPECT_LT(closed - cancelled, rarod_standin::kReturnBound) << "the sheet waited for the daemon";
    // Made before the run ended: the program's end waits for them.
    EXPECT_EQ(SavedList(source->settings), c.writes.back());
    const auto calls = OptionCalls(source->model, from);
    ASSERT_EQ(calls.size(), 1 + c.writes.size());
    using rarod_standin::Call;
    std::vector<rarod_standin::CLoggedCall> expected{
        Call<rarod::CallId::GetOptions>(calls[0].connection, {{L"ForestProxyList"}})};
    for (const std::wstring& write : c.writes)
      expected.push_back(Call<rarod::CallId::SetOptions>(calls[0].connection, {{rarod::option_t{L"ForestProxyList", write}}}));
    EXPECT_EQ(calls, expected);
  }
  ob_ctl::SetConsoleMessageBox(nullptr);
  for (const wchar_t* name : {L"srv-a", L"srv-c", L"127.0.0.5"}) store.Erase(name);
}

// The run replaces the process's management connection with each target's:
// it waits behind a write of the saved list the daemon still holds, while the
// wizard goes on to the progress page and paints, and reaches the target only
// after the write has been made on the source.
TEST_F(ForestServerRoad, TheRunWaitsBehindTheSavedListsWrite) {
  auto second = SecondServer("127.0.0.2", source->standin.Port());
  const CCredsStorageImpl store;
  store.Save(L"127.0.0.2", rarod::creds_t{L"127.0.0.2", L"alice", rarod::Password(L"Alice-Pass1")});
  store.Erase(L"127.0.0.5");
  source->settings.SetOption(L"ForestProxyList", L"127.0.0.2");
  source->model.SetCallLog(true);
  second->model.SetCallLog(true);
  const auto from = source->model.LoggedCallCount();
  rarod_standin::CScenario scenario(source->model);
  scenario.ChangeStep(static_cast<std::int32_t>(rarod::CallId::SetOptions), 1,
                      [](rarod_standin::CStep& step) { step.hold = "save"; });
  CLocalSource ui;
  CWizardHooks hooks;
  hooks.pause = std::chrono::milliseconds(0);
  hooks.askTarget = [](HWND) { return std::optional<rarod::creds_t>(rarod::creds_t{L"127.0.0.5", L"bob", {}}); };
  bool held = false, progressShown = false, reachedEarly = true, finished = false;
  std::chrono::steady_clock::duration toProgress{};
  std::chrono::steady_clock::time_point next;
  hooks.onTargets = [&](CTargetsPage& shown) {
    CTargetsPage* at = &shown;
    Later(shown.m_hWnd, [&, at] {
      // Two adds, unticked (127.0.0.2 alone is synchronised): the second write
      // is queued behind the first, which the daemon holds.
      SendMessageW(at->m_hWnd, WM_COMMAND, 202, 0);
      SendMessageW(at->m_hWnd, WM_COMMAND, 202, 0);
      held = scenario.WaitHeld("save");
      next = std::chrono::steady_clock::now();
      Press(at->m_hWnd);
      Press(at->m_hWnd);
    });
  };
  hooks.onProgress = [&](CProgressPage& page) {
    toProgress = std::chrono::steady_clock::now() - next;
    progressShown = true;
    HWND p = page.m_hWnd;
    Later(p, [&] {
      // The page pumps while the run waits behind the held write.
      const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(300);
      while (std::chrono::steady_clock::now() < until) {
        platform::ui::testing::Pump();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
      reachedEarly = !second->model.Openings().empty() || SavedList(source->settings) != L"127.0.0.2";
      scenario.Release("save");
    });
  };
  hooks.onFinish = [&](CFinishPage& page) {
    finished = true;
    PostMessageW(page.GetSheet(), PSM_PRESSBUTTON, PSBTN_FINISH, 0);
  };
  CRunServices services;
  services.ui = &ui;
  services.now = [] { return std::tm{}; };
  services.runWizard = [&](CWizardContext& context) { return RunSyncWizard(context, hooks); };
  std::thread([&] { EXPECT_EQ(forest::Run({}, services), 0); }).join();
  EXPECT_TRUE(held);
  EXPECT_TRUE(progressShown);
  EXPECT_LT(toProgress, rarod_standin::kReturnBound);
  EXPECT_FALSE(reachedEarly) << "the run went ahead of the held write";
  EXPECT_TRUE(finished);
  EXPECT_EQ(second->settings.State().principals.size(), 2u);
  // The source saw its read and the write, on its own connection; the target
  // saw no write of the list.
  const auto calls = OptionCalls(source->model, from);
  ASSERT_EQ(calls.size(), 3u);
  using rarod_standin::Call;
  const auto write = [&](const wchar_t* list) {
    return Call<rarod::CallId::SetOptions>(calls[0].connection, {{rarod::option_t{L"ForestProxyList", list}}});
  };
  EXPECT_EQ(calls, (std::vector<rarod_standin::CLoggedCall>{
                       Call<rarod::CallId::GetOptions>(calls[0].connection, {{L"ForestProxyList"}}),
                       write(L"127.0.0.2;127.0.0.5"), write(L"127.0.0.2;127.0.0.5;127.0.0.5")}));
  EXPECT_TRUE(OptionCalls(second->model, 0).empty());
  for (const wchar_t* name : {L"127.0.0.2", L"127.0.0.5"}) store.Erase(name);
}

}  // namespace
}  // namespace forest
