/*
 * Turns a list view into a grid of cell objects with in-place editors and painted row headers at
 * the left. The list keeps the row order, and a row's item data points to the record owning its
 * cells. Messages meet LayerMessage first (row headers, row selection, placeholder row) and go on
 * to the cell handling only when it lets them. SendMessageW to the grid's own window passes that
 * layer too, while DefWindowProc reaches the list directly, with coordinates lacking the
 * row-header shift. The list's focus row, the current cell (m_row, m_column) and the row set
 * m_selected are three separate states.
 */
#include "programs/KelvoAdmin/markers/cell-grid.h"

#include <algorithm>

#include "platform/ui/dialog/dialogs.h"
#include "platform/ui/gdi/wingdi.h"

namespace markers {
namespace {

constexpr UINT kNextDlgCtl = 0x0028;  // WM_NEXTDLGCTL

// The 0x8000 bit says the key is down; the low bit is only its toggle state, so it is masked out.
bool KeyDown(int key) { return (::GetKeyState(key) & 0x8000) != 0; }

}  // namespace

// The windows can outlive this object, so both subclassings are undone here; otherwise the next
// message would be sent into a destroyed object. The editor goes first, while its parent grid
// still answers.
CCellGridCtrl::~CCellGridCtrl() {
  if (m_editor != nullptr && ::IsWindow(m_editor)) ::DestroyWindow(m_editor);
  if (m_headerWindow.m_hWnd != nullptr) m_headerWindow.UnsubclassWindow();
  if (m_hWnd != nullptr) UnsubclassWindow();
}

// The header is measured before the list is hooked and hooked last, once the row height is known.
// A list without a header is accepted: it keeps the preset header height and row-header width.
BOOL CCellGridCtrl::SubclassWindow(HWND list) {
  ::SetWindowLongW(list, GWL_STYLE, ::GetWindowLongW(list, GWL_STYLE) | WS_CLIPCHILDREN);
  HWND header = reinterpret_cast<HWND>(::SendMessageW(list, LVM_GETHEADER, 0, 0));
  if (header != nullptr) {
    RECT r{};
    if (::GetWindowRect(header, &r)) m_headerHeight = r.bottom - r.top;
    // Row headers are as wide as the column header is high, which makes the corner square, unless
    // SetRowHeaderWidth was called before.
    if (!m_rowHeaderWidthSet) m_rowHeaderWidth = m_headerHeight;
  }
  if (!CMessageMapWindow::SubclassWindow(list)) return FALSE;
  const auto ex = static_cast<DWORD>(::SendMessageW(list, LVM_GETEXTENDEDLISTVIEWSTYLE, 0, 0));
  ::SendMessageW(list, LVM_SETEXTENDEDLISTVIEWSTYLE, LVS_EX_FULLROWSELECT, ex & ~LVS_EX_FULLROWSELECT);
  UpdateColours();
  // The row height in the grid's own font, measured on a probe row the layer
  // does not see (its notifications come back while the guard is on).
  m_settingState = true;
  LVITEMW probe{};
  probe.mask = LVIF_TEXT;
  // An index past the end makes the list append the probe, so existing rows keep their numbers.
  // Going through DefWindowProc for the insertion, the measurement and the deletion also keeps the
  // placeholder logic and the row-header shift out of it.
  probe.iItem = 0x7FFFFFFF;
  probe.pszText = const_cast<wchar_t*>(L"");
  const auto at = DefWindowProc(LVM_INSERTITEMW, 0, reinterpret_cast<LPARAM>(&probe));
  if (at >= 0) {
    RECT bounds{LVIR_BOUNDS, 0, 0, 0};
    if (DefWindowProc(LVM_GETITEMRECT, static_cast<WPARAM>(at), reinterpret_cast<LPARAM>(&bounds))) {
      m_rowHeight = std::max<int>(1, bounds.bottom - bounds.top - 1);  // less the grid line
    }
    DefWindowProc(LVM_DELETEITEM, static_cast<WPARAM>(at), 0);
  }
  m_settingState = false;
  if (header != nullptr) {
    m_headerWindow.SubclassWindow(header);
    ::SendMessageW(list, WM_SIZE, 0, 0);  // the header moves over to its place right of the row headers
  }
  return TRUE;
}

// Runs at subclassing and again when system settings change. It refills m_context, from which the
// cells draw, so a new colour or font has to be set there to reach them.
void CCellGridCtrl::UpdateColours() {
  m_context.text = ::GetSysColor(COLOR_WINDOWTEXT);
  m_context.background = ::GetSysColor(COLOR_WINDOW);
  m_context.buttonFace = ::GetSysColor(COLOR_BTNFACE);
  m_context.highlightText = ::GetSysColor(COLOR_HIGHLIGHTTEXT);
  m_context.highlight = ::GetSysColor(COLOR_HIGHLIGHT);
  m_context.greyText = ::GetSysColor(COLOR_GRAYTEXT);
  m_context.gridLine = m_context.buttonFace;
  m_pen.Attach(::CreatePen(PS_SOLID, 1, m_context.gridLine));
  m_context.gridPen = m_pen;
  auto base = reinterpret_cast<HFONT>(::SendMessageW(GetParent(), WM_GETFONT, 0, 0));
  if (base == nullptr) base = static_cast<HFONT>(::GetStockObject(DEFAULT_GUI_FONT));
  // The font is copied through its description, so the grid owns its own handle and does not
  // depend on the life of the parent's font.
  LOGFONTW description{};
  ::GetObjectW(base, sizeof description, &description);
  m_font.Attach(::CreateFontIndirectW(&description));
  m_context.font = m_font;
  SendMessage(WM_SETFONT, reinterpret_cast<WPARAM>(m_font.Get()), TRUE);
  HDC dc = ::GetDC(m_hWnd);
  HGDIOBJ old = ::SelectObject(dc, m_font);
  ::GetTextMetricsW(dc, &m_context.metrics);
  ::SelectObject(dc, old);
  ::ReleaseDC(m_hWnd, dc);
}

// The record travels in the item's lParam, so it stays with its row when insertions and deletions
// shift the row numbers. Returns null for a negative row, for a row past the end and before the
// window is attached.
CCellGridCtrl::Row* CCellGridCtrl::RowAt(int row) const {
  if (row < 0 || m_hWnd == nullptr) return nullptr;
  LVITEMW item{};
  item.mask = LVIF_PARAM;
  item.iItem = row;
  if (!::SendMessageW(m_hWnd, LVM_GETITEMW, 0, reinterpret_cast<LPARAM>(&item))) return nullptr;
  return reinterpret_cast<Row*>(item.lParam);
}

int CCellGridCtrl::RowCount() const { return static_cast<int>(::SendMessageW(m_hWnd, LVM_GETITEMCOUNT, 0, 0)); }

// Takes ownership of first, which may be null, and keeps it even on failure: a refused insertion
// deletes the cell and the record and returns -1. A negative row appends.
int CCellGridCtrl::InsertRow(int row, CGridCell* first, LONG_PTR tag) {
  std::unique_ptr<CGridCell> owned(first);
  // The column count is read from the header while it is still 0 and kept afterwards, so the
  // columns must be in place before the first row; a column added later gets no slot in the
  // records.
  if (m_columns == 0) {
    HWND header = reinterpret_cast<HWND>(::SendMessageW(m_hWnd, LVM_GETHEADER, 0, 0));
    m_columns = std::max(1, static_cast<int>(::SendMessageW(header, HDM_GETITEMCOUNT, 0, 0)));
  }
  auto record = std::make_unique<Row>();
  record->cells.resize(static_cast<std::size_t>(m_columns));
  LVITEMW item{};
  item.mask = LVIF_TEXT | LVIF_PARAM;
  item.iItem = row < 0 ? RowCount() : row;
  item.pszText = const_cast<wchar_t*>(first != nullptr ? first->Name().c_str() : L"");
  // The list gets the record's address before m_rows owns it and while its cells are still null.
  // Handlers that run during the insertion therefore see a row whose GetCell gives null, which
  // they have to accept.
  item.lParam = reinterpret_cast<LPARAM>(record.get());
  const auto at = static_cast<int>(::SendMessageW(m_hWnd, LVM_INSERTITEMW, 0, reinterpret_cast<LPARAM>(&item)));
  if (at < 0) return -1;
  if (first != nullptr) {
    first->SetItemData(tag);
    first->SetOwner(m_hWnd);
  }
  record->cells[0] = std::move(owned);
  m_rows.push_back(std::move(record));
  return at;
}

// Owns the cell from the first line on: with a bad row or column the new cell is deleted, and on
// success the cell that held the place before is. Pointers to the replaced cell are dead after the
// call.
void CCellGridCtrl::SetCell(int row, int column, CGridCell* cell) {
  std::unique_ptr<CGridCell> owned(cell);
  Row* record = RowAt(row);
  if (record == nullptr || column < 0 || column >= static_cast<int>(record->cells.size())) return;
  if (cell != nullptr) cell->SetOwner(m_hWnd);
  record->cells[static_cast<std::size_t>(column)] = std::move(owned);
  LVITEMW item{};
  item.iSubItem = column;
  item.pszText = const_cast<wchar_t*>(L"");
  ::SendMessageW(m_hWnd, LVM_SETITEMTEXTW, static_cast<WPARAM>(row), reinterpret_cast<LPARAM>(&item));
}

CGridCell* CCellGridCtrl::GetCell(int row, int column) const {
  Row* record = RowAt(row);
  if (record == nullptr || column < 0 || column >= static_cast<int>(record->cells.size())) return nullptr;
  return record->cells[static_cast<std::size_t>(column)].get();
}

// Finds a cell's present place by its address, since cells do not know their row. The edited row
// is tried first because it is the likeliest answer; otherwise the rows are searched from the top.
// Returns -1, with column untouched, when no row holds the cell.
int CCellGridCtrl::FindCell(const CGridCell* cell, int* column) const {
  const auto search = [&](int row) {
    Row* record = RowAt(row);
    if (record == nullptr) return false;
    for (std::size_t c = 0; c < record->cells.size(); ++c) {
      if (record->cells[c].get() == cell) {
        if (column != nullptr) *column = static_cast<int>(c);
        return true;
      }
    }
    return false;
  };
  if (m_editRow >= 0 && search(m_editRow)) return m_editRow;
  for (int row = 0, n = RowCount(); row < n; ++row) {
    if (search(row)) return row;
  }
  return -1;
}

// The result is in client coordinates right of the row headers, because the messages sent here
// pass through LayerMessage, which adds m_rowHeaderWidth.
bool CCellGridCtrl::GetCellRect(int row, int column, RECT* rect) const {
  if (rect == nullptr || row < 0 || column < 0) return false;
  if (column > 0) {
    *rect = RECT{LVIR_BOUNDS, column, 0, 0};
    return ::SendMessageW(m_hWnd, LVM_GETSUBITEMRECT, static_cast<WPARAM>(row), reinterpret_cast<LPARAM>(rect)) != 0;
  }
  *rect = RECT{LVIR_BOUNDS, 0, 0, 0};
  if (!::SendMessageW(m_hWnd, LVM_GETITEMRECT, static_cast<WPARAM>(row), reinterpret_cast<LPARAM>(rect))) return false;
  // For column 0 the list reports the whole row, so the right edge is cut at the left of column 1.
  // With row headers of 20 and columns of 100 and 150, 20..270 becomes 20..120.
  if (m_columns > 1) {
    RECT next{LVIR_BOUNDS, 1, 0, 0};
    if (::SendMessageW(m_hWnd, LVM_GETSUBITEMRECT, static_cast<WPARAM>(row), reinterpret_cast<LPARAM>(&next))) {
      rect->right = next.left;
    }
  }
  return true;
}

// Repaints the whole row and not just the cell, so a changed current column is covered by one
// call. Negative positions, as left when there is no current cell, are ignored.
void CCellGridCtrl::InvalidateCell(int row, int column) {
  if (row < 0 || column < 0) return;
  if (m_editor != nullptr && row == m_editRow && column == m_editColumn) {
    ::ShowWindow(m_editor, SW_SHOWNA);
    ::InvalidateRect(m_editor, nullptr, TRUE);
  }
  RECT bounds{LVIR_BOUNDS, 0, 0, 0};
  if (::SendMessageW(m_hWnd, LVM_GETITEMRECT, static_cast<WPARAM>(row), reinterpret_cast<LPARAM>(&bounds))) {
    ::InvalidateRect(m_hWnd, &bounds, FALSE);
  }
}

// The selected row wins over the one that only has the focus. The list holds this single row; the
// set of rows picked through the row headers is in m_selected and does not show up here.
int CCellGridCtrl::GetFocusRow() const {
  const auto selected = static_cast<int>(::SendMessageW(m_hWnd, LVM_GETNEXTITEM, static_cast<WPARAM>(-1), LVNI_SELECTED));
  if (selected >= 0) return selected;
  return static_cast<int>(::SendMessageW(m_hWnd, LVM_GETNEXTITEM, static_cast<WPARAM>(-1), LVNI_FOCUSED));
}

// Rows are m_rowHeight + 1 pixels apart, the extra one being the grid line. With a row height of
// 17, a header of 24 and row 2 on top, y = 60 gives (60 + 36 - 24) / 18 = row 4. The result can
// lie past the last row, so callers check or clamp it.
int CCellGridCtrl::RowFromY(int y) const {
  const auto top = static_cast<int>(::SendMessageW(m_hWnd, LVM_GETTOPINDEX, 0, 0));
  return (y + top * (m_rowHeight + 1) - m_headerHeight) / (m_rowHeight + 1);
}

// Sent and not posted, so the parent's answer is at hand when this returns. For GRN_CELLCLICKING
// and GRN_VALUECHANGING a nonzero answer is a refusal.
LRESULT CCellGridCtrl::Notify(int code, CGridCell* cell) {
  NMGRIDCELL record{};
  record.hdr.hwndFrom = m_hWnd;
  record.hdr.idFrom = static_cast<UINT_PTR>(GetDlgCtrlID());
  record.hdr.code = static_cast<UINT>(code);
  record.cell = cell;
  return ::SendMessageW(GetParent(), WM_NOTIFY, record.hdr.idFrom, reinterpret_cast<LPARAM>(&record));
}

// Editing works on the focus row alone: the row selection is dropped and the focus row moved
// before anything is checked. Any earlier editor is closed too, even when this call then returns
// false for a missing or disabled cell.
bool CCellGridCtrl::BeginEdit(CGridCell* cell, int row, int column) {
  ClearRowSelection();
  if (row != GetFocusRow()) SetFocusRow(row);
  EndEdit();
  if (cell == nullptr || row < 0 || column < 0 || row != GetFocusRow() || !cell->IsEnabled()) return false;
  RECT rect{};
  if (!GetCellRect(row, column, &rect)) return false;
  // One pixel is left free at the right and the bottom, where PaintCell draws the grid lines.
  rect.right -= 1;
  rect.bottom -= 1;
  HWND editor = cell->CreateEditor(m_hWnd, rect);
  if (editor == nullptr) return false;
  ::ShowWindow(editor, SW_SHOW);
  ::SetFocus(editor);
  m_editor = editor;
  m_editRow = row;
  m_editColumn = column;
  return true;
}

// Safe to reach from inside a commit message: the close is posted, so the editor window still
// exists while its own message is being handled.
void CCellGridCtrl::EndEdit() {
  if (m_editor != nullptr && ::IsWindow(m_editor)) {
    HWND focus = ::GetFocus();
    // The focus is moved while m_editRow and m_editColumn still name the cell, so a commit that an
    // editor sends on losing the focus finds its target. A focus outside the grid is left alone.
    if (focus == m_hWnd || (focus != nullptr && ::IsChild(m_hWnd, focus))) ::SetFocus(m_hWnd);
    ::PostMessageW(m_editor, WM_CLOSE, 0, 0);
  }
  m_editor = nullptr;
  m_editRow = m_editColumn = -1;
}

// Repaints before and after the change: the first call clears the frame at the old cell, the
// second draws it at the new one.
void CCellGridCtrl::SetCurrent(int row, int column) {
  InvalidateCell(m_row, m_column);
  m_row = row;
  m_column = column;
  InvalidateCell(m_row, m_column);
}

// Answers each paint stage with the next one it needs: the row header is drawn before a row's
// cells, each cell replaces the list's own drawing, and the corner comes last, on top of whatever
// the rows have painted there.
LRESULT CCellGridCtrl::OnCustomDraw(NMLVCUSTOMDRAW* draw) {
  switch (draw->nmcd.dwDrawStage) {
    case CDDS_PREPAINT:
      return CDRF_NOTIFYITEMDRAW | CDRF_NOTIFYPOSTPAINT;
    case CDDS_ITEMPREPAINT:
      PaintRowHeader(draw->nmcd.hdc, static_cast<int>(draw->nmcd.dwItemSpec));
      return CDRF_NOTIFYSUBITEMDRAW;
    case CDDS_POSTPAINT:
      PaintCorner(draw->nmcd.hdc);
      return CDRF_DODEFAULT;
    case CDDS_ITEMPREPAINT | CDDS_SUBITEM:
      PaintCell(draw->nmcd.hdc, static_cast<int>(draw->nmcd.dwItemSpec), draw->iSubItem, draw->nmcd.uItemState);
      return CDRF_SKIPDEFAULT;
    default:
      return CDRF_DODEFAULT;
  }
}

void CCellGridCtrl::PaintCell(HDC dc, int row, int column, UINT itemState) {
  CGridCell* cell = GetCell(row, column);
  if (cell == nullptr) return;
  RECT bounds{};
  if (!GetCellRect(row, column, &bounds)) return;
  // The cells of selected rows: white on the highlight colour.
  CellDrawContext context = m_context;
  const bool rowSelected = IsRowSelected(row);
  // The bit is set in a local copy of the context, so the next unselected cell does not inherit
  // it.
  if (rowSelected) context.state |= 1;
  // Selection is tested before the enabled state, so a selected row keeps its highlight in a
  // disabled grid; the other rows turn to the button face.
  const CBrush brush(::CreateSolidBrush(rowSelected ? context.highlight
                                                    : (IsWindowEnabled() ? context.background : context.buttonFace)));
  ::FillRect(dc, &bounds, brush);
  HGDIOBJ oldFont = ::SelectObject(dc, m_font);
  ::SetTextColor(dc, rowSelected ? context.highlightText : context.text);
  cell->DrawValue(dc, bounds, context);
  ::SelectObject(dc, oldFont);
  if ((m_behaviour & kGridNoLines) == 0) {
    HGDIOBJ oldPen = ::SelectObject(dc, m_pen);
    ::MoveToEx(dc, bounds.left, bounds.bottom - 1, nullptr);
    ::LineTo(dc, bounds.right - 1, bounds.bottom - 1);
    ::LineTo(dc, bounds.right - 1, bounds.top - 1);
    ::SelectObject(dc, oldPen);
  }
  const bool focused = ::GetFocus() == m_hWnd || (GetStyle() & LVS_SHOWSELALWAYS) != 0;
  // Only the current cell gets the two-pixel frame, and only while the grid itself has the focus
  // or the list is set to keep showing its selection. It is grey when the row is selected but not
  // focused.
  if (focused && (itemState & CDIS_SELECTED) != 0 && row == m_row && column == m_column) {
    const CBrush frame(::CreateSolidBrush((itemState & CDIS_FOCUS) != 0 ? context.highlight : context.greyText));
    RECT r = bounds;
    for (int i = 0; i < 2; ++i) {
      ::FrameRect(dc, &r, frame);
      ::InflateRect(&r, -1, -1);
    }
  }
  if (m_editor != nullptr && row == m_editRow && column == m_editColumn) {
    ::ShowWindow(m_editor, SW_SHOWNA);
    ::InvalidateRect(m_editor, nullptr, TRUE);
  }
}

LRESULT CCellGridCtrl::OnClick(UINT msg, WPARAM wp, LPARAM lp) {
  InvalidateCell(m_row, m_column);
  LVHITTESTINFO hit{};
  hit.pt = POINT{static_cast<SHORT>(LOWORD(lp)), static_cast<SHORT>(HIWORD(lp))};
  ::SendMessageW(m_hWnd, LVM_SUBITEMHITTEST, 0, reinterpret_cast<LPARAM>(&hit));
  const int oldRow = m_row, oldColumn = m_column;
  // Set before the list handles the click, because the list's selection change comes back as
  // LVN_ITEMCHANGED in the middle of that call and reports the cell at m_column to the parent.
  m_column = hit.iItem >= 0 ? hit.iSubItem : m_column;
  // The list's own handling knows nothing of the row headers: it gets the
  // point where its columns are.
  const LRESULT result =
      DefWindowProc(msg, wp, MAKELPARAM(static_cast<SHORT>(LOWORD(lp)) - m_rowHeaderWidth, HIWORD(lp)));
  // A click outside the rows leaves the grid with no current cell, which the parent hears as a
  // null cell.
  if (hit.iItem < 0) {
    EndEdit();
    InvalidateCell(oldRow, oldColumn);
    m_row = m_column = -1;
    Notify(GRN_CURCELLCHANGED, nullptr);
    return result;
  }
  CGridCell* cell = GetCell(hit.iItem, hit.iSubItem);
  if (cell == nullptr) return 0;
  // When the parent refuses, the cell is not activated and no editor is opened.
  if (Notify(GRN_CELLCLICKING, cell) != 0) return result;
  cell->Activate(kCellClicked, static_cast<LPARAM>(::GetMessagePos()));
  m_row = hit.iItem;
  m_column = hit.iSubItem;
  LVITEMW state{};
  state.stateMask = LVIS_FOCUSED | LVIS_SELECTED;
  state.state = LVIS_FOCUSED | LVIS_SELECTED;
  ::SendMessageW(m_hWnd, LVM_SETITEMSTATE, static_cast<WPARAM>(m_row), reinterpret_cast<LPARAM>(&state));
  if (m_row != oldRow || m_column != oldColumn) Notify(GRN_CURCELLCHANGED, cell);
  // The first click on a cell only makes it current, the second one edits it: with (2,1) current,
  // a click on (2,1) opens the editor and a click on (3,1) just moves there. kGridClickEdits opens
  // it at once. The comparison uses the place from before the list handled the click.
  if ((m_row == oldRow && m_column == oldColumn) || (m_behaviour & kGridClickEdits) != 0) {
    cell->Activate(BeginEdit(cell, m_row, m_column) ? kCellEditorOpened : kCellCurrent, 0);
  } else {
    EndEdit();
  }
  InvalidateCell(m_row, m_column);
  return result;
}

// The cell is activated whether or not an editor could be opened, so a cell without one still
// reacts to the key.
void CCellGridCtrl::ActivateCurrent(int action, WPARAM key) {
  CGridCell* cell = GetCell(m_row, m_column);
  if (cell == nullptr) return;
  BeginEdit(cell, m_row, m_column);
  cell->Activate(action, 0);
  // OnKeyDown reports this key as handled, so the list never sees it and sends no LVN_KEYDOWN of
  // its own; the parent gets an equivalent one from here.
  NMLVKEYDOWN down{};
  down.hdr.hwndFrom = m_hWnd;
  down.hdr.idFrom = static_cast<UINT_PTR>(GetDlgCtrlID());
  down.hdr.code = static_cast<UINT>(LVN_KEYDOWN);
  down.wVKey = static_cast<WORD>(key);
  ::SendMessageW(GetParent(), WM_NOTIFY, down.hdr.idFrom, reinterpret_cast<LPARAM>(&down));
  InvalidateCell(m_row, m_column);
}

// Sets consumed only when the neighbour is locked: the cell then stays where it is, without
// jumping over the locked column, and the list does not get the key. After a move, or at the first
// or last column, the key goes on to the list.
void CCellGridCtrl::MoveColumn(int step, bool& consumed) {
  EndEdit();
  consumed = false;
  if (m_row < 0 || m_column < 0) return;
  const int next = m_column + step;
  if (next < 0 || next >= m_columns) return;
  if (IsColumnLocked(next)) {
    consumed = true;
    return;
  }
  SetCurrent(m_row, next);
  Notify(GRN_CURCELLCHANGED, GetCell(m_row, m_column));
}

// Since the grid asks for all keys in WM_GETDLGCODE, the dialog manager does not act on Tab, Enter
// or Escape here. Their usual dialog meaning has to be reproduced in this switch. True means that
// the list must not see the key.
bool CCellGridCtrl::OnKeyDown(WPARAM key) {
  bool consumed = true;
  switch (key) {
    case VK_TAB:
      if ((m_behaviour & kGridTabMoves) != 0) {
        ::SendMessageW(m_hWnd, UM_CELL_NAVKEY, VK_RIGHT, 0);
      } else {
        ::PostMessageW(GetParent(), kNextDlgCtl, KeyDown(VK_SHIFT) ? 1 : 0, 0);
      }
      return true;
    case VK_RETURN: {
      const auto id = static_cast<DWORD>(::SendMessageW(GetParent(), DM_GETDEFID, 0, 0));
      if (HIWORD(id) == DC_HASDEFID || LOWORD(id) != 0) {
        ::SendMessageW(GetParent(), WM_COMMAND, LOWORD(id), 0);
      }
      ActivateCurrent(kCellEnter, key);
      return true;
    }
    case VK_F2:
      ActivateCurrent(kCellF2, key);
      return true;
    case VK_SPACE:
      ActivateCurrent(kCellEditorOpened, key);
      return true;
    case VK_ESCAPE:
      ::SendMessageW(GetParent(), WM_COMMAND, IDCANCEL, reinterpret_cast<LPARAM>(m_hWnd));
      return false;
    case VK_LEFT:
    case VK_RIGHT:
      MoveColumn(key == VK_LEFT ? -1 : 1, consumed);
      return consumed;
    default:
      return false;
  }
}

// Map 1 carries the header's messages, the other map the list's own. The layer must come first: it
// decides whether a key or click is meant for rows before the cells can open an editor for it.
BOOL CCellGridCtrl::ProcessWindowMessage(HWND, UINT msg, WPARAM wp, LPARAM lp, LRESULT& result, DWORD mapId) {
  if (mapId == 1) return HeaderMessage(msg, wp, lp, result);
  if (LayerMessage(msg, wp, lp, result)) return TRUE;
  switch (msg) {
    case OCM__BASE + WM_NOTIFY: {
      auto* header = reinterpret_cast<NMHDR*>(lp);
      if (header->code == static_cast<UINT>(NM_CUSTOMDRAW)) {
        result = OnCustomDraw(reinterpret_cast<NMLVCUSTOMDRAW*>(lp));
        return TRUE;
      }
      if (header->code == static_cast<UINT>(LVN_ITEMCHANGED)) {
        const auto* change = reinterpret_cast<NMLISTVIEW*>(lp);
        // Only a change from unselected to selected counts. SetFocusRow's guarded changes are
        // skipped by the layer but do arrive here, which is how the current cell follows the focus
        // row.
        if (change->iItem >= 0 && (change->uNewState & LVIS_SELECTED) != 0 &&
            (change->uOldState & LVIS_SELECTED) == 0) {
          InvalidateCell(m_row, m_column);
          m_row = change->iItem;
          // With no column chosen yet the search starts at 0 and passes over locked ones: if
          // column 0 is locked, column 1 becomes current.
          if (m_column < 0) m_column = 0;
          while (m_column < m_columns && IsColumnLocked(m_column)) ++m_column;
          InvalidateCell(m_row, m_column);
          Notify(GRN_CURCELLCHANGED, GetCell(m_row, m_column));
        }
      }
      return FALSE;
    }
    case WM_LBUTTONDOWN:
    case WM_LBUTTONDBLCLK:
      result = OnClick(msg, wp, lp);
      return TRUE;
    case WM_KEYDOWN:
      if (OnKeyDown(wp)) {
        result = 0;
        return TRUE;
      }
      // The list moves the row itself, so only the editor has to be closed before it does.
      if (wp == VK_UP || wp == VK_DOWN) EndEdit();
      return FALSE;
    case WM_CHAR:
      // Codes up to 31 are control characters such as Backspace and Enter and start no edit. A
      // printable character opens the editor and is passed on to it, so the first letter typed is
      // not lost.
      if (wp > 31 && wp != VK_SPACE) {
        CGridCell* cell = GetCell(m_row, m_column);
        if (cell == nullptr) return FALSE;
        if (BeginEdit(cell, m_row, m_column)) {
          cell->Activate(kCellEditorOpened, 0);
          ::SendMessageW(m_editor, WM_CHAR, wp, 1);
        }
        InvalidateCell(m_row, m_column);
        result = 0;
        return TRUE;
      }
      if (wp == VK_SPACE) {
        result = 0;  // Space acted on key down
        return TRUE;
      }
      return FALSE;
    case WM_GETDLGCODE:
      result = DLGC_WANTARROWS | DLGC_WANTCHARS | DLGC_WANTALLKEYS;
      return TRUE;
    // lp is the editor's window; wp of 0 means the edit is over, any other value commits and
    // leaves the editor open. A refusal by the parent keeps the old value, but with wp 0 the
    // editor closes all the same.
    case UM_CELL_COMMIT: {
      CGridCell* cell = GetCell(m_editRow, m_editColumn);
      if (!::IsWindow(reinterpret_cast<HWND>(lp)) || cell == nullptr) return TRUE;
      if (Notify(GRN_VALUECHANGING, cell) == 0) {
        cell->SetValueFromEditor(reinterpret_cast<HWND>(lp));
        Notify(GRN_VALUECHANGED, cell);
        AfterValueChanged();
      }
      if (wp == 0) {
        // Has to precede EndEdit, which resets the edit position to -1.
        InvalidateCell(m_editRow, m_editColumn);
        EndEdit();
      }
      result = 0;
      return TRUE;
    }
    // Closes the editor without touching the cell's value, so the parent hears of no change.
    case UM_CELL_CANCEL:
      if (::IsWindow(reinterpret_cast<HWND>(lp)) && GetCell(m_editRow, m_editColumn) != nullptr) {
        InvalidateCell(m_editRow, m_editColumn);
        EndEdit();
      }
      result = 0;
      return TRUE;
    // A value set without an editor: wp points to the new value and lp to the cell. The sender
    // gets 1 when the parent refused. The message carries no position, so the cell is looked up
    // afterwards to repaint it.
    case UM_CELL_VALUE: {
      auto* value = reinterpret_cast<VARIANT*>(wp);
      auto* cell = reinterpret_cast<CGridCell*>(lp);
      result = 0;
      if (value == nullptr || cell == nullptr) return TRUE;
      // The parent decides first; the cell changes only when it agrees.
      if (Notify(GRN_VALUECHANGING, cell) != 0) {
        result = 1;
      } else {
        cell->SetValue(*value);
        Notify(GRN_VALUECHANGED, cell);
        AfterValueChanged();
      }
      int column = -1;
      const int row = FindCell(cell, &column);
      InvalidateCell(row, column);
      return TRUE;
    }
    // Navigation keys sent to the grid as a message, with Tab counting as Right. LayerKey has
    // already seen the key, so this runs only if no row selection claimed it.
    case UM_CELL_NAVKEY: {
      result = 0;
      if ((m_behaviour & kGridIgnoreEditorNav) != 0) return TRUE;
      WPARAM key = wp == VK_TAB ? VK_RIGHT : wp;
      if (key == VK_LEFT || key == VK_RIGHT) {
        bool consumed = false;
        MoveColumn(key == VK_LEFT ? -1 : 1, consumed);
      } else if (key == VK_UP || key == VK_DOWN) {
        EndEdit();
        const int next = GetFocusRow() + (key == VK_UP ? -1 : 1);
        if (next >= 0 && next < RowCount()) {
          // Item -1 applies the change to the whole list, so no earlier row stays selected. These
          // two messages run without the guard, so the layer drops its row selection as it does
          // for a user's click.
          LVITEMW none{};
          none.stateMask = LVIS_SELECTED;
          ::SendMessageW(m_hWnd, LVM_SETITEMSTATE, static_cast<WPARAM>(-1), reinterpret_cast<LPARAM>(&none));
          LVITEMW state{};
          state.stateMask = state.state = LVIS_SELECTED | LVIS_FOCUSED;
          ::SendMessageW(m_hWnd, LVM_SETITEMSTATE, static_cast<WPARAM>(next), reinterpret_cast<LPARAM>(&state));
          ::SendMessageW(m_hWnd, LVM_ENSUREVISIBLE, static_cast<WPARAM>(next), FALSE);
        }
      }
      return TRUE;
    }
    case WM_HSCROLL:
    case WM_VSCROLL:
    case WM_MOUSEWHEEL:
      // Scrolling moves the list's pixels, but the row headers are painted by the grid and the
      // editor is a window of its own. So the grid is repainted in full and the editor closed.
      result = DefWindowProc(msg, wp, lp);
      ::InvalidateRect(m_hWnd, nullptr, FALSE);
      EndEdit();
      return TRUE;
    case WM_WININICHANGE:
      UpdateColours();
      return FALSE;
    default:
      return FALSE;
  }
}


// ---- The row-header layer ----

class CCellGridCtrl::CSelectionWatch {
 public:
  // Put at the top of an operation that may change m_selected in several steps. Watches nest, and
  // only the outermost notifies, so the parent hears once per operation.
  explicit CSelectionWatch(CCellGridCtrl& grid) : m_grid(grid), m_before(grid.m_selected) { ++m_grid.m_watchDepth; }
  ~CSelectionWatch() {
    // Whole sets are compared, so a detour sends nothing: rows 1 and 2 cleared and then selected
    // again leave the set equal to m_before.
    if (--m_grid.m_watchDepth == 0 && m_grid.m_hWnd != nullptr && m_before != m_grid.m_selected) {
      m_grid.Notify(GRN_ROWSELCHANGED, nullptr);
    }
  }
  CSelectionWatch(const CSelectionWatch&) = delete;
  CSelectionWatch& operator=(const CSelectionWatch&) = delete;

 private:
  CCellGridCtrl& m_grid;
  std::set<int> m_before;
};

void CCellGridCtrl::EnableRowSelection(bool enabled) {
  // Row headers are repainted before the set is emptied, as it names the rows to repaint. After
  // this m_selected stays empty until selection is enabled again. No GRN_ROWSELCHANGED is sent.
  if (!enabled) {
    for (const int row : m_selected) InvalidateRowHeader(row);
    m_selected.clear();
  }
  m_rowSelection = enabled;
}

// Without a window only the setting is stored. Switching off removes no row; switching on again
// looks for a row still carrying the tag before adding one, so there are not two.
void CCellGridCtrl::EnablePlaceholder(bool enabled) {
  m_placeholder = enabled;
  if (m_hWnd == nullptr) return;
  m_placeholderRow = FindPlaceholderRow();
  if (enabled && m_placeholderRow < 0) AddPlaceholderRow();
}

// A negative width counts as 0, and at 0 no row headers are painted. WM_SIZE makes the list lay
// out its header again, which HeaderMessage then moves to the new width.
void CCellGridCtrl::SetRowHeaderWidth(int width) {
  m_rowHeaderWidth = std::max(0, width);
  m_rowHeaderWidthSet = true;
  if (m_hWnd != nullptr) {
    SendMessage(WM_SIZE, 0, 0);
    ::InvalidateRect(m_hWnd, nullptr, TRUE);
  }
}

void CCellGridCtrl::SetListState(int row, UINT state) {
  // The list's notification still comes back through the parent, and the guard stops the layer
  // from treating it as a user's choice and clearing m_selected. The former value is restored, not
  // false, so guarded calls can nest.
  const bool saved = std::exchange(m_settingState, true);
  LVITEMW item{};
  item.stateMask = LVIS_SELECTED | LVIS_FOCUSED;
  item.state = state;
  DefWindowProc(LVM_SETITEMSTATE, static_cast<WPARAM>(row), reinterpret_cast<LPARAM>(&item));
  m_settingState = saved;
}

void CCellGridCtrl::ClearListSelection() {
  // Every row the list itself holds selected loses that state.
  for (int row = static_cast<int>(DefWindowProc(LVM_GETNEXTITEM, static_cast<WPARAM>(-1), LVNI_SELECTED)); row >= 0;
       row = static_cast<int>(DefWindowProc(LVM_GETNEXTITEM, static_cast<WPARAM>(row), LVNI_SELECTED))) {
    LVITEMW item{};
    // Only the selected state is removed; the focus state stays, so GetFocusRow still finds the
    // row.
    item.stateMask = LVIS_SELECTED;
    const bool saved = std::exchange(m_settingState, true);
    DefWindowProc(LVM_SETITEMSTATE, static_cast<WPARAM>(row), reinterpret_cast<LPARAM>(&item));
    m_settingState = saved;
    RepaintRow(row);
  }
}

// Adds one row to the set and gives the grid the keyboard focus, even if the row was selected
// before. With force, an already selected row is processed again and becomes the focus row. Sends
// no notification itself; that is the business of a CSelectionWatch in the caller.
void CCellGridCtrl::SelectRow(int row, bool makeFocus, bool force) {
  if (!m_rowSelection || row < 0 || row >= RowCount()) return;
  ::SetFocus(m_hWnd);
  if (IsRowSelected(row) && !force) return;
  EndEdit();
  m_selected.insert(row);
  if (makeFocus || force) SetFocusRow(row);
  RepaintRow(row);
}

void CCellGridCtrl::DeselectRow(int row) {
  if (!m_rowSelection || m_selected.erase(row) == 0) return;
  RepaintRow(row);
}

void CCellGridCtrl::ClearRowSelection() {
  // DeselectRow erases nothing while selection is off, so the loop below relies on this test to
  // come to an end.
  if (!m_rowSelection) return;
  while (!m_selected.empty()) DeselectRow(*m_selected.begin());
}

// Keeps one row at most as the list's selected and focused row by taking both states from the old
// one. m_selected is not changed.
void CCellGridCtrl::SetFocusRow(int row) {
  if (row < 0 || row >= RowCount()) return;
  const int old = GetFocusRow();
  if (old == row) {
    // GetFocusRow may have answered from just one of the two states, so both are set again.
    SetListState(row, LVIS_SELECTED | LVIS_FOCUSED);
    return;
  }
  if (old >= 0) {
    SetListState(old, 0);
    RepaintRow(old);
  }
  SetListState(row, LVIS_SELECTED | LVIS_FOCUSED);
  RepaintRow(row);
}

void CCellGridCtrl::SelectRowRange(int first, int last, int focus, bool keepOthers) {
  CSelectionWatch watch(*this);
  EndEdit();
  if (first > last) std::swap(first, last);
  if (!keepOthers) {
    // A copy is walked because DeselectRow erases from m_selected. With rows 1, 3 and 6 selected
    // and a range of 2 to 4, rows 1 and 6 go, 3 stays untouched, and 2 and 4 are added.
    const std::vector<int> outside(m_selected.begin(), m_selected.end());
    for (const int row : outside) {
      if (row < first || row > last) DeselectRow(row);
    }
  }
  for (int row = first; row <= last; ++row) SelectRow(row, false, false);
  SetFocusRow(focus);
}

void CCellGridCtrl::SelectAllRows() {
  CSelectionWatch watch(*this);
  EndEdit();
  const int count = RowCount();
  for (int row = 0; row < count; ++row) SelectRow(row, true, false);
  // Rows selected already keep their place; the last row is the focus row all the same.
  if (m_rowSelection && count > 0) SetFocusRow(count - 1);
}

void CCellGridCtrl::DeleteSelectedRows() {
  if (!m_rowSelection || m_selected.empty()) return;
  CSelectionWatch watch(*this);
  EndEdit();
  SendMessage(WM_SETREDRAW, FALSE, 0);
  // Highest row first, so that the rows still to be deleted keep their numbers: of 1 and 3, row 3
  // goes first. A copy is needed since each deletion comes back to OnRowDeleted, which renumbers
  // m_selected.
  const std::vector<int> rows(m_selected.rbegin(), m_selected.rend());
  for (const int row : rows) DefWindowProc(LVM_DELETEITEM, static_cast<WPARAM>(row), 0);
  // The deletions went past the LVM_DELETEITEM handler, so the placeholder is looked up, and added
  // again if it was among them, just once here.
  m_placeholderRow = FindPlaceholderRow();
  if (m_placeholder && m_placeholderRow < 0) AddPlaceholderRow();
  const int count = RowCount();
  // rows.back() is the lowest deleted row, so the focus lands on what moved up into its place.
  // Deleting 1 and 3 of five rows leaves three, and min(1, 2) gives row 1.
  if (GetFocusRow() < 0 && count > 0) SetFocusRow(std::min(rows.back(), count - 1));
  SendMessage(WM_SETREDRAW, TRUE, 0);
  ::InvalidateRect(m_hWnd, nullptr, TRUE);
  ::UpdateWindow(m_hWnd);
}

// The placeholder is known by the tag in its first cell and not by its position. The search starts
// at the end, where AddPlaceholderRow puts it.
int CCellGridCtrl::FindPlaceholderRow() const {
  if (!m_placeholder || m_hWnd == nullptr) return -1;
  for (int row = RowCount() - 1; row >= 0; --row) {
    const CGridCell* first = GetCell(row, 0);
    if (first != nullptr && first->ItemData() == kPlaceholderTag) return row;
  }
  return -1;
}

// The parent may supply the cell by answering 0 with record.cell filled in; otherwise an empty
// edit cell is made. Whoever calls this owns the result. For column 0 the row is kNone, as the row
// does not exist yet.
CGridCell* CCellGridCtrl::AskNewRowCell(int row, int column) {
  NMGRIDNEWROWCELL record{};
  record.hdr.hwndFrom = m_hWnd;
  record.hdr.idFrom = static_cast<UINT_PTR>(GetDlgCtrlID());
  record.hdr.code = static_cast<UINT>(GRN_NEWROWCELL);
  record.row = row;
  record.column = column;
  const LRESULT answer = ::SendMessageW(GetParent(), WM_NOTIFY, record.hdr.idFrom, reinterpret_cast<LPARAM>(&record));
  if (answer == 0 && record.cell != nullptr) return record.cell;
  delete record.cell;  // a refusal keeps nothing it may have made
  return CreateEditCell(L"", L"", 0, 0);
}

void CCellGridCtrl::AddPlaceholderRow() {
  if (!m_placeholder || m_hWnd == nullptr) return;
  HWND header = reinterpret_cast<HWND>(DefWindowProc(LVM_GETHEADER, 0, 0));
  const int columns = static_cast<int>(::SendMessageW(header, HDM_GETITEMCOUNT, 0, 0));
  if (columns <= 0) return;
  m_placeholderRow = kNone;  // being built: the insertion below must not start another
  const int row = InsertRow(-1, AskNewRowCell(kNone, 0), kPlaceholderTag);
  m_placeholderRow = row;
  if (row < 0) return;
  // Column 0 came with the insertion; the rest can be asked for only now, when the row has a
  // number to give the parent.
  for (int column = 1; column < columns; ++column) SetCell(row, column, AskNewRowCell(row, column));
  RepaintRow(row);
}

// A predicate in m_rowHasData takes precedence. Without one, a row has data as soon as one of its
// cells displays a nonempty text.
bool CCellGridCtrl::RowHasData(int row) {
  if (m_rowHasData) return m_rowHasData(*this, row);
  for (int column = 0; column < m_columns; ++column) {
    const CGridCell* cell = GetCell(row, column);
    wchar_t text[260] = {};
    if (cell != nullptr && cell->GetDisplayText(text, 260) && text[0] != L'\0') return true;
  }
  return false;
}

// Once the user has filled something into the placeholder it becomes an ordinary row and a new
// placeholder is added. This happens only when that row has the focus, so a value set in another
// row has no effect here.
void CCellGridCtrl::AfterValueChanged() {
  if (!m_placeholder || m_placeholderRow < 0) return;
  const int focused = static_cast<int>(DefWindowProc(LVM_GETNEXTITEM, static_cast<WPARAM>(-1), LVNI_FOCUSED));
  if (focused != m_placeholderRow || !RowHasData(focused)) return;
  if (CGridCell* first = GetCell(focused, 0)) first->SetItemData(0);  // an ordinary row from now on
  AddPlaceholderRow();
}

// Runs on LVN_DELETEITEM, while the list still counts the row, and shifts the positions the grid
// keeps: current cell, edited cell and selected rows.
void CCellGridCtrl::OnRowDeleted(int row, LPARAM record) {
  // The grid's record of the row and its cells go with it.
  if (row == m_editRow) EndEdit();
  // Matched by address, because m_rows is in order of insertion and its indexes are not row
  // numbers.
  const auto at = std::find_if(m_rows.begin(), m_rows.end(),
                               [&](const std::unique_ptr<Row>& r) { return reinterpret_cast<LPARAM>(r.get()) == record; });
  if (at != m_rows.end()) m_rows.erase(at);
  if (m_row == row) m_row = -1;
  else if (m_row > row) --m_row;
  if (m_editRow > row) --m_editRow;
  // The rows below move up by one: so do their places in the selection.
  DeselectRow(row);
  std::set<int> moved;
  // With rows 1, 4 and 5 selected, deleting 4 first drops it and then moves 5 down, leaving 1 and
  // 4. A watch sees such a renumbering as a change.
  for (const int r : m_selected) moved.insert(r > row ? r - 1 : r);
  m_selected.swap(moved);
}

int CCellGridCtrl::HScroll() const {
  // The header sits at the row-header width less the horizontal scroll.
  if (m_headerWindow.m_hWnd == nullptr) return 0;
  RECT r{};
  ::GetWindowRect(m_headerWindow.m_hWnd, &r);
  ::MapWindowPoints(nullptr, m_hWnd, reinterpret_cast<POINT*>(&r), 2);
  // For example, row headers of 20 and a header whose left edge is at -30 mean a scroll of 50.
  return std::max(0, m_rowHeaderWidth - static_cast<int>(r.left));
}

// Accepts a row or kCorner and ignores kNone, so callers can pass the old hot or pressed value
// without checking it.
void CCellGridCtrl::InvalidateRowHeader(int row) {
  if (m_hWnd == nullptr || m_rowHeaderWidth <= 0 || row == kNone) return;
  const int scroll = HScroll();
  RECT r{-scroll, 0, m_rowHeaderWidth - scroll, m_headerHeight};
  if (row != kCorner) {
    RECT bounds{LVIR_BOUNDS, 0, 0, 0};
    if (!DefWindowProc(LVM_GETITEMRECT, static_cast<WPARAM>(row), reinterpret_cast<LPARAM>(&bounds))) return;
    r.top = bounds.top;
    r.bottom = bounds.bottom;
  }
  ::InvalidateRect(m_hWnd, &r, FALSE);
}

void CCellGridCtrl::RepaintRow(int row) {
  if (m_hWnd == nullptr || row < 0) return;
  RECT bounds{LVIR_BOUNDS, 0, 0, 0};
  if (!DefWindowProc(LVM_GETITEMRECT, static_cast<WPARAM>(row), reinterpret_cast<LPARAM>(&bounds))) return;
  RECT client{};
  ::GetClientRect(m_hWnd, &client);
  // Widened to the full client width, so that the row header at the left is repainted with the
  // cells.
  bounds.left = 0;
  bounds.right = client.right;
  ::InvalidateRect(m_hWnd, &bounds, FALSE);
  if (m_editor != nullptr && row == m_editRow) ::InvalidateRect(m_editor, nullptr, TRUE);
}

namespace {

struct SHeaderLook {
  COLORREF upperTop, upperBottom, lowerTop, lowerBottom, border;
  bool frame;
};

void Gradient(HDC dc, const RECT& r, COLORREF top, COLORREF bottom) {
  if (r.bottom <= r.top || r.right <= r.left) return;
  TRIVERTEX v[2]{};
  v[0].x = r.left;
  v[0].y = r.top;
  // The vertices take 16-bit channels, so the 8-bit value goes into the high byte: 0x80 becomes
  // 0x8000.
  v[0].Red = static_cast<COLOR16>(GetRValue(top) << 8);
  v[0].Green = static_cast<COLOR16>(GetGValue(top) << 8);
  v[0].Blue = static_cast<COLOR16>(GetBValue(top) << 8);
  v[1].x = r.right;
  v[1].y = r.bottom;
  v[1].Red = static_cast<COLOR16>(GetRValue(bottom) << 8);
  v[1].Green = static_cast<COLOR16>(GetGValue(bottom) << 8);
  v[1].Blue = static_cast<COLOR16>(GetBValue(bottom) << 8);
  GRADIENT_RECT mesh{0, 1};
  ::GradientFill(dc, v, 2, &mesh, 1, GRADIENT_FILL_RECT_V);
}

// LineTo leaves out its end point, so callers pass a coordinate one pixel past the last one to be
// drawn.
void Line(HDC dc, COLORREF colour, int x1, int y1, int x2, int y2) {
  const CPen pen(::CreatePen(PS_SOLID, 1, colour));
  HGDIOBJ old = ::SelectObject(dc, pen);
  ::MoveToEx(dc, x1, y1, nullptr);
  ::LineTo(dc, x2, y2);
  ::SelectObject(dc, old);
}

}  // namespace

void CCellGridCtrl::DrawRowHeader(HDC dc, const RECT& rect, int state) {
  static const SHeaderLook kNormal{RGB(251, 252, 253), RGB(244, 247, 251), RGB(233, 238, 245), RGB(220, 228, 240),
                                   RGB(213, 213, 213), false};
  static const SHeaderLook kHot{RGB(227, 247, 255), RGB(227, 247, 255), RGB(189, 237, 255), RGB(183, 231, 251),
                                RGB(147, 201, 227), false};
  static const SHeaderLook kPressed{RGB(188, 228, 249), RGB(188, 228, 249), RGB(141, 214, 247), RGB(138, 209, 245),
                                    RGB(147, 201, 227), true};
  static const SHeaderLook kThree{RGB(242, 249, 252), RGB(242, 249, 252), RGB(225, 241, 249), RGB(216, 236, 246),
                                  RGB(150, 217, 249), false};
  // State 0 is the plain look, 1 the one under the mouse, and 2 the pressed one, which also marks
  // selected rows.
  const SHeaderLook& look = state == 0 ? kNormal : state == 1 ? kHot : state == 3 ? kThree : kPressed;
  // The upper part takes 40 percent of the height, the lower part the rest.
  const int split = rect.top + (rect.bottom - rect.top) * 40 / 100;
  // A header 20 pixels high is split 8 pixels below its top, with 12 left for the lower part.
  Gradient(dc, RECT{rect.left, rect.top, rect.right, split}, look.upperTop, look.upperBottom);
  Gradient(dc, RECT{rect.left, split, rect.right, rect.bottom}, look.lowerTop, look.lowerBottom);
  Line(dc, look.border, rect.right - 1, rect.bottom - 1, rect.right - 1, rect.top - 1);
  Line(dc, look.border, rect.left, rect.bottom - 1, rect.right, rect.bottom - 1);
  if (look.frame) {
    const COLORREF outer = RGB(77, 141, 173), inner = RGB(111, 184, 222);
    Line(dc, outer, rect.left, rect.bottom - 1, rect.left, rect.top);
    Line(dc, outer, rect.right - 1, rect.bottom - 1, rect.right - 1, rect.top);
    Line(dc, outer, rect.left, rect.top, rect.right, rect.top);
    Line(dc, inner, rect.left + 1, rect.bottom - 1, rect.left + 1, rect.top + 1);
    Line(dc, inner, rect.right - 2, rect.bottom - 1, rect.right - 2, rect.top + 1);
    Line(dc, inner, rect.left + 1, rect.top + 1, rect.right - 1, rect.top + 1);
  }
}

void CCellGridCtrl::PaintCorner(HDC dc) {
  if (m_rowHeaderWidth <= 0) return;
  const int scroll = HScroll();
  const RECT corner{-scroll, 0, m_rowHeaderWidth - scroll, m_headerHeight};
  // The pressed look needs both values, so it disappears when the mouse leaves the corner with the
  // button still down.
  DrawRowHeader(dc, corner, m_hotRow == kCorner && m_pressedRow == kCorner ? 2 : 0);
}

void CCellGridCtrl::PaintRowHeader(HDC dc, int row) {
  if (m_rowHeaderWidth <= 0) return;
  RECT bounds{LVIR_BOUNDS, 0, 0, 0};
  // Asked of the list directly, so the left edge is not shifted: the row header takes the strip
  // that the shifted cells leave free.
  if (!DefWindowProc(LVM_GETITEMRECT, static_cast<WPARAM>(row), reinterpret_cast<LPARAM>(&bounds))) return;
  if (bounds.bottom <= m_headerHeight) return;  // under the column header
  const int left = static_cast<int>(bounds.left);  // less the horizontal scroll
  const RECT cell{left, bounds.top, left + m_rowHeaderWidth, bounds.bottom};
  int state = 0;
  // The mouse wins over the selection: a selected row under the pointer shows the hot look until
  // it is pressed.
  if (row == m_hotRow) state = row == m_pressedRow ? 2 : 1;
  else if (IsRowSelected(row)) state = 2;
  DrawRowHeader(dc, cell, state);
  const bool focus = row == GetFocusRow();
  const bool placeholder = m_placeholder && row == m_placeholderRow;
  const int h = static_cast<int>(cell.bottom - cell.top);
  if (focus) {
    // A black triangle pointing right.
    const int size = h / 3;
    // The triangle is centred when alone; on the placeholder row it moves left to make room for
    // the asterisk.
    const int x = left + (placeholder ? m_rowHeaderWidth / 3 - h / 6 : (m_rowHeaderWidth - h / 3) / 2);
    const int y = static_cast<int>(cell.top) + (h - size) / 2;
    // Draws upright lines, each two pixels shorter than the one before: with h = 18 the size is 6,
    // and the lines are 6, 4 and 2 pixels long.
    for (int i = 0; size - 2 * i > 0; ++i) Line(dc, RGB(0, 0, 0), x + i, y + i, x + i, y + i + size - 2 * i);
  }
  if (placeholder) {
    // An asterisk.
    int size = h / 3;
    // An odd size gives the star a middle pixel where its lines can cross: h = 18 gives 6, which
    // becomes 7.
    if (size % 2 == 0) ++size;
    const int x = left + m_rowHeaderWidth / 2 + (focus ? size / 3 : 0) - size / 2;
    const int y1 = static_cast<int>(cell.top) + (h - size) / 2, y2 = static_cast<int>(cell.top) + (h + size) / 2;
    const int t = size / 4;
    Line(dc, RGB(0, 0, 0), x, (y1 + y2) / 2, x + size, (y1 + y2) / 2);
    Line(dc, RGB(0, 0, 0), x + size / 2, y1, x + size / 2, y2);
    Line(dc, RGB(0, 0, 0), x + t, y1 + t, x + size - t, y2 - t);
    Line(dc, RGB(0, 0, 0), x + size - t - 1, y1 + t, x + t - 1, y2 - t);
  }
}

// The parent can take any key first by answering UM_GRID_PREKEY with nonzero. After that the layer
// acts only if the focus row is the one selected row or Shift is down; otherwise the key belongs
// to the cells.
bool CCellGridCtrl::LayerKey(WPARAM key, LPARAM lp) {
  if (::SendMessageW(GetParent(), UM_GRID_PREKEY, key, lp) != 0) return true;
  const bool shift = KeyDown(VK_SHIFT);
  const int focus = GetFocusRow();
  const bool oneFocused = m_selected.size() == 1 && *m_selected.begin() == focus;
  if (!oneFocused && !shift) return false;
  switch (key) {
    case VK_SPACE:
      if (!shift) return false;
      SelectRow(focus, false, true);
      return true;
    case VK_UP:
    case VK_DOWN: {
      EndEdit();
      if (focus < 0) return true;
      if (shift && m_selected.empty()) SelectRow(focus, true, true);
      const int next = focus + (key == VK_UP ? -1 : 1);
      if (next >= 0 && next < RowCount()) {
        // Without Shift the selection moves along with the focus. With Shift it grows, unless the
        // next row is selected already, in which case it shrinks: with 3, 4 and 5 selected and the
        // focus on 5, Shift+Up drops 5 and goes to 4.
        if (!shift || IsRowSelected(next)) DeselectRow(focus);
        SelectRow(next, true, true);
        DefWindowProc(LVM_ENSUREVISIBLE, static_cast<WPARAM>(next), FALSE);
      }
      return true;
    }
    case VK_DELETE:
      DeleteSelectedRows();
      return true;
    default:
      return false;
  }
}

// Returns true when the click was for rows and the cells must not see it. Shift or Ctrl makes it a
// row click wherever it falls, provided there is a focus row to start from.
bool CCellGridCtrl::LayerButtonDown(WPARAM keys, LPARAM lp) {
  CSelectionWatch watch(*this);
  const int x = GET_X_LPARAM(lp), y = GET_Y_LPARAM(lp);
  const int focus = GetFocusRow();
  if (m_rowSelection && (keys & (MK_SHIFT | MK_CONTROL)) != 0 && focus >= 0) {
    const int target = RowFromY(y);
    if (y < m_headerHeight || target < 0 || target >= RowCount()) return true;
    if ((keys & MK_SHIFT) != 0) {
      // The range runs from the focus row to the clicked one, which then becomes the focus row:
      // from 2 a Shift click on 5 selects 2 to 5, and the next range starts at 5. Ctrl only adds
      // the clicked row.
      SelectRowRange(std::min(focus, target), std::max(focus, target), target, true);
    } else {
      SelectRow(target, true, false);
    }
    return true;
  }
  const int old = m_pressedRow;
  if (x >= m_rowHeaderWidth) {
    // Remembered although the cells handle the click, because a drag that starts on a cell selects
    // rows from this one on.
    m_pressedRow = y < m_headerHeight ? kNone : RowFromY(y);
    InvalidateRowHeader(old);
    return false;  // on to the cells
  }
  if (y < m_headerHeight) {
    m_pressedRow = kCorner;
    InvalidateRowHeader(old);
    InvalidateRowHeader(kCorner);
    if (m_rowSelection) {
      ClearListSelection();
      SelectAllRows();
    }
    return true;
  }
  const int row = RowFromY(y);
  m_pressedRow = row;
  InvalidateRowHeader(old);
  if (row < 0 || row >= RowCount()) return true;
  if (m_rowSelection) {
    // Both records of a selection are emptied, the layer's set and the list's own state, so that
    // the clicked row is the only one left.
    ClearRowSelection();
    ClearListSelection();
    SelectRow(row, true, false);
  }
  InvalidateRowHeader(row);
  return true;
}

void CCellGridCtrl::LayerMouseMove(WPARAM keys, LPARAM lp) {
  CSelectionWatch watch(*this);
  const int x = GET_X_LPARAM(lp), y = GET_Y_LPARAM(lp);
  // Leave tracking ends with each WM_MOUSELEAVE, so it is requested again on the first move after
  // one.
  if (!m_leaveTracking) {
    TRACKMOUSEEVENT track{};
    track.cbSize = sizeof track;
    track.dwFlags = TME_LEAVE;
    track.hwndTrack = m_hWnd;
    m_leaveTracking = ::TrackMouseEvent(&track) != FALSE;
  }
  const int count = RowCount();
  if ((keys & MK_LBUTTON) != 0 && m_rowSelection) {
    // The first move with the button down only captures the mouse and fixes the starting row; rows
    // are selected from the next move on. The capture keeps the moves coming when the pointer
    // leaves the grid.
    if (::GetCapture() != m_hWnd) {
      if (y >= m_headerHeight) {
        const int row = RowFromY(y);
        if (m_pressedRow == kNone && row >= 0 && row < count) m_pressedRow = row;
        ::SetCapture(m_hWnd);
      }
      return;
    }
    if (m_pressedRow != kNone && m_pressedRow != kCorner && m_pressedRow >= 0 && m_pressedRow < count && count > 0) {
      // Clamped so that dragging beyond the rows selects up to the first or last one: from row 2
      // in a grid of six, a pointer at row 9 gives rows 2 to 5. The test for count > 0 above keeps
      // the bounds in order.
      const int target = std::clamp(RowFromY(y), 0, count - 1);
      ClearListSelection();
      SelectRowRange(target, m_pressedRow, target, (keys & (MK_SHIFT | MK_CONTROL)) != 0);
      return;
    }
  }
  int hot = kNone;
  if (x >= 0 && x < m_rowHeaderWidth) {
    if (y < m_headerHeight) {
      hot = kCorner;
    } else {
      const int row = RowFromY(y);
      hot = row >= 0 && row < count ? row : kNone;
    }
  }
  // Repaints only when the pointer enters another header, and then both the old and the new one.
  if (hot != m_hotRow) {
    InvalidateRowHeader(m_hotRow);
    m_hotRow = hot;
    InvalidateRowHeader(m_hotRow);
  }
}

BOOL CCellGridCtrl::HeaderMessage(UINT msg, WPARAM wp, LPARAM lp, LRESULT& result) {
  if (msg != HDM_LAYOUT) return FALSE;
  // The header sits right of the row-header column.
  result = m_headerWindow.DefWindowProc(msg, wp, lp);
  auto* layout = reinterpret_cast<HDLAYOUT*>(lp);
  if (layout != nullptr && layout->pwpos != nullptr) {
    // Runs after the header's own layout, which fills in the position that is shifted here. The
    // height is taken over at the same time, since RowFromY and the row-header painting count from
    // it.
    layout->pwpos->x += m_rowHeaderWidth;
    m_headerHeight = layout->pwpos->cy;
  }
  return TRUE;
}

BOOL CCellGridCtrl::LayerMessage(UINT msg, WPARAM wp, LPARAM lp, LRESULT& result) {
  switch (msg) {
    // Makes sent rectangle queries agree with what is on screen. Code in this class that needs the
    // list's unshifted values calls DefWindowProc instead; mixing the two puts things off by
    // m_rowHeaderWidth.
    case LVM_GETITEMRECT:
    case LVM_GETSUBITEMRECT: {
      result = DefWindowProc(msg, wp, lp);
      if (result != 0 && lp != 0) ::OffsetRect(reinterpret_cast<RECT*>(lp), m_rowHeaderWidth, 0);
      return TRUE;
    }
    // The list is asked with the point moved into its own coordinates, and the caller's point is
    // put back afterwards.
    case LVM_HITTEST:
    case LVM_SUBITEMHITTEST: {
      auto* info = reinterpret_cast<LVHITTESTINFO*>(lp);
      if (info == nullptr) return FALSE;
      const POINT asked = info->pt;
      info->pt.x -= m_rowHeaderWidth;
      result = DefWindowProc(msg, wp, lp);
      if (asked.x < m_rowHeaderWidth) {
        info->iItem = -1;  // the row headers are no cell
        info->flags = LVHT_NOWHERE;
        result = -1;
      }
      info->pt = asked;
      return TRUE;
    }
    case LVM_SETCOLUMNWIDTH:
      // Covers widths set by message; dragging by the user is stopped at HDN_BEGINTRACKW below.
      if (IsColumnLocked(static_cast<int>(wp))) {
        result = FALSE;
        return TRUE;
      }
      return FALSE;
    case WM_NOTIFY: {
      // From the header: locked columns keep their width; a new width repaints the cells.
      auto* header = reinterpret_cast<NMHEADERW*>(lp);
      if (header == nullptr || header->hdr.hwndFrom != m_headerWindow.m_hWnd) return FALSE;
      const auto code = static_cast<int>(header->hdr.code);
      if (code == static_cast<int>(HDN_BEGINTRACKW)) {
        if (IsColumnLocked(header->iItem)) {
          result = TRUE;
          return TRUE;
        }
        m_columnTracking = true;
        m_tracked = false;
      } else if (code == static_cast<int>(HDN_TRACKW)) {
        m_tracked = true;
      } else if (code == static_cast<int>(HDN_ITEMCHANGEDW) && header->pitem != nullptr &&
                 (header->pitem->mask & HDI_WIDTH) != 0) {
        // The list takes the new width before the repaint, which then uses the new column places.
        // After a drag the background is not erased, which avoids flicker.
        m_columnTracking = false;
        result = DefWindowProc(msg, wp, lp);
        ::InvalidateRect(m_hWnd, nullptr, m_tracked ? FALSE : TRUE);
        return TRUE;
      }
      return FALSE;
    }
    case OCM__BASE + WM_NOTIFY: {
      // Changes the grid makes itself, such as those of SetListState, must not clear the row
      // selection.
      if (m_settingState) return FALSE;
      auto* header = reinterpret_cast<NMHDR*>(lp);
      const auto code = static_cast<int>(header->code);
      if (code == static_cast<int>(LVN_ITEMCHANGED)) {
        const auto* change = reinterpret_cast<NMLISTVIEW*>(lp);
        // A row selected in the list by a click on a cell or by the arrow keys ends the selection
        // made through the row headers.
        if (change->iItem >= 0 && (change->uNewState & LVIS_SELECTED) != 0 && (change->uOldState & LVIS_SELECTED) == 0) {
          CSelectionWatch watch(*this);
          ClearRowSelection();
          SetFocusRow(change->iItem);
        }
      } else if (code == static_cast<int>(LVN_DELETEITEM)) {
        const auto* change = reinterpret_cast<NMLISTVIEW*>(lp);
        CSelectionWatch watch(*this);
        OnRowDeleted(change->iItem, change->lParam);
      } else if (code == static_cast<int>(LVN_INSERTITEM)) {
        // kNone means that the placeholder is being built by this very insertion; without the test
        // it would start another one, and so on.
        if (m_placeholderRow != kNone && m_placeholder) {
          m_placeholderRow = FindPlaceholderRow();
          if (m_placeholderRow < 0) AddPlaceholderRow();
        }
      }
      return FALSE;  // the cells see them too
    }
    case LVM_DELETEITEM: {
      // The list deletes first, and OnRowDeleted runs within this call, so the placeholder and
      // focus steps below work with the new row numbers.
      result = DefWindowProc(msg, wp, lp);
      m_placeholderRow = FindPlaceholderRow();
      if (m_placeholder && m_placeholderRow < 0) AddPlaceholderRow();
      const int count = RowCount();
      // Steps in only when the deleted row was the last one and the focus went with it; the new
      // last row takes it over.
      if (GetFocusRow() < 0 && count > 0 && static_cast<int>(wp) >= count) SetFocusRow(count - 1);
      RepaintRow(m_placeholderRow);
      return TRUE;
    }
    case LVM_DELETEALLITEMS: {
      CSelectionWatch watch(*this);
      EndEdit();
      // Emptied before the list deletes, so that no row numbers are left to be shifted for each
      // row that goes.
      m_selected.clear();
      result = DefWindowProc(msg, wp, lp);
      // The records are freed only after the list has dropped its items, whose lParam values point
      // to them.
      m_rows.clear();
      m_row = m_column = -1;
      m_placeholderRow = -1;
      AddPlaceholderRow();
      return TRUE;
    }
    // Keys typed in the grid and navigation keys sent to it share one path, so row selection
    // reacts alike to both; the sent ones have no key data and pass 0.
    case WM_KEYDOWN:
    case UM_CELL_NAVKEY:
      if (LayerKey(wp, msg == WM_KEYDOWN ? lp : 0)) {
        result = 0;
        return TRUE;
      }
      return FALSE;
    case WM_CHAR:
      if (wp == VK_SPACE && KeyDown(VK_SHIFT)) {
        result = 0;  // Shift+Space selects the row; it starts no edit
        return TRUE;
      }
      return FALSE;
    case WM_LBUTTONDOWN:
      if (LayerButtonDown(wp, lp)) {
        result = 0;
        return TRUE;
      }
      return FALSE;
    case WM_LBUTTONUP: {
      // Ends a press or a drag and gives back the capture taken in LayerMouseMove; the list still
      // gets the message.
      const int old = std::exchange(m_pressedRow, kNone);
      InvalidateRowHeader(old);
      if (::GetCapture() == m_hWnd) ::ReleaseCapture();
      return FALSE;
    }
    case WM_MOUSEMOVE:
      LayerMouseMove(wp, lp);
      return FALSE;
    case WM_MOUSELEAVE:
      // Cleared so that the next mouse move asks for leave tracking again.
      m_leaveTracking = false;
      InvalidateRowHeader(std::exchange(m_hotRow, kNone));
      return FALSE;
    default:
      return FALSE;
  }
}

}  // namespace markers
