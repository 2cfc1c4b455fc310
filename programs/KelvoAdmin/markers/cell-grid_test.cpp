// The cell grid on the headless window layer, in a parent that reflects its
// notifications: the current cell by clicks and keys, a check cell's change
// refused by the parent (the cell keeps its value), a click below the last row,
// a letter opening the editor with that letter, Escape leaving the value, Enter
// pressing the parent's default button and Escape its Cancel.
#include "programs/KelvoAdmin/markers/cell-grid.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "platform/ui/dialog/dialogs.h"
#include "platform/ui/testing/pump.h"
#include "platform/ui/user/input.h"
#include "programs/KelvoAdmin/markers/testing/test-window.h"

namespace {

using markers::CCellGridCtrl;

struct SParent {
  HWND hwnd = nullptr;
  HWND list = nullptr;
  bool veto = false;
  std::vector<int> notes;      // the grid's codes, in order
  std::vector<WPARAM> commands;
  bool newRowCells = false;
  WPARAM consumeKey = 0;         // the key the parent takes when offered
  std::vector<WPARAM> offered;   // UM_GRID_PREKEY's keys, in order
  std::vector<std::pair<int, int>> asked;  // GRN_NEWROWCELL's row and column

  static LRESULT CALLBACK Proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
    auto* self = reinterpret_cast<SParent*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
    if (self != nullptr) {
      if (msg == WM_NOTIFY) {
        auto* header = reinterpret_cast<NMHDR*>(lp);
        const int code = static_cast<int>(header->code);
        if (code <= -3001 && code >= -3010) {
          self->notes.push_back(code);
          if (code == markers::GRN_NEWROWCELL && self->newRowCells) {
            auto* ask = reinterpret_cast<markers::NMGRIDNEWROWCELL*>(lp);
            self->asked.push_back({ask->row, ask->column});
            if (ask->column == 1) ask->cell = markers::CreateCheckCell(L"", false, 0, 0);
            return 0;
          }
          return code == markers::GRN_VALUECHANGING && self->veto ? 1 : 0;
        }
        return SendMessageW(header->hwndFrom, OCM__BASE + WM_NOTIFY, wp, lp);
      }
      if (msg == DM_GETDEFID) return MAKELONG(IDOK, DC_HASDEFID);
      if (msg == markers::UM_GRID_PREKEY) {
        self->offered.push_back(wp);
        return wp == self->consumeKey ? 1 : 0;
      }
      if (msg == WM_COMMAND) {
        self->commands.push_back(LOWORD(wp));
        return 0;
      }
    }
    return DefWindowProcW(hwnd, msg, wp, lp);
  }

  SParent() {
    hwnd = markers_test::OpenTestWindow(L"CellGridParent", &Proc, WS_POPUP | WS_VISIBLE, 400, 300, this);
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

// The row header's centre and a cell's centre of a row.
LPARAM HeaderOf(CCellGridCtrl& grid, int row) {
  RECT r{};
  EXPECT_TRUE(grid.GetCellRect(row, 0, &r));
  return MAKELPARAM(grid.RowHeaderWidth() / 2, (r.top + r.bottom) / 2);
}

// A grid of `rows` rows named r0, r1, ...: a name, a check and a text column.
void Fill(CCellGridCtrl& grid, int rows) {
  for (int row = 0; row < rows; ++row) {
    const int at = grid.InsertRow(-1, markers::CreateEditCell(L"", L"r" + std::to_wstring(row), 0, 0), 0);
    grid.SetCell(at, 1, markers::CreateCheckCell(L"", false, 0, 0));
    grid.SetCell(at, 2, markers::CreateEditCell(L"", L"text", 0, 0));
  }
}

std::vector<std::wstring> Names(CCellGridCtrl& grid) {
  std::vector<std::wstring> names;
  for (int row = 0; row < grid.RowCount(); ++row) names.push_back(Shown(grid.GetCell(row, 0)));
  return names;
}

int Count(const std::vector<int>& notes, int code) { return static_cast<int>(std::count(notes.begin(), notes.end(), code)); }

void Shift(bool down) {
  platform::ui::InjectKey(VK_SHIFT, down);
  platform::ui::testing::Pump();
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


// The row headers stand left of the columns: rectangles and hit tests move
// right by their width (and are the list's own with a width of 0); a row is
// found from y by the row height without its grid line, for every row.
TEST(CellGrid, RowHeadersShiftTheCellsAndRowsAreFoundFromY) {
  SParent parent;
  CCellGridCtrl grid;
  ASSERT_TRUE(grid.SubclassWindow(parent.list));
  Fill(grid, 12);
  const int width = grid.RowHeaderWidth();
  ASSERT_GT(width, 0);
  EXPECT_EQ(width, grid.HeaderHeight());  // as wide as the header is high
  HWND header = reinterpret_cast<HWND>(SendMessageW(parent.list, LVM_GETHEADER, 0, 0));
  RECT h{};
  GetWindowRect(header, &h);
  MapWindowPoints(nullptr, parent.list, reinterpret_cast<POINT*>(&h), 2);
  EXPECT_EQ(h.left, width);
  RECT cell{};
  ASSERT_TRUE(grid.GetCellRect(0, 0, &cell));
  EXPECT_EQ(cell.left, width);
  EXPECT_EQ(cell.top, grid.HeaderHeight());
  RECT second{};
  ASSERT_TRUE(grid.GetCellRect(0, 1, &second));
  EXPECT_EQ(second.left, width + 120);
  for (int row = 0; row < 12; ++row) {
    RECT r{};
    ASSERT_TRUE(grid.GetCellRect(row, 1, &r));
    EXPECT_EQ(grid.RowFromY(r.top), row) << row;
    EXPECT_EQ(grid.RowFromY(r.bottom - 1), row) << row;
    LVHITTESTINFO hit{};
    hit.pt = POINT{(r.left + r.right) / 2, (r.top + r.bottom) / 2};
    SendMessageW(parent.list, LVM_SUBITEMHITTEST, 0, reinterpret_cast<LPARAM>(&hit));
    EXPECT_EQ(hit.iItem, row);
    EXPECT_EQ(hit.iSubItem, 1);
  }
  LVHITTESTINFO inHeader{};
  inHeader.pt = POINT{width / 2, cell.top + 2};
  EXPECT_EQ(SendMessageW(parent.list, LVM_SUBITEMHITTEST, 0, reinterpret_cast<LPARAM>(&inHeader)), -1);

  // Switched off, as the matrix does: the list's own places.
  grid.SetRowHeaderWidth(0);
  GetWindowRect(header, &h);
  MapWindowPoints(nullptr, parent.list, reinterpret_cast<POINT*>(&h), 2);
  EXPECT_EQ(h.left, 0);
  ASSERT_TRUE(grid.GetCellRect(0, 0, &cell));
  EXPECT_EQ(cell.left, 0);
  LVHITTESTINFO first{};
  first.pt = POINT{5, cell.top + 2};
  EXPECT_EQ(SendMessageW(parent.list, LVM_SUBITEMHITTEST, 0, reinterpret_cast<LPARAM>(&first)), 0);
  grid.UnsubclassWindow();
}

// Rows selected with the row headers: a click, Shift and Ctrl clicks on cells
// (which select rows and never activate the cell), the corner, a drag, the
// keys, and Delete; the parent hears of each change of the set once.
TEST(CellGrid, RowSelectionByClickDragShiftCtrlCornerKeysAndDelete) {
  SParent parent;
  CCellGridCtrl grid;
  ASSERT_TRUE(grid.SubclassWindow(parent.list));
  Fill(grid, 8);
  using Rows = std::vector<int>;

  Click(grid, HeaderOf(grid, 2));
  EXPECT_EQ(grid.SelectedRows(), (Rows{2}));
  EXPECT_EQ(grid.GetFocusRow(), 2);
  EXPECT_EQ(Count(parent.notes, markers::GRN_ROWSELCHANGED), 1);

  // Shift-click on a cell of row 5: rows 2 to 5, the focus on 5, the check untouched.
  auto* check = static_cast<markers::CCheckCell*>(grid.GetCell(5, 1));
  const LPARAM at = Centre(grid, 5, 1);
  SendMessageW(grid.m_hWnd, WM_LBUTTONDOWN, MK_LBUTTON | MK_SHIFT, at);
  SendMessageW(grid.m_hWnd, WM_LBUTTONUP, MK_SHIFT, at);
  EXPECT_EQ(grid.SelectedRows(), (Rows{2, 3, 4, 5}));
  EXPECT_EQ(grid.GetFocusRow(), 5);
  EXPECT_FALSE(check->Checked());
  // Ctrl-click adds a row and keeps the others.
  SendMessageW(grid.m_hWnd, WM_LBUTTONDOWN, MK_LBUTTON | MK_CONTROL, Centre(grid, 7, 2));
  SendMessageW(grid.m_hWnd, WM_LBUTTONUP, MK_CONTROL, Centre(grid, 7, 2));
  EXPECT_EQ(grid.SelectedRows(), (Rows{2, 3, 4, 5, 7}));
  EXPECT_EQ(grid.GetFocusRow(), 7);
  EXPECT_EQ(grid.Editor(), nullptr);

  // The corner selects every row, the last one the focus row.
  Click(grid, MAKELPARAM(grid.RowHeaderWidth() / 2, grid.HeaderHeight() / 2));
  EXPECT_EQ(grid.SelectedRows(), (Rows{0, 1, 2, 3, 4, 5, 6, 7}));
  EXPECT_EQ(grid.GetFocusRow(), 7);

  // A drag in the row headers from row 5 up to row 2 selects exactly 2 to 5;
  // beyond the last row it is held at the last row.
  parent.notes.clear();
  SendMessageW(grid.m_hWnd, WM_LBUTTONDOWN, MK_LBUTTON, HeaderOf(grid, 5));
  SendMessageW(grid.m_hWnd, WM_MOUSEMOVE, MK_LBUTTON, HeaderOf(grid, 5));
  EXPECT_EQ(GetCapture(), grid.m_hWnd);
  SendMessageW(grid.m_hWnd, WM_MOUSEMOVE, MK_LBUTTON, HeaderOf(grid, 2));
  EXPECT_EQ(grid.SelectedRows(), (Rows{2, 3, 4, 5}));
  EXPECT_EQ(grid.GetFocusRow(), 2);
  RECT last{};
  grid.GetCellRect(7, 0, &last);
  SendMessageW(grid.m_hWnd, WM_MOUSEMOVE, MK_LBUTTON, MAKELPARAM(10, last.bottom + 60));
  EXPECT_EQ(grid.SelectedRows(), (Rows{5, 6, 7}));
  SendMessageW(grid.m_hWnd, WM_LBUTTONUP, 0, HeaderOf(grid, 7));
  EXPECT_NE(GetCapture(), grid.m_hWnd);
  EXPECT_EQ(Count(parent.notes, markers::GRN_ROWSELCHANGED), 3);

  // The hot row follows the pointer in the row headers only: the corner, a
  // row, nothing over the cells or below the last row, nothing once it left.
  const int none = 0x7FFFFFFF;
  const std::vector<std::pair<LPARAM, int>> hot = {
      {MAKELPARAM(grid.RowHeaderWidth() / 2, grid.HeaderHeight() / 2), -1},
      {HeaderOf(grid, 3), 3},
      {Centre(grid, 3, 1), none},
      {MAKELPARAM(grid.RowHeaderWidth() / 2, last.bottom + 60), none},
      {HeaderOf(grid, 6), 6},
  };
  for (const auto& [where, row] : hot) {
    SendMessageW(grid.m_hWnd, WM_MOUSEMOVE, 0, where);
    EXPECT_EQ(grid.HotRow(), row);
  }
  SendMessageW(grid.m_hWnd, WM_MOUSELEAVE, 0, 0);
  EXPECT_EQ(grid.HotRow(), none);

  // One row selected and focused: Down moves it, Shift+Down extends it; the
  // keys tell the parent nothing.
  Click(grid, HeaderOf(grid, 3));
  parent.notes.clear();
  SendMessageW(grid.m_hWnd, WM_KEYDOWN, VK_DOWN, 0);
  EXPECT_EQ(grid.SelectedRows(), (Rows{4}));
  EXPECT_EQ(grid.GetFocusRow(), 4);
  Shift(true);
  SendMessageW(grid.m_hWnd, WM_KEYDOWN, VK_DOWN, 0);
  SendMessageW(grid.m_hWnd, WM_KEYDOWN, VK_DOWN, 0);
  EXPECT_EQ(grid.SelectedRows(), (Rows{4, 5, 6}));
  SendMessageW(grid.m_hWnd, WM_KEYDOWN, VK_UP, 0);  // back over a selected row: it leaves the set
  EXPECT_EQ(grid.SelectedRows(), (Rows{4, 5}));
  EXPECT_EQ(grid.GetFocusRow(), 5);
  EXPECT_EQ(Count(parent.notes, markers::GRN_ROWSELCHANGED), 0);

  // Delete (Shift still down, as more than one row is selected) removes the
  // selected rows; the rows below move up.
  SendMessageW(grid.m_hWnd, WM_KEYDOWN, VK_DELETE, 0);
  Shift(false);
  EXPECT_EQ(Names(grid), (std::vector<std::wstring>{L"r0", L"r1", L"r2", L"r3", L"r6", L"r7"}));
  EXPECT_TRUE(grid.SelectedRows().empty());
  EXPECT_EQ(Count(parent.notes, markers::GRN_ROWSELCHANGED), 1);
  EXPECT_GE(grid.GetFocusRow(), 0);
  grid.UnsubclassWindow();
}

// Switched off (as in the matrix): the keys and clicks select nothing,
// Shift+Up only ends an edit and Shift+Delete deletes nothing.
TEST(CellGrid, RowSelectionSwitchedOffSelectsNothing) {
  SParent parent;
  CCellGridCtrl grid;
  ASSERT_TRUE(grid.SubclassWindow(parent.list));
  grid.EnableRowSelection(false);
  grid.SetRowHeaderWidth(0);
  Fill(grid, 4);
  Click(grid, Centre(grid, 2, 2));
  SendMessageW(grid.m_hWnd, WM_KEYDOWN, VK_F2, 0);
  ASSERT_NE(grid.Editor(), nullptr);
  Shift(true);
  SendMessageW(grid.m_hWnd, WM_KEYDOWN, VK_UP, 0);
  EXPECT_EQ(grid.Editor(), nullptr);
  SendMessageW(grid.m_hWnd, WM_KEYDOWN, VK_SPACE, 0);
  SendMessageW(grid.m_hWnd, WM_KEYDOWN, VK_DELETE, 0);
  Shift(false);
  EXPECT_TRUE(grid.SelectedRows().empty());
  EXPECT_EQ(grid.RowCount(), 4);
  EXPECT_EQ(Count(parent.notes, markers::GRN_ROWSELCHANGED), 0);
  // Plain keys still move the current cell as before.
  SendMessageW(grid.m_hWnd, WM_KEYDOWN, VK_LEFT, 0);
  EXPECT_EQ(grid.CurrentColumn(), 1);
  // Each key is offered to the parent first; one it takes goes no further.
  parent.offered.clear();
  parent.consumeKey = VK_LEFT;
  SendMessageW(grid.m_hWnd, WM_KEYDOWN, VK_LEFT, 0);
  EXPECT_EQ(grid.CurrentColumn(), 1);
  EXPECT_EQ(parent.offered, (std::vector<WPARAM>{VK_LEFT}));
  grid.UnsubclassWindow();
}

// The placeholder: an empty row at the end whose cells the parent may supply;
// something typed into it makes it an ordinary row and a new placeholder
// follows; deleting every row leaves a placeholder again.
TEST(CellGrid, PlaceholderRowBecomesARowOnceItHoldsData) {
  SParent parent;
  parent.newRowCells = true;
  CCellGridCtrl grid;
  ASSERT_TRUE(grid.SubclassWindow(parent.list));
  Fill(grid, 2);
  grid.EnablePlaceholder(true);
  ASSERT_EQ(grid.RowCount(), 3);
  EXPECT_EQ(grid.PlaceholderRow(), 2);
  EXPECT_EQ(grid.FindPlaceholderRow(), 2);
  EXPECT_EQ(parent.asked, (std::vector<std::pair<int, int>>{{0x7FFFFFFF, 0}, {2, 1}, {2, 2}}));
  EXPECT_EQ(grid.GetCell(2, 1)->GetKind(), markers::kCheckCell);  // the parent's cell
  EXPECT_EQ(grid.GetCell(2, 2)->GetKind(), markers::kEditCell);   // the grid's own
  EXPECT_FALSE(grid.RowHasData(2));

  // Typed into the placeholder's name and committed.
  Click(grid, Centre(grid, 2, 0));
  SendMessageW(grid.m_hWnd, WM_CHAR, L'x', 1);
  ASSERT_NE(grid.Editor(), nullptr);
  SendMessageW(grid.Editor(), WM_KEYDOWN, VK_RETURN, 0);
  platform::ui::testing::Pump();
  ASSERT_EQ(grid.RowCount(), 4);
  EXPECT_EQ(Shown(grid.GetCell(2, 0)), L"x");
  EXPECT_EQ(grid.GetCell(2, 0)->ItemData(), 0);
  EXPECT_EQ(grid.PlaceholderRow(), 3);
  EXPECT_EQ(grid.GetCell(3, 0)->ItemData(), markers::kPlaceholderTag);

  // An untouched placeholder left without a value stays the one placeholder.
  Click(grid, Centre(grid, 3, 2));
  SendMessageW(grid.m_hWnd, WM_KEYDOWN, VK_F2, 0);
  ASSERT_NE(grid.Editor(), nullptr);
  SendMessageW(grid.Editor(), WM_KEYDOWN, VK_RETURN, 0);
  platform::ui::testing::Pump();
  EXPECT_EQ(grid.RowCount(), 4);

  SendMessageW(parent.list, LVM_DELETEALLITEMS, 0, 0);
  EXPECT_EQ(grid.RowCount(), 1);
  EXPECT_EQ(grid.PlaceholderRow(), 0);
  // Deleting the placeholder itself brings a new one.
  SendMessageW(parent.list, LVM_DELETEITEM, 0, 0);
  EXPECT_EQ(grid.RowCount(), 1);
  EXPECT_EQ(grid.FindPlaceholderRow(), 0);
  grid.UnsubclassWindow();
}

}  // namespace
