// The tab control: one row of tabs over a display area. A click or an arrow
// key asks the parent with TCN_SELCHANGING (nonzero keeps the current tab),
// then selects and tells TCN_SELCHANGE; TCM_SETCURSEL selects silently.
#include <algorithm>
#include <string>
#include <vector>

#include "platform/ui/commctrl/internal.h"

namespace {

using namespace platform::ui::commctrl;

// One tab as the caller described it. image stays -1 and lParam 0 when the insert mask leaves them
// out; lParam is the caller's own value, handed back by TCM_GETITEMW and passed as the item data
// when the parent draws the tabs.
struct CTabItem {
  std::wstring text;
  int image = -1;
  LPARAM lParam = 0;
};

struct CTab {
  std::vector<CTabItem> items;
  // Index into items, or -1 while there are no tabs. Insert and delete shift it so that it stays
  // on the same tab when others come or go before it.
  int current = -1;
  HIMAGELIST images = nullptr;
};
// One record per tab window, looked up by its handle and dropped in WM_NCDESTROY.
CRecords<CTab> g_tabs;

// Bottom edge of the tab row, and so the top of the body: the font's height plus 8, so a 16 pixel
// font gives 24. The control's font must be selected first, since a fresh DC measures with its
// default one.
int TabHeight(HWND hwnd) {
  HDC dc = GetDC(hwnd);
  HGDIOBJ old = SelectObject(dc, ControlFont(hwnd));
  TEXTMETRICW tm{};
  GetTextMetricsW(dc, &tm);
  SelectObject(dc, old);
  ReleaseDC(hwnd, dc);
  return tm.tmHeight + 8;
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

// Positions are not stored but summed from the text widths on each call, so a changed text or font
// needs no layout step. With texts 30 and 40 wide, the tabs span x 2 to 44 and 44 to 96. An index
// outside the list gives an empty rectangle.
RECT ItemRect(HWND hwnd, CTab& t, int index) {
  const int h = TabHeight(hwnd);
  int x = 2;
  for (int k = 0; k < static_cast<int>(t.items.size()); ++k) {
    const int w = TextWidth(hwnd, t.items[static_cast<std::size_t>(k)].text) + 12;
    if (k == index) return RECT{x, 2, x + w, h};
    x += w;
  }
  return RECT{};
}

int HitTest(HWND hwnd, CTab& t, POINT pt) {
  for (int k = 0; k < static_cast<int>(t.items.size()); ++k) {
    const RECT r = ItemRect(hwnd, t, k);
    // PtInRect leaves out the right and bottom edges, so a point on the border shared by two tabs
    // belongs to the right-hand one.
    if (PtInRect(&r, pt)) return k;
  }
  return -1;
}

// The user's choice of a tab.
void Choose(HWND hwnd, CTab& t, int index) {
  // Callers may pass an index one step off either end, as the arrow keys do; it is dropped here,
  // so the selection does not wrap round. Choosing the current tab again notifies nobody.
  if (index < 0 || index >= static_cast<int>(t.items.size()) || index == t.current) return;
  if (Notify(hwnd, TCN_SELCHANGING)) return;
  // The parent may destroy the control while it handles the notification. Its record is then gone,
  // and t must not be touched.
  if (!IsWindow(hwnd)) return;
  // Set before TCN_SELCHANGE goes out, so a parent that asks for the selection in its handler gets
  // the new tab.
  t.current = index;
  InvalidateRect(hwnd, nullptr, TRUE);
  Notify(hwnd, TCN_SELCHANGE);
}

void Paint(HWND hwnd, HDC dc) {
  CTab& t = g_tabs.Get(hwnd);
  RECT client;
  GetClientRect(hwnd, &client);
  FillRect(dc, &client, GetSysColorBrush(COLOR_BTNFACE));
  RECT body = client;
  body.top = TabHeight(hwnd);
  Edge3D(dc, body, true);
  HGDIOBJ oldFont = SelectObject(dc, ControlFont(hwnd));
  SetBkMode(dc, TRANSPARENT);
  SetTextColor(dc, GetSysColor(COLOR_BTNTEXT));
  const bool ownerDraw = GetWindowLongW(hwnd, GWL_STYLE) & TCS_OWNERDRAWFIXED;
  for (int k = 0; k < static_cast<int>(t.items.size()); ++k) {
    RECT r = ItemRect(hwnd, t, k);
    // The current tab is drawn 2 pixels larger on each side. Hit testing and TCM_GETITEMRECT keep
    // the plain size.
    if (k == t.current) InflateRect(&r, 2, 2);
    if (ownerDraw) {
      // With the owner-draw style the parent paints the whole tab, within the already enlarged
      // rectangle when it is the current one.
      DRAWITEMSTRUCT dis{ODT_TAB, static_cast<UINT>(GetDlgCtrlID(hwnd)), static_cast<UINT>(k), ODA_DRAWENTIRE,
                         k == t.current ? ODS_SELECTED : 0u, hwnd, dc, r,
                         static_cast<ULONG_PTR>(t.items[static_cast<std::size_t>(k)].lParam)};
      SendMessageW(GetParent(hwnd), WM_DRAWITEM, dis.CtlID, reinterpret_cast<LPARAM>(&dis));
      continue;
    }
    RECT fill = r;
    // One row further down, the fill covers the top line of the body's edge drawn earlier, so the
    // tab joins the body.
    fill.bottom += 1;
    FillRect(dc, &fill, GetSysColorBrush(COLOR_BTNFACE));
    Edge3D(dc, r, true);
    DrawTextW(dc, t.items[static_cast<std::size_t>(k)].text.c_str(), -1, &r, DT_SINGLELINE | DT_CENTER | DT_VCENTER);
    if (k == t.current && GetFocus() == hwnd) {
      RECT f = r;
      InflateRect(&f, -3, -3);
      DrawFocusRect(dc, &f);
    }
  }
  SelectObject(dc, oldFont);
}

LRESULT CALLBACK TabProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  switch (msg) {
    case WM_NCDESTROY:
      g_tabs.Drop(hwnd);
      break;
    case WM_PAINT: {
      PAINTSTRUCT ps;
      HDC dc = BeginPaint(hwnd, &ps);
      Paint(hwnd, dc);
      EndPaint(hwnd, &ps);
      return 0;
    }
    // Paint fills the whole client area itself, so erasing first would only add flicker.
    case WM_ERASEBKGND: return 1;
    case WM_SETFONT:
      SetPropW(hwnd, L"TabFont", reinterpret_cast<HANDLE>(wp));
      return 0;
    case WM_GETFONT: return reinterpret_cast<LRESULT>(GetPropW(hwnd, L"TabFont"));
    // Without this a dialog would use the arrow keys to move between controls, and WM_KEYDOWN
    // would not see them.
    case WM_GETDLGCODE: return DLGC_WANTARROWS;
    case WM_SETFOCUS:
    // The focus rectangle is drawn only while the control has the focus, so both changes need a
    // repaint.
    case WM_KILLFOCUS: InvalidateRect(hwnd, nullptr, TRUE); return 0;
    case WM_LBUTTONDOWN:
    case WM_LBUTTONDBLCLK: {
      CTab& t = g_tabs.Get(hwnd);
      const int k = HitTest(hwnd, t, POINT{GET_X_LPARAM(lp), GET_Y_LPARAM(lp)});
      if (k >= 0) {
        if (!(GetWindowLongW(hwnd, GWL_STYLE) & TCS_FOCUSNEVER)) SetFocus(hwnd);
        Choose(hwnd, t, k);
      }
      return 0;
    }
    case WM_KEYDOWN: {
      CTab& t = g_tabs.Get(hwnd);
      if (wp == VK_LEFT) Choose(hwnd, t, t.current - 1);
      else if (wp == VK_RIGHT) Choose(hwnd, t, t.current + 1);
      return 0;
    }
    case TCM_GETITEMCOUNT: return static_cast<LRESULT>(g_tabs.Get(hwnd).items.size());
    case TCM_INSERTITEMW: {
      CTab& t = g_tabs.Get(hwnd);
      const auto* in = reinterpret_cast<const TCITEMW*>(lp);
      if (!in) return -1;
      CTabItem item;
      if ((in->mask & TCIF_TEXT) && in->pszText) item.text = in->pszText;
      if (in->mask & TCIF_IMAGE) item.image = in->iImage;
      if (in->mask & TCIF_PARAM) item.lParam = in->lParam;
      // A position past either end is pulled in: with three tabs, 99 appends at 3 and -1 inserts
      // at 0.
      const int at = std::clamp(static_cast<int>(wp), 0, static_cast<int>(t.items.size()));
      t.items.insert(t.items.begin() + at, item);
      // The first tab becomes current without a notification. Later, inserting at or before the
      // current tab moves its index up: with current 1, an insert at 0 makes it 2.
      if (t.current < 0) t.current = 0;
      else if (t.current >= at && t.items.size() > 1) ++t.current;
      InvalidateRect(hwnd, nullptr, TRUE);
      return at;
    }
    case TCM_GETITEMW:
    case TCM_SETITEMW: {
      CTab& t = g_tabs.Get(hwnd);
      auto* io = reinterpret_cast<TCITEMW*>(lp);
      const int k = static_cast<int>(wp);
      if (!io || k < 0 || k >= static_cast<int>(t.items.size())) return FALSE;
      CTabItem& item = t.items[static_cast<std::size_t>(k)];
      if (msg == TCM_GETITEMW) {
        if (io->mask & TCIF_TEXT) CopyOut(item.text, io->pszText, io->cchTextMax);
        if (io->mask & TCIF_IMAGE) io->iImage = item.image;
        if (io->mask & TCIF_PARAM) io->lParam = item.lParam;
      } else {
        if ((io->mask & TCIF_TEXT) && io->pszText) item.text = io->pszText;
        if (io->mask & TCIF_IMAGE) item.image = io->iImage;
        if (io->mask & TCIF_PARAM) item.lParam = io->lParam;
        InvalidateRect(hwnd, nullptr, TRUE);
      }
      return TRUE;
    }
    case TCM_DELETEITEM: {
      CTab& t = g_tabs.Get(hwnd);
      const int k = static_cast<int>(wp);
      if (k < 0 || k >= static_cast<int>(t.items.size())) return FALSE;
      t.items.erase(t.items.begin() + k);
      // Deleting the current tab selects the one that slides into its place, or the new last one:
      // of three tabs with 2 current, deleting 2 leaves 1. No notification is sent.
      if (t.current == k) t.current = t.items.empty() ? -1 : std::min(k, static_cast<int>(t.items.size()) - 1);
      else if (t.current > k) --t.current;
      InvalidateRect(hwnd, nullptr, TRUE);
      return TRUE;
    }
    case TCM_DELETEALLITEMS: {
      CTab& t = g_tabs.Get(hwnd);
      t.items.clear();
      t.current = -1;
      InvalidateRect(hwnd, nullptr, TRUE);
      return TRUE;
    }
    case TCM_GETCURSEL:
    case TCM_GETCURFOCUS: return g_tabs.Get(hwnd).current;
    case TCM_SETCURSEL:
    case TCM_SETCURFOCUS: {
      CTab& t = g_tabs.Get(hwnd);
      const int k = static_cast<int>(wp);
      if (k < 0 || k >= static_cast<int>(t.items.size())) return -1;
      // The index selected before is the return value.
      const int old = std::exchange(t.current, k);
      InvalidateRect(hwnd, nullptr, TRUE);
      return old;
    }
    case TCM_GETITEMRECT: {
      CTab& t = g_tabs.Get(hwnd);
      const int k = static_cast<int>(wp);
      if (!lp || k < 0 || k >= static_cast<int>(t.items.size())) return FALSE;
      *reinterpret_cast<RECT*>(lp) = ItemRect(hwnd, t, k);
      return TRUE;
    }
    case TCM_HITTEST: {
      auto* info = reinterpret_cast<TCHITTESTINFO*>(lp);
      if (!info) return -1;
      const int k = HitTest(hwnd, g_tabs.Get(hwnd), info->pt);
      info->flags = k < 0 ? 1u : 6u;  // TCHT_NOWHERE, TCHT_ONITEM
      return k;
    }
    case TCM_ADJUSTRECT: {
      // Between the window rectangle and the display area under the tabs.
      auto* r = reinterpret_cast<RECT*>(lp);
      if (!r) return 0;
      const int h = TabHeight(hwnd);
      // Nonzero wp goes from display area to window rectangle, zero the other way, and the two
      // undo each other. With a row height of 24, a display area of 10, 40, 110, 90 becomes 6, 14,
      // 114, 94.
      if (wp) {
        r->top -= h + 2;
        InflateRect(r, 4, 0);
        r->bottom += 4;
      } else {
        r->top += h + 2;
        InflateRect(r, -4, 0);
        r->bottom -= 4;
      }
      return 0;
    }
    // Hands back the previous list; neither list is destroyed here.
    case TCM_SETIMAGELIST: return reinterpret_cast<LRESULT>(std::exchange(g_tabs.Get(hwnd).images, reinterpret_cast<HIMAGELIST>(lp)));
    case TCM_GETIMAGELIST: return reinterpret_cast<LRESULT>(g_tabs.Get(hwnd).images);
    default: break;
  }
  return DefWindowProcW(hwnd, msg, wp, lp);
}

}  // namespace

namespace platform::ui::commctrl {
void RegisterTab() { RegisterClass(WC_TABCONTROLW, &TabProc); }
}  // namespace platform::ui::commctrl
