// The "ComboBox" control: a selection field over a list of items, as a drop-down
// list (CBS_DROPDOWNLIST) or with an edit field (CBS_DROPDOWN). The list drops
// down and closes by keys (F4, Alt+Down, Enter, Escape), clicks and
// CB_SHOWDROPDOWN; its items are chosen with the arrow keys and CB_ messages.
// CBN_ notifications follow the user's actions only.
#include <algorithm>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "platform/ui/dialog/dialogs.h"
#include "platform/ui/user/internal.h"
#include "platform/ui/user/metrics.h"
#include "platform/ui/user/window-states.h"

namespace {

constexpr int kEditId = 1001;
// Posted by the dropped list to its combo: wParam is the item clicked.
constexpr UINT kListChose = WM_USER + 0x4C1;

struct CItem {
  std::wstring text;
  ULONG_PTR data = 0;
};

struct CCombo {
  std::vector<CItem> items;
  int selected = -1;
  int beforeDrop = -1;
  bool dropped = false;
  HWND edit = nullptr;
  HFONT font = nullptr;
  int itemHeight = 0;
  int dropHeight = 0;   // the height it was made with: the field and its dropped list
  HWND list = nullptr;  // the dropped list, while dropped
  int listTop = 0;      // the list's first shown item
  int hot = -1;         // the item under the pointer in the dropped list
};

platform::ui::detail::CWindowStates<CCombo> g_records;
CCombo& Get(HWND h) { return g_records.Get(h); }

DWORD Style(HWND h) { return static_cast<DWORD>(GetWindowLongW(h, GWL_STYLE)); }
DWORD Kind(HWND h) { return Style(h) & 0x3; }
bool OwnerDraw(HWND h) { return (Style(h) & (CBS_OWNERDRAWFIXED | CBS_OWNERDRAWVARIABLE)) != 0; }
bool HasStrings(HWND h) { return !OwnerDraw(h) || (Style(h) & CBS_HASSTRINGS); }

void Notify(HWND h, WORD code) {
  if (HWND parent = GetParent(h))
    SendMessageW(parent, WM_COMMAND, MAKEWPARAM(static_cast<WORD>(GetDlgCtrlID(h)), code), reinterpret_cast<LPARAM>(h));
}

int Compare(std::wstring a, std::wstring b) {
  CharUpperBuffW(a.data(), static_cast<DWORD>(a.size()));
  CharUpperBuffW(b.data(), static_cast<DWORD>(b.size()));
  return a.compare(b);
}

int ItemHeight(HWND h) {
  CCombo& c = Get(h);
  if (c.itemHeight <= 0) {
    HDC dc = CreateCompatibleDC(nullptr);
    HGDIOBJ old = SelectObject(dc, c.font ? static_cast<HGDIOBJ>(c.font) : GetStockObject(DEFAULT_GUI_FONT));
    TEXTMETRICW tm{};
    GetTextMetricsW(dc, &tm);
    SelectObject(dc, old);
    DeleteDC(dc);
    c.itemHeight = std::max<int>(1, tm.tmHeight);
  }
  return c.itemHeight;
}

// A drop-down combo is as tall as its selection field: an item inside a sunken
// 3-D edge with a pixel of room above and below. The height it was made with is
// the dropped list's.
int FieldHeight(HWND h) { return ItemHeight(h) + 2 * GetSystemMetrics(SM_CYEDGE) + 2 * 2; }
bool DropsDown(HWND h) { return Kind(h) == CBS_DROPDOWN || Kind(h) == CBS_DROPDOWNLIST; }

// The arrow button at the right, inside the edge.
RECT ButtonRect(HWND h) {
  RECT r;
  GetClientRect(h, &r);
  InflateRect(&r, -GetSystemMetrics(SM_CXEDGE), -GetSystemMetrics(SM_CYEDGE));
  r.left = std::max(r.left, r.right - GetSystemMetrics(SM_CXVSCROLL));
  return r;
}

// The field's size follows the font; the edit of CBS_DROPDOWN fills the field.
void Layout(HWND h) {
  CCombo& c = Get(h);
  if (DropsDown(h)) {
    RECT w;
    GetWindowRect(h, &w);
    if (w.bottom - w.top != FieldHeight(h))
      SetWindowPos(h, nullptr, 0, 0, w.right - w.left, FieldHeight(h), SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
  }
  if (c.edit) {
    RECT r;
    GetClientRect(h, &r);
    const int ex = GetSystemMetrics(SM_CXEDGE), ey = GetSystemMetrics(SM_CYEDGE);
    const RECT button = ButtonRect(h);
    SetWindowPos(c.edit, nullptr, ex + 1, ey + 1, std::max<int>(0, button.left - ex - 1),
                 std::max<int>(0, r.bottom - 2 * ey - 2), SWP_NOZORDER | SWP_NOACTIVATE);
  }
}

// The dropped list's rows: as many as the made height leaves room for, no more
// than there are items, at least one.
int ListRows(HWND h) {
  CCombo& c = Get(h);
  const int room = std::max(0, c.dropHeight - FieldHeight(h) - 2 * GetSystemMetrics(SM_CYBORDER));
  return std::max(1, std::min(static_cast<int>(c.items.size()), room / ItemHeight(h)));
}

// The dropped list shows the selected item.
void SyncList(HWND h) {
  CCombo& c = Get(h);
  if (!c.list) return;
  c.hot = -1;  // the keys' selection shows again
  const int rows = ListRows(h), n = static_cast<int>(c.items.size());
  if (c.selected >= 0 && c.selected < c.listTop) c.listTop = c.selected;
  if (c.selected >= c.listTop + rows) c.listTop = c.selected - rows + 1;
  c.listTop = std::clamp(c.listTop, 0, std::max(0, n - rows));
  SCROLLINFO si{sizeof si, SIF_RANGE | SIF_PAGE | SIF_POS, 0, std::max(0, n - 1), static_cast<UINT>(rows), c.listTop, 0};
  SetScrollInfo(c.list, SB_VERT, &si, TRUE);
  InvalidateRect(c.list, nullptr, TRUE);
}

// The edit field shows the selected item's text.
void ShowSelection(HWND h) {
  CCombo& c = Get(h);
  if (c.edit) {
    const std::wstring text = c.selected >= 0 ? c.items[static_cast<std::size_t>(c.selected)].text : L"";
    SetWindowTextW(c.edit, text.c_str());
  }
  InvalidateRect(h, nullptr, TRUE);
  SyncList(h);
}

int Find(HWND h, int after, const std::wstring& want, bool exact) {
  CCombo& c = Get(h);
  const int n = static_cast<int>(c.items.size());
  if (n == 0) return CB_ERR;
  const int start = after < 0 || after >= n ? -1 : after;
  for (int k = 1; k <= n; ++k) {
    const int i = (start + k) % n;
    const std::wstring& t = c.items[static_cast<std::size_t>(i)].text;
    if (exact ? Compare(t, want) == 0 : (t.size() >= want.size() && Compare(t.substr(0, want.size()), want) == 0))
      return i;
  }
  return CB_ERR;
}

// The user chose an item.
void Choose(HWND h, int index) {
  CCombo& c = Get(h);
  if (index < 0 || index >= static_cast<int>(c.items.size()) || index == c.selected) return;
  c.selected = index;
  ShowSelection(h);
  Notify(h, CBN_SELCHANGE);
}

constexpr const wchar_t* kListClass = L"ComboLBox";

// The dropped list: a pop-up under the field, as wide as the combo, with a
// scroll bar when the combo has WS_VSCROLL and its items need one.
void OpenList(HWND h) {
  CCombo& c = Get(h);
  if (c.list || !DropsDown(h)) return;
  RECT field;
  GetWindowRect(h, &field);
  const int border = GetSystemMetrics(SM_CYBORDER);
  const DWORD scroll = Style(h) & WS_VSCROLL;
  HWND list = CreateWindowExW(WS_EX_TOOLWINDOW | WS_EX_TOPMOST, kListClass, L"", WS_POPUP | WS_BORDER | scroll,
                              field.left, field.bottom, field.right - field.left,
                              ListRows(h) * ItemHeight(h) + 2 * border, h, nullptr, nullptr, nullptr);
  if (!list) return;
  SetWindowLongPtrW(list, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(h));
  c.list = list;
  c.listTop = 0;
  c.hot = -1;
  SyncList(h);
  ShowWindow(list, SW_SHOWNA);
  // The list takes the mouse while it is down: a press outside closes it.
  SetCapture(list);
}

void CloseList(HWND h) {
  CCombo& c = Get(h);
  if (HWND list = std::exchange(c.list, nullptr)) DestroyWindow(list);
}

void Drop(HWND h, bool down, bool accept) {
  CCombo& c = Get(h);
  if (c.dropped == down) return;
  if (down) {
    Notify(h, CBN_DROPDOWN);
    c.dropped = true;
    c.beforeDrop = c.selected;
    OpenList(h);
  } else {
    c.dropped = false;
    CloseList(h);
    if (!accept && c.selected != c.beforeDrop) {
      c.selected = c.beforeDrop;
      ShowSelection(h);
    }
    Notify(h, accept ? CBN_SELENDOK : CBN_SELENDCANCEL);
    Notify(h, CBN_CLOSEUP);
  }
  InvalidateRect(h, nullptr, TRUE);
}

LRESULT CALLBACK ComboProc(HWND h, UINT msg, WPARAM wp, LPARAM lp) {
  auto count = [&] { return static_cast<int>(Get(h).items.size()); };
  auto valid = [&](WPARAM i) { return static_cast<INT_PTR>(i) >= 0 && static_cast<INT_PTR>(i) < count(); };
  switch (msg) {
    case WM_ENABLE:
      // The closed field is drawn greyed while disabled.
      InvalidateRect(h, nullptr, TRUE);
      return 0;
    case WM_NCCALCSIZE:
      // The combo draws its own edge; WS_VSCROLL is its dropped list's, so the
      // closed field has no frame and no scroll bar strip.
      return 0;
    case WM_CREATE: {
      const auto* cs = reinterpret_cast<const CREATESTRUCTW*>(lp);
      Get(h).dropHeight = cs ? cs->cy : 0;
      if (Kind(h) == CBS_DROPDOWN || Kind(h) == CBS_SIMPLE) {
        Get(h).edit = CreateWindowExW(0, L"Edit", L"", WS_CHILD | WS_VISIBLE | ES_AUTOHSCROLL, 0, 0, 0, 0, h,
                                      reinterpret_cast<HMENU>(static_cast<INT_PTR>(kEditId)), nullptr, nullptr);
      }
      Layout(h);
      return 0;
    }
    case WM_DESTROY:
      CloseList(h);
      break;
    case kListChose:
      // A click in the dropped list: the item is chosen and the list closes.
      Choose(h, static_cast<int>(wp));
      Drop(h, false, true);
      return 0;
    case WM_GETDLGCODE: return DLGC_WANTARROWS | DLGC_WANTCHARS;
    case CB_ADDSTRING:
    case CB_INSERTSTRING: {
      CCombo& c = Get(h);
      CItem item;
      if (HasStrings(h))
        item.text = lp ? reinterpret_cast<LPCWSTR>(lp) : L"";
      else
        item.data = static_cast<ULONG_PTR>(lp);
      int index = msg == CB_INSERTSTRING ? static_cast<int>(static_cast<INT_PTR>(wp)) : -1;
      if (msg == CB_ADDSTRING && (Style(h) & CBS_SORT) && HasStrings(h)) {
        index = 0;
        while (index < count() && Compare(c.items[static_cast<std::size_t>(index)].text, item.text) <= 0) ++index;
      } else if (index < 0 || index > count()) {
        if (index != -1) return CB_ERR;
        index = count();
      }
      c.items.insert(c.items.begin() + index, std::move(item));
      if (c.selected >= index) ++c.selected;
      return index;
    }
    case CB_DELETESTRING: {
      if (!valid(wp)) return CB_ERR;
      CCombo& c = Get(h);
      const CItem item = c.items[wp];
      c.items.erase(c.items.begin() + static_cast<std::ptrdiff_t>(wp));
      if (c.selected == static_cast<int>(wp)) c.selected = -1;
      else if (c.selected > static_cast<int>(wp)) --c.selected;
      if (OwnerDraw(h)) {
        DELETEITEMSTRUCT di{ODT_COMBOBOX, static_cast<UINT>(GetDlgCtrlID(h)), static_cast<UINT>(wp), h, item.data};
        SendMessageW(GetParent(h), WM_DELETEITEM, di.CtlID, reinterpret_cast<LPARAM>(&di));
      }
      ShowSelection(h);
      return count();
    }
    case CB_RESETCONTENT:
      while (count() > 0) SendMessageW(h, CB_DELETESTRING, 0, 0);
      return CB_OKAY;
    case CB_GETCOUNT: return count();
    case CB_GETCURSEL: return Get(h).selected;
    case CB_SETCURSEL: {
      CCombo& c = Get(h);
      c.selected = valid(wp) ? static_cast<int>(wp) : -1;
      ShowSelection(h);
      return valid(wp) ? static_cast<LRESULT>(wp) : CB_ERR;
    }
    case CB_GETLBTEXT:
      if (!valid(wp) || !lp) return CB_ERR;
      if (!HasStrings(h)) {
        *reinterpret_cast<ULONG_PTR*>(lp) = Get(h).items[wp].data;
        return sizeof(ULONG_PTR);
      } else {
        const std::wstring& t = Get(h).items[wp].text;
        std::copy(t.begin(), t.end(), reinterpret_cast<LPWSTR>(lp));
        reinterpret_cast<LPWSTR>(lp)[t.size()] = 0;
        return static_cast<LRESULT>(t.size());
      }
    case CB_GETLBTEXTLEN:
      if (!valid(wp)) return CB_ERR;
      return HasStrings(h) ? static_cast<LRESULT>(Get(h).items[wp].text.size()) : static_cast<LRESULT>(sizeof(ULONG_PTR));
    case CB_SETITEMDATA:
      if (!valid(wp)) return CB_ERR;
      Get(h).items[wp].data = static_cast<ULONG_PTR>(lp);
      return TRUE;
    case CB_GETITEMDATA:
      if (!valid(wp)) return CB_ERR;
      return static_cast<LRESULT>(Get(h).items[wp].data);
    case CB_FINDSTRING:
    case CB_FINDSTRINGEXACT:
      if (!lp) return CB_ERR;
      return Find(h, static_cast<int>(static_cast<INT_PTR>(wp)), reinterpret_cast<LPCWSTR>(lp), msg == CB_FINDSTRINGEXACT);
    case CB_SELECTSTRING: {
      if (!lp) return CB_ERR;
      const int i = Find(h, static_cast<int>(static_cast<INT_PTR>(wp)), reinterpret_cast<LPCWSTR>(lp), false);
      if (i == CB_ERR) return CB_ERR;
      Get(h).selected = i;
      ShowSelection(h);
      return i;
    }
    case CB_SHOWDROPDOWN:
      Drop(h, wp != 0, true);
      return TRUE;
    case CB_GETDROPPEDSTATE: return Get(h).dropped ? TRUE : FALSE;
    case CB_LIMITTEXT:
      if (Get(h).edit) SendMessageW(Get(h).edit, EM_LIMITTEXT, wp, 0);
      return TRUE;
    case CB_GETITEMHEIGHT:
      // -1: the selection field's height inside its edge.
      if (static_cast<int>(static_cast<INT_PTR>(wp)) == -1) return FieldHeight(h) - 2 * GetSystemMetrics(SM_CYEDGE);
      return ItemHeight(h);
    case CB_SETITEMHEIGHT:
      if (lp <= 0 || lp > 255) return CB_ERR;
      Get(h).itemHeight = static_cast<int>(lp);
      Layout(h);
      return 0;
    case WM_COMMAND:
      // The edit field's changes are the combo's own.
      if (LOWORD(static_cast<DWORD>(wp)) == kEditId && reinterpret_cast<HWND>(lp) == Get(h).edit) {
        const WORD code = HIWORD(static_cast<DWORD>(wp));
        if (code == EN_CHANGE) Notify(h, CBN_EDITCHANGE);
        if (code == EN_UPDATE) Notify(h, CBN_EDITUPDATE);
      }
      return 0;
    case WM_SETTEXT:
      if (Get(h).edit) return SetWindowTextW(Get(h).edit, reinterpret_cast<LPCWSTR>(lp));
      break;
    case WM_GETTEXT:
    case WM_GETTEXTLENGTH: {
      CCombo& c = Get(h);
      if (c.edit) return SendMessageW(c.edit, msg, wp, lp);
      const std::wstring t = c.selected >= 0 ? c.items[static_cast<std::size_t>(c.selected)].text : L"";
      if (msg == WM_GETTEXTLENGTH) return static_cast<LRESULT>(t.size());
      if (!lp || wp == 0) return 0;
      const std::size_t n = std::min(t.size(), static_cast<std::size_t>(wp) - 1);
      std::copy_n(t.begin(), n, reinterpret_cast<LPWSTR>(lp));
      reinterpret_cast<LPWSTR>(lp)[n] = 0;
      return static_cast<LRESULT>(n);
    }
    case WM_SYSKEYDOWN:
      if (wp == VK_DOWN || wp == VK_UP) {
        Drop(h, !Get(h).dropped, true);
        return 0;
      }
      break;
    case WM_KEYDOWN: {
      CCombo& c = Get(h);
      switch (wp) {
        case VK_F4: Drop(h, !c.dropped, true); return 0;
        case VK_RETURN: Drop(h, false, true); return 0;
        case VK_ESCAPE: Drop(h, false, false); return 0;
        case VK_UP: Choose(h, std::max(0, c.selected - 1)); return 0;
        case VK_DOWN: Choose(h, std::min(count() - 1, c.selected + 1)); return 0;
        case VK_HOME: Choose(h, 0); return 0;
        case VK_END: Choose(h, count() - 1); return 0;
        default: return 0;
      }
    }
    case WM_CHAR: {
      const wchar_t ch[2] = {static_cast<wchar_t>(wp), 0};
      if (wp >= 0x20 && Kind(h) == CBS_DROPDOWNLIST) {
        const int i = Find(h, Get(h).selected, ch, false);
        if (i != CB_ERR) Choose(h, i);
      }
      return 0;
    }
    case WM_LBUTTONDOWN:
      SetFocus(Get(h).edit ? Get(h).edit : h);
      Drop(h, !Get(h).dropped, true);
      return 0;
    case WM_CTLCOLORLISTBOX:
      // The dropped list's colours come from the combo's parent.
      return GetParent(h) ? SendMessageW(GetParent(h), msg, wp, lp) : 0;
    case WM_SETFOCUS:
      if (Get(h).edit) SetFocus(Get(h).edit);
      Notify(h, CBN_SETFOCUS);
      InvalidateRect(h, nullptr, TRUE);
      return 0;
    case WM_KILLFOCUS:
      if (Get(h).dropped) Drop(h, false, true);
      Notify(h, CBN_KILLFOCUS);
      InvalidateRect(h, nullptr, TRUE);
      return 0;
    case WM_SETFONT:
      Get(h).font = reinterpret_cast<HFONT>(wp);
      Get(h).itemHeight = 0;
      if (Get(h).edit) SendMessageW(Get(h).edit, WM_SETFONT, wp, lp);
      Layout(h);
      if (lp) InvalidateRect(h, nullptr, TRUE);
      return 0;
    case WM_GETFONT: return reinterpret_cast<LRESULT>(Get(h).font);
    case WM_ERASEBKGND: return 1;
    case WM_PAINT:
    case WM_PRINTCLIENT: {
      PAINTSTRUCT ps{};
      HDC dc = msg == WM_PAINT ? BeginPaint(h, &ps) : reinterpret_cast<HDC>(wp);
      CCombo& c = Get(h);
      RECT r;
      GetClientRect(h, &r);
      // The classic field: a sunken edge, the window colour, the arrow button.
      const bool enabled = IsWindowEnabled(h);
      RECT inside = r;
      DrawEdge(dc, &inside, EDGE_SUNKEN, BF_RECT | BF_ADJUST);
      FillRect(dc, &inside, GetSysColorBrush(enabled ? COLOR_WINDOW : COLOR_BTNFACE));
      RECT button = ButtonRect(h);
      if (Kind(h) != CBS_SIMPLE)
        DrawFrameControl(dc, &button, DFC_SCROLL,
                         DFCS_SCROLLCOMBOBOX | (c.dropped ? DFCS_PUSHED | DFCS_FLAT : 0u) | (enabled ? 0u : DFCS_INACTIVE));
      if (!c.edit) {
        RECT field{inside.left + 1, inside.top + 1, button.left - 1, inside.bottom - 1};
        const bool focused = GetFocus() == h && !c.dropped;
        if (OwnerDraw(h)) {
          DRAWITEMSTRUCT dis{ODT_COMBOBOX, static_cast<UINT>(GetDlgCtrlID(h)), static_cast<UINT>(c.selected),
                             ODA_DRAWENTIRE, ODS_COMBOBOXEDIT | (focused ? ODS_SELECTED | ODS_FOCUS : 0u), h, dc, field,
                             c.selected >= 0 ? c.items[static_cast<std::size_t>(c.selected)].data : 0};
          SendMessageW(GetParent(h), WM_DRAWITEM, dis.CtlID, reinterpret_cast<LPARAM>(&dis));
        } else if (c.selected >= 0) {
          if (focused) FillRect(dc, &field, GetSysColorBrush(COLOR_HIGHLIGHT));
          HGDIOBJ old = SelectObject(dc, c.font ? static_cast<HGDIOBJ>(c.font) : GetStockObject(DEFAULT_GUI_FONT));
          SetBkMode(dc, TRANSPARENT);
          SetTextColor(dc, GetSysColor(!enabled ? COLOR_GRAYTEXT : focused ? COLOR_HIGHLIGHTTEXT : COLOR_WINDOWTEXT));
          RECT t = field;
          t.left += 2;
          DrawTextW(dc, c.items[static_cast<std::size_t>(c.selected)].text.c_str(), -1, &t,
                    DT_SINGLELINE | DT_VCENTER | DT_NOPREFIX);
          SelectObject(dc, old);
          if (focused) DrawFocusRect(dc, &field);
        }
      }
      if (msg == WM_PAINT) EndPaint(h, &ps);
      return 0;
    }
    case WM_NCDESTROY: {
      g_records.Drop(h);
      break;
    }
    default: break;
  }
  return DefWindowProcW(h, msg, wp, lp);
}

// The dropped list's window: it shows the combo's items, never takes the
// activation or the focus (the combo keeps both), and a click chooses.
LRESULT CALLBACK ListProc(HWND list, UINT msg, WPARAM wp, LPARAM lp) {
  HWND h = reinterpret_cast<HWND>(GetWindowLongPtrW(list, GWLP_USERDATA));
  switch (msg) {
    case WM_MOUSEACTIVATE: return 3;  // MA_NOACTIVATE
    case WM_ERASEBKGND: return 1;
    case WM_LBUTTONDOWN:
    case WM_LBUTTONDBLCLK: {
      // With the mouse captured, a press may lie anywhere: on the list's own
      // scroll bar it scrolls, on the combo's field it closes the list as the
      // field's click would, elsewhere outside it closes the list unchosen.
      if (!h || !IsWindow(h)) return 0;
      POINT p{GET_X_LPARAM(lp), GET_Y_LPARAM(lp)};
      RECT client;
      GetClientRect(list, &client);
      if (PtInRect(&client, p)) return 0;  // chosen when the button comes up
      ClientToScreen(list, &p);
      const RECT bar = platform::ui::detail::WindowScrollBarRect(list, SB_VERT);
      if ((GetWindowLongW(list, GWL_STYLE) & WS_VSCROLL) && PtInRect(&bar, p)) {
        DefWindowProcW(list, WM_NCLBUTTONDOWN, static_cast<WPARAM>(HTVSCROLL), MAKELPARAM(p.x, p.y));
        if (IsWindow(list) && GetCapture() != list) SetCapture(list);
        return 0;
      }
      RECT field;
      GetWindowRect(h, &field);
      Drop(h, false, PtInRect(&field, p) != FALSE);
      return 0;
    }
    case WM_MOUSEMOVE: {
      // The item under the pointer is the one highlighted, as the selection
      // would be if the button came up there.
      if (!h || !IsWindow(h)) return 0;
      CCombo& c = Get(h);
      RECT client;
      GetClientRect(list, &client);
      const POINT at{GET_X_LPARAM(lp), GET_Y_LPARAM(lp)};
      int i = c.listTop + at.y / ItemHeight(h);
      if (i < 0 || i >= static_cast<int>(c.items.size()) || !PtInRect(&client, at)) i = -1;
      if (i != c.hot) {
        c.hot = i;
        InvalidateRect(list, nullptr, FALSE);
      }
      return 0;
    }
    case WM_LBUTTONUP: {
      if (!h || !IsWindow(h)) return 0;
      RECT client;
      GetClientRect(list, &client);
      if (!PtInRect(&client, POINT{GET_X_LPARAM(lp), GET_Y_LPARAM(lp)})) return 0;  // the press that dropped it
      const int i = Get(h).listTop + GET_Y_LPARAM(lp) / ItemHeight(h);
      if (i >= 0 && i < static_cast<int>(Get(h).items.size()))
        PostMessageW(h, kListChose, static_cast<WPARAM>(i), 0);
      return 0;
    }
    case WM_VSCROLL: {
      if (!h || !IsWindow(h)) return 0;
      CCombo& c = Get(h);
      const int rows = ListRows(h);
      switch (LOWORD(static_cast<DWORD>(wp))) {
        case SB_LINEUP: --c.listTop; break;
        case SB_LINEDOWN: ++c.listTop; break;
        case SB_PAGEUP: c.listTop -= rows; break;
        case SB_PAGEDOWN: c.listTop += rows; break;
        case SB_THUMBTRACK:
        case SB_THUMBPOSITION: c.listTop = HIWORD(static_cast<DWORD>(wp)); break;
        default: return 0;
      }
      c.listTop = std::clamp(c.listTop, 0, std::max(0, static_cast<int>(c.items.size()) - rows));
      SetScrollPos(list, SB_VERT, c.listTop, TRUE);
      InvalidateRect(list, nullptr, TRUE);
      return 0;
    }
    case WM_PAINT: {
      PAINTSTRUCT ps{};
      HDC dc = BeginPaint(list, &ps);
      RECT r;
      GetClientRect(list, &r);
      // The list asks the combo for its colours, as a list box asks its parent
      // (which also tells a combo that subclasses its list which window it is).
      const LRESULT brush = h && IsWindow(h) ? SendMessageW(h, WM_CTLCOLORLISTBOX, reinterpret_cast<WPARAM>(dc),
                                                            reinterpret_cast<LPARAM>(list))
                                             : 0;
      FillRect(dc, &r, brush ? reinterpret_cast<HBRUSH>(brush) : GetSysColorBrush(COLOR_WINDOW));
      if (h && IsWindow(h)) {
        CCombo& c = Get(h);
        const int ih = ItemHeight(h);
        HGDIOBJ old = SelectObject(dc, c.font ? static_cast<HGDIOBJ>(c.font) : GetStockObject(DEFAULT_GUI_FONT));
        SetBkMode(dc, TRANSPARENT);
        for (int i = c.listTop, y = 0; i < static_cast<int>(c.items.size()) && y < r.bottom; ++i, y += ih) {
          RECT row{0, y, r.right, y + ih};
          const bool selected = c.hot >= 0 ? i == c.hot : i == c.selected;
          if (OwnerDraw(h)) {
            DRAWITEMSTRUCT dis{ODT_COMBOBOX, static_cast<UINT>(GetDlgCtrlID(h)), static_cast<UINT>(i), ODA_DRAWENTIRE,
                               selected ? ODS_SELECTED : 0u, list, dc, row, c.items[static_cast<std::size_t>(i)].data};
            SendMessageW(GetParent(h), WM_DRAWITEM, dis.CtlID, reinterpret_cast<LPARAM>(&dis));
            continue;
          }
          if (selected) FillRect(dc, &row, GetSysColorBrush(COLOR_HIGHLIGHT));
          SetTextColor(dc, GetSysColor(selected ? COLOR_HIGHLIGHTTEXT : COLOR_WINDOWTEXT));
          RECT t = row;
          t.left += 2;
          DrawTextW(dc, c.items[static_cast<std::size_t>(i)].text.c_str(), -1, &t,
                    DT_SINGLELINE | DT_VCENTER | DT_NOPREFIX);
        }
        SelectObject(dc, old);
      }
      EndPaint(list, &ps);
      return 0;
    }
    default: break;
  }
  return DefWindowProcW(list, msg, wp, lp);
}

}  // namespace

void RegisterComboBox() {
  static const bool done = [] {
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.style = CS_DBLCLKS | CS_PARENTDC | CS_GLOBALCLASS;
    wc.lpfnWndProc = &ComboProc;
    wc.lpszClassName = L"ComboBox";
    RegisterClassExW(&wc);
    WNDCLASSEXW lc{};
    lc.cbSize = sizeof lc;
    lc.style = CS_DBLCLKS | CS_GLOBALCLASS;
    lc.lpfnWndProc = &ListProc;
    lc.lpszClassName = kListClass;
    RegisterClassExW(&lc);
    return true;
  }();
  (void)done;
}
