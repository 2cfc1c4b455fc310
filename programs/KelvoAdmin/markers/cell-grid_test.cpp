// The cell grid on the headless window layer, in a parent that reflects its
// notifications: the current cell by clicks and keys, a check cell's change
// refused by the parent (the cell keeps its value), a click below the last row,
// a letter opening the editor with that letter, Escape leaving the value, Enter
// pressing the parent's default button and Escape its Cancel.
#include "programs/KelvoAdmin/markers/cell-grid.h"

#include <gtest/gtest.h>

#include <vector>

#include "platform/ui/dialog/dialogs.h"
#include "platform/ui/testing/pump.h"

namespace {

using markers::CCellGridCtrl;

struct SParent {
  HWND hwnd = nullptr;
  HWND list = nullptr;
  bool veto = false;
  std::vector<int> notes;      // the grid's codes, in order
  std::vector<WPARAM> commands;

  static LRESULT CALLBACK Proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
    auto* self = reinterpret_cast<SParent*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
    if (self != nullptr) {
      if (msg == WM_NOTIFY) {
        auto* header = reinterpret_cast<NMHDR*>(lp);
        const int code = static_cast<int>(header->code);
        if (code <= -3001 && code >= -3010) {
          self->notes.push_back(code);
          return code == markers::GRN_VALUECHANGING && self->veto ? 1 : 0;
        }
        return SendMessageW(header->hwndFrom, OCM__BASE + WM_NOTIFY, wp, lp);
      }
      if (msg == DM_GETDEFID) return MAKELONG(IDOK, DC_HASDEFID);
      if (msg == WM_COMMAND) {
        self->commands.push_back(LOWORD(wp));
        return 0;
      }
    }
    return DefWindowProcW(hwnd, msg, wp, lp);
  }

  SParent() {
    static const bool registered = [] {
      WNDCLASSEXW wc{};
      wc.cbSize = sizeof wc;
      wc.lpfnWndProc = &Proc;
      wc.lpszClassName = L"CellGridParent";
      return RegisterClassExW(&wc) != 0;
    }();
    EXPECT_TRUE(registered);
    hwnd = CreateWindowExW(0, L"CellGridParent", L"", WS_POPUP | WS_VISIBLE, 0, 0, 400, 300, nullptr, nullptr,
                           nullptr, nullptr);
    SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
    list = CreateWindowExW(0, WC_LISTVIEWW, L"", WS_CHILD | WS_VISIBLE | LVS_REPORT | LVS_SINGLESEL | LVS_SHOWSELALWAYS,
                           0, 0, 390, 290, hwnd, reinterpret_cast<HMENU>(static_cast<INT_PTR>(77)), nullptr, nullptr);
    for (int c = 0; c < 3; ++c) {
      LVCOLUMNW column{};
      column.mask = LVCF_WIDTH;
      column.cx = 120;
      SendMessageW(list, LVM_INSERTCOLUMNW, static_cast<WPARAM>(c), reinterpret_cast<LPARAM>(&column));
    }
  }
  ~SParent() { DestroyWindow(hwnd); }
};

LPARAM Centre(CCellGridCtrl& grid, int row, int column) {
  RECT r{};
  EXPECT_TRUE(grid.GetCellRect(row, column, &r));
  return MAKELPARAM((r.left + r.right) / 2, (r.top + r.bottom) / 2);
}

void Click(CCellGridCtrl& grid, LPARAM at) {
  SendMessageW(grid.m_hWnd, WM_LBUTTONDOWN, MK_LBUTTON, at);
  SendMessageW(grid.m_hWnd, WM_LBUTTONUP, 0, at);
  platform::ui::testing::Pump();
}

std::wstring Shown(markers::CGridCell* cell) {
  wchar_t text[64] = {};
  return cell->GetDisplayText(text, 64) ? text : L"<none>";
}

TEST(CellGrid, CurrentCellEditingAndTheParentsVeto) {
  SParent parent;
  CCellGridCtrl grid;
  ASSERT_TRUE(grid.SubclassWindow(parent.list));
  for (int row = 0; row < 2; ++row) {
    ASSERT_EQ(grid.InsertRow(-1, markers::CreateEditCell(L"row", L"name", 0, 0), 0), row);
    grid.SetCell(row, 1, markers::CreateCheckCell(L"", false, 0, 0));
    grid.SetCell(row, 2, markers::CreateEditCell(L"", L"text", 0, 0));
  }
  ASSERT_EQ(grid.ColumnCount(), 3);
  auto* check = static_cast<markers::CCheckCell*>(grid.GetCell(0, 1));
  int column = -1;
  EXPECT_EQ(grid.FindCell(check, &column), 0);
  EXPECT_EQ(column, 1);

  // The first click makes the cell current and flips it, the parent agreeing.
  Click(grid, Centre(grid, 0, 1));
  EXPECT_EQ(grid.CurrentRow(), 0);
  EXPECT_EQ(grid.CurrentColumn(), 1);
  EXPECT_TRUE(check->Checked());
  // A second click on the current cell flips it back.
  Click(grid, Centre(grid, 0, 1));
  EXPECT_FALSE(check->Checked());

  // Refused by the parent: asked first, so the cell never changes.
  parent.veto = true;
  parent.notes.clear();
  SendMessageW(grid.m_hWnd, WM_KEYDOWN, VK_SPACE, 0);
  EXPECT_FALSE(check->Checked());
  EXPECT_EQ(parent.notes, (std::vector<int>{markers::GRN_VALUECHANGING}));
  parent.veto = false;
  SendMessageW(grid.m_hWnd, WM_KEYDOWN, VK_SPACE, 0);
  EXPECT_TRUE(check->Checked());

  // Right moves to the text column; a letter opens its editor with the letter.
  SendMessageW(grid.m_hWnd, WM_KEYDOWN, VK_RIGHT, 0);
  EXPECT_EQ(grid.CurrentColumn(), 2);
  SendMessageW(grid.m_hWnd, WM_CHAR, L'z', 1);
  HWND editor = grid.Editor();
  ASSERT_NE(editor, nullptr);
  wchar_t typed[32] = {};
  GetWindowTextW(editor, typed, 32);
  EXPECT_EQ(std::wstring(typed), L"z");  // the whole text was selected, the letter replaced it
  // Escape ends the edit with nothing sent: the value stays.
  parent.notes.clear();
  SendMessageW(editor, WM_KEYDOWN, VK_ESCAPE, 0);
  platform::ui::testing::Pump();
  EXPECT_EQ(grid.Editor(), nullptr);
  EXPECT_EQ(Shown(grid.GetCell(0, 2)), L"text");
  EXPECT_TRUE(parent.notes.empty());
  // F2 opens it again; Enter in the editor commits what was typed.
  SendMessageW(grid.m_hWnd, WM_KEYDOWN, VK_F2, 0);
  editor = grid.Editor();
  ASSERT_NE(editor, nullptr);
  SetWindowTextW(editor, L"new");
  SendMessageW(editor, WM_KEYDOWN, VK_RETURN, 0);
  platform::ui::testing::Pump();
  EXPECT_EQ(Shown(grid.GetCell(0, 2)), L"new");
  EXPECT_EQ(parent.notes, (std::vector<int>{markers::GRN_VALUECHANGING, markers::GRN_VALUECHANGED}));

  // Enter on the grid presses the parent's default button; Escape its Cancel.
  parent.commands.clear();
  SendMessageW(grid.m_hWnd, WM_KEYDOWN, VK_RETURN, 0);
  grid.EndEdit();
  platform::ui::testing::Pump();
  SendMessageW(grid.m_hWnd, WM_KEYDOWN, VK_ESCAPE, 0);
  EXPECT_EQ(parent.commands, (std::vector<WPARAM>{IDOK, IDCANCEL}));

  // A click below the last row: no current cell, and the parent is told.
  parent.notes.clear();
  RECT last{};
  grid.GetCellRect(1, 1, &last);
  Click(grid, MAKELPARAM(last.left + 5, last.bottom + 40));
  EXPECT_EQ(grid.CurrentRow(), -1);
  EXPECT_EQ(grid.CurrentColumn(), -1);
  ASSERT_FALSE(parent.notes.empty());
  EXPECT_EQ(parent.notes.back(), markers::GRN_CURCELLCHANGED);
  // Rows by height: the first row starts under the header.
  RECT first{};
  grid.GetCellRect(0, 0, &first);
  EXPECT_EQ(grid.RowFromY(first.top + 1), 0);
  grid.UnsubclassWindow();
}

}  // namespace
