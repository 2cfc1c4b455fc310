// The connection dialog on the headless layer: caption, fixed server, the
// session box by the computer's domain, OK's enabling, the results.
#include "wizard-pages/connect-dialog.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "commonlib/registry.h"
#include "controls/wizard.h"
#include "platform/base/testing/machine-root.h"
#include "platform/security/accounts.h"

namespace {

using ob_wzd::CConnectDlg;
using ob_wzd::ConnectDlgOptions;

// An id of 0 reads the window's own caption. Texts are cut at 255 characters, which is ample for
// those compared here.
std::wstring Text(HWND window, int id = 0) {
  wchar_t text[256] = {};
  if (id == 0) {
    GetWindowTextW(window, text, 256);
  } else {
    GetDlgItemTextW(window, id, text, 256);
  }
  return text;
}

// Shown by its own style (the dialog itself appears after its initialisation).
bool Shown(HWND window, int id) { return (GetWindowLongW(GetDlgItem(window, id), GWL_STYLE) & WS_VISIBLE) != 0; }

// Controls the registry value that CConnectDlg::ReadDnsDomain reads, and with it whether the
// session box can appear.
class ConnectDialog : public ::testing::Test {
 protected:
  void SetDomain(const wchar_t* domain) {
    CRegistryKey key(L"SYSTEM\\CurrentControlSet\\Services\\Tcpip\\Parameters\\", HKEY_LOCAL_MACHINE,
                     KEY_ALL_ACCESS, true);
    // Null removes the value, which stands for a computer outside a domain.
    if (domain == nullptr) {
      key.DeleteValue(std::wstring(L"Domain"));
    } else {
      key.SetValue(std::wstring(L"Domain"), std::wstring(domain));
    }
  }
  // A member, so it is in place before a test body calls SetDomain and goes with that test's
  // fixture.
  ob_test::CMachineRoot m_root{{.prefix = "connect-dlg", .subfolder = "machine"}};
};

// Ticks, clears and ticks the session box again, checking the fields and OK after each of the
// first two clicks.
TEST_F(ConnectDialog, LocalServerWithTheSessionBox) {
  SetDomain(L"corp.example");
  ConnectDlgOptions options;
  options.captionText = L"локальным сервером";
  options.server = L"127.0.0.1";
  options.user = L"alice";
  options.serverFixed = true;
  options.sessionAllowed = true;
  // The hook runs inside DoModal at the end of OnInit, so these checks see the dialog before its
  // message loop handles input.
  options.onInit = [](HWND d) {
    EXPECT_EQ(Text(d), L"Соединение с локальным сервером");
    EXPECT_FALSE(Shown(d, ob_wzd::kIdServer));
    EXPECT_TRUE(Shown(d, ob_wzd::kIdServerText));
    EXPECT_EQ(Text(d, ob_wzd::kIdServerText), L"127.0.0.1");
    // Server and user are both given, which leaves the password as the first field to fill.
    EXPECT_EQ(GetFocus(), GetDlgItem(d, ob_wzd::kIdPassword));
    EXPECT_TRUE(Shown(d, ob_wzd::kIdUseSession));
    EXPECT_FALSE(IsWindowEnabled(GetDlgItem(d, IDOK))) << "the password is required";
    // Setting the text raises EN_CHANGE at once, so OK is already enabled when the next line
    // looks.
    SetDlgItemTextW(d, ob_wzd::kIdPassword, L"Secret-1");
    EXPECT_TRUE(IsWindowEnabled(GetDlgItem(d, IDOK)));
    // The session: the logon account, no password, OK allowed.
    SendDlgItemMessageW(d, ob_wzd::kIdUseSession, BM_CLICK, 0, 0);
    // The dialog fills the user from the same call, so the test holds under whatever account runs
    // it.
    wchar_t me[257] = {};
    DWORD size = 257;
    GetUserNameW(me, &size);
    EXPECT_EQ(Text(d, ob_wzd::kIdUser), me);
    EXPECT_FALSE(IsWindowEnabled(GetDlgItem(d, ob_wzd::kIdUser)));
    EXPECT_FALSE(IsWindowEnabled(GetDlgItem(d, ob_wzd::kIdPassword)));
    EXPECT_TRUE(Text(d, ob_wzd::kIdPassword).empty());
    // The password is empty and required, yet OK is enabled: the session branch overrides the
    // usual rule.
    EXPECT_TRUE(IsWindowEnabled(GetDlgItem(d, IDOK)));
    // Off again: the user emptied, OK off until it is typed with a password.
    SendDlgItemMessageW(d, ob_wzd::kIdUseSession, BM_CLICK, 0, 0);
    EXPECT_TRUE(Text(d, ob_wzd::kIdUser).empty());
    EXPECT_FALSE(IsWindowEnabled(GetDlgItem(d, IDOK)));
    // Ticked a third time so that OK closes the dialog with the session chosen.
    SendDlgItemMessageW(d, ob_wzd::kIdUseSession, BM_CLICK, 0, 0);
    // Posted, not sent: OK is handled by the modal loop after the initialisation has returned.
    PostMessageW(d, WM_COMMAND, IDOK, 0);
  };
  CConnectDlg dialog(options);
  EXPECT_EQ(dialog.DoModal(nullptr), IDOK);
  EXPECT_TRUE(dialog.UseWindowsSession());
  EXPECT_TRUE(dialog.GetPassword().empty());
  // The upper-casing leaves digits and dots unchanged.
  EXPECT_EQ(dialog.GetServer(), L"127.0.0.1");
}

// Covers a typed server with an optional password, then a cancelled dialog on a computer without a
// domain.
TEST_F(ConnectDialog, TargetServerTypedAndReturnedInUpperCase) {
  SetDomain(nullptr);
  ConnectDlgOptions options;
  options.templateId = ob_wzd::kConnectDlg;
  options.passwordOptional = true;
  options.onInit = [](HWND d) {
    // No caption id or text was given, so this is the template's own caption.
    EXPECT_EQ(Text(d), L"Параметры соединения");
    EXPECT_EQ(GetFocus(), GetDlgItem(d, ob_wzd::kIdServer));
    EXPECT_EQ(GetDlgItem(d, ob_wzd::kIdUseSession), nullptr);
    SetDlgItemTextW(d, ob_wzd::kIdServer, L"srv-b.corp");
    // The server alone is not enough; the user is still empty.
    EXPECT_FALSE(IsWindowEnabled(GetDlgItem(d, IDOK)));
    SetDlgItemTextW(d, ob_wzd::kIdUser, L"bob");
    EXPECT_TRUE(IsWindowEnabled(GetDlgItem(d, IDOK))) << "the password is optional here";
    SetDlgItemTextW(d, ob_wzd::kIdPassword, L"Pw-2");
    PostMessageW(d, WM_COMMAND, IDOK, 0);
  };
  CConnectDlg dialog(options);
  EXPECT_EQ(dialog.DoModal(nullptr), IDOK);
  EXPECT_EQ(dialog.GetServer(), L"SRV-B.CORP");
  EXPECT_EQ(dialog.GetUser(), L"bob");
  // The password has a string type of its own, so its characters are copied into a std::wstring
  // for the comparison.
  EXPECT_EQ(std::wstring(dialog.GetPassword().begin(), dialog.GetPassword().end()), L"Pw-2");
  EXPECT_FALSE(dialog.UseWindowsSession());

  // Without a domain the session box is hidden; a caption id wins; Cancel.
  ConnectDlgOptions local;
  // Both caption options are set to show that the id is used and the text is not.
  local.captionId = 218;
  local.captionText = L"ignored";
  local.sessionAllowed = true;
  std::wstring scrambled;
  local.onInit = [&](HWND d) {
    EXPECT_EQ(Text(d), L"локальным сервером");
    // The default template does have the box and the session is allowed; only the missing domain
    // hides it.
    EXPECT_FALSE(Shown(d, ob_wzd::kIdUseSession));
    SetDlgItemTextW(d, ob_wzd::kIdPassword, L"typed");
    PostMessageW(d, WM_COMMAND, IDCANCEL, 0);
  };
  CConnectDlg cancelled(local);
  EXPECT_EQ(cancelled.DoModal(nullptr), IDCANCEL);
  // The password is taken from its box on OK only, so the typed text never reaches the member.
  EXPECT_TRUE(cancelled.GetPassword().empty());
}

// What the password box was given after the test typed into it: the recorder
// sits in front of the edit control's procedure.
WNDPROC g_editProc = nullptr;
// Off while the test types the password, so that only texts set by the dialog are kept.
bool g_recording = false;
std::vector<std::wstring> g_given;
// SetDlgItemTextW reaches the control as WM_SETTEXT with the text in lp. Each message is passed on
// to the control's own procedure, so the box still changes and the next overwrite sees its new
// length. The state is global because a window procedure cannot capture.
LRESULT CALLBACK RecordSetText(HWND window, UINT message, WPARAM wp, LPARAM lp) {
  if (message == WM_SETTEXT && g_recording) g_given.emplace_back(lp ? reinterpret_cast<const wchar_t*>(lp) : L"");
  return CallWindowProcW(g_editProc, window, message, wp, lp);
}

// For a plain OK or Cancel the two overwrites come from OnClose. Ticking the session box adds one
// before the box is emptied, which makes three; the two at closing then start from an empty box
// and are 1 and 2 characters long.
TEST_F(ConnectDialog, ThePasswordBoxIsOverwrittenTwiceBeforeItCloses) {
  SetDomain(L"corp.example");
  struct Case {
    const char* what;
    int button;
    bool session;     // the session box ticked before the button
    std::size_t overwrites;  // noise texts, each as long as the password and one more
  };
  const Case cases[] = {
      {"OK", IDOK, false, 2},
      {"Cancel", IDCANCEL, false, 2},
      {"the session box, then OK", IDOK, true, 3},
  };
  const std::wstring password = L"Secret-Pass-1";
  for (const auto& c : cases) {
    g_given.clear();
    g_recording = false;
    ConnectDlgOptions options;
    options.captionText = L"локальным сервером";
    options.server = L"127.0.0.1";
    options.user = L"alice";
    options.serverFixed = true;
    options.sessionAllowed = true;
    options.onInit = [&](HWND d) {
      HWND edit = GetDlgItem(d, ob_wzd::kIdPassword);
      // The recorder is installed before the password is typed but records nothing until
      // g_recording is set.
      g_editProc = reinterpret_cast<WNDPROC>(
          SetWindowLongPtrW(edit, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&RecordSetText)));
      SetDlgItemTextW(d, ob_wzd::kIdPassword, password.c_str());
      g_recording = true;
      if (c.session) SendDlgItemMessageW(d, ob_wzd::kIdUseSession, BM_CLICK, 0, 0);
      PostMessageW(d, WM_COMMAND, static_cast<WPARAM>(c.button), 0);
    };
    CConnectDlg dialog(options);
    EXPECT_EQ(dialog.DoModal(nullptr), c.button) << c.what;
    g_recording = false;
    // Counts the texts that are not empty; each of them is one call of Scramble.
    std::size_t noise = 0;
    for (const auto& text : g_given) {
      EXPECT_EQ(text.find(password), std::wstring::npos) << c.what << ": the password given again";
      if (text.empty()) continue;  // the session box empties the box after its noise
      ++noise;
    }
    EXPECT_EQ(noise, c.overwrites) << c.what;
    // The first noise covers the typed password and its terminator.
    ASSERT_FALSE(g_given.empty()) << c.what;
    // The password has 13 characters, so the first noise must have 14.
    EXPECT_EQ(g_given.front().size(), password.size() + 1) << c.what;
    // With the session chosen the result is empty because the box was cleared; after Cancel,
    // because it was never read.
    if (c.button == IDOK && !c.session)
      EXPECT_EQ(std::wstring(dialog.GetPassword().begin(), dialog.GetPassword().end()), password) << c.what;
    else
      EXPECT_TRUE(dialog.GetPassword().empty()) << c.what;
  }
}

// A typed server name of blanks only: 217, the dialog stays with the field
// selected and focused; a name then closes it.
TEST_F(ConnectDialog, ABlankServerNameIsRefusedAndTheDialogStays) {
  SetDomain(nullptr);
  std::vector<std::wstring> shown;
  // Takes the place of the message box, so the test does not wait for a user, and keeps the text
  // for the check at the end.
  ob_ctl::SetConsoleMessageBox([&](HWND, const std::wstring& text, const std::wstring&, UINT) {
    shown.push_back(text);
    return IDOK;
  });
  ConnectDlgOptions options;
  options.templateId = ob_wzd::kConnectDlg;
  options.passwordOptional = true;
  bool stayed = false;
  options.onInit = [&](HWND d) {
    SetDlgItemTextW(d, ob_wzd::kIdServer, L"  \t ");
    SetDlgItemTextW(d, ob_wzd::kIdUser, L"bob");
    // Blanks count as filled for the button, so the refusal has to come from OK itself.
    ASSERT_TRUE(IsWindowEnabled(GetDlgItem(d, IDOK)));
    // Sent, not posted, so the refusal is complete before the next line asks whether the window
    // still exists.
    SendMessageW(d, WM_COMMAND, IDOK, 0);
    stayed = IsWindow(d) != FALSE;
    EXPECT_EQ(GetFocus(), GetDlgItem(d, ob_wzd::kIdServer));
    // EM_GETSEL returns the start in the low word and the end in the high word. The field holds
    // two spaces, a tab and a space, so a full selection runs from 0 to 4.
    const auto selection = static_cast<DWORD>(SendDlgItemMessageW(d, ob_wzd::kIdServer, EM_GETSEL, 0, 0));
    EXPECT_EQ(LOWORD(selection), 0);
    EXPECT_EQ(HIWORD(selection), 4);
    SetDlgItemTextW(d, ob_wzd::kIdServer, L"srv-c");
    PostMessageW(d, WM_COMMAND, IDOK, 0);
  };
  CConnectDlg dialog(options);
  EXPECT_EQ(dialog.DoModal(nullptr), IDOK);
  // The replacement captures locals of this test and must not stay installed after it.
  ob_ctl::SetConsoleMessageBox(nullptr);
  EXPECT_TRUE(stayed);
  // Exactly one message: the second OK, with a real name, passed without another.
  EXPECT_EQ(shown, (std::vector<std::wstring>{L"Неправильное значение. Поле 'Имя' не может быть пустым."}));
  EXPECT_EQ(dialog.GetServer(), L"SRV-C");
}

}  // namespace
