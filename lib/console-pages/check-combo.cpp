/*
 * Keeps each item's tick in the combo's item data (1 or 0), so the control holds no second list of
 * states. Mouse and Space handlers find an item index and pass it to Toggle, which flips the data
 * and repaints both windows. OnDrawItem then reads the data back, as a check box in a list row or
 * as the joined text on the closed combo. Handlers for the dropped list work only after
 * OnCtlColorListBox has hooked that window.
 */
#include "console-pages/check-combo.h"

#include <vector>

#include "platform/ui/gdi/wingdi.h"

namespace console {

namespace {

constexpr std::size_t kDrawLimit = 1024;
constexpr UINT kGetTopIndex = 0x015B;  // CB_GETTOPINDEX

}  // namespace

// The count adds 3 per join although "; " is two characters, so it never falls below the real
// length. With "ab" and "cd" both checked, the count reaches 2 + 2 + 3 = 7: limit 8 gives "ab; cd"
// and true, limit 7 gives "ab" and false. On false, out keeps the items joined so far.
bool JoinCheckedTexts(const std::vector<std::pair<std::wstring, bool>>& items, std::size_t limit, std::wstring& out) {
  out.clear();
  std::size_t count = 0;
  bool first = true;
  for (const auto& [text, checked] : items) {
    if (!checked) continue;
    if (text.size() >= 256) return true;
    count += text.size() + (first ? 0 : 3);
    if (count >= limit) return false;
    if (!first) out += L"; ";
    out += text;
    first = false;
  }
  return true;
}

// A window that outlives this object must get its former procedure back, or its next message would
// reach a destroyed object. IsWindow skips handles whose window is already gone.
CCheckComboBox::~CCheckComboBox() {
  if (m_list.m_hWnd && ::IsWindow(m_list.m_hWnd)) m_list.UnsubclassWindow();
  if (m_hWnd && ::IsWindow(m_hWnd)) UnsubclassWindow();
}

// What was painted before the hook did not come from OnDrawItem, so a successful hook repaints the
// whole combo.
BOOL CCheckComboBox::SubclassWindow(HWND combo) {
  if (!CWindowImpl<CCheckComboBox>::SubclassWindow(combo)) return FALSE;
  ::InvalidateRect(m_hWnd, nullptr, TRUE);
  return TRUE;
}

int CCheckComboBox::AddItem(const std::wstring& text, bool checked) {
  // The state is set at the index the combo returns, since a sorted combo may not append at the
  // end. A negative result is an error code and goes back to the caller.
  const auto index = static_cast<int>(::SendMessageW(m_hWnd, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(text.c_str())));
  if (index >= 0) ::SendMessageW(m_hWnd, CB_SETITEMDATA, static_cast<WPARAM>(index), checked ? 1 : 0);
  return index;
}

void CCheckComboBox::SetItemChecked(int index, bool checked) {
  ::SendMessageW(m_hWnd, CB_SETITEMDATA, static_cast<WPARAM>(index), checked ? 1 : 0);
  ::InvalidateRect(m_hWnd, nullptr, TRUE);
}

bool CCheckComboBox::IsItemChecked(int index) const {
  return ::SendMessageW(m_hWnd, CB_GETITEMDATA, static_cast<WPARAM>(index), 0) != 0;
}

bool CCheckComboBox::GetCheckedText(std::wstring& out, std::size_t limit) const {
  std::vector<std::pair<std::wstring, bool>> items;
  const auto count = static_cast<int>(::SendMessageW(m_hWnd, CB_GETCOUNT, 0, 0));
  for (int i = 0; i < count; ++i) {
    const auto length = ::SendMessageW(m_hWnd, CB_GETLBTEXTLEN, static_cast<WPARAM>(i), 0);
    // A failed length query gives -1, which counts as 0 here. The extra character is room for the
    // terminator that CB_GETLBTEXT writes.
    std::wstring text(static_cast<std::size_t>(std::max<LRESULT>(length, 0)) + 1, L'\0');
    ::SendMessageW(m_hWnd, CB_GETLBTEXT, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(text.data()));
    // Cuts the terminator off again, along with anything beyond it if the reported length was
    // larger than the text.
    text.resize(wcsnlen(text.c_str(), text.size()));
    items.emplace_back(std::move(text), IsItemChecked(i));
  }
  return JoinCheckedTexts(items, limit, out);
}

bool CCheckComboBox::GetCheckedText(wchar_t* buffer, std::size_t limit) const {
  std::wstring text;
  const bool all = GetCheckedText(text, limit);
  if (limit) {
    // The join keeps its text shorter than a non-zero limit, so the terminator has room. With
    // limit 0 the buffer is not touched.
    const std::size_t n = std::min(text.size(), limit - 1);
    std::copy_n(text.c_str(), n, buffer);
    buffer[n] = L'\0';
  }
  return all;
}

LRESULT CCheckComboBox::OnDrawItem(UINT, WPARAM, LPARAM lParam, BOOL&) {
  auto& d = *reinterpret_cast<DRAWITEMSTRUCT*>(lParam);
  RECT r = d.rcItem;
  // This branch comes before the itemID test because the closed combo shows the joined text
  // whichever item is selected, or with none. Text past kDrawLimit is simply not shown.
  if (d.itemState & ODS_COMBOBOXEDIT) {
    std::wstring text;
    GetCheckedText(text, kDrawLimit);
    const bool selected = d.itemState & ODS_SELECTED;
    FillRect(d.hDC, &r, GetSysColorBrush(selected ? COLOR_HIGHLIGHT : COLOR_WINDOW));
    SetTextColor(d.hDC, GetSysColor(selected ? COLOR_HIGHLIGHTTEXT : COLOR_WINDOWTEXT));
    SetBkMode(d.hDC, TRANSPARENT);
    DrawTextW(d.hDC, text.c_str(), -1, &r, DT_SINGLELINE | DT_VCENTER | DT_NOPREFIX | DT_END_ELLIPSIS);
    return TRUE;
  }
  // An itemID of -1 means there is no item to draw.
  if (static_cast<int>(d.itemID) < 0) return TRUE;
  SetBkMode(d.hDC, TRANSPARENT);
  SetTextColor(d.hDC, GetSysColor(COLOR_WINDOWTEXT));
  FillRect(d.hDC, &r, GetSysColorBrush(COLOR_WINDOW));
  const int height = r.bottom - r.top;
  // For a row at 0,0 that is 16 high, the box spans 2 to 18 across and 1 to 15 down, and the text
  // starts at 20.
  RECT box{r.left + 2, r.top + 1, r.left + 2 + height, r.bottom - 1};
  DrawFrameControl(d.hDC, &box, DFC_BUTTON, DFCS_BUTTONCHECK | (d.itemData ? DFCS_CHECKED : 0));
  const auto length = ::SendMessageW(m_hWnd, CB_GETLBTEXTLEN, d.itemID, 0);
  std::wstring text(static_cast<std::size_t>(std::max<LRESULT>(length, 0)) + 1, L'\0');
  ::SendMessageW(m_hWnd, CB_GETLBTEXT, d.itemID, reinterpret_cast<LPARAM>(text.data()));
  text.resize(wcsnlen(text.c_str(), text.size()));
  RECT t{r.left + 2 + height + 2, r.top, r.right, r.bottom};
  DrawTextW(d.hDC, text.c_str(), -1, &t, DT_SINGLELINE | DT_VCENTER | DT_NOPREFIX);
  // List rows use the same colours whether selected or not, so this frame is the only sign of the
  // keyboard position.
  if (d.itemState & ODS_FOCUS) {
    RECT extent = t;
    // DT_CALCRECT draws nothing; it shrinks extent to the text's size at the top left of t. The
    // centring is then redone by hand: a text 13 high in a row from 0 to 16 gets top 1 and a frame
    // down to 15.
    DrawTextW(d.hDC, text.c_str(), -1, &extent, DT_SINGLELINE | DT_NOPREFIX | DT_CALCRECT);
    const int top = t.top + ((t.bottom - t.top) - (extent.bottom - extent.top)) / 2;
    RECT focus{extent.left - 2, top, extent.right + 2, top + (extent.bottom - extent.top) + 1};
    DrawFocusRect(d.hDC, &focus);
  }
  return TRUE;
}

LRESULT CCheckComboBox::OnMeasureItem(UINT, WPARAM, LPARAM lParam, BOOL&) {
  auto& m = *reinterpret_cast<MEASUREITEMSTRUCT*>(lParam);
  HDC dc = ::GetDC(m_hWnd);
  TEXTMETRICW tm{};
  GetTextMetricsW(dc, &tm);
  ::ReleaseDC(m_hWnd, dc);
  m.itemHeight = static_cast<UINT>(tm.tmHeight + 1);
  return TRUE;
}

LRESULT CCheckComboBox::OnChar(UINT, WPARAM wParam, LPARAM, BOOL& handled) {
  // Returning with handled still TRUE keeps this Space from the combo's own processing. Other
  // characters are passed on below.
  if (wParam == L' ' && !::SendMessageW(m_hWnd, CB_GETDROPPEDSTATE, 0, 0)) {
    ::SendMessageW(m_hWnd, CB_SHOWDROPDOWN, TRUE, 0);
    return 0;
  }
  // The combo keeps the focus while its list is dropped (the arrows move the
  // selection there): Space ticks the selected item, the list staying open.
  if (wParam == L' ') {
    const auto index = static_cast<int>(::SendMessageW(m_hWnd, CB_GETCURSEL, 0, 0));
    if (index >= 0) Toggle(index);
    return 0;
  }
  handled = FALSE;
  return 0;
}

LRESULT CCheckComboBox::OnCtlColorListBox(UINT, WPARAM, LPARAM lParam, BOOL& handled) {
  // The message comes again with later repaints, so only the first one hooks the list. Leaving it
  // unhandled lets the default processing supply the colours.
  if (!m_list.m_hWnd) m_list.SubclassWindow(reinterpret_cast<HWND>(lParam));
  handled = FALSE;
  return 0;
}

// The point is in the list's client coordinates. Points outside it, or below the last item, give
// -1.
int CCheckComboBox::ItemAt(LPARAM point) const {
  RECT client{};
  ::GetClientRect(m_list.m_hWnd, &client);
  const POINT p{GET_X_LPARAM(point), GET_Y_LPARAM(point)};
  if (!PtInRect(&client, p)) return -1;
  const auto height = static_cast<int>(::SendMessageW(m_hWnd, CB_GETITEMHEIGHT, 0, 0));
  if (height <= 0) return -1;
  // With top index 3, rows 17 high and y = 40, the item is 3 + 40 / 17 = 5.
  const int index = static_cast<int>(::SendMessageW(m_hWnd, kGetTopIndex, 0, 0)) + p.y / height;
  return index < static_cast<int>(::SendMessageW(m_hWnd, CB_GETCOUNT, 0, 0)) ? index : -1;
}

// SetItemChecked repaints only the combo, so the list, a separate window, is invalidated here. No
// erase is needed because OnDrawItem fills the row it draws.
void CCheckComboBox::Toggle(int index) {
  SetItemChecked(index, !IsItemChecked(index));
  ::InvalidateRect(m_list.m_hWnd, nullptr, FALSE);
}

LRESULT CCheckComboBox::OnListButtonDown(UINT, WPARAM, LPARAM lParam, BOOL& handled) {
  const int index = ItemAt(lParam);
  // A press that hits no item goes to the list's own handling.
  if (index < 0) {
    handled = FALSE;
    return 0;
  }
  Toggle(index);
  return 0;
}

// The release of a click that toggled must not choose the item (which closes
// the list).
LRESULT CCheckComboBox::OnListButtonUp(UINT, WPARAM, LPARAM lParam, BOOL& handled) {
  if (ItemAt(lParam) < 0) handled = FALSE;
  return 0;
}

LRESULT CCheckComboBox::OnListChar(UINT, WPARAM wParam, LPARAM, BOOL& handled) {
  if (wParam != L' ') {
    handled = FALSE;
    return 0;
  }
  // The list's caret names the row to flip, not the combo's selection that OnChar uses.
  const auto caret = static_cast<int>(::SendMessageW(m_list.m_hWnd, LB_GETCARETINDEX, 0, 0));
  if (caret >= 0) Toggle(caret);
  return 0;
}

}  // namespace console
