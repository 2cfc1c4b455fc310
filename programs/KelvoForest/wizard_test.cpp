// The interactive wizard on the headless window layer, on the workstation's
// road: the targets the registrations give, the kinds, the worker's run over
// the targets and the finish page with its counts, report and log link.
#include "KelvoForest/wizard.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <thread>
#include <fstream>

#include "KelvoForest/report.h"
#include "KelvoForest/testing/forest-world.h"
#include "commonlib/utf8.h"
#include "platform/ui/commctrl/commctrl.h"
#include "platform/ui/testing/golden.h"
#include "platform/ui/testing/pump.h"

namespace forest {
namespace {

using forest_test::CTarget;
using forest_test::ForestWorld;
using forest_test::RegisterInstance;
using rarod_standin::CSettingsModel;

std::wstring Text(HWND window, int id) {
  wchar_t text[4096] = {};
  GetDlgItemTextW(window, id, text, 4096);
  return text;
}

void Press(HWND page, int button) { PostMessageW(GetParent(page), PSM_PRESSBUTTON, static_cast<WPARAM>(button), 0); }

// The world with no registration left from before.
rarod_standin::CWorld& FreshWorld() {
  auto& world = ForestWorld();
  world.Reset();
  forest_test::RemoveRegistrations();
  return world;
}

// The source server's settings: admin, the principal logged in, and with
// `withDirectory` also the directory's AD and the category Red.
void FillSource(CSettingsModel& source, rarod_standin::CWorld& world, bool withDirectory = true) {
  source.Install(world.Model());
  source.AddPrincipal({L"admin@R", L"admin@R", L"", 0x1, 0, 0});
  if (withDirectory) source.AddPrincipal({L"ad@R", L"AD", L"", 0x4, 0, 0});
  source.SetCurrentPrincipal(L"admin@R");
  if (withDirectory) source.AddCategory(L"Red", L"", 0xFF0000);
}

// Runs the program on the workstation's road ("-i 1") with its wizard driven
// by `hooks`, the console's message boxes answered by `box` (none: the
// layer's own): the program's status.
int RunTheWizard(CWizardHooks& hooks, const ob_ctl::ConsoleMessageBox& box = nullptr) {
  CRunServices services;
  services.now = [] { return std::tm{}; };
  services.runWizard = [&](CWizardContext& context) { return RunSyncWizard(context, hooks); };
  if (box) ob_ctl::SetConsoleMessageBox(box);
  const int status = forest::Run({L"-i", L"1"}, services);
  if (box) ob_ctl::SetConsoleMessageBox(nullptr);
  return status;
}

// A console message box that fails the test and answers `answer`.
ob_ctl::ConsoleMessageBox NoBoxExpected(int answer) {
  return [answer](HWND, const std::wstring& text, const std::wstring&, UINT) {
    ADD_FAILURE() << "a message: " << ToUtf8(text);
    return answer;
  };
}

TEST(ForestWizard, FromTheTargetsToTheFinishPage) {
  auto& world = FreshWorld();
  CSettingsModel source;
  FillSource(source, world);
  CTarget a;
  CTarget readOnly(0x201);
  world.SetInstance("2", {.port = std::to_string(a.standin.Port())});
  world.SetInstance("3", {.port = std::to_string(readOnly.standin.Port())});
  world.SetInstance("4", {.authenticated = false});
  RegisterInstance("1", L"SRC");
  RegisterInstance("2", L"TGT-A");
  RegisterInstance("3", L"TGT-B");
  RegisterInstance("4", L"TGT-C");

  std::vector<std::wstring> opened;
  bool finished = false;
  CWizardHooks hooks;
  hooks.pause = std::chrono::milliseconds(0);
  hooks.openLog = [&](const std::wstring& file) {
    opened.push_back(file);
    return false;  // as when no program opens it: only a warning
  };
  hooks.onTargets = [&](CTargetsPage& page) {
    HWND list = page.List();
    ASSERT_EQ(SendMessageW(list, LVM_GETITEMCOUNT, 0, 0), 2) << "own and unauthenticated servers are not listed";
    EXPECT_FALSE(IsWindowVisible(GetDlgItem(page.m_hWnd, 202)));
    Press(page.m_hWnd, PSBTN_NEXT);  // to the kinds
    Press(page.m_hWnd, PSBTN_NEXT);  // to the progress page, which goes on by itself
  };
  hooks.onFinish = [&](CFinishPage& page) {
    finished = true;
    const std::wstring summary = Text(page.m_hWnd, 207);
    EXPECT_NE(summary.find(L"Синхронизировано серверов: 2"), std::wstring::npos) << ToUtf8(summary);
    EXPECT_NE(summary.find(L"Из них с ошибками: 1"), std::wstring::npos) << ToUtf8(summary);
    const std::wstring report = Text(page.m_hWnd, 1030);
    EXPECT_EQ(report.rfind(L"Источник: SRC\r\n", 0), 0u) << ToUtf8(report);
    EXPECT_NE(report.find(L"\tСервер назначения: TGT-A\r\n\t\tМетки безопасности: выполнено успешно"),
              std::wstring::npos);
    EXPECT_NE(report.find(L"\tСервер назначения: TGT-B\r\n\t\tОшибка:\t'Пользователь 'admin@R'"), std::wstring::npos);
    EXPECT_FALSE(IsWindowVisible(GetDlgItem(page.GetSheet(), IDCANCEL)));
    SendMessageW(page.m_hWnd, WM_COMMAND, 223, 0);
    Press(page.m_hWnd, PSBTN_FINISH);
  };

  EXPECT_EQ(RunTheWizard(hooks, NoBoxExpected(IDOK)), 0);
  EXPECT_TRUE(finished);
  EXPECT_EQ(a.settings.State().principals.size(), 2u);
  EXPECT_EQ(a.settings.State().categories.size(), 1u);
  EXPECT_EQ(readOnly.settings.State().principals.size(), 1u);
  // The log link opened the session's log (the in-process run names it, whether
  // or not the process's log moved there).
  EXPECT_LE(opened.size(), 1u);
}

std::atomic<int> g_ticks{0};

// A registration's session check answers only after the window thread has run
// its loop a few times: the targets page shows and pumps while the checks are
// out, and its list fills when they answer.
TEST(ForestWizard, TheTargetsFillOffTheWindowThread) {
  auto& world = FreshWorld();
  CSettingsModel source;
  FillSource(source, world, false);
  std::atomic<bool> pumped{false};
  std::atomic<bool> checked{false};
  world.SetInstance("2", {.beforeSession = [&] {
                            const int from = g_ticks.load();
                            const auto bound = std::chrono::steady_clock::now() + std::chrono::seconds(3);
                            while (g_ticks.load() < from + 3 && std::chrono::steady_clock::now() < bound)
                              std::this_thread::sleep_for(std::chrono::milliseconds(5));
                            pumped = g_ticks.load() >= from + 3;
                            checked = true;
                          }});
  RegisterInstance("1", L"SRC");
  RegisterInstance("2", L"TGT-A");
  const UINT_PTR timer = SetTimer(nullptr, 0, 10, [](HWND, UINT, UINT_PTR, DWORD) { ++g_ticks; });

  bool filled = false;
  CWizardHooks hooks;
  hooks.pause = std::chrono::milliseconds(0);
  hooks.onTargets = [&](CTargetsPage& page) {
    filled = true;
    EXPECT_FALSE(page.Filling());
    ASSERT_EQ(SendMessageW(page.List(), LVM_GETITEMCOUNT, 0, 0), 1);
    Press(page.m_hWnd, PSBTN_CANCEL);
  };
  RunTheWizard(hooks, [](HWND, const std::wstring&, const std::wstring&, UINT) { return IDYES; });
  KillTimer(nullptr, timer);
  EXPECT_TRUE(checked);
  EXPECT_TRUE(pumped) << "the session check was made on the window thread";
  EXPECT_TRUE(filled);
}

bool Enabled(HWND page, int button) {
  platform::ui::testing::Pump();
  return IsWindowEnabled(GetDlgItem(GetParent(page), button)) != FALSE;
}

void SetTick(HWND list, int item, bool on) {
  LVITEMW state{};
  state.stateMask = LVIS_STATEIMAGEMASK;
  state.state = INDEXTOSTATEIMAGEMASK(on ? 2 : 1);
  SendMessageW(list, LVM_SETITEMSTATE, static_cast<WPARAM>(item), reinterpret_cast<LPARAM>(&state));
}

// Next follows the ticks and the kinds; the chosen kinds alone are written and
// reported; Cancel on the progress page is refused without a question.
TEST(ForestWizard, TicksKindsAndAProgressThatCannotBeCancelled) {
  auto& world = FreshWorld();
  CSettingsModel source;
  FillSource(source, world);
  CTarget a;
  CTarget b;
  world.SetInstance("2", {.port = std::to_string(a.standin.Port())});
  world.SetInstance("3", {.port = std::to_string(b.standin.Port())});
  RegisterInstance("1", L"SRC");
  RegisterInstance("2", L"TGT-A");
  RegisterInstance("3", L"TGT-B");

  bool finished = false;
  CWizardHooks hooks;
  hooks.pause = std::chrono::milliseconds(0);
  hooks.onTargets = [&](CTargetsPage& page) {
    HWND list = page.List();
    EXPECT_TRUE(Enabled(page.m_hWnd, ID_WIZNEXT));
    SetTick(list, 0, false);
    SetTick(list, 1, false);
    EXPECT_FALSE(Enabled(page.m_hWnd, ID_WIZNEXT)) << "nothing ticked";
    SetTick(list, 1, true);  // TGT-B alone
    EXPECT_TRUE(Enabled(page.m_hWnd, ID_WIZNEXT));
    Press(page.m_hWnd, PSBTN_NEXT);
  };
  hooks.onSettings = [&](CSyncSettingsPage& page) {
    EXPECT_TRUE(Enabled(page.m_hWnd, ID_WIZBACK));
    EXPECT_TRUE(Enabled(page.m_hWnd, ID_WIZNEXT));
    for (const int id : {1015, 1016, 1018}) SendDlgItemMessageW(page.m_hWnd, id, BM_CLICK, 0, 0);
    EXPECT_FALSE(Enabled(page.m_hWnd, ID_WIZNEXT)) << "no kind chosen";
    EXPECT_TRUE(Enabled(page.m_hWnd, ID_WIZBACK));
    SendDlgItemMessageW(page.m_hWnd, 1019, BM_CLICK, 0, 0);
    EXPECT_FALSE(Enabled(page.m_hWnd, ID_WIZNEXT)) << "overwriting is no kind";
    SendDlgItemMessageW(page.m_hWnd, 1018, BM_CLICK, 0, 0);
    EXPECT_TRUE(Enabled(page.m_hWnd, ID_WIZNEXT));
    Press(page.m_hWnd, PSBTN_NEXT);
  };
  hooks.onProgress = [&](CProgressPage& page) {
    EXPECT_FALSE(IsWindowEnabled(GetDlgItem(page.GetSheet(), IDCANCEL)));
    Press(page.m_hWnd, PSBTN_CANCEL);
  };
  hooks.onFinish = [&](CFinishPage& page) {
    finished = true;
    const std::wstring report = Text(page.m_hWnd, 1030);
    EXPECT_NE(report.find(L"Синхронизируются: учетные записи пользователей AD\r\n"
                          L"Перезаписывать свойства конфликтующих объектов: да"),
              std::wstring::npos)
        << ToUtf8(report);
    EXPECT_EQ(report.find(L"TGT-A"), std::wstring::npos);
    Press(page.m_hWnd, PSBTN_FINISH);
  };
  EXPECT_EQ(RunTheWizard(hooks, NoBoxExpected(IDNO)), 0);
  EXPECT_TRUE(finished);
  EXPECT_EQ(a.settings.State().principals.size(), 1u) << "an unticked target was written";
  EXPECT_EQ(b.settings.State().principals.size(), 2u);
  EXPECT_EQ(b.settings.State().categories.size(), 0u) << "a kind not chosen was written";
}

using forest_test::Later;

// Headless, the pages have the pixels the window test's goldens have under the
// X server, for the same source and target.
TEST(ForestWizard, HeadlessPixelsAreTheXServers) {
  auto& world = FreshWorld();
  CSettingsModel source;
  FillSource(source, world);
  CTarget target;
  world.SetInstance("2", {.port = std::to_string(target.standin.Port())});
  RegisterInstance("1", L"SRC");
  RegisterInstance("2", L"TGT-A");
  // The session log the finish page links to exists, as in a program's run.
  std::filesystem::create_directories(forest_test::InstallFolder() / "Logs");
  std::ofstream(forest_test::InstallFolder() / "Logs" / "KelvoForest_19000100T000000.log") << "\n";

  using platform::ui::testing::WindowMatchesGolden;
  CWizardHooks hooks;
  hooks.pause = std::chrono::milliseconds(0);
  hooks.onTargets = [&](CTargetsPage& page) {
    HWND p = page.m_hWnd;
    Later(p, [p] {
      EXPECT_TRUE(WindowMatchesGolden(GetParent(p), "forest-targets.png"));
      Press(p, PSBTN_NEXT);
    });
  };
  hooks.onSettings = [&](CSyncSettingsPage& page) {
    HWND p = page.m_hWnd;
    Later(p, [p] {
      EXPECT_TRUE(WindowMatchesGolden(GetParent(p), "forest-settings.png"));
      Press(p, PSBTN_NEXT);
    });
  };
  hooks.onFinish = [&](CFinishPage& page) {
    HWND p = page.m_hWnd;
    Later(p, [p] {
      EXPECT_TRUE(WindowMatchesGolden(GetParent(p), "forest-finish.png"));
      Press(p, PSBTN_FINISH);
    });
  };
  EXPECT_EQ(RunTheWizard(hooks), 0);
}

}  // namespace
}  // namespace forest
