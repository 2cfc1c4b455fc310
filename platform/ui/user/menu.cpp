// Menus: a table of menu objects, the pop-up window that shows one, and the
// menu loop of TrackPopupMenu and of menu bars.
#include <algorithm>
#include <cstring>
#include <cwctype>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "platform/ui/dialog/own-texts.h"
#include "platform/ui/gdi/wingdi.h"
#include "platform/ui/user/drawn-items.h"
#include "platform/ui/user/internal.h"
#include "platform/ui/user/menus.h"
#include "platform/ui/user/metrics.h"

namespace {

// Keeps menus in a table keyed by handle, draws pop-ups in windows of their own, and runs the
// message loop in which an item is chosen. The editing calls find an item with Item and change it
// under g_lock. TrackPopupMenuEx and OpenMenuBar call RunPopup, which calls itself for sub-menus
// and hands back a CLoopResult; Deliver then tells the owner and posts the command. OpenMenuBar
// also moves between the bar's menus when that result asks for it. Pointers from FindMenu and Item
// hold only while g_lock is held, so code that sends messages works on copies.
constexpr int kItemHeight = 20;
constexpr int kSeparatorHeight = 8;
constexpr int kBarMargin = 7;  // either side of a bar item's text

struct CItem {
  UINT type = MFT_STRING;  // MFT_SEPARATOR, MFT_RADIOCHECK, MFT_OWNERDRAW
  UINT state = 0;          // MFS_*
  // The command id. FromFlags leaves it 0 for an item with a sub-menu, but InsertMenuItemW and
  // SetMenuItemInfoW can set one there too.
  UINT id = 0;
  // DestroyMenu on the holding menu destroys this one as well; RemoveMenu leaves it alive.
  HMENU sub = nullptr;
  std::wstring text;
  // The caller's own value. For MF_OWNERDRAW items FromFlags stores the text argument here instead
  // of reading it as a string.
  ULONG_PTR data = 0;
};

struct CMenu {
  bool bar = false;
  std::vector<CItem> items;
};

// Guards the tables below and g_next. It is let go before messages go to the owner, whose handlers
// may call back into the menu functions or belong to another thread.
std::recursive_mutex g_lock;
// Allocated once and never freed, so the table is still there for windows and menus that go away
// while the process exits. The other tables here work the same way.
std::map<HMENU, CMenu>& Menus() {
  static auto* m = new std::map<HMENU, CMenu>;
  return *m;
}
std::map<HWND, HMENU>& SystemMenus() {
  static auto* m = new std::map<HWND, HMENU>;
  return *m;
}
// The menu bar item whose menu is open, per window.
std::map<HWND, int>& OpenBarItemsOf() {
  static auto* m = new std::map<HWND, int>;
  return *m;
}
// Only moves forward, so the handle of a destroyed menu does not come to mean a newer one.
std::uintptr_t g_next = 0x50010;
// Set by EndMenu and tested by RunPopup between messages. Being per thread, it ends the menus of
// the calling thread only, nested ones included.
thread_local bool t_endMenu = false;

// Sets the last error when the handle is unknown. The caller must hold g_lock for as long as it
// uses the pointer; adding or erasing other menus does not move the entry.
CMenu* FindMenu(HMENU h) {
  auto it = Menus().find(h);
  if (it != Menus().end()) return &it->second;
  SetLastError(ERROR_INVALID_MENU_HANDLE);
  return nullptr;
}

HMENU Make(bool bar) {
  std::lock_guard lock(g_lock);
  auto h = reinterpret_cast<HMENU>(g_next);
  g_next += 4;
  Menus()[h].bar = bar;
  return h;
}

// The item at a position or with a command id (searched through sub-menus);
// the menu that holds it comes back in `owner`.
CItem* Item(HMENU menu, UINT item, bool byPosition, CMenu** owner = nullptr) {
  CMenu* m = FindMenu(menu);
  if (!m) return nullptr;
  // Positions count within this one menu, separators included, and do not reach into sub-menus.
  if (byPosition) {
    if (item >= m->items.size()) return nullptr;
    if (owner) *owner = m;
    return &m->items[item];
  }
  for (CItem& i : m->items) {
    // An item that opens a sub-menu is not matched by id, even if it carries one; the search goes
    // into its menu instead. Separators are passed over, so their id 0 is not found by mistake.
    if (!i.sub && i.id == item && !(i.type & MFT_SEPARATOR)) {
      if (owner) *owner = m;
      return &i;
    }
    if (i.sub)
      if (CItem* found = Item(i.sub, item, false, owner)) return found;
  }
  return nullptr;
}

// Splits the one flags word into type, state and target. Flags that belong to neither mask, such
// as MF_BYPOSITION, drop out here.
CItem FromFlags(UINT flags, UINT_PTR idOrPopup, LPCWSTR text) {
  CItem i;
  i.type = flags & (MF_SEPARATOR | MF_OWNERDRAW | MFT_RADIOCHECK | MF_MENUBREAK | MF_MENUBARBREAK);
  // MF_GRAYED is shown grey and cannot be chosen; MF_DISABLED alone cannot be
  // chosen but looks as an enabled item does.
  i.state = flags & (MF_GRAYED | MF_DISABLED | MF_CHECKED | MF_HILITE | MF_DEFAULT);
  if (flags & MF_POPUP) i.sub = reinterpret_cast<HMENU>(idOrPopup);
  else i.id = static_cast<UINT>(idOrPopup);
  // For an owner-drawn item the text argument is an opaque value and may not point to a string, so
  // it must not be copied as one.
  if (flags & MF_OWNERDRAW) i.data = reinterpret_cast<ULONG_PTR>(text);
  else if (text && !(flags & MF_SEPARATOR)) i.text = text;
  return i;
}

// ---- The pop-up window ----

struct CPopup {
  HMENU menu = nullptr;
  // Index of the lit item, -1 for none.
  int highlight = -1;
};
std::map<HWND, CPopup>& Popups() {
  static auto* m = new std::map<HWND, CPopup>;
  return *m;
}

// The first item starts at 2. For an item, a separator and an item the tops are 2, 22 and 30, and
// index 3, one past the end, gives 50. MenuSize uses that last form for the height.
int ItemTop(const CMenu& m, int index) {
  int y = 2;
  for (int k = 0; k < index; ++k) y += (m.items[static_cast<std::size_t>(k)].type & MFT_SEPARATOR) ? kSeparatorHeight : kItemHeight;
  return y;
}

// Gives a separator's index as well, so callers must test Selectable. -1 means the point is above
// the first item or below the last.
int ItemAt(const CMenu& m, int y) {
  for (int k = 0; k < static_cast<int>(m.items.size()); ++k) {
    const int top = ItemTop(m, k);
    const int h = (m.items[static_cast<std::size_t>(k)].type & MFT_SEPARATOR) ? kSeparatorHeight : kItemHeight;
    if (y >= top && y < top + h) return k;
  }
  return -1;
}

void PaintPopup(HWND hwnd, HDC dc) {
  std::lock_guard lock(g_lock);
  const CPopup& p = Popups()[hwnd];
  CMenu* m = FindMenu(p.menu);
  RECT client;
  GetClientRect(hwnd, &client);
  FillRect(dc, &client, GetSysColorBrush(COLOR_MENU));
  FrameRect(dc, &client, GetSysColorBrush(COLOR_BTNSHADOW));
  // Without its menu the window still gets its background and frame, just no items.
  if (!m) return;
  HGDIOBJ oldFont = SelectObject(dc, GetStockObject(DEFAULT_GUI_FONT));
  SetBkMode(dc, TRANSPARENT);
  for (int k = 0; k < static_cast<int>(m->items.size()); ++k) {
    const CItem& i = m->items[static_cast<std::size_t>(k)];
    const int top = ItemTop(*m, k);
    if (i.type & MFT_SEPARATOR) {
      RECT line{4, top + kSeparatorHeight / 2, client.right - 4, top + kSeparatorHeight / 2 + 1};
      FillRect(dc, &line, GetSysColorBrush(COLOR_BTNSHADOW));
      continue;
    }
    RECT r{2, top, client.right - 2, top + kItemHeight};
    const bool lit = k == p.highlight;
    if (lit) FillRect(dc, &r, GetSysColorBrush(COLOR_HIGHLIGHT));
    const bool grayed = i.state & MF_GRAYED;
    SetTextColor(dc, GetSysColor(grayed ? COLOR_GRAYTEXT : lit ? COLOR_HIGHLIGHTTEXT : COLOR_MENUTEXT));
    // The mark sits between 8 and 15, left of the text column at 22: a filled circle for a radio
    // item, a filled square otherwise. The null pen leaves it without an outline.
    if (i.state & MFS_CHECKED) {
      HGDIOBJ oldBrush = SelectObject(dc, GetSysColorBrush(lit ? COLOR_HIGHLIGHTTEXT : COLOR_MENUTEXT));
      HGDIOBJ oldPen = SelectObject(dc, GetStockObject(NULL_PEN));
      const int cy = top + kItemHeight / 2;
      if (i.type & MFT_RADIOCHECK) Ellipse(dc, 8, cy - 3, 15, cy + 4);
      else Rectangle(dc, 8, cy - 3, 15, cy + 4);
      SelectObject(dc, oldBrush);
      SelectObject(dc, oldPen);
    }
    // "Text\tShortcut": the shortcut goes to the right.
    const std::size_t tab = i.text.find(L'\t');
    RECT t{22, top, client.right - 16, top + kItemHeight};
    // Without a tab, substr takes the whole text and the shortcut is not drawn.
    DrawTextW(dc, i.text.substr(0, tab).c_str(), -1, &t, DT_SINGLELINE | DT_VCENTER);
    if (tab != std::wstring::npos) DrawTextW(dc, i.text.substr(tab + 1).c_str(), -1, &t, DT_SINGLELINE | DT_VCENTER | DT_RIGHT);
    if (i.sub) {
      RECT arrow{client.right - 14, top, client.right - 4, top + kItemHeight};
      DrawTextW(dc, L"\u25B8", -1, &arrow, DT_SINGLELINE | DT_VCENTER | DT_NOPREFIX);
    }
  }
  SelectObject(dc, oldFont);
}

// The items a pop-up shows, for the control look-up (drawn-items.h): an item
// that runs a command is named by its command id in decimal, an item that opens
// a sub-menu (it has no id) by its text; separators are left out.
LRESULT PublishItems(HWND hwnd, std::vector<platform::ui::SDrawnItem>* out) {
  // Without a vector to fill there is nothing to do, and 0 says that no item was added.
  if (out == nullptr) return 0;
  std::lock_guard lock(g_lock);
  const auto popup = Popups().find(hwnd);
  CMenu* m = popup != Popups().end() ? FindMenu(popup->second.menu) : nullptr;
  if (m == nullptr) return 0;
  RECT client;
  GetClientRect(hwnd, &client);
  LRESULT added = 0;
  for (int k = 0; k < static_cast<int>(m->items.size()); ++k) {
    const CItem& i = m->items[static_cast<std::size_t>(k)];
    if (i.type & MFT_SEPARATOR) continue;
    const int top = ItemTop(*m, k);
    out->push_back({.name = i.sub ? i.text : std::to_wstring(i.id),
                    .text = i.text,
                    .rect = RECT{2, top, client.right - 2, top + kItemHeight},
                    .visible = true,
                    .enabled = (i.state & (MF_GRAYED | MF_DISABLED)) == 0,
                    .selected = (i.state & MFS_CHECKED) != 0});
    ++added;
  }
  return added;
}

LRESULT CALLBACK PopupProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  // lp carries a plain pointer to a vector, so this message makes sense only when sent from within
  // this process.
  if (msg == platform::ui::DrawnItemsMessage())
    return PublishItems(hwnd, reinterpret_cast<std::vector<platform::ui::SDrawnItem>*>(lp));
  switch (msg) {
    case WM_PAINT: {
      PAINTSTRUCT ps;
      HDC dc = BeginPaint(hwnd, &ps);
      PaintPopup(hwnd, dc);
      EndPaint(hwnd, &ps);
      return 0;
    }
    // A click on the menu must not take activation away from the owner's window.
    case WM_MOUSEACTIVATE: return 3;  // MA_NOACTIVATE
    case WM_NCDESTROY: {
      std::lock_guard lock(g_lock);
      // Drops the highlight record together with the window, so a later window with the same
      // handle starts fresh.
      Popups().erase(hwnd);
      break;
    }
    default: break;
  }
  return DefWindowProcW(hwnd, msg, wp, lp);
}

const wchar_t* PopupClass() {
  // The initialiser of a function static runs once, even with several threads, so the class is
  // registered on first use only.
  static const ATOM atom = [] {
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.style = CS_DROPSHADOW;
    wc.lpfnWndProc = &PopupProc;
    wc.lpszClassName = L"#32768";
    return RegisterClassExW(&wc);
  }();
  (void)atom;
  return L"#32768";
}

SIZE MenuSize(HMENU menu) {
  std::lock_guard lock(g_lock);
  CMenu* m = FindMenu(menu);
  if (!m) return SIZE{0, 0};
  HDC dc = GetDC(nullptr);
  HGDIOBJ old = SelectObject(dc, GetStockObject(DEFAULT_GUI_FONT));
  int width = 80;
  for (const CItem& i : m->items) {
    SIZE s{};
    GetTextExtentPoint32W(dc, i.text.c_str(), static_cast<int>(i.text.size()), &s);
    // 22 for the mark column and 40 on the right for the shortcut gap and the arrow. A text 60
    // wide gives 122; one 10 wide gives 72 and stays at the minimum of 80.
    width = std::max<int>(width, s.cx + 22 + 40);
  }
  SelectObject(dc, old);
  ReleaseDC(nullptr, dc);
  // ItemTop past the last item is the sum of all heights plus the top margin; the 2 added is the
  // bottom margin.
  return SIZE{width, ItemTop(*m, static_cast<int>(m->items.size())) + 2};
}

// Upper case by Unicode's rules (the C library's follows the locale).
wchar_t Upper(wchar_t c) {
  CharUpperBuffW(&c, 1);
  return c;
}

// Finds the letter after the first single &, in upper case, or gives 0. In "A&&B&c" the doubled &
// is stepped over as a literal one and the result is C. A lone & at the very end marks nothing.
wchar_t MnemonicOf(const std::wstring& text) {
  for (std::size_t k = 0; k + 1 < text.size(); ++k) {
    if (text[k] != L'&') continue;
    if (text[k + 1] == L'&') {
      ++k;
      continue;
    }
    return Upper(text[k + 1]);
  }
  return 0;
}

// What a pop-up's loop ends with. Without chosen, move or jump set, the menu was simply left; move
// and jump are set only for a menu opened from a bar.
struct CLoopResult {
  UINT id = 0;
  bool chosen = false;
  // Makes Deliver post WM_SYSCOMMAND instead of WM_COMMAND.
  bool system = false;
  int move = 0;  // a menu bar's neighbour asked for with Left or Right
  int jump = -1;  // a menu bar's item the pointer went to
};

// Disabled items pass this test: they can be highlighted, and it is choose that refuses them.
bool Selectable(const CItem& i) { return !(i.type & MFT_SEPARATOR); }

void MenuSelect(HWND owner, HMENU menu, int index, bool notify) {
  if (!notify || !owner) return;
  UINT id = 0, flags = 0;
  {
    std::lock_guard lock(g_lock);
    CMenu* m = FindMenu(menu);
    if (m && index >= 0 && index < static_cast<int>(m->items.size())) {
      const CItem& i = m->items[static_cast<std::size_t>(index)];
      // An item with a sub-menu is reported by its position, as WM_MENUSELECT defines it, and
      // MF_POPUP tells the owner which of the two it got.
      id = i.sub ? static_cast<UINT>(index) : i.id;
      flags = (i.sub ? MF_POPUP : 0u) | (i.state & (MF_GRAYED | MF_CHECKED)) | MF_HILITE;
    }
  }
  // Sent after the block above has let go of the lock, with values copied out of the item.
  SendMessageW(owner, WM_MENUSELECT, MAKEWPARAM(static_cast<WORD>(id), static_cast<WORD>(flags)), reinterpret_cast<LPARAM>(menu));
}

// The bar item under a screen point whose menu the pointer opens while another
// of the bar's menus is open: an enabled one with a menu, not the open one; -1
// for none.
int BarItemToOpen(HWND owner, POINT screen) {
  const int k = platform::ui::detail::MenuBarItemAt(owner, screen);
  if (k < 0) return -1;
  HMENU bar = GetMenu(owner);  // the window table's lock is never taken under the menus'
  std::lock_guard lock(g_lock);
  auto open = OpenBarItemsOf().find(owner);
  // The menu already open is not opened again, or it would close and reopen with each move of the
  // pointer over its own item.
  if (open != OpenBarItemsOf().end() && open->second == k) return -1;
  CMenu* m = FindMenu(bar);
  if (!m || k >= static_cast<int>(m->items.size())) return -1;
  const CItem& i = m->items[static_cast<std::size_t>(k)];
  return i.sub && !(i.state & (MF_GRAYED | MF_DISABLED)) ? k : -1;
}

// Shows one pop-up menu at a screen point and runs its loop; sub-menus run
// nested loops of their own.
CLoopResult RunPopup(HMENU menu, POINT at, HWND owner, bool notify, bool system, bool inBar) {
  CLoopResult result;
  // Comes before the menu is measured, so items the owner adds, removes or renames in answer count
  // towards the size and are drawn from the start.
  if (notify && owner)
    SendMessageW(owner, WM_INITMENUPOPUP, reinterpret_cast<WPARAM>(menu), MAKELPARAM(0, system ? 1 : 0));
  const SIZE size = MenuSize(menu);
  const SIZE desk = platform::ui::DesktopSize();
  // Keeps the menu on the desktop: 200 wide at x 700 on a desktop of 800 moves to 600. The inner
  // max keeps the upper bound from going below 0 for a menu wider than the desktop, since clamp
  // needs ordered bounds.
  at.x = std::clamp<LONG>(at.x, 0, std::max<LONG>(0, desk.cx - size.cx));
  at.y = std::clamp<LONG>(at.y, 0, std::max<LONG>(0, desk.cy - size.cy));
  HWND popup = CreateWindowExW(WS_EX_TOPMOST | WS_EX_TOOLWINDOW, PopupClass(), L"", WS_POPUP | WS_BORDER, at.x, at.y,
                               size.cx, size.cy, owner, nullptr, nullptr, nullptr);
  if (!popup) return result;
  {
    std::lock_guard lock(g_lock);
    Popups()[popup].menu = menu;
  }
  SetWindowPos(popup, HWND_TOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE | SWP_SHOWWINDOW);
  HWND oldCapture = GetCapture();
  // With the capture, mouse messages from outside the pop-up arrive here too, which is how a click
  // elsewhere can close it.
  SetCapture(popup);
  // Counted anew each time, because the owner's handlers can change the menu while the loop runs.
  auto count = [&] {
    std::lock_guard lock(g_lock);
    CMenu* m = FindMenu(menu);
    return m ? static_cast<int>(m->items.size()) : 0;
  };
  // Returns a copy, so callers can use the item after the lock is gone and while messages are
  // sent.
  auto item = [&](int k) {
    std::lock_guard lock(g_lock);
    return FindMenu(menu)->items[static_cast<std::size_t>(k)];
  };
  auto highlight = [&](int k) {
    {
      std::lock_guard lock(g_lock);
      CPopup& p = Popups()[popup];
      // Without this, each small mouse move over the same item would repaint the menu and send
      // WM_MENUSELECT again.
      if (p.highlight == k) return;
      p.highlight = k;
    }
    InvalidateRect(popup, nullptr, TRUE);
    MenuSelect(owner, menu, k, notify);
  };
  auto current = [&] {
    std::lock_guard lock(g_lock);
    return Popups()[popup].highlight;
  };
  // The next selectable item in direction dir, wrapping at both ends and passing over separators.
  // Starting from -1 forwards it tries item 0 first; from 0 backwards it tries the last one.
  auto step = [&](int from, int dir) {
    const int n = count();
    for (int k = 1; k <= n; ++k) {
      // The remainder of a negative number is negative in C++, hence the second one: with five
      // items, from 0 and dir -1, -1 becomes 4.
      const int i = ((from + dir * k) % n + n) % n;
      if (Selectable(item(i))) return i;
    }
    return from;
  };
  bool done = false;
  // Chooses item k: a sub-menu opens, a disabled item does nothing.
  auto choose = [&](int k) {
    if (k < 0 || k >= count()) return;
    // Copied, since opening a sub-menu below runs a whole nested loop in which the menu may
    // change.
    const CItem i = item(k);
    if (!Selectable(i) || (i.state & (MF_GRAYED | MF_DISABLED))) return;
    if (i.sub) {
      RECT r;
      GetWindowRect(popup, &r);
      int top;
      {
        std::lock_guard lock(g_lock);
        top = ItemTop(*FindMenu(menu), k);
      }
      // Opens at the right edge of this pop-up, overlapping it by 2, level with the item. inBar is
      // false, so in the nested menu Left only closes that level.
      const CLoopResult sub = RunPopup(i.sub, POINT{r.right - 2, r.top + top}, owner, notify, system, false);
      SetCapture(popup);
      // A choice or EndMenu inside the sub-menu closes this level as well and passes its result
      // up. Otherwise only the sub-menu was left, and this loop goes on.
      if (sub.chosen || t_endMenu) {
        result = sub;
        done = true;
      }
      return;
    }
    result.chosen = true;
    result.id = i.id;
    result.system = system;
    done = true;
  };
  MSG msg;
  while (!done && !t_endMenu) {
    if (GetMessageW(&msg, nullptr, 0, 0) <= 0) {
      // The quit message has been consumed here, so it is posted again for the loop that runs
      // outside the menu.
      if (msg.message == WM_QUIT) PostQuitMessage(static_cast<int>(msg.wParam));
      break;
    }
    switch (msg.message) {
      case WM_KEYDOWN:
      case WM_SYSKEYDOWN:
        switch (msg.wParam) {
          // With nothing highlighted, Up starts at the last item and Down at the first.
          case VK_UP: highlight(step(current() < 0 ? 0 : current(), -1)); break;
          case VK_DOWN: highlight(step(current() < 0 ? -1 : current(), 1)); break;
          case VK_HOME: highlight(step(-1, 1)); break;
          case VK_END: highlight(step(0, -1)); break;
          case VK_RETURN:
            // Enter with nothing highlighted leaves the menu.
            if (current() < 0) done = true;
            else choose(current());
            break;
          case VK_ESCAPE: done = true; break;
          case VK_RIGHT:
            // On an item with a sub-menu Right opens it. Elsewhere it asks the bar for its next
            // menu, and in a menu not opened from a bar it does nothing.
            if (current() >= 0 && item(current()).sub) choose(current());
            else if (inBar) {
              result.move = 1;
              done = true;
            }
            break;
          case VK_LEFT:
            // Left closes the menu in either case; only under a bar does it also ask for the
            // neighbour on the left.
            if (inBar) result.move = -1;
            done = true;
            break;
          case VK_MENU:
          case VK_F10:
            done = true;
            break;
          default: break;
        }
        break;
      case WM_CHAR:
      case WM_SYSCHAR: {
        // Both sides are compared in upper case. The first item with the letter is highlighted and
        // then chosen, so it runs its command, opens its sub-menu or, if disabled, is merely lit.
        const auto want = Upper(static_cast<wchar_t>(msg.wParam));
        for (int k = 0; k < count(); ++k)
          if (MnemonicOf(item(k).text) == want) {
            highlight(k);
            choose(k);
            break;
          }
        break;
      }
      case WM_NCMOUSEMOVE:  // queued before the menu took the capture (screen points)
      case WM_MOUSEMOVE:
      case WM_LBUTTONDOWN:
      case WM_LBUTTONUP:
      case WM_RBUTTONDOWN:
      case WM_RBUTTONUP: {
        // The macros keep the sign, which matters because a captured pointer left of or above the
        // window has negative client coordinates.
        POINT pt{GET_X_LPARAM(msg.lParam), GET_Y_LPARAM(msg.lParam)};
        // These coordinates are already on the screen. Renaming the message lets the tests below
        // treat it as an ordinary move.
        if (msg.message == WM_NCMOUSEMOVE) msg.message = WM_MOUSEMOVE;
        else ClientToScreen(msg.hwnd, &pt);
        RECT r;
        GetWindowRect(popup, &r);
        if (!PtInRect(&r, pt)) {
          // Only pressing a button outside closes the menu. A release there is ignored, so letting
          // go after the press that opened a bar menu leaves it open.
          if (msg.message == WM_LBUTTONDOWN || msg.message == WM_RBUTTONDOWN) done = true;
          // Over another item of the bar, its menu opens instead.
          if (inBar && msg.message == WM_MOUSEMOVE) {
            const int to = BarItemToOpen(owner, pt);
            if (to >= 0) {
              result.jump = to;
              done = true;
            }
          }
          break;
        }
        int k;
        {
          std::lock_guard lock(g_lock);
          k = ItemAt(*FindMenu(menu), pt.y - r.top);
        }
        // Over a separator or the border the previous highlight stays.
        if (k >= 0 && Selectable(item(k))) highlight(k);
        // k may be -1 or a separator here; choose ignores both.
        if (msg.message == WM_LBUTTONUP || msg.message == WM_RBUTTONUP) choose(k);
        break;
      }
      case WM_KEYUP:
      case WM_SYSKEYUP:
        break;
      default:
        // Timers, painting and messages for other windows still go through, so the rest of this
        // thread's windows keep working while the menu is open.
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
        break;
    }
  }
  // Someone else may have taken the capture meanwhile, and then it is not ours to release. The
  // earlier holder gets it back only if its window still exists.
  if (GetCapture() == popup) ReleaseCapture();
  if (oldCapture && IsWindow(oldCapture) && oldCapture != popup) SetCapture(oldCapture);
  DestroyWindow(popup);
  if (notify && owner) SendMessageW(owner, WM_UNINITMENUPOPUP, reinterpret_cast<WPARAM>(menu), 0);
  return result;
}

// The end of a menu loop as the owner sees it: first the WM_MENUSELECT form that means the menu
// closed, then WM_EXITMENULOOP, then the command.
void Deliver(HWND owner, const CLoopResult& r, bool notify, bool returnCmd) {
  if (notify && owner) SendMessageW(owner, WM_MENUSELECT, MAKEWPARAM(0, 0xFFFF), 0);
  if (notify && owner) SendMessageW(owner, WM_EXITMENULOOP, 0, 0);
  // With returnCmd the id goes back through the caller's return value and no command is posted.
  // Otherwise it is posted rather than sent, so it is handled after the menu call has finished.
  if (r.chosen && !returnCmd && owner)
    PostMessageW(owner, r.system ? WM_SYSCOMMAND : WM_COMMAND, r.id, 0);
}

}  // namespace

HMENU CreateMenu() { return Make(true); }
HMENU CreatePopupMenu() { return Make(false); }

BOOL DestroyMenu(HMENU menu) {
  std::vector<HMENU> subs;
  {
    std::lock_guard lock(g_lock);
    CMenu* m = FindMenu(menu);
    if (!m) return FALSE;
    for (const CItem& i : m->items)
      if (i.sub) subs.push_back(i.sub);
    // The menu leaves the table before its sub-menus are visited, so a menu that is reached again
    // during the descent is simply not found and the recursion ends.
    Menus().erase(menu);
  }
  for (HMENU s : subs) DestroyMenu(s);
  return TRUE;
}

BOOL IsMenu(HMENU menu) {
  std::lock_guard lock(g_lock);
  return Menus().count(menu) ? TRUE : FALSE;
}

BOOL InsertMenuW(HMENU menu, UINT position, UINT flags, UINT_PTR idOrPopup, LPCWSTR text) {
  std::lock_guard lock(g_lock);
  CMenu* m = FindMenu(menu);
  if (!m) return FALSE;
  // Appending is the default. A position past the end appends too: position 9 in a menu of three
  // inserts at 3.
  std::size_t at = m->items.size();
  CMenu* target = m;
  if (position != static_cast<UINT>(-1)) {
    if (flags & MF_BYPOSITION) {
      at = std::min<std::size_t>(position, m->items.size());
    } else {
      // target comes back as the menu that really holds the item, which can be a sub-menu; the new
      // item goes in front of it there.
      CItem* before = Item(menu, position, false, &target);
      if (!before) {
        SetLastError(ERROR_MENU_ITEM_NOT_FOUND);
        return FALSE;
      }
      // Turned into an index now, because the insert may move the items and leave the pointer
      // dangling.
      at = static_cast<std::size_t>(before - target->items.data());
    }
  }
  target->items.insert(target->items.begin() + static_cast<std::ptrdiff_t>(at), FromFlags(flags, idOrPopup, text));
  return TRUE;
}

BOOL AppendMenuW(HMENU menu, UINT flags, UINT_PTR idOrPopup, LPCWSTR text) {
  return InsertMenuW(menu, static_cast<UINT>(-1), flags | MF_BYPOSITION, idOrPopup, text);
}

// Replaces the item as a whole, so a check mark or grey state that is not repeated in flags is
// lost.
BOOL ModifyMenuW(HMENU menu, UINT position, UINT flags, UINT_PTR idOrPopup, LPCWSTR text) {
  std::lock_guard lock(g_lock);
  CItem* i = Item(menu, position, flags & MF_BYPOSITION);
  if (!i) return FALSE;
  *i = FromFlags(flags, idOrPopup, text);
  return TRUE;
}

BOOL InsertMenuItemW(HMENU menu, UINT item, BOOL byPosition, const MENUITEMINFOW* info) {
  if (!info) return FALSE;
  UINT flags = byPosition ? MF_BYPOSITION : MF_BYCOMMAND;
  if (info->fMask & (MIIM_FTYPE | MIIM_TYPE)) flags |= info->fType & (MFT_SEPARATOR | MFT_RADIOCHECK | MFT_OWNERDRAW);
  if (info->fMask & MIIM_STATE) flags |= info->fState & (MFS_GRAYED | MFS_CHECKED | MFS_DEFAULT);
  // InsertMenuW has one argument for either the id or the sub-menu. The sub-menu takes it when
  // both are given, and the id is written in afterwards.
  UINT_PTR idOrPopup = (info->fMask & MIIM_ID) ? info->wID : 0;
  if ((info->fMask & MIIM_SUBMENU) && info->hSubMenu) {
    flags |= MF_POPUP;
    idOrPopup = reinterpret_cast<UINT_PTR>(info->hSubMenu);
  }
  LPCWSTR text = (info->fMask & (MIIM_STRING | MIIM_TYPE)) && !(flags & MFT_SEPARATOR) ? info->dwTypeData : nullptr;
  if (!InsertMenuW(menu, item, flags, idOrPopup, text)) return FALSE;
  if ((info->fMask & MIIM_SUBMENU) && info->hSubMenu && (info->fMask & MIIM_ID)) {
    std::lock_guard lock(g_lock);
    // A sub-menu item may carry an id too.
    CMenu* m = FindMenu(menu);
    for (CItem& i : m->items)
      if (i.sub == info->hSubMenu) i.id = info->wID;
  }
  if (info->fMask & MIIM_DATA) SetMenuItemInfoW(menu, item, byPosition, info);
  return TRUE;
}

// Fills only the fields that fMask asks for. For the text, cch goes in as the buffer size and
// comes out as the full length.
BOOL GetMenuItemInfoW(HMENU menu, UINT item, BOOL byPosition, MENUITEMINFOW* info) {
  if (!info) return FALSE;
  std::lock_guard lock(g_lock);
  CItem* i = Item(menu, item, byPosition);
  if (!i) {
    SetLastError(ERROR_MENU_ITEM_NOT_FOUND);
    return FALSE;
  }
  if (info->fMask & (MIIM_FTYPE | MIIM_TYPE)) info->fType = i->type;
  if (info->fMask & MIIM_STATE) info->fState = i->state;
  if (info->fMask & MIIM_ID) info->wID = i->id;
  if (info->fMask & MIIM_SUBMENU) info->hSubMenu = i->sub;
  if (info->fMask & MIIM_DATA) info->dwItemData = i->data;
  if (info->fMask & (MIIM_STRING | MIIM_TYPE)) {
    if (info->dwTypeData && info->cch > 0) {
      // One place is kept for the terminator: a text of ten characters with cch 5 yields four
      // characters and a zero, and cch then becomes 10.
      const std::size_t n = std::min<std::size_t>(i->text.size(), info->cch - 1);
      i->text.copy(info->dwTypeData, n);
      info->dwTypeData[n] = L'\0';
    }
    info->cch = static_cast<UINT>(i->text.size());
  }
  return TRUE;
}

BOOL SetMenuItemInfoW(HMENU menu, UINT item, BOOL byPosition, const MENUITEMINFOW* info) {
  if (!info) return FALSE;
  std::lock_guard lock(g_lock);
  CItem* i = Item(menu, item, byPosition);
  if (!i) {
    SetLastError(ERROR_MENU_ITEM_NOT_FOUND);
    return FALSE;
  }
  // The type goes in before the text is looked at, so an item turned into a separator by this same
  // call does not take text.
  if (info->fMask & (MIIM_FTYPE | MIIM_TYPE)) i->type = info->fType;
  if (info->fMask & MIIM_STATE) i->state = info->fState;
  if (info->fMask & MIIM_ID) i->id = info->wID;
  if (info->fMask & MIIM_SUBMENU) i->sub = info->hSubMenu;
  if (info->fMask & MIIM_DATA) i->data = info->dwItemData;
  if ((info->fMask & (MIIM_STRING | MIIM_TYPE)) && info->dwTypeData && !(i->type & MFT_SEPARATOR)) i->text = info->dwTypeData;
  return TRUE;
}

BOOL RemoveMenu(HMENU menu, UINT position, UINT flags) {
  std::lock_guard lock(g_lock);
  CMenu* owner = nullptr;
  // With a command id the item may lie in a sub-menu. The erase must then work on that menu's
  // list, and the pointer difference gives the index within it.
  CItem* i = Item(menu, position, flags & MF_BYPOSITION, &owner);
  if (!i) {
    SetLastError(ERROR_MENU_ITEM_NOT_FOUND);
    return FALSE;
  }
  owner->items.erase(owner->items.begin() + (i - owner->items.data()));
  return TRUE;
}

BOOL DeleteMenu(HMENU menu, UINT position, UINT flags) {
  HMENU sub = nullptr;
  {
    std::lock_guard lock(g_lock);
    CItem* i = Item(menu, position, flags & MF_BYPOSITION);
    // Read before the removal, since the item that holds the handle is gone afterwards. RemoveMenu
    // alone leaves the sub-menu alive; destroying it is what this call adds.
    if (i) sub = i->sub;
  }
  if (!RemoveMenu(menu, position, flags)) return FALSE;
  if (sub) DestroyMenu(sub);
  return TRUE;
}

int GetMenuItemCount(HMENU menu) {
  std::lock_guard lock(g_lock);
  CMenu* m = FindMenu(menu);
  return m ? static_cast<int>(m->items.size()) : -1;
}

UINT GetMenuItemID(HMENU menu, int position) {
  std::lock_guard lock(g_lock);
  CItem* i = position < 0 ? nullptr : Item(menu, static_cast<UINT>(position), true);
  // A sub-menu item answers -1 like a bad position; a separator answers 0.
  if (!i || i->sub) return static_cast<UINT>(-1);
  return (i->type & MFT_SEPARATOR) ? 0 : i->id;
}

HMENU GetSubMenu(HMENU menu, int position) {
  std::lock_guard lock(g_lock);
  CItem* i = position < 0 ? nullptr : Item(menu, static_cast<UINT>(position), true);
  return i ? i->sub : nullptr;
}

UINT GetMenuState(HMENU menu, UINT item, UINT flags) {
  std::lock_guard lock(g_lock);
  CItem* i = Item(menu, item, flags & MF_BYPOSITION);
  if (!i) return static_cast<UINT>(-1);
  UINT state = (i->state & (MF_CHECKED | MF_HILITE | MF_DEFAULT | MF_GRAYED | MF_DISABLED)) |
               (i->type & (MF_SEPARATOR | MF_OWNERDRAW | MFT_RADIOCHECK));
  if (i->sub) {
    CMenu* sub = FindMenu(i->sub);
    // The number of items in the sub-menu goes above the low byte: three items add 0x300.
    state |= MF_POPUP | (sub ? static_cast<UINT>(sub->items.size()) << 8 : 0u);
  }
  return state;
}

int GetMenuStringW(HMENU menu, UINT item, LPWSTR buffer, int max, UINT flags) {
  std::lock_guard lock(g_lock);
  CItem* i = Item(menu, item, flags & MF_BYPOSITION);
  if (!i) return 0;
  // Without a buffer the call only tells the length; with one, it returns the characters copied,
  // at most max - 1.
  if (!buffer || max <= 0) return static_cast<int>(i->text.size());
  const std::size_t n = std::min<std::size_t>(i->text.size(), static_cast<std::size_t>(max - 1));
  i->text.copy(buffer, n);
  buffer[n] = L'\0';
  return static_cast<int>(n);
}

DWORD CheckMenuItem(HMENU menu, UINT item, UINT check) {
  std::lock_guard lock(g_lock);
  CItem* i = Item(menu, item, check & MF_BYPOSITION);
  if (!i) return static_cast<DWORD>(-1);
  // The earlier check state is the result, and -1 means there is no such item.
  const DWORD old = i->state & MF_CHECKED;
  i->state = (i->state & ~MF_CHECKED) | (check & MF_CHECKED);
  return old;
}

BOOL CheckMenuRadioItem(HMENU menu, UINT first, UINT last, UINT check, UINT flags) {
  std::lock_guard lock(g_lock);
  CMenu* m = FindMenu(menu);
  if (!m) return FALSE;
  bool found = false;
  for (std::size_t k = 0; k < m->items.size(); ++k) {
    CItem& i = m->items[k];
    const UINT key = (flags & MF_BYPOSITION) ? static_cast<UINT>(k) : i.id;
    // The range takes in both ends, and only this menu's own items are looked at. By command,
    // sub-menu items are passed over, so an id they carry does not count. With 100 to 102 and
    // check 101, item 101 gets the radio mark while 100 and 102 lose theirs.
    if ((flags & MF_BYPOSITION) ? (key < first || key > last) : (i.sub || key < first || key > last)) continue;
    if (key == check) {
      i.state |= MF_CHECKED;
      i.type |= MFT_RADIOCHECK;
      found = true;
    } else {
      i.state &= ~MF_CHECKED;
    }
  }
  return found ? TRUE : FALSE;
}

BOOL EnableMenuItem(HMENU menu, UINT item, UINT enable) {
  UINT old;
  HWND frameOwner = nullptr;
  {
    std::lock_guard lock(g_lock);
    CItem* i = Item(menu, item, enable & MF_BYPOSITION);
    if (!i) return -1;
    // Returned to the caller, and compared below so that the frame is redrawn only for a real
    // change.
    old = i->state & (MF_GRAYED | MF_DISABLED);
    const UINT now = enable & (MF_GRAYED | MF_DISABLED);
    i->state = (i->state & ~(MF_GRAYED | MF_DISABLED)) | now;
    // The window menu's Close is the caption's close box too: it is drawn again.
    if (old != now && i->id == SC_CLOSE && !i->sub)
      for (const auto& [w, m] : SystemMenus())
        if (m == menu) frameOwner = w;
  }
  // Outside the lock, because redrawing runs window procedures.
  if (frameOwner && IsWindowVisible(frameOwner))
    RedrawWindow(frameOwner, nullptr, nullptr, RDW_FRAME | RDW_INVALIDATE | RDW_NOERASE | RDW_NOCHILDREN);
  return static_cast<BOOL>(old);
}

BOOL SetMenuDefaultItem(HMENU menu, UINT item, UINT byPosition) {
  std::lock_guard lock(g_lock);
  CMenu* m = FindMenu(menu);
  if (!m) return FALSE;
  for (CItem& i : m->items) i.state &= ~MF_DEFAULT;
  // -1 asks for no default at all, which the loop above has already brought about.
  if (item == static_cast<UINT>(-1)) return TRUE;
  CItem* i = Item(menu, item, byPosition != 0);
  if (!i) return FALSE;
  i->state |= MF_DEFAULT;
  return TRUE;
}

BOOL SetMenu(HWND hwnd, HMENU menu) {
  if (!IsWindow(hwnd) || (GetWindowLongW(hwnd, GWL_STYLE) & WS_CHILD)) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return FALSE;
  }
  if (menu && !IsMenu(menu)) {
    SetLastError(ERROR_INVALID_MENU_HANDLE);
    return FALSE;
  }
  {
    auto& s = platform::ui::detail::State();
    // This is the window table's lock. IsMenu above has already let go of the menus' lock, so the
    // two are not held together here.
    std::lock_guard lock(s.lock);
    if (auto* w = platform::ui::detail::Find(s, hwnd)) w->menu = menu;
  }
  // The client area gives way to the bar.
  SetWindowPos(hwnd, nullptr, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE | SWP_FRAMECHANGED);
  return TRUE;
}

HMENU GetMenu(HWND hwnd) {
  auto& s = platform::ui::detail::State();
  std::lock_guard lock(s.lock);
  auto* w = platform::ui::detail::Find(s, hwnd);
  // A child window has no menu bar, so it gives null whatever its menu field holds.
  return w && !(w->style & WS_CHILD) ? w->menu : nullptr;
}

BOOL DrawMenuBar(HWND hwnd) {
  if (!IsWindow(hwnd)) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return FALSE;
  }
  return SetWindowPos(hwnd, nullptr, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE | SWP_FRAMECHANGED);
}

// The menu is made on first request and kept for the window, so changes to it last. With revert it
// is destroyed and null comes back; the next request builds a new one.
HMENU GetSystemMenu(HWND hwnd, BOOL revert) {
  if (!IsWindow(hwnd)) return nullptr;
  HMENU old = nullptr;
  {
    std::lock_guard lock(g_lock);
    auto it = SystemMenus().find(hwnd);
    if (it != SystemMenus().end()) {
      if (!revert) return it->second;
      old = it->second;
      SystemMenus().erase(it);
    }
  }
  if (old) DestroyMenu(old);
  if (revert) return nullptr;
  HMENU menu = CreatePopupMenu();
  // Read once, at this moment: size, minimize and maximize are greyed when the window lacks the
  // matching style, and a later style change does not touch a menu already made.
  const DWORD style = static_cast<DWORD>(GetWindowLongW(hwnd, GWL_STYLE));
  // In the process's UI language, as every text the layer shows itself.
  using platform::ui::EOwnText;
  using platform::ui::OwnTextW;
  AppendMenuW(menu, MF_STRING | MF_GRAYED, SC_RESTORE, OwnTextW(EOwnText::kMenuRestore).c_str());
  AppendMenuW(menu, MF_STRING, SC_MOVE, OwnTextW(EOwnText::kMenuMove).c_str());
  AppendMenuW(menu, MF_STRING | ((style & WS_THICKFRAME) ? 0 : MF_GRAYED), SC_SIZE, OwnTextW(EOwnText::kMenuSize).c_str());
  AppendMenuW(menu, MF_STRING | ((style & WS_MINIMIZEBOX) ? 0 : MF_GRAYED), SC_MINIMIZE,
              OwnTextW(EOwnText::kMenuMinimize).c_str());
  AppendMenuW(menu, MF_STRING | ((style & WS_MAXIMIZEBOX) ? 0 : MF_GRAYED), SC_MAXIMIZE,
              OwnTextW(EOwnText::kMenuMaximize).c_str());
  AppendMenuW(menu, MF_SEPARATOR, 0, nullptr);
  AppendMenuW(menu, MF_STRING | MF_DEFAULT, SC_CLOSE, OwnTextW(EOwnText::kMenuClose).c_str());
  std::lock_guard lock(g_lock);
  SystemMenus()[hwnd] = menu;
  return menu;
}

BOOL TrackPopupMenuEx(HMENU menu, UINT flags, int x, int y, HWND owner, const void*) {
  if (!IsMenu(menu) || (owner && !IsWindow(owner))) {
    SetLastError(ERROR_INVALID_MENU_HANDLE);
    return FALSE;
  }
  const bool notify = !(flags & TPM_NONOTIFY);
  // A leftover EndMenu from before must not close the new menu at once.
  t_endMenu = false;
  bool system = false;
  {
    std::lock_guard lock(g_lock);
    // A menu that belongs to a window as its system menu reports its commands as WM_SYSCOMMAND,
    // whoever opens it.
    for (const auto& [w, m] : SystemMenus())
      if (m == menu) system = true;
  }
  if (notify && owner) SendMessageW(owner, WM_ENTERMENULOOP, TRUE, 0);
  const SIZE size = MenuSize(menu);
  POINT at{x, y};
  // x and y name the edge or centre the flags ask for and are turned into the top left corner: a
  // menu 120 wide centred on 300 starts at 240.
  if (flags & TPM_RIGHTALIGN) at.x -= size.cx;
  else if (flags & TPM_CENTERALIGN) at.x -= size.cx / 2;
  if (flags & TPM_BOTTOMALIGN) at.y -= size.cy;
  else if (flags & TPM_VCENTERALIGN) at.y -= size.cy / 2;
  const CLoopResult r = RunPopup(menu, at, owner, notify, system, false);
  t_endMenu = false;
  Deliver(owner, r, notify, flags & TPM_RETURNCMD);
  // 0 means that nothing was chosen, so a command whose id is 0 cannot be told from that.
  if (flags & TPM_RETURNCMD) return r.chosen ? static_cast<BOOL>(r.id) : 0;
  return r.chosen ? TRUE : FALSE;
}

BOOL TrackPopupMenu(HMENU menu, UINT flags, int x, int y, int, HWND owner, const RECT*) {
  return TrackPopupMenuEx(menu, flags, x, y, owner, nullptr);
}

BOOL EndMenu() {
  // Takes effect when the loop next tests the flag, after the message being handled is finished.
  t_endMenu = true;
  return TRUE;
}

namespace {

// A standard menu template: items of flags, id (not for pop-ups) and text; a
// pop-up's items follow it; MF_END (0x80) marks the last item of a level.
const BYTE* ReadItems(HMENU menu, const BYTE* p, const BYTE* end, int depth) {
  if (depth > 16) return nullptr;
  for (;;) {
    if (p + 2 > end) return nullptr;
    WORD flags;
    // Copied byte by byte because the position in the template need not be aligned for a WORD.
    std::memcpy(&flags, p, 2);
    p += 2;
    WORD id = 0;
    if (!(flags & MF_POPUP)) {
      if (p + 2 > end) return nullptr;
      std::memcpy(&id, p, 2);
      p += 2;
    }
    std::wstring text;
    for (;;) {
      if (p + 2 > end) return nullptr;
      // Characters are 16-bit units in the template, whatever the width of wchar_t, so each is
      // read as a WORD and widened.
      WORD c;
      std::memcpy(&c, p, 2);
      p += 2;
      if (!c) break;
      text += static_cast<wchar_t>(c);
    }
    // The end mark has the same value as MF_HILITE, so it must be taken out or the last item of a
    // level would count as highlighted.
    const UINT itemFlags = flags & ~0x80u & ~static_cast<UINT>(MF_POPUP);
    if (flags & MF_POPUP) {
      HMENU sub = CreatePopupMenu();
      p = ReadItems(sub, p, end, depth + 1);
      if (!p) {
        // Not yet attached to its parent, so nobody else would destroy it.
        DestroyMenu(sub);
        return nullptr;
      }
      AppendMenuW(menu, itemFlags | MF_POPUP, reinterpret_cast<UINT_PTR>(sub), text.c_str());
    } else if (id == 0 && text.empty()) {
      // An item with neither id nor text stands for a separator in this format.
      AppendMenuW(menu, MF_SEPARATOR, 0, nullptr);
    } else {
      AppendMenuW(menu, itemFlags, id, text.c_str());
    }
    if (flags & 0x80) return p;
  }
}

HMENU FromTemplate(const void* data, std::size_t size) {
  const auto* p = static_cast<const BYTE*>(data);
  if (!p || size < 4) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  WORD version, offset;
  std::memcpy(&version, p, 2);
  std::memcpy(&offset, p + 2, 2);
  // The offset counts from the end of the 4-byte header, so 0 puts the first item at byte 4.
  // Anything but version 0 has another layout and is refused.
  if (version != 0 || 4u + offset > size) {
    SetLastError(ERROR_INVALID_DATA);
    return nullptr;
  }
  HMENU menu = CreateMenu();
  if (!ReadItems(menu, p + 4 + offset, p + size, 0)) {
    // Takes the sub-menus attached so far with it. The error is set afterwards, so nothing the
    // clean-up does can replace it.
    DestroyMenu(menu);
    SetLastError(ERROR_INVALID_DATA);
    return nullptr;
  }
  return menu;
}

}  // namespace

HMENU LoadMenuIndirectW(const void* menuTemplate) { return FromTemplate(menuTemplate, 0x10000); }

HMENU LoadMenuW(HINSTANCE instance, LPCWSTR name) {
  HRSRC res = FindResourceW(instance, name, RT_MENU);
  if (!res) return nullptr;
  return FromTemplate(LockResource(LoadResource(instance, res)), SizeofResource(instance, res));
}

namespace platform::ui::detail {

// Drops what this module keeps about the window: the open bar item and the system menu. The menu
// of its bar is left alone.
void ForgetWindowMenus(HWND hwnd) {
  HMENU system = nullptr;
  {
    std::lock_guard lock(g_lock);
    OpenBarItemsOf().erase(hwnd);
    auto it = SystemMenus().find(hwnd);
    if (it == SystemMenus().end()) return;
    system = it->second;
    SystemMenus().erase(it);
  }
  DestroyMenu(system);
}

bool SystemCloseEnabled(HWND hwnd) {
  // A class without Close (CS_NOCLOSE) never has it.
  if (GetClassLongW(hwnd, GCL_STYLE) & CS_NOCLOSE) return false;
  std::lock_guard lock(g_lock);
  auto it = SystemMenus().find(hwnd);
  if (it == SystemMenus().end()) return true;  // never asked for: nothing disabled it
  // Searched by command id, so Close is found wherever the program has moved it in the menu.
  const CItem* i = Item(it->second, static_cast<UINT>(SC_CLOSE), false);
  return !i || !(i->state & (MF_GRAYED | MF_DISABLED));
}

// In window coordinates, with (0, 0) at the window's top left corner. Empty when the window has no
// menu, which callers test before drawing.
RECT MenuBarRect(HWND hwnd) {
  const DWORD style = static_cast<DWORD>(GetWindowLongW(hwnd, GWL_STYLE));
  if (!GetMenu(hwnd)) return RECT{0, 0, 0, 0};
  const DWORD exStyle = static_cast<DWORD>(GetWindowLongW(hwnd, GWL_EXSTYLE));
  // The bar lies under the frame and the caption, above the edges.
  const RECT in = FrameInsets(style, exStyle & ~static_cast<DWORD>(WS_EX_CLIENTEDGE | WS_EX_STATICEDGE), false);
  RECT window;
  GetWindowRect(hwnd, &window);
  // The right edge does not fall below the left one in a very narrow window. With insets of 4 on
  // both sides, a window 300 wide has its bar from 4 to 296.
  return RECT{in.left, in.top, std::max<LONG>(in.left, window.right - window.left - in.right),
              in.top + GetSystemMetrics(SM_CYMENU)};
}

namespace {

// A menu text without its mnemonic marks, as it is measured.
std::wstring Shown(const std::wstring& text) {
  std::wstring out;
  for (std::size_t k = 0; k < text.size(); ++k) {
    if (text[k] == L'&' && k + 1 < text.size()) ++k;
    out += text[k];
  }
  return out;
}

// The bar's items, left to right in one row, in window coordinates: each as
// wide as its text and a margin either side; items past the window's edge are
// cut off.
std::vector<RECT> BarItemRects(HWND hwnd) {
  std::vector<RECT> rects;
  const RECT bar = MenuBarRect(hwnd);
  // Asked before g_lock is taken, because GetMenu locks the window table.
  HMENU menu = GetMenu(hwnd);
  if (!menu || IsRectEmpty(&bar)) return rects;
  std::vector<std::wstring> texts;
  {
    std::lock_guard lock(g_lock);
    CMenu* m = FindMenu(menu);
    if (!m) return rects;
    for (const CItem& i : m->items) texts.push_back(Shown(i.text));
  }
  HDC dc = GetDC(nullptr);
  HGDIOBJ old = SelectObject(dc, GetStockObject(DEFAULT_GUI_FONT));
  int x = bar.left;
  for (const std::wstring& t : texts) {
    SIZE size{};
    GetTextExtentPoint32W(dc, t.c_str(), static_cast<int>(t.size()), &size);
    // From x 4, texts 30 and 40 wide give 4 to 48 and 48 to 102. One rectangle is made per item,
    // so the indexes match the menu's. They are not clipped here; drawing and hit testing do that.
    const int width = size.cx + 2 * kBarMargin;
    rects.push_back(RECT{x, bar.top, x + width, bar.bottom});
    x += width;
  }
  SelectObject(dc, old);
  ReleaseDC(nullptr, dc);
  return rects;
}

void SetOpenBarItem(HWND hwnd, int index) {
  {
    std::lock_guard lock(g_lock);
    if (index < 0) OpenBarItemsOf().erase(hwnd);
    else OpenBarItemsOf()[hwnd] = index;
  }
  // Painted with the lock released, so the bar shows the new state right away.
  if (IsWindowVisible(hwnd)) PaintNonClient(hwnd);
}

}  // namespace

void DrawMenuBarItems(HWND hwnd, HDC dc) {
  const RECT bar = MenuBarRect(hwnd);
  if (IsRectEmpty(&bar)) return;
  FillRect(dc, &bar, GetSysColorBrush(COLOR_MENU));
  const std::vector<RECT> rects = BarItemRects(hwnd);
  std::vector<CItem> items;
  int open = -1;
  HMENU menu = GetMenu(hwnd);
  {
    std::lock_guard lock(g_lock);
    CMenu* m = FindMenu(menu);
    if (!m) return;
    // A copy, so the drawing below needs no lock.
    items = m->items;
    auto it = OpenBarItemsOf().find(hwnd);
    if (it != OpenBarItemsOf().end()) open = it->second;
  }
  // Undoes the clipping, font, text colour and background mode in one go at the end.
  const int saved = SaveDC(dc);
  IntersectClipRect(dc, bar.left, bar.top, bar.right, bar.bottom);
  SelectObject(dc, GetStockObject(DEFAULT_GUI_FONT));
  SetBkMode(dc, TRANSPARENT);
  // The items and the rectangles were read under separate locks, and the menu may have changed in
  // between, so both sizes bound the loop.
  for (std::size_t k = 0; k < items.size() && k < rects.size(); ++k) {
    RECT r = rects[k];
    const bool lit = static_cast<int>(k) == open;
    if (lit) FillRect(dc, &r, GetSysColorBrush(COLOR_HIGHLIGHT));
    SetTextColor(dc, GetSysColor((items[k].state & MF_GRAYED) ? COLOR_GRAYTEXT
                                 : lit                         ? COLOR_HIGHLIGHTTEXT
                                                               : COLOR_MENUTEXT));
    DrawTextW(dc, items[k].text.c_str(), -1, &r, DT_SINGLELINE | DT_VCENTER | DT_CENTER);
  }
  RestoreDC(dc, saved);
}

int MenuBarItemAt(HWND hwnd, POINT screen) {
  RECT window;
  if (!GetWindowRect(hwnd, &window)) return -1;
  const POINT at{screen.x - window.left, screen.y - window.top};
  const std::vector<RECT> rects = BarItemRects(hwnd);
  const RECT bar = MenuBarRect(hwnd);
  for (std::size_t k = 0; k < rects.size(); ++k) {
    RECT r;
    // Only the part of an item inside the bar can be hit; one that lies wholly past the edge gives
    // an empty intersection.
    if (IntersectRect(&r, &rects[k], &bar) && PtInRect(&r, at)) return static_cast<int>(k);
  }
  return -1;
}

// Opens the bar's menu at index and keeps going from menu to menu until one is left or a command
// is chosen. The result is false only when the window has no menu; an index out of range counts as
// handled.
bool OpenMenuBar(HWND hwnd, int index, bool chooseCommand) {
  HMENU bar = GetMenu(hwnd);
  if (!bar) return false;
  const int n = GetMenuItemCount(bar);
  if (index < 0 || index >= n) return true;
  t_endMenu = false;
  SendMessageW(hwnd, WM_ENTERMENULOOP, FALSE, 0);
  SendMessageW(hwnd, WM_INITMENU, reinterpret_cast<WPARAM>(bar), 0);
  CLoopResult r;
  // Each turn shows one menu. The limit makes sure the walk along the bar ends.
  for (int guard = 0; guard < 64; ++guard) {
    CItem item;
    {
      std::lock_guard lock(g_lock);
      CMenu* m = FindMenu(bar);
      if (!m || index >= static_cast<int>(m->items.size())) break;
      // Copied anew each turn, because the owner's handlers may have changed the bar while the
      // last menu was open.
      item = m->items[static_cast<std::size_t>(index)];
    }
    SetOpenBarItem(hwnd, index);
    if (item.state & (MF_GRAYED | MF_DISABLED)) break;  // highlighted, never dropped or chosen
    if (!item.sub) {
      // A command on the bar itself: chosen by a click or its letter.
      if (chooseCommand && !(item.type & MFT_SEPARATOR)) {
        r.chosen = true;
        r.id = item.id;
      }
      break;
    }
    // The menu drops down under its item.
    const std::vector<RECT> rects = BarItemRects(hwnd);
    RECT window;
    GetWindowRect(hwnd, &window);
    // The bar's bottom is in window coordinates, so the window's position is added to get a screen
    // point; the item's left edge follows below.
    POINT at{window.left, window.top + MenuBarRect(hwnd).bottom};
    if (index < static_cast<int>(rects.size())) at.x += rects[static_cast<std::size_t>(index)].left;
    r = RunPopup(item.sub, at, hwnd, true, false, true);
    // The pointer went to another item of the bar: that menu is shown next, with a fresh result so
    // that the old request does not linger.
    if (r.jump >= 0 && !r.chosen && !t_endMenu) {
      index = r.jump;
      r = CLoopResult{};
      continue;
    }
    if (!r.move || r.chosen || t_endMenu) break;
    // Wraps at both ends: with three items, Left from 0 gives 2 and Right from 2 gives 0.
    index = ((index + r.move) % n + n) % n;
  }
  // A handler may have destroyed the window while the menu was open.
  if (IsWindow(hwnd)) SetOpenBarItem(hwnd, -1);
  t_endMenu = false;
  Deliver(hwnd, r, true, false);
  return true;
}

// A ch of 0 opens the first menu without choosing a plain command on the bar. A letter goes to the
// item with that mnemonic and may run such a command directly. False means that the window has no
// bar.
bool MenuBarKey(HWND hwnd, wchar_t ch) {
  HMENU bar = GetMenu(hwnd);
  if (!bar) return false;
  const int n = GetMenuItemCount(bar);
  int index = -1;
  if (ch == 0) {
    index = 0;
  } else {
    const auto want = Upper(ch);
    std::lock_guard lock(g_lock);
    CMenu* m = FindMenu(bar);
    for (int k = 0; m && k < n; ++k)
      if (MnemonicOf(m->items[static_cast<std::size_t>(k)].text) == want) index = k;
  }
  // No item has this letter, yet the bar exists, so the key still counts as handled.
  if (index < 0) return true;
  return OpenMenuBar(hwnd, index, ch != 0);
}

}  // namespace platform::ui::detail
