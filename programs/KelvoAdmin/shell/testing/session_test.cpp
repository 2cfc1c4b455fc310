// The session's results on the workstation's road, through the real management
// client library against the world fixture: the instance's client session not
// authenticated, the authentication service not running or not serving the
// interface, the daemon unreachable, and the connection with its task-status
// subscriber, principal and settings; the steps off the opening thread, which
// takes its messages while a read is held and ends the attempt on a quit.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "commonlib/registry.h"
#include "commonlib/utf8.h"
#include "commonlib/winres.h"
#include "error-reporter.h"
#include "platform/ui/dialog/dialogs.h"
#include "shell-util.h"
#include "session.h"
#include "singletons.h"
#include "tools/rarod-standin/standin-console.h"
#include "tools/rarod-standin/standin-scenario.h"
#include "tools/rarod-standin/task-status-publisher.h"
#include "tools/rarod-standin/testing/world.h"
#include "ui-console/settings-store.h"

namespace admin {
namespace {

using rarod_standin::CWorld;

CWorld& World() { return CWorld::Get({.prefix = "admin-session", .instances = {"1"}}); }

struct CBoxRecorder {
  std::vector<SConsoleMessage> shown;
  ConsoleMessageBox old;
  CBoxRecorder() {
    old = SetConsoleMessageBox([this](const SConsoleMessage& m) {
      shown.push_back(m);
      return IDOK;
    });
  }
  ~CBoxRecorder() { SetConsoleMessageBox(old); }
};

class SessionRoad : public ::testing::Test {
 protected:
  void SetUp() override {
    World().Reset();
    CRegistryKey(L"SOFTWARE\\Orbeline\\Kelvo\\", HKEY_LOCAL_MACHINE, KEY_ALL_ACCESS, true);
    CRegistryKey(L"SOFTWARE\\Orbeline\\Kelvo\\", HKEY_CURRENT_USER, KEY_ALL_ACCESS, true);
    m_connection.SetInstanceId(L"1");
  }
  CConnection m_connection;
  CBoxRecorder m_boxes;
};

TEST_F(SessionRoad, FailuresGiveTheirResultsAndClearTheSession) {
  struct Case {
    const char* what;
    rarod_standin::CInstance instance;
    int result;
    std::wstring details;  // the box's details; empty: no box
  };
  const Case cases[] = {
      {"not authenticated", {.authenticated = false}, kNotAuthenticated, L""},
      // The library answers "not authenticated" when the service cannot be asked.
      {"service not running", {.fault = 1722}, kNotAuthenticated, L""},
      {"daemon unreachable", {.host = "127.0.0.1", .port = "1"}, kInstanceFailed, L"*"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    World().SetInstance("1", c.instance);
    m_boxes.shown.clear();
    EXPECT_EQ(m_connection.Open(nullptr), c.result);
    EXPECT_EQ(m_connection.GetPrincipal(), L"");
    EXPECT_EQ(m_connection.GetServerHost(), L"");
    EXPECT_FALSE(m_connection.IsLocalServer());
    if (c.details.empty()) {
      EXPECT_TRUE(m_boxes.shown.empty());
    } else {
      ASSERT_EQ(m_boxes.shown.size(), 1u);
      EXPECT_EQ(m_boxes.shown[0].text, ob_res::LoadString(10113));
      if (c.details != L"*") { EXPECT_EQ(m_boxes.shown[0].details, c.details); }
    }
  }
  // The unreachable daemon's box names its host.
  World().SetInstance("1", {.host = "127.0.0.1", .port = "1"});
  m_boxes.shown.clear();
  m_connection.Open(nullptr);
  ASSERT_EQ(m_boxes.shown.size(), 1u);
  EXPECT_NE(m_boxes.shown[0].details.find(L"127.0.0.1"), std::wstring::npos) << ToUtf8(m_boxes.shown[0].details);
}

TEST_F(SessionRoad, ConnectsAndStartsTheSubscriber) {
  rarod_standin::CConsoleModel console;
  console.Install(World().Model());
  rarod_standin::CTaskStatusPublisher publisher;
  const std::string port = publisher.Endpoint().substr(publisher.Endpoint().rfind(':') + 1);
  World().SetInstance("1", {.taskPort = port});
  EXPECT_EQ(m_connection.Open(nullptr), kConnected);
  EXPECT_TRUE(m_boxes.shown.empty());
  EXPECT_TRUE(publisher.AwaitSubscription(std::chrono::seconds(20)));
  EXPECT_EQ(m_connection.GetPrincipal(), L"alice@KELVO.TEST");
  EXPECT_EQ(m_connection.GetProxyDomainName(), L"KELVO.TEST");
  EXPECT_EQ(m_connection.GetServerHost(), FromUtf8(World().Standin().Address()));
  EXPECT_EQ(ob_console::CCfgImpl::Instance().GetGreltUser(), L"alice@KELVO.TEST");
  EXPECT_TRUE(m_connection.Reconnect(nullptr));
  // A later attempt that fails leaves the session "not connected".
  World().SetInstance("1", {.authenticated = false});
  EXPECT_FALSE(m_connection.Reconnect(nullptr));
  EXPECT_EQ(m_connection.GetPrincipal(), L"");
  EXPECT_EQ(m_connection.GetServerHost(), L"");
  GetTaskStatusSubscriber().Stop();
}

TEST_F(SessionRoad, TheTitleNamesTheServersPlaceInItsPair) {
  rarod_standin::CConsoleModel console;
  console.Install(World().Model());
  World().SetInstance("1", {});
  ASSERT_EQ(m_connection.Open(nullptr), kConnected);
  HWND window = CreateWindowExW(0, L"Static", L"", WS_OVERLAPPEDWINDOW, 0, 0, 100, 100, nullptr, nullptr, nullptr,
                                nullptr);
  ASSERT_NE(window, nullptr);
  const auto title = [window] {
    wchar_t text[512] = {};
    GetWindowTextW(window, text, 512);
    return std::wstring(text);
  };
  const std::wstring base = ob_res::LoadString(1429);
  const struct {
    std::wstring second;
    std::int32_t role;
    std::wstring expected;
  } cases[] = {{L"", 2, base},
               {L"10.0.0.2", 2, ob_str::FormatW(ob_res::LoadString(1330), base)},
               {L"10.0.0.2", 1, ob_str::FormatW(ob_res::LoadString(1331), base)}};
  for (const auto& c : cases) {
    auto state = console.State();
    state.reservationSecond = c.second;
    state.proxyRole = c.role;
    console.SetState(state);
    m_connection.UpdateRootWinTitle(window);
    EXPECT_EQ(title(), c.expected);
  }
  EXPECT_TRUE(m_connection.RefreshRootWinTitle());
  DestroyWindow(window);
  GetTaskStatusSubscriber().Stop();
}

// What the timer of the test below does once the daemon holds the read.
struct SWhileHeld {
  std::atomic<bool> held{false};
  bool fired = false;
  bool quit = false;
  rarod_standin::CScenario* scenario = nullptr;
};
SWhileHeld* g_whileHeld = nullptr;

void CALLBACK WhileHeldTick(HWND, UINT, UINT_PTR id, DWORD) {
  if (g_whileHeld == nullptr || !g_whileHeld->held) return;
  ::KillTimer(nullptr, id);
  g_whileHeld->fired = true;
  if (g_whileHeld->quit) {
    ::PostQuitMessage(3);
  } else {
    g_whileHeld->scenario->Release("principal");
  }
}

// The session's steps run on a worker: while the daemon holds the principal's
// read the thread that opens the session takes its messages (its timer fires
// and lets the read go); a quit taken meanwhile (the frame closed) ends the
// attempt at once as cancelled, applies nothing of it and is posted again for
// the loop outside.
TEST_F(SessionRoad, WhileTheDaemonHoldsAReadTheThreadTakesItsMessagesAndAQuitEndsTheAttempt) {
  rarod_standin::CConsoleModel console;
  console.Install(World().Model());
  World().SetInstance("1", {});
  for (const bool quit : {false, true}) {
    SCOPED_TRACE(quit ? "a quit while held" : "released by the timer");
    if (quit) {
      auto state = console.State();
      state.principal = L"bob@KELVO.TEST";  // what the abandoned attempt would have applied
      console.SetState(state);
    }
    rarod_standin::CScenario scenario(World().Model());
    scenario.Nth<rarod::CallId::GetCurrentPrincipal>(1).Hold("principal");
    SWhileHeld whileHeld;
    whileHeld.quit = quit;
    whileHeld.scenario = &scenario;
    g_whileHeld = &whileHeld;
    // Told when the read is held; lets it go after a while in any case, so that
    // a thread that takes no messages fails here instead of hanging.
    std::thread watcher([&] {
      if (!scenario.WaitHeld("principal")) return;
      whileHeld.held = true;
      std::this_thread::sleep_for(std::chrono::seconds(3));
      scenario.Release("principal");
    });
    ::SetTimer(nullptr, 0, 20, &WhileHeldTick);
    const auto start = std::chrono::steady_clock::now();
    const int result = m_connection.Open(nullptr);
    const auto took = std::chrono::steady_clock::now() - start;
    watcher.join();
    g_whileHeld = nullptr;
    EXPECT_TRUE(whileHeld.fired);
    EXPECT_LT(took, std::chrono::milliseconds(2500));
    EXPECT_TRUE(m_boxes.shown.empty());
    EXPECT_EQ(m_connection.GetPrincipal(), L"alice@KELVO.TEST");
    EXPECT_EQ(ob_console::CCfgImpl::Instance().GetGreltUser(), L"alice@KELVO.TEST");
    if (!quit) {
      EXPECT_EQ(result, kConnected);
      continue;
    }
    EXPECT_EQ(result, kCancelled);
    MSG msg{};
    ASSERT_TRUE(::PeekMessageW(&msg, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE));
    EXPECT_EQ(msg.wParam, 3u);
    // The abandoned worker's read, let go by now, comes back to nobody.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(m_connection.GetPrincipal(), L"alice@KELVO.TEST");
  }
  GetTaskStatusSubscriber().Stop();
}

}  // namespace
}  // namespace admin
