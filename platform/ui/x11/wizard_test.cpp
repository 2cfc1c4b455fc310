// End to end under Xvfb: a wizard whose second page holds a 100,000-row
// owner-data list view, a date-time picker and a tab control, driven only by
// XTest (typing, clicks, the wheel, keys) from the first page to Finish; at each
// stage the server shows exactly what the layer drew.
#include <gtest/gtest.h>

#include <string>

#include "platform/ui/commctrl/commctrl.h"
#include "platform/ui/commctrl/prsht.h"
#include "platform/ui/dialog/dialogs.h"
#include "platform/ui/dialog/template-writer.h"
#include "platform/ui/gdi/internal.h"
#include "platform/ui/testing/x-client.h"
#include "platform/ui/testing/x-surface.h"
#include "platform/ui/testing/own-process.h"
#include "platform/ui/testing/xvfb.h"
#include "platform/ui/x11/x11.h"

using platform::ui::testing::CXClient;
using platform::ui::testing::CXvfb;
using platform::ui::testing::PumpUntil;

namespace {

constexpr int kRows = 100000;
// PageProc serves both pages and tells them apart by kList, which only the second template has.
constexpr int kEdit = 1001, kList = 1002, kPicker = 1003, kTabs = 1004;
// Counts the list's LVN_GETDISPINFOW requests. The test sets it back to zero just before it works
// on the second page, so the bound checked there leaves out what the first drawing asked for.
long g_asked = 0;

// One procedure for both pages. On the first, GetDlgItem finds no kList, so WM_INITDIALOG does
// nothing but return TRUE; on the second it fills the list, the tabs and the picker.
INT_PTR CALLBACK PageProc(HWND page, UINT msg, WPARAM, LPARAM lp) {
  if (msg == WM_INITDIALOG) {
    if (HWND list = GetDlgItem(page, kList)) {
      LVCOLUMNW col{};
      col.mask = LVCF_TEXT | LVCF_WIDTH;
      col.cx = 120;
      std::wstring title = L"Computer";
      col.pszText = title.data();
      SendMessageW(list, LVM_INSERTCOLUMNW, 0, reinterpret_cast<LPARAM>(&col));
      // With LVS_OWNERDATA this only tells the list how many rows exist. Their text is asked for
      // row by row through LVN_GETDISPINFOW below.
      SendMessageW(list, LVM_SETITEMCOUNT, kRows, 0);
      HWND tabs = GetDlgItem(page, kTabs);
      for (int i = 0; i < 3; ++i) {
        std::wstring text = L"Tab " + std::to_wstring(i + 1);
        TCITEMW item{};
        item.mask = TCIF_TEXT;
        item.pszText = text.data();
        SendMessageW(tabs, TCM_INSERTITEMW, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(&item));
      }
      // The date the test later compares the picker with: once it differs from 17 May 2024, the
      // arrow key has arrived.
      SYSTEMTIME t{};
      t.wYear = 2024;
      t.wMonth = 5;
      t.wDay = 17;
      SendMessageW(GetDlgItem(page, kPicker), DTM_SETSYSTEMTIME, GDT_VALID, reinterpret_cast<LPARAM>(&t));
    }
    return TRUE;
  }
  if (msg == WM_NOTIFY) {
    auto* h = reinterpret_cast<NMHDR*>(lp);
    if (h->code == LVN_GETDISPINFOW) {
      auto* di = reinterpret_cast<NMLVDISPINFOW*>(lp);
      ++g_asked;
      // The buffer belongs to the list and holds cchTextMax characters, so the text is written
      // into it and cut at that size. Row 42 reads "host-000042".
      if (di->item.mask & LVIF_TEXT)
        swprintf(di->item.pszText, static_cast<std::size_t>(di->item.cchTextMax), L"host-%06d", di->item.iItem);
      return TRUE;
    }
    // Sent each time a page comes to the front, so the buttons are set anew whenever the user
    // moves between pages. The page's parent is the sheet.
    if (h->code == PSN_SETACTIVE) {
      PropSheet_SetWizButtons(GetParent(page), GetDlgItem(page, kList) ? PSWIZB_BACK | PSWIZB_FINISH : PSWIZB_NEXT);
      return TRUE;
    }
  }
  return FALSE;
}

class X11Wizard : public ::testing::Test {
 protected:
  // The server has to run before HasDisplay is asked and before the client connects. A failed
  // ASSERT here also keeps the test body from running without a display.
  void SetUp() override {
    if (platform::ui::testing::RanInOwnProcess()) GTEST_SKIP() << "ran in a process of its own";
    std::string error;
    ASSERT_TRUE(m_xvfb.Start(&error)) << error;
    ASSERT_TRUE(platform::ui::HasDisplay());
    m_x = std::make_unique<CXClient>();
    setenv("FONTCONFIG_FILE", UI_TEST_FONTS_CONF, 1);
    RegisterCommonControls();
  }

  // The server shows the sheet's surface, pixel for pixel.
  bool Shown(HWND sheet) { return platform::ui::testing::ServerShowsSurface(*m_x, sheet); }

  // The offsets count in pixels from the window's top left corner, and a negative one means the
  // middle of that axis: ClickOn(picker, 6) clicks 6 pixels from the left edge at half height. The
  // click goes to a screen position, so the window must be visible there.
  void ClickOn(HWND hwnd, int dx = -1, int dy = -1) {
    RECT r;
    GetWindowRect(hwnd, &r);
    m_x->Click(dx < 0 ? (r.left + r.right) / 2 : r.left + dx, dy < 0 ? (r.top + r.bottom) / 2 : r.top + dy);
  }

  // Declared before m_x and therefore destroyed after it: the client object goes while the server
  // object still exists.
  CXvfb m_xvfb;
  std::unique_ptr<CXClient> m_x;
};

TEST_F(X11Wizard, DrivenByXTestFromFirstPageToFinish) {
  platform::ui::CDialogTemplateWriter first(WS_CHILD | DS_CONTROL, 0, 0, 0, 260, 140, U"Connect", 8, U"MS Shell Dlg");
  first.Add(U"Edit", U"", kEdit, WS_VISIBLE | WS_TABSTOP | WS_BORDER, 7, 7, 120, 12);
  platform::ui::CDialogTemplateWriter second(WS_CHILD | DS_CONTROL, 0, 0, 0, 260, 140, U"Computers", 8,
                                             U"MS Shell Dlg");
  second.Add(U"SysTabControl32", U"", kTabs, WS_VISIBLE | WS_TABSTOP, 4, 2, 250, 16);
  second.Add(U"SysListView32", U"", kList,
             WS_VISIBLE | WS_TABSTOP | WS_BORDER | WS_VSCROLL | LVS_REPORT | LVS_OWNERDATA | LVS_SINGLESEL, 4, 20, 170,
             110);
  second.Add(U"SysDateTimePick32", U"", kPicker, WS_VISIBLE | WS_TABSTOP, 180, 20, 76, 14);
  // The pages point straight into these byte arrays, so they stay in scope for as long as the
  // sheet is used.
  const auto t1 = first.Bytes(), t2 = second.Bytes();
  PROPSHEETPAGEW pages[2]{};
  for (int i = 0; i < 2; ++i) {
    pages[i].dwSize = sizeof pages[i];
    pages[i].dwFlags = PSP_DLGINDIRECT;
    pages[i].pResource = (i == 0 ? t1 : t2).data();
    pages[i].pfnDlgProc = &PageProc;
  }
  PROPSHEETHEADERW h{};
  h.dwSize = sizeof h;
  // PSH_MODELESS makes PropertySheetW return the sheet's window at once instead of running its own
  // message loop, which lets the test pump messages and send input itself.
  h.dwFlags = PSH_PROPSHEETPAGE | PSH_WIZARD97 | PSH_MODELESS;
  h.pszCaption = L"Add computers";
  h.nPages = 2;
  h.ppsp = pages;
  HWND sheet = reinterpret_cast<HWND>(PropertySheetW(&h));
  ASSERT_NE(sheet, nullptr);
  ASSERT_TRUE(PumpUntil([&] { return Shown(sheet); })) << "the first page is not on the server";
  // Keys sent through XTest go to whichever window has the focus, so typing waits until the sheet
  // has it.
  ASSERT_TRUE(PumpUntil([&] { return m_x->HasFocus(platform::ui::X11WindowOf(sheet)); }));

  // Page 1: the address typed.
  HWND page1 = PropSheet_IndexToHwnd(sheet, 0);
  ClickOn(GetDlgItem(page1, kEdit));
  for (char c : std::string("host")) m_x->Tap(CXClient::KeyOf(c));
  // The keys come back from the server as messages, some time after Tap returns. Each step
  // therefore pumps until its effect is seen before the next one starts.
  ASSERT_TRUE(PumpUntil([&] {
    wchar_t text[16] = {};
    GetDlgItemTextW(page1, kEdit, text, 16);
    return std::wstring(text) == L"host";
  }));
  ClickOn(GetDlgItem(sheet, ID_WIZNEXT));
  ASSERT_TRUE(PumpUntil([&] { return PropSheet_GetCurrentPageHwnd(sheet) == PropSheet_IndexToHwnd(sheet, 1); }));
  HWND page2 = PropSheet_GetCurrentPageHwnd(sheet);
  HWND list = GetDlgItem(page2, kList);

  // Page 2: a row selected by a click, the list scrolled by the wheel and by Page Down.
  g_asked = 0;
  ClickOn(list, 40, 30);
  ASSERT_TRUE(PumpUntil([&] { return SendMessageW(list, LVM_GETNEXTITEM, static_cast<WPARAM>(-1), LVNI_SELECTED) >= 0; }));
  // Button 5 is the wheel turned down in X; one notch is a press and a release.
  for (int i = 0; i < 5; ++i) {
    m_x->Button(5, true);
    m_x->Button(5, false);
  }
  ASSERT_TRUE(PumpUntil([&] { return SendMessageW(list, LVM_GETTOPINDEX, 0, 0) > 0; })) << "the wheel did not scroll";
  // The wheel has already moved the list, so Page Down is measured from here and not from row 0.
  const LRESULT afterWheel = SendMessageW(list, LVM_GETTOPINDEX, 0, 0);
  for (int i = 0; i < 3; ++i) m_x->Tap(117);  // Page Down
  ASSERT_TRUE(PumpUntil([&] { return SendMessageW(list, LVM_GETTOPINDEX, 0, 0) > afterWheel; }));
  // Five notches and three pages pass over a small part of the 100,000 rows; a list that fetched
  // them all would be far over this bound.
  EXPECT_LT(g_asked, 2000) << "the list asked for rows it does not show";

  // The second tab, and the picker's day one up by the arrow key.
  HWND tabs = GetDlgItem(page2, kTabs);
  RECT tabRect;
  // Index 1 is the second tab. Its rectangle is relative to the tab control, which is what ClickOn
  // takes as offsets.
  SendMessageW(tabs, TCM_GETITEMRECT, 1, reinterpret_cast<LPARAM>(&tabRect));
  ClickOn(tabs, (tabRect.left + tabRect.right) / 2, (tabRect.top + tabRect.bottom) / 2);
  ASSERT_TRUE(PumpUntil([&] { return SendMessageW(tabs, TCM_GETCURSEL, 0, 0) == 1; }));
  HWND picker = GetDlgItem(page2, kPicker);
  ClickOn(picker, 6);
  m_x->Tap(111);  // Up
  SYSTEMTIME t{};
  // Any changed part of the date ends the wait, so it does not matter here which field the click
  // put the cursor in.
  ASSERT_TRUE(PumpUntil([&] {
    SendMessageW(picker, DTM_GETSYSTEMTIME, 0, reinterpret_cast<LPARAM>(&t));
    return t.wYear != 2024 || t.wMonth != 5 || t.wDay != 17;
  })) << "the picker did not take the key";

  // What the user sees is what was drawn; then Finish.
  EXPECT_TRUE(PumpUntil([&] { return Shown(sheet); })) << "the second page differs on the server";
  ClickOn(GetDlgItem(sheet, ID_WIZFINISH));
  // A finished modeless sheet reports no current page but keeps its window, so the result can
  // still be read before DestroyWindow.
  ASSERT_TRUE(PumpUntil([&] { return PropSheet_GetCurrentPageHwnd(sheet) == nullptr; }));
  EXPECT_EQ(PropSheet_GetResult(sheet), 1);
  DestroyWindow(sheet);
}

}  // namespace
