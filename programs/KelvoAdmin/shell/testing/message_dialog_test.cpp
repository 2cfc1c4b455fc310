// The console's message dialog on the headless window layer with the console's
// resource module: the buttons by message-box type and what they answer, the
// details toggle, the copy command's clipboard text with and without details,
// and the wrap of a line wider than 65 % of the screen.
#include <gtest/gtest.h>

#include <functional>

#include "commonlib/testing/test-machine.h"
#include "console-message-dlg.h"
#include "controls/skin-button.h"
#include "programs/KelvoAdmin/shell/testing/console-resources.h"
#include "platform/memory/global.h"
#include "platform/module/module.h"
#include "platform/ui/desktop/clipboard.h"
#include "platform/ui/dialog/dialogs.h"
#include "platform/ui/testing/modal-driver.h"

namespace admin {
namespace {

// Initialised at namespace scope so that the test machine is in place before the first test or
// suite set-up runs; the pointer itself is not read again.
const auto* const kMachine = ob_test::InstallTestMachine("kelvoadmin_window_tests");

// Runs the dialog; `step` acts on it once it is up (and must end it).
int RunWith(const SConsoleMessage& message, std::function<void(HWND)> step) {
  // The step has to be posted first, because the modal call on the last line returns only once the
  // step has ended the dialog.
  platform::ui::testing::CTimerDriver driver;
  driver.Post(std::move(step));
  return RunConsoleMessageDialog(message);
}

// Gives an empty string when the clipboard can't be opened, holds no Unicode text or can't be
// locked, so such a failure shows up as a mismatch in the caller's comparison.
std::wstring ClipboardText() {
  std::wstring text;
  if (!::OpenClipboard(nullptr)) return text;
  // The clipboard keeps ownership of this block: it is locked, copied and unlocked, never freed
  // here.
  if (HANDLE block = ::GetClipboardData(CF_UNICODETEXT)) {
    if (const auto* p = static_cast<const wchar_t*>(::GlobalLock(block))) {
      text = p;
      ::GlobalUnlock(block);
    }
  }
  ::CloseClipboard();
  return text;
}

class MessageDialog : public ::testing::Test {
 protected:
  // A fatal failure inside the helper only leaves the helper; the macro carries it on to this
  // function.
  static void SetUpTestSuite() {
    ASSERT_NO_FATAL_FAILURE(admin_test::UseTheConsoleResources());
  }
};

TEST_F(MessageDialog, ButtonsAndAnswersByType) {
  // The low four bits of the type choose the buttons and the next four the icon: 0x24 is 0x20
  // (question) plus 4 (yes/no), so two buttons show. Type 3 (yes/no/cancel) gets no layout of its
  // own and is expected to show one button answering IDOK. The last row sends IDCANCEL itself
  // rather than a button's id.
  const struct {
    UINT type;
    int control;
    int answer;
    bool second;
  } cases[] = {{0x10, kFirstButton, IDOK, false},  {0x24, kFirstButton, IDYES, true},
               {0x24, kSecondButton, IDNO, true},  {0x01, kSecondButton, IDCANCEL, true},
               {0x03, kFirstButton, IDOK, false},  {0x40, IDCANCEL, IDCANCEL, false}};
  for (const auto& c : cases) {
    bool secondShown = false;
    const int answer = RunWith({nullptr, L"Text", L"Caption", c.type, L"", 0, 0}, [&](HWND d) {
      // Read before the click, which ends the dialog.
      secondShown = ::IsWindowVisible(::GetDlgItem(d, kSecondButton)) != FALSE;
      ::SendMessageW(d, WM_COMMAND, MAKEWPARAM(c.control, BN_CLICKED), 0);
    });
    EXPECT_EQ(answer, c.answer) << c.type;
    EXPECT_EQ(secondShown, c.second) << c.type;
  }
}

TEST_F(MessageDialog, DetailsToggleAndTheCopiedText) {
  // Each part of the copied text is closed by this separator, so empty details must leave no
  // fourth part.
  const std::wstring sep = L"\r\n" + std::wstring(27, L'-') + L"\r\n";
  bool toggleEnabled = true;
  RunWith({nullptr, L"Text", L"Caption", 0x10, L"", 0, 0}, [&](HWND d) {
    toggleEnabled = ::IsWindowEnabled(::GetDlgItem(d, kDetailsToggle)) != FALSE;
    ::SendMessageW(d, WM_COMMAND, kCopyCommand, 0);
    ::SendMessageW(d, WM_COMMAND, IDCANCEL, 0);
  });
  EXPECT_FALSE(toggleEnabled);
  EXPECT_EQ(ClipboardText(), sep + L"Caption" + sep + L"Text" + sep);

  bool shown = false;
  RECT collapsed{}, expanded{};
  RunWith({nullptr, L"Text", L"Caption", 0x30, L"line one\nline two", 0, 0}, [&](HWND d) {
    ::GetWindowRect(d, &collapsed);
    ::SendMessageW(d, WM_COMMAND, kCopyCommand, 0);
    // The message has details, but they are still collapsed: the copy follows the toggle, not the
    // mere presence of details.
    EXPECT_EQ(ClipboardText(), sep + L"Caption" + sep + L"Text" + sep);
    ::SendMessageW(d, WM_COMMAND, kDetailsToggle, 0);
    shown = ::IsWindowVisible(::GetDlgItem(d, kDetailsBox)) != FALSE;
    ::GetWindowRect(d, &expanded);
    ::SendMessageW(d, WM_COMMAND, kCopyCommand, 0);
    ::SendMessageW(d, WM_COMMAND, kFirstButton, 0);
  });
  EXPECT_TRUE(shown);
  EXPECT_GT(expanded.bottom - expanded.top, collapsed.bottom - collapsed.top);
  // The lone \n of the details is expected as \r\n in the copied text.
  EXPECT_EQ(ClipboardText(), sep + L"Caption" + sep + L"Text" + sep + L"line one\r\nline two" + sep);
}

TEST_F(MessageDialog, LongDetailsWidenTheBoxWithinTheirCap) {
  // The message text stays the same between runs, so a difference in width comes from the details
  // alone.
  const auto width = [](const std::wstring& details) {
    RECT r{};
    RunWith({nullptr, L"A message of some width", L"Caption", 0x10, details, 0, 0}, [&](HWND d) {
      ::GetWindowRect(d, &r);
      ::SendMessageW(d, WM_COMMAND, IDCANCEL, 0);
    });
    return r.right - r.left;
  };
  const int plain = width(L"short");
  const int wide = width(std::wstring(400, L'x'));
  EXPECT_GT(wide, plain);
  EXPECT_LT(wide, plain + 400);  // at most 0.7 of the message's width more
}

TEST_F(MessageDialog, ALineWiderThanTheLimitIsWrapped) {
  std::wstring line;
  // The spaces give the wrap places to break; the line holds no break of its own, so a \r\n found
  // later was put in by the dialog.
  for (int i = 0; i < 60; ++i) line += L"word" + std::to_wstring(i) + L" ";
  line += L"end";
  std::wstring shownText;
  RECT window{};
  CConsoleMessageDlg* seen = nullptr;
  (void)seen;
  RunWith({nullptr, line, L"Caption", 0, L"", 0, 0}, [&](HWND d) {
    wchar_t buffer[4096] = {};
    ::GetDlgItemTextW(d, kMessageStatic, buffer, 4096);
    shownText = buffer;
    ::GetWindowRect(d, &window);
    ::SendMessageW(d, WM_COMMAND, kFirstButton, 0);
  });
  EXPECT_NE(shownText.find(L"\r\n"), std::wstring::npos);
  // With a full-screen width of 1920 and an edge of 2 this is 1916 * 65 / 100 = 1245, and the
  // window may then be up to 1345 wide.
  const int limit = (::GetSystemMetrics(SM_CXFULLSCREEN) - 2 * ::GetSystemMetrics(SM_CXEDGE)) * 65 / 100;
  EXPECT_LE(window.right - window.left, limit + 100);
}

}  // namespace
}  // namespace admin
