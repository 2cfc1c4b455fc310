// The check-list combo: the joined text within its limit as a table, and the
// control: items with their states, Space opening the closed combo, clicks in
// the dropped list toggling items while it stays open.
#include "console-pages/check-combo.h"

#include <gtest/gtest.h>

#include <array>

#include "platform/ui/testing/pump.h"

namespace {

TEST(CheckCombo, JoinedTextWithinItsLimit) {
  using Items = std::vector<std::pair<std::wstring, bool>>;
  const std::wstring long256(256, L'x');
  struct Case {
    Items items;
    std::size_t limit;
    std::wstring text;
    bool all;
  };
  const auto cases = std::to_array<Case>({
      {{{L"Error", true}, {L"Warning", true}, {L"Information", true}}, 1024, L"Error; Warning; Information", true},
      {{{L"Error", false}, {L"Warning", false}}, 1024, L"", true},
      {{{L"abcd", true}, {L"efgh", true}}, 10, L"abcd", false},
      {{{L"abcd", true}, {L"efgh", true}}, 12, L"abcd; efgh", true},
      {{{L"a", true}, {long256, true}, {L"b", true}}, 1024, L"a", true},
      {{{L"a", true}, {L"skip", false}, {L"b", true}}, 1024, L"a; b", true},
      {{{L"abcd", true}}, 4, L"", false},
  });
  for (std::size_t i = 0; i < cases.size(); ++i) {
    std::wstring out = L"junk";
    EXPECT_EQ(console::JoinCheckedTexts(cases[i].items, cases[i].limit, out), cases[i].all) << "row " << i;
    EXPECT_EQ(out, cases[i].text) << "row " << i;
  }
}

INT_PTR CALLBACK HostProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  // The console reflects owner-draw messages back to the control.
  if (msg == WM_DRAWITEM || msg == WM_MEASUREITEM) {
    HWND control = GetDlgItem(hwnd, static_cast<int>(wp ? wp : 1331));
    SetWindowLongPtrW(hwnd, DWLP_MSGRESULT, SendMessageW(control, msg + OCM__BASE, wp, lp));
    return TRUE;
  }
  return msg == WM_INITDIALOG;
}

TEST(CheckCombo, ItemsToggleInTheOpenList) {
  HWND dialog = CreateDialogParamW(nullptr, MAKEINTRESOURCEW(1330), nullptr, &HostProc, 0);
  ASSERT_TRUE(dialog);
  ShowWindow(dialog, SW_SHOW);
  console::CCheckComboBox combo;
  ASSERT_TRUE(combo.SubclassWindow(GetDlgItem(dialog, 1331)));
  EXPECT_EQ(combo.AddItem(L"Error", true), 0);
  EXPECT_EQ(combo.AddItem(L"Warning", false), 1);
  EXPECT_EQ(combo.AddItem(L"Information", true), 2);
  combo.SetItemChecked(1, true);
  wchar_t buffer[64];
  EXPECT_TRUE(combo.GetCheckedText(buffer, 64));
  EXPECT_STREQ(buffer, L"Error; Warning; Information");
  EXPECT_FALSE(combo.GetCheckedText(buffer, 10));
  EXPECT_STREQ(buffer, L"Error");

  HWND field = GetDlgItem(dialog, 1331);
  SendMessageW(field, WM_CHAR, L' ', 0);
  EXPECT_TRUE(SendMessageW(field, CB_GETDROPPEDSTATE, 0, 0));
  HWND list = FindWindowW(L"ComboLBox", nullptr);
  ASSERT_TRUE(list);
  // The list asks its colours as a list box does; the combo takes it then.
  SendMessageW(field, WM_CTLCOLORLISTBOX, 0, reinterpret_cast<LPARAM>(list));
  EXPECT_EQ(combo.ListWindow(), list);
  const int height = static_cast<int>(SendMessageW(field, CB_GETITEMHEIGHT, 0, 0));
  const LPARAM second = MAKELPARAM(10, height + height / 2);
  SendMessageW(list, WM_LBUTTONDOWN, MK_LBUTTON, second);
  SendMessageW(list, WM_LBUTTONUP, 0, second);
  platform::ui::testing::Pump();
  EXPECT_FALSE(combo.IsItemChecked(1));
  EXPECT_TRUE(combo.IsItemChecked(0));
  EXPECT_TRUE(SendMessageW(field, CB_GETDROPPEDSTATE, 0, 0));  // still open
  SendMessageW(list, WM_LBUTTONDOWN, MK_LBUTTON, second);
  SendMessageW(list, WM_LBUTTONUP, 0, second);
  EXPECT_TRUE(combo.IsItemChecked(1));
  // Space in the open list ticks the selected item; the list stays open.
  SendMessageW(field, CB_SETCURSEL, 2, 0);
  SendMessageW(field, WM_CHAR, L' ', 0);
  EXPECT_FALSE(combo.IsItemChecked(2));
  SendMessageW(field, WM_CHAR, L' ', 0);
  EXPECT_TRUE(combo.IsItemChecked(2));
  EXPECT_TRUE(SendMessageW(field, CB_GETDROPPEDSTATE, 0, 0));
  SendMessageW(field, CB_SHOWDROPDOWN, FALSE, 0);
  DestroyWindow(dialog);
}

}  // namespace
