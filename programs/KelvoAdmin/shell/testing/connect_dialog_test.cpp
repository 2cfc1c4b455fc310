// The connection dialogs and the console's window loop on the headless layer:
// the login's OK rule (host and user, a password unless optional, no trimming),
// the host upper-cased and the password handed over on OK with the edit
// emptied on either end; the vCenter dialog's rule (trimmed host and user), its
// connection test taking the managing vCenter's address, and a failed test
// asked about; the login's connect held on the dialog's worker; the window
// loop runs the widget manager's posted tasks.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

#include "commonlib/error.h"
#include "connect-dlg.h"
#include "console-pages/page-calls.h"
#include "console-app.h"
#include "controls/skin-button.h"
#include "programs/KelvoAdmin/shell/testing/console-resources.h"
#include "error-reporter.h"
#include "libui/manager.h"
#include "platform/module/module.h"
#include "platform/ui/dialog/dialogs.h"
#include "platform/ui/testing/modal-driver.h"

namespace admin {
namespace {

// The program's test machine is installed by message_dialog_test.cpp.
template <typename Dialog>
INT_PTR RunWith(Dialog& dialog, std::function<void(HWND)> step) {
  platform::ui::testing::CTimerDriver driver;
  driver.Post(std::move(step));
  return dialog.DoModal(nullptr);
}

bool Enabled(HWND d, int id) { return ::IsWindowEnabled(::GetDlgItem(d, id)) != FALSE; }

std::wstring Text(HWND d, int id) {
  wchar_t buffer[256] = {};
  ::GetDlgItemTextW(d, id, buffer, 256);
  return buffer;
}

class ConnectDialogs : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    ASSERT_NO_FATAL_FAILURE(admin_test::UseTheConsoleResources());
  }
};

TEST_F(ConnectDialogs, TheLoginsOkRuleAndWhatOkHandsOver) {
  TConnectDlg login(L"the management server", L"srv.kelvo.test", L"", true, false, 0);
  login.changePassword = [](HWND, const std::wstring&, const std::wstring&) {};
  std::wstring passwordLeft = L"?";
  const INT_PTR end = RunWith(login, [&](HWND d) {
    EXPECT_FALSE(Enabled(d, IDOK));  // no user
    ::SetDlgItemTextW(d, kUserEdit, L"  ");
    EXPECT_FALSE(Enabled(d, IDOK));  // no password
    ::SetDlgItemTextW(d, kPasswordEdit, L"secret");
    EXPECT_TRUE(Enabled(d, IDOK));   // blanks are a user: no trimming
    ::SetDlgItemTextW(d, kUserEdit, L"KELVO\\carol");
    EXPECT_TRUE(Enabled(d, IDOK));
    EXPECT_FALSE(Enabled(d, kChangePasswordButton));  // a domain name cannot change its password here
    ::SetDlgItemTextW(d, kUserEdit, L"carol");
    EXPECT_TRUE(Enabled(d, kChangePasswordButton));
    ::SendMessageW(d, WM_COMMAND, IDOK, 0);
    passwordLeft = Text(d, kPasswordEdit);
  });
  EXPECT_EQ(end, IDOK);
  EXPECT_EQ(passwordLeft, L"");
  EXPECT_EQ(login.GetHost(), L"SRV.KELVO.TEST");
  EXPECT_EQ(login.GetUser(), L"carol");
  EXPECT_EQ(login.GetPassword(), ob_str::shredded_wstring(L"secret"));
  EXPECT_FALSE(login.UseWindowsSession());

  TConnectDlg optional(L"x", true);
  const INT_PTR cancelled = RunWith(optional, [&](HWND d) {
    ::SetDlgItemTextW(d, kHostEdit, L"h");
    ::SetDlgItemTextW(d, kUserEdit, L"u");
    EXPECT_TRUE(Enabled(d, IDOK));  // the password is optional
    ::SetDlgItemTextW(d, kPasswordEdit, L"typed");
    ::SendMessageW(d, WM_COMMAND, IDCANCEL, 0);
    passwordLeft = Text(d, kPasswordEdit);
  });
  EXPECT_EQ(cancelled, IDCANCEL);
  EXPECT_EQ(passwordLeft, L"");
  EXPECT_TRUE(optional.GetPassword().empty());
}

TEST_F(ConnectDialogs, TheVcenterDialogTestsAndTakesTheManagingAddress) {
  std::vector<SConsoleMessage> boxes;
  int answer = IDYES;
  const auto old = SetConsoleMessageBox([&](const SConsoleMessage& m) {
    boxes.push_back(m);
    return answer;
  });
  TVcConnectDlg dialog(L"", L"", L"", true, 539);
  dialog.testConnection = [](const rarod::creds_t& creds, rarod::vcenter_t* vc) {
    EXPECT_EQ(creds.password, rarod::Password(ob_str::shredded_wstring(L"pw")));
    vc->text_a = L"vcsa.kelvo.test";
    return rarod::TARGET_ESXI;
  };
  const INT_PTR end = RunWith(dialog, [&](HWND d) {
    ::SetDlgItemTextW(d, kHostEdit, L"  ");
    ::SetDlgItemTextW(d, kUserEdit, L"root");
    EXPECT_FALSE(Enabled(d, IDOK));  // a blank host: trimmed here
    ::SetDlgItemTextW(d, kHostEdit, L"esx-1:9443");
    EXPECT_TRUE(Enabled(d, IDOK));
    ::SetDlgItemTextW(d, kPasswordEdit, L"pw");
    ::SendMessageW(d, WM_COMMAND, IDOK, 0);
  });
  EXPECT_EQ(end, IDOK);
  EXPECT_TRUE(dialog.IsConnectionTested());
  EXPECT_EQ(dialog.GetHost(), L"vcsa.kelvo.test:9443");
  EXPECT_TRUE(boxes.empty());

  // A failed test: the error, then the question; No stays in the dialog.
  TVcConnectDlg failing(L"", L"vc", L"admin", true, 539);
  failing.testConnection = [](const rarod::creds_t&, rarod::vcenter_t*) -> rarod::target_type_t {
    throw CObError(5, "unreachable", "here");
  };
  answer = IDNO;
  bool stayed = false;
  const INT_PTR kept = RunWith(failing, [&](HWND d) {
    ::SendMessageW(d, WM_COMMAND, IDOK, 0);
    stayed = ::IsWindow(d) && ::IsWindowVisible(d);
    ::SendMessageW(d, WM_COMMAND, IDCANCEL, 0);
  });
  SetConsoleMessageBox(old);
  EXPECT_TRUE(stayed);
  EXPECT_EQ(kept, IDCANCEL);
  ASSERT_EQ(boxes.size(), 2u);
  EXPECT_EQ(boxes[0].details, L"unreachable");
  EXPECT_EQ(boxes[1].type & 0x0F, static_cast<UINT>(MB_YESNO));
}

// The connection test runs on the dialog's worker: OK returns while it is
// held, the dialog stays, a second OK sends nothing, and the dialog ends with
// the test's answer.
TEST_F(ConnectDialogs, TheVcenterDialogsTestIsHeldOffTheWindowThread) {
  std::mutex lock;
  std::condition_variable changed;
  bool released = false;
  int tests = 0;
  std::thread::id tester;
  TVcConnectDlg dialog(L"", L"vc", L"admin", true, 539);
  dialog.testConnection = [&](const rarod::creds_t&, rarod::vcenter_t*) {
    std::unique_lock<std::mutex> guard(lock);
    ++tests;
    tester = std::this_thread::get_id();
    changed.wait_for(guard, std::chrono::seconds(3), [&] { return released; });
    return rarod::TARGET_VCENTER;
  };
  std::chrono::steady_clock::duration took{};
  bool out = false;
  const INT_PTR end = RunWith(dialog, [&](HWND d) {
    ::SetDlgItemTextW(d, kPasswordEdit, L"pw");
    const auto start = std::chrono::steady_clock::now();
    ::SendMessageW(d, WM_COMMAND, IDOK, 0);
    took = std::chrono::steady_clock::now() - start;
    out = dialog.CallsOut() && ::IsWindowVisible(d);
    ::SendMessageW(d, WM_COMMAND, IDOK, 0);  // ignored while the test is out
    {
      std::lock_guard<std::mutex> guard(lock);
      released = true;
    }
    changed.notify_all();
  });
  EXPECT_EQ(end, IDOK);
  EXPECT_LT(took, std::chrono::milliseconds(1000));
  EXPECT_TRUE(out);
  std::lock_guard<std::mutex> guard(lock);
  EXPECT_EQ(tests, 1);
  EXPECT_NE(tester, std::this_thread::get_id());
  EXPECT_TRUE(dialog.IsConnectionTested());
  EXPECT_EQ(dialog.GetTargetType(), rarod::TARGET_VCENTER);
}

// The login's connect runs on the dialog's worker: OK returns while it is
// held, the dialog stays with OK disabled and the wait cursor, a second OK
// connects nothing more, and the dialog ends with IDOK once it has answered,
// keeping what it threw. Cancel while it is out ends the dialog within the
// bound and keeps nothing of its answer.
TEST_F(ConnectDialogs, TheLoginsConnectIsHeldOffTheWindowThread) {
  struct SCase {
    const char* what;
    bool throws;
    bool cancel;  // Cancel while the connect is out
  };
  for (const SCase& c : {SCase{"connected", false, false}, SCase{"refused", true, false},
                         SCase{"cancelled while out", false, true}}) {
    SCOPED_TRACE(c.what);
    std::mutex lock;
    std::condition_variable changed;
    bool released = false;
    int connects = 0;
    std::thread::id connector;
    std::wstring typedUser;
    ob_str::shredded_wstring typedPassword;
    TConnectDlg login(L"the management server", L"srv.kelvo.test", L"carol", true, false, 0);
    login.connectOnOk = [&](const std::wstring& user, const ob_str::shredded_wstring& password, bool) {
      std::unique_lock<std::mutex> guard(lock);
      ++connects;
      connector = std::this_thread::get_id();
      typedUser = user;
      typedPassword = password;
      changed.notify_all();
      changed.wait_for(guard, std::chrono::seconds(3), [&] { return released; });
      if (c.throws) throw CObError(5, "the password is wrong", "here");
    };
    const auto release = [&] {
      {
        std::lock_guard<std::mutex> guard(lock);
        released = true;
      }
      changed.notify_all();
    };
    std::chrono::steady_clock::duration took{};
    bool out = false, okDisabled = false, waitCursor = false;
    std::thread releaser;
    const auto began = std::chrono::steady_clock::now();
    const INT_PTR end = RunWith(login, [&](HWND d) {
      ::SetDlgItemTextW(d, kPasswordEdit, L"secret");
      const auto start = std::chrono::steady_clock::now();
      ::SendMessageW(d, WM_COMMAND, IDOK, 0);
      took = std::chrono::steady_clock::now() - start;
      out = login.CallsOut() && ::IsWindowVisible(d);
      okDisabled = !Enabled(d, IDOK);
      ::SendMessageW(d, WM_SETCURSOR, reinterpret_cast<WPARAM>(d), HTCLIENT);
      waitCursor = ::GetCursor() == ::LoadCursorW(nullptr, IDC_WAIT);
      ::SendMessageW(d, WM_COMMAND, IDOK, 0);  // ignored while the connect is out
      {
        std::unique_lock<std::mutex> guard(lock);  // the connect has begun
        changed.wait_for(guard, std::chrono::seconds(2), [&] { return connects > 0; });
      }
      if (c.cancel) {
        // Let go while the dialog is closing: it waits for the connect at most its bound.
        releaser = std::thread([&] {
          std::this_thread::sleep_for(std::chrono::milliseconds(200));
          release();
        });
        ::SendMessageW(d, WM_COMMAND, IDCANCEL, 0);
      } else {
        release();
      }
    });
    if (releaser.joinable()) releaser.join();
    EXPECT_LT(std::chrono::steady_clock::now() - began,
              std::chrono::milliseconds(console::CPageCalls::kCloseBoundMs) + std::chrono::seconds(2));
    EXPECT_EQ(end, c.cancel ? IDCANCEL : IDOK);
    EXPECT_LT(took, std::chrono::milliseconds(1000));
    EXPECT_TRUE(out);
    EXPECT_TRUE(okDisabled);
    EXPECT_TRUE(waitCursor);
    std::lock_guard<std::mutex> guard(lock);
    EXPECT_EQ(connects, 1);
    EXPECT_NE(connector, std::this_thread::get_id());
    EXPECT_EQ(typedUser, L"carol");
    EXPECT_EQ(typedPassword, ob_str::shredded_wstring(L"secret"));
    EXPECT_EQ(static_cast<bool>(login.ConnectError()), c.throws && !c.cancel);
  }
}

TEST(ConsoleLoop, RunsTheWidgetManagersTasks) {
  auto& m = ui::manager::instance();
  int ran = 0;
  m.post_task([&] {
    ++ran;
    m.post_task([&] {
      ++ran;
      ::PostQuitMessage(7);
    });
  });
  CConsoleMessageLoop loop;
  EXPECT_EQ(loop.Run(), 7);
  EXPECT_EQ(ran, 2);
}

}  // namespace
}  // namespace admin
