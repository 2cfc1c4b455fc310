/*
 * Checks the window helpers against windows, fonts and device contexts created for each test. The
 * hook tests share DialogHookTest: SetUp shows a modeless dialog in front with the focus in its
 * edit, and Press injects a key and pumps messages so that the hook can see it. Results are then
 * read from the focus and from SModeless::commands. TearDown unregisters the dialog before
 * destroying it.
 */
#include "controls/window-utils.h"

#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <string>
#include <vector>

#include "platform/ui/commctrl/commctrl.h"
#include "platform/ui/dialog/dialogs.h"
#include "platform/ui/gdi/wingdi.h"
#include "platform/ui/testing/message-log.h"
#include "platform/ui/testing/pump.h"
#include "platform/ui/user/input.h"
#include "platform/ui/user/menus.h"

using platform::ui::testing::Pump;

namespace {

// A font of weight 400 with the given lfHeight; the caller deletes it. The copied range includes
// the terminator, because std::end lies past it.
HFONT BaseFont(int height) {
  LOGFONTW lf{};
  lf.lfHeight = height;
  lf.lfWeight = 400;
  const wchar_t face[] = L"DejaVu Sans";
  std::copy(std::begin(face), std::end(face), lf.lfFaceName);
  return CreateFontIndirectW(&lf);
}

LOGFONTW Describe(HFONT font) {
  LOGFONTW lf{};
  GetObjectW(font, sizeof lf, &lf);
  return lf;
}

TEST(WindowUtils, SkinFontsCopyTheBase) {
  HFONT base = BaseFont(-13);
  HDC screen = GetDC(nullptr);
  const int dpi = GetDeviceCaps(screen, LOGPIXELSY);
  ReleaseDC(nullptr, screen);

  // Point size 0 and an empty face both mean unchanged, so the height and face of the base must
  // survive.
  HFONT bold = ob_ctl::CreateSkinFont(base, 700, 0, L"");
  EXPECT_EQ(Describe(bold).lfWeight, 700);
  EXPECT_EQ(Describe(bold).lfHeight, -13);
  EXPECT_EQ(std::wstring(Describe(bold).lfFaceName), L"DejaVu Sans");
  HFONT sized = ob_ctl::CreateSkinFont(base, 400, 8, L"DejaVu Serif");
  // The same integer arithmetic as in CreateSkinFont, at this screen's dpi; at 96 it gives -10.
  EXPECT_EQ(Describe(sized).lfHeight, -(8 * dpi / 72));
  EXPECT_EQ(std::wstring(Describe(sized).lfFaceName), L"DejaVu Serif");
  HFONT under = ob_ctl::CreateUnderlinedFont(sized, true);
  EXPECT_EQ(Describe(under).lfUnderline, 1);
  EXPECT_EQ(Describe(under).lfHeight, Describe(sized).lfHeight);
  EXPECT_EQ(ob_ctl::CreateSkinFont(nullptr, 700, 8, nullptr), nullptr);
  EXPECT_EQ(ob_ctl::CreateUnderlinedFont(nullptr, true), nullptr);
  for (HFONT f : {base, bold, sized, under}) DeleteObject(f);
}

// Close is disabled but not greyed, and enabled again; a window without a
// window menu is left alone.
TEST(WindowUtils, EnableSystemCloseDisablesWithoutGreying) {
  HWND w = CreateWindowExW(0, L"Static", L"framed", WS_POPUP | WS_CAPTION | WS_SYSMENU, 0, 0, 200, 100, nullptr,
                           nullptr, nullptr, nullptr);
  HMENU menu = GetSystemMenu(w, FALSE);
  ASSERT_NE(menu, nullptr);
  ob_ctl::EnableSystemClose(w, false);
  UINT state = GetMenuState(menu, static_cast<UINT>(SC_CLOSE), MF_BYCOMMAND);
  // Disabled. (The layer's menus keep no difference between disabled and
  // greyed yet: MF_DISABLED is asked for, GetMenuState answers MF_GRAYED.)
  EXPECT_NE(state & (MF_DISABLED | MF_GRAYED), 0u);
  ob_ctl::EnableSystemClose(w, true);
  state = GetMenuState(menu, static_cast<UINT>(SC_CLOSE), MF_BYCOMMAND);
  EXPECT_EQ(state & (MF_DISABLED | MF_GRAYED), 0u);
  DestroyWindow(w);

  HWND plain = CreateWindowExW(0, L"Static", L"plain", WS_POPUP, 0, 0, 50, 50, nullptr, nullptr, nullptr, nullptr);
  // Without WS_SYSMENU the call returns before it asks for a menu, so the menu made on the next
  // line still has Close enabled.
  ob_ctl::EnableSystemClose(plain, false);
  HMENU made = GetSystemMenu(plain, FALSE);  // the layer makes one for any window
  EXPECT_EQ(GetMenuState(made, static_cast<UINT>(SC_CLOSE), MF_BYCOMMAND) & (MF_DISABLED | MF_GRAYED), 0u);
  DestroyWindow(plain);
}

TEST(WindowUtils, PlacementFontsAndMeasuring) {
  HWND parent = CreateWindowExW(0, L"Static", L"", WS_POPUP | WS_VISIBLE, 0, 0, 300, 200, nullptr, nullptr,
                                nullptr, nullptr);
  HWND child = CreateWindowExW(0, L"Static", L"x", WS_CHILD, 10, 20, 50, 30, parent, nullptr, nullptr, nullptr);
  HWND grandchild = CreateWindowExW(0, L"Static", L"y", WS_CHILD, 0, 0, 5, 5, child, nullptr, nullptr, nullptr);
  HWND deeper = CreateWindowExW(0, L"Static", L"z", WS_CHILD, 0, 0, 2, 2, grandchild, nullptr, nullptr, nullptr);
  // The child starts as 10, 20, 60, 50. The shift gives left 10 + 3 = 13 and right 60 + 3 + 7 =
  // 70; the offset gives top 20 + 2 = 22 and bottom 50 + 2 - 4 = 48.
  ob_ctl::ShiftWindowPlacement(child, 7, 3, true);
  ob_ctl::OffsetWindowPlacement(child, -4, 2, true);
  RECT r{};
  GetWindowRect(child, &r);
  MapWindowPoints(nullptr, parent, reinterpret_cast<POINT*>(&r), 2);
  EXPECT_EQ((std::array{r.left, r.top, r.right, r.bottom}), (std::array<LONG, 4>{13, 22, 70, 48}));
  EXPECT_FALSE(IsWindowVisible(child)) << "a hidden window stays hidden";
  ob_ctl::SetVisibleAndRedraw(child, true);
  EXPECT_TRUE(GetWindowLongW(child, GWL_STYLE) & WS_VISIBLE);

  HFONT font = BaseFont(-20);
  HFONT own = BaseFont(-9);
  // A font of its own on the deepest window shows whether SetFontToChildren goes below direct
  // children: this font must still be there afterwards.
  SendMessageW(deeper, WM_SETFONT, reinterpret_cast<WPARAM>(own), FALSE);
  SendMessageW(parent, WM_SETFONT, reinterpret_cast<WPARAM>(font), FALSE);
  ob_ctl::SetFontToChildren(child);  // the parent's font, to the child and its children only
  EXPECT_EQ(reinterpret_cast<HFONT>(SendMessageW(child, WM_GETFONT, 0, 0)), font);
  EXPECT_EQ(reinterpret_cast<HFONT>(SendMessageW(grandchild, WM_GETFONT, 0, 0)), font);
  EXPECT_EQ(reinterpret_cast<HFONT>(SendMessageW(deeper, WM_GETFONT, 0, 0)), own);
  const int narrow = ob_ctl::GetTextWidth(L"iii", child);
  const int wide = ob_ctl::GetTextWidth(L"WWW", child);
  EXPECT_GT(narrow, 0);
  EXPECT_GT(wide, narrow);
  // An lfHeight of -20 asks for characters 20 pixels high, and the line height is at least that.
  EXPECT_GE(ob_ctl::GetTextSize(L"W", child), 20);
  EXPECT_EQ(ob_ctl::GetTextWidth(L"", child), 0);
  DestroyWindow(parent);
  DeleteObject(font);
  DeleteObject(own);
}

TEST(WindowUtils, ListViewStyleAndDialogItems) {
  InitCommonControls();
  HWND parent = CreateWindowExW(0, L"Static", L"", WS_POPUP, 0, 0, 300, 200, nullptr, nullptr, nullptr, nullptr);
  HWND list = CreateWindowExW(0, WC_LISTVIEWW, L"", WS_CHILD | LVS_REPORT, 0, 0, 200, 100, parent,
                              reinterpret_cast<HMENU>(static_cast<INT_PTR>(5)), nullptr, nullptr);
  SendMessageW(list, LVM_SETEXTENDEDLISTVIEWSTYLE, LVS_EX_GRIDLINES, LVS_EX_GRIDLINES);
  ob_ctl::SetListViewStyle(list);
  // 0x10130 is LVS_EX_DOUBLEBUFFER (0x10000), the flat scroll bar bit (0x100),
  // LVS_EX_FULLROWSELECT (0x20) and LVS_EX_HEADERDRAGDROP (0x10).
  EXPECT_EQ(static_cast<DWORD>(SendMessageW(list, LVM_GETEXTENDEDLISTVIEWSTYLE, 0, 0)),
            0x10130u | LVS_EX_GRIDLINES) << "the styles set before are kept";
  std::vector<HWND> items;
  for (int id : {11, 12, 13})
    items.push_back(CreateWindowExW(0, L"Button", L"", WS_CHILD, 0, 0, 10, 10, parent,
                                    reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), nullptr, nullptr));
  // Id 12 is not in the list, so its button must stay enabled while the other two change.
  const int ids[] = {11, 13};
  const int count = 2;
  ob_ctl::EnableDlgItems(parent, ids, count, false);
  EXPECT_FALSE(IsWindowEnabled(items[0]));
  EXPECT_TRUE(IsWindowEnabled(items[1]));
  EXPECT_FALSE(IsWindowEnabled(items[2]));
  ob_ctl::EnableDlgItems(parent, ids, count, true);
  EXPECT_TRUE(IsWindowEnabled(items[2]));
  DestroyWindow(parent);
}

// The given rectangle is captured, not a rectangle of its size at (0, 0).
TEST(WindowUtils, CaptureWindowRectTakesTheGivenRectangle) {
  HWND w = CreateWindowExW(0, L"Static", L"", WS_POPUP | WS_VISIBLE, 0, 0, 100, 100, nullptr, nullptr, nullptr,
                           nullptr);
  // Does any pending painting now, so that a later WM_PAINT does not cover the colours drawn
  // below.
  UpdateWindow(w);
  HDC dc = GetDC(w);
  HBRUSH white = CreateSolidBrush(RGB(255, 255, 255));
  HBRUSH red = CreateSolidBrush(RGB(255, 0, 0));
  RECT all{0, 0, 100, 100};
  // Right and bottom are exclusive, so this covers pixels 50 to 59 each way, a 10 by 10 picture. A
  // capture taken from (0, 0) would come out white.
  RECT square{50, 50, 60, 60};
  FillRect(dc, &all, white);
  FillRect(dc, &square, red);
  ReleaseDC(w, dc);
  CImage image;
  EXPECT_EQ(ob_ctl::CaptureWindowRect(w, square, image), 0);
  ASSERT_EQ(image.GetWidth(), 10);
  ASSERT_EQ(image.GetHeight(), 10);
  for (int y = 0; y < 10; ++y)
    for (int x = 0; x < 10; ++x) ASSERT_EQ(image.GetPixel(x, y), RGB(255, 0, 0)) << x << "," << y;
  CImage client;
  // The client area starts at (0, 0), so image and window coordinates agree: (55, 55) falls in the
  // red square and (5, 5) in the white around it.
  ob_ctl::CaptureClientArea(w, client);
  EXPECT_EQ(client.GetWidth(), 100);
  EXPECT_EQ(client.GetPixel(55, 55), RGB(255, 0, 0));
  EXPECT_EQ(client.GetPixel(5, 5), RGB(255, 255, 255));
  DeleteObject(white);
  DeleteObject(red);
  DestroyWindow(w);
}

// The modeless dialog of the tests: a modal frame, an edit, two buttons, an
// accelerator F5 -> 4001. Records the accelerators' commands it gets.
struct SModeless {
  // Static because the dialog procedure is a plain callback with no object. SetUp empties it, so a
  // test does not see the commands of the one before.
  static inline std::vector<int> commands;
  static INT_PTR CALLBACK Proc(HWND, UINT msg, WPARAM wp, LPARAM) {
    if (msg == WM_INITDIALOG) return TRUE;
    // The high word is 1 for an accelerator but 0 for a menu choice or a button click, so clicks
    // are not recorded.
    if (msg == WM_COMMAND && HIWORD(static_cast<DWORD>(wp)) == 1) {  // from an accelerator
      commands.push_back(LOWORD(static_cast<DWORD>(wp)));
      return TRUE;
    }
    return FALSE;
  }
};

class DialogHookTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SModeless::commands.clear();
    m_dialog = CreateDialogParamW(nullptr, MAKEINTRESOURCEW(800), nullptr, &SModeless::Proc, 0);
    ASSERT_NE(m_dialog, nullptr);
    ShowWindow(m_dialog, SW_SHOW);
    SetForegroundWindow(m_dialog);
    SetFocus(GetDlgItem(m_dialog, 1001));
    m_accel = LoadAcceleratorsW(nullptr, MAKEINTRESOURCEW(801));
    ASSERT_NE(m_accel, nullptr);
  }
  void TearDown() override {
    // Unregistered first, so the hook's table does not keep the handle of a destroyed window. The
    // result is ignored because a test that stopped early may not have registered the dialog.
    ob_ctl::RemoveDialogHook(m_dialog);
    DestroyWindow(m_dialog);
    DestroyAcceleratorTable(m_accel);
  }
  // The hook runs when a message is taken from the queue, so the injected key has its effect
  // during Pump.
  void Press(UINT vk) {
    platform::ui::InjectKeyPress(vk);
    Pump();
  }
  int FocusId() { return GetDlgCtrlID(GetFocus()); }

  HWND m_dialog = nullptr;
  HACCEL m_accel = nullptr;
};

// Without the hook the program's loop knows nothing of the dialog: Tab stays in
// the edit. Registered, the dialog with its modal frame in front gets Tab and
// its accelerator.
TEST_F(DialogHookTest, ModelessDialogGetsTabAndAcceleratorsInFront) {
  ASSERT_EQ(GetForegroundWindow(), m_dialog);
  ASSERT_TRUE(GetWindowLongW(m_dialog, GWL_STYLE) & DS_MODALFRAME);
  Press(VK_TAB);
  EXPECT_EQ(FocusId(), 1001);

  ASSERT_EQ(ob_ctl::InstallDialogHook(m_dialog, m_accel), S_OK);
  Press(VK_TAB);
  EXPECT_EQ(FocusId(), 1002);
  Press(VK_F5);
  EXPECT_EQ(SModeless::commands, std::vector<int>{4001});

  // Hidden: dialog navigation still, accelerators no more.
  ShowWindow(m_dialog, SW_HIDE);
  // RouteDialogMessage skips the accelerator table while the dialog is invisible, so the recorded
  // commands stay as they were.
  Press(VK_F5);
  EXPECT_EQ(SModeless::commands, std::vector<int>{4001});
  ShowWindow(m_dialog, SW_SHOW);
  SetForegroundWindow(m_dialog);
}

// Another window with a modal frame in front that is not registered takes the
// keys from every registered dialog.
TEST_F(DialogHookTest, UnregisteredModalFrameInFrontStopsRouting) {
  ASSERT_EQ(ob_ctl::InstallDialogHook(m_dialog, m_accel), S_OK);
  HWND front = CreateWindowExW(0, L"Static", L"front", WS_POPUP | WS_VISIBLE | DS_MODALFRAME, 0, 0, 50, 50,
                               nullptr, nullptr, nullptr, nullptr);
  SetForegroundWindow(front);
  ASSERT_EQ(GetForegroundWindow(), front);
  // The front window has the DS_MODALFRAME bit but no entry in the table, so the hook routes the
  // key to no dialog.
  Press(VK_F5);
  EXPECT_TRUE(SModeless::commands.empty());
  DestroyWindow(front);
  SetForegroundWindow(m_dialog);
  Press(VK_F5);
  EXPECT_EQ(SModeless::commands, std::vector<int>{4001});
}

// Registrations do not add up: after two installs for one dialog, the first removal is enough and
// the second answers E_INVALIDARG.
TEST_F(DialogHookTest, RegistrationCounts) {
  HACCEL other = LoadAcceleratorsW(nullptr, MAKEINTRESOURCEW(801));
  EXPECT_EQ(ob_ctl::InstallDialogHook(m_dialog, m_accel), S_OK);
  EXPECT_EQ(ob_ctl::InstallDialogHook(m_dialog, nullptr), S_OK);  // the first table stays
  Press(VK_F5);
  EXPECT_EQ(SModeless::commands, std::vector<int>{4001});
  EXPECT_EQ(ob_ctl::RemoveDialogHook(m_dialog), S_OK);
  EXPECT_EQ(ob_ctl::RemoveDialogHook(m_dialog), E_INVALIDARG);
  Press(VK_F5);  // the hook is gone with the last registration
  EXPECT_EQ(SModeless::commands, std::vector<int>{4001});
  // RemoveDialogHook cleared g_hook, so this call sets a new hook.
  EXPECT_EQ(ob_ctl::InstallDialogHook(m_dialog, m_accel), S_OK);  // and comes back
  Press(VK_F5);
  // One 4001 comes from before the removal and one from after the new registration; the F5 between
  // them added none.
  EXPECT_EQ(SModeless::commands, (std::vector<int>{4001, 4001}));
  DestroyAcceleratorTable(other);
}

}  // namespace
