// The password reset onto a SoftHSM2 token from the users page under Xvfb,
// every step an XTest click or key: the reset link, the token radio button, the
// PIN typed, OK. The token then holds the principal and a 253-character
// password, and the server got that same password.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "commonlib/testing/test-machine.h"
#include "controls/wizard.h"
#include "libhwauth/etoken-provider.h"
#include "libhwauth/testing/token-standins.h"
#include "libprincipal/credentials.h"
#include "platform/base/system.h"
#include "platform/ui/gdi/internal.h"
#include "platform/ui/testing/x-client.h"
#include "platform/ui/testing/xvfb.h"
#include "platform/ui/x11/x11.h"
#include "testing/users-standin.h"
#include "users-page.h"

namespace fs = std::filesystem;

namespace {

using platform::ui::testing::CXClient;
using platform::ui::testing::CXvfb;

const auto* const g_machine = ob_test::InstallTestMachine("users-token-x11-test");

int RunProgram(std::vector<std::string> args) {
  const pid_t child = ::fork();
  if (child == 0) {
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    if (!::freopen("/dev/null", "w", stdout)) ::_exit(126);
    ::execvp(argv[0], argv.data());
    ::_exit(127);
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

HHOOK g_hook = nullptr;
UINT_PTR g_timer = 0;
std::function<void()> g_poll;

LRESULT CALLBACK PollHook(int code, WPARAM wp, LPARAM lp) {
  auto* msg = reinterpret_cast<MSG*>(lp);
  if (code == HC_ACTION && wp == PM_REMOVE && msg->hwnd == nullptr && msg->message == WM_TIMER &&
      msg->wParam == g_timer && g_poll)
    g_poll();
  return CallNextHookEx(g_hook, code, wp, lp);
}

bool PumpUntil(const std::function<bool()>& done) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(40);
  while (!done()) {
    MSG m;
    while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) {
      TranslateMessage(&m);
      DispatchMessageW(&m);
    }
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

POINT CentreOf(HWND window) {
  RECT r{};
  GetWindowRect(window, &r);
  return {(r.left + r.right) / 2, (r.top + r.bottom) / 2};
}

TEST(X11TokenReset, ClicksAndKeysPutTheNewPasswordOnTheToken) {
  const fs::path folder = g_machine->Folder() / "softhsm";
  fs::create_directories(folder / "tokens");
  std::ofstream(folder / "softhsm2.conf") << "directories.tokendir = " << (folder / "tokens").string()
                                          << "\nobjectstore.backend = file\nlog.level = ERROR\n";
  ::setenv("SOFTHSM2_CONF", (folder / "softhsm2.conf").c_str(), 1);
  ASSERT_EQ(RunProgram({"softhsm2-util", "--init-token", "--free", "--label", "Kelvo Token", "--pin", "1234",
                        "--so-pin", "5678"}),
            0);
  fs::create_symlink(SOFTHSM2_MODULE, ob_test::SystemFolder() / "eTPKCS11.so");

  unsetenv("KELVO_UI_HEADLESS");
  setenv("FONTCONFIG_FILE", UI_TEST_FONTS_CONF, 1);
  CXvfb xvfb;
  std::string error;
  ASSERT_TRUE(xvfb.Start(&error, "1024x768x24")) << error;
  CXClient x;
  InitCommonControls();

  users_test::CUsersStandin standin;
  standin.settings.AddPrincipal(kelvo_users::MakeUserInfo(L"anna@KELVO.TEST", L"anna@KELVO.TEST"));
  std::vector<std::wstring> boxes;
  ob_ctl::SetConsoleMessageBox([&](HWND, const std::wstring& text, const std::wstring&, UINT) {
    boxes.push_back(text);
    return IDOK;
  });
  CPkcsWrapper wrapper;
  auto pkcs11 = std::make_shared<CETokenProvider>(&wrapper);
  HWND host = CreateWindowExW(0, L"Static", L"Users", WS_POPUP | WS_VISIBLE, 20, 20, 700, 420, nullptr, nullptr,
                              nullptr, nullptr);
  auto page = std::make_unique<kelvo_users::CUsersPage>(nullptr);
  page->SetTokenProviders([&] { return std::pair<std::shared_ptr<IProvider>, std::shared_ptr<IProvider>>(nullptr, pkcs11); });
  ASSERT_NE(page->Create(host), nullptr);
  SetWindowPos(page->GetHwnd(), nullptr, 0, 0, 700, 420, SWP_NOZORDER | SWP_SHOWWINDOW);
  ASSERT_TRUE(PumpUntil([&] { return page->Rows().size() == 1 && IsWindowEnabled(GetDlgItem(page->GetHwnd(), 1003)); }));

  int stage = 0;
  g_poll = [&] {
    HWND active = GetActiveWindow();
    switch (stage) {
      case 0: {
        RECT r{};
        GetWindowRect(GetDlgItem(page->GetHwnd(), 1003), &r);
        x.Click(r.left + 8, (r.top + r.bottom) / 2);
        stage = 1;
        break;
      }
      case 1:
        if (active && GetDlgItem(active, 5032) && IsWindowEnabled(GetDlgItem(active, 5032))) {
          const POINT p = CentreOf(GetDlgItem(active, 5032));
          RECT r{};
          GetWindowRect(GetDlgItem(active, 5032), &r);
          x.Click(r.left + 6, p.y);  // the radio button's circle
          stage = 2;
        }
        break;
      case 2:
        if (active && IsWindowEnabled(GetDlgItem(active, 5034))) {
          const POINT p = CentreOf(GetDlgItem(active, 5034));
          x.Click(p.x, p.y);
          stage = 3;
        }
        break;
      case 3:
        if (active && GetFocus() == GetDlgItem(active, 5034)) {
          for (const char* c = "1234"; *c; ++c) x.Tap(CXClient::KeyOf(*c));
          stage = 4;
        }
        break;
      case 4:
        if (active && GetWindowTextLengthW(GetDlgItem(active, 5034)) == 4 && IsWindowEnabled(GetDlgItem(active, IDOK))) {
          const POINT p = CentreOf(GetDlgItem(active, IDOK));
          x.Click(p.x, p.y);
          stage = 5;
        }
        break;
      case 5:
        if (!boxes.empty() && (!active || !GetDlgItem(active, 5032))) stage = 6;
        break;
      default:
        break;
    }
  };
  g_hook = SetWindowsHookExW(WH_GETMESSAGE, &PollHook, nullptr, GetCurrentThreadId());
  g_timer = SetTimer(nullptr, 0, 10, nullptr);
  const bool done = PumpUntil([&] { return stage == 6; });
  KillTimer(nullptr, g_timer);
  UnhookWindowsHookEx(g_hook);
  g_poll = nullptr;
  ASSERT_TRUE(done) << "stage " << stage;
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0], L"The password has been changed.");

  MediaList media;
  pkcs11->ListMedia(media);
  std::shared_ptr<TokenMedium> token;
  for (const auto& m : media)
    if (m->name == "Kelvo Token") token = m;
  ASSERT_TRUE(token);
  const auto back = pkcs11->Read(*token, "1234");
  EXPECT_EQ(back->Name(), "anna@KELVO.TEST");
  const auto password = back->DecipherTokenPassword();
  ASSERT_TRUE(password);
  EXPECT_EQ(password->size(), 253u);
  const std::wstring onServer = standin.users.State().passwords.at(L"anna@kelvo.test");
  EXPECT_EQ(std::string(onServer.begin(), onServer.end()), std::string(password->begin(), password->end()));

  DestroyWindow(page->GetHwnd());
  page.reset();
  DestroyWindow(host);
  ob_ctl::SetConsoleMessageBox(nullptr);
}

}  // namespace
