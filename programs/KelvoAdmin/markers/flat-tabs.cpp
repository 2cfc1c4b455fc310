/*
 * Gives a property sheet a flat white look by putting its own window procedures in front of those
 * of the sheet and its tab control. MakeSheetFlat installs both and keeps the former procedures as
 * window properties, which the new ones read on every message and put back at WM_NCDESTROY.
 * SheetProc answers the colour and owner-draw messages and has DrawTab paint the tabs; TabProc
 * lets the control paint, then covers strips of it in white. FlatTabOverpaint and FlatTabBands
 * hold the geometry and touch no window.
 */
#include "programs/KelvoAdmin/markers/flat-tabs.h"

#include <string>

#include "platform/ui/gdi/wingdi.h"
#include "platform/ui/user/parameters.h"

namespace markers {
namespace {

// Properties belong to a window, so the sheet and its tab control can share this name and still
// keep different procedures.
constexpr wchar_t kOldProc[] = L"MarkersFlatTabs.Proc";
constexpr wchar_t kWhite[] = L"MarkersFlatTabs.White";

bool FlatMenus() {
  BOOL on = FALSE;
  // A failed query counts as flat menus off.
  if (!SystemParametersInfoW(SPI_GETFLATMENU, 0, &on, 0)) return false;
  return on != FALSE;
}

std::vector<RECT> TabRects(HWND tab) {
  std::vector<RECT> rects;
  const int count = static_cast<int>(SendMessageW(tab, TCM_GETITEMCOUNT, 0, 0));
  for (int i = 0; i < count; ++i) {
    RECT r{};
    SendMessageW(tab, TCM_GETITEMRECT, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(&r));
    rects.push_back(r);
  }
  return rects;
}

// TRIVERTEX channels are 16 bits wide, so each 8-bit colour value moves to the high byte: 220
// becomes 56320.
void Gradient(HDC dc, const RECT& r, COLORREF from, COLORREF to) {
  TRIVERTEX v[2]{};
  v[0].x = r.left;
  v[0].y = r.top;
  v[0].Red = static_cast<COLOR16>(GetRValue(from) << 8);
  v[0].Green = static_cast<COLOR16>(GetGValue(from) << 8);
  v[0].Blue = static_cast<COLOR16>(GetBValue(from) << 8);
  v[1].x = r.right;
  v[1].y = r.bottom;
  v[1].Red = static_cast<COLOR16>(GetRValue(to) << 8);
  v[1].Green = static_cast<COLOR16>(GetGValue(to) << 8);
  v[1].Blue = static_cast<COLOR16>(GetBValue(to) << 8);
  // Indices into the vertices: 0 is the upper left corner, 1 the lower right.
  GRADIENT_RECT mesh{0, 1};
  GradientFill(dc, v, 2, &mesh, 1, GRADIENT_FILL_RECT_V);
}

LRESULT CALLBACK TabProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  const auto old = reinterpret_cast<WNDPROC>(GetPropW(hwnd, kOldProc));
  switch (msg) {
    case WM_ERASEBKGND: {
      RECT client{};
      GetClientRect(hwnd, &client);
      FillRect(reinterpret_cast<HDC>(wp), &client, static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH)));
      // Nonzero tells Windows that the background is done.
      return 1;
    }
    case WM_PAINT: {
      // The control must paint first, or it would cover the white strips again. Its painting also
      // validates the window, so the strips are drawn through GetDC, not BeginPaint.
      const LRESULT result = CallWindowProcW(old, hwnd, msg, wp, lp);
      RECT client{};
      GetClientRect(hwnd, &client);
      const int selected = static_cast<int>(SendMessageW(hwnd, TCM_GETCURSEL, 0, 0));
      HDC dc = GetDC(hwnd);
      // Worked out at each paint, so a new selection or menu setting needs no stored state here.
      for (const RECT& r : FlatTabOverpaint(TabRects(hwnd), selected, client, FlatMenus())) {
        FillRect(dc, &r, static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH)));
      }
      ReleaseDC(hwnd, dc);
      return result;
    }
    case WM_NCDESTROY:
      // The last message a window gets. The former procedure was read into a local above, so it
      // can still be called after the property is removed.
      SetWindowLongPtrW(hwnd, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(old));
      RemovePropW(hwnd, kOldProc);
      return CallWindowProcW(old, hwnd, msg, wp, lp);
    default:
      return CallWindowProcW(old, hwnd, msg, wp, lp);
  }
}

void DrawTab(const DRAWITEMSTRUCT& item) {
  HWND tab = item.hwndItem;
  wchar_t text[260] = {};
  TCITEMW info{};
  info.mask = TCIF_TEXT;
  info.pszText = text;
  // One less than the buffer, whose zeroed last element then always ends the text.
  info.cchTextMax = 259;
  SendMessageW(tab, TCM_GETITEMW, item.itemID, reinterpret_cast<LPARAM>(&info));
  const int count = static_cast<int>(SendMessageW(tab, TCM_GETITEMCOUNT, 0, 0));
  const int selected = static_cast<int>(SendMessageW(tab, TCM_GETCURSEL, 0, 0));
  // The selected tab gets no gradient, only its label. With none selected the index is -1 and
  // every tab gets one.
  if (static_cast<int>(item.itemID) != selected) {
    RECT bounds{};
    SendMessageW(tab, TCM_GETITEMRECT, item.itemID, reinterpret_cast<LPARAM>(&bounds));
    RECT upper{}, lower{};
    FlatTabBands(bounds, item.itemID == 0, static_cast<int>(item.itemID) == count - 1, &upper, &lower);
    // Both bands use 251 where they meet, so no edge shows between them.
    Gradient(item.hDC, upper, RGB(255, 255, 255), RGB(251, 251, 251));
    Gradient(item.hDC, lower, RGB(251, 251, 251), RGB(220, 220, 220));
  }
  RECT label = item.rcItem;
  OffsetRect(&label, 0, 3);
  SetBkMode(item.hDC, TRANSPARENT);
  DrawTextW(item.hDC, text, -1, &label, DT_CENTER | DT_VCENTER | DT_SINGLELINE | DT_END_ELLIPSIS);
}

LRESULT CALLBACK SheetProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  const auto old = reinterpret_cast<WNDPROC>(GetPropW(hwnd, kOldProc));
  switch (msg) {
    case WM_CTLCOLORSTATIC:
    case WM_CTLCOLORDLG:
      SetBkMode(reinterpret_cast<HDC>(wp), TRANSPARENT);
      // A stock brush belongs to the system and must not be deleted.
      return reinterpret_cast<LRESULT>(GetStockObject(WHITE_BRUSH));
    case WM_DRAWITEM: {
      const auto* item = reinterpret_cast<const DRAWITEMSTRUCT*>(lp);
      // Other owner-drawn controls go on to the former procedure.
      if (item->CtlType == ODT_TAB && item->hwndItem == PropSheet_GetTabControl(hwnd)) {
        DrawTab(*item);
        return TRUE;
      }
      break;
    }
    case WM_MEASUREITEM: {
      auto* item = reinterpret_cast<MEASUREITEMSTRUCT*>(lp);
      HWND control = GetDlgItem(hwnd, static_cast<int>(item->CtlID));
      HDC dc = GetDC(control != nullptr ? control : hwnd);
      TEXTMETRICW metrics{};
      GetTextMetricsW(dc, &metrics);
      // The device context must be released for the same window it was taken from, hence the same
      // choice as above.
      ReleaseDC(control != nullptr ? control : hwnd, dc);
      item->itemHeight = static_cast<UINT>(metrics.tmHeight);
      return TRUE;
    }
    case WM_NCDESTROY:
      SetWindowLongPtrW(hwnd, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(old));
      RemovePropW(hwnd, kOldProc);
      return CallWindowProcW(old, hwnd, msg, wp, lp);
    default:
      break;
  }
  return CallWindowProcW(old, hwnd, msg, wp, lp);
}

}  // namespace

// Later steps rely on the order of the tabs, as the last one gives the border width and the right
// end. For two tabs {2,2,60,20} and {60,2,120,20} in a 300 by 200 client, the worked numbers below
// follow.
std::vector<RECT> FlatTabOverpaint(const std::vector<RECT>& tabs, int selected, const RECT& client, bool flatMenus) {
  std::vector<RECT> out;
  const int n = static_cast<int>(tabs.size());
  const bool hasSelected = selected >= 0 && selected < n;
  constexpr int w = 3;
  if (flatMenus) {
    if (n == 0) return out;
    const RECT& last = tabs.back();
    const int h = last.top;
    // The last tab's top edge serves as the border width. With 2 the strip starts at 120 - 2 + 1 =
    // 119, or at 123 when the last tab is selected, which keeps clear of that tab.
    RECT right{last.right - h + 1, 0, client.right, last.bottom};
    if (selected == n - 1) right.left += 2 * h;
    out.push_back(right);
    out.push_back(RECT{client.right - h, client.top, client.right, client.bottom});
    out.push_back(RECT{client.left, client.bottom - h, client.right, client.bottom});
  } else {
    if (hasSelected) {
      const RECT& sel = tabs[static_cast<std::size_t>(selected)];
      out.push_back(RECT{sel.left, sel.bottom, sel.right, sel.bottom + 3});
    }
    // The code below reads the first and last tab, so an empty list has to leave in both branches.
    if (n == 0) return out;
  }
  // The gaps between and above the tabs.
  for (int i = 0; i < n; ++i) {
    if (i == selected) continue;
    RECT band{tabs[static_cast<std::size_t>(i)].left, 0, tabs[static_cast<std::size_t>(i)].right, w};
    // The neighbours of the selected tab give up 3 pixels on its side, so its edge is not painted
    // over: with the second selected, the first tab's band ends at 57, not 60.
    if (hasSelected && i == selected - 1) band.right -= w;
    if (hasSelected && i == selected + 1) band.left += w;
    out.push_back(band);
  }
  const RECT& last = tabs.back();
  if (selected != n - 1) out.push_back(RECT{last.right - last.top, 0, client.right, 4});
  if (hasSelected && selected != 0) out.push_back(RECT{0, 0, w, tabs.front().bottom});
  if (hasSelected) {
    const RECT& sel = tabs[static_cast<std::size_t>(selected)];
    // Small squares at the selected tab's two upper corners: for the second tab, 58 to 60 and 120
    // to 123.
    out.push_back(RECT{sel.left - 2, 0, sel.left, 2});
    out.push_back(RECT{sel.right, 0, sel.right + w, 2});
  }
  return out;
}

// For the last tab {60,2,120,20} the top becomes 5 and the right edge 117; the split is 5 + 15 / 2
// - 2 = 10 in whole numbers, and the lower band ends at 21. A single tab is both first and last
// and gets both corrections.
void FlatTabBands(RECT tab, bool first, bool last, RECT* upper, RECT* lower) {
  tab.top = 3 * tab.top - 1;
  tab.right -= last ? 3 : 2;
  if (first) tab.left += 1;
  const int mid = tab.top + (tab.bottom - tab.top) / 2 - 2;
  *upper = RECT{tab.left, tab.top, tab.right, mid};
  *lower = RECT{tab.left, mid, tab.right, tab.bottom + 1};
}

// Call it once per sheet: a second call would store SheetProc as its own former procedure, and it
// would then call itself without end.
void MakeSheetFlat(HWND sheet) {
  SetWindowLongPtrW(sheet, GWL_EXSTYLE, GetWindowLongPtrW(sheet, GWL_EXSTYLE) & ~static_cast<LONG_PTR>(WS_EX_CONTEXTHELP));
  // Stored before the switch, because SheetProc needs the property from its first message on.
  SetPropW(sheet, kOldProc, reinterpret_cast<HANDLE>(GetWindowLongPtrW(sheet, GWLP_WNDPROC)));
  SetWindowLongPtrW(sheet, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&SheetProc));
  HWND tab = PropSheet_GetTabControl(sheet);
  if (tab == nullptr) return;
  // With this style the control asks its parent to draw each tab, and that WM_DRAWITEM arrives in
  // SheetProc.
  SetWindowLongPtrW(tab, GWL_STYLE, GetWindowLongPtrW(tab, GWL_STYLE) | TCS_OWNERDRAWFIXED);
  SetPropW(tab, kOldProc, reinterpret_cast<HANDLE>(GetWindowLongPtrW(tab, GWLP_WNDPROC)));
  SetWindowLongPtrW(tab, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&TabProc));
  InvalidateRect(tab, nullptr, TRUE);
}

}  // namespace markers
