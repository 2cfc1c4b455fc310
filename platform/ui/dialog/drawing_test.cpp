// The standard controls as Windows draws them, by pixels worked out from the
// classic colours; their sizes (a drop-down combo at its field's height, list
// boxes of whole rows) and scroll bars that follow the content; and the
// standard classes that exist before any dialog in a fresh process.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <tuple>
#include <vector>

#include "platform/ui/commctrl/commctrl.h"
#include "platform/ui/dialog/dialogs.h"
#include "platform/ui/testing/message-log.h"
#include "platform/ui/testing/pump.h"
#include "platform/ui/user/metrics.h"

using platform::ui::testing::CMessageLog;

namespace {

COLORREF At(HWND hwnd, int x, int y) {
  HDC dc = GetDC(hwnd);
  const COLORREF c = GetPixel(dc, x, y);
  ReleaseDC(hwnd, dc);
  return c;
}

void Settle() { platform::ui::testing::Pump({.translate = false}); }

class DrawingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    m_top = m_log.Create("top", WS_POPUP | WS_VISIBLE, 0, 0, 300, 200);
    Settle();
  }
  void TearDown() override { DestroyWindow(m_top); }
  HWND Control(const wchar_t* cls, DWORD style, int x, int y, int cx, int cy, const wchar_t* text = L"",
               DWORD exStyle = 0) {
    HWND h = CreateWindowExW(exStyle, cls, text, WS_CHILD | WS_VISIBLE | style, x, y, cx, cy, m_top,
                             reinterpret_cast<HMENU>(static_cast<INT_PTR>(++m_id)), nullptr, nullptr);
    Settle();
    return h;
  }
  CMessageLog m_log;
  HWND m_top = nullptr;
  int m_id = 100;
};

// Buttons in the classic look. The check and radio boxes are 13 pixels at the
// left, centred on the button's height (here rows 4 to 16 of a 20-pixel button).
TEST_F(DrawingTest, ButtonsAreDrawnAsWindowsDrawsThem) {
  struct Probe {
    int x, y;
    COLORREF color;
  };
  const COLORREF face = GetSysColor(COLOR_BTNFACE), white = GetSysColor(COLOR_WINDOW),
                 text = GetSysColor(COLOR_BTNTEXT), shadow = GetSysColor(COLOR_BTNSHADOW),
                 light = GetSysColor(COLOR_BTNHIGHLIGHT), dark = GetSysColor(COLOR_3DDKSHADOW),
                 frame = GetSysColor(COLOR_WINDOWFRAME), light3d = GetSysColor(COLOR_3DLIGHT);
  struct Case {
    const char* name;
    DWORD style;
    bool check;
    std::vector<Probe> probes;
  };
  const Case cases[] = {
      // A raised 3-D frame: highlight and light at the top left, dark shadow and
      // shadow at the bottom right.
      {"push button", BS_PUSHBUTTON, false,
       {{0, 0, light}, {1, 1, light3d}, {79, 19, dark}, {78, 18, shadow}, {40, 2, face}}},
      // The default button has a black line round the same frame.
      {"default push button", BS_DEFPUSHBUTTON, false, {{0, 0, frame}, {79, 19, frame}, {1, 1, light}, {78, 18, dark}}},
      // The box: a sunken edge (shadow, then dark shadow), white inside (2..10,
      // 6..14), and the classic 7-pixel tick at (3, 7): from (3, 9) down to
      // (5, 13) and up to (9, 7).
      {"checked box", BS_AUTOCHECKBOX, true,
       {{0, 4, shadow}, {1, 5, dark}, {12, 16, light}, {9, 7, text}, {3, 9, text}, {7, 11, text}, {5, 13, text},
        {3, 7, white}, {9, 12, white}}},
      {"unchecked box", BS_AUTOCHECKBOX, false, {{9, 7, white}, {3, 9, white}, {5, 13, white}}},
      // The round box (12 pixels in the 13-pixel square): its corners show the
      // face, the rings are shadow above and highlight below, the dot is text.
      {"checked radio", BS_AUTORADIOBUTTON, true,
       {{0, 4, face}, {11, 15, face}, {4, 4, shadow}, {7, 15, light}, {0, 8, shadow}, {1, 8, dark}, {5, 8, text},
        {6, 9, text},
        {3, 7, white}}},
      {"unchecked radio", BS_AUTORADIOBUTTON, false, {{0, 4, face}, {5, 8, white}, {6, 9, white}}},
  };
  for (const auto& k : cases) {
    HWND b = Control(L"Button", k.style, 10, 10, 80, 20);
    if (k.check) SendMessageW(b, BM_SETCHECK, BST_CHECKED, 0);
    Settle();
    for (const Probe& p : k.probes)
      EXPECT_EQ(At(b, p.x, p.y), p.color) << k.name << " at " << p.x << "," << p.y;
    DestroyWindow(b);
  }
}

// A group box's etched frame runs through the middle of its title's height.
TEST_F(DrawingTest, AGroupBoxHasAnEtchedFrame) {
  HWND g = Control(L"Button", BS_GROUPBOX, 10, 10, 120, 60, L"Group");
  HDC dc = GetDC(g);
  SelectObject(dc, GetStockObject(DEFAULT_GUI_FONT));
  TEXTMETRICW tm{};
  GetTextMetricsW(dc, &tm);
  ReleaseDC(g, dc);
  const int top = tm.tmHeight / 2;
  EXPECT_EQ(At(g, 0, top + 5), GetSysColor(COLOR_BTNSHADOW));
  EXPECT_EQ(At(g, 1, top + 5), GetSysColor(COLOR_BTNHIGHLIGHT));
  EXPECT_EQ(At(g, 100, top), GetSysColor(COLOR_BTNSHADOW));
  EXPECT_EQ(At(g, 100, top + 1), GetSysColor(COLOR_BTNHIGHLIGHT));
  EXPECT_EQ(At(g, 118, 58), GetSysColor(COLOR_BTNSHADOW));
  EXPECT_EQ(At(g, 119, 59), GetSysColor(COLOR_BTNHIGHLIGHT));
}

// A drop-down combo is as tall as its field (an item, the sunken edge and a
// pixel above and below); the height it was made with is the dropped list's, and
// its WS_VSCROLL is the list's: the closed field has no scroll bar strip.
// Bitmap and icon statics show their image on the static background: at the
// corner of a control fitted to it, centred (SS_CENTERIMAGE), stretched over
// the control (SS_REALSIZECONTROL) or at the corner of a control left as made
// (SS_REALSIZEIMAGE). A static made with a text loads the image it names.
TEST_F(DrawingTest, BitmapAndIconStaticsShowTheirImage) {
  const COLORREF red = RGB(255, 0, 0), green = RGB(0, 255, 0), blue = RGB(0, 0, 255);
  const COLORREF face = GetSysColor(COLOR_BTNFACE);
  // A 6 x 4 picture: green, red in its first pixel and blue in its last.
  auto picture = [&] {
    HBITMAP b = CreateBitmap(6, 4, 1, 32, nullptr);
    HDC m = CreateCompatibleDC(nullptr);
    HGDIOBJ old = SelectObject(m, b);
    RECT all{0, 0, 6, 4};
    HBRUSH g = CreateSolidBrush(green);
    FillRect(m, &all, g);
    DeleteObject(g);
    SetPixel(m, 0, 0, red);
    SetPixel(m, 5, 3, blue);
    SelectObject(m, old);
    DeleteDC(m);
    return b;
  };
  struct Probe {
    int x, y;
    COLORREF color;
  };
  struct Case {
    const char* what;
    DWORD style;
    bool icon;
    SIZE client;
    std::vector<Probe> probes;
  };
  const Case cases[] = {
      {"a bitmap: the control fits it", SS_BITMAP, false, {6, 4}, {{0, 0, red}, {1, 0, green}, {5, 3, blue}}},
      {"an icon: the control fits it", SS_ICON, true, {6, 4}, {{0, 0, red}, {1, 0, green}, {5, 3, blue}}},
      {"centred", SS_BITMAP | SS_CENTERIMAGE, false, {20, 10}, {{7, 3, red}, {12, 6, blue}, {6, 3, face}, {0, 0, face}}},
      {"centred icon", SS_ICON | SS_CENTERIMAGE, true, {20, 10}, {{7, 3, red}, {12, 6, blue}, {19, 9, face}}},
      {"stretched over the control", SS_BITMAP | SS_REALSIZECONTROL, false, {20, 10},
       {{0, 0, red}, {2, 1, red}, {10, 5, green}, {19, 9, blue}}},
      {"stretched icon", SS_ICON | SS_REALSIZECONTROL, true, {20, 10}, {{0, 0, red}, {19, 9, blue}}},
      {"at its real size", SS_BITMAP | SS_REALSIZEIMAGE, false, {20, 10}, {{0, 0, red}, {5, 3, blue}, {6, 0, face}, {19, 9, face}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    HWND s = Control(L"Static", c.style, 10, 10, 20, 10);
    HBITMAP colour = picture();
    HANDLE image = colour;
    if (c.icon) {
      HBITMAP mask = CreateBitmap(6, 4, 1, 1, nullptr);  // all opaque
      ICONINFO info{TRUE, 0, 0, mask, colour};
      image = CreateIconIndirect(&info);
      DeleteObject(mask);
      ASSERT_TRUE(image);
      EXPECT_EQ(SendMessageW(s, STM_SETICON, reinterpret_cast<WPARAM>(image), 0), 0);
    } else {
      EXPECT_EQ(SendMessageW(s, STM_SETIMAGE, IMAGE_BITMAP, reinterpret_cast<LPARAM>(image)), 0);
    }
    Settle();
    RECT r;
    GetClientRect(s, &r);
    EXPECT_EQ(r.right, c.client.cx);
    EXPECT_EQ(r.bottom, c.client.cy);
    for (const Probe& p : c.probes) EXPECT_EQ(At(s, p.x, p.y), p.color) << "at " << p.x << "," << p.y;
    EXPECT_EQ(SendMessageW(s, STM_GETIMAGE, c.icon ? IMAGE_ICON : IMAGE_BITMAP, 0), reinterpret_cast<LRESULT>(image));
    DestroyWindow(s);
    if (c.icon) DestroyIcon(static_cast<HICON>(image));
    DeleteObject(colour);
  }

  // By name from the module (the 3 x 2 flag of the tests' resources), or by id
  // as a dialog template gives it: the control loads, fits and frees it; one it
  // hands back with STM_SETIMAGE is the caller's.
  for (const wchar_t* text : {L"FLAG", L"\xFFFF\x0190"}) {
    HWND s = Control(L"Static", SS_BITMAP, 10, 10, 20, 10, text);
    RECT r;
    GetClientRect(s, &r);
    EXPECT_EQ(r.right, 3);
    EXPECT_EQ(r.bottom, 2);
    EXPECT_EQ(GetWindowTextLengthW(s), text[0] == 0xFFFF ? 0 : 4);
    HANDLE loaded = reinterpret_cast<HANDLE>(SendMessageW(s, STM_GETIMAGE, IMAGE_BITMAP, 0));
    ASSERT_TRUE(loaded);
    EXPECT_NE(At(s, 0, 0), face);
    DestroyWindow(s);
    EXPECT_EQ(GetObjectType(loaded), 0u) << "freed with the control";
  }
  HWND s = Control(L"Static", SS_BITMAP, 10, 10, 20, 10, L"FLAG");
  HANDLE loaded = reinterpret_cast<HANDLE>(SendMessageW(s, STM_SETIMAGE, IMAGE_BITMAP, 0));
  DestroyWindow(s);
  EXPECT_EQ(GetObjectType(loaded), static_cast<DWORD>(OBJ_BITMAP)) << "handed back, so kept";
  DeleteObject(loaded);
}

TEST_F(DrawingTest, ADropDownComboIsItsFieldsHeightAndDropsItsList) {
  HWND combo = Control(L"ComboBox", CBS_DROPDOWNLIST | WS_VSCROLL, 10, 10, 120, 200);
  for (const wchar_t* item : {L"one", L"two", L"three", L"four", L"five", L"six", L"seven", L"eight", L"nine",
                              L"ten", L"eleven", L"twelve", L"thirteen", L"fourteen", L"fifteen", L"sixteen"})
    SendMessageW(combo, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(item));
  const int item = static_cast<int>(SendMessageW(combo, CB_GETITEMHEIGHT, 0, 0));
  const int field = item + 2 * GetSystemMetrics(SM_CYEDGE) + 4;
  RECT w, c;
  GetWindowRect(combo, &w);
  GetClientRect(combo, &c);
  EXPECT_EQ(w.bottom - w.top, field);
  EXPECT_EQ(c.right, 120) << "no scroll bar strip";
  EXPECT_EQ(SendMessageW(combo, CB_GETITEMHEIGHT, static_cast<WPARAM>(-1), 0), field - 2 * GetSystemMetrics(SM_CYEDGE));
  // The arrow button at the right inside the edge: a raised button face.
  EXPECT_EQ(At(combo, 120 - 2 - GetSystemMetrics(SM_CXVSCROLL), 2), GetSysColor(COLOR_BTNHIGHLIGHT));
  EXPECT_EQ(At(combo, 0, 0), GetSysColor(COLOR_BTNSHADOW));

  // Dropped: a list under the field, as wide, of the rows the made height leaves
  // room for, with its scroll bar since sixteen items do not fit.
  SendMessageW(combo, CB_SETCURSEL, 2, 0);
  SendMessageW(combo, CB_SHOWDROPDOWN, TRUE, 0);
  Settle();
  HWND list = nullptr;
  for (HWND h = GetWindow(GetDesktopWindow(), GW_CHILD); h; h = GetWindow(h, GW_HWNDNEXT)) {
    wchar_t cls[16] = {};
    GetClassNameW(h, cls, 16);
    if (std::wstring(cls) == L"ComboLBox" && IsWindowVisible(h)) list = h;
  }
  ASSERT_NE(list, nullptr);
  RECT l;
  GetWindowRect(list, &l);
  const int rows = (200 - field - 2) / item;
  EXPECT_EQ(l.left, w.left);
  EXPECT_EQ(l.top, w.bottom);
  EXPECT_EQ(l.right - l.left, 120);
  EXPECT_EQ(l.bottom - l.top, rows * item + 2);
  EXPECT_TRUE(GetWindowLongW(list, GWL_STYLE) & WS_VSCROLL);
  // The selected item is highlighted in it (probed right of the texts).
  EXPECT_EQ(At(list, 95, 2 * item + item / 2), GetSysColor(COLOR_HIGHLIGHT));
  // The pointer over the fourth row highlights it instead.
  SendMessageW(list, WM_MOUSEMOVE, 0, MAKELPARAM(10, 3 * item + 1));
  Settle();
  EXPECT_EQ(At(list, 95, 3 * item + item / 2), GetSysColor(COLOR_HIGHLIGHT));
  EXPECT_EQ(At(list, 95, 2 * item + item / 2), GetSysColor(COLOR_WINDOW));
  // A click there chooses it and closes the list.
  SendMessageW(list, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(10, 3 * item + 1));
  SendMessageW(list, WM_LBUTTONUP, 0, MAKELPARAM(10, 3 * item + 1));
  Settle();
  EXPECT_EQ(SendMessageW(combo, CB_GETCURSEL, 0, 0), 3);
  EXPECT_FALSE(SendMessageW(combo, CB_GETDROPPEDSTATE, 0, 0));
  EXPECT_FALSE(IsWindow(list));

  // Dropped again, the list has the mouse: a press outside it (and outside the
  // field) closes it with the selection it had; the capture goes with it.
  SetFocus(combo);
  SendMessageW(combo, CB_SHOWDROPDOWN, TRUE, 0);
  Settle();
  HWND again = GetCapture();
  ASSERT_NE(again, nullptr);
  SendMessageW(combo, WM_KEYDOWN, VK_DOWN, 0);  // the keys move the selection meanwhile
  SendMessageW(again, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(static_cast<WORD>(-40), static_cast<WORD>(-60)));
  Settle();
  EXPECT_FALSE(SendMessageW(combo, CB_GETDROPPEDSTATE, 0, 0));
  EXPECT_EQ(SendMessageW(combo, CB_GETCURSEL, 0, 0), 3) << "closed unchosen: the selection before the drop";
  EXPECT_EQ(GetCapture(), nullptr);
}

// A list box is made of whole rows unless LBS_NOINTEGRALHEIGHT; its WS_VSCROLL
// bar is there while the items do not fit (kept, disabled, with
// LBS_DISABLENOSCROLL), and follows the keys.
TEST_F(DrawingTest, ListBoxesAreWholeRowsWithAScrollBarAsTheirItemsAsk) {
  HWND whole = Control(L"ListBox", WS_VSCROLL, 10, 10, 100, 100);
  HWND free = Control(L"ListBox", WS_VSCROLL | LBS_NOINTEGRALHEIGHT, 120, 10, 100, 100);
  HWND kept = Control(L"ListBox", WS_VSCROLL | LBS_DISABLENOSCROLL, 230, 10, 60, 100);
  const int item = static_cast<int>(SendMessageW(whole, LB_GETITEMHEIGHT, 0, 0));
  RECT r;
  GetWindowRect(whole, &r);
  EXPECT_EQ(r.bottom - r.top, 100 / item * item);
  GetWindowRect(free, &r);
  EXPECT_EQ(r.bottom - r.top, 100);
  for (HWND h : {whole, free, kept}) {
    EXPECT_FALSE((GetWindowLongW(h, GWL_STYLE) & WS_VSCROLL) && h != kept) << "no items, no bar";
    for (int i = 0; i < 3; ++i) SendMessageW(h, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(L"item"));
  }
  EXPECT_FALSE(GetWindowLongW(whole, GWL_STYLE) & WS_VSCROLL);
  EXPECT_TRUE(GetWindowLongW(kept, GWL_STYLE) & WS_VSCROLL);
  for (int i = 0; i < 30; ++i) SendMessageW(whole, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(L"more"));
  EXPECT_TRUE(GetWindowLongW(whole, GWL_STYLE) & WS_VSCROLL);
  GetClientRect(whole, &r);
  EXPECT_EQ(r.right, 100 - GetSystemMetrics(SM_CXVSCROLL));
  // The last item chosen by the keyboard is scrolled into view, and the bar says so.
  SetFocus(whole);
  SendMessageW(whole, WM_KEYDOWN, VK_END, 0);
  const int rows = 100 / item;
  EXPECT_EQ(SendMessageW(whole, LB_GETTOPINDEX, 0, 0), 33 - rows);
  EXPECT_EQ(GetScrollPos(whole, SB_VERT), 33 - rows);
  SendMessageW(whole, WM_VSCROLL, SB_TOP, 0);
  EXPECT_EQ(SendMessageW(whole, LB_GETTOPINDEX, 0, 0), 0);
  SendMessageW(whole, LB_RESETCONTENT, 0, 0);
  EXPECT_FALSE(GetWindowLongW(whole, GWL_STYLE) & WS_VSCROLL);
}

// The date picker with the focus highlights the field the keys change.
TEST_F(DrawingTest, TheDatePickersFocusedFieldIsHighlighted) {
  RegisterCommonControls();
  HWND picker = Control(DATETIMEPICK_CLASSW, 0, 10, 10, 120, 22);
  SYSTEMTIME t{};
  t.wYear = 2024;
  t.wMonth = 5;
  t.wDay = 17;
  SendMessageW(picker, DTM_SETSYSTEMTIME, GDT_VALID, reinterpret_cast<LPARAM>(&t));
  Settle();
  // Inside the 1-pixel frame the text starts 3 pixels in, centred on its
  // height; the probes are on the text's top row, above the digits.
  HDC dc = GetDC(picker);
  SelectObject(dc, GetStockObject(DEFAULT_GUI_FONT));
  SIZE two{}, dot{};
  GetTextExtentPoint32W(dc, L"17", 2, &two);
  GetTextExtentPoint32W(dc, L".", 1, &dot);
  TEXTMETRICW tm{};
  GetTextMetricsW(dc, &tm);
  ReleaseDC(picker, dc);
  RECT c;
  GetClientRect(picker, &c);
  const int y = (1 + c.bottom - 1 - tm.tmHeight) / 2, day = 1 + 3 + 1, month = 1 + 3 + two.cx + dot.cx + 1;
  const COLORREF lit = GetSysColor(COLOR_HIGHLIGHT), white = GetSysColor(COLOR_WINDOW);
  EXPECT_EQ(At(picker, day, y), white) << "without the focus nothing is highlighted";
  SetFocus(picker);
  Settle();
  EXPECT_EQ(At(picker, day, y), lit);
  EXPECT_EQ(At(picker, month, y), white);
  SendMessageW(picker, WM_KEYDOWN, VK_RIGHT, 0);
  Settle();
  EXPECT_EQ(At(picker, day, y), white);
  EXPECT_EQ(At(picker, month, y), lit);
}

}  // namespace

// The child's half of the fresh-process test: the first thing it does with the
// window layer is make the standard controls.
TEST(StandardClasses, DISABLED_MadeBeforeAnyDialog) {
  for (const wchar_t* cls : {L"Button", L"Static", L"Edit", L"ListBox", L"ComboBox", L"ScrollBar"}) {
    WNDCLASSEXW info{};
    info.cbSize = sizeof info;
    EXPECT_TRUE(GetClassInfoExW(nullptr, cls, &info)) << "class " << std::string(cls, cls + wcslen(cls));
    HWND h = CreateWindowExW(0, cls, L"", WS_POPUP, 0, 0, 50, 20, nullptr, nullptr, nullptr, nullptr);
    EXPECT_NE(h, nullptr) << "class " << std::string(cls, cls + wcslen(cls)) << ": error " << GetLastError();
    if (h) DestroyWindow(h);
  }
}

TEST(StandardClasses, ExistFromTheStartOfAProcess) {
  const pid_t pid = fork();
  if (pid == 0) {
    setenv("KELVO_UI_HEADLESS", "1", 1);
    execl("/proc/self/exe", "ui_tests", "--gtest_also_run_disabled_tests",
          "--gtest_filter=StandardClasses.DISABLED_MadeBeforeAnyDialog", static_cast<char*>(nullptr));
    _exit(127);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "a standard class was missing in a fresh process";
}

namespace {

// A multi-line edit's WS_VSCROLL bar follows its lines (disabled while they fit)
// and scrolls them.
TEST_F(DrawingTest, AMultiLineEditsScrollBarFollowsItsLines) {
  HWND edit = Control(L"Edit", ES_MULTILINE | WS_VSCROLL, 10, 10, 120, 60, L"one\r\ntwo");
  SCROLLINFO si{sizeof si, SIF_ALL, 0, 0, 0, 0, 0};
  ASSERT_TRUE(GetScrollInfo(edit, SB_VERT, &si));
  EXPECT_EQ(si.nMax, 1);
  EXPECT_GT(static_cast<int>(si.nPage), si.nMax) << "two lines fit: nothing to scroll";
  EXPECT_TRUE(GetWindowLongW(edit, GWL_STYLE) & WS_VSCROLL) << "the bar stays, disabled";
  std::wstring many;
  for (int i = 0; i < 20; ++i) many += L"line " + std::to_wstring(i) + L"\r\n";
  SetWindowTextW(edit, many.c_str());
  Settle();
  ASSERT_TRUE(GetScrollInfo(edit, SB_VERT, &si));
  EXPECT_GE(si.nMax, 19);
  const int page = static_cast<int>(si.nPage);
  ASSERT_GT(page, 0);
  ASSERT_LT(page, 20);
  SendMessageW(edit, WM_VSCROLL, SB_PAGEDOWN, 0);
  Settle();
  EXPECT_EQ(SendMessageW(edit, EM_GETFIRSTVISIBLELINE, 0, 0), page);
  EXPECT_EQ(GetScrollPos(edit, SB_VERT), page);
  SendMessageW(edit, WM_VSCROLL, SB_TOP, 0);
  Settle();
  EXPECT_EQ(GetScrollPos(edit, SB_VERT), 0);
}

}  // namespace

namespace {

// A list view's WS_VSCROLL bar is there while its rows do not fit.
TEST_F(DrawingTest, AListViewsScrollBarFollowsItsRows) {
  RegisterCommonControls();
  HWND list = Control(WC_LISTVIEWW, LVS_REPORT | LVS_OWNERDATA | WS_VSCROLL, 10, 10, 200, 150);
  LVCOLUMNW col{};
  col.mask = LVCF_WIDTH;
  col.cx = 100;
  SendMessageW(list, LVM_INSERTCOLUMNW, 0, reinterpret_cast<LPARAM>(&col));
  SendMessageW(list, LVM_SETITEMCOUNT, 3, 0);
  Settle();
  EXPECT_FALSE(GetWindowLongW(list, GWL_STYLE) & WS_VSCROLL);
  RECT r;
  GetClientRect(list, &r);
  EXPECT_EQ(r.right, 200);
  SendMessageW(list, LVM_SETITEMCOUNT, 100000, 0);
  Settle();
  EXPECT_TRUE(GetWindowLongW(list, GWL_STYLE) & WS_VSCROLL);
  GetClientRect(list, &r);
  EXPECT_EQ(r.right, 200 - GetSystemMetrics(SM_CXVSCROLL));
}

}  // namespace

namespace {

// A press on a window's own scroll bar asks the window to scroll: its arrows by a
// line, the track either side of the thumb by a page.
TEST_F(DrawingTest, PressesOnAWindowsOwnScrollBarScrollIt) {
  HWND list = Control(L"ListBox", WS_VSCROLL | LBS_NOINTEGRALHEIGHT, 10, 10, 100, 100);
  for (int i = 0; i < 50; ++i) SendMessageW(list, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(L"item"));
  const int rows = 100 / static_cast<int>(SendMessageW(list, LB_GETITEMHEIGHT, 0, 0));
  RECT w;
  GetWindowRect(list, &w);
  const int x = w.right - GetSystemMetrics(SM_CXVSCROLL) / 2;
  auto press = [&](int y) {
    ASSERT_EQ(SendMessageW(list, WM_NCHITTEST, 0, MAKELPARAM(x, y)), HTVSCROLL);
    SendMessageW(list, WM_NCLBUTTONDOWN, HTVSCROLL, MAKELPARAM(x, y));
  };
  press(w.bottom - 2);  // the down arrow
  EXPECT_EQ(SendMessageW(list, LB_GETTOPINDEX, 0, 0), 1);
  press(w.bottom - GetSystemMetrics(SM_CYVSCROLL) - 2);  // the track below the thumb
  EXPECT_EQ(SendMessageW(list, LB_GETTOPINDEX, 0, 0), 1 + rows);
  press(w.top + 2);  // the up arrow
  EXPECT_EQ(SendMessageW(list, LB_GETTOPINDEX, 0, 0), rows);
  press(w.top + GetSystemMetrics(SM_CYVSCROLL) + 1);  // the track above the thumb
  EXPECT_EQ(SendMessageW(list, LB_GETTOPINDEX, 0, 0), 0);
  EXPECT_EQ(GetScrollPos(list, SB_VERT), 0);
}

}  // namespace

namespace {

// Dragging the thumb scrolls to where it is let go; past the track's end, to the
// last page.
TEST_F(DrawingTest, DraggingAWindowsOwnThumbScrollsIt) {
  HWND list = Control(L"ListBox", WS_VSCROLL | LBS_NOINTEGRALHEIGHT, 10, 10, 100, 100);
  for (int i = 0; i < 50; ++i) SendMessageW(list, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(L"item"));
  const int rows = 100 / static_cast<int>(SendMessageW(list, LB_GETITEMHEIGHT, 0, 0));
  RECT w;
  GetWindowRect(list, &w);
  const int x = w.right - GetSystemMetrics(SM_CXVSCROLL) / 2;
  const int thumbY = w.top + GetSystemMetrics(SM_CYVSCROLL) + 2;  // the thumb at the top of the track
  // What the hand does while the button is down, waiting in the queue.
  PostMessageW(list, WM_MOUSEMOVE, MK_LBUTTON, MAKELPARAM(50, thumbY - w.top + 10));
  PostMessageW(list, WM_MOUSEMOVE, MK_LBUTTON, MAKELPARAM(50, 500));
  PostMessageW(list, WM_LBUTTONUP, 0, MAKELPARAM(50, 500));
  SendMessageW(list, WM_NCLBUTTONDOWN, HTVSCROLL, MAKELPARAM(x, thumbY));
  EXPECT_EQ(SendMessageW(list, LB_GETTOPINDEX, 0, 0), 50 - rows);
  EXPECT_EQ(GetScrollPos(list, SB_VERT), 50 - rows);
  SCROLLINFO si{sizeof si, SIF_TRACKPOS, 0, 0, 0, 0, 0};
  GetScrollInfo(list, SB_VERT, &si);
  EXPECT_EQ(si.nTrackPos, 50 - rows);
  EXPECT_EQ(GetCapture(), nullptr) << "the drag let the capture go";
}

}  // namespace

namespace {

// A static's text and a closed combo are drawn greyed while disabled: enabling
// or disabling one asks for a repaint of it, as buttons already do.
TEST_F(DrawingTest, StaticsAndCombosRepaintWhenEnabledOrDisabled) {
  HWND label = Control(L"Static", SS_LEFT, 10, 10, 100, 16, L"Label");
  HWND combo = Control(L"ComboBox", CBS_DROPDOWNLIST | WS_VSCROLL, 10, 40, 120, 100);
  for (HWND control : {label, combo}) {
    for (const BOOL enable : {FALSE, TRUE}) {
      Settle();
      RECT dirty{};
      ASSERT_FALSE(GetUpdateRect(control, &dirty, FALSE));
      EnableWindow(control, enable);
      EXPECT_TRUE(GetUpdateRect(control, &dirty, FALSE)) << (control == label ? "static" : "combo") << enable;
    }
  }
}

}  // namespace
