#include "programs/KelvoAdmin/markers/cell-grid.h"

#include <algorithm>

#include "platform/ui/dialog/dialogs.h"
#include "platform/ui/gdi/wingdi.h"

namespace markers {
namespace {

constexpr UINT kNextDlgCtl = 0x0028;  // WM_NEXTDLGCTL

bool KeyDown(int key) { return (::GetKeyState(key) & 0x8000) != 0; }

}  // namespace

CCellGridCtrl::~CCellGridCtrl() {
  if (m_editor != nullptr && ::IsWindow(m_editor)) ::DestroyWindow(m_editor);
  if (m_hWnd != nullptr) UnsubclassWindow();
  if (m_font != nullptr) ::DeleteObject(m_font);
  if (m_pen != nullptr) ::DeleteObject(m_pen);
}

BOOL CCellGridCtrl::SubclassWindow(HWND list) {
  ::SetWindowLongW(list, GWL_STYLE, ::GetWindowLongW(list, GWL_STYLE) | WS_CLIPCHILDREN);
  if (HWND header = reinterpret_cast<HWND>(::SendMessageW(list, LVM_GETHEADER, 0, 0))) {
    RECT r{};
    if (::GetWindowRect(header, &r)) m_headerHeight = r.bottom - r.top;
  }
  LVITEMW probe{};
  probe.mask = LVIF_TEXT;
  probe.iItem = 0x7FFFFFFF;
  probe.pszText = const_cast<wchar_t*>(L"");
  const auto at = ::SendMessageW(list, LVM_INSERTITEMW, 0, reinterpret_cast<LPARAM>(&probe));
  if (at >= 0) {
    RECT bounds{LVIR_BOUNDS, 0, 0, 0};
    if (::SendMessageW(list, LVM_GETITEMRECT, static_cast<WPARAM>(at), reinterpret_cast<LPARAM>(&bounds))) {
      m_rowHeight = bounds.bottom - bounds.top;
    }
    ::SendMessageW(list, LVM_DELETEITEM, static_cast<WPARAM>(at), 0);
  }
  if (!CMessageMapWindow::SubclassWindow(list)) return FALSE;
  const auto ex = static_cast<DWORD>(::SendMessageW(list, LVM_GETEXTENDEDLISTVIEWSTYLE, 0, 0));
  ::SendMessageW(list, LVM_SETEXTENDEDLISTVIEWSTYLE, LVS_EX_FULLROWSELECT, ex & ~LVS_EX_FULLROWSELECT);
  UpdateColours();
  return TRUE;
}

void CCellGridCtrl::UpdateColours() {
  m_context.text = ::GetSysColor(COLOR_WINDOWTEXT);
  m_context.background = ::GetSysColor(COLOR_WINDOW);
  m_context.buttonFace = ::GetSysColor(COLOR_BTNFACE);
  m_context.highlightText = ::GetSysColor(COLOR_HIGHLIGHTTEXT);
  m_context.highlight = ::GetSysColor(COLOR_HIGHLIGHT);
  m_context.greyText = ::GetSysColor(COLOR_GRAYTEXT);
  m_context.gridLine = m_context.buttonFace;
  if (m_pen != nullptr) ::DeleteObject(m_pen);
  m_pen = ::CreatePen(PS_SOLID, 1, m_context.gridLine);
  m_context.gridPen = m_pen;
  auto base = reinterpret_cast<HFONT>(::SendMessageW(GetParent(), WM_GETFONT, 0, 0));
  if (base == nullptr) base = static_cast<HFONT>(::GetStockObject(DEFAULT_GUI_FONT));
  LOGFONTW description{};
  ::GetObjectW(base, sizeof description, &description);
  if (m_font != nullptr) ::DeleteObject(m_font);
  m_font = ::CreateFontIndirectW(&description);
  m_context.font = m_font;
  SendMessage(WM_SETFONT, reinterpret_cast<WPARAM>(m_font), TRUE);
  HDC dc = ::GetDC(m_hWnd);
  HGDIOBJ old = ::SelectObject(dc, m_font);
  ::GetTextMetricsW(dc, &m_context.metrics);
  ::SelectObject(dc, old);
  ::ReleaseDC(m_hWnd, dc);
}

CCellGridCtrl::Row* CCellGridCtrl::RowAt(int row) const {
  if (row < 0 || m_hWnd == nullptr) return nullptr;
  LVITEMW item{};
  item.mask = LVIF_PARAM;
  item.iItem = row;
  if (!::SendMessageW(m_hWnd, LVM_GETITEMW, 0, reinterpret_cast<LPARAM>(&item))) return nullptr;
  return reinterpret_cast<Row*>(item.lParam);
}

int CCellGridCtrl::RowCount() const { return static_cast<int>(::SendMessageW(m_hWnd, LVM_GETITEMCOUNT, 0, 0)); }

int CCellGridCtrl::InsertRow(int row, CGridCell* first, LONG_PTR tag) {
  std::unique_ptr<CGridCell> owned(first);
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

bool CCellGridCtrl::GetCellRect(int row, int column, RECT* rect) const {
  if (rect == nullptr || row < 0 || column < 0) return false;
  if (column > 0) {
    *rect = RECT{LVIR_BOUNDS, column, 0, 0};
    return ::SendMessageW(m_hWnd, LVM_GETSUBITEMRECT, static_cast<WPARAM>(row), reinterpret_cast<LPARAM>(rect)) != 0;
  }
  *rect = RECT{LVIR_BOUNDS, 0, 0, 0};
  if (!::SendMessageW(m_hWnd, LVM_GETITEMRECT, static_cast<WPARAM>(row), reinterpret_cast<LPARAM>(rect))) return false;
  if (m_columns > 1) {
    RECT next{LVIR_BOUNDS, 1, 0, 0};
    if (::SendMessageW(m_hWnd, LVM_GETSUBITEMRECT, static_cast<WPARAM>(row), reinterpret_cast<LPARAM>(&next))) {
      rect->right = next.left;
    }
  }
  return true;
}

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

int CCellGridCtrl::GetFocusRow() const {
  const auto selected = static_cast<int>(::SendMessageW(m_hWnd, LVM_GETNEXTITEM, static_cast<WPARAM>(-1), LVNI_SELECTED));
  if (selected >= 0) return selected;
  return static_cast<int>(::SendMessageW(m_hWnd, LVM_GETNEXTITEM, static_cast<WPARAM>(-1), LVNI_FOCUSED));
}

int CCellGridCtrl::RowFromY(int y) const {
  const auto top = static_cast<int>(::SendMessageW(m_hWnd, LVM_GETTOPINDEX, 0, 0));
  return (y + top * (m_rowHeight + 1) - m_headerHeight) / (m_rowHeight + 1);
}

LRESULT CCellGridCtrl::Notify(int code, CGridCell* cell) {
  NMGRIDCELL record{};
  record.hdr.hwndFrom = m_hWnd;
  record.hdr.idFrom = static_cast<UINT_PTR>(GetDlgCtrlID());
  record.hdr.code = static_cast<UINT>(code);
  record.cell = cell;
  return ::SendMessageW(GetParent(), WM_NOTIFY, record.hdr.idFrom, reinterpret_cast<LPARAM>(&record));
}

bool CCellGridCtrl::BeginEdit(CGridCell* cell, int row, int column) {
  EndEdit();
  if (cell == nullptr || row < 0 || column < 0 || row != GetFocusRow() || !cell->IsEnabled()) return false;
  RECT rect{};
  if (!GetCellRect(row, column, &rect)) return false;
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

void CCellGridCtrl::EndEdit() {
  if (m_editor != nullptr && ::IsWindow(m_editor)) {
    HWND focus = ::GetFocus();
    if (focus == m_hWnd || (focus != nullptr && ::IsChild(m_hWnd, focus))) ::SetFocus(m_hWnd);
    ::PostMessageW(m_editor, WM_CLOSE, 0, 0);
  }
  m_editor = nullptr;
  m_editRow = m_editColumn = -1;
}

void CCellGridCtrl::SetCurrent(int row, int column) {
  InvalidateCell(m_row, m_column);
  m_row = row;
  m_column = column;
  InvalidateCell(m_row, m_column);
}

LRESULT CCellGridCtrl::OnCustomDraw(NMLVCUSTOMDRAW* draw) {
  switch (draw->nmcd.dwDrawStage) {
    case CDDS_PREPAINT:
      return CDRF_NOTIFYITEMDRAW;
    case CDDS_ITEMPREPAINT:
      return CDRF_NOTIFYSUBITEMDRAW;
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
  const CellDrawContext& context = m_context;
  HBRUSH brush = ::CreateSolidBrush(IsWindowEnabled() ? context.background : context.buttonFace);
  ::FillRect(dc, &bounds, brush);
  ::DeleteObject(brush);
  HGDIOBJ oldFont = ::SelectObject(dc, m_font);
  ::SetTextColor(dc, context.text);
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
  if (focused && (itemState & CDIS_SELECTED) != 0 && row == m_row && column == m_column) {
    HBRUSH frame = ::CreateSolidBrush((itemState & CDIS_FOCUS) != 0 ? context.highlight : context.greyText);
    RECT r = bounds;
    for (int i = 0; i < 2; ++i) {
      ::FrameRect(dc, &r, frame);
      ::InflateRect(&r, -1, -1);
    }
    ::DeleteObject(frame);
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
  m_column = hit.iItem >= 0 ? hit.iSubItem : m_column;
  const LRESULT result = DefWindowProc(msg, wp, lp);
  if (hit.iItem < 0) {
    EndEdit();
    InvalidateCell(oldRow, oldColumn);
    m_row = m_column = -1;
    Notify(GRN_CURCELLCHANGED, nullptr);
    return result;
  }
  CGridCell* cell = GetCell(hit.iItem, hit.iSubItem);
  if (cell == nullptr) return 0;
  if (Notify(GRN_CELLCLICKING, cell) != 0) return result;
  cell->Activate(kCellClicked, static_cast<LPARAM>(::GetMessagePos()));
  m_row = hit.iItem;
  m_column = hit.iSubItem;
  LVITEMW state{};
  state.stateMask = LVIS_FOCUSED | LVIS_SELECTED;
  state.state = LVIS_FOCUSED | LVIS_SELECTED;
  ::SendMessageW(m_hWnd, LVM_SETITEMSTATE, static_cast<WPARAM>(m_row), reinterpret_cast<LPARAM>(&state));
  if (m_row != oldRow || m_column != oldColumn) Notify(GRN_CURCELLCHANGED, cell);
  if ((m_row == oldRow && m_column == oldColumn) || (m_behaviour & kGridClickEdits) != 0) {
    cell->Activate(BeginEdit(cell, m_row, m_column) ? kCellEditorOpened : kCellCurrent, 0);
  } else {
    EndEdit();
  }
  InvalidateCell(m_row, m_column);
  return result;
}

void CCellGridCtrl::ActivateCurrent(int action, WPARAM key) {
  CGridCell* cell = GetCell(m_row, m_column);
  if (cell == nullptr) return;
  BeginEdit(cell, m_row, m_column);
  cell->Activate(action, 0);
  NMLVKEYDOWN down{};
  down.hdr.hwndFrom = m_hWnd;
  down.hdr.idFrom = static_cast<UINT_PTR>(GetDlgCtrlID());
  down.hdr.code = static_cast<UINT>(LVN_KEYDOWN);
  down.wVKey = static_cast<WORD>(key);
  ::SendMessageW(GetParent(), WM_NOTIFY, down.hdr.idFrom, reinterpret_cast<LPARAM>(&down));
  InvalidateCell(m_row, m_column);
}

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

BOOL CCellGridCtrl::ProcessWindowMessage(HWND, UINT msg, WPARAM wp, LPARAM lp, LRESULT& result, DWORD) {
  switch (msg) {
    case OCM__BASE + WM_NOTIFY: {
      auto* header = reinterpret_cast<NMHDR*>(lp);
      if (header->code == static_cast<UINT>(NM_CUSTOMDRAW)) {
        result = OnCustomDraw(reinterpret_cast<NMLVCUSTOMDRAW*>(lp));
        return TRUE;
      }
      if (header->code == static_cast<UINT>(LVN_ITEMCHANGED)) {
        const auto* change = reinterpret_cast<NMLISTVIEW*>(lp);
        if (change->iItem >= 0 && (change->uNewState & LVIS_SELECTED) != 0 &&
            (change->uOldState & LVIS_SELECTED) == 0) {
          InvalidateCell(m_row, m_column);
          m_row = change->iItem;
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
      if (wp == VK_UP || wp == VK_DOWN) EndEdit();
      return FALSE;
    case WM_CHAR:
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
    case UM_CELL_COMMIT: {
      CGridCell* cell = GetCell(m_editRow, m_editColumn);
      if (!::IsWindow(reinterpret_cast<HWND>(lp)) || cell == nullptr) return TRUE;
      if (Notify(GRN_VALUECHANGING, cell) == 0) {
        cell->SetValueFromEditor(reinterpret_cast<HWND>(lp));
        Notify(GRN_VALUECHANGED, cell);
      }
      if (wp == 0) {
        InvalidateCell(m_editRow, m_editColumn);
        EndEdit();
      }
      result = 0;
      return TRUE;
    }
    case UM_CELL_CANCEL:
      if (::IsWindow(reinterpret_cast<HWND>(lp)) && GetCell(m_editRow, m_editColumn) != nullptr) {
        InvalidateCell(m_editRow, m_editColumn);
        EndEdit();
      }
      result = 0;
      return TRUE;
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
      }
      int column = -1;
      const int row = FindCell(cell, &column);
      InvalidateCell(row, column);
      return TRUE;
    }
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

}  // namespace markers
