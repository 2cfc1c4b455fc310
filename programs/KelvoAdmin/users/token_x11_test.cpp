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
#include "platform/ui/x11/x11.h"
#include "testing/soft-token.h"
#include "testing/users-standin.h"
#include "testing/x11-session.h"
#include "users-page.h"

namespace fs = std::filesystem;

namespace {

using platform::ui::testing::CXClient;
using platform::ui::testing::PumpUntil;

// Set at namespace scope, so the test machine is in place before any test body runs.
const auto* const g_machine = ob_test::InstallTestMachine("users-token-x11-test");

// The result is in screen coordinates, which the X client clicks at: edges at 100 and 140 give
// 120.
POINT CentreOf(HWND window) {
  RECT r{};
  GetWindowRect(window, &r);
  return {(r.left + r.right) / 2, (r.top + r.bottom) / 2};
}

TEST(X11TokenReset, ClicksAndKeysPutTheNewPasswordOnTheToken) {
  ASSERT_TRUE(users_test::MakeSoftToken(g_machine->Folder() / "softhsm", ob_test::SystemFolder(), SOFTHSM2_MODULE));

  users_test::CUsersX11 x11;
  ASSERT_TRUE(x11.Started()) << x11.Error();
  CXClient& x = x11.X();

  users_test::CUsersStandin standin;
  standin.settings.AddPrincipal(kelvo_users::MakeUserInfo(L"anna@KELVO.TEST", L"anna@KELVO.TEST"));
  auto& boxes = x11.boxes;
  CPkcsWrapper wrapper;
  auto pkcs11 = std::make_shared<CETokenProvider>(&wrapper);
  auto page = std::make_unique<kelvo_users::CUsersPage>(nullptr);
  // The first provider of the pair is null, so the PKCS#11 one is the dialog's only source of
  // tokens.
  page->SetTokenProviders([&] { return std::pair<std::shared_ptr<IProvider>, std::shared_ptr<IProvider>>(nullptr, pkcs11); });
  HWND host = x11.ShowPage(*page);
  ASSERT_NE(host, nullptr);
  // Control 1003 needs exactly one selected row that is neither a computer nor a directory user
  // (ComputeUsersControls), so waiting for it also waits for the row's selection.
  ASSERT_TRUE(PumpUntil([&] { return page->Rows().size() == 1 && IsWindowEnabled(GetDlgItem(page->GetHwnd(), 1003)); }));

  int stage = 0;
  // Each poll takes at most one step, and a stage moves on only when the windows show that the
  // previous input has arrived. X input is asynchronous: a click sent too early would land on a
  // window that is not ready, and the test would hang at that stage.
  users_test::CPoll polling([&] {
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
        // The active window can be null or still the page's own until the dialog is up, so the
        // radio button itself is looked for.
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
        // Keys go to whichever window has the focus, so typing waits until the click has put it in
        // the PIN box.
        if (active && GetFocus() == GetDlgItem(active, 5034)) {
          for (const char* c = "1234"; *c; ++c) x.Tap(CXClient::KeyOf(*c));
          stage = 4;
        }
        break;
      case 4:
        // OK is clicked only after all four characters have arrived; sooner, the token would get a
        // shortened PIN.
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
  });
  const bool done = PumpUntil([&] { return stage == 6; });
  // The callback holds references to this function's locals, so it is stopped before an ASSERT can
  // return.
  polling.Stop();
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

  // The page's window goes while its object still exists to take the last messages; the host
  // window goes last.
  DestroyWindow(page->GetHwnd());
  page.reset();
  DestroyWindow(host);
}

}  // namespace
