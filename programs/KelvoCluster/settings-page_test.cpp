// The reservation wizard run in process on the headless window layer against the
// daemon stand-in, reached through instance "1" of the world fixture: what the
// page shows, its checks, what Finish writes, Cancel, and the exit codes.
#include "KelvoCluster/settings-page.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <thread>

#include "KelvoCluster/run.h"
#include "commonlib/registry.h"
#include "commonlib/testing/run-program.h"
#include "platform/kernel/kernel.h"
#include "platform/ui/testing/golden.h"
#include "platform/ui/testing/pump.h"
#include "tools/rarod-standin/standin-scenario.h"
#include "tools/rarod-standin/standin-settings.h"
#include "tools/rarod-standin/testing/held-call.h"
#include "tools/rarod-standin/testing/world.h"

namespace cluster {
namespace {

using rarod::CallId;
using rarod_standin::CSettingsModel;
using rarod_standin::CWorld;

CWorld& World() { return CWorld::Get({.prefix = "cluster", .instances = {"", "1"}}); }

class CWorldEnvironment : public ::testing::Environment {
 public:
  void SetUp() override { World(); }
};
const auto* const g_world = ::testing::AddGlobalTestEnvironment(new CWorldEnvironment);

std::wstring Text(HWND page, int id) {
  wchar_t text[128] = {};
  GetDlgItemTextW(page, id, text, 128);
  return text;
}

void Press(HWND page, int button) { PostMessageW(GetParent(page), PSM_PRESSBUTTON, static_cast<WPARAM>(button), 0); }

std::wstring Option(const CSettingsModel& settings, const std::wstring& name) {
  for (const auto& o : settings.State().options) {
    if (o.name == name) return o.value;
  }
  return L"<absent>";
}

struct SShown {
  std::wstring text;
  std::wstring caption;
  UINT type;
};

class CRecordingUi : public IClusterUi {
 public:
  std::optional<rarod::creds_t> AskLocalCredentials(const std::wstring&) override { return std::nullopt; }
  void ShowError(const std::wstring& text) override { errors.push_back(text); }
  std::vector<std::wstring> errors;
};

class ClusterWizard : public ::testing::Test {
 protected:
  void SetUp() override {
    World().Reset();
    settings.Install(World().Model());
    settings.AddPrincipal({L"Администратор", L"admin@R", L"", roles, 0, 0});
    settings.SetCurrentPrincipal(L"admin@R");
    settings.SetOption(L"EnableAutoFailover", L"1");
    settings.SetOption(L"FmPollingInterval", L"900");
    ob_ctl::SetConsoleMessageBox([this](HWND, const std::wstring& text, const std::wstring& caption, UINT type) {
      shown.push_back({text, caption, type});
      return answer ? answer(shown.back()) : IDOK;
    });
    services.ui = &ui;
    services.isLocal = [] { return false; };
    services.pause = [](std::chrono::milliseconds) {};
  }
  void TearDown() override { ob_ctl::SetConsoleMessageBox(nullptr); }
  std::int32_t RunWizard(std::function<void(CSettingsPage&)> script) {
    services.onShown = std::move(script);
    return cluster::Run({L"-i", L"1"}, services);
  }
  std::size_t SetOptionsCalls() const {
    const auto calls = settings.Calls();
    return static_cast<std::size_t>(std::count(calls.begin(), calls.end(), CallId::SetOptions));
  }

  std::uint32_t roles = 0x1;
  CSettingsModel settings;
  CRecordingUi ui;
  CClusterServices services;
  std::vector<SShown> shown;
  std::function<int(const SShown&)> answer;
};

TEST(ClusterStep, UpDownSteps) {
  struct Case {
    const wchar_t* text;
    int delta;  // the upper arrow proposes -1 in the default range
    std::int32_t min, max, expected;
  };
  const Case cases[] = {
      {L"300", -1, 120, 99999, 301},      {L"300", 1, 120, 99999, 299},   {L"99999", -1, 120, 99999, 99999},
      {L"120", 1, 120, 99999, 120},       {L"2", 1, 2, 99999, 2},         {L"", -1, 120, 99999, 1},
      {L"", 1, 120, 99999, 120},          {L"-7", -1, 2, 99999, -6},      {L"+5x", -1, 2, 99999, 6},
      {L"2147483648", -1, 2, 99999, 1},   {L"-2147483648", -1, 2, 99999, -2147483647},
      {L"abc", 1, 2, 99999, 2},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(StepValue(c.text, c.delta, c.min, c.max), c.expected) << testing::PrintToString(std::wstring(c.text));
  }
}

// Activation shows the server's options; the check box switches the seven
// controls; the arrow keys step through the page; a refused number keeps the
// wizard, the field selected and focused; the next Finish writes all four.
TEST_F(ClusterWizard, ShowCheckAndSave) {
  HWND pageWindow = nullptr;
  answer = [&](const SShown& s) {
    if (shown.size() == 1) {
      EXPECT_EQ(s.text, L"Неправильное значение. Выделенное значение должно быть в диапазоне от 120 до 99999.");
      EXPECT_EQ(s.caption, L"Мастер настройки горячего резервирования");
      EXPECT_EQ(s.type, static_cast<UINT>(MB_ICONERROR));
      // The record is unchanged: the next try with good numbers writes them.
      SetDlgItemTextW(pageWindow, kIdInterval, L"150");
      Press(pageWindow, PSBTN_FINISH);
    }
    return IDOK;
  };
  const std::int32_t status = RunWizard([&](CSettingsPage& page) {
    pageWindow = page.m_hWnd;
    HWND p = page.m_hWnd;
    EXPECT_EQ(IsDlgButtonChecked(p, kIdEnabled), static_cast<UINT>(BST_CHECKED));
    EXPECT_EQ(Text(p, kIdInterval), L"900");
    EXPECT_EQ(Text(p, kIdAttempts), L"2");
    for (const int id : kSwitchedControls) EXPECT_TRUE(IsWindowEnabled(GetDlgItem(p, id))) << id;
    SendDlgItemMessageW(p, kIdEnabled, BM_CLICK, 0, 0);
    for (const int id : kSwitchedControls) EXPECT_FALSE(IsWindowEnabled(GetDlgItem(p, id))) << id;
    EXPECT_TRUE(IsWindowEnabled(GetDlgItem(p, kIdEnabled)));
    SendDlgItemMessageW(p, kIdEnabled, BM_CLICK, 0, 0);
    EXPECT_EQ(GetWindowTextLengthW(GetDlgItem(p, kIdInterval)), 3);
    // The upper arrow raises, the lower lowers, bounded.
    SendDlgItemMessageW(p, kIdInterval, WM_KEYDOWN, VK_UP, 0);
    EXPECT_EQ(Text(p, kIdInterval), L"901");
    SetDlgItemTextW(p, kIdAttempts, L"2");
    SendDlgItemMessageW(p, kIdAttempts, WM_KEYDOWN, VK_DOWN, 0);
    EXPECT_EQ(Text(p, kIdAttempts), L"2");
    // Five characters at most.
    EXPECT_EQ(SendDlgItemMessageW(p, kIdInterval, EM_GETLIMITTEXT, 0, 0), 5);
    SetDlgItemTextW(p, kIdInterval, L"119");
    SetDlgItemTextW(p, kIdAttempts, L"3");
    Press(p, PSBTN_FINISH);
  });
  EXPECT_EQ(status, 0);
  EXPECT_EQ(shown.size(), 1u);
  EXPECT_EQ(SetOptionsCalls(), 1u) << "the refused number was written, or the good ones were not";
  EXPECT_EQ(Option(settings, L"EnableAutoFailover"), L"1");
  EXPECT_EQ(Option(settings, L"FmPollingInterval"), L"150");
  EXPECT_EQ(Option(settings, L"FmFailedAttemptsBeforeFailover"), L"3");
  EXPECT_EQ(Option(settings, L"FmForceSwitchRoles"), L"0");
}

// A refused 119, then the check box cleared and Finish: the last valid numbers
// are written, never the refused one.
TEST_F(ClusterWizard, RefusedNumberNeverReachesTheServer) {
  HWND page = nullptr;
  answer = [&](const SShown&) {
    SendDlgItemMessageW(page, kIdEnabled, BM_CLICK, 0, 0);
    Press(page, PSBTN_FINISH);
    return IDOK;
  };
  const std::int32_t status = RunWizard([&](CSettingsPage& p) {
    page = p.m_hWnd;
    SetDlgItemTextW(page, kIdInterval, L"119");
    Press(page, PSBTN_FINISH);
  });
  EXPECT_EQ(status, 0);
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(SetOptionsCalls(), 1u);
  EXPECT_EQ(Option(settings, L"EnableAutoFailover"), L"0");
  EXPECT_EQ(Option(settings, L"FmPollingInterval"), L"900");
  EXPECT_EQ(Option(settings, L"FmFailedAttemptsBeforeFailover"), L"2");
  EXPECT_EQ(Option(settings, L"FmForceSwitchRoles"), L"0");
}

// The fields in order, each stopping the save: empty (215), the attempts below
// their range (216 naming 2); then good values are written; a server refusal
// shows its text and the next Finish works.
TEST_F(ClusterWizard, FieldOrderServerRefusalAndRetry) {
  HWND page = nullptr;
  int step = 0;
  const auto next = [&] {
    switch (++step) {
      case 1:  // empty interval
        SetDlgItemTextW(page, kIdInterval, L"");
        SetDlgItemTextW(page, kIdAttempts, L"1");
        break;
      case 2:  // attempts too few
        SetDlgItemTextW(page, kIdInterval, L"600");
        break;
      case 3:  // good, but the server refuses
        SetDlgItemTextW(page, kIdAttempts, L"5");
        settings.FailCall(CallId::SetOptions, 1, "options are locked");
        break;
      default: break;  // the same again: written
    }
    Press(page, PSBTN_FINISH);
  };
  answer = [&](const SShown&) {
    next();
    return IDOK;
  };
  const std::int32_t status = RunWizard([&](CSettingsPage& p) {
    page = p.m_hWnd;
    next();
  });
  EXPECT_EQ(status, 0);
  ASSERT_EQ(shown.size(), 3u);
  EXPECT_EQ(shown[0].text, L"Неправильное значение.");
  EXPECT_EQ(shown[1].text, L"Неправильное значение. Выделенное значение должно быть в диапазоне от 2 до 99999.");
  EXPECT_EQ(shown[2].text, L"options are locked");
  EXPECT_EQ(Option(settings, L"FmPollingInterval"), L"600");
  EXPECT_EQ(Option(settings, L"FmFailedAttemptsBeforeFailover"), L"5");
  EXPECT_EQ(Option(settings, L"EnableAutoFailover"), L"1");
}

std::function<void()> g_later;
void CALLBACK RunLater(HWND window, UINT, UINT_PTR id, DWORD) {
  KillTimer(window, id);
  auto step = std::move(g_later);
  step();
}

// Headless, once shown, the page has the pixels the window test's golden has
// under the X server.
TEST_F(ClusterWizard, HeadlessPixelsAreTheXServers) {
  EXPECT_EQ(RunWizard([&](CSettingsPage& p) {
              HWND page = p.m_hWnd;
              g_later = [page] {
                EXPECT_TRUE(platform::ui::testing::WindowMatchesGolden(GetParent(page), "cluster-page.png"));
                Press(page, PSBTN_FINISH);
              };
              SetTimer(page, 77, 0, &RunLater);
            }),
            0);
}

TEST_F(ClusterWizard, CancelNoKeepsYesEndsWritingNothing) {
  HWND page = nullptr;
  answer = [&](const SShown& s) {
    EXPECT_EQ(s.text, L"Вы уверены, что хотите прервать работу мастера?");
    EXPECT_EQ(s.type, static_cast<UINT>(MB_YESNO | MB_ICONINFORMATION));
    if (shown.size() == 1) {
      EXPECT_EQ(Text(page, kIdInterval), L"12345") << "No keeps the input";
      Press(page, PSBTN_CANCEL);
      return IDNO;
    }
    return IDYES;
  };
  EXPECT_EQ(RunWizard([&](CSettingsPage& p) {
              page = p.m_hWnd;
              SetDlgItemTextW(page, kIdInterval, L"12345");
              Press(page, PSBTN_CANCEL);
            }),
            0);
  EXPECT_EQ(shown.size(), 2u);
  EXPECT_EQ(SetOptionsCalls(), 0u);
}

// Finish while the server holds the write: the press returns at once, the page
// shows the wait cursor and stays, a second Finish writes nothing more; once
// the write answers the wizard ends with the numbers written once.
TEST_F(ClusterWizard, FinishWhileTheWriteIsHeldKeepsTheWindowThread) {
  rarod_standin::SHeldRun run;
  bool stayed = false;
  bool waitCursor = false;
  bool saving = false;
  const auto held = [&](CSettingsPage& page) {
    HWND p = page.m_hWnd;
    SetDlgItemTextW(p, kIdInterval, L"700");
    run = rarod_standin::RunWhileHeld(
        World().Model(), CallId::SetOptions,
        [&] { SendMessageW(GetParent(p), PSM_PRESSBUTTON, PSBTN_FINISH, 0); },
        [&] {
          stayed = IsWindow(p) && IsWindowVisible(GetParent(p));
          saving = page.Saving();
          waitCursor = SendMessageW(p, WM_SETCURSOR, reinterpret_cast<WPARAM>(p), MAKELPARAM(HTCLIENT, WM_MOUSEMOVE)) &&
                       GetCursor() == LoadCursorW(nullptr, IDC_WAIT);
          EXPECT_TRUE(RedrawWindow(GetParent(p), nullptr, nullptr, RDW_INVALIDATE | RDW_UPDATENOW | RDW_ALLCHILDREN));
          SendMessageW(GetParent(p), PSM_PRESSBUTTON, PSBTN_FINISH, 0);
        });
  };
  const std::int32_t status = RunWizard([&](CSettingsPage& shownPage) {
    // Once the activation is through: the sheet takes a Finish from then on.
    g_later = [&, pagePtr = &shownPage] { held(*pagePtr); };
    SetTimer(shownPage.m_hWnd, 77, 0, &RunLater);
  });
  EXPECT_TRUE(run.held);
  EXPECT_LT(run.took, rarod_standin::kReturnBound) << "Finish waited on the window thread for the server";
  EXPECT_TRUE(stayed);
  EXPECT_TRUE(saving);
  EXPECT_TRUE(waitCursor);
  EXPECT_EQ(status, 0);
  EXPECT_TRUE(shown.empty());
  EXPECT_EQ(SetOptionsCalls(), 1u);
  EXPECT_EQ(Option(settings, L"FmPollingInterval"), L"700");
}

// Cancel confirmed while the server holds the write: the run ends within the
// worker's bound, the call still held, and no box comes after it.
TEST_F(ClusterWizard, CancelWhileTheWriteIsHeldEndsWithinTheBound) {
  // Made once the wizard has connected, as the held-call helper does.
  std::optional<rarod_standin::CScenario> scenario;
  answer = [&](const SShown& s) {
    EXPECT_EQ(s.text, L"Вы уверены, что хотите прервать работу мастера?");
    return IDYES;
  };
  const auto start = std::chrono::steady_clock::now();
  const auto cancel = [&](CSettingsPage& page) {
    scenario.emplace(World().Model());
    scenario->ChangeStep(static_cast<std::int32_t>(CallId::SetOptions), 1,
                         [](rarod_standin::CStep& step) { step.hold = "held"; });
    SetDlgItemTextW(page.m_hWnd, kIdInterval, L"700");
    SendMessageW(GetParent(page.m_hWnd), PSM_PRESSBUTTON, PSBTN_FINISH, 0);
    EXPECT_TRUE(scenario->WaitHeld("held"));
    Press(page.m_hWnd, PSBTN_CANCEL);
  };
  const std::int32_t status = RunWizard([&](CSettingsPage& shownPage) {
    g_later = [&, pagePtr = &shownPage] { cancel(*pagePtr); };
    SetTimer(shownPage.m_hWnd, 77, 0, &RunLater);
  });
  const auto took = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(status, 0);
  EXPECT_LT(took, std::chrono::milliseconds(console::CPageCalls::kCloseBoundMs) + std::chrono::seconds(3));
  ASSERT_TRUE(scenario);
  scenario->Release("held");
  EXPECT_EQ(shown.size(), 1u);
  // The write the server had already taken goes through on the worker let go.
  const auto bound = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (Option(settings, L"FmPollingInterval") != L"700" && std::chrono::steady_clock::now() < bound)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(Option(settings, L"FmPollingInterval"), L"700");
}

// The connection's refusals each show one box and end the run with 0; a
// command-line error shows nothing; a second copy signals the first.
TEST_F(ClusterWizard, ExitTable) {
  bool wizard = false;
  services.onShown = [&](CSettingsPage& p) {
    wizard = true;
    Press(p.m_hWnd, PSBTN_FINISH);
  };
  EXPECT_EQ(cluster::Run({L"-i"}, services), kCommandLineError);
  EXPECT_EQ(cluster::Run({L"-i", L"1", L"-i", L"2"}, services), kCommandLineError);
  EXPECT_EQ(cluster::Run({L"stray"}, services), kCommandLineError);
  EXPECT_TRUE(ui.errors.empty());

  struct Case {
    const char* what;
    std::vector<std::wstring> words;
    std::uint32_t roles;
    std::function<void()> seed;
    std::wstring box;  // the beginning
  };
  const Case cases[] = {
      {"no instance on a workstation", {}, 0x1, [] {}, L"Мастер настройки горячего резервирования может быть запущен только из"},
      {"the backup server", {L"-i", L"1"}, 0x1, [&] { settings.SetHostRole(rarod::host_role_t::BackupServer); },
       L"Мастер настройки горячего резервирования может быть запущен только на основном"},
      {"read-only administrator", {L"-i", L"1"}, 0x201, [] {}, L"Пользователь 'admin@R' не имеет достаточных прав"},
      {"no security administrator", {L"-i", L"1"}, 0x2, [] {}, L"Пользователь 'admin@R'"},
      {"service down", {L"-i", L"1"}, 0x1, [] { World().SetInstance("1", {.fault = 1722}); },
       L"Не удалось определить параметры подключения к серверу авторизации. Проверьте работоспособность "
       L"сервера.\r\nПричина: 'Локальная служба аутентификации недоступна.'."},
  };
  for (const Case& c : cases) {
    roles = c.roles;
    settings.SetState(CSettingsModel::FreshState());
    SetUp();
    ui.errors.clear();
    c.seed();
    EXPECT_EQ(cluster::Run(c.words, services), 0) << c.what;
    ASSERT_EQ(ui.errors.size(), 1u) << c.what;
    EXPECT_EQ(ui.errors[0].substr(0, c.box.size()), c.box) << c.what << ": " << testing::PrintToString(ui.errors[0]);
  }
  EXPECT_FALSE(wizard);

  // A second copy for the same instance: the first is signalled, -1.
  roles = 0x1;
  settings.SetState(CSettingsModel::FreshState());
  SetUp();
  HANDLE first = CreateEventW(nullptr, FALSE, FALSE, (std::wstring(kInstanceEventPrefix) + L"1").c_str());
  EXPECT_EQ(cluster::Run({L"-i", L"1"}, services), -1);
  EXPECT_EQ(WaitForSingleObject(first, 5000), WAIT_OBJECT_0);
  CloseHandle(first);
  EXPECT_EQ(cluster::Run({L"-i", L"1"}, services), 0);
  EXPECT_TRUE(wizard);

  // As processes: a rejected line, and a second copy of a running one; both
  // end with status 255 (-1 and 0x8000FFFF alike keep 8 bits).
  EXPECT_EQ(ob_test::RunProgram(KELVO_CLUSTER, {"-i"}).status, 255);
  HANDLE held = CreateEventW(nullptr, FALSE, FALSE, (std::wstring(kInstanceEventPrefix) + L"7").c_str());
  EXPECT_EQ(ob_test::RunProgram(KELVO_CLUSTER, {"-i", "7"}).status, 255);
  EXPECT_EQ(WaitForSingleObject(held, 5000), WAIT_OBJECT_0) << "the first copy was not signalled";
  CloseHandle(held);
}

}  // namespace
}  // namespace cluster
