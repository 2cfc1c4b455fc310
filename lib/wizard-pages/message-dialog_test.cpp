// The wizards' message dialog on the headless layer: the buttons and their
// answers by type, the caller's labels, the icon, the details toggle, the
// width limit, and the process's console box going to it.
#include "wizard-pages/message-dialog.h"

#include <gtest/gtest.h>

#include "controls/wizard.h"
#include "platform/ui/dialog/dialogs.h"
#include "platform/ui/user/menus.h"
#include "platform/ui/user/metrics.h"

namespace {

using ob_wzd::DoMessageDialog;
using ob_wzd::MessageDlgOptions;

// Id 0 reads the window's own caption, another id the text of that control. Longer text is cut at
// 511 characters.
std::wstring Text(HWND window, int id = 0) {
  wchar_t text[512] = {};
  if (id == 0) {
    GetWindowTextW(window, text, 512);
  } else {
    GetDlgItemTextW(window, id, text, 512);
  }
  return text;
}

// Reads the control's own style bit. IsWindowVisible also depends on the parents, and the dialog
// is not yet on screen when onInit runs.
bool Shown(HWND window, int id) { return (GetWindowLongW(GetDlgItem(window, id), GWL_STYLE) & WS_VISIBLE) != 0; }

RECT WindowRect(HWND window) {
  RECT r{};
  GetWindowRect(window, &r);
  return r;
}

// Each case runs one whole dialog: the checks happen inside onInit, which then posts the press
// that ends the modal loop.
TEST(WizardMessageDialog, ButtonsLabelsAndAnswersByType) {
  enum class Press { First, Second, Escape, Close };
  struct Case {
    const char* what;
    UINT type;
    UINT firstId, secondId;
    Press press;
    const wchar_t* first;
    const wchar_t* second;  // null: no second button
    bool icon;
    int answer;
  };
  // In the Yes/No cases just the second button gives IDNO, while closing gives IDCANCEL. The last
  // case has type 0x3F: button bits 0x0F match no known set and fall to OK, while icon bits 0x30
  // still select the warning.
  const Case cases[] = {
      {"error, OK", MB_ICONERROR, 0, 0, Press::First, L"OK", nullptr, true, IDOK},
      {"error, Escape", MB_ICONERROR, 0, 0, Press::Escape, L"OK", nullptr, true, IDCANCEL},
      {"question Yes", MB_YESNO | MB_ICONINFORMATION, 0, 0, Press::First, L"Да", L"Нет", true, IDYES},
      {"question No", MB_YESNO | MB_ICONINFORMATION, 0, 0, Press::Second, L"Да", L"Нет", true, IDNO},
      {"question closed", MB_YESNO | MB_ICONQUESTION, 0, 0, Press::Close, L"Да", L"Нет", true, IDCANCEL},
      {"OK-Cancel, Cancel", MB_OKCANCEL, 0, 0, Press::Second, L"OK", L"Отмена", false, IDCANCEL},
      {"caller's labels", MB_YESNO, 104, 215, Press::First, L"Мастер настройки горячего резервирования",
       L"Неправильное значение.", false, IDYES},
      {"unknown button set as OK", 0x0F | MB_ICONWARNING, 0, 0, Press::First, L"OK", nullptr, true, IDOK},
  };
  for (const auto& c : cases) {
    MessageDlgOptions options;
    // The bare "\n" here must come back as "\r\n", which shows that the text was normalised.
    options.text = L"Первая строка\nвторая строка";
    options.caption = L"Заголовок";
    options.type = c.type;
    options.firstLabelId = c.firstId;
    options.secondLabelId = c.secondId;
    // Captures the case by reference, which holds because the dialog ends within the same
    // iteration.
    options.onInit = [&](HWND d) {
      EXPECT_EQ(Text(d), L"Заголовок") << c.what;
      EXPECT_EQ(Text(d, ob_wzd::kMsgText), L"Первая строка\r\nвторая строка") << c.what;
      EXPECT_EQ(Text(d, ob_wzd::kMsgFirstButton), c.first) << c.what;
      EXPECT_EQ(Shown(d, ob_wzd::kMsgSecondButton), c.second != nullptr) << c.what;
      if (c.second) { EXPECT_EQ(Text(d, ob_wzd::kMsgSecondButton), c.second) << c.what; }
      EXPECT_EQ(Shown(d, ob_wzd::kMsgIcon), c.icon) << c.what;
      EXPECT_FALSE(Shown(d, ob_wzd::kMsgDetailsToggle)) << c.what << ": no details, no toggle";
      EXPECT_FALSE(Shown(d, ob_wzd::kMsgDetails)) << c.what;
      EXPECT_EQ(GetFocus(), GetDlgItem(d, ob_wzd::kMsgFirstButton)) << c.what;
      // Posted rather than sent, so the press is handled by the modal loop and not inside
      // WM_INITDIALOG.
      switch (c.press) {
        case Press::First: PostMessageW(GetDlgItem(d, ob_wzd::kMsgFirstButton), BM_CLICK, 0, 0); break;
        case Press::Second: PostMessageW(GetDlgItem(d, ob_wzd::kMsgSecondButton), BM_CLICK, 0, 0); break;
        // The dialog manager turns the Escape key into this same command.
        case Press::Escape: PostMessageW(d, WM_COMMAND, IDCANCEL, 0); break;
        // SC_CLOSE leads to WM_CLOSE, which the default dialog handling turns into an IDCANCEL
        // command.
        case Press::Close: PostMessageW(d, WM_SYSCOMMAND, SC_CLOSE, 0); break;
      }
    };
    EXPECT_EQ(DoMessageDialog(nullptr, options), c.answer) << c.what;
  }
}

TEST(WizardMessageDialog, DetailsToggleAndTheWidthLimit) {
  MessageDlgOptions options;
  std::wstring longText;
  // 80 repeats of six characters make 480, far more than one line holds at the width limit.
  for (int i = 0; i < 80; ++i) longText += L"слово ";
  options.text = longText;
  options.caption = L"Ошибка";
  options.type = MB_YESNO | MB_ICONERROR;
  options.details = L"строка 1\r\nстрока 2";
  options.onInit = [](HWND d) {
    const RECT collapsed = WindowRect(d);
    const int limit = GetSystemMetrics(SM_CXFULLSCREEN) * 65 / 100;
    // The bound is the wrapping limit plus what Layout adds: two margins of 12, the icon's 32 with
    // its gap of 12, and 16 for the text's extra pixels and the frame. A 1024-pixel screen gives
    // 665 + 84 = 749.
    EXPECT_LE(collapsed.right - collapsed.left, limit + 2 * 12 + 32 + 12 + 16) << "the text wraps";
    EXPECT_GT(WindowRect(GetDlgItem(d, ob_wzd::kMsgText)).bottom - WindowRect(GetDlgItem(d, ob_wzd::kMsgText)).top, 20)
        << "more than one line";
    EXPECT_TRUE(Shown(d, ob_wzd::kMsgDetailsToggle));
    EXPECT_EQ(Text(d, ob_wzd::kMsgDetailsToggle), L"Де&тали >>");
    EXPECT_FALSE(Shown(d, ob_wzd::kMsgDetails));
    // Sent, not posted, so the toggle has been handled when the call returns and its effect can be
    // checked at once.
    SendDlgItemMessageW(d, ob_wzd::kMsgDetailsToggle, BM_CLICK, 0, 0);
    EXPECT_TRUE(Shown(d, ob_wzd::kMsgDetails));
    EXPECT_EQ(Text(d, ob_wzd::kMsgDetails), L"строка 1\r\nстрока 2");
    EXPECT_EQ(Text(d, ob_wzd::kMsgDetailsToggle), L"Де&тали <<");
    const RECT expanded = WindowRect(d);
    // Opening the details may change the height but not the width.
    EXPECT_GT(expanded.bottom - expanded.top, collapsed.bottom - collapsed.top);
    EXPECT_EQ(expanded.right - expanded.left, collapsed.right - collapsed.left);
    SendDlgItemMessageW(d, ob_wzd::kMsgDetailsToggle, BM_CLICK, 0, 0);
    EXPECT_FALSE(Shown(d, ob_wzd::kMsgDetails));
    EXPECT_EQ(WindowRect(d).bottom - WindowRect(d).top, collapsed.bottom - collapsed.top);
    // Posted, so the dialog ends after this callback has returned; the second button of a Yes/No
    // box gives the IDNO expected below.
    PostMessageW(GetDlgItem(d, ob_wzd::kMsgSecondButton), BM_CLICK, 0, 0);
  };
  EXPECT_EQ(DoMessageDialog(nullptr, options), IDNO);
}

// The console box of the process (what the wizard base and the pages call)
// shows this dialog once the program installed it.
HWND g_seen = nullptr;
// Copied while the dialog is up, since its window is gone by the time the test compares the
// caption.
std::wstring g_seenCaption;

// Ticks until the dialog is up: an earlier tick finds no active window, or one without the first
// button, and leaves the timer running. A timer without a window gets an id chosen by the system,
// so it is stopped by the id passed in.
void CALLBACK AnswerYes(HWND, UINT, UINT_PTR id, DWORD) {
  HWND active = GetActiveWindow();
  if (!active || GetDlgItem(active, ob_wzd::kMsgFirstButton) == nullptr) return;
  KillTimer(nullptr, id);
  g_seen = active;
  g_seenCaption = Text(active);
  PostMessageW(GetDlgItem(active, ob_wzd::kMsgFirstButton), BM_CLICK, 0, 0);
}

TEST(WizardMessageDialog, TheProcesssConsoleBoxIsTheDialog) {
  ob_wzd::UseWizardMessageDialog();
  // Started before the call below, which blocks in the dialog's modal loop; that loop dispatches
  // the ticks.
  SetTimer(nullptr, 0, 10, &AnswerYes);
  EXPECT_EQ(ob_ctl::ShowWzdMessage(nullptr, L"Продолжить?", L"Мастер", MB_YESNO | MB_ICONQUESTION), IDYES);
  EXPECT_NE(g_seen, nullptr);
  EXPECT_EQ(g_seenCaption, L"Мастер");
  // The hook is shared by the whole process, so it is cleared to keep this dialog out of other
  // tests.
  ob_ctl::SetConsoleMessageBox(nullptr);
}

}  // namespace
