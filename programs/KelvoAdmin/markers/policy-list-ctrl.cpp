/*
 * Turns an owner-drawn list box into a two-column list of names and values, with categories that
 * fold and an editor window laid over the selected row's value. The list box keeps a
 * CPolicyListItem pointer as each row's data, and the control owns those objects. Drawing,
 * measuring and selection messages reach the parent first and come back through ReflectFromParent,
 * so the parent has to hand them over. At most one editor is open, tracked by m_editor and
 * m_editorRow; steps that move rows close it first, and several then reopen it on the selection.
 */
#include "programs/KelvoAdmin/markers/policy-list-ctrl.h"

#include <algorithm>
#include <cwctype>
#include <string>
#include <utility>

#include "platform/ui/user/metrics.h"

namespace markers {

namespace {

// Tells whether a list box can be used as it is. LBS_HASSTRINGS must be off because only then does
// the list store the pointer given to LB_INSERTSTRING as the row's data. Class names ignore case
// in Windows, so the name is lowered before it is compared.
bool IsOwnerDrawVariableList(HWND hwnd) {
  wchar_t cls[32] = {};
  ::GetClassNameW(hwnd, cls, 32);
  std::wstring name(cls);
  for (auto& c : name) c = static_cast<wchar_t>(std::towlower(c));
  return name == L"listbox" && (::GetWindowLongW(hwnd, GWL_STYLE) & LBS_OWNERDRAWVARIABLE) != 0 &&
         (::GetWindowLongW(hwnd, GWL_STYLE) & LBS_HASSTRINGS) == 0;
}

void Line(HDC dc, int x1, int y1, int x2, int y2) {
  MoveToEx(dc, x1, y1, nullptr);
  LineTo(dc, x2, y2);
}

}  // namespace

CPolicyList::~CPolicyList() {
  // The window (a child of its dialog) outliving the object keeps no rows
  // that point at it.
  if (m_hWnd != nullptr && ::IsWindow(m_hWnd)) {
    // The rows are deleted through messages to the window, so this comes before UnsubclassWindow.
    // A window destroyed earlier has already dropped them in WM_DESTROY.
    CloseEditor();
    DeleteAllRows();
    UnsubclassWindow();
  }
  ReleaseGdi();
}

// Gives the part of a row that an editor covers. Without the categorized style a row from 0 to 200
// gives a left edge of 200 * 7 / 10 + 26 = 166; with it the gutter is taken off first and the
// share is counted from the narrower row.
RECT CPolicyList::ValueRect(RECT row, UINT style) {
  if (style & kPlsCategorized) row.left += kGutter;
  row.left += (row.right - row.left) * 7 / 10 + 26;
  return row;
}

// A window subclassed here is past its WM_CREATE, so the fonts and row height are set up by this
// call.
BOOL CPolicyList::Attach(HWND list) {
  if (!SubclassWindow(list)) return FALSE;
  RefreshMetrics();
  return TRUE;
}

// Returns the window that now serves as the list, or null. A fitting list box is subclassed in
// place; any other control is replaced by a new list box with the same place and id, so GetDlgItem
// on the parent finds the new one. If the creation fails the model is left untouched.
HWND CPolicyList::AttachInPlaceOf(HWND model) {
  if (model == nullptr) return nullptr;
  if (IsOwnerDrawVariableList(model)) return Attach(model) ? model : nullptr;
  HWND parent = ::GetParent(model);
  RECT r{};
  ::GetWindowRect(model, &r);
  ::MapWindowPoints(nullptr, parent, reinterpret_cast<POINT*>(&r), 2);
  // Visibility, tab stop, border and disabled state are taken from the model; the list box
  // behaviour is fixed, with extended selection.
  const DWORD modelStyle = static_cast<DWORD>(::GetWindowLongW(model, GWL_STYLE));
  const DWORD style = WS_CHILD | WS_VSCROLL | LBS_OWNERDRAWVARIABLE | LBS_NOTIFY | LBS_NOINTEGRALHEIGHT |
                      LBS_EXTENDEDSEL | (modelStyle & (WS_VISIBLE | WS_TABSTOP | WS_BORDER | WS_DISABLED));
  const DWORD exStyle = static_cast<DWORD>(::GetWindowLongW(model, GWL_EXSTYLE)) & WS_EX_CLIENTEDGE;
  const int id = ::GetDlgCtrlID(model);
  HWND list = ::CreateWindowExW(exStyle, L"ListBox", L"", style, r.left, r.top, r.right - r.left, r.bottom - r.top,
                              parent, reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), nullptr, nullptr);
  if (list == nullptr) return nullptr;
  ::SendMessageW(list, WM_SETFONT, ::SendMessageW(parent, WM_GETFONT, 0, 0), FALSE);
  ::SetWindowPos(list, model, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
  ::DestroyWindow(model);
  Attach(list);
  return list;
}

void CPolicyList::ReleaseGdi() {
  // m_info only borrows these handles from the members below, so its copies are cleared before the
  // objects go.
  m_info.font = m_info.categoryFont = nullptr;
  m_info.separator = nullptr;
  m_font.Reset();
  m_categoryFont.Reset();
  m_separator.Reset();
}

// Rebuilds colours, pen, fonts and row height from the system's settings and the current style. It
// needs a live window, and it runs again on each style or settings change, so existing rows are
// given the new height too.
void CPolicyList::RefreshMetrics() {
  m_info.windowText = ::GetSysColor(COLOR_WINDOWTEXT);
  m_info.window = ::GetSysColor(COLOR_WINDOW);
  m_info.highlightText = ::GetSysColor(COLOR_HIGHLIGHTTEXT);
  m_info.highlight = ::GetSysColor(COLOR_HIGHLIGHT);
  m_info.buttonFace = ::GetSysColor(COLOR_BTNFACE);
  m_info.grayText = ::GetSysColor(COLOR_GRAYTEXT);
  m_separator.Attach(CreatePen(PS_SOLID, 1, m_info.buttonFace));
  m_info.separator = m_separator;

  // The list's own font (the stock one when it has none) becomes the normal
  // font; the group font is it in bold unless the style asks for plain.
  HFONT current = reinterpret_cast<HFONT>(::CallWindowProcW(SuperWindowProc(), m_hWnd, WM_GETFONT, 0, 0));
  LOGFONTW lf{};
  GetObjectW(current ? static_cast<HGDIOBJ>(current) : GetStockObject(DEFAULT_GUI_FONT), sizeof lf, &lf);
  HFONT normal = CreateFontIndirectW(&lf);
  if (!(m_info.style & kPlsPlainCategoryFont)) lf.lfWeight += 700;
  HFONT category = CreateFontIndirectW(&lf);
  ::CallWindowProcW(SuperWindowProc(), m_hWnd, WM_SETFONT, reinterpret_cast<WPARAM>(normal), TRUE);
  // The list has already been switched to the new font at this point, so it is not left drawing
  // with the one m_font held before.
  m_font.Attach(normal);
  m_categoryFont.Attach(category);
  m_info.font = m_font;
  m_info.categoryFont = m_categoryFont;

  HDC dc = ::GetDC(m_hWnd);
  HGDIOBJ old = SelectObject(dc, normal);
  // The metrics come from the normal font alone, so category rows and value rows share one height.
  GetTextMetricsW(dc, &m_info.metrics);
  SelectObject(dc, old);
  ::ReleaseDC(m_hWnd, dc);

  // Every row (and the list's default) takes the new height.
  const auto height = static_cast<LPARAM>(RowHeight(m_info.metrics));
  ::CallWindowProcW(SuperWindowProc(), m_hWnd, LB_SETITEMHEIGHT, static_cast<WPARAM>(-1), MAKELPARAM(height, 0));
  for (int i = 0, n = Count(); i < n; ++i)
    ::CallWindowProcW(SuperWindowProc(), m_hWnd, LB_SETITEMHEIGHT, static_cast<WPARAM>(i), MAKELPARAM(height, 0));
}

void CPolicyList::SetStyle(UINT style) {
  // The style is stored first because RefreshMetrics reads it to choose the category font.
  m_info.style = style;
  RefreshMetrics();
  ::InvalidateRect(m_hWnd, nullptr, TRUE);
}

void CPolicyList::DeleteAllRows() {
  // The objects are deleted here, not on the parent's reflection of
  // WM_DELETEITEM, so that a parent that does not reflect loses nothing.
  CloseEditor();
  for (int i = 0, n = Count(); i < n; ++i) {
    // Each row's data is set to zero before its object is deleted. The WM_DELETEITEM messages that
    // LB_RESETCONTENT causes then carry a null pointer, and the reflected delete does nothing
    // instead of freeing the object twice.
    auto* item = GetItem(i);
    ::SendMessageW(m_hWnd, LB_SETITEMDATA, static_cast<WPARAM>(i), 0);
    delete item;
  }
  ::CallWindowProcW(SuperWindowProc(), m_hWnd, LB_RESETCONTENT, 0, 0);
}

void CPolicyList::Reset() {
  CloseEditor();
  DeleteAllRows();
}

int CPolicyList::AddItem(CPolicyListItem* item) { return InsertItem(-1, item); }

// Takes ownership of the item, also on failure, when it is deleted and -1 is returned. A row of -1
// appends. With the editor on row 4, inserting at 3 or 4 closes it, while inserting at 5 or
// appending leaves it open.
int CPolicyList::InsertItem(int row, CPolicyListItem* item) {
  // A row inserted at or above the editor's moves that row: the editor goes.
  if (m_editorRow >= 0 && row >= 0 && row <= m_editorRow) CloseEditor();
  const auto at = static_cast<int>(
      ::SendMessageW(m_hWnd, LB_INSERTSTRING, static_cast<WPARAM>(row), reinterpret_cast<LPARAM>(item)));
  if (at < 0) {
    delete item;
    return -1;
  }
  // The list asked its parent for the height; a parent that does not reflect
  // it leaves the list's default, so the row's own is set here.
  const int height = RowHeight(m_info.metrics);
  if (::SendMessageW(m_hWnd, LB_GETITEMHEIGHT, static_cast<WPARAM>(at), 0) != height)
    ::SendMessageW(m_hWnd, LB_SETITEMHEIGHT, static_cast<WPARAM>(at), MAKELPARAM(height, 0));
  return at;
}

// The data is cleared before the row is removed, as in DeleteAllRows, so the object is freed once,
// by the last line. Deleting a row below the editor's leaves the editor open.
void CPolicyList::DeleteRow(int row) {
  if (row < 0 || row >= Count()) return;
  if (row <= m_editorRow) CloseEditor();
  auto* item = GetItem(row);
  ::SendMessageW(m_hWnd, LB_SETITEMDATA, static_cast<WPARAM>(row), 0);
  ::SendMessageW(m_hWnd, LB_DELETESTRING, static_cast<WPARAM>(row), 0);
  delete item;
}

int CPolicyList::Count() const { return static_cast<int>(::SendMessageW(m_hWnd, LB_GETCOUNT, 0, 0)); }

// Gives null for a row out of range, so callers can pass the -1 of SelectedRow straight in.
CPolicyListItem* CPolicyList::GetItem(int row) const {
  if (row < 0 || row >= Count()) return nullptr;
  const LRESULT data = ::SendMessageW(m_hWnd, LB_GETITEMDATA, static_cast<WPARAM>(row), 0);
  return data == LB_ERR ? nullptr : reinterpret_cast<CPolicyListItem*>(data);
}

// Searches by address and does not look inside the item, so it also serves to check that a pointer
// received in a message still belongs to a row.
int CPolicyList::FindItem(const CPolicyListItem* item) const {
  if (item == nullptr) return -1;
  for (int i = 0, n = Count(); i < n; ++i)
    if (GetItem(i) == item) return i;
  return -1;
}

// The list allows several selected rows; the one that counts here is the caret row, and only while
// it is selected. After a click that unselects the caret row the answer is -1, even if other rows
// are still selected.
int CPolicyList::SelectedRow() const {
  const auto caret = static_cast<int>(::SendMessageW(m_hWnd, LB_GETCARETINDEX, 0, 0));
  if (caret < 0 || caret >= Count()) return -1;
  return ::SendMessageW(m_hWnd, LB_GETSEL, static_cast<WPARAM>(caret), 0) > 0 ? caret : -1;
}

void CPolicyList::InvalidateRow(int row) {
  RECT r{};
  if (::SendMessageW(m_hWnd, LB_GETITEMRECT, static_cast<WPARAM>(row), reinterpret_cast<LPARAM>(&r)) != LB_ERR)
    ::InvalidateRect(m_hWnd, &r, TRUE);
}

// The message is sent, not posted, so the note can live on the stack and the parent's answer is
// there on return. Non-zero refuses a pending change or takes over a click; without a parent the
// answer is 0.
LRESULT CPolicyList::Notify(int code, CPolicyListItem* item, int action) {
  NMPOLICYLIST note{};
  note.hdr.hwndFrom = m_hWnd;
  note.hdr.idFrom = static_cast<UINT_PTR>(::GetDlgCtrlID(m_hWnd));
  note.hdr.code = static_cast<UINT>(code);
  note.item = item;
  note.action = action;
  HWND parent = ::GetParent(m_hWnd);
  return parent ? ::SendMessageW(parent, WM_NOTIFY, note.hdr.idFrom, reinterpret_cast<LPARAM>(&note)) : 0;
}

void CPolicyList::CloseEditor() {
  // The member is emptied before the focus moves or the window hides. Notifications the editor
  // sends while losing the focus then no longer match m_editor and are not taken as a finished
  // edit.
  HWND editor = std::exchange(m_editor, nullptr);
  m_editorRow = -1;
  if (editor == nullptr || !::IsWindow(editor)) return;
  HWND focus = ::GetFocus();
  if (focus != nullptr && (focus == editor || ::IsChild(m_hWnd, focus))) ::SetFocus(m_hWnd);
  // Hidden at once; destroyed when its close message comes round (it may be
  // the window whose notification is being handled).
  ::ShowWindow(editor, SW_HIDE);
  ::PostMessageW(editor, WM_CLOSE, 0, 0);
}

// Opens an editor only for the selected row, and only if its item is enabled and the row is in
// view. Any earlier editor is closed even when no new one follows, so calling this with -1 just
// closes.
void CPolicyList::OpenEditor(int row) {
  CloseEditor();
  if (row < 0 || row != SelectedRow()) return;
  CPolicyListItem* item = GetItem(row);
  if (item == nullptr || !item->IsEnabled()) return;
  RECT r{};
  if (::SendMessageW(m_hWnd, LB_GETITEMRECT, static_cast<WPARAM>(row), reinterpret_cast<LPARAM>(&r)) == LB_ERR) return;
  RECT client{};
  ::GetClientRect(m_hWnd, &client);
  if (r.bottom <= client.top || r.top >= client.bottom) return;  // scrolled away: nothing over another row
  HWND editor = item->CreateEditor(m_hWnd, ValueRect(r, m_info.style));
  if (editor == nullptr) return;
  ::SetWindowPos(editor, nullptr, 0, 0, 0, 0,
               SWP_SHOWWINDOW | SWP_NOACTIVATE | SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER);
  m_editor = editor;
  m_editorRow = row;
}

void CPolicyList::OnSelChange() {
  const int row = SelectedRow();
  CPolicyListItem* item = GetItem(row);
  // The item is told of the selection before its editor is created, and the parent hears of it
  // last, with a null item when nothing is selected.
  if (item != nullptr) item->Activate(m_hWnd, kPlaSelected, 0);
  OpenEditor(row);
  Notify(PLN_SELCHANGED, item);
}

void CPolicyList::Activate(int row, int action, LPARAM param) {
  if (CPolicyListItem* item = GetItem(row)) item->Activate(m_hWnd, action, param);
}

// Sets a value from the program without asking or telling the parent, unlike WM_PL_SETVALUE. An
// editor open on the row is created again so that it does not keep showing the old value.
void CPolicyList::SetItemValue(CPolicyListItem* item, WPARAM value) {
  const int row = FindItem(item);
  if (row < 0) return;
  item->SetValue(value);
  InvalidateRow(row);
  if (row == SelectedRow() && row == m_editorRow) OpenEditor(row);
}

void CPolicyList::Refresh() {
  ::InvalidateRect(m_hWnd, nullptr, TRUE);
  OpenEditor(SelectedRow());
}

// Selecting by message brings no LBN_SELCHANGE, so the editor is opened here and the parent gets
// no PLN_SELCHANGED.
void CPolicyList::Select(const std::vector<int>& rows) {
  CloseEditor();
  if (::GetWindowLongW(m_hWnd, GWL_STYLE) & (LBS_EXTENDEDSEL | LBS_MULTIPLESEL)) {
    ::SendMessageW(m_hWnd, LB_SETSEL, FALSE, -1);
    for (const int row : rows) ::SendMessageW(m_hWnd, LB_SETSEL, TRUE, row);
    // The caret decides what SelectedRow answers: for rows 4 and 7 both are selected, and row 4 is
    // the one that gets the editor.
    if (!rows.empty()) ::SendMessageW(m_hWnd, LB_SETCARETINDEX, static_cast<WPARAM>(rows.front()), 0);
  } else {
    ::SendMessageW(m_hWnd, LB_SETCURSEL, rows.empty() ? static_cast<WPARAM>(-1) : static_cast<WPARAM>(rows.front()), 0);
  }
  OpenEditor(SelectedRow());
}

void CPolicyList::ExpandOrCollapse(CPolicyListItem* item, bool expand) {
  const int row = FindItem(item);
  if (row < 0 || !item->IsCategory()) return;
  // The rows below move: the editor goes, and comes back on the selection.
  CloseEditor();
  // The rows come and go with the scroll bar set once.
  ::SendMessageW(m_hWnd, WM_SETREDRAW, FALSE, 0);
  const bool changed = expand ? item->Expand(m_hWnd, row) : item->Collapse(m_hWnd, row);
  ::SendMessageW(m_hWnd, WM_SETREDRAW, TRUE, 0);
  // The parent is told only when the item reports a real change, so expanding an open category
  // again stays silent.
  if (changed) Notify(expand ? PLN_EXPANDED : PLN_COLLAPSED, item);
  OpenEditor(SelectedRow());
}

void CPolicyList::Collapse(CPolicyListItem* item) { ExpandOrCollapse(item, false); }

// The parent calls this with its own messages. One that belongs to this list is sent back to it
// with OCM__BASE added, which keeps it apart from the list's own WM_COMMAND coming from its
// editor. False means the parent should go on handling the message.
bool CPolicyList::ReflectFromParent(UINT msg, WPARAM wp, LPARAM lp, LRESULT& result) {
  if (m_hWnd == nullptr) return false;
  HWND target = platform::ui::atl::ReflectionTarget(::GetParent(m_hWnd), msg, wp, lp);
  if (target != m_hWnd) return false;
  switch (msg) {
    case WM_COMMAND:
    case WM_DRAWITEM:
    case WM_MEASUREITEM:
    case WM_DELETEITEM:
    case WM_COMPAREITEM:
      result = ::SendMessageW(m_hWnd, OCM__BASE + msg, wp, lp);
      return true;
    default:
      return false;
  }
}

void CPolicyList::DrawGlyph(HDC dc, int x, int y, bool expanded) const {
  // A small solid triangle: pointing down when expanded, right when folded.
  const COLORREF colour = m_info.windowText;
  // The four passes draw 7, 5, 3 and 1 pixels. Expanded, the first pass is the top row from x to x
  // + 6 and the last is the tip at x + 3; folded, the passes are columns, with the tip at x + 4.
  for (int i = 0; i < 4; ++i)
    for (int j = i; j < 7 - i; ++j) {
      if (expanded) SetPixel(dc, x + j, y + i - 1, colour);
      else SetPixel(dc, x + i + 1, y + j - 3 + 1, colour);
    }
}

void CPolicyList::Draw(const DRAWITEMSTRUCT& dis) {
  // An empty list asks for its focus to be drawn with an item number of -1. A row whose data was
  // cleared for deletion is skipped just below.
  if (static_cast<int>(dis.itemID) < 0) return;
  auto* item = reinterpret_cast<CPolicyListItem*>(dis.itemData);
  if (item == nullptr) return;
  HDC dc = dis.hDC;
  // The saved state brings back the fonts and pens that were selected before, so none of this
  // control's objects stays selected in the list's device context.
  const int saved = SaveDC(dc);
  SetBkMode(dc, TRANSPARENT);
  SelectObject(dc, m_info.font);
  SelectObject(dc, m_info.separator);
  m_info.state = dis.itemState;
  RECT r = dis.rcItem;
  FillRect(dc, &r, CBrush(CreateSolidBrush(m_info.window)));
  const bool categorized = (m_info.style & kPlsCategorized) != 0;
  if (categorized) Line(dc, r.left + 15, r.top, r.left + 15, r.bottom);
  if (item->IsCategory()) {
    if (categorized) SelectObject(dc, m_info.categoryFont);
    item->DrawName(dc, r, m_info);
    Line(dc, r.left, r.top, r.right, r.top);
    Line(dc, r.left, r.bottom - 1, r.right, r.bottom - 1);
    if (categorized) DrawGlyph(dc, 4, r.top + (r.bottom - r.top) / 2 - 2, item->IsExpanded());
  } else {
    if (categorized) r.left += kGutter;
    const int name = NameWidth(r.left, r.right);
    item->DrawName(dc, RECT{r.left, r.top, r.left + name, r.bottom}, m_info);
    // With the left edge at 0 and a name width of 120, the name ends before 120, the separator
    // stands at 120 and the value starts at 121.
    item->DrawValue(dc, RECT{r.left + name + 1, r.top, r.right, r.bottom}, m_info);
    // Selected again because the item's drawing may have left another pen in place.
    SelectObject(dc, m_info.separator);
    Line(dc, r.left + name, r.top, r.left + name, r.bottom - 1);
    // Rows draw no bottom line of their own, so the last one closes the list.
    if (static_cast<int>(dis.itemID) == Count() - 1) Line(dc, r.left, r.bottom - 1, r.right, r.bottom - 1);
  }
  RestoreDC(dc, saved);
}

// TRUE means the message is finished with lResult as its answer; FALSE leaves it to the default
// handling. Cases that need the list box's own work first call fallThrough themselves.
BOOL CPolicyList::ProcessWindowMessage(HWND hWnd, UINT uMsg, WPARAM wParam, LPARAM lParam, LRESULT& lResult, DWORD) {
  auto fallThrough = [&] { return ::CallWindowProcW(SuperWindowProc(), hWnd, uMsg, wParam, lParam); };
  switch (uMsg) {
    case WM_CREATE:
      lResult = fallThrough();
      RefreshMetrics();
      return TRUE;
    case WM_SETTINGCHANGE:
      RefreshMetrics();
      ::InvalidateRect(hWnd, nullptr, TRUE);
      lResult = fallThrough();
      return TRUE;
    case WM_DESTROY:
      CloseEditor();
      // The rows go while the list box still answers messages, before its own WM_DESTROY handling.
      DeleteAllRows();
      lResult = fallThrough();
      return TRUE;
    case WM_SIZE:
      // The row's rectangle changes with the width, so the editor no longer fits; it is not
      // reopened here.
      CloseEditor();
      lResult = fallThrough();
      return TRUE;
    case WM_VSCROLL:
    case WM_MOUSEWHEEL: {
      // The editor would stay where the row was: it follows the row instead.
      const int row = m_editorRow;
      CloseEditor();
      lResult = fallThrough();
      // The row is kept in a local because CloseEditor resets m_editorRow. If the row has scrolled
      // out of view, OpenEditor leaves the editor closed.
      OpenEditor(row);
      return TRUE;
    }
    case OCM_MEASUREITEM: {
      auto* mi = reinterpret_cast<MEASUREITEMSTRUCT*>(lParam);
      mi->itemHeight = static_cast<UINT>(RowHeight(m_info.metrics));
      lResult = TRUE;
      return TRUE;
    }
    case OCM_DRAWITEM:
      Draw(*reinterpret_cast<const DRAWITEMSTRUCT*>(lParam));
      lResult = TRUE;
      return TRUE;
    case OCM_DELETEITEM: {
      // Rows the control removes itself come with no data; any other goes here.
      CloseEditor();
      delete reinterpret_cast<CPolicyListItem*>(reinterpret_cast<const DELETEITEMSTRUCT*>(lParam)->itemData);
      lResult = TRUE;
      return TRUE;
    }
    case OCM_COMPAREITEM:
      lResult = 0;  // rows keep their order
      return TRUE;
    case OCM_COMMAND:
      if (HIWORD(static_cast<DWORD>(wParam)) == LBN_SELCHANGE) OnSelChange();
      lResult = 0;
      return TRUE;
    case WM_COMMAND: {
      // The editor's own notifications say when it is done.
      HWND from = reinterpret_cast<HWND>(lParam);
      // Only the open editor is listened to. The item translates its notification code: 1 ends the
      // edit and keeps the value, 2 cancels it, and anything else is ignored.
      if (from == nullptr || from != m_editor) return FALSE;
      CPolicyListItem* item = GetItem(m_editorRow);
      const int meaning = item ? item->EditorCommand(HIWORD(static_cast<DWORD>(wParam))) : 0;
      if (meaning == 1) ::SendMessageW(hWnd, WM_PL_EDITORDONE, 0, lParam);
      if (meaning == 2) ::SendMessageW(hWnd, WM_PL_EDITORCANCEL, 0, lParam);
      lResult = 0;
      return TRUE;
    }
    case WM_CTLCOLORBTN:
    case WM_CTLCOLORSTATIC:
    case WM_CTLCOLOREDIT: {
      if (reinterpret_cast<HWND>(lParam) != m_editor || m_editor == nullptr) return FALSE;
      HDC dc = reinterpret_cast<HDC>(wParam);
      SetBkMode(dc, TRANSPARENT);
      SetTextColor(dc, m_info.windowText);
      // A system colour brush belongs to Windows, so nobody has to delete it.
      lResult = reinterpret_cast<LRESULT>(GetSysColorBrush(COLOR_WINDOW));
      return TRUE;
    }
    case WM_LBUTTONDOWN: {
      // The list box handles the click first, so that SelectedRow below already gives the new
      // selection.
      lResult = fallThrough();
      const auto hit = static_cast<DWORD>(::SendMessageW(hWnd, LB_ITEMFROMPOINT, 0, lParam));
      const int row = static_cast<int>(LOWORD(hit));
      if (HIWORD(hit) != 0 || row != SelectedRow()) return TRUE;  // below the rows, or a click that unselected
      if (Notify(PLN_CLICK, GetItem(row)) != 0) return TRUE;
      RECT client{};
      ::GetClientRect(hWnd, &client);
      // In the categorized style the last kGutter pixels at the right edge count as the margin. A
      // click there is passed on as an action of its own, without the position.
      const bool margin = (m_info.style & kPlsCategorized) && GET_X_LPARAM(lParam) >= client.right - kGutter;
      Activate(row, margin ? kPlaMarginClick : kPlaClick, margin ? 0 : lParam);
      return TRUE;
    }
    case WM_LBUTTONDBLCLK: {
      lResult = fallThrough();
      const auto hit = static_cast<DWORD>(::SendMessageW(hWnd, LB_ITEMFROMPOINT, 0, lParam));
      const int row = static_cast<int>(LOWORD(hit));
      if (HIWORD(hit) != 0 || row != SelectedRow()) return TRUE;
      if (Notify(PLN_DBLCLICK, GetItem(row)) != 0) return TRUE;
      Activate(row, kPlaDoubleClick, lParam);
      return TRUE;
    }
    case WM_KEYDOWN:
      switch (wParam) {
        case VK_TAB:
        case VK_F2:
          Activate(SelectedRow(), kPlaEditKey, 0);
          lResult = fallThrough();
          return TRUE;
        case VK_SPACE:
          Activate(SelectedRow(), kPlaSpace, 0);
          lResult = fallThrough();
          return TRUE;
        case VK_LEFT:
        case VK_RIGHT:
          Activate(SelectedRow(), wParam == VK_LEFT ? kPlaLeft : kPlaRight, 0);
          // Left and right are kept from the list box, which would otherwise move the selection
          // with them.
          lResult = 0;
          return TRUE;
        default:
          return FALSE;
      }
    case WM_PL_EDITORDONE:
    case WM_PL_EDITORCANCEL: {
      HWND editor = reinterpret_cast<HWND>(lParam);
      lResult = 0;
      // Only the open editor speaks for its row: one already closing (its close
      // message still to come) would give its value to another row.
      if (editor == nullptr || editor != m_editor || !::IsWindow(editor) || m_editorRow < 0) return TRUE;
      const int row = m_editorRow;
      CPolicyListItem* item = GetItem(row);
      if (item == nullptr) return TRUE;
      // A refused or cancelled edit skips this block and leaves the item's value as it was; the
      // editor is then still created again below, which drops what was typed.
      if (uMsg == WM_PL_EDITORDONE && Notify(PLN_VALUECHANGING, item) == 0) {
        item->SetValueFrom(editor);
        Notify(PLN_VALUECHANGED, item);
      }
      // The parent may add or remove rows while it handles the notifications, so the item's row is
      // looked up again. If the item is gone the result is -1 and nothing is redrawn or opened.
      const int now = FindItem(item);
      InvalidateRow(now);
      if (now >= 0 && now == m_editorRow) OpenEditor(now);
      return TRUE;
    }
    case WM_PL_SETVALUE: {
      auto* item = reinterpret_cast<CPolicyListItem*>(lParam);
      lResult = 0;
      // A zero value, or an item that is not in the list, is ignored without a notification.
      if (item == nullptr || wParam == 0 || FindItem(item) < 0) return TRUE;
      if (Notify(PLN_VALUECHANGING, item) == 0) {
        item->SetValue(wParam);
        Notify(PLN_VALUECHANGED, item);
      }
      const int row = FindItem(item);
      InvalidateRow(row);
      if (row >= 0 && row == m_editorRow) OpenEditor(row);
      return TRUE;
    }
    case WM_PL_EXPAND:
    case WM_PL_COLLAPSE:
      ExpandOrCollapse(reinterpret_cast<CPolicyListItem*>(lParam), uMsg == WM_PL_EXPAND);
      lResult = 0;
      return TRUE;
    case WM_PL_NAVIGATE:
      lResult = 0;
      if (wParam != VK_UP && wParam != VK_DOWN) return TRUE;
      // The editor is closed before the selection moves; the list box's LBN_SELCHANGE then opens
      // one on the new row through OnSelChange.
      CloseEditor();
      // The list box moves the selection as for the key (and says so).
      ::CallWindowProcW(SuperWindowProc(), hWnd, WM_KEYDOWN, wParam, 0);
      return TRUE;
    default:
      return FALSE;
  }
}

}  // namespace markers
