/*
 * Keeps a text field, its clear button and the owner's filter in step. Edits reach OnTextChange,
 * which stores the raw text, switches the button and passes on the trimmed text. OnClear takes the
 * same path by emptying the field, so the owner is called while OnClear is still running.
 */
#include "ui-console/filter-box.h"

#include "controls/skin-button.h"
#include "platform/ui/gdi/wingdi.h"
#include "ui-console/list-paint.h"

namespace ob_console {

std::wstring TrimBlanks(const std::wstring& text) {
  const auto first = text.find_first_not_of(L" \t");
  // Text of blanks alone leaves here, because substr would throw on npos.
  if (first == std::wstring::npos) return {};
  const auto last = text.find_last_not_of(L" \t");
  // For L"  a b \t" first is 2 and last is 4, so three characters from index 2 remain: L"a b".
  return text.substr(first, last - first + 1);
}

LRESULT CFilterFrame::OnPaint(UINT msg, WPARAM wParam, LPARAM, BOOL&) {
  PAINTSTRUCT ps{};
  // WM_PRINTCLIENT brings its own DC in wParam; BeginPaint and EndPaint pair up for WM_PAINT only.
  HDC dc = msg == WM_PRINTCLIENT ? reinterpret_cast<HDC>(wParam) : BeginPaint(m_hWnd, &ps);
  RECT r{};
  ::GetClientRect(m_hWnd, &r);
  HPEN pen = CreatePen(PS_SOLID, 1, RGB(127, 157, 185));
  HGDIOBJ old = SelectObject(dc, pen);
  MoveToEx(dc, r.left, r.top, nullptr);
  // The right and bottom edges are exclusive, so the last visible pixel lies at minus one.
  LineTo(dc, r.right - 1, r.top);
  LineTo(dc, r.right - 1, r.bottom - 1);
  LineTo(dc, r.left, r.bottom - 1);
  LineTo(dc, r.left, r.top);
  SelectObject(dc, old);
  DeleteObject(pen);
  if (msg != WM_PRINTCLIENT) EndPaint(m_hWnd, &ps);
  return 0;
}

CResizableChildDlg::CResizableChildDlg(IChildDlgOwner* owner)
    : m_owner(owner) {}

CResizableChildDlg::~CResizableChildDlg() = default;

LRESULT CResizableChildDlg::OnInitDialog(UINT, WPARAM, LPARAM, BOOL&) {
  DlgResize_Init(false, true, 0);
  ::SetWindowLongW(m_hWnd, GWL_STYLE, ::GetWindowLongW(m_hWnd, GWL_STYLE) | WS_TABSTOP);
  m_white.Reset(CreateSolidBrush(RGB(255, 255, 255)));
  m_frame.SubclassWindow(::GetDlgItem(m_hWnd, kFrame));
  m_clear.SetBitmap(901, 16, RGB(255, 0, 255));
  // The button is attached before the text is set below, since that can raise EN_CHANGE and
  // OnTextChange uses m_clear.
  m_clear.SubclassWindow(::GetDlgItem(m_hWnd, kClear));
  m_clear.Init();
  ::SetDlgItemTextW(m_hWnd, kEdit, m_text.c_str());
  return TRUE;
}

LRESULT CResizableChildDlg::OnTextChange(WORD, WORD, HWND, BOOL&) {
  HWND edit = ::GetDlgItem(m_hWnd, kEdit);
  const int length = ::GetWindowTextLengthW(edit);
  // One extra place holds the terminator, which the resize cuts off again: "bob" needs 4, then 3.
  std::wstring text(static_cast<std::size_t>(length) + 1, L'\0');
  ::GetWindowTextW(edit, text.data(), length + 1);
  text.resize(static_cast<std::size_t>(length));
  m_text = text;
  const std::wstring trimmed = TrimBlanks(m_text);
  if (m_clear.IsActive() != !trimmed.empty()) m_clear.SetActive(!trimmed.empty());
  if (m_owner) m_owner->OnTextChanged(trimmed);
  return 0;
}

LRESULT CResizableChildDlg::OnClear(WORD, WORD, HWND, BOOL&) {
  m_text.clear();
  ::SetDlgItemTextW(m_hWnd, kEdit, L"");  // raises EN_CHANGE: the owner hears the empty text
  m_clear.SetActive(false);
  ::SetFocus(::GetDlgItem(m_hWnd, kEdit));
  return 0;
}

LRESULT CResizableChildDlg::OnSetFocus(UINT, WPARAM wParam, LPARAM, BOOL& handled) {
  handled = FALSE;
  // Acts only if another window lost the focus and the dialog itself still has it.
  if (wParam && ::GetFocus() == m_hWnd) ::SetFocus(::GetDlgItem(m_hWnd, kEdit));
  return 0;
}

LRESULT CResizableChildDlg::OnColour(UINT, WPARAM wParam, LPARAM, BOOL&) {
  SetBkMode(reinterpret_cast<HDC>(wParam), TRANSPARENT);
  // m_white keeps owning the brush, so it must outlive the painting.
  return reinterpret_cast<LRESULT>(m_white.Get());
}

}  // namespace ob_console
