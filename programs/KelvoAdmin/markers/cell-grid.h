// The cell grid: a report-style list view turned into a grid of cells, one
// CGridCell per row and column. It paints every cell itself, keeps a current
// cell, opens the cells' in-place editors and tells its parent of every change
// with WM_NOTIFY codes of its own. Its parent must reflect the list view's
// notifications back to it (OCM_NOTIFY), as the console's dialogs do.
//
// A value a cell offers (a check cell's flip) is put to the parent first
// (GRN_VALUECHANGING); a refusal leaves the cell and the server agreeing.
// The row header column, row selection and the new-row placeholder are not
// built: the grid behaves as with them switched off (row header width 0).
#pragma once

#include <memory>
#include <set>
#include <vector>

#include "platform/ui/atl/atlwin.h"
#include "platform/ui/commctrl/commctrl.h"
#include "programs/KelvoAdmin/markers/grid-cells.h"

namespace markers {

inline constexpr int GRN_CURCELLCHANGED = -3001;
inline constexpr int GRN_VALUECHANGING = -3002;
inline constexpr int GRN_VALUECHANGED = -3003;
inline constexpr int GRN_CELLCLICKING = -3007;

// The record of the grid's notifications: the standard header and the cell.
struct NMGRIDCELL {
  NMHDR hdr;
  CGridCell* cell;
};

inline constexpr DWORD kGridClickEdits = 1;   // one click opens the editor
inline constexpr DWORD kGridNoLines = 2;
inline constexpr DWORD kGridTabMoves = 4;     // Tab moves to the next cell
inline constexpr DWORD kGridIgnoreEditorNav = 8;

class CCellGridCtrl : public platform::ui::atl::CMessageMapWindow {
 public:
  CCellGridCtrl() = default;
  ~CCellGridCtrl() override;

  // Takes over a report-style list view whose columns are inserted first or later.
  BOOL SubclassWindow(HWND list);

  // Appends (row -1) or inserts a row; the grid owns the cell. The new row, or -1.
  int InsertRow(int row, CGridCell* first, LONG_PTR tag);
  // Replaces (and destroys) the cell at the place; the grid owns the new one.
  void SetCell(int row, int column, CGridCell* cell);
  CGridCell* GetCell(int row, int column) const;
  int FindCell(const CGridCell* cell, int* column) const;
  bool GetCellRect(int row, int column, RECT* rect) const;
  void InvalidateCell(int row, int column);
  int GetFocusRow() const;
  int RowCount() const;
  int ColumnCount() const { return m_columns; }
  bool BeginEdit(CGridCell* cell, int row, int column);
  void EndEdit();
  // The row under a client y, past the header; may be beyond the rows.
  int RowFromY(int y) const;
  void SetBehaviour(DWORD flags) { m_context.behaviour = m_behaviour = flags; }
  void LockColumn(int column) { m_locked.insert(column); }
  bool IsColumnLocked(int column) const { return m_locked.count(column) != 0; }
  int CurrentRow() const { return m_row; }
  int CurrentColumn() const { return m_column; }
  HWND Editor() const { return m_editor; }

  BOOL ProcessWindowMessage(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp, LRESULT& result, DWORD mapId) override;

 private:
  struct Row {
    std::vector<std::unique_ptr<CGridCell>> cells;
  };
  Row* RowAt(int row) const;
  LRESULT Notify(int code, CGridCell* cell);
  void UpdateColours();
  LRESULT OnCustomDraw(NMLVCUSTOMDRAW* draw);
  void PaintCell(HDC dc, int row, int column, UINT itemState);
  LRESULT OnClick(UINT msg, WPARAM wp, LPARAM lp);
  bool OnKeyDown(WPARAM key);
  void MoveColumn(int step, bool& consumed);
  void ActivateCurrent(int action, WPARAM key);
  void SetCurrent(int row, int column);

  std::vector<std::unique_ptr<Row>> m_rows;
  int m_columns = 0;
  int m_row = -1, m_column = -1;
  int m_editRow = -1, m_editColumn = -1;
  HWND m_editor = nullptr;
  DWORD m_behaviour = 0;
  std::set<int> m_locked;
  CellDrawContext m_context;
  HFONT m_font = nullptr;
  HPEN m_pen = nullptr;
  int m_headerHeight = 0;
  int m_rowHeight = 20;
};

}  // namespace markers
