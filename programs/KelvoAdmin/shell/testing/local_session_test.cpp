// The session on the authentication server's road ("rarod" installed here),
// through the real client library and the world fixture's bare endpoints, with
// the dialogs of the test: the authentication service not running (1722, UI
// 1268) or not serving the interface (1717, its text), both 2; the role switch
// refused or failing and the login cancelled, 1; a login the daemon does not
// take, 3, after which the login offers the principal the settings hold; an
// attempt asked while the login is shown shows no second login; the domains
// read off the thread, a quit letting the read go.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>
#include <stdexcept>

#include "commonlib/registry.h"
#include "commonlib/utf8.h"
#include "commonlib/winres.h"
#include "error-reporter.h"
#include "platform/ui/dialog/dialogs.h"
#include "session.h"
#include "shell-util.h"
#include "cmid/cmid.h"
#include "commonlib/error.h"
#include "tools/rarod-standin/standin-scenario.h"
#include "tools/rarod-standin/standin-server.h"
#include "tools/rarod-standin/standin-users.h"
#include "tools/rarod-standin/testing/world.h"
#include "ui-console/settings-store.h"

namespace admin {
namespace {

using rarod_standin::CWorld;

CWorld& World() { return CWorld::Get({.prefix = "admin-local", .instances = {""}, .rarodService = true}); }

struct CDialogs final : ISessionUi {
  bool needsSwitch = false;
  INT_PTR switchAnswer = IDOK;
  bool switchThrows = false;
  std::optional<SLoginAnswer> login;
  std::vector<std::wstring> offered;
  int logins = 0;
  bool RoleSwitchNeeded() override { return needsSwitch; }
  INT_PTR RunRoleSwitch(HWND) override {
    if (switchThrows) throw std::runtime_error("no reservation database");
    return switchAnswer;
  }
  // Called by the login, the way a second page finding the connection lost would.
  std::function<void()> whileShown;
  std::optional<SLoginAnswer> Login(HWND, const std::wstring&, const std::wstring&, const std::wstring& user,
                                    const LoginConnect& connect) override {
    ++logins;
    offered.push_back(user);
    if (whileShown) whileShown();
    if (!login) return login;
    SLoginAnswer answer = *login;
    try {
      connect(answer);
    } catch (...) {
      answer.connectError = std::current_exception();
    }
    return answer;
  }
};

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

TEST(LocalSession, ResultsOfTheServersRoad) {
  World().Reset();
  CRegistryKey(L"SOFTWARE\\Orbeline\\Kelvo\\", HKEY_LOCAL_MACHINE, KEY_ALL_ACCESS, true);
  CRegistryKey(L"SOFTWARE\\Orbeline\\Kelvo\\", HKEY_CURRENT_USER, KEY_ALL_ACCESS, true);
  ob_console::CCfgImpl::Instance().SetGreltUser(L"stored@KELVO.TEST");
  CBoxRecorder boxes;
  CDialogs dialogs;
  CConnection connection;
  connection.SetUi(&dialogs);

  World().SetInstance("", {.fault = 1722});
  EXPECT_EQ(connection.Open(nullptr), kServiceUnreachable);
  ASSERT_EQ(boxes.shown.size(), 1u);
  EXPECT_EQ(boxes.shown[0].details, ob_str::FormatW(ob_res::LoadString(1276), ob_res::LoadString(1268)));
  EXPECT_TRUE(connection.IsLocalServer());

  World().SetInstance("", {.fault = 1717});
  EXPECT_EQ(connection.Open(nullptr), kServiceUnreachable);
  ASSERT_EQ(boxes.shown.size(), 2u);
  EXPECT_NE(boxes.shown[1].details, boxes.shown[0].details);
  EXPECT_EQ(dialogs.logins, 0);

  World().SetInstance("", {});
  dialogs.needsSwitch = true;
  dialogs.switchAnswer = IDCANCEL;
  EXPECT_EQ(connection.Open(nullptr), kCancelled);
  dialogs.switchThrows = true;
  EXPECT_EQ(connection.Open(nullptr), kCancelled);
  ASSERT_EQ(boxes.shown.size(), 3u);
  EXPECT_NE(boxes.shown[2].details.find(L"no reservation database"), std::wstring::npos);
  EXPECT_EQ(dialogs.logins, 0);

  dialogs.needsSwitch = false;
  EXPECT_EQ(connection.Open(nullptr), kCancelled);  // the login cancelled
  EXPECT_EQ(dialogs.offered.back(), L"stored@KELVO.TEST");

  // A login the daemon's Kerberos side does not take (no realm here): ask again.
  SLoginAnswer answer;
  answer.user = L"alice";
  answer.password = L"wrong";
  dialogs.login = answer;
  EXPECT_EQ(connection.Open(nullptr), kAskAgain);
  EXPECT_EQ(connection.GetPrincipal(), L"");
  EXPECT_EQ(boxes.shown.size(), 4u);
  dialogs.login.reset();
  EXPECT_EQ(connection.Open(nullptr), kCancelled);
  EXPECT_EQ(dialogs.offered.back(), L"stored@KELVO.TEST");

  // A second attempt asked while the login is shown (another page found the
  // connection lost) shows nothing: the login is offered once.
  const int before = dialogs.logins;
  int nested = -1;
  dialogs.whileShown = [&] { nested = connection.Open(nullptr); };
  EXPECT_EQ(connection.Open(nullptr), kCancelled);
  dialogs.whileShown = nullptr;
  EXPECT_EQ(nested, kCancelled);
  EXPECT_EQ(dialogs.logins, before + 1);
  EXPECT_FALSE(connection.Opening());
  EXPECT_TRUE(World().Model().CallLog().empty());
}

// A connection the daemon closes is a lost connection (the console offers to
// reconnect), as a reset or an aborted one is: here the transport reads it as
// the end of its stream; the next call finds the connection reset.
TEST(LocalSession, AConnectionTheDaemonClosesIsLost) {
  rarod_standin::CRarodModel model;
  rarod_standin::CRarodStandin server(model);
  std::wstring host = L"127.0.0.1", port = std::to_wstring(server.Port());
  cmidConnectToRarod(host, port, 60);
  EXPECT_NO_THROW(cmidGetKelvoMode());
  model.SetDrop(static_cast<std::int32_t>(rarod::CallId::GetKelvoMode));
  for (int call = 0; call < 2; ++call) {
    SCOPED_TRACE(call);
    try {
      cmidGetKelvoMode();
      ADD_FAILURE() << "the call went through";
    } catch (const std::exception& error) {
      EXPECT_TRUE(IsConnectionLost(error)) << ob::GetExceptionCode(error) << " " << error.what();
    }
  }
}

// The timer of the test below: once the read is held, a quit (the frame closed).
std::atomic<bool>* g_domainsHeld = nullptr;
bool g_quitPosted = false;

void CALLBACK QuitOnceHeld(HWND, UINT, UINT_PTR id, DWORD) {
  if (g_domainsHeld == nullptr || !*g_domainsHeld) return;
  ::KillTimer(nullptr, id);
  g_quitPosted = true;
  ::PostQuitMessage(4);
}

// The server's domains are read on a worker (two: the realm and a trusted
// one); while the daemon holds that read the thread takes its messages, and a
// quit taken meanwhile answers "not several" at once and is posted again; the
// worker let go ends on its own when the read is let go.
TEST(LocalSession, TheDomainsAreReadOffTheThreadAndAQuitLetsTheReadGo) {
  rarod_standin::CRarodModel model;
  rarod_standin::CRarodStandin server(model);
  rarod_standin::CUsersModel users;
  users.Install(model);
  auto state = users.State();
  state.domains = {{L"ad.test", {}}};
  users.SetState(state);
  std::wstring host = L"127.0.0.1", port = std::to_wstring(server.Port());
  cmidConnectToRarod(host, port, 60);
  CConnection connection;
  EXPECT_TRUE(connection.HasSeveralDomains());

  rarod_standin::CScenario scenario(model);
  scenario.Nth<rarod::CallId::EnumDomains>(1).Hold("domains");
  std::atomic<bool> held{false};
  g_domainsHeld = &held;
  g_quitPosted = false;
  std::thread watcher([&] {
    if (!scenario.WaitHeld("domains")) return;
    held = true;
  });
  ::SetTimer(nullptr, 0, 20, &QuitOnceHeld);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(connection.HasSeveralDomains());
  const auto took = std::chrono::steady_clock::now() - start;
  watcher.join();
  g_domainsHeld = nullptr;
  EXPECT_TRUE(g_quitPosted);
  EXPECT_LT(took, std::chrono::seconds(5));
  MSG msg{};
  ASSERT_TRUE(::PeekMessageW(&msg, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE));
  EXPECT_EQ(msg.wParam, 4u);
  scenario.Release("domains");
  // The library serialises its calls: this one follows the abandoned read,
  // whose worker then ends on its own.
  std::vector<rarod::domain_t> after;
  cmidEnumDomains(&after);
  EXPECT_EQ(after.size(), 2u);
  EXPECT_EQ(model.CallCount(static_cast<std::int32_t>(rarod::CallId::EnumDomains)), 3u);
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
}

std::atomic<int> g_ticks{0};
void CALLBACK CountTick(HWND, UINT, UINT_PTR, DWORD) { ++g_ticks; }

// The pump the program sets (the widget manager's, which belongs to the window
// thread) takes the messages only of the thread that set it: a page's loader
// that reads through the session meanwhile takes its own messages the default
// way (its timer still fires).
TEST(LocalSession, OnlyTheThreadThatSetThePumpUsesIt) {
  rarod_standin::CRarodModel model;
  rarod_standin::CRarodStandin server(model);
  rarod_standin::CUsersModel users;
  users.Install(model);
  std::wstring host = L"127.0.0.1", port = std::to_wstring(server.Port());
  cmidConnectToRarod(host, port, 60);
  rarod_standin::CScenario scenario(model);
  scenario.Every<rarod::CallId::EnumDomains>().Delay(std::chrono::milliseconds(150));
  CConnection connection;
  std::atomic<int> pumped{0};
  connection.SetWaitPump([&pumped](MSG& msg) {
    ++pumped;
    ::DispatchMessageW(&msg);
  });
  const auto readWithATimer = [&connection] {
    g_ticks = 0;
    const UINT_PTR timer = ::SetTimer(nullptr, 0, 10, &CountTick);
    connection.HasSeveralDomains();
    ::KillTimer(nullptr, timer);
    return g_ticks.load();
  };
  int loaderTicks = 0;
  std::thread loader([&] { loaderTicks = readWithATimer(); });
  loader.join();
  EXPECT_GT(loaderTicks, 0);
  EXPECT_EQ(pumped, 0);
  EXPECT_GT(readWithATimer(), 0);
  EXPECT_GT(pumped, 0);
}

}  // namespace
}  // namespace admin
