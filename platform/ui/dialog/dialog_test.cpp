// Dialogs from templates driven by injected keys: tab order, arrows in a group,
// the default button, mnemonics, Escape; the controls' notifications; modal
// loops with their owner disabled; message boxes.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include "platform/ui/dialog/dialogs.h"
#include "platform/ui/dialog/template-writer.h"
#include "platform/ui/testing/message-log.h"
#include "platform/ui/testing/pump.h"
#include "platform/ui/user/input.h"

using Lines = std::vector<std::string>;
using platform::ui::testing::CMessageLog;

namespace {

// Runs dialogs through their ordinary message path and compares what happened with expected
// values, mostly held in tables of rows. A dialog procedure writes lines to g_log, which the
// fixture points at its own m_log for the length of a test. Injected keys only take effect once
// messages are pumped: by the fixture's Pump for a modeless dialog, by the blocking call's own
// loop for a modal one. Modal input therefore has to start inside that loop, either from g_drive,
// run by the posted kDrive message, or from a thread timer set just before the call.
constexpr int kName = 101;
constexpr int kRemember = 102;
constexpr int kFirst = 103;
constexpr int kSecond = 104;
constexpr int kPassword = 105;
// Private to these procedures. The offset keeps it clear of DM_GETDEFID and DM_SETDEFID, which sit
// at WM_USER and WM_USER + 1.
constexpr UINT kDrive = WM_USER + 50;

// A settings dialog: a label with a mnemonic, an edit, a check box, a group of
// two radio buttons, a password edit, OK (default) and Cancel.
std::vector<std::uint8_t> SettingsTemplate(DWORD extraStyle = 0) {
  // Modeless tests that need focus pass WS_VISIBLE in extraStyle, since creating a dialog does not
  // show it otherwise; the modal call shows its dialog itself.
  platform::ui::CDialogTemplateWriter t(WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME | extraStyle, 0, 10, 10,
                                        200, 120, U"Настройки", 8, U"MS Shell Dlg");
  // Must stay directly before the name edit: a static cannot take the focus, so its mnemonic goes
  // to the next control in template order.
  t.Add(U"Static", U"&Name:", 0xFFFF, WS_VISIBLE | SS_LEFT, 7, 7, 40, 8);
  t.Add(U"Edit", U"", kName, WS_VISIBLE | WS_TABSTOP | WS_BORDER | ES_AUTOHSCROLL | ES_UPPERCASE, 50, 5, 100, 12);
  t.Add(U"Button", U"&Remember", kRemember, WS_VISIBLE | WS_TABSTOP | BS_AUTOCHECKBOX, 7, 22, 80, 10);
  // WS_GROUP opens the radio group here, and the WS_GROUP on the password edit closes it, so the
  // arrows cycle between First and Second alone. Second has no tab stop, which makes the group a
  // single stop for Tab.
  t.Add(U"Button", U"First", kFirst, WS_VISIBLE | WS_TABSTOP | WS_GROUP | BS_AUTORADIOBUTTON, 7, 36, 60, 10);
  t.Add(U"Button", U"Second", kSecond, WS_VISIBLE | BS_AUTORADIOBUTTON, 7, 48, 60, 10);
  t.Add(U"Edit", U"", kPassword, WS_VISIBLE | WS_TABSTOP | WS_GROUP | WS_BORDER | ES_PASSWORD, 7, 62, 100, 12);
  t.Add(U"Button", U"OK", IDOK, WS_VISIBLE | WS_TABSTOP | BS_DEFPUSHBUTTON, 90, 100, 50, 14);
  t.Add(U"Button", U"Cancel", IDCANCEL, WS_VISIBLE | WS_TABSTOP | BS_PUSHBUTTON, 145, 100, 50, 14);
  return t.Bytes();
}

// Both are globals because a dialog procedure is a plain function pointer and cannot capture the
// test's state.
Lines* g_log = nullptr;
std::function<void(HWND)> g_drive;

// Ids without a name come out as digits, so the edit of the resource dialog, 1001, is logged as
// "1001".
std::string Name(int id) {
  switch (id) {
    case kName: return "name";
    case kRemember: return "remember";
    case kFirst: return "first";
    case kSecond: return "second";
    case kPassword: return "password";
    case IDOK: return "ok";
    case IDCANCEL: return "cancel";
    default: return std::to_string(id);
  }
}

// Logs clicks and text changes and leaves other notifications, such as EN_SETFOCUS or EN_UPDATE,
// unhandled, so the expected lists hold only those two kinds. Enter and Escape reach it as
// WM_COMMAND with IDOK or IDCANCEL and a code equal to BN_CLICKED, and so read like a mouse click.
INT_PTR CALLBACK Recording(HWND dialog, UINT msg, WPARAM wp, LPARAM lp) {
  switch (msg) {
    case WM_INITDIALOG:
      // In WM_INITDIALOG wParam is the control about to receive the focus; returning TRUE below
      // lets the dialog manager set it.
      if (g_log) g_log->push_back("init focus=" + Name(GetDlgCtrlID(reinterpret_cast<HWND>(wp))));
      // Posted rather than called, so that g_drive runs from the message loop, after the dialog
      // has been shown and focused.
      PostMessageW(dialog, kDrive, 0, 0);
      return TRUE;
    case kDrive:
      if (g_drive) g_drive(dialog);
      return TRUE;
    case WM_COMMAND: {
      const WORD code = HIWORD(static_cast<DWORD>(wp));
      const int id = LOWORD(static_cast<DWORD>(wp));
      std::string what = code == BN_CLICKED ? "clicked" : code == EN_CHANGE ? "changed" : "";
      if (what.empty()) return FALSE;
      if (g_log) g_log->push_back(Name(id) + " " + what);
      // The values 100 and 200 differ from the button ids, so a result equal to one of them must
      // come from this call. On a modeless dialog EndDialog does not destroy the window: the key
      // test still reads its controls afterwards and destroys it itself.
      if (code == BN_CLICKED && (id == IDOK || id == IDCANCEL)) EndDialog(dialog, id == IDOK ? 100 : 200);
      return TRUE;
    }
    default: return FALSE;
  }
}

// Ties the global log to one test and supplies the focus and pumping helpers for modeless dialogs.
class DialogTest : public ::testing::Test {
 protected:
  void SetUp() override { g_log = &m_log; }
  // A test's g_drive may capture its locals by reference, so it must not outlive the test body.
  void TearDown() override {
    g_log = nullptr;
    g_drive = nullptr;
  }
  std::string FocusName() { return Name(GetDlgCtrlID(GetFocus())); }
  // Offers each message to IsDialogMessageW, which turns Tab, arrows, mnemonics and Enter into
  // dialog navigation. A nonzero result means it has already processed the message, which must
  // then not be dispatched a second time.
  void Pump(HWND dialog) {
    platform::ui::testing::Pump({.take = [&](MSG& msg) { return IsDialogMessageW(dialog, &msg) != 0; },
                                 .more = [&] { return IsWindow(dialog) != 0; }});
  }
  Lines m_log;
};

// All rows act on one dialog, each starting from the focus and check states the previous row left,
// so rows cannot be reordered or removed on their own.
TEST_F(DialogTest, KeysMoveThroughAModelessDialogInItsOrder) {
  const auto tmpl = SettingsTemplate(WS_VISIBLE);
  HWND dialog = CreateDialogIndirectParamW(nullptr, tmpl.data(), nullptr, &Recording, 0);
  ASSERT_NE(dialog, nullptr);
  // Also delivers the kDrive posted at initialization, which does nothing here because g_drive is
  // empty.
  Pump(dialog);
  ASSERT_EQ(FocusName(), "name");
  using platform::ui::InjectKey;
  using platform::ui::InjectKeyPress;
  struct Row {
    const char* what;
    std::function<void()> keys;
    std::string focus;
    Lines log;
  };
  // Four Tabs from the name edit pass the check box, the radio group and the password edit, then
  // land on OK; two more pass Cancel and wrap to the name edit. The mnemonic N needs no Alt
  // because the focus is then on the check box, which does not ask for characters as an edit does.
  // Enter comes last because it ends the dialog; it presses OK without moving the focus.
  const auto rows = std::to_array<Row>({
      {"typing goes into the edit, upper-cased",
       [] { InjectKeyPress('A'); InjectKeyPress('B'); },
       "name",
       {"name changed", "name changed"}},
      {"Tab to the check box", [] { InjectKeyPress(VK_TAB); }, "remember", {}},
      {"Space clicks it", [] { InjectKeyPress(VK_SPACE); }, "remember", {"remember clicked"}},
      {"Tab enters the radio group at its tab stop", [] { InjectKeyPress(VK_TAB); }, "first", {}},
      {"Down moves within the group and checks",
       [] { InjectKeyPress(VK_DOWN); },
       "second",
       {"second clicked"}},
      {"Down wraps around the group", [] { InjectKeyPress(VK_DOWN); }, "first", {"first clicked"}},
      {"Shift+Tab goes back",
       [] {
         // Shift goes down before Tab and up after it, so that it still counts as held when the
         // Tab message is handled.
         InjectKey(VK_SHIFT, true);
         InjectKeyPress(VK_TAB);
         InjectKey(VK_SHIFT, false);
       },
       "remember",
       {}},
      {"a mnemonic on a label focuses the control after it", [] { InjectKeyPress('N'); }, "name", {}},
      {"Tab Tab Tab Tab reaches OK", [] { for (int i = 0; i < 4; ++i) InjectKeyPress(VK_TAB); }, "ok", {}},
      {"Tab wraps from Cancel to the first control",
       [] { InjectKeyPress(VK_TAB); InjectKeyPress(VK_TAB); },
       "name",
       {}},
      {"Enter in an edit presses the default button", [] { InjectKeyPress(VK_RETURN); }, "name", {"ok clicked"}},
  });
  for (std::size_t i = 0; i < rows.size(); ++i) {
    SCOPED_TRACE(testing::Message() << "row " << i << ": " << rows[i].what);
    // The first pass also drops the "init focus" line logged during creation.
    m_log.clear();
    rows[i].keys();
    Pump(dialog);
    EXPECT_EQ(FocusName(), rows[i].focus);
    EXPECT_EQ(m_log, rows[i].log);
  }
  wchar_t text[16];
  GetDlgItemTextW(dialog, kName, text, 16);
  // Still just the two typed letters: the later N acted as a mnemonic and put no character into
  // the edit.
  EXPECT_EQ(std::wstring(text), L"AB");
  // One Space checked the box. Down twice went to Second and back to First, and each move checked
  // its target and unchecked the other.
  EXPECT_EQ(IsDlgButtonChecked(dialog, kRemember), BST_CHECKED);
  EXPECT_EQ(IsDlgButtonChecked(dialog, kFirst), BST_CHECKED);
  EXPECT_EQ(IsDlgButtonChecked(dialog, kSecond), BST_UNCHECKED);
  DestroyWindow(dialog);
}

// The call below blocks until the dialog ends, so whatever holds only during the modal loop is
// observed from g_drive and the rest after the return.
TEST_F(DialogTest, AModalDialogDisablesItsOwnerAndReturnsItsResult) {
  RegisterStandardControls();
  HWND owner = CreateWindowExW(0, L"Static", L"owner", WS_POPUP | WS_VISIBLE, 0, 0, 300, 200, nullptr, nullptr,
                               nullptr, nullptr);
  ASSERT_NE(owner, nullptr);
  // The owner has to be active beforehand for the final check, that activation comes back to it,
  // to mean anything.
  SetActiveWindow(owner);
  const auto tmpl = SettingsTemplate();
  bool ownerDisabled = false;
  g_drive = [&](HWND dialog) {
    // Kept in a local for checking later, because the owner is enabled again by the time the call
    // returns.
    ownerDisabled = !IsWindowEnabled(owner);
    EXPECT_EQ(GetActiveWindow(), dialog);
    // Three Tabs go from the name edit to the check box, the radio group and the password edit.
    // The six characters typed there give the six "password changed" lines, and Escape then ends
    // the dialog with 200.
    platform::ui::InjectKeyPress(VK_TAB);
    platform::ui::InjectKeyPress(VK_TAB);
    platform::ui::InjectKeyPress(VK_TAB);
    platform::ui::InjectText(L"секрет");
    platform::ui::InjectKeyPress(VK_ESCAPE);
  };
  const INT_PTR result = DialogBoxIndirectParamW(nullptr, tmpl.data(), owner, &Recording, 0);
  EXPECT_EQ(result, 200);
  EXPECT_TRUE(ownerDisabled);
  EXPECT_TRUE(IsWindowEnabled(owner));
  EXPECT_EQ(GetActiveWindow(), owner);
  EXPECT_EQ(m_log, (Lines{"init focus=name", "password changed", "password changed", "password changed",
                          "password changed", "password changed", "password changed", "cancel clicked"}));
  DestroyWindow(owner);
}

// A dialog procedure that ends its dialog in WM_INITDIALOG (when asked to) and
// lists the messages that show whether it was shown or focused.
bool g_endAtInit = false;
// With g_endAtInit set the dialog ends with 42 before its loop runs; otherwise a posted kDrive
// ends it with 7 from inside the loop. The focus goes to a control rather than to the dialog, so
// it shows up as the edit's EN_SETFOCUS.
INT_PTR CALLBACK EndingAtInit(HWND dialog, UINT msg, WPARAM wp, LPARAM) {
  switch (msg) {
    case WM_INITDIALOG:
    case WM_SHOWWINDOW:
    case WM_ACTIVATE:
    case WM_SETFOCUS:
    case WM_DESTROY:
    case WM_NCDESTROY:
      if (g_log) g_log->push_back(platform::ui::MessageName(msg));
      if (msg == WM_INITDIALOG) {
        // EndDialog only marks the dialog as ended; the procedure still returns normally and the
        // window is destroyed afterwards.
        if (g_endAtInit) EndDialog(dialog, 42);
        else PostMessageW(dialog, kDrive, 0, 0);
        return TRUE;
      }
      return FALSE;
    case WM_COMMAND:
      if (HIWORD(static_cast<DWORD>(wp)) == EN_SETFOCUS && g_log) g_log->push_back(Name(LOWORD(static_cast<DWORD>(wp))) + " focused");
      return FALSE;
    case kDrive:
      EndDialog(dialog, 7);
      return TRUE;
    default: return FALSE;
  }
}

TEST_F(DialogTest, EndDialogInInitDialogDestroysTheDialogBeforeItIsShownOrFocused) {
  RegisterStandardControls();
  HWND owner = CreateWindowExW(0, L"Static", L"owner", WS_POPUP | WS_VISIBLE, 0, 0, 300, 200, nullptr, nullptr,
                               nullptr, nullptr);
  ASSERT_NE(owner, nullptr);
  const auto tmpl = SettingsTemplate();
  struct Row {
    bool endAtInit;
    INT_PTR result;
    Lines expected;
  };
  // In the second row WM_ACTIVATE appears twice, once when the dialog becomes active and once when
  // it gives activation up at its end.
  const auto rows = std::to_array<Row>({
      {true, 42, {"WM_INITDIALOG", "WM_DESTROY", "WM_NCDESTROY"}},
      // The same dialog ended at its first posted message was shown and focused.
      {false,
       7,
       {"WM_INITDIALOG", "WM_SHOWWINDOW", "WM_ACTIVATE", "name focused", "WM_ACTIVATE", "WM_DESTROY",
        "WM_NCDESTROY"}},
  });
  for (std::size_t i = 0; i < rows.size(); ++i) {
    SCOPED_TRACE(testing::Message() << "row " << i);
    // Each row starts with the owner active, so the check after the call does not depend on the
    // row before.
    SetActiveWindow(owner);
    m_log.clear();
    g_endAtInit = rows[i].endAtInit;
    EXPECT_EQ(DialogBoxIndirectParamW(nullptr, tmpl.data(), owner, &EndingAtInit, 0), rows[i].result);
    EXPECT_EQ(m_log, rows[i].expected);
    EXPECT_TRUE(IsWindowEnabled(owner));
    EXPECT_EQ(GetActiveWindow(), owner);
  }
  // TearDown does not reset this flag, so the test does.
  g_endAtInit = false;
  DestroyWindow(owner);
}

// The mask affects display only: GetWindowTextW returns the real four characters. The mask is
// checked through the character the edit reports, not by looking at what is drawn.
TEST_F(DialogTest, APasswordEditShowsOnlyItsMaskAndKeepsItsText) {
  const auto tmpl = SettingsTemplate(WS_VISIBLE);
  HWND dialog = CreateDialogIndirectParamW(nullptr, tmpl.data(), nullptr, &Recording, 0);
  HWND password = GetDlgItem(dialog, kPassword);
  SetWindowTextW(password, L"pa55");
  wchar_t text[8];
  EXPECT_EQ(GetWindowTextW(password, text, 8), 4);
  EXPECT_EQ(std::wstring(text), L"pa55");
  EXPECT_EQ(SendMessageW(password, EM_GETPASSWORDCHAR, 0, 0), L'*');
  DestroyWindow(dialog);
}

// Characters are sent straight to the edit as WM_CHAR, so neither focus nor a message pump is
// needed.
TEST_F(DialogTest, EditsFollowTheirStylesLimitsSelectionAndUndo) {
  RegisterStandardControls();
  HWND parent = CreateWindowExW(0, L"Static", L"", WS_POPUP, 0, 0, 100, 100, nullptr, nullptr, nullptr, nullptr);
  struct Row {
    DWORD style;
    // Zero leaves the edit's default limit in place, as EM_LIMITTEXT is then not sent.
    std::size_t limit;
    std::wstring typed;
    std::wstring expected;
  };
  // ES_NUMBER drops "a" and "-" from "1a2-3". The Cyrillic letter U+0436 becomes U+0416, so case
  // conversion must reach beyond ASCII. With a limit of 4 the "5" and "6" are refused. Two
  // backspaces cut "abc" to "a" before "d" is added.
  const auto rows = std::to_array<Row>({
      {ES_NUMBER, 0, L"1a2-3", L"123"},
      {ES_UPPERCASE, 0, L"ab\x0436", L"AB\x0416"},
      {ES_LOWERCASE, 0, L"AbC", L"abc"},
      {0, 4, L"123456", L"1234"},
      {0, 0, L"abc\b\bd", L"ad"},
      {ES_READONLY, 0, L"abc", L""},
  });
  for (std::size_t i = 0; i < rows.size(); ++i) {
    SCOPED_TRACE(testing::Message() << "row " << i);
    HWND edit = CreateWindowExW(0, L"Edit", L"", WS_CHILD | rows[i].style, 0, 0, 50, 12, parent, nullptr, nullptr, nullptr);
    if (rows[i].limit) SendMessageW(edit, EM_LIMITTEXT, rows[i].limit, 0);
    for (wchar_t c : rows[i].typed) SendMessageW(edit, WM_CHAR, c, 1);
    wchar_t text[32];
    GetWindowTextW(edit, text, 32);
    EXPECT_EQ(std::wstring(text), rows[i].expected);
    DestroyWindow(edit);
  }
  HWND edit = CreateWindowExW(0, L"Edit", L"hello world", WS_CHILD, 0, 0, 50, 12, parent, nullptr, nullptr, nullptr);
  // An end of -1 means the end of the text: in the 11 characters of "hello world" this selects 6
  // to 11, the word "world".
  SendMessageW(edit, EM_SETSEL, 6, -1);
  DWORD a = 0, b = 0;
  SendMessageW(edit, EM_GETSEL, reinterpret_cast<WPARAM>(&a), reinterpret_cast<LPARAM>(&b));
  EXPECT_EQ(a, 6u);
  EXPECT_EQ(b, 11u);
  // TRUE makes the replacement undoable; the EM_CANUNDO and EM_UNDO checks below depend on it.
  SendMessageW(edit, EM_REPLACESEL, TRUE, reinterpret_cast<LPARAM>(L"there"));
  wchar_t text[32];
  GetWindowTextW(edit, text, 32);
  EXPECT_EQ(std::wstring(text), L"hello there");
  EXPECT_TRUE(SendMessageW(edit, EM_CANUNDO, 0, 0));
  SendMessageW(edit, EM_UNDO, 0, 0);
  GetWindowTextW(edit, text, 32);
  EXPECT_EQ(std::wstring(text), L"hello world");
  DestroyWindow(parent);
}

// WM_SETTEXT on a multi-line edit gives EN_UPDATE without EN_CHANGE, while typing and
// EM_REPLACESEL give both. The single-line row shows that the style makes the difference.
TEST_F(DialogTest, AMultiLineEditTellsNoChangeForWmSetText) {
  RegisterStandardControls();
  CMessageLog log;
  HWND parent = log.Create("parent", WS_POPUP, 0, 0, 100, 100);
  Lines codes;
  // An edit notifies its parent, so the handler sits on the parent window and records the codes in
  // order of arrival.
  log.On(WM_COMMAND, [&](HWND, UINT, WPARAM wp, LPARAM) -> LRESULT {
    const WORD code = HIWORD(static_cast<DWORD>(wp));
    codes.push_back(code == EN_CHANGE ? "change" : code == EN_UPDATE ? "update" : "other");
    return 0;
  });
  struct Row {
    DWORD style;
    std::function<void(HWND)> act;
    Lines expected;
  };
  const auto setText = [](HWND edit) { SetWindowTextW(edit, L"set"); };
  const auto typed = [](HWND edit) { SendMessageW(edit, WM_CHAR, L'x', 1); };
  const auto replaced = [](HWND edit) { SendMessageW(edit, EM_REPLACESEL, FALSE, reinterpret_cast<LPARAM>(L"r")); };
  const auto rows = std::to_array<Row>({
      {0, setText, {"update", "change"}},
      {ES_MULTILINE, setText, {"update"}},
      {ES_MULTILINE, typed, {"update", "change"}},
      {ES_MULTILINE, replaced, {"update", "change"}},
  });
  for (std::size_t i = 0; i < rows.size(); ++i) {
    SCOPED_TRACE(testing::Message() << "row " << i);
    HWND edit = CreateWindowExW(0, L"Edit", L"", WS_CHILD | rows[i].style, 0, 0, 50, 40, parent, nullptr, nullptr, nullptr);
    // Discards whatever the edit sent while it was being created.
    codes.clear();
    rows[i].act(edit);
    EXPECT_EQ(codes, rows[i].expected);
    DestroyWindow(edit);
  }
  DestroyWindow(parent);
}

TEST_F(DialogTest, ItemHelpersAndDialogUnits) {
  const auto tmpl = SettingsTemplate();
  HWND dialog = CreateDialogIndirectParamW(nullptr, tmpl.data(), nullptr, &Recording, 0);
  ASSERT_NE(dialog, nullptr);
  struct Row {
    const wchar_t* text;
    BOOL isSigned;
    UINT value;
    BOOL translated;
  };
  // 4294967295 is the largest 32-bit unsigned value, and one more overflows. 2147483648 is one
  // above the signed maximum. "-7" converts only when read as signed. Failures give 0, which could
  // also be a valid number, so the flag is what tells them apart.
  const auto rows = std::to_array<Row>({
      {L" 42 ", FALSE, 42, TRUE},
      {L"-7", TRUE, static_cast<UINT>(-7), TRUE},
      {L"-7", FALSE, 0, FALSE},
      {L"4294967295", FALSE, 4294967295u, TRUE},
      {L"4294967296", FALSE, 0, FALSE},
      {L"2147483648", TRUE, 0, FALSE},
      {L"12x", FALSE, 0, FALSE},
  });
  for (std::size_t i = 0; i < rows.size(); ++i) {
    SCOPED_TRACE(testing::Message() << "row " << i);
    SetDlgItemTextW(dialog, kName, rows[i].text);
    // Neither TRUE nor FALSE, so a call that leaves the flag unwritten fails the check.
    BOOL ok = -1;
    EXPECT_EQ(GetDlgItemInt(dialog, kName, &ok, rows[i].isSigned), rows[i].value);
    EXPECT_EQ(ok, rows[i].translated);
  }
  // Dialog units follow the dialog's font: a 4x8 unit box is one average
  // character wide and one line high.
  RECT r{0, 0, 4, 8};
  ASSERT_TRUE(MapDialogRect(dialog, &r));
  // The pixels depend on the font in use, hence ranges instead of exact sizes.
  EXPECT_GE(r.right, 5);
  EXPECT_LE(r.right, 8);
  EXPECT_GE(r.bottom, 11);
  EXPECT_LE(r.bottom, 16);
  RECT edit;
  GetWindowRect(GetDlgItem(dialog, kName), &edit);
  // The name edit's place in the template: x 50 plus width 100 gives 150, y 5 plus height 12 gives
  // 17. Only widths are compared, because GetWindowRect answers in screen coordinates.
  RECT units{50, 5, 150, 17};
  MapDialogRect(dialog, &units);
  EXPECT_EQ(edit.right - edit.left, units.right - units.left);
  // Checks the last id and clears the others between the first two, which relies on the radio
  // buttons having consecutive ids.
  CheckRadioButton(dialog, kFirst, kSecond, kSecond);
  EXPECT_EQ(IsDlgButtonChecked(dialog, kSecond), BST_CHECKED);
  // The low word is the default button's id, and the high word says that there is one.
  EXPECT_EQ(SendMessageW(dialog, DM_GETDEFID, 0, 0), MAKELONG(IDOK, DC_HASDEFID));
  DestroyWindow(dialog);
  // A damaged template fails cleanly. A template in memory carries no size, so
  // each one below is complete enough that the damage is met inside its bytes.
  std::vector<std::uint8_t> badSignature{0x01, 0x00, 0xFF, 0x00};
  // The zeros are meaningful: the words at 26, 28 and 30 read as no menu, the default class and an
  // empty title. The style asks for no font, so no font fields follow and the item starts at 32, a
  // multiple of four. That puts its style at 40 and its class at 56.
  std::vector<std::uint8_t> unknownClass(128, 0);
  const auto put16 = [&](std::size_t at, std::uint16_t v) { std::memcpy(unknownClass.data() + at, &v, 2); };
  const auto put32 = [&](std::size_t at, std::uint32_t v) { std::memcpy(unknownClass.data() + at, &v, 4); };
  put16(0, 1);            // version
  put16(2, 0xFFFF);       // extended form
  put32(12, WS_POPUP);    // style
  put16(16, 1);           // one item
  put32(40, WS_CHILD);    // the item's style, after its help id and extended style
  put16(56, 0xFFFF);      // the item's class by ordinal...
  put16(58, 0x0099);      // ...one no predefined class has
  for (const auto* bad : {&badSignature, &unknownClass}) {
    EXPECT_EQ(CreateDialogIndirectParamW(nullptr, bad->data(), nullptr, &Recording, 0), nullptr);
  }
}

TEST_F(DialogTest, MessageBoxesAnswerWithTheButtonChosen) {
  RegisterStandardControls();
  HWND owner = CreateWindowExW(0, L"Static", L"owner", WS_POPUP | WS_VISIBLE, 0, 0, 300, 200, nullptr, nullptr,
                               nullptr, nullptr);
  ASSERT_NE(owner, nullptr);
  struct Row {
    UINT type;
    std::vector<UINT> keys;
    int expected;
  };
  // A box with only OK answers IDOK to Escape as well. A Yes/No box has no Cancel, so in the last
  // row Escape does nothing and the mnemonic Y decides. In the row before it, Tab moves from Yes
  // to No, which Enter then presses.
  const auto rows = std::to_array<Row>({
      {MB_OK, {VK_RETURN}, IDOK},
      {MB_OK, {VK_ESCAPE}, IDOK},
      {MB_OKCANCEL, {VK_ESCAPE}, IDCANCEL},
      {MB_YESNO, {VK_TAB, VK_RETURN}, IDNO},
      {MB_YESNO | MB_ICONQUESTION, {VK_ESCAPE, 'Y'}, IDYES},
  });
  for (std::size_t i = 0; i < rows.size(); ++i) {
    SCOPED_TRACE(testing::Message() << "row " << i);
    // The keys go in once the box is the foreground window: from a thread timer
    // that fires inside the box's own loop.
    static std::vector<UINT>* keys;
    keys = const_cast<std::vector<UINT>*>(&rows[i].keys);
    SetTimer(nullptr, 0, 10, [](HWND, UINT, UINT_PTR id, DWORD) {
      // A thread timer keeps firing until killed, and its id is known only from the callback's
      // argument. Killing it first keeps the keys from being injected twice.
      KillTimer(nullptr, id);
      for (UINT k : *keys) platform::ui::InjectKeyPress(k);
    });
    EXPECT_EQ(MessageBoxW(owner, L"Сохранить изменения?", L"Kelvo", rows[i].type), rows[i].expected);
    EXPECT_TRUE(IsWindowEnabled(owner));
  }
  DestroyWindow(owner);
}

// Plain centering would leave the screen: over an owner at x 0 to 40 the middle is 20, so a box
// 200 wide would begin at -80.
TEST_F(DialogTest, ACenteredBoxOverASmallOwnerAtTheScreensEdgeStaysOnTheScreen) {
  RegisterStandardControls();
  static RECT placed;
  RECT screen{};
  GetWindowRect(GetDesktopWindow(), &screen);
  // Owners in the top-left and bottom-right corners.
  for (const POINT corner : {POINT{screen.left, screen.top}, POINT{screen.right - 40, screen.bottom - 40}}) {
    HWND owner = CreateWindowExW(0, L"Static", L"owner", WS_POPUP | WS_VISIBLE, corner.x, corner.y, 40, 40, nullptr,
                                 nullptr, nullptr, nullptr);
    ASSERT_NE(owner, nullptr);
    // If the callback never stored a rectangle, the zero width would fail the last check.
    placed = RECT{};
    SetTimer(nullptr, 0, 10, [](HWND, UINT, UINT_PTR id, DWORD) {
      KillTimer(nullptr, id);
      HWND box = GetActiveWindow();
      // Measured before the command below, which ends the box.
      GetWindowRect(box, &placed);
      SendMessageW(box, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), 0);
    });
    MessageBoxW(owner, L"A text long enough to make the box wider than its owner", L"Kelvo", MB_OK | MB_ICONWARNING);
    EXPECT_GE(placed.left, screen.left);
    EXPECT_GE(placed.top, screen.top);
    EXPECT_LE(placed.right, screen.right);
    EXPECT_LE(placed.bottom, screen.bottom);
    // Shows that the box really is wider than its owner; without that, staying on the screen would
    // prove little.
    EXPECT_GT(placed.right - placed.left, 40);
    DestroyWindow(owner);
  }
}

TEST_F(DialogTest, AMessageBoxShowsTheSystemIconItsTypeNames) {
  RegisterStandardControls();
  struct Row {
    UINT type;
    LPCWSTR icon;  // nullptr: no icon at all
  };
  static HICON shown;
  // Kept apart from the handle, so that a box without an icon control differs from one whose
  // control holds no icon.
  static bool hasIcon;
  for (const Row row : {Row{MB_OK, nullptr}, {MB_OK | MB_ICONERROR, IDI_ERROR}, {MB_YESNO | MB_ICONQUESTION, IDI_QUESTION},
                        {MB_OK | MB_ICONWARNING, IDI_WARNING}, {MB_OK | MB_ICONINFORMATION, IDI_INFORMATION}}) {
    SCOPED_TRACE(testing::Message() << "type " << row.type);
    shown = nullptr;
    hasIcon = false;
    SetTimer(nullptr, 0, 10, [](HWND, UINT, UINT_PTR id, DWORD) {
      KillTimer(nullptr, id);
      HWND box = GetActiveWindow();
      HWND button = nullptr;
      for (HWND child = GetWindow(box, GW_CHILD); child; child = GetWindow(child, GW_HWNDNEXT)) {
        wchar_t kind[16] = {};
        GetClassNameW(child, kind, 16);
        // A Yes/No box has no OK button, so the box is ended with the id of whichever button is
        // found first.
        if (!button && std::wstring(kind) == L"Button") button = child;
        // The static's kind is a number in the low style bits, not a flag. SS_ICON is 3 and shares
        // bits with SS_CENTER (1) and SS_RIGHT (2), so the masked value has to be compared whole.
        if (std::wstring(kind) != L"Static" || (GetWindowLongW(child, GWL_STYLE) & SS_TYPEMASK) != SS_ICON) continue;
        hasIcon = true;
        shown = reinterpret_cast<HICON>(SendMessageW(child, STM_GETICON, 0, 0));
      }
      // Its first button ends it.
      SendMessageW(box, WM_COMMAND, MAKEWPARAM(GetDlgCtrlID(button), BN_CLICKED), reinterpret_cast<LPARAM>(button));
    });
    MessageBoxW(nullptr, L"Text", L"Kelvo", row.type);
    EXPECT_EQ(hasIcon, row.icon != nullptr);
    if (row.icon) {
      // System icons are shared, so loading one again gives the same handle and comparing handles
      // is enough.
      EXPECT_EQ(shown, LoadIconW(nullptr, row.icon));
    }
  }
}

}  // namespace

namespace {

// The keys fill the edit, move to the check box, check it and press Enter, which goes to the
// default button even though the check box has the focus.
TEST_F(DialogTest, ADialogFromTheModulesResourcesRunsOnInjectedKeys) {
  // The module's template 300: a label, an edit, a check box, OK and Cancel.
  g_drive = [](HWND dialog) {
    EXPECT_EQ(GetDlgCtrlID(GetFocus()), 1001);
    platform::ui::InjectText(L"kdc.example");
    platform::ui::InjectKeyPress(VK_TAB);
    platform::ui::InjectKeyPress(VK_SPACE);
    platform::ui::InjectKeyPress(VK_RETURN);
    (void)dialog;
  };
  // Static because the dialog procedure below is a lambda without captures.
  static std::wstring server;
  static UINT remember = 0;
  const INT_PTR result = DialogBoxParamW(
      nullptr, MAKEINTRESOURCEW(300), nullptr,
      [](HWND dialog, UINT msg, WPARAM wp, LPARAM lp) -> INT_PTR {
        // Taken before Recording can see it: the controls must be read while the dialog exists,
        // and Recording would end it with 100 instead of IDOK.
        if (msg == WM_COMMAND && LOWORD(static_cast<DWORD>(wp)) == IDOK) {
          wchar_t text[64];
          GetDlgItemTextW(dialog, 1001, text, 64);
          server = text;
          remember = IsDlgButtonChecked(dialog, 1002);
          EndDialog(dialog, IDOK);
          return TRUE;
        }
        return Recording(dialog, msg, wp, lp);
      },
      0);
  EXPECT_EQ(result, IDOK);
  EXPECT_EQ(server, L"kdc.example");
  EXPECT_EQ(remember, BST_CHECKED);
  // A template the module does not have.
  SetLastError(0);
  // A dialog that cannot be created returns -1. The last error was cleared just before, so the
  // code read next belongs to this call.
  EXPECT_EQ(DialogBoxParamW(nullptr, MAKEINTRESOURCEW(301), nullptr, &Recording, 0), -1);
  EXPECT_EQ(GetLastError(), ERROR_RESOURCE_NAME_NOT_FOUND);
}

}  // namespace

// A frame that keeps its focus itself, as the console's does: it saves the
// focused window when deactivated (wParam 0) and gives it back when activated
// (wParam 1). Across a message box the owner's focused child keeps the focus.
TEST_F(DialogTest, AnOwnerGetsItsFocusBackAfterAMessageBox) {
  RegisterStandardControls();
  static HWND saved;
  static std::vector<WPARAM> activations;
  // Statics keep their values if the test runs again in the same process.
  saved = nullptr;
  activations.clear();
  WNDCLASSEXW wc{};
  wc.cbSize = sizeof wc;
  wc.lpszClassName = L"FocusKeepingFrame";
  wc.lpfnWndProc = [](HWND h, UINT m, WPARAM w, LPARAM l) -> LRESULT {
    if (m == WM_ACTIVATE) {
      activations.push_back(w);
      // Compares the whole wParam, so activation by a mouse click, which is 2, takes neither
      // branch.
      if (w == 1) {
        if (saved && IsWindow(saved)) SetFocus(saved);
        saved = nullptr;
      } else if (w == 0) {
        // Relies on this message arriving before the focus moves, while GetFocus still names the
        // child.
        saved = GetFocus();
      }
      // Does not go on to DefWindowProcW, which would put the focus on the frame itself at
      // activation.
      return 0;
    }
    return DefWindowProcW(h, m, w, l);
  };
  RegisterClassExW(&wc);
  HWND frame = CreateWindowExW(0, L"FocusKeepingFrame", L"frame", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 0, 0, 300, 200,
                               nullptr, nullptr, nullptr, nullptr);
  ASSERT_NE(frame, nullptr);
  // Present so that focus on the second edit shows a real restoration and not a fallback to the
  // frame's first child.
  HWND first = CreateWindowExW(0, L"Edit", L"", WS_CHILD | WS_VISIBLE | WS_TABSTOP, 10, 10, 100, 20, frame, nullptr,
                               nullptr, nullptr);
  HWND second = CreateWindowExW(0, L"Edit", L"", WS_CHILD | WS_VISIBLE | WS_TABSTOP, 10, 40, 100, 20, frame, nullptr,
                                nullptr, nullptr);
  SetActiveWindow(frame);
  SetFocus(second);
  ASSERT_EQ(GetFocus(), second);
  // Closes the box from inside its own loop by sending the command its OK button would send.
  SetTimer(nullptr, 0, 10, [](HWND, UINT, UINT_PTR id, DWORD) {
    KillTimer(nullptr, id);
    SendMessageW(GetActiveWindow(), WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), 0);
  });
  MessageBoxW(frame, L"Done.", L"Kelvo", MB_OK);
  EXPECT_EQ(GetActiveWindow(), frame);
  EXPECT_EQ(GetFocus(), second) << "activations " << ::testing::PrintToString(activations);
  (void)first;
  DestroyWindow(frame);
}
