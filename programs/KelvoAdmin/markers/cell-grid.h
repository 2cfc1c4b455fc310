// The cell grid: a report-style list view turned into a grid of cells, one
// CGridCell per row and column. It paints every cell itself, keeps a current
// cell, opens the cells' in-place editors and tells its parent of every change
// with WM_NOTIFY codes of its own. Its parent must reflect the list view's
// notifications back to it (OCM_NOTIFY), as the console's dialogs do.
//
// A value a cell offers (a check cell's flip) is put to the parent first
// (GRN_VALUECHANGING); a refusal leaves the cell and the server agreeing.
//
// A layer over the cells adds a row-header column at the left (a spreadsheet's
// row buttons without numbers), whole-row selection by clicks and drags in it
// (Shift and Ctrl extend, the corner selects all, Delete removes the selected
// rows) and an optional empty new-row placeholder at the end that turns into
// an ordinary row once something is typed into it. Each can be switched off;
// with a row-header width of 0 rectangles and hit tests are the list's own.
#pragma once

#include <functional>
#include <memory>
#include <set>
#include <vector>

#include "platform/ui/atl/atlgdi.h"
#include "platform/ui/atl/atlwin.h"
#include "platform/ui/commctrl/commctrl.h"
#include "programs/KelvoAdmin/markers/grid-cells.h"

namespace markers {

inline constexpr int GRN_CURCELLCHANGED = -3001;
inline constexpr int GRN_VALUECHANGING = -3002;
inline constexpr int GRN_VALUECHANGED = -3003;
inline constexpr int GRN_CELLCLICKING = -3007;
// The parent is asked for a cell of the placeholder row (NMGRIDNEWROWCELL).
inline constexpr int GRN_NEWROWCELL = -3009;
// The set of selected rows changed (NMGRIDCELL with no cell).
inline constexpr int GRN_ROWSELCHANGED = -3010;
// Sent to the parent before the grid handles a key: wParam = the virtual key,
// lParam = the key message's; a nonzero answer consumes the key.
inline constexpr UINT UM_GRID_PREKEY = 1461;
// The tag of the placeholder row's first cell.
inline constexpr LONG_PTR kPlaceholderTag = 0x7FFFFFFF;

// The record of the grid's notifications: the standard header and the cell.
struct NMGRIDCELL {
  NMHDR hdr;
  CGridCell* cell;
};

// GRN_NEWROWCELL: the parent stores a cell it makes for that column of the
// placeholder row (the grid owns it then) and answers 0.
struct NMGRIDNEWROWCELL {
  NMHDR hdr;
  int row;
  int column;
  CGridCell* cell;
};

inline constexpr DWORD kGridClickEdits = 1;   // one click opens the editor
inline constexpr DWORD kGridNoLines = 2;
inline constexpr DWORD kGridTabMoves = 4;     // Tab moves to the next cell
inline constexpr DWORD kGridIgnoreEditorNav = 8;

class CCellGridCtrl : public platform::ui::atl::CMessageMapWindow {
 public:
  CCellGridCtrl() : m_headerWindow(this, 1) {}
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

  // The row-header layer. Set the switches before or after attaching; the
  // widths and heights given here replace the ones measured when attaching.
  void EnableRowSelection(bool enabled);
  void EnablePlaceholder(bool enabled);
  void SetHeaderHeight(int height) { m_headerHeight = height; }
  void SetRowHeaderWidth(int width);
  void SetRowHeight(int height) { m_rowHeight = height; }
  int RowHeaderWidth() const { return m_rowHeaderWidth; }
  int HeaderHeight() const { return m_headerHeight; }
  void SetRowHasData(std::function<bool(CCellGridCtrl&, int)> callback) { m_rowHasData = std::move(callback); }

  void SelectRow(int row, bool makeFocus, bool force);
  void DeselectRow(int row);
  void ClearRowSelection();
  void SetFocusRow(int row);
  void SelectRowRange(int first, int last, int focus, bool keepOthers);
  void SelectAllRows();
  void DeleteSelectedRows();
  bool IsRowSelected(int row) const { return m_rowSelection && m_selected.count(row) != 0; }
  std::vector<int> SelectedRows() const { return {m_selected.begin(), m_selected.end()}; }
  // The placeholder row's index, -1 when there is none.
  int FindPlaceholderRow() const;
  int PlaceholderRow() const { return m_placeholderRow; }
  void AddPlaceholderRow();
  bool RowHasData(int row);
  int HotRow() const { return m_hotRow; }
  // The corner cell's and each row's header: 0 normal, 1 hot, 2 pressed or selected.
  static void DrawRowHeader(HDC dc, const RECT& rect, int state);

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

  // The layer: answers TRUE when it consumed the message.
  BOOL LayerMessage(UINT msg, WPARAM wp, LPARAM lp, LRESULT& result);
  BOOL HeaderMessage(UINT msg, WPARAM wp, LPARAM lp, LRESULT& result);
  bool LayerKey(WPARAM key, LPARAM lp);
  bool LayerButtonDown(WPARAM keys, LPARAM lp);
  void LayerMouseMove(WPARAM keys, LPARAM lp);
  void SetListState(int row, UINT state);
  void ClearListSelection();
  void InvalidateRowHeader(int row);
  void RepaintRow(int row);
  int HScroll() const;
  void PaintRowHeader(HDC dc, int row);
  void PaintCorner(HDC dc);
  void OnRowDeleted(int row, LPARAM record);
  void AfterValueChanged();
  CGridCell* AskNewRowCell(int row, int column);
  // Tells the parent when the selected set differs at the end of the outermost
  // handler that may change it.
  class CSelectionWatch;
  friend class CSelectionWatch;

  std::vector<std::unique_ptr<Row>> m_rows;
  int m_columns = 0;
  int m_row = -1, m_column = -1;
  int m_editRow = -1, m_editColumn = -1;
  HWND m_editor = nullptr;
  DWORD m_behaviour = 0;
  std::set<int> m_locked;
  CellDrawContext m_context;
  CFont m_font;
  CPen m_pen;
  int m_headerHeight = 30;
  int m_rowHeight = 20;  // without the one-pixel grid line

  ::CContainedWindow m_headerWindow;
  bool m_rowSelection = true;
  bool m_placeholder = false;
  int m_rowHeaderWidth = 30;
  bool m_rowHeaderWidthSet = false;
  std::set<int> m_selected;
  static constexpr int kNone = 0x7FFFFFFF;
  static constexpr int kCorner = -1;
  int m_hotRow = kNone;
  int m_pressedRow = kNone;
  int m_placeholderRow = -1;
  std::function<bool(CCellGridCtrl&, int)> m_rowHasData;
  bool m_leaveTracking = false;
  bool m_columnTracking = false;
  bool m_tracked = false;
  bool m_settingState = false;
  int m_watchDepth = 0;
};

}  // namespace markers
