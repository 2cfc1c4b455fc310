// The "ListBox" control: items with texts and data, single, multiple and
// extended selection, owner drawing with fixed or variable heights, and the
// LBN_ notifications the user's clicks and keys make (never the program's own
// changes).
#include <algorithm>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/ui/dialog/dialogs.h"
#include "platform/ui/user/window-states.h"

namespace {

// Keeps one record per window, holding the items, caret, anchor, top index and row height, and
// answers the messages sent to that window from it. The window procedure looks the record up by
// handle. User input goes through one choosing routine that changes the selection, repaints,
// scrolls and then notifies the parent, while program messages edit the record directly. Row
// height is worked out on first need and feeds the page size, the scroll range and the window's
// own height, so a change of height or font refits the window first and the scroll bar after it.
struct CItem {
  std::wstring text;
  // The program's own value. In an owner-drawn list without LBS_HASSTRINGS it is what the LPARAM
  // of the adding message carried; otherwise it stays 0 until LB_SETITEMDATA.
  ULONG_PTR data = 0;
  bool selected = false;
  // Set for LBS_OWNERDRAWVARIABLE lists, by the parent's measure or LB_SETITEMHEIGHT. 0 means that
  // the list's common row height applies.
  int height = 0;
};

struct CList {
  std::vector<CItem> items;
  // The current item, or -1 for none. It is separate from the selection: in a multiple-selection
  // list the arrow keys move it and leave the selected flags alone.
  int caret = -1;
  // The fixed end of a Shift range in extended selection, or -1 before any item was chosen.
  // Extending a range leaves it in place, so the next Shift click pivots on the same item.
  int anchor = -1;
  // Index of the first item shown, counted in items and not in pixels. UpdateScroll brings it back
  // into range after the items or the size change.
  int top = 0;
  // The common row height, kept once found. 0 means not known yet, and DefaultHeight then measures
  // it again.
  int itemHeight = 0;
  HFONT font = nullptr;
  bool focused = false;
  bool vscroll = false;   // made with WS_VSCROLL: the bar comes and goes with the items
  int asked = 0;          // the window height asked for, before whole rows were taken
  bool sizing = false;    // the list box sizes itself
  // WM_SETREDRAW FALSE: items come and go without the scroll bar being set and
  // drawn each time; WM_SETREDRAW TRUE sets it once and repaints the list.
  bool noRedraw = false;
};

platform::ui::detail::CWindowStates<CList> g_records;
CList& Get(HWND h) { return g_records.Get(h); }

DWORD Style(HWND h) { return static_cast<DWORD>(GetWindowLongW(h, GWL_STYLE)); }
bool Multi(HWND h) { return (Style(h) & (LBS_MULTIPLESEL | LBS_EXTENDEDSEL)) != 0; }
bool OwnerDraw(HWND h) { return (Style(h) & (LBS_OWNERDRAWFIXED | LBS_OWNERDRAWVARIABLE)) != 0; }
// Decides what the LPARAM of an added item means: text when this is true, a bare data value when
// it is false. LB_GETTEXT and LB_GETTEXTLEN follow the same rule on the way out.
bool HasStrings(HWND h) { return !OwnerDraw(h) || (Style(h) & LBS_HASSTRINGS); }

// Sends WM_COMMAND with the control id in the low word and the code in the high word. The send is
// synchronous, so the parent's handler runs, and may query the list, before this returns; callers
// therefore finish their state changes first.
void Notify(HWND h, WORD code) {
  if (!(Style(h) & LBS_NOTIFY)) return;
  HWND parent = GetParent(h);
  if (parent)
    SendMessageW(parent, WM_COMMAND, MAKEWPARAM(static_cast<WORD>(GetDlgCtrlID(h)), code), reinterpret_cast<LPARAM>(h));
}

// Returns the cached height or measures it. The font's text height is the starting value, and an
// owner-drawn list offers that to its parent, which may replace it in WM_MEASUREITEM. The result
// is kept at 1 or more because Rows and IntegralHeight divide by it.
int DefaultHeight(HWND h, CList& l) {
  if (l.itemHeight > 0) return l.itemHeight;
  HDC dc = CreateCompatibleDC(nullptr);
  HGDIOBJ old = SelectObject(dc, l.font ? static_cast<HGDIOBJ>(l.font) : GetStockObject(DEFAULT_GUI_FONT));
  TEXTMETRICW tm{};
  GetTextMetricsW(dc, &tm);
  // The font must be out of the DC before the DC is deleted, as it belongs to the program or to
  // the system.
  SelectObject(dc, old);
  DeleteDC(dc);
  l.itemHeight = std::max<int>(1, tm.tmHeight);
  // An owner-drawn list asks its parent once (fixed) or per item (variable).
  if (OwnerDraw(h)) {
    MEASUREITEMSTRUCT mi{ODT_LISTBOX, static_cast<UINT>(GetDlgCtrlID(h)), 0, 0, static_cast<UINT>(l.itemHeight), 0};
    SendMessageW(GetParent(h), WM_MEASUREITEM, mi.CtlID, reinterpret_cast<LPARAM>(&mi));
    l.itemHeight = std::max<int>(1, static_cast<int>(mi.itemHeight));
  }
  return l.itemHeight;
}

// The index must name an existing item, as it is not checked here. Only a variable-height list
// looks at the item's own height, and a height of 0 there falls back to the common one.
int HeightOf(HWND h, CList& l, int index) {
  const int fixed = DefaultHeight(h, l);
  if ((Style(h) & LBS_OWNERDRAWVARIABLE) && l.items[static_cast<std::size_t>(index)].height > 0)
    return l.items[static_cast<std::size_t>(index)].height;
  return fixed;
}

// Rows that fit whole in the client area (at least one).
int Rows(HWND h, CList& l) {
  RECT r;
  GetClientRect(h, &r);
  return std::max(1, static_cast<int>(r.bottom) / DefaultHeight(h, l));
}

// The vertical bar of a list box made with WS_VSCROLL follows the items: shown
// while they do not all fit (disabled instead with LBS_DISABLENOSCROLL).
void UpdateScroll(HWND h) {
  CList& l = Get(h);
  const int n = static_cast<int>(l.items.size()), rows = Rows(h, l);
  // The last possible top leaves a full page showing: 20 items with 6 rows allow 0 to 14, and a
  // list that fits whole allows just 0. This runs before the early return, so the top index stays
  // in range even with no bar or with redrawing off.
  l.top = std::clamp(l.top, 0, std::max(0, n - rows));
  if (!l.vscroll || l.noRedraw) return;
  // The range runs from 0 to the last index and the page is the number of whole rows, so the bar's
  // furthest position is n - rows, the same limit as the clamp above.
  SCROLLINFO si{sizeof si, SIF_RANGE | SIF_PAGE | SIF_POS, 0, std::max(0, n - 1), static_cast<UINT>(rows), l.top, 0};
  if (Style(h) & LBS_DISABLENOSCROLL) si.fMask |= SIF_DISABLENOSCROLL;
  SetScrollInfo(h, SB_VERT, &si, TRUE);
}

// Takes any top index, even a negative one or one past the end, because UpdateScroll clamps it.
// The old value is compared after the clamp, so scrolling up at the very top causes no repaint.
void ScrollTo(HWND h, int top) {
  CList& l = Get(h);
  const int before = l.top;
  l.top = top;
  UpdateScroll(h);
  if (l.top != before) InvalidateRect(h, nullptr, TRUE);
}

// An item the user moved to is scrolled into view.
void ShowItem(HWND h, int index) {
  CList& l = Get(h);
  const int rows = Rows(h, l);
  // Moves the least distance that shows the item: it becomes the first row when it lies above, the
  // last whole row when it lies below. With top 0 and 6 rows, item 8 gives top 3, showing items 3
  // to 8.
  if (index < l.top) ScrollTo(h, index);
  else if (index >= l.top + rows) ScrollTo(h, index - rows + 1);
}

// Unless LBS_NOINTEGRALHEIGHT (or variable heights), a list box is as tall as a
// whole number of rows: the height asked for, less the part row.
void IntegralHeight(HWND h) {
  CList& l = Get(h);
  const DWORD style = Style(h);
  if ((style & (LBS_NOINTEGRALHEIGHT | LBS_OWNERDRAWVARIABLE)) || l.sizing) return;
  RECT w, c;
  GetWindowRect(h, &w);
  GetClientRect(h, &c);
  // The wanted height is remembered apart from the actual one, so a later change of font or row
  // height is fitted to what was asked for and not to an already shortened window.
  if (l.asked <= 0) l.asked = w.bottom - w.top;
  const int frame = (w.bottom - w.top) - c.bottom;
  // For example, 200 asked with a frame of 2 and rows of 16 leaves room for 198, which is 12 whole
  // rows or 192, so the window becomes 194 high.
  const int room = l.asked - frame, ih = DefaultHeight(h, l);
  // With room for one row or less the window is left as it is; rounding down could otherwise take
  // away the only row.
  if (room <= ih) return;
  const int height = frame + room / ih * ih;
  if (height == w.bottom - w.top) return;
  // SetWindowPos brings WM_SIZE back into this window before it returns. The flag stops that
  // message from recording the shortened height as the one asked for and from fitting the window
  // again.
  l.sizing = true;
  SetWindowPos(h, nullptr, 0, 0, w.right - w.left, height, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
  l.sizing = false;
}

// Compares upper-cased copies by character value, so case is ignored but there is no
// language-specific ordering. Sorting and all the find messages share it, which keeps their idea
// of equal texts the same.
int Compare(const std::wstring& a, const std::wstring& b) {
  std::wstring x = a, y = b;
  CharUpperBuffW(x.data(), static_cast<DWORD>(x.size()));
  CharUpperBuffW(y.data(), static_cast<DWORD>(y.size()));
  return x.compare(y);
}

// Adds one item and returns its final index, or LB_ERR for a position that is neither -1 nor
// within 0 to count. The index is settled before the parent is asked to measure, because that
// message carries it.
LRESULT Insert(HWND h, int index, LPARAM lp, bool sorted) {
  CList& l = Get(h);
  CItem item;
  if (HasStrings(h)) {
    const auto* text = reinterpret_cast<LPCWSTR>(lp);
    item.text = text ? text : L"";
  } else {
    item.data = static_cast<ULONG_PTR>(lp);
  }
  const int count = static_cast<int>(l.items.size());
  if (sorted && HasStrings(h)) {
    // Walks past items that compare less or equal, so a new text goes after those equal to it and
    // duplicates keep the order in which they were added. The walk relies on the list being in
    // order already; LB_INSERTSTRING does not keep it so.
    index = 0;
    while (index < count && Compare(l.items[static_cast<std::size_t>(index)].text, item.text) <= 0) ++index;
  } else if (index < 0 || index > count) {
    // -1 means append. A sorted list without strings also comes this way, since it has no text to
    // compare.
    if (index != -1) return LB_ERR;
    index = count;
  }
  if (Style(h) & LBS_OWNERDRAWVARIABLE) {
    MEASUREITEMSTRUCT mi{ODT_LISTBOX, static_cast<UINT>(GetDlgCtrlID(h)), static_cast<UINT>(index), 0,
                         static_cast<UINT>(DefaultHeight(h, l)), HasStrings(h) ? 0 : item.data};
    // The item is not in the list yet while the parent measures it, so the parent has to go by the
    // data in the structure, which is 0 for a list with strings.
    SendMessageW(GetParent(h), WM_MEASUREITEM, mi.CtlID, reinterpret_cast<LPARAM>(&mi));
    item.height = static_cast<int>(mi.itemHeight);
  }
  l.items.insert(l.items.begin() + index, std::move(item));
  // Keeps the caret on the same item: with the caret at 2, an insert at 1 moves it to 3. A caret
  // of -1 is below any index and stays put.
  if (l.caret >= index) ++l.caret;
  if (!l.noRedraw) InvalidateRect(h, nullptr, TRUE);
  UpdateScroll(h);
  return index;
}

// Removes one item, whose index the caller must have checked, and tells the parent of an
// owner-drawn list. Repainting and the scroll bar are left to the caller, so emptying the list
// does them once.
void Delete(HWND h, CList& l, int index) {
  // Copied before the erase because WM_DELETEITEM goes out afterwards and still needs the item's
  // data.
  const CItem item = l.items[static_cast<std::size_t>(index)];
  l.items.erase(l.items.begin() + index);
  // A caret past the end falls back to the new last item, and to -1 when the list has become
  // empty.
  if (l.caret >= static_cast<int>(l.items.size())) l.caret = static_cast<int>(l.items.size()) - 1;
  if (OwnerDraw(h)) {
    DELETEITEMSTRUCT di{ODT_LISTBOX, static_cast<UINT>(GetDlgCtrlID(h)), static_cast<UINT>(index), h, item.data};
    SendMessageW(GetParent(h), WM_DELETEITEM, di.CtlID, reinterpret_cast<LPARAM>(&di));
  }
}

// A click or key makes `index` the current item: single selection moves the
// selection there; extended selection selects it alone (or the range from the
// anchor with Shift); multiple selection toggles it with the space bar or a click.
void Choose(HWND h, int index, bool toggle, bool range) {
  CList& l = Get(h);
  if (index < 0 || index >= static_cast<int>(l.items.size())) return;
  const DWORD style = Style(h);
  if (style & LBS_MULTIPLESEL) {
    if (toggle) l.items[static_cast<std::size_t>(index)].selected = !l.items[static_cast<std::size_t>(index)].selected;
  } else if ((style & LBS_EXTENDEDSEL) && range && l.anchor >= 0) {
    for (std::size_t i = 0; i < l.items.size(); ++i)
      l.items[i].selected = static_cast<int>(i) >= std::min(l.anchor, index) && static_cast<int>(i) <= std::max(l.anchor, index);
  } else if ((style & LBS_EXTENDEDSEL) && toggle) {
    l.items[static_cast<std::size_t>(index)].selected = !l.items[static_cast<std::size_t>(index)].selected;
    l.anchor = index;
  } else {
    for (auto& it : l.items) it.selected = false;
    l.items[static_cast<std::size_t>(index)].selected = true;
    l.anchor = index;
  }
  // Caret and selection are both in place before LBN_SELCHANGE goes out, so a parent that asks for
  // the selection in its handler gets the new one. It is sent even if the same item was chosen
  // again.
  l.caret = index;
  InvalidateRect(h, nullptr, TRUE);
  ShowItem(h, index);
  Notify(h, LBN_SELCHANGE);
}

// Adds up row heights from the top item until one holds y; each row includes its first pixel and
// not the one after its last. A y above the client area or below the last item gives -1. Items
// scrolled off above the top are not found.
int ItemAt(HWND h, int y) {
  CList& l = Get(h);
  int at = 0;
  for (int i = l.top; i < static_cast<int>(l.items.size()); ++i) {
    const int hgt = HeightOf(h, l, i);
    if (y >= at && y < at + hgt) return i;
    at += hgt;
  }
  return -1;
}

void Paint(HWND h, HDC dc) {
  CList& l = Get(h);
  RECT client;
  GetClientRect(h, &client);
  HWND parent = GetParent(h);
  // The parent may supply the background brush; a zero answer, or no parent, falls back to the
  // window colour.
  LRESULT brush = parent ? SendMessageW(parent, WM_CTLCOLORLISTBOX, reinterpret_cast<WPARAM>(dc), reinterpret_cast<LPARAM>(h)) : 0;
  FillRect(dc, &client, brush ? reinterpret_cast<HBRUSH>(brush) : GetSysColorBrush(COLOR_WINDOW));
  HGDIOBJ old = SelectObject(dc, l.font ? static_cast<HGDIOBJ>(l.font) : GetStockObject(DEFAULT_GUI_FONT));
  int y = 0;
  // The loop ends once a row would start below the client area, so a row that is partly visible at
  // the bottom is still drawn.
  for (int i = l.top; i < static_cast<int>(l.items.size()) && y < client.bottom; ++i) {
    const CItem& item = l.items[static_cast<std::size_t>(i)];
    RECT r{0, y, client.right, y + HeightOf(h, l, i)};
    const UINT state = (item.selected ? ODS_SELECTED : 0u) | (l.focused && i == l.caret ? ODS_FOCUS : 0u);
    // An owner-drawn row is left entirely to the parent: highlight and focus reach it as state
    // bits, and nothing more is drawn here.
    if (OwnerDraw(h)) {
      DRAWITEMSTRUCT dis{ODT_LISTBOX, static_cast<UINT>(GetDlgCtrlID(h)), static_cast<UINT>(i), ODA_DRAWENTIRE, state, h,
                         dc, r, item.data};
      SendMessageW(parent, WM_DRAWITEM, dis.CtlID, reinterpret_cast<LPARAM>(&dis));
    } else {
      if (item.selected) FillRect(dc, &r, GetSysColorBrush(COLOR_HIGHLIGHT));
      SetBkMode(dc, TRANSPARENT);
      SetTextColor(dc, GetSysColor(item.selected ? COLOR_HIGHLIGHTTEXT : COLOR_WINDOWTEXT));
      // Only the text is indented by 2 pixels; the highlight and the focus rectangle keep the
      // whole width of the row.
      RECT t = r;
      t.left += 2;
      DrawTextW(dc, item.text.c_str(), -1, &t, DT_SINGLELINE | DT_VCENTER | DT_NOPREFIX);
      if (state & ODS_FOCUS) DrawFocusRect(dc, &r);
    }
    y = r.bottom;
  }
  SelectObject(dc, old);
}

LRESULT CALLBACK ListBoxProc(HWND h, UINT msg, WPARAM wp, LPARAM lp) {
  const DWORD style = Style(h);
  auto count = [&] { return static_cast<int>(Get(h).items.size()); };
  // Indexes are compared as signed values, so the common (WPARAM)-1 counts as negative and not as
  // a huge index. The item messages test this before they use wp as a subscript.
  auto valid = [&](WPARAM i) { return static_cast<INT_PTR>(i) >= 0 && static_cast<INT_PTR>(i) < count(); };
  switch (msg) {
    case WM_CREATE: {
      const auto* cs = reinterpret_cast<const CREATESTRUCTW*>(lp);
      CList& l = Get(h);
      // Recorded once at creation, as the showing and hiding of the bar later depends on it.
      l.vscroll = (style & WS_VSCROLL) != 0;
      l.asked = cs ? cs->cy : 0;
      UpdateScroll(h);
      IntegralHeight(h);
      return 0;
    }
    case WM_SIZE:
      // During the list's own resizing only the scroll bar is updated; a size set from outside
      // becomes the new height asked for.
      if (!Get(h).sizing) {
        RECT w;
        GetWindowRect(h, &w);
        Get(h).asked = w.bottom - w.top;
        IntegralHeight(h);
      }
      UpdateScroll(h);
      return 0;
    case WM_VSCROLL: {
      CList& l = Get(h);
      const int rows = Rows(h, l);
      switch (LOWORD(static_cast<DWORD>(wp))) {
        case SB_LINEUP: ScrollTo(h, l.top - 1); break;
        case SB_LINEDOWN: ScrollTo(h, l.top + 1); break;
        case SB_PAGEUP: ScrollTo(h, l.top - rows); break;
        case SB_PAGEDOWN: ScrollTo(h, l.top + rows); break;
        case SB_THUMBTRACK:
        case SB_THUMBPOSITION: ScrollTo(h, HIWORD(static_cast<DWORD>(wp))); break;
        case SB_TOP: ScrollTo(h, 0); break;
        // The count lies past the last allowed top, and the clamp turns it into the top that shows
        // the final page.
        case SB_BOTTOM: ScrollTo(h, count()); break;
        default: break;
      }
      return 0;
    }
    case WM_MOUSEWHEEL:
      // Three items for each full notch of 120, with a positive delta scrolling up. The division
      // comes first, so a delta smaller than 120 gives 0.
      ScrollTo(h, Get(h).top - static_cast<short>(HIWORD(static_cast<DWORD>(wp))) / 120 * 3);
      return 0;
    case WM_GETDLGCODE: return DLGC_WANTARROWS | DLGC_WANTCHARS;
    case LB_ADDSTRING: return Insert(h, -1, lp, (style & LBS_SORT) != 0);
    case LB_INSERTSTRING: return Insert(h, static_cast<int>(static_cast<INT_PTR>(wp)), lp, false);
    case LB_DELETESTRING:
      if (!valid(wp)) return LB_ERR;
      Delete(h, Get(h), static_cast<int>(wp));
      InvalidateRect(h, nullptr, TRUE);
      UpdateScroll(h);
      return count();
    case LB_RESETCONTENT: {
      CList& l = Get(h);
      while (!l.items.empty()) Delete(h, l, 0);
      l.caret = l.anchor = -1;
      l.top = 0;
      InvalidateRect(h, nullptr, TRUE);
      UpdateScroll(h);
      return 0;
    }
    case LB_GETCOUNT: return count();
    case LB_GETTEXTLEN:
      if (!valid(wp)) return LB_ERR;
      return HasStrings(h) ? static_cast<LRESULT>(Get(h).items[wp].text.size()) : static_cast<LRESULT>(sizeof(ULONG_PTR));
    case LB_GETTEXT: {
      // The caller's buffer must hold the text plus a terminating zero, one more than
      // LB_GETTEXTLEN reports; the size is not passed in, so it cannot be checked here.
      if (!valid(wp) || !lp) return LB_ERR;
      const CItem& item = Get(h).items[wp];
      if (!HasStrings(h)) {
        *reinterpret_cast<ULONG_PTR*>(lp) = item.data;
        return sizeof(ULONG_PTR);
      }
      auto* out = reinterpret_cast<LPWSTR>(lp);
      std::copy(item.text.begin(), item.text.end(), out);
      out[item.text.size()] = 0;
      return static_cast<LRESULT>(item.text.size());
    }
    case LB_SETITEMDATA:
      if (!valid(wp)) return LB_ERR;
      Get(h).items[wp].data = static_cast<ULONG_PTR>(lp);
      return TRUE;
    case LB_GETITEMDATA:
      if (!valid(wp)) return LB_ERR;
      return static_cast<LRESULT>(Get(h).items[wp].data);
    case LB_SETCURSEL: {
      if (Multi(h)) return LB_ERR;
      CList& l = Get(h);
      for (auto& it : l.items) it.selected = false;
      InvalidateRect(h, nullptr, TRUE);
      // An index outside the list, usually -1, clears the selection and still returns LB_ERR, so
      // that answer does not mean nothing changed.
      if (!valid(wp)) {
        l.caret = -1;
        return LB_ERR;
      }
      l.items[wp].selected = true;
      l.caret = l.anchor = static_cast<int>(wp);
      return static_cast<LRESULT>(wp);
    }
    case LB_GETCURSEL: {
      CList& l = Get(h);
      // In multiple and extended lists this is the caret, whether that item is selected or not.
      if (Multi(h)) return l.caret;
      for (std::size_t i = 0; i < l.items.size(); ++i)
        if (l.items[i].selected) return static_cast<LRESULT>(i);
      return LB_ERR;
    }
    case LB_SETSEL: {
      if (!Multi(h)) return LB_ERR;
      CList& l = Get(h);
      const auto index = static_cast<INT_PTR>(lp);
      // -1 sets or clears the whole list and leaves the caret alone; a single index also moves the
      // caret there.
      if (index == -1) {
        for (auto& it : l.items) it.selected = wp != 0;
      } else if (index >= 0 && index < count()) {
        l.items[static_cast<std::size_t>(index)].selected = wp != 0;
        l.caret = static_cast<int>(index);
      } else {
        return LB_ERR;
      }
      InvalidateRect(h, nullptr, TRUE);
      return 0;
    }
    case LB_GETSEL:
      if (!valid(wp)) return LB_ERR;
      return Get(h).items[wp].selected ? 1 : 0;
    case LB_GETSELCOUNT: {
      if (!Multi(h)) return LB_ERR;
      const CList& l = Get(h);
      return static_cast<LRESULT>(std::count_if(l.items.begin(), l.items.end(), [](const CItem& i) { return i.selected; }));
    }
    case LB_GETSELITEMS: {
      if (!Multi(h) || !lp) return LB_ERR;
      const CList& l = Get(h);
      auto* out = reinterpret_cast<INT*>(lp);
      LRESULT n = 0;
      // Writes indexes in ascending order and stops at the wp entries the caller has room for.
      for (std::size_t i = 0; i < l.items.size() && n < static_cast<LRESULT>(wp); ++i)
        if (l.items[i].selected) out[n++] = static_cast<INT>(i);
      return n;
    }
    case LB_FINDSTRING:
    case LB_FINDSTRINGEXACT:
    case LB_SELECTSTRING: {
      const CList& l = Get(h);
      const auto* text = reinterpret_cast<LPCWSTR>(lp);
      if (!text || l.items.empty()) return LB_ERR;
      const std::wstring want(text);
      const int n = count();
      // An index outside the list starts the search at -1, so the first item looked at is 0. With
      // 3 items and start 1 the order is 2, 0, 1: the starting item comes last and can still
      // match.
      const int start = static_cast<INT_PTR>(wp) < 0 || static_cast<INT_PTR>(wp) >= n ? -1 : static_cast<int>(wp);
      // The search starts after `start` and wraps round.
      for (int k = 1; k <= n; ++k) {
        const int i = (start + k) % n;
        const std::wstring& t = l.items[static_cast<std::size_t>(i)].text;
        const bool hit = msg == LB_FINDSTRINGEXACT ? Compare(t, want) == 0
                                                   : t.size() >= want.size() && Compare(t.substr(0, want.size()), want) == 0;
        if (!hit) continue;
        if (msg == LB_SELECTSTRING) {
          if (Multi(h)) return LB_ERR;
          // Goes through the message so that selecting by text follows the same path as
          // LB_SETCURSEL, caret and anchor included.
          SendMessageW(h, LB_SETCURSEL, static_cast<WPARAM>(i), 0);
        }
        return i;
      }
      return LB_ERR;
    }
    case LB_GETTOPINDEX: return Get(h).top;
    case LB_SETTOPINDEX:
      if (!valid(wp)) return LB_ERR;
      ScrollTo(h, static_cast<int>(wp));
      return 0;
    case LB_GETCARETINDEX: return Get(h).caret;
    case LB_SETCARETINDEX:
      if (!valid(wp)) return LB_ERR;
      Get(h).caret = static_cast<int>(wp);
      InvalidateRect(h, nullptr, TRUE);
      return 0;
    case LB_GETANCHORINDEX: return Get(h).anchor;
    case LB_GETITEMHEIGHT: {
      CList& l = Get(h);
      if ((style & LBS_OWNERDRAWVARIABLE) && valid(wp)) return HeightOf(h, l, static_cast<int>(wp));
      return DefaultHeight(h, l);
    }
    case LB_SETITEMHEIGHT: {
      CList& l = Get(h);
      // Only heights from 1 to 255 are taken, which also keeps zero away from the divisions by row
      // height.
      if (LOWORD(static_cast<DWORD>(lp)) == 0 || LOWORD(static_cast<DWORD>(lp)) > 255) return LB_ERR;
      if ((style & LBS_OWNERDRAWVARIABLE) && valid(wp))
        l.items[wp].height = LOWORD(static_cast<DWORD>(lp));
      else
        l.itemHeight = LOWORD(static_cast<DWORD>(lp));
      IntegralHeight(h);
      UpdateScroll(h);
      InvalidateRect(h, nullptr, TRUE);
      return 0;
    }
    case LB_GETITEMRECT: {
      // The item's row across the client area, from the top item down (rows
      // above it have negative positions).
      auto* out = reinterpret_cast<RECT*>(lp);
      if (!out || !valid(wp)) return LB_ERR;
      CList& l = Get(h);
      const int index = static_cast<int>(wp);
      int y = 0;
      // At most one of the two loops runs. With top 2, item 4 starts two rows down, and item 0
      // starts two rows above the client area.
      for (int i = l.top; i < index; ++i) y += HeightOf(h, l, i);
      for (int i = index; i < l.top; ++i) y -= HeightOf(h, l, i);
      RECT client;
      GetClientRect(h, &client);
      *out = RECT{0, y, client.right, y + HeightOf(h, l, index)};
      return 1;
    }
    case LB_ITEMFROMPOINT: {
      // Low word: the nearest item; high word 1 when the point is outside the client area.
      RECT r;
      GetClientRect(h, &r);
      const POINT p{GET_X_LPARAM(lp), GET_Y_LPARAM(lp)};
      int i = ItemAt(h, p.y);
      const bool outside = !PtInRect(&r, p) || i < 0;
      // Below the last item the answer is that last item, marked as outside; an empty list gives
      // 0, also marked.
      if (i < 0) i = std::max(0, count() - 1);
      return MAKELONG(static_cast<WORD>(i), outside ? 1 : 0);
    }
    case WM_LBUTTONDOWN: {
      // Focus is taken first, so the parent hears LBN_SETFOCUS before LBN_SELCHANGE.
      SetFocus(h);
      const int i = ItemAt(h, GET_Y_LPARAM(lp));
      if (i >= 0) {
        const bool ctrl = (wp & MK_CONTROL) != 0, shift = (wp & MK_SHIFT) != 0;
        // In a multiple-selection list a plain click toggles, as Ctrl does in an extended one.
        Choose(h, i, (style & LBS_MULTIPLESEL) || ctrl, shift);
      }
      return 0;
    }
    case WM_LBUTTONDBLCLK:
      if (ItemAt(h, GET_Y_LPARAM(lp)) >= 0) Notify(h, LBN_DBLCLK);
      return 0;
    case WM_KEYDOWN: {
      CList& l = Get(h);
      const int n = count();
      if (n == 0) return 0;
      int next = l.caret;
      switch (wp) {
        case VK_UP: next = std::max(0, l.caret - 1); break;
        case VK_DOWN: next = std::min(n - 1, l.caret + 1); break;
        case VK_HOME: next = 0; break;
        case VK_END: next = n - 1; break;
        // A page: as many rows as the list shows, less one that stays in sight.
        case VK_PRIOR: next = std::max(0, l.caret - std::max(1, Rows(h, l) - 1)); break;
        // A caret of -1 counts as 0 here, so the first Page Down in a fresh list moves a full
        // step.
        case VK_NEXT: next = std::min(n - 1, std::max(0, l.caret) + std::max(1, Rows(h, l) - 1)); break;
        case VK_SPACE:
          if (style & LBS_MULTIPLESEL) Choose(h, std::max(0, l.caret), true, false);
          return 0;
        default: return 0;
      }
      // The caret moves and scrolls into view, but nothing is selected and no notification is
      // sent; the space bar does the selecting.
      if (style & LBS_MULTIPLESEL) {
        l.caret = next;
        InvalidateRect(h, nullptr, TRUE);
        ShowItem(h, next);
      } else {
        Choose(h, next, false, GetKeyState(VK_SHIFT) < 0);
      }
      return 0;
    }
    case WM_CHAR: {
      // A letter goes to the next item that starts with it.
      const wchar_t ch[2] = {static_cast<wchar_t>(wp), 0};
      if (wp < 0x20 || !HasStrings(h)) return 0;
      // The search begins after the caret, so pressing the same letter again steps through the
      // items that start with it and wraps round.
      const LRESULT i = SendMessageW(h, LB_FINDSTRING, static_cast<WPARAM>(Get(h).caret), reinterpret_cast<LPARAM>(ch));
      if (i != LB_ERR) Choose(h, static_cast<int>(i), false, false);
      return 0;
    }
    case WM_SETFOCUS:
    case WM_KILLFOCUS:
      Get(h).focused = msg == WM_SETFOCUS;
      InvalidateRect(h, nullptr, TRUE);
      Notify(h, msg == WM_SETFOCUS ? LBN_SETFOCUS : LBN_KILLFOCUS);
      return 0;
    case WM_SETFONT:
      Get(h).font = reinterpret_cast<HFONT>(wp);
      // Forces a new measure with the new font. An owner-drawn list keeps the height its parent
      // gave.
      if (!OwnerDraw(h)) Get(h).itemHeight = 0;
      IntegralHeight(h);
      UpdateScroll(h);
      if (lp) InvalidateRect(h, nullptr, TRUE);
      return 0;
    case WM_GETFONT: return reinterpret_cast<LRESULT>(Get(h).font);
    case WM_SETREDRAW: {
      CList& l = Get(h);
      l.noRedraw = wp == FALSE;
      if (!l.noRedraw) {
        UpdateScroll(h);
        InvalidateRect(h, nullptr, TRUE);
      }
      return 0;
    }
    // Reports the background as erased, because Paint fills the whole client area itself.
    case WM_ERASEBKGND: return 1;
    case WM_PAINT:
    case WM_PRINTCLIENT: {
      PAINTSTRUCT ps{};
      // For WM_PRINTCLIENT the caller supplies the DC in wp, and there is no paint cycle to begin
      // or end.
      HDC dc = msg == WM_PAINT ? BeginPaint(h, &ps) : reinterpret_cast<HDC>(wp);
      Paint(h, dc);
      if (msg == WM_PAINT) EndPaint(h, &ps);
      return 0;
    }
    case WM_NCDESTROY: {
      CList& l = Get(h);
      // The parent is told of each remaining item while the record still exists; after Drop the
      // reference must not be used.
      if (OwnerDraw(h)) {
        while (!l.items.empty()) Delete(h, l, 0);
      }
      g_records.Drop(h);
      break;
    }
    default: break;
  }
  return DefWindowProcW(h, msg, wp, lp);
}

}  // namespace

void RegisterListBox() {
  // The static's initialiser runs once however often this is called, so the class is registered a
  // single time.
  static const bool done = [] {
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    // CS_DBLCLKS is what makes the system send WM_LBUTTONDBLCLK, on which LBN_DBLCLK depends.
    wc.style = CS_DBLCLKS | CS_PARENTDC | CS_GLOBALCLASS;
    wc.lpfnWndProc = &ListBoxProc;
    wc.lpszClassName = L"ListBox";
    RegisterClassExW(&wc);
    return true;
  }();
  (void)done;
}
