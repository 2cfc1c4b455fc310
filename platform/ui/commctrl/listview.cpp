// The list view in report mode: rows of sub-item texts under a header, item
// states (selection, focus, check boxes as state images 1 and 2), sorting,
// image lists, custom draw, and owner data (LVS_OWNERDATA), where the program
// keeps the rows and the control asks for the visible ones only while it paints.
//
// State changes the user makes are told to the parent: LVN_ITEMCHANGING (a
// nonzero answer keeps the item as it is; owner-data lists cannot refuse) and
// LVN_ITEMCHANGED per item, in this order for a click: the other selected items
// lose their selection, the focused item loses its focus, the clicked item
// gains both; NM_CLICK follows when the button comes up. An owner-data list
// tells a change of every item at once as one LVN_ITEMCHANGED with iItem -1.
#include <algorithm>
#include <cstdlib>
#include <cwctype>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "platform/ui/commctrl/internal.h"

namespace {

using namespace platform::ui::commctrl;

// The check box strip is this wide in hit testing, drawing and column sizing alike, so the three
// agree on where the icon and the text begin.
constexpr int kCheckBox = 16;    // the state image's width
constexpr int kTextMargin = 4;   // between a cell's edge and its text
constexpr UINT kUserStates = LVIS_SELECTED | LVIS_FOCUSED;

// One column as the list sees it. Entry c of CListView::columns describes header item c; the
// header itself keeps the title, the width and the display order, so both sides must be inserted
// into and erased from together.
struct CColumn {
  int fmt = LVCFMT_LEFT;
  // Which entry of CRow::texts the column shows. It need not equal the column's index, so code
  // that starts from a sub-item goes through ColumnOfSubItem.
  int subItem = 0;
  int image = -1;
};

// One row of a list that keeps its own items; an owner-data list leaves CListView::rows unused,
// since InsertItem refuses to add to it.
struct CRow {
  std::vector<std::wstring> texts;  // by sub-item
  // Runs parallel to texts. A true entry means the stored text is empty and CellTextView must ask
  // the parent for it; an index past the end counts as false.
  std::vector<bool> callback;       // texts asked with LVN_GETDISPINFOW
  // LVIS_ bits, with the state image number in bits 12 to 15: 0x2000 is state image 2, a ticked
  // box.
  UINT state = 0;
  // I_IMAGECALLBACK here makes CellTextView ask the parent for the picture each time it is wanted.
  int image = 0;
  // The program's own value. It is handed back in notices and to the sort callback and is not
  // interpreted here.
  LPARAM lParam = 0;
  int indent = 0;
};

// Everything one list view window remembers. Selection, focus and checks have two homes: bits in
// CRow::state for the list's own rows, and the sets below for owner data. State reads either form
// and ChangeState writes either, so other code need not know which is in use.
struct CListView {
  HWND header = nullptr;
  std::vector<CColumn> columns;
  std::vector<CRow> rows;
  // Owner data: the program keeps the rows; the control keeps states.
  int count = 0;
  // Owner data: indices of the selected rows. The set is ordered, which NextItem relies on to find
  // the next selected row without a scan.
  std::set<int> selected;
  // Owner data: rows whose state image is 2; the others read as state 1 while check boxes are on.
  std::set<int> checked;
  // Index of the focused row or -1. For the list's own rows it mirrors the LVIS_FOCUSED bit, so
  // whatever moves rows has to move both.
  int focus = -1;
  // The anchor from which Shift extends a selection, or -1. SelectRange leaves it alone, so
  // repeated Shift clicks pivot on the same row.
  int mark = -1;
  int top = 0;       // first visible row
  // Subtracted from the header's item positions to get client coordinates; Layout shifts the
  // header window by the same amount so titles stay above their cells.
  int xOffset = 0;   // horizontal scroll in pixels
  DWORD exStyle = 0;
  // Its icon size takes part in the row height, the hit test and the place where the text of
  // sub-item 0 starts.
  HIMAGELIST small = nullptr;
  HIMAGELIST normal = nullptr;
  HIMAGELIST stateImages = nullptr;
  // CLR_NONE stands for the system window colour, looked up at each paint so that a change of the
  // system colours is followed.
  COLORREF back = CLR_NONE;
  COLORREF text = CLR_DEFAULT;
  // CLR_DEFAULT means the list's own background, as resolved in Paint.
  COLORREF textBack = CLR_DEFAULT;
  bool clicked = false;  // a left button went down on this control
  // WM_SETREDRAW FALSE: rows change without their scroll bar being set and
  // drawn, or their rows invalidated, each time; WM_SETREDRAW TRUE sets the bar
  // once and repaints the whole list.
  bool noRedraw = false;
  bool focused = false;
  // The row height, measured once for the font, icon height and check boxes it
  // depends on (every cell's rectangle asks for it).
  int rowHeight = 0;
  HFONT rowFont = nullptr;
  int rowIconCy = -1;
  bool rowChecks = false;
};
// Records are handed around by reference while notices go out. A parent may destroy the list
// inside a notice, and the record goes with it at WM_NCDESTROY, which is why IsWindow is tested
// after notices before the record is used again.
CRecords<CListView> g_lists;

bool OwnerData(HWND hwnd) { return GetWindowLongW(hwnd, GWL_STYLE) & LVS_OWNERDATA; }
// The row count of either kind of list. Loops that send notices call it again at each step,
// because the parent may add or remove rows meanwhile.
int Count(HWND hwnd, CListView& lv) { return OwnerData(hwnd) ? lv.count : static_cast<int>(lv.rows.size()); }
bool Valid(HWND hwnd, CListView& lv, int i) { return i >= 0 && i < Count(hwnd, lv); }

// A missing or hidden header takes no room, so the rows then start at the top of the client area.
int HeaderHeight(CListView& lv) {
  if (!lv.header || !IsWindowVisible(lv.header)) return 0;
  RECT r;
  GetWindowRect(lv.header, &r);
  return r.bottom - r.top;
}

// The height comes from the tallest of text, icon and check box, plus spacing. With a text height
// of 13 the row is 16; a 16 pixel icon or a check box raises it to 17. The cached value is used
// while font, icon height and check box style are unchanged, so no setter has to reset it.
int RowHeight(HWND hwnd, CListView& lv) {
  HFONT font = ControlFont(hwnd);
  int cx = 0, cy = 0;
  // -1 marks the absence of a usable icon list, which keeps it apart from any real icon height in
  // the cache test.
  const int iconCy = lv.small && ImageList_GetIconSize(lv.small, &cx, &cy) ? cy : -1;
  const bool checks = (lv.exStyle & LVS_EX_CHECKBOXES) != 0;
  if (lv.rowHeight > 0 && lv.rowFont == font && lv.rowIconCy == iconCy && lv.rowChecks == checks) return lv.rowHeight;
  HDC dc = GetDC(hwnd);
  HGDIOBJ old = SelectObject(dc, font);
  TEXTMETRICW tm{};
  GetTextMetricsW(dc, &tm);
  SelectObject(dc, old);
  ReleaseDC(hwnd, dc);
  int h = tm.tmHeight + 3;
  if (iconCy >= 0) h = std::max(h, iconCy + 1);
  if (checks) h = std::max(h, kCheckBox + 1);
  lv.rowHeight = h;
  lv.rowFont = font;
  lv.rowIconCy = iconCy;
  lv.rowChecks = checks;
  return h;
}

// Counts whole rows: with a client height of 200, a header of 20 and rows of 17, 180 / 17 gives
// 10, and the eleventh, partly shown row is left out. A window lower than its header gives 0, so
// callers that page by this value raise it to 1.
int PerPage(HWND hwnd, CListView& lv) {
  RECT client;
  GetClientRect(hwnd, &client);
  return std::max(0, (client.bottom - HeaderHeight(lv)) / RowHeight(hwnd, lv));
}

// For the list's own rows the index is used unchecked, so callers must have tested it with Valid
// or taken it from a loop over Count.
UINT State(HWND hwnd, CListView& lv, int i) {
  if (OwnerData(hwnd)) {
    UINT s = 0;
    if (lv.selected.count(i)) s |= LVIS_SELECTED;
    if (lv.focus == i) s |= LVIS_FOCUSED;
    // Owner data has no stored state image; it is built from the checked set, and with the check
    // box style off it reads as 0.
    if (lv.exStyle & LVS_EX_CHECKBOXES) s |= INDEXTOSTATEIMAGEMASK(lv.checked.count(i) ? 2 : 1);
    return s;
  }
  return lv.rows[static_cast<std::size_t>(i)].state;
}

// An index that is out of range gives 0 instead of a read past the rows. This matters in notices
// sent after a change, when the parent may already have removed the item.
LPARAM ParamOf(HWND hwnd, CListView& lv, int i) {
  return OwnerData(hwnd) || !Valid(hwnd, lv, i) ? 0 : lv.rows[static_cast<std::size_t>(i)].lParam;
}

void InvalidateRow(HWND hwnd, CListView& lv, int i);

// Sends LVN_ITEMCHANGING/LVN_ITEMCHANGED around a state change of one item
// (i >= 0) and makes it; false when the parent refused.
bool ChangeState(HWND hwnd, CListView& lv, int i, UINT state, UINT mask) {
  const UINT old = State(hwnd, lv, i);
  // Bits outside the mask keep their value. With selected (2) and focused (1) both set, state 0
  // and mask 2 give (3 & ~2) | 0 = 1: the focus stays and the selection goes.
  const UINT now = (old & ~mask) | (state & mask);
  // An unchanged state sends no notice and counts as success, so callers may ask for a state the
  // item already has.
  if (now == old) return true;
  NMLISTVIEW nm{};
  nm.iItem = i;
  nm.uNewState = now;
  nm.uOldState = old;
  nm.uChanged = LVIF_STATE;
  nm.lParam = ParamOf(hwnd, lv, i);
  const bool owner = OwnerData(hwnd);
  // The notice goes out before anything is stored, so a refusal needs no undoing. Owner data
  // receives it too, but its answer is disregarded.
  if (Notify(hwnd, LVN_ITEMCHANGING, &nm.hdr) && !owner) return false;
  // The parent may have destroyed the list while it handled the notice, and lv would then refer to
  // a dropped record.
  if (!IsWindow(hwnd)) return false;
  if (owner) {
    // The merged state is spread over the sets and the focus index. Insert and erase do nothing
    // when the row is already in or out, so all three can be written without comparing against the
    // old state.
    if (now & LVIS_SELECTED) lv.selected.insert(i);
    else lv.selected.erase(i);
    if (now & LVIS_FOCUSED) lv.focus = i;
    else if (lv.focus == i) lv.focus = -1;
    if (((now & LVIS_STATEIMAGEMASK) >> 12) == 2) lv.checked.insert(i);
    else lv.checked.erase(i);
  } else {
    lv.rows[static_cast<std::size_t>(i)].state = now;
    // Keeps the focus index in step with the bit. Clearing the bit resets the index only when this
    // row was the focused one, so that unfocusing another row cannot lose the real focus.
    if (now & LVIS_FOCUSED) lv.focus = i;
    else if (lv.focus == i) lv.focus = -1;
  }
  InvalidateRow(hwnd, lv, i);
  // The parent had a pointer to this structure during the first notice and may have written into
  // it, so it is built afresh for the second.
  nm = NMLISTVIEW{};
  nm.iItem = i;
  nm.uNewState = now;
  nm.uOldState = old;
  nm.uChanged = LVIF_STATE;
  nm.lParam = ParamOf(hwnd, lv, i);
  Notify(hwnd, LVN_ITEMCHANGED, &nm.hdr);
  return true;
}

// A state for one item (i >= 0) or every item (-1), keeping one focused item
// and, in single-selection lists, one selected item.
bool SetState(HWND hwnd, CListView& lv, int i, UINT state, UINT mask) {
  // Rows that must give something up are changed before the target, each through ChangeState with
  // its own pair of notices. The result is that of the target item: false when it is out of range
  // or its change was refused.
  const bool owner = OwnerData(hwnd);
  if (i < 0) {
    if (owner) {
      // One notice for the whole list.
      const UINT sel = mask & LVIS_SELECTED;
      std::set<int> before = lv.selected;
      if (sel) {
        if (state & LVIS_SELECTED) {
          for (int k = 0; k < lv.count; ++k) lv.selected.insert(k);
        } else {
          lv.selected.clear();
        }
      }
      // Focus can be taken from the whole list at once but not given to every item, so only the
      // clearing case is handled.
      if ((mask & LVIS_FOCUSED) && !(state & LVIS_FOCUSED)) lv.focus = -1;
      if (mask & LVIS_STATEIMAGEMASK) {
        // Whatever state image is asked for, the old ticks go first; only state 2 then ticks every
        // row again.
        lv.checked.clear();
        if (((state & LVIS_STATEIMAGEMASK) >> 12) == 2)
          for (int k = 0; k < lv.count; ++k) lv.checked.insert(k);
      }
      InvalidateRect(hwnd, nullptr, TRUE);
      NMLISTVIEW nm{};
      nm.iItem = -1;
      // The notice carries just the bits that were asked for, as the rows may have had different
      // states before and no single old state would fit them.
      nm.uNewState = state & mask;
      nm.uOldState = 0;
      nm.uChanged = LVIF_STATE;
      Notify(hwnd, LVN_ITEMCHANGED, &nm.hdr);
      return true;
    }
    bool all = true;
    // The recursive call stands left of && so that it still runs for the remaining rows after one
    // of them has refused. Count and IsWindow are tested at every step because each change sends
    // notices.
    for (int k = 0; k < Count(hwnd, lv) && IsWindow(hwnd); ++k) all = SetState(hwnd, lv, k, state, mask) && all;
    return all;
  }
  if (!Valid(hwnd, lv, i)) return false;
  if ((mask & LVIS_SELECTED) && (state & LVIS_SELECTED) && (GetWindowLongW(hwnd, GWL_STYLE) & LVS_SINGLESEL)) {
    // The rows to deselect are gathered first, since ChangeState erases from lv.selected and would
    // disturb an iteration over that set.
    std::vector<int> others;
    if (owner) others.assign(lv.selected.begin(), lv.selected.end());
    else
      for (int k = 0; k < Count(hwnd, lv); ++k)
        if (lv.rows[static_cast<std::size_t>(k)].state & LVIS_SELECTED) others.push_back(k);
    for (int k : others)
      if (k != i) ChangeState(hwnd, lv, k, 0, LVIS_SELECTED);
  }
  // The old focus is given up before the new one is taken. Otherwise two of the list's own rows
  // could carry the focused bit at the same time.
  if ((mask & LVIS_FOCUSED) && (state & LVIS_FOCUSED) && lv.focus >= 0 && lv.focus != i)
    ChangeState(hwnd, lv, lv.focus, 0, LVIS_FOCUSED);
  return ChangeState(hwnd, lv, i, state, mask);
}

// Returns a copy in ascending order, so callers can change the selection while they walk through
// the result.
std::vector<int> SelectedItems(HWND hwnd, CListView& lv) {
  if (OwnerData(hwnd)) return {lv.selected.begin(), lv.selected.end()};
  std::vector<int> out;
  for (int k = 0; k < Count(hwnd, lv); ++k)
    if (lv.rows[static_cast<std::size_t>(k)].state & LVIS_SELECTED) out.push_back(k);
  return out;
}

// The user's choice of one item: others lose their selection, the item takes
// the focus and the selection, as a plain click does.
void SelectOnly(HWND hwnd, CListView& lv, int i) {
  // An index of -1 matches no row, so everything is deselected, nothing is chosen and the mark is
  // cleared; a click on the empty area uses this.
  for (int k : SelectedItems(hwnd, lv))
    if (k != i) {
      // With two or more rows selected, owner data drops the whole selection under a single notice
      // instead of one pair per row, which keeps a click cheap after a selection of many thousand
      // rows. Row i may be dropped with the rest; the SetState after the loop selects it again.
      if (OwnerData(hwnd) && lv.selected.size() > 1) {
        SetState(hwnd, lv, -1, 0, LVIS_SELECTED);
        break;
      }
      ChangeState(hwnd, lv, k, 0, LVIS_SELECTED);
    }
  if (i >= 0) SetState(hwnd, lv, i, LVIS_SELECTED | LVIS_FOCUSED, LVIS_SELECTED | LVIS_FOCUSED);
  lv.mark = i;
}

// The room a cell's text is asked into (LVN_GETDISPINFOW's buffer).
constexpr int kTextRoom = 260;

// Text of a cell: the row's own or the program's (LVN_GETDISPINFOW), seen
// where it is: in the row, in `buffer`, or in the program's own text when it
// points there instead of filling the buffer. The view holds until the next
// notice to the program or change of the row.
std::wstring_view CellTextView(HWND hwnd, CListView& lv, int i, int sub, wchar_t (&buffer)[kTextRoom],
                               int* image = nullptr) {
  // The rules for asking: owner data is asked for every text, the list's own rows only where the
  // callback entry is set. The image is asked for with sub-item 0 alone. When neither needs
  // asking, the stored values are returned without a notice.
  const bool owner = OwnerData(hwnd);
  CRow* row = owner ? nullptr : &lv.rows[static_cast<std::size_t>(i)];
  const bool ask = owner || (static_cast<std::size_t>(sub) < row->callback.size() && row->callback[static_cast<std::size_t>(sub)]);
  const bool askImage = image && sub == 0 && (owner || row->image == I_IMAGECALLBACK);
  if (!ask && !askImage) {
    if (image && row) *image = row->image;
    return row && static_cast<std::size_t>(sub) < row->texts.size() ? std::wstring_view(row->texts[static_cast<std::size_t>(sub)])
                                                                   : std::wstring_view();
  }
  // A parent that ignores the notice leaves the buffer as it is, and a cleared buffer then reads
  // as empty text.
  std::fill(std::begin(buffer), std::end(buffer), L'\0');
  NMLVDISPINFOW di{};
  // Text and image are requested in one notice when both are needed, so a cell costs the parent a
  // single call.
  di.item.mask = (ask ? LVIF_TEXT : 0u) | (askImage ? LVIF_IMAGE : 0u);
  di.item.iItem = i;
  di.item.iSubItem = sub;
  di.item.pszText = buffer;
  di.item.cchTextMax = kTextRoom;
  di.item.lParam = ParamOf(hwnd, lv, i);
  Notify(hwnd, LVN_GETDISPINFOW, &di.hdr);
  std::wstring_view text;
  if (ask && di.item.pszText && di.item.pszText != LPSTR_TEXTCALLBACKW) {
    // The length is capped at 259 in case the program filled the buffer without a terminator. Text
    // the program points to itself is read up to its own terminator and may be longer than the
    // buffer.
    text = di.item.pszText == buffer ? std::wstring_view(buffer, wcsnlen(buffer, kTextRoom - 1))
                                     : std::wstring_view(di.item.pszText);
  } else if (!ask && row && static_cast<std::size_t>(sub) < row->texts.size()) {
    text = row->texts[static_cast<std::size_t>(sub)];
  }
  if (image) *image = askImage ? di.item.iImage : (row ? row->image : 0);
  // LVIF_DI_SETITEM in the answer asks the list to keep the text. The callback entry is cleared,
  // so later reads come from the row, and the view is moved onto the stored copy.
  if (ask && row && (di.item.mask & LVIF_DI_SETITEM) && IsWindow(hwnd)) {
    if (row->texts.size() <= static_cast<std::size_t>(sub)) row->texts.resize(static_cast<std::size_t>(sub) + 1);
    std::wstring& kept = row->texts[static_cast<std::size_t>(sub)];
    kept = text;
    row->callback[static_cast<std::size_t>(sub)] = false;
    text = kept;
  }
  return text;
}

// Copies the text out because the view may lie in the local buffer, which ends with this call. Use
// it where the text must outlive the next notice.
std::wstring CellText(HWND hwnd, CListView& lv, int i, int sub, int* image = nullptr) {
  wchar_t buffer[kTextRoom];
  return std::wstring(CellTextView(hwnd, lv, i, sub, buffer, image));
}

// The first column showing the sub-item wins; -1 means that no column shows it, as can happen for
// sub-item 0 after a column was deleted.
int ColumnOfSubItem(CListView& lv, int sub) {
  for (std::size_t c = 0; c < lv.columns.size(); ++c)
    if (lv.columns[c].subItem == sub) return static_cast<int>(c);
  return -1;
}

// Where the rows lie and the columns' header items, read once and used for
// every cell of a row.
struct CRowGeometry {
  int rowHeight = 0;
  int top = 0;             // the header's height: where row lv.top begins
  std::vector<RECT> heads;  // by column; empty rectangles where the header has none
  int total = 0;           // the right edge of the rightmost column
};

// Sends one message per column to the header, so Paint calls it as seldom as it can. The
// rectangles are in the header's coordinates; the scroll offset is applied later, in CellRect and
// RowRect.
void ReadGeometry(HWND hwnd, CListView& lv, CRowGeometry& g) {
  g.heads.assign(lv.columns.size(), RECT{});
  g.total = 0;
  for (std::size_t c = 0; c < lv.columns.size(); ++c) {
    SendMessageW(lv.header, HDM_GETITEMRECT, c, reinterpret_cast<LPARAM>(&g.heads[c]));
    // The user can drag columns into another order, so the rightmost edge may belong to any of
    // them, not just the last in the vector.
    g.total = std::max<int>(g.total, g.heads[c].right);
  }
  g.rowHeight = RowHeight(hwnd, lv);
  g.top = HeaderHeight(lv);
}

RECT CellRect(const CListView& lv, const CRowGeometry& g, int i, int column) {
  const RECT h = column >= 0 && static_cast<std::size_t>(column) < g.heads.size() ? g.heads[static_cast<std::size_t>(column)] : RECT{};
  // Rows above the first visible one get a y above g.top. With a header of 20, rows of 17 and top
  // 5, row 7 starts at 20 + 2 * 17 = 54.
  const int y = g.top + (i - lv.top) * g.rowHeight;
  return RECT{h.left - lv.xOffset, y, h.right - lv.xOffset, y + g.rowHeight};
}

RECT RowRect(const CListView& lv, const CRowGeometry& g, int i) {
  const int y = g.top + (i - lv.top) * g.rowHeight;
  return RECT{-lv.xOffset, y, g.total - lv.xOffset, y + g.rowHeight};
}

// A column's cell rectangle in client coordinates for row i.
RECT CellRect(HWND hwnd, CListView& lv, int i, int column) {
  RECT h{};
  if (column >= 0) SendMessageW(lv.header, HDM_GETITEMRECT, static_cast<WPARAM>(column), reinterpret_cast<LPARAM>(&h));
  const int rh = RowHeight(hwnd, lv);
  const int y = HeaderHeight(lv) + (i - lv.top) * rh;
  return RECT{h.left - lv.xOffset, y, h.right - lv.xOffset, y + rh};
}

RECT RowRect(HWND hwnd, CListView& lv, int i) {
  CRowGeometry g;
  ReadGeometry(hwnd, lv, g);
  return RowRect(lv, g, i);
}

void InvalidateRow(HWND hwnd, CListView& lv, int i) {
  if (lv.noRedraw) return;  // the whole list is painted when redrawing is back on
  RECT client;
  GetClientRect(hwnd, &client);
  RECT r = RowRect(hwnd, lv, i);
  // The strip spans the whole client width and not just the columns, so what lies to the right of
  // the last column is repainted too.
  r.left = 0;
  r.right = client.right;
  RECT visible;
  if (IntersectRect(&visible, &r, &client)) InvalidateRect(hwnd, &visible, TRUE);
}

void UpdateScroll(HWND hwnd, CListView& lv) {
  if (lv.noRedraw) return;  // set once when redrawing is back on
  const int count = Count(hwnd, lv);
  const int page = PerPage(hwnd, lv);
  // Keeps the last page full: with 100 rows and a page of 10, top may be at most 90. When all rows
  // fit, it is 0. Changes in row count, size, font or icons thus bring lv.top back into range
  // here.
  lv.top = std::clamp(lv.top, 0, std::max(0, count - page));
  // The range ends at count - 1 and the page is given separately, so for 100 rows and a page of 10
  // the scroll bar's own limit is 99 - 9 = 90, the same as the clamp above.
  SCROLLINFO si{sizeof si, SIF_RANGE | SIF_PAGE | SIF_POS, 0, std::max(0, count - 1), static_cast<UINT>(page), lv.top, 0};
  SetScrollInfo(hwnd, SB_VERT, &si, TRUE);
}

void Layout(HWND hwnd, CListView& lv) {
  if (!lv.header) return;
  RECT client;
  GetClientRect(hwnd, &client);
  // The layout area starts left of the client area by the scroll offset, which moves the header
  // window along with the cells.
  client.left -= lv.xOffset;
  // The header is made at least 10000 pixels wide, so columns beyond the right edge of the list
  // still have header to stand on when the list is scrolled sideways.
  client.right = std::max<LONG>(client.right, client.left + 10000);
  WINDOWPOS wp{};
  HDLAYOUT layout{&client, &wp};
  SendMessageW(lv.header, HDM_LAYOUT, 0, reinterpret_cast<LPARAM>(&layout));
  // A header without a visible bar still exists and is still laid out, because it holds the column
  // widths and order that the rows need.
  const bool hidden = GetWindowLongW(hwnd, GWL_STYLE) & LVS_NOCOLUMNHEADER;
  SetWindowPos(lv.header, nullptr, wp.x, wp.y, wp.cx, wp.cy,
               SWP_NOZORDER | SWP_NOACTIVATE | (hidden ? SWP_HIDEWINDOW : SWP_SHOWWINDOW));
  // Runs last because the page size depends on the header's new height.
  UpdateScroll(hwnd, lv);
}

void ScrollTo(HWND hwnd, CListView& lv, int top) {
  const int count = Count(hwnd, lv);
  const int page = PerPage(hwnd, lv);
  // Any target is accepted and brought into range, so callers can pass top - page or even the row
  // count without checking.
  top = std::clamp(top, 0, std::max(0, count - page));
  if (top == lv.top) return;
  // Going from row 0 to row 3 with rows of 17 gives -51: the picture moves up as the list moves
  // down.
  const int dy = (lv.top - top) * RowHeight(hwnd, lv);
  lv.top = top;
  UpdateScroll(hwnd, lv);
  // The rows drawn already move (on the display too); only the rows they
  // uncover are painted. The header above them stays.
  RECT client;
  GetClientRect(hwnd, &client);
  const RECT rows{0, HeaderHeight(lv), client.right, client.bottom};
  if (IsRectEmpty(&rows)) return;
  // When the distance is at least the height of the row area, nothing already drawn can be reused
  // and the whole area is repainted.
  if (std::abs(dy) < rows.bottom - rows.top)
    ScrollWindowEx(hwnd, 0, dy, &rows, &rows, nullptr, nullptr, SW_INVALIDATE | SW_ERASE);
  else
    InvalidateRect(hwnd, &rows, TRUE);
}

// Scrolls by the smallest amount that shows the row. With top 0 and a page of 10, row 25 makes 16
// the new top, so it becomes the last whole row. With partialOk the partly shown row just below
// the page, here row 10, is left where it is.
void EnsureVisible(HWND hwnd, CListView& lv, int i, bool partialOk) {
  const int page = std::max(1, PerPage(hwnd, lv));
  if (i < lv.top) ScrollTo(hwnd, lv, i);
  else if (i >= lv.top + page && !(partialOk && i == lv.top + page)) ScrollTo(hwnd, lv, i - page + 1);
}

// Works in client coordinates. Points below the last row or outside the columns give item -1;
// points over the header give LVHT_ABOVE.
LVHITTESTINFO HitTest(HWND hwnd, CListView& lv, POINT pt) {
  LVHITTESTINFO info{pt, LVHT_NOWHERE, -1, 0, 0};
  const int y = pt.y - HeaderHeight(lv);
  if (y < 0) {
    info.flags = LVHT_ABOVE;
    return info;
  }
  const int i = lv.top + y / RowHeight(hwnd, lv);
  if (i >= Count(hwnd, lv)) return info;
  const RECT row = RowRect(hwnd, lv, i);
  // Space to the right of the last column belongs to no item, even with full row selection, so a
  // click there clears the selection.
  if (pt.x < row.left || pt.x >= row.right) return info;
  info.iItem = i;
  for (std::size_t c = 0; c < lv.columns.size(); ++c) {
    const RECT cell = CellRect(hwnd, lv, i, static_cast<int>(c));
    if (pt.x >= cell.left && pt.x < cell.right) info.iSubItem = lv.columns[c].subItem;
  }
  // Check box and icon sit in the column of sub-item 0, which the user may have dragged anywhere,
  // so the test starts from that column's left edge and not from the row's.
  const int c0 = ColumnOfSubItem(lv, 0);
  const RECT first = CellRect(hwnd, lv, i, c0);
  int x = first.left;
  // The label is the default answer for a point within the row; the check box and icon tests below
  // may replace it. The icon is looked for after the check box strip, matching the order in
  // DrawCell.
  info.flags = LVHT_ONITEMLABEL;
  if (lv.exStyle & LVS_EX_CHECKBOXES) {
    if (pt.x >= x && pt.x < x + kCheckBox) info.flags = LVHT_ONITEMSTATEICON;
    x += kCheckBox;
  }
  int cx = 0, cy = 0;
  if (lv.small && ImageList_GetIconSize(lv.small, &cx, &cy) && pt.x >= x && pt.x < x + cx) info.flags = LVHT_ONITEMICON;
  return info;
}

// A row's state image: the picture of the program's state image list when it
// set one (state n is picture n - 1), else the system's flat check box, ticked
// for state 2 and greyed in a disabled list.
void DrawStateImage(HWND hwnd, CListView& lv, HDC dc, const RECT& cell, UINT image) {
  // State image 0 means the row has no box at all.
  if (image == 0) return;
  const int mid = (cell.top + cell.bottom) / 2;
  int cx = 0, cy = 0;
  if (lv.stateImages && ImageList_GetIconSize(lv.stateImages, &cx, &cy)) {
    // Centred in the strip: an 8 pixel wide picture gets a margin of (16 - 8) / 2 = 4 on each
    // side.
    ImageList_Draw(lv.stateImages, static_cast<int>(image) - 1, dc, cell.left + (kCheckBox - cx) / 2, mid - cy / 2,
                   ILD_TRANSPARENT);
    return;
  }
  // A box of 13 by 13 pixels around the row's middle. In a row from 0 to 17 the middle is 8 and
  // the box runs from 2 to 15.
  RECT box{cell.left + 2, mid - 6, cell.left + 15, mid + 7};
  UINT state = DFCS_BUTTONCHECK | DFCS_FLAT;
  if (image == 2) state |= DFCS_CHECKED;
  if (!IsWindowEnabled(hwnd)) state |= DFCS_INACTIVE;
  DrawFrameControl(dc, &box, DFC_BUTTON, state);
}

// Draws from left to right and moves r.left past each part, so the highlight and the text begin
// after the check box and the icon. Fore and back are the final colours, after any custom draw
// answers.
void DrawCell(HWND hwnd, CListView& lv, HDC dc, int i, std::size_t c, const RECT& cell, COLORREF fore, COLORREF back,
              bool selected) {
  const CColumn& col = lv.columns[c];
  int image = -1;
  wchar_t buffer[kTextRoom];
  // The image pointer is passed for sub-item 0 alone, which spares the parent a request for
  // pictures that would not be drawn.
  const std::wstring_view text = CellTextView(hwnd, lv, i, col.subItem, buffer, col.subItem == 0 ? &image : nullptr);
  RECT r = cell;
  if (col.subItem == 0) {
    if (lv.exStyle & LVS_EX_CHECKBOXES) {
      DrawStateImage(hwnd, lv, dc, r, (State(hwnd, lv, i) & LVIS_STATEIMAGEMASK) >> 12);
      r.left += kCheckBox;
    }
    int cx = 0, cy = 0;
    if (lv.small && ImageList_GetIconSize(lv.small, &cx, &cy)) {
      if (image >= 0) ImageList_Draw(lv.small, image, dc, r.left + 1, (r.top + r.bottom - cy) / 2, ILD_TRANSPARENT);
      // The icon's room is reserved even when the row has no image, so the texts of all rows line
      // up.
      r.left += cx + 2;
    }
  }
  const bool fullRow = lv.exStyle & LVS_EX_FULLROWSELECT;
  // Without full row selection the highlight stays on sub-item 0, and the other cells of a
  // selected row look unselected.
  const bool highlight = selected && (col.subItem == 0 || fullRow);
  if (highlight || (!selected && back != GetSysColor(COLOR_WINDOW))) {
    HBRUSH brush = CreateSolidBrush(back);
    FillRect(dc, &r, brush);
    DeleteObject(brush);
  }
  // Cells outside the highlight keep the list's own text colour.
  SetTextColor(dc, highlight || !selected ? fore : GetSysColor(COLOR_WINDOWTEXT));
  RECT t{r.left + kTextMargin, r.top, r.right - kTextMargin, r.bottom};
  const int align = col.fmt & LVCFMT_JUSTIFYMASK;
  const UINT dt = DT_SINGLELINE | DT_VCENTER | DT_NOPREFIX | DT_END_ELLIPSIS |
                  (align == LVCFMT_RIGHT ? DT_RIGHT : align == LVCFMT_CENTER ? DT_CENTER : DT_LEFT);
  // An empty view may have a null data pointer, so an empty string is put in its place. The length
  // is passed explicitly because a view need not end in a terminator.
  DrawTextW(dc, text.empty() ? L"" : text.data(), static_cast<int>(text.size()), &t, dt);
}

// Goes from the whole list to rows to cells, and at each level the custom draw answer decides
// whether the default drawing happens and which further notices are sent. Rows outside the update
// rectangle are skipped, so owner data is asked only for rows that are about to be drawn.
void Paint(HWND hwnd, HDC dc, const RECT& paint) {
  CListView& lv = g_lists.Get(hwnd);
  RECT client;
  GetClientRect(hwnd, &client);
  const COLORREF back = lv.back == CLR_NONE ? GetSysColor(COLOR_WINDOW) : lv.back;
  HBRUSH backBrush = CreateSolidBrush(back);
  FillRect(dc, &paint, backBrush);
  DeleteObject(backBrush);
  HGDIOBJ oldFont = SelectObject(dc, ControlFont(hwnd));
  SetBkMode(dc, TRANSPARENT);

  NMLVCUSTOMDRAW cd{};
  cd.nmcd.dwDrawStage = CDDS_PREPAINT;
  cd.nmcd.hdc = dc;
  cd.nmcd.rc = client;
  // The answer governs the whole pass: row notices are sent only if it has CDRF_NOTIFYITEMDRAW,
  // and the closing one only if it has CDRF_NOTIFYPOSTPAINT.
  const LRESULT whole = Notify(hwnd, NM_CUSTOMDRAW, &cd.nmcd.hdr);
  if (!IsWindow(hwnd)) return;
  if (!(whole & CDRF_SKIPDEFAULT)) {
    const int rh = RowHeight(hwnd, lv);
    const int top = HeaderHeight(lv);
    const int count = Count(hwnd, lv);
    const int first = lv.top + std::max(0, static_cast<int>(paint.top) - top) / rh;
    // The bottom edge is exclusive, hence the - 1. With a header of 20, rows of 17, top 5 and an
    // update area from 54 to 88, first is 5 + 34 / 17 = 7 and last is 5 + 67 / 17 = 8.
    const int last = std::min(count - 1, lv.top + std::max(0, static_cast<int>(paint.bottom) - top - 1) / rh);
    if (OwnerData(hwnd) && first <= last) {
      // Tells the program the range before the first text request, so it can load those rows in
      // one go.
      NMLVCACHEHINT hint{};
      hint.iFrom = first;
      hint.iTo = last;
      Notify(hwnd, LVN_ODCACHEHINT, &hint.hdr);
    }
    // Column indices from left to right as displayed; cells are drawn in that order.
    std::vector<int> order(lv.columns.size());
    if (!order.empty())
      SendMessageW(lv.header, HDM_GETORDERARRAY, order.size(), reinterpret_cast<LPARAM>(order.data()));
    const bool hasFocus = GetFocus() == hwnd;
    const bool showSel = hasFocus || (GetWindowLongW(hwnd, GWL_STYLE) & LVS_SHOWSELALWAYS);
    // The geometry is read once a row, and again after each custom-draw notice,
    // at which the owner may have changed the columns or the font.
    CRowGeometry g;
    bool stale = true;
    const auto geometry = [&]() -> const CRowGeometry& {
      if (stale) ReadGeometry(hwnd, lv, g);
      stale = false;
      return g;
    };
    // A notice can end the window at any row, so IsWindow is tested before each one.
    for (int i = first; i <= last && IsWindow(hwnd); ++i) {
      const UINT state = State(hwnd, lv, i);
      const bool selected = (state & LVIS_SELECTED) && showSel;
      stale = true;
      cd = NMLVCUSTOMDRAW{};
      cd.nmcd.hdc = dc;
      cd.nmcd.rc = RowRect(lv, geometry(), i);
      cd.nmcd.dwItemSpec = static_cast<DWORD_PTR>(i);
      // Reports the real selection, even when showSel is false and the row is drawn as unselected.
      cd.nmcd.uItemState = (state & LVIS_SELECTED ? CDIS_SELECTED : 0u) | (state & LVIS_FOCUSED ? CDIS_FOCUS : 0u);
      cd.nmcd.lItemlParam = ParamOf(hwnd, lv, i);
      // A selection shown while the list has no focus is in the inactive pair,
      // button text on the button face, readable as the active one is.
      cd.clrText = selected ? GetSysColor(hasFocus ? COLOR_HIGHLIGHTTEXT : COLOR_BTNTEXT)
                            : (lv.text == CLR_DEFAULT ? GetSysColor(COLOR_WINDOWTEXT) : lv.text);
      // These colours are a proposal. The parent may overwrite them in cd during the row notice,
      // and what it leaves there is used for the cells.
      cd.clrTextBk = selected ? GetSysColor(hasFocus ? COLOR_HIGHLIGHT : COLOR_BTNFACE)
                              : (lv.textBack == CLR_DEFAULT ? back : lv.textBack);
      LRESULT item = CDRF_DODEFAULT;
      if (whole & CDRF_NOTIFYITEMDRAW) {
        cd.nmcd.dwDrawStage = CDDS_ITEMPREPAINT;
        item = Notify(hwnd, NM_CUSTOMDRAW, &cd.nmcd.hdr);
        stale = true;
      }
      if (!(item & CDRF_SKIPDEFAULT)) {
        for (int c : order) {
          // The order was read before the row notices; if the parent deleted columns in one of
          // them, an old index could point past the vector.
          if (c < 0 || c >= static_cast<int>(lv.columns.size())) continue;
          const RECT cell = CellRect(lv, geometry(), i, c);
          COLORREF fore = cd.clrText, bk = cd.clrTextBk;
          LRESULT sub = CDRF_DODEFAULT;
          if (item & CDRF_NOTIFYSUBITEMDRAW) {
            // Each cell starts from a copy of the row's structure, so colours set for one cell do
            // not carry over to the next, while colours set for the row reach them all.
            NMLVCUSTOMDRAW sc = cd;
            sc.nmcd.dwDrawStage = CDDS_ITEMPREPAINT | CDDS_SUBITEM;
            sc.nmcd.rc = cell;
            sc.iSubItem = lv.columns[static_cast<std::size_t>(c)].subItem;
            sub = Notify(hwnd, NM_CUSTOMDRAW, &sc.nmcd.hdr);
            stale = true;
            fore = sc.clrText;
            bk = sc.clrTextBk;
            if (!(sub & CDRF_SKIPDEFAULT)) DrawCell(hwnd, lv, dc, i, static_cast<std::size_t>(c), cell, fore, bk, selected);
            if (sub & CDRF_NOTIFYPOSTPAINT) {
              sc.nmcd.dwDrawStage = CDDS_ITEMPOSTPAINT | CDDS_SUBITEM;
              Notify(hwnd, NM_CUSTOMDRAW, &sc.nmcd.hdr);
              stale = true;
            }
          } else {
            DrawCell(hwnd, lv, dc, i, static_cast<std::size_t>(c), cell, fore, bk, selected);
          }
        }
        // Drawn after the cells, which would otherwise paint over it. Without full row selection
        // it surrounds the cell of sub-item 0 only.
        if ((state & LVIS_FOCUSED) && hasFocus) {
          RECT f = (lv.exStyle & LVS_EX_FULLROWSELECT) ? RowRect(lv, geometry(), i)
                                                       : CellRect(lv, geometry(), i, ColumnOfSubItem(lv, 0));
          DrawFocusRect(dc, &f);
        }
        if (lv.exStyle & LVS_EX_GRIDLINES) {
          const RECT row = RowRect(lv, geometry(), i);
          HPEN pen = CreatePen(PS_SOLID, 1, GetSysColor(COLOR_BTNFACE));
          HGDIOBJ oldPen = SelectObject(dc, pen);
          MoveToEx(dc, row.left, row.bottom - 1, nullptr);
          LineTo(dc, row.right, row.bottom - 1);
          SelectObject(dc, oldPen);
          DeleteObject(pen);
        }
      }
      if (item & CDRF_NOTIFYPOSTPAINT) {
        cd.nmcd.dwDrawStage = CDDS_ITEMPOSTPAINT;
        Notify(hwnd, NM_CUSTOMDRAW, &cd.nmcd.hdr);
      }
    }
  }
  if (IsWindow(hwnd) && (whole & CDRF_NOTIFYPOSTPAINT)) {
    cd = NMLVCUSTOMDRAW{};
    cd.nmcd.dwDrawStage = CDDS_POSTPAINT;
    cd.nmcd.hdc = dc;
    cd.nmcd.rc = client;
    Notify(hwnd, NM_CUSTOMDRAW, &cd.nmcd.hdr);
  }
  SelectObject(dc, oldFont);
}

// ---- Items ----

void StoreItem(CRow& row, const LVITEMW& item) {
  const std::size_t sub = static_cast<std::size_t>(std::max(0, item.iSubItem));
  if (item.mask & LVIF_TEXT) {
    if (row.texts.size() <= sub) row.texts.resize(sub + 1);
    if (row.callback.size() <= sub) row.callback.resize(sub + 1);
    // The special pointer value is only a marker and must not be read as a string, so the flag is
    // set first and the stored text is then left empty. A null pointer also stores empty text.
    row.callback[sub] = item.pszText == LPSTR_TEXTCALLBACKW;
    row.texts[sub] = (item.pszText && !row.callback[sub]) ? item.pszText : L"";
  }
  // Image, lParam and indent belong to the row as a whole, so they are accepted only together with
  // sub-item 0.
  if (sub == 0) {
    if (item.mask & LVIF_IMAGE) row.image = item.iImage;
    if (item.mask & LVIF_PARAM) row.lParam = item.lParam;
    if (item.mask & LVIF_INDENT) row.indent = item.iIndent;
  }
}

// Compares character by character in lower case, by code value and not by language rules. "abc"
// comes before "ABD", and a text that is the start of a longer one comes first. Sorted insertion
// and FindItem both depend on it.
int CompareText(const std::wstring& a, const std::wstring& b) {
  for (std::size_t k = 0; k < a.size() && k < b.size(); ++k) {
    wchar_t x = a[k], y = b[k];
    CharLowerBuffW(&x, 1);
    CharLowerBuffW(&y, 1);
    if (x != y) return x < y ? -1 : 1;
  }
  return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
}

// Returns the index the row ended up at, which may differ from the one asked for, or -1 when
// refused. Owner data is refused because the program holds those rows.
LRESULT InsertItem(HWND hwnd, CListView& lv, const LVITEMW* item) {
  if (!item || item->iSubItem != 0 || OwnerData(hwnd)) return -1;
  CRow row;
  // Each row has at least one text, and StoreItem does not shrink the vector. The sorted search
  // below reads texts[0] unchecked because of this.
  row.texts.resize(1);
  row.callback.resize(1);
  StoreItem(row, *item);
  // The unticked box is set before the caller's state is merged in, so a caller whose mask covers
  // the state image can insert a ticked row.
  if (lv.exStyle & LVS_EX_CHECKBOXES) row.state = INDEXTOSTATEIMAGEMASK(1);
  if (item->mask & LVIF_STATE) row.state = (row.state & ~item->stateMask) | (item->state & item->stateMask);
  // A position past the end appends and a negative one inserts at the front.
  int at = std::clamp(item->iItem, 0, static_cast<int>(lv.rows.size()));
  const DWORD style = GetWindowLongW(hwnd, GWL_STYLE);
  if (style & (LVS_SORTASCENDING | LVS_SORTDESCENDING)) {
    const bool down = style & LVS_SORTDESCENDING;
    at = 0;
    while (at < static_cast<int>(lv.rows.size())) {
      const int c = CompareText(lv.rows[static_cast<std::size_t>(at)].texts[0], row.texts[0]);
      // The search stops at the first row that must come after the new one. Equal texts do not
      // stop it, so a new row lands behind its equals: "b" put into "a", "b", "c" goes to index 2.
      if (down ? c < 0 : c > 0) break;
      ++at;
    }
  }
  lv.rows.insert(lv.rows.begin() + at, std::move(row));
  // Focus and mark follow their rows, which have moved down by one. This must come before the new
  // row takes the focus, so that the old row's bit is cleared at its new index.
  if (lv.focus >= at) ++lv.focus;
  if (lv.mark >= at) ++lv.mark;
  if (lv.rows[static_cast<std::size_t>(at)].state & LVIS_FOCUSED) {
    if (lv.focus >= 0) lv.rows[static_cast<std::size_t>(lv.focus)].state &= ~LVIS_FOCUSED;
    lv.focus = at;
  }
  UpdateScroll(hwnd, lv);
  InvalidateRect(hwnd, nullptr, TRUE);
  NMLISTVIEW nm{};
  nm.iItem = at;
  nm.lParam = lv.rows[static_cast<std::size_t>(at)].lParam;
  Notify(hwnd, LVN_INSERTITEM, &nm.hdr);
  return at;
}

// Expects the row to be gone already. Focus and mark on the removed row become -1, and those
// behind it move up: with row 3 removed, a focus on 5 becomes 4.
void AfterRemove(HWND hwnd, CListView& lv, int i) {
  if (lv.focus == i) lv.focus = -1;
  else if (lv.focus > i) --lv.focus;
  if (lv.mark == i) lv.mark = -1;
  else if (lv.mark > i) --lv.mark;
  UpdateScroll(hwnd, lv);
  InvalidateRect(hwnd, nullptr, TRUE);
}

BOOL DeleteItem(HWND hwnd, CListView& lv, int i) {
  if (!Valid(hwnd, lv, i)) return FALSE;
  NMLISTVIEW nm{};
  nm.iItem = i;
  nm.lParam = ParamOf(hwnd, lv, i);
  // Sent while the row still exists, so the parent can read it and release what its lParam refers
  // to.
  Notify(hwnd, LVN_DELETEITEM, &nm.hdr);
  // The parent may have destroyed the list or removed rows during the notice, so the index is
  // checked a second time.
  if (!IsWindow(hwnd) || !Valid(hwnd, lv, i)) return FALSE;
  if (OwnerData(hwnd)) {
    --lv.count;
    std::set<int> moved;
    for (int k : lv.selected)
      if (k != i) moved.insert(k > i ? k - 1 : k);
    lv.selected = std::move(moved);
  } else {
    lv.rows.erase(lv.rows.begin() + i);
  }
  AfterRemove(hwnd, lv, i);
  return TRUE;
}

BOOL DeleteAll(HWND hwnd, CListView& lv) {
  NMLISTVIEW nm{};
  nm.iItem = -1;
  // A nonzero answer tells the list not to send a notice for each item. Either way all rows are
  // still present at this point.
  const bool quiet = Notify(hwnd, LVN_DELETEALLITEMS, &nm.hdr) != 0;
  if (!IsWindow(hwnd)) return FALSE;
  if (OwnerData(hwnd)) {
    lv.count = 0;
    lv.selected.clear();
    lv.checked.clear();
  } else {
    // Unless the parent said it wants no more, each item is told of.
    if (!quiet)
      for (int i = 0; i < static_cast<int>(lv.rows.size()); ++i) {
        NMLISTVIEW one{};
        one.iItem = i;
        one.lParam = lv.rows[static_cast<std::size_t>(i)].lParam;
        Notify(hwnd, LVN_DELETEITEM, &one.hdr);
      }
    lv.rows.clear();
  }
  lv.focus = lv.mark = -1;
  lv.top = 0;
  UpdateScroll(hwnd, lv);
  InvalidateRect(hwnd, nullptr, TRUE);
  return TRUE;
}

// Fills in only the fields named in the mask. For owner data these are text, image and state;
// lParam and indent are left as the caller had them.
BOOL GetItem(HWND hwnd, CListView& lv, LVITEMW* item) {
  if (!item || !Valid(hwnd, lv, item->iItem)) return FALSE;
  const int i = item->iItem;
  if (OwnerData(hwnd) && item->iSubItem == 0 && (item->mask & LVIF_IMAGE)) {
    // An owner-data row's image is the program's, as its text is: one question for both.
    int image = I_IMAGENONE;
    // The text is fetched even if the mask lacks it, because the image comes with the same
    // request.
    const std::wstring text = CellText(hwnd, lv, i, 0, &image);
    if (item->mask & LVIF_TEXT) CopyOut(text, item->pszText, item->cchTextMax);
    item->iImage = image;
  } else if (item->mask & LVIF_TEXT) {
    const std::wstring text = CellText(hwnd, lv, i, item->iSubItem);
    CopyOut(text, item->pszText, item->cchTextMax);
  }
  if (item->mask & LVIF_STATE) item->state = State(hwnd, lv, i) & item->stateMask;
  if (!OwnerData(hwnd) && item->iSubItem == 0) {
    const CRow& row = lv.rows[static_cast<std::size_t>(i)];
    if (item->mask & LVIF_IMAGE) item->iImage = row.image;
    if (item->mask & LVIF_PARAM) item->lParam = row.lParam;
    if (item->mask & LVIF_INDENT) item->iIndent = row.indent;
  }
  return TRUE;
}

BOOL SetItem(HWND hwnd, CListView& lv, const LVITEMW* item) {
  if (!item || !Valid(hwnd, lv, item->iItem)) return FALSE;
  if (!OwnerData(hwnd)) {
    // Stored before the state changes, so a parent reacting to the state notice already sees the
    // new text and lParam.
    StoreItem(lv.rows[static_cast<std::size_t>(item->iItem)], *item);
    InvalidateRow(hwnd, lv, item->iItem);
  }
  if ((item->mask & LVIF_STATE) && item->iSubItem == 0)
    return SetState(hwnd, lv, item->iItem, item->state, item->stateMask) ? TRUE : FALSE;
  return TRUE;
}

// Searches after start, or before it with LVNI_ABOVE; start itself is not looked at, so -1 begins
// with row 0. With no state flags every row matches and the neighbouring index is returned.
int NextItem(HWND hwnd, CListView& lv, int start, UINT flags) {
  const int count = Count(hwnd, lv);
  auto matches = [&](int i) {
    const UINT s = State(hwnd, lv, i);
    if ((flags & LVNI_SELECTED) && !(s & LVIS_SELECTED)) return false;
    if ((flags & LVNI_FOCUSED) && !(s & LVIS_FOCUSED)) return false;
    if ((flags & LVNI_CUT) && !(s & LVIS_CUT)) return false;
    return true;
  };
  if (flags & LVNI_ABOVE) {
    for (int i = start - 1; i >= 0; --i)
      if (matches(i)) return i;
    return -1;
  }
  // With nothing but the selection asked for, the ordered set answers directly: for {3, 8, 12} and
  // start 3 the result is 8. This keeps a walk over the selection quick in lists with very many
  // rows.
  if (OwnerData(hwnd) && (flags & LVNI_SELECTED) && !(flags & ~(LVNI_SELECTED | LVNI_BELOW))) {
    auto it = lv.selected.upper_bound(start);
    return it == lv.selected.end() ? -1 : *it;
  }
  for (int i = std::max(0, start + 1); i < count; ++i)
    if (matches(i)) return i;
  return -1;
}

int FindItem(HWND hwnd, CListView& lv, int start, const LVFINDINFOW* find) {
  if (!find) return -1;
  if (OwnerData(hwnd)) {
    NMLVFINDITEMW nm{};
    // The list's start is the row before the first candidate, while the notice names the first
    // candidate itself. The program's answer is returned unchanged.
    nm.iStart = start + 1;
    nm.lvfi = *find;
    return static_cast<int>(Notify(hwnd, LVN_ODFINDITEMW, &nm.hdr));
  }
  const int count = Count(hwnd, lv);
  auto matches = [&](int i) {
    // A search by lParam takes precedence over text flags set along with it.
    if (find->flags & LVFI_PARAM) return lv.rows[static_cast<std::size_t>(i)].lParam == find->lParam;
    if ((find->flags & (LVFI_STRING | LVFI_PARTIAL)) && find->psz) {
      const std::wstring text = CellText(hwnd, lv, i, 0);
      const std::wstring want = find->psz;
      // The row's text is cut to the length of the wanted one, so "Re" finds "report". A row
      // shorter than the wanted text does not match.
      if (find->flags & LVFI_PARTIAL) return CompareText(text.substr(0, want.size()), want) == 0;
      return CompareText(text, want) == 0;
    }
    return false;
  };
  for (int i = std::max(0, start + 1); i < count; ++i)
    if (matches(i)) return i;
  if (find->flags & LVFI_WRAP)
    for (int i = 0; i <= std::min(start, count - 1); ++i)
      if (matches(i)) return i;
  return -1;
}

// Works on indices first and moves the rows afterwards. While compare runs, the rows stay in
// place, so the indices it is given when byIndex is set still name the right items if it queries
// the list.
BOOL Sort(HWND hwnd, CListView& lv, PFNLVCOMPARE compare, LPARAM param, bool byIndex) {
  if (!compare || OwnerData(hwnd)) return FALSE;
  std::vector<std::size_t> order(lv.rows.size());
  for (std::size_t k = 0; k < order.size(); ++k) order[k] = k;
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    // When byIndex is set, compare gets row positions from before the sort; otherwise it gets the
    // rows' lParam values.
    const LPARAM x = byIndex ? static_cast<LPARAM>(a) : lv.rows[a].lParam;
    const LPARAM y = byIndex ? static_cast<LPARAM>(b) : lv.rows[b].lParam;
    return compare(x, y, param) < 0;
  });
  int focus = -1, mark = -1;
  for (std::size_t k = 0; k < order.size(); ++k) {
    // order[k] is the old index of the row that ends up at k, so finding the old focus there gives
    // its new position.
    if (static_cast<int>(order[k]) == lv.focus) focus = static_cast<int>(k);
    if (static_cast<int>(order[k]) == lv.mark) mark = static_cast<int>(k);
  }
  // The rows move in place, cycle by cycle (row k takes the row order[k] held):
  // the storage and its spare room stay, so the rows a refresh appends next do
  // not move every row to a new block.
  std::vector<bool> placed(order.size(), false);
  for (std::size_t start = 0; start < order.size(); ++start) {
    if (placed[start] || order[start] == start) continue;
    // One cycle with order {2, 0, 1} and rows A B C: A is set aside, C moves to 0, B moves to 2,
    // and A goes into the gap at 1, giving C A B.
    CRow first = std::move(lv.rows[start]);
    std::size_t k = start;
    while (order[k] != start) {
      lv.rows[k] = std::move(lv.rows[order[k]]);
      placed[k] = true;
      k = order[k];
    }
    lv.rows[k] = std::move(first);
    placed[k] = true;
  }
  lv.focus = focus;
  lv.mark = mark;
  InvalidateRect(hwnd, nullptr, TRUE);
  return TRUE;
}

// ---- Columns ----

LRESULT InsertColumn(HWND hwnd, CListView& lv, int index, const LVCOLUMNW* col) {
  if (!col) return -1;
  index = std::clamp(index, 0, static_cast<int>(lv.columns.size()));
  HDITEMW h{};
  h.mask = HDI_FORMAT | HDI_WIDTH;
  h.fmt = HDF_STRING | ((col->mask & LVCF_FMT) ? (col->fmt & LVCFMT_JUSTIFYMASK) : 0);
  if (index == 0) h.fmt &= ~HDF_JUSTIFYMASK;  // the first column is always left-aligned
  h.cxy = (col->mask & LVCF_WIDTH) ? col->cx : 0;
  if ((col->mask & LVCF_TEXT) && col->pszText) {
    h.mask |= HDI_TEXT;
    h.pszText = col->pszText;
  }
  if (col->mask & LVCF_ORDER) {
    h.mask |= HDI_ORDER;
    h.iOrder = col->iOrder;
  }
  // The header is asked first and the index it returns is used for the vector, so both sides keep
  // the same numbering. If it fails, the vector stays untouched.
  const auto at = static_cast<int>(SendMessageW(lv.header, HDM_INSERTITEMW, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(&h)));
  if (at < 0) return -1;
  CColumn c;
  c.fmt = index == 0 ? LVCFMT_LEFT : ((col->mask & LVCF_FMT) ? col->fmt : LVCFMT_LEFT);
  // Without a sub-item from the caller, the column shows the one whose number equals its insertion
  // index.
  c.subItem = (col->mask & LVCF_SUBITEM) ? col->iSubItem : index;
  if (col->mask & LVCF_IMAGE) c.image = col->iImage;
  lv.columns.insert(lv.columns.begin() + at, c);
  InvalidateRect(hwnd, nullptr, TRUE);
  return at;
}

// Joins two sources: width, title and order come from the header, where the user may have changed
// them, and format, sub-item and image from the list's own entry.
BOOL GetColumn(CListView& lv, int index, LVCOLUMNW* col) {
  if (!col || index < 0 || index >= static_cast<int>(lv.columns.size())) return FALSE;
  HDITEMW h{};
  h.mask = HDI_WIDTH | HDI_ORDER | ((col->mask & LVCF_TEXT) ? HDI_TEXT : 0u);
  // The caller's buffer is passed on, so the header writes the title straight into it.
  h.pszText = col->pszText;
  h.cchTextMax = col->cchTextMax;
  SendMessageW(lv.header, HDM_GETITEMW, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(&h));
  const CColumn& c = lv.columns[static_cast<std::size_t>(index)];
  if (col->mask & LVCF_FMT) col->fmt = c.fmt;
  if (col->mask & LVCF_WIDTH) col->cx = h.cxy;
  if (col->mask & LVCF_SUBITEM) col->iSubItem = c.subItem;
  if (col->mask & LVCF_IMAGE) col->iImage = c.image;
  if (col->mask & LVCF_ORDER) col->iOrder = h.iOrder;
  return TRUE;
}

BOOL SetColumn(HWND hwnd, CListView& lv, int index, const LVCOLUMNW* col) {
  if (!col || index < 0 || index >= static_cast<int>(lv.columns.size())) return FALSE;
  CColumn& c = lv.columns[static_cast<std::size_t>(index)];
  HDITEMW h{};
  if (col->mask & LVCF_FMT) {
    // The left alignment of column 0 is enforced here as it is on insertion. The stored format and
    // the header's must agree, as DrawCell aligns cells by the stored one.
    c.fmt = index == 0 ? LVCFMT_LEFT : col->fmt;
    h.mask |= HDI_FORMAT;
    h.fmt = HDF_STRING | (c.fmt & LVCFMT_JUSTIFYMASK);
  }
  if (col->mask & LVCF_WIDTH) {
    h.mask |= HDI_WIDTH;
    h.cxy = col->cx;
  }
  if ((col->mask & LVCF_TEXT) && col->pszText) {
    h.mask |= HDI_TEXT;
    h.pszText = col->pszText;
  }
  if (col->mask & LVCF_ORDER) {
    h.mask |= HDI_ORDER;
    h.iOrder = col->iOrder;
  }
  if (col->mask & LVCF_SUBITEM) c.subItem = col->iSubItem;
  if (col->mask & LVCF_IMAGE) c.image = col->iImage;
  SendMessageW(lv.header, HDM_SETITEMW, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(&h));
  InvalidateRect(hwnd, nullptr, TRUE);
  return TRUE;
}

int TextWidth(HWND hwnd, const std::wstring& text) {
  HDC dc = GetDC(hwnd);
  HGDIOBJ old = SelectObject(dc, ControlFont(hwnd));
  SIZE size{};
  GetTextExtentPoint32W(dc, text.c_str(), static_cast<int>(text.size()), &size);
  SelectObject(dc, old);
  ReleaseDC(hwnd, dc);
  return size.cx;
}

BOOL SetColumnWidth(HWND hwnd, CListView& lv, int index, int width) {
  if (index < 0 || index >= static_cast<int>(lv.columns.size())) return FALSE;
  if (width == LVSCW_AUTOSIZE || width == LVSCW_AUTOSIZE_USEHEADER) {
    const int sub = lv.columns[static_cast<std::size_t>(index)].subItem;
    int widest = 0;
    // Measures each row's text, so for owner data or callback texts the program receives one
    // request per row; on a long list this is costly.
    for (int i = 0; i < Count(hwnd, lv); ++i) widest = std::max(widest, TextWidth(hwnd, CellText(hwnd, lv, i, sub)));
    if (sub == 0 && (lv.exStyle & LVS_EX_CHECKBOXES)) widest += kCheckBox;
    int cx = 0, cy = 0;
    if (sub == 0 && lv.small && ImageList_GetIconSize(lv.small, &cx, &cy)) widest += cx + 2;
    const bool useHeader = width == LVSCW_AUTOSIZE_USEHEADER;
    // Room is added for what DrawCell puts before and around the text. A widest text of 100 with
    // check boxes and 16 pixel icons gives 100 + 16 + 18 + 8 = 142.
    width = widest + 2 * kTextMargin;
    if (useHeader) {
      wchar_t title[260] = {};
      HDITEMW h{};
      h.mask = HDI_TEXT;
      h.pszText = title;
      h.cchTextMax = 260;
      SendMessageW(lv.header, HDM_GETITEMW, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(&h));
      // The title sets a lower limit: one 60 pixels wide needs 60 + 12 + 8 = 80, so a content
      // width of 142 stays.
      width = std::max(width, TextWidth(hwnd, title) + 12 + 2 * kTextMargin);
    }
  }
  HDITEMW h{};
  h.mask = HDI_WIDTH;
  h.cxy = std::max(0, width);
  SendMessageW(lv.header, HDM_SETITEMW, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(&h));
  InvalidateRect(hwnd, nullptr, TRUE);
  return TRUE;
}

// ---- Input ----

void Activate(HWND hwnd, CListView& lv, int i, UINT keyFlags) {
  NMITEMACTIVATE nm{};
  nm.iItem = i;
  nm.lParam = ParamOf(hwnd, lv, i);
  nm.uKeyFlags = keyFlags;
  Notify(hwnd, LVN_ITEMACTIVATE, &nm.hdr);
}

void ToggleCheck(HWND hwnd, CListView& lv, int i) {
  const UINT s = State(hwnd, lv, i);
  // Anything but state 2 becomes ticked, including a row that had no state image yet.
  const UINT next = ((s & LVIS_STATEIMAGEMASK) >> 12) == 2 ? 1 : 2;
  // Goes through ChangeState, so the parent is told of a tick in the same way as of a selection
  // and may refuse it for the list's own rows.
  ChangeState(hwnd, lv, i, INDEXTOSTATEIMAGEMASK(next), LVIS_STATEIMAGEMASK);
}

void ClickNotify(HWND hwnd, UINT code, const LVHITTESTINFO& hit, UINT keyFlags) {
  NMITEMACTIVATE nm{};
  nm.iItem = hit.iItem;
  nm.iSubItem = hit.iSubItem;
  nm.ptAction = hit.pt;
  nm.uKeyFlags = keyFlags;
  Notify(hwnd, code, &nm.hdr);
}

// With mark 3, Shift on row 7 selects 3 to 7, and Shift on row 1 afterwards deselects 4 to 7 and
// selects 1 to 3. With no mark yet, the range is the target alone.
void SelectRange(HWND hwnd, CListView& lv, int from, int to) {
  if (from < 0) from = to;
  const int lo = std::min(from, to), hi = std::max(from, to);
  for (int k : SelectedItems(hwnd, lv))
    if (k < lo || k > hi) ChangeState(hwnd, lv, k, 0, LVIS_SELECTED);
  for (int k = lo; k <= hi; ++k) ChangeState(hwnd, lv, k, LVIS_SELECTED, LVIS_SELECTED);
  // The focus goes to the end that moved, so the next Shift and arrow key continues from there.
  SetState(hwnd, lv, to, LVIS_FOCUSED, LVIS_FOCUSED);
}

void ButtonDown(HWND hwnd, CListView& lv, LPARAM lp, WPARAM keys) {
  // Taking the focus first sends NM_SETFOCUS ahead of the selection notices, and the row is then
  // drawn in the active colours.
  if (GetFocus() != hwnd) SetFocus(hwnd);
  const LVHITTESTINFO hit = HitTest(hwnd, lv, POINT{GET_X_LPARAM(lp), GET_Y_LPARAM(lp)});
  lv.clicked = true;
  if (hit.iItem < 0) {
    // Ctrl or Shift held over the empty area keeps the selection, so a slip during a multiple
    // selection does not lose it.
    if (!(keys & (MK_CONTROL | MK_SHIFT))) SelectOnly(hwnd, lv, -1);
    return;
  }
  const bool single = GetWindowLongW(hwnd, GWL_STYLE) & LVS_SINGLESEL;
  // A click on the box changes the tick alone; selection, focus and mark stay as they were.
  if ((hit.flags & LVHT_ONITEMSTATEICON) && (lv.exStyle & LVS_EX_CHECKBOXES)) {
    ToggleCheck(hwnd, lv, hit.iItem);
    return;
  }
  if ((keys & MK_CONTROL) && !single) {
    const bool sel = State(hwnd, lv, hit.iItem) & LVIS_SELECTED;
    SetState(hwnd, lv, hit.iItem, (sel ? 0u : LVIS_SELECTED) | LVIS_FOCUSED, LVIS_SELECTED | LVIS_FOCUSED);
    lv.mark = hit.iItem;
  } else if ((keys & MK_SHIFT) && !single) {
    SelectRange(hwnd, lv, lv.mark, hit.iItem);
  } else {
    SelectOnly(hwnd, lv, hit.iItem);
  }
}

void KeyMove(HWND hwnd, CListView& lv, int target) {
  const int count = Count(hwnd, lv);
  if (count == 0) return;
  // Callers pass targets such as focus - 1 or focus + page unchecked; at either end the move stops
  // at the first or last row.
  target = std::clamp(target, 0, count - 1);
  const bool single = GetWindowLongW(hwnd, GWL_STYLE) & LVS_SINGLESEL;
  if ((GetKeyState(VK_SHIFT) & 0x8000) && !single) SelectRange(hwnd, lv, lv.mark, target);
  else if (GetKeyState(VK_CONTROL) & 0x8000) SetState(hwnd, lv, target, LVIS_FOCUSED, LVIS_FOCUSED);
  else SelectOnly(hwnd, lv, target);
  EnsureVisible(hwnd, lv, target, false);
}

void KeyDown(HWND hwnd, CListView& lv, WPARAM key, LPARAM lp) {
  NMLVKEYDOWN nm{};
  nm.wVKey = static_cast<WORD>(key);
  nm.flags = static_cast<UINT>(HIWORD(static_cast<DWORD>(lp)));
  // The parent hears of the key before the list acts on it and may change or destroy the list, so
  // the page size and the focus are read afterwards.
  Notify(hwnd, LVN_KEYDOWN, &nm.hdr);
  if (!IsWindow(hwnd)) return;
  const int page = std::max(1, PerPage(hwnd, lv));
  const int focus = lv.focus;
  switch (key) {
    case VK_UP: KeyMove(hwnd, lv, focus < 0 ? 0 : focus - 1); break;
    case VK_DOWN: KeyMove(hwnd, lv, focus < 0 ? 0 : focus + 1); break;
    case VK_HOME: KeyMove(hwnd, lv, 0); break;
    case VK_END: KeyMove(hwnd, lv, Count(hwnd, lv) - 1); break;
    // Goes to the top visible row first and turns the page once the focus is there. With a page of
    // 10 and top 20, a focus on 25 goes to 20, and the next press goes to 11, one row overlapping.
    case VK_PRIOR: KeyMove(hwnd, lv, focus <= lv.top ? focus - page + 1 : lv.top); break;
    case VK_NEXT: {
      const int bottom = lv.top + page - 1;
      KeyMove(hwnd, lv, focus >= bottom ? focus + page - 1 : bottom);
      break;
    }
    case VK_SPACE:
      if ((lv.exStyle & LVS_EX_CHECKBOXES) && focus >= 0) {
        // All selected rows are toggled, and then the focused one only if it was not among them,
        // so no row is toggled twice.
        for (int k : SelectedItems(hwnd, lv)) ToggleCheck(hwnd, lv, k);
        if (!(State(hwnd, lv, focus) & LVIS_SELECTED)) ToggleCheck(hwnd, lv, focus);
      } else if (focus >= 0 && (GetKeyState(VK_CONTROL) & 0x8000)) {
        const bool sel = State(hwnd, lv, focus) & LVIS_SELECTED;
        SetState(hwnd, lv, focus, sel ? 0u : LVIS_SELECTED, LVIS_SELECTED);
      }
      break;
    case VK_RETURN:
      Notify(hwnd, NM_RETURN);
      if (IsWindow(hwnd) && focus >= 0) Activate(hwnd, lv, focus, 0);
      break;
    default: break;
  }
}

LRESULT CALLBACK ListViewProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  switch (msg) {
    case WM_CREATE: {
      CListView& lv = g_lists.Get(hwnd);
      const DWORD style = GetWindowLongW(hwnd, GWL_STYLE);
      lv.header = CreateWindowExW(0, WC_HEADERW, L"",
                                  WS_CHILD | HDS_HORZ | ((style & LVS_NOSORTHEADER) ? 0u : HDS_BUTTONS) |
                                      ((style & LVS_NOCOLUMNHEADER) ? HDS_HIDDEN : WS_VISIBLE),
                                  0, 0, 0, 0, hwnd, nullptr, nullptr, nullptr);
      Layout(hwnd, lv);
      return 0;
    }
    case WM_NCDESTROY:
      // The record is dropped here and not at WM_DESTROY, whose handler still needs the rows and
      // image lists.
      g_lists.Drop(hwnd);
      break;
    case WM_DESTROY: {
      CListView& lv = g_lists.Get(hwnd);
      // The list's own rows are removed with the usual notices, which gives the program the chance
      // to free what it hung on each lParam.
      if (!OwnerData(hwnd) && !lv.rows.empty()) DeleteAll(hwnd, lv);
      // The list owns its image lists unless this style says that the program shares them with
      // others; then they must outlive the window.
      if (!(GetWindowLongW(hwnd, GWL_STYLE) & LVS_SHAREIMAGELISTS)) {
        if (lv.small) ImageList_Destroy(lv.small);
        if (lv.normal) ImageList_Destroy(lv.normal);
        if (lv.stateImages) ImageList_Destroy(lv.stateImages);
      }
      break;
    }
    case WM_SIZE:
    case WM_SETFONT: {
      if (msg == WM_SETFONT) {
        SetPropW(hwnd, L"ListViewFont", reinterpret_cast<HANDLE>(wp));
        CListView& lv = g_lists.Get(hwnd);
        if (lv.header) SendMessageW(lv.header, WM_SETFONT, wp, lp);
      }
      // A new font or size changes how many rows fit, so the header and the scroll range are set
      // anew. RowHeight notices the new font by itself.
      Layout(hwnd, g_lists.Get(hwnd));
      if (msg == WM_SETFONT) return 0;
      break;
    }
    case WM_GETFONT: return reinterpret_cast<LRESULT>(GetPropW(hwnd, L"ListViewFont"));
    case WM_SETREDRAW: {
      CListView& lv = g_lists.Get(hwnd);
      lv.noRedraw = wp == FALSE;
      if (!lv.noRedraw) {
        UpdateScroll(hwnd, lv);
        InvalidateRect(hwnd, nullptr, TRUE);
      }
      return 0;
    }
    case WM_PAINT: {
      PAINTSTRUCT ps;
      HDC dc = BeginPaint(hwnd, &ps);
      Paint(hwnd, dc, ps.rcPaint);
      EndPaint(hwnd, &ps);
      return 0;
    }
    // Reports the background as erased, because Paint fills the update area itself; erasing here
    // as well would make it flicker.
    case WM_ERASEBKGND: return 1;
    // Without this a dialog would use the arrow keys to move between its controls.
    case WM_GETDLGCODE: return DLGC_WANTARROWS | DLGC_WANTCHARS;
    case WM_SETFOCUS:
    case WM_KILLFOCUS: {
      CListView& lv = g_lists.Get(hwnd);
      lv.focused = msg == WM_SETFOCUS;
      Notify(hwnd, msg == WM_SETFOCUS ? NM_SETFOCUS : NM_KILLFOCUS);
      // Selection colours and the focus rectangle both depend on the focus, so any row may look
      // different now.
      InvalidateRect(hwnd, nullptr, TRUE);
      return 0;
    }
    case WM_LBUTTONDOWN:
      ButtonDown(hwnd, g_lists.Get(hwnd), lp, wp);
      return 0;
    case WM_LBUTTONUP: {
      CListView& lv = g_lists.Get(hwnd);
      // A release counts only after a press on this list. The second release of a double click
      // finds the flag already cleared, so NM_DBLCLK is not followed by another NM_CLICK.
      if (!std::exchange(lv.clicked, false)) return 0;
      const LVHITTESTINFO hit = HitTest(hwnd, lv, POINT{GET_X_LPARAM(lp), GET_Y_LPARAM(lp)});
      ClickNotify(hwnd, NM_CLICK, hit, static_cast<UINT>(wp));
      if (IsWindow(hwnd) && hit.iItem >= 0 && (lv.exStyle & LVS_EX_ONECLICKACTIVATE)) Activate(hwnd, lv, hit.iItem, 0);
      return 0;
    }
    case WM_LBUTTONDBLCLK: {
      CListView& lv = g_lists.Get(hwnd);
      const LVHITTESTINFO hit = HitTest(hwnd, lv, POINT{GET_X_LPARAM(lp), GET_Y_LPARAM(lp)});
      // The second of two quick clicks arrives as a double click. Toggling here too makes each
      // click on the box count and keeps it from activating the item.
      if ((hit.flags & LVHT_ONITEMSTATEICON) && (lv.exStyle & LVS_EX_CHECKBOXES)) {
        ToggleCheck(hwnd, lv, hit.iItem);
        return 0;
      }
      ClickNotify(hwnd, NM_DBLCLK, hit, static_cast<UINT>(wp));
      if (IsWindow(hwnd) && hit.iItem >= 0) Activate(hwnd, lv, hit.iItem, 0);
      return 0;
    }
    case WM_RBUTTONDOWN: {
      CListView& lv = g_lists.Get(hwnd);
      if (GetFocus() != hwnd) SetFocus(hwnd);
      const LVHITTESTINFO hit = HitTest(hwnd, lv, POINT{GET_X_LPARAM(lp), GET_Y_LPARAM(lp)});
      // A right click on a selected row keeps the whole selection, so a context menu can apply to
      // all of it.
      if (hit.iItem >= 0 && !(State(hwnd, lv, hit.iItem) & LVIS_SELECTED)) SelectOnly(hwnd, lv, hit.iItem);
      return 0;
    }
    case WM_RBUTTONUP: {
      CListView& lv = g_lists.Get(hwnd);
      const POINT pt{GET_X_LPARAM(lp), GET_Y_LPARAM(lp)};
      ClickNotify(hwnd, NM_RCLICK, HitTest(hwnd, lv, pt), static_cast<UINT>(wp));
      // WM_CONTEXTMENU carries screen coordinates, while the mouse message has client ones.
      POINT screen = pt;
      ClientToScreen(hwnd, &screen);
      if (IsWindow(hwnd) && GetParent(hwnd))
        SendMessageW(GetParent(hwnd), WM_CONTEXTMENU, reinterpret_cast<WPARAM>(hwnd),
                     MAKELPARAM(static_cast<WORD>(screen.x), static_cast<WORD>(screen.y)));
      return 0;
    }
    case WM_KEYDOWN:
      KeyDown(hwnd, g_lists.Get(hwnd), wp, lp);
      return 0;
    case WM_MOUSEWHEEL: {
      CListView& lv = g_lists.Get(hwnd);
      const int delta = static_cast<SHORT>(HIWORD(static_cast<DWORD>(wp)));
      // Three rows per wheel step of 120: a delta of 240 moves the top up by 6 rows, and a
      // negative delta moves it down.
      ScrollTo(hwnd, lv, lv.top - delta / 120 * 3);
      return 0;
    }
    case WM_VSCROLL: {
      CListView& lv = g_lists.Get(hwnd);
      const int page = std::max(1, PerPage(hwnd, lv));
      switch (LOWORD(static_cast<DWORD>(wp))) {
        case SB_LINEUP: ScrollTo(hwnd, lv, lv.top - 1); break;
        case SB_LINEDOWN: ScrollTo(hwnd, lv, lv.top + 1); break;
        case SB_PAGEUP: ScrollTo(hwnd, lv, lv.top - page); break;
        case SB_PAGEDOWN: ScrollTo(hwnd, lv, lv.top + page); break;
        case SB_TOP: ScrollTo(hwnd, lv, 0); break;
        case SB_BOTTOM: ScrollTo(hwnd, lv, Count(hwnd, lv)); break;
        case SB_THUMBTRACK:
        case SB_THUMBPOSITION: {
          // The position within the message has only 16 bits, so the 32-bit one is read from the
          // scroll bar; lists of more than 65535 rows need it.
          SCROLLINFO si{sizeof si, SIF_TRACKPOS, 0, 0, 0, 0, 0};
          GetScrollInfo(hwnd, SB_VERT, &si);
          ScrollTo(hwnd, lv, si.nTrackPos);
          break;
        }
        default: break;
      }
      return 0;
    }
    case WM_NOTIFY: {
      // The header's notices: a click is a column click; the rest go on to
      // the list's parent, which may answer them.
      CListView& lv = g_lists.Get(hwnd);
      auto* h = reinterpret_cast<NMHDR*>(lp);
      if (!h || h->hwndFrom != lv.header) return 0;
      if (h->code == HDN_ITEMCLICKW) {
        NMLISTVIEW nm{};
        nm.iItem = -1;
        nm.iSubItem = reinterpret_cast<NMHEADERW*>(lp)->iItem;
        Notify(hwnd, LVN_COLUMNCLICK, &nm.hdr);
        return 0;
      }
      // Passed on unchanged, so the parent sees the header as the sender, and its answer goes back
      // to the header, where it can refuse a resize or a drag.
      const LRESULT r = GetParent(hwnd) ? SendMessageW(GetParent(hwnd), WM_NOTIFY, wp, lp) : 0;
      if (h->code == HDN_ITEMCHANGEDW || h->code == HDN_ENDDRAG) InvalidateRect(hwnd, nullptr, TRUE);
      return r;
    }

    // ---- Messages ----
    case LVM_GETITEMCOUNT: return Count(hwnd, g_lists.Get(hwnd));
    case LVM_SETITEMCOUNT: {
      CListView& lv = g_lists.Get(hwnd);
      if (!OwnerData(hwnd)) {
        // For the list's own rows the count is just a hint that makes room for later insertions;
        // no rows are added.
        lv.rows.reserve(wp);
        return TRUE;
      }
      lv.count = static_cast<int>(wp);
      // Indices past the new end are dropped from every piece of state; going from 100 rows to 40
      // removes those from 40 on, so no stale row is reported as selected or focused.
      std::erase_if(lv.selected, [&](int k) { return k >= lv.count; });
      std::erase_if(lv.checked, [&](int k) { return k >= lv.count; });
      if (lv.focus >= lv.count) lv.focus = -1;
      if (lv.mark >= lv.count) lv.mark = -1;
      if (!(lp & LVSICF_NOSCROLL)) lv.top = std::min(lv.top, std::max(0, lv.count - 1));
      UpdateScroll(hwnd, lv);
      InvalidateRect(hwnd, nullptr, TRUE);
      return TRUE;
    }
    case LVM_INSERTITEMW: return InsertItem(hwnd, g_lists.Get(hwnd), reinterpret_cast<const LVITEMW*>(lp));
    case LVM_DELETEITEM: return DeleteItem(hwnd, g_lists.Get(hwnd), static_cast<int>(wp));
    case LVM_DELETEALLITEMS: return DeleteAll(hwnd, g_lists.Get(hwnd));
    case LVM_GETITEMW: return GetItem(hwnd, g_lists.Get(hwnd), reinterpret_cast<LVITEMW*>(lp));
    case LVM_SETITEMW: return SetItem(hwnd, g_lists.Get(hwnd), reinterpret_cast<const LVITEMW*>(lp));
    case LVM_GETITEMTEXTW: {
      CListView& lv = g_lists.Get(hwnd);
      auto* item = reinterpret_cast<LVITEMW*>(lp);
      if (!item || !Valid(hwnd, lv, static_cast<int>(wp))) return 0;
      const std::wstring text = CellText(hwnd, lv, static_cast<int>(wp), item->iSubItem);
      CopyOut(text, item->pszText, item->cchTextMax);
      // Measured in the caller's buffer, so a text that was cut to fit reports the length that
      // arrived.
      return item->pszText && item->cchTextMax > 0 ? static_cast<LRESULT>(wcslen(item->pszText)) : 0;
    }
    case LVM_SETITEMTEXTW: {
      auto* item = reinterpret_cast<LVITEMW*>(lp);
      if (!item) return FALSE;
      // The row comes from the message and not from the structure. The copy lets row and mask be
      // set without altering the caller's data, and keeps other fields from taking effect.
      LVITEMW copy = *item;
      copy.mask = LVIF_TEXT;
      copy.iItem = static_cast<int>(wp);
      return SetItem(hwnd, g_lists.Get(hwnd), &copy);
    }
    case LVM_SETITEMSTATE: {
      auto* item = reinterpret_cast<LVITEMW*>(lp);
      if (!item) return FALSE;
      CListView& lv = g_lists.Get(hwnd);
      const int i = static_cast<int>(wp);
      // A negative index means every item and goes through to SetState. The answer is TRUE even if
      // the parent refused the change.
      if (i >= 0 && !Valid(hwnd, lv, i)) return FALSE;
      SetState(hwnd, lv, i, item->state, item->stateMask);
      return TRUE;
    }
    case LVM_GETITEMSTATE: {
      CListView& lv = g_lists.Get(hwnd);
      return Valid(hwnd, lv, static_cast<int>(wp)) ? State(hwnd, lv, static_cast<int>(wp)) & static_cast<UINT>(lp) : 0;
    }
    case LVM_GETSELECTEDCOUNT: return static_cast<LRESULT>(SelectedItems(hwnd, g_lists.Get(hwnd)).size());
    case LVM_GETNEXTITEM: return NextItem(hwnd, g_lists.Get(hwnd), static_cast<int>(wp), static_cast<UINT>(lp));
    case LVM_FINDITEMW:
      return FindItem(hwnd, g_lists.Get(hwnd), static_cast<int>(wp), reinterpret_cast<const LVFINDINFOW*>(lp));
    case LVM_GETSELECTIONMARK: return g_lists.Get(hwnd).mark;
    case LVM_SETSELECTIONMARK: return std::exchange(g_lists.Get(hwnd).mark, static_cast<int>(lp));
    case LVM_SORTITEMS:
      return Sort(hwnd, g_lists.Get(hwnd), reinterpret_cast<PFNLVCOMPARE>(lp), static_cast<LPARAM>(wp), false);
    case LVM_SORTITEMSEX:
      return Sort(hwnd, g_lists.Get(hwnd), reinterpret_cast<PFNLVCOMPARE>(lp), static_cast<LPARAM>(wp), true);
    case LVM_GETITEMRECT:
    case LVM_GETSUBITEMRECT: {
      CListView& lv = g_lists.Get(hwnd);
      auto* r = reinterpret_cast<RECT*>(lp);
      const int i = static_cast<int>(wp);
      if (!r || !Valid(hwnd, lv, i)) return FALSE;
      // The rectangle is input as well as output: left holds which part is wanted and top the
      // sub-item. Both must be read before the result is written over them.
      const int sub = msg == LVM_GETSUBITEMRECT ? r->top : 0;
      const int code = r->left;
      if (sub == 0 && code == LVIR_BOUNDS) {
        *r = RowRect(hwnd, lv, i);
        return TRUE;
      }
      const int column = ColumnOfSubItem(lv, sub);
      if (column < 0) return FALSE;
      RECT cell = CellRect(hwnd, lv, i, column);
      if (sub == 0) {
        // For sub-item 0 the parts follow DrawCell: with check boxes and 16 pixel icons, a cell
        // starting at 0 has its icon from 16 to 32 and its label from 34.
        if (lv.exStyle & LVS_EX_CHECKBOXES) cell.left += kCheckBox;
        int cx = 0, cy = 0;
        const bool icon = lv.small && ImageList_GetIconSize(lv.small, &cx, &cy);
        if (code == LVIR_ICON) cell.right = cell.left + (icon ? cx : 0);
        else if (code == LVIR_LABEL && icon) cell.left += cx + 2;
      }
      *r = cell;
      return TRUE;
    }
    case LVM_HITTEST:
    case LVM_SUBITEMHITTEST: {
      auto* info = reinterpret_cast<LVHITTESTINFO*>(lp);
      if (!info) return -1;
      const LVHITTESTINFO hit = HitTest(hwnd, g_lists.Get(hwnd), info->pt);
      info->flags = hit.flags;
      info->iItem = hit.iItem;
      if (msg == LVM_SUBITEMHITTEST) info->iSubItem = hit.iSubItem;
      return hit.iItem;
    }
    case LVM_ENSUREVISIBLE: {
      CListView& lv = g_lists.Get(hwnd);
      if (!Valid(hwnd, lv, static_cast<int>(wp))) return FALSE;
      EnsureVisible(hwnd, lv, static_cast<int>(wp), lp != 0);
      return TRUE;
    }
    case LVM_SCROLL: {
      CListView& lv = g_lists.Get(hwnd);
      const int rh = RowHeight(hwnd, lv);
      const int dy = static_cast<int>(lp);
      // The distance is in pixels and is rounded away from zero to whole rows. With rows of 17, 1
      // gives one row, 18 gives two and -18 gives two upwards.
      ScrollTo(hwnd, lv, lv.top + (dy >= 0 ? (dy + rh - 1) / rh : -((-dy + rh - 1) / rh)));
      if (wp) {
        lv.xOffset = std::max(0, lv.xOffset + static_cast<int>(static_cast<INT_PTR>(wp)));
        Layout(hwnd, lv);
        InvalidateRect(hwnd, nullptr, TRUE);
      }
      return TRUE;
    }
    case LVM_GETTOPINDEX: return g_lists.Get(hwnd).top;
    case LVM_GETCOUNTPERPAGE: return PerPage(hwnd, g_lists.Get(hwnd));
    case LVM_UPDATE:
    case LVM_REDRAWITEMS: {
      CListView& lv = g_lists.Get(hwnd);
      const int last = msg == LVM_UPDATE ? static_cast<int>(wp) : static_cast<int>(lp);
      for (int i = static_cast<int>(wp); i <= last; ++i) InvalidateRow(hwnd, lv, i);
      return TRUE;
    }
    case LVM_INSERTCOLUMNW:
      return InsertColumn(hwnd, g_lists.Get(hwnd), static_cast<int>(wp), reinterpret_cast<const LVCOLUMNW*>(lp));
    case LVM_GETCOLUMNW: return GetColumn(g_lists.Get(hwnd), static_cast<int>(wp), reinterpret_cast<LVCOLUMNW*>(lp));
    case LVM_SETCOLUMNW:
      return SetColumn(hwnd, g_lists.Get(hwnd), static_cast<int>(wp), reinterpret_cast<const LVCOLUMNW*>(lp));
    case LVM_DELETECOLUMN: {
      CListView& lv = g_lists.Get(hwnd);
      const int index = static_cast<int>(wp);
      if (index < 0 || index >= static_cast<int>(lv.columns.size())) return FALSE;
      SendMessageW(lv.header, HDM_DELETEITEM, wp, 0);
      // The rows keep their texts, since these are stored by sub-item; a column added later for
      // the same sub-item shows them again.
      lv.columns.erase(lv.columns.begin() + index);
      InvalidateRect(hwnd, nullptr, TRUE);
      return TRUE;
    }
    case LVM_GETCOLUMNWIDTH: {
      CListView& lv = g_lists.Get(hwnd);
      HDITEMW h{};
      h.mask = HDI_WIDTH;
      return SendMessageW(lv.header, HDM_GETITEMW, wp, reinterpret_cast<LPARAM>(&h)) ? h.cxy : 0;
    }
    // The low word is read as signed, so 0xFFFF becomes -1 and the automatic width values, which
    // are negative, survive.
    case LVM_SETCOLUMNWIDTH: return SetColumnWidth(hwnd, g_lists.Get(hwnd), static_cast<int>(wp), static_cast<SHORT>(LOWORD(static_cast<DWORD>(lp))));
    case LVM_GETCOLUMNORDERARRAY:
      return SendMessageW(g_lists.Get(hwnd).header, HDM_GETORDERARRAY, wp, lp);
    case LVM_SETCOLUMNORDERARRAY: {
      const LRESULT ok = SendMessageW(g_lists.Get(hwnd).header, HDM_SETORDERARRAY, wp, lp);
      InvalidateRect(hwnd, nullptr, TRUE);
      return ok;
    }
    case LVM_GETHEADER: return reinterpret_cast<LRESULT>(g_lists.Get(hwnd).header);
    case LVM_SETEXTENDEDLISTVIEWSTYLE: {
      CListView& lv = g_lists.Get(hwnd);
      // A mask of 0 means all bits, so the given style then replaces the old one entirely.
      const DWORD mask = wp ? static_cast<DWORD>(wp) : 0xFFFFFFFF;
      const DWORD old = lv.exStyle;
      lv.exStyle = (old & ~mask) | (static_cast<DWORD>(lp) & mask);
      if ((lv.exStyle & LVS_EX_CHECKBOXES) && !(old & LVS_EX_CHECKBOXES))
        for (CRow& row : lv.rows) row.state = (row.state & ~LVIS_STATEIMAGEMASK) | INDEXTOSTATEIMAGEMASK(1);
      if (lv.header) {
        LONG hs = GetWindowLongW(lv.header, GWL_STYLE);
        // Dragging of columns is done by the header, so the list's style is carried over to it.
        hs = (lv.exStyle & LVS_EX_HEADERDRAGDROP) ? (hs | HDS_DRAGDROP) : (hs & ~static_cast<LONG>(HDS_DRAGDROP));
        SetWindowLongW(lv.header, GWL_STYLE, hs);
      }
      UpdateScroll(hwnd, lv);
      InvalidateRect(hwnd, nullptr, TRUE);
      return old;
    }
    case LVM_GETEXTENDEDLISTVIEWSTYLE: return g_lists.Get(hwnd).exStyle;
    case LVM_SETIMAGELIST: {
      CListView& lv = g_lists.Get(hwnd);
      auto* list = reinterpret_cast<HIMAGELIST>(lp);
      HIMAGELIST* slot = wp == LVSIL_SMALL ? &lv.small : wp == LVSIL_NORMAL ? &lv.normal : wp == LVSIL_STATE ? &lv.stateImages : nullptr;
      if (!slot) return 0;
      // The replaced list is handed back to the caller and not destroyed, so from here on it is
      // the caller's to free.
      HIMAGELIST old = std::exchange(*slot, list);
      // A different icon height changes the row height and with it the page size and the scroll
      // range.
      UpdateScroll(hwnd, lv);
      InvalidateRect(hwnd, nullptr, TRUE);
      return reinterpret_cast<LRESULT>(old);
    }
    case LVM_GETIMAGELIST: {
      CListView& lv = g_lists.Get(hwnd);
      return reinterpret_cast<LRESULT>(wp == LVSIL_SMALL ? lv.small : wp == LVSIL_NORMAL ? lv.normal : wp == LVSIL_STATE ? lv.stateImages : nullptr);
    }
    case LVM_SETBKCOLOR:
    case LVM_SETTEXTCOLOR:
    case LVM_SETTEXTBKCOLOR: {
      CListView& lv = g_lists.Get(hwnd);
      COLORREF& slot = msg == LVM_SETBKCOLOR ? lv.back : msg == LVM_SETTEXTCOLOR ? lv.text : lv.textBack;
      slot = static_cast<COLORREF>(lp);
      InvalidateRect(hwnd, nullptr, TRUE);
      return TRUE;
    }
    case LVM_GETBKCOLOR: {
      CListView& lv = g_lists.Get(hwnd);
      return lv.back == CLR_NONE ? GetSysColor(COLOR_WINDOW) : lv.back;
    }
    case LVM_GETTEXTCOLOR: return g_lists.Get(hwnd).text;
    case LVM_GETTEXTBKCOLOR: return g_lists.Get(hwnd).textBack;
    default: break;
  }
  return DefWindowProcW(hwnd, msg, wp, lp);
}

}  // namespace

namespace platform::ui::commctrl {
// The class gets the default CS_DBLCLKS style of RegisterClass, without which WM_LBUTTONDBLCLK
// would not arrive.
void RegisterListView() { RegisterClass(WC_LISTVIEWW, &ListViewProc); }
}  // namespace platform::ui::commctrl
