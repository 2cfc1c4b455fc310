// Window classes, the window tree and its data: creation and destruction with
// their message sequences, window data, properties and text.
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <cwctype>

#include "platform/base/system.h"
#include "platform/ui/user/display.h"
#include "platform/ui/user/internal.h"
#include "platform/ui/user/menus.h"
#include "platform/ui/user/metrics.h"

namespace platform::ui::detail {

// Builds the process-wide window state on first use; the static initialiser runs once even if
// threads race for it. The state is not deleted, so it can still be used while the process shuts
// down. The desktop takes the first handle and is the root of the window tree: top-level windows
// have it as parent. Code that touches the tables holds the state's lock.
CState& State() {
  static CState* state = [] {
    auto* s = new CState;
    auto desktop = std::make_unique<CWindow>();
    desktop->hwnd = reinterpret_cast<HWND>(s->nextHandle);
    s->nextHandle += 4;
    desktop->style = WS_POPUP | WS_VISIBLE | WS_CLIPCHILDREN | WS_CLIPSIBLINGS;
    SIZE screen = DesktopSize();
    desktop->window = desktop->client = RECT{0, 0, screen.cx, screen.cy};
    desktop->cls = std::make_shared<CWindowClass>();
    desktop->cls->name = L"#32769";
    desktop->proc = DefWindowProcW;
    // The handle is stored before the record moves into the table, because the local pointer is
    // empty afterwards.
    s->desktop = desktop->hwnd;
    s->windows.emplace(reinterpret_cast<std::uintptr_t>(desktop->hwnd), std::move(desktop));
    return s;
  }();
  return *state;
}

// Call with the lock held. The pointer is good until the window leaves the table, so code that
// unlocks to send a message must look the handle up again.
CWindow* Find(CState& s, HWND hwnd) {
  auto it = s.windows.find(reinterpret_cast<std::uintptr_t>(hwnd));
  return it == s.windows.end() ? nullptr : it->second.get();
}

// Client rectangles are kept relative to the parent's client area, so the screen position is the
// sum along the parent chain. A client at 5, 6 inside a top-level client at 100, 120 gives 105,
// 126.
POINT ClientOrigin(CState& s, const CWindow* w) {
  POINT p{w->client.left, w->client.top};
  for (CWindow* up = Find(s, w->parent); up && up->hwnd != s.desktop; up = Find(s, up->parent)) {
    p.x += up->client.left;
    p.y += up->client.top;
  }
  return p;
}

// A window counts as visible when it and its ancestors below the desktop have WS_VISIBLE. Reaching
// the desktop gives true; a chain that breaks off at an unknown parent gives false.
bool Visible(CState& s, const CWindow* w) {
  for (; w && w->hwnd != s.desktop; w = Find(s, w->parent)) {
    if (!(w->style & WS_VISIBLE)) return false;
  }
  return w != nullptr;
}

RECT FrameInsets(DWORD style, DWORD exStyle, bool menu) {
  // A frame is thick (resizable), a dialog frame, or a thin border; captions,
  // menus and edges come on top of it.
  RECT in{0, 0, 0, 0};
  auto inflate = [&](int cx, int cy) {
    in.left += cx;
    in.right += cx;
    in.top += cy;
    in.bottom += cy;
  };
  // A caption contains both WS_BORDER and WS_DLGFRAME, so a captioned resizable window still gets
  // the thick frame. WS_DLGFRAME without WS_BORDER turns the thick frame off.
  const bool thick = (style & WS_THICKFRAME) && (style & (WS_DLGFRAME | WS_BORDER)) != WS_DLGFRAME;
  const bool dlgFrame =
      (exStyle & WS_EX_DLGMODALFRAME) || ((style & WS_DLGFRAME) && !(style & WS_THICKFRAME));
  // A window that is neither child nor pop-up gets at least a thin border, even without WS_BORDER.
  const bool thin = (style & WS_BORDER) || !(style & (WS_CHILD | WS_POPUP));
  if (thick)
    inflate(GetSystemMetrics(SM_CXFRAME), GetSystemMetrics(SM_CYFRAME));
  else if (dlgFrame)
    inflate(GetSystemMetrics(SM_CXDLGFRAME), GetSystemMetrics(SM_CYDLGFRAME));
  else if (thin)
    inflate(GetSystemMetrics(SM_CXBORDER), GetSystemMetrics(SM_CYBORDER));
  // WS_CAPTION is two bits, and both must be set; a plain non-zero test would take a window with
  // just WS_BORDER for a captioned one.
  if ((style & WS_CAPTION) == WS_CAPTION)
    in.top += GetSystemMetrics((exStyle & WS_EX_TOOLWINDOW) ? SM_CYSMCAPTION : SM_CYCAPTION);
  if (menu) in.top += GetSystemMetrics(SM_CYMENU);
  if (exStyle & WS_EX_CLIENTEDGE) inflate(GetSystemMetrics(SM_CXEDGE), GetSystemMetrics(SM_CYEDGE));
  if (exStyle & WS_EX_STATICEDGE) inflate(GetSystemMetrics(SM_CXBORDER), GetSystemMetrics(SM_CYBORDER));
  return in;
}

void Wake(CState& s, DWORD threadId) {
  auto it = s.queues.find(threadId);
  if (it != s.queues.end()) it->second->wake.notify_all();
}

}  // namespace platform::ui::detail

using namespace platform::ui::detail;

namespace {

std::wstring Lower(std::wstring_view v) {
  std::wstring out(v);
  for (auto& c : out) c = static_cast<wchar_t>(std::towlower(static_cast<wint_t>(c)));
  return out;
}

// A class name or an atom as a key.
std::shared_ptr<CWindowClass> FindClass(CState& s, LPCWSTR name) {
  if (!name) return nullptr;
  // A small integer in place of a pointer is an atom and must not be read as a string; it is
  // compared with the atoms given out at registration.
  if (IS_INTRESOURCE(name)) {
    const auto atom = static_cast<ATOM>(reinterpret_cast<UINT_PTR>(name));
    for (auto& c : s.classes)
      if (c->atom == atom) return c;
    return nullptr;
  }
  // Names are compared in lower case on both sides, so "BUTTON" finds "Button".
  const std::wstring key = Lower(name);
  for (auto& c : s.classes)
    if (Lower(c->name) == key) return c;
  return nullptr;
}

// Gives string and atom names one key space: atom 5 becomes "#5", and strings are lowered so that
// property names ignore case.
std::wstring PropKey(LPCWSTR name) {
  if (IS_INTRESOURCE(name)) return L"#" + std::to_wstring(reinterpret_cast<UINT_PTR>(name));
  return Lower(name);
}

// The desktop is refused like an unknown handle, which keeps callers such as DestroyWindow and
// SetWindowLongPtrW from changing the root of the tree.
CWindow* FindOrFail(CState& s, HWND hwnd) {
  CWindow* w = Find(s, hwnd);
  if (!w || hwnd == s.desktop) SetLastError(ERROR_INVALID_WINDOW_HANDLE);
  return hwnd == s.desktop ? nullptr : w;
}

// Takes the window out of its parent's child list but leaves w->parent as it is; a caller that
// moves the window sets that itself.
void Unlink(CState& s, CWindow* w) {
  if (CWindow* p = Find(s, w->parent)) {
    auto& c = p->children;
    c.erase(std::remove(c.begin(), c.end(), w->hwnd), c.end());
  }
}

// Places a window among its siblings: HWND_TOP, HWND_BOTTOM or after a sibling.
void LinkAfter(CState& s, CWindow* w, HWND after) {
  CWindow* p = Find(s, w->parent);
  if (!p) return;
  auto& c = p->children;
  // Removed first, so that a window already in the list is not entered twice. The front of the
  // list is the top of the stacking order.
  c.erase(std::remove(c.begin(), c.end(), w->hwnd), c.end());
  if (after == HWND_TOP || after == HWND_TOPMOST) {
    c.insert(c.begin(), w->hwnd);
  } else if (after == HWND_BOTTOM) {
    c.push_back(w->hwnd);
  } else if (after == HWND_NOTOPMOST) {
    // Lands just above the first sibling that is not topmost, thus below the leading topmost ones;
    // with no such sibling it goes to the end.
    auto it = std::find_if(c.begin(), c.end(), [&](HWND h) {
      CWindow* o = Find(s, h);
      return o && !(o->exStyle & WS_EX_TOPMOST);
    });
    c.insert(it, w->hwnd);
  } else {
    auto it = std::find(c.begin(), c.end(), after);
    // With siblings a, b, c and after = a, the result is a, w, b, c. An unknown sibling puts the
    // window at the bottom.
    c.insert(it == c.end() ? c.end() : it + 1, w->hwnd);
  }
}

// Callers in this file leave the lock's scope before sending. The window procedure can run any
// code, including calls that take the lock or destroy the window, so what was read before a send
// may be stale after it.
LRESULT Send(HWND hwnd, UINT msg, WPARAM wp = 0, LPARAM lp = 0) { return SendMessageW(hwnd, msg, wp, lp); }

// WM_PARENTNOTIFY climbs while the window is a child that did not opt out.
void NotifyParents(HWND hwnd, UINT event) {
  for (;;) {
    HWND parent;
    WPARAM wp;
    {
      // Each step looks the window up afresh, since the parent notified before may have destroyed
      // part of the chain. The climb ends at a window that is gone, is no child or opted out, and
      // below the desktop.
      CState& s = State();
      std::lock_guard lock(s.lock);
      CWindow* w = Find(s, hwnd);
      if (!w || !(w->style & WS_CHILD) || (w->exStyle & WS_EX_NOPARENTNOTIFY)) return;
      parent = w->parent;
      wp = MAKEWPARAM(static_cast<WORD>(event), static_cast<WORD>(w->id));
      if (parent == s.desktop) return;
    }
    Send(parent, WM_PARENTNOTIFY, wp, reinterpret_cast<LPARAM>(hwnd));
    hwnd = parent;
  }
}

// Sends WM_DESTROY to the parent before its children, the reverse of FreeWindow. It works on a
// copy of the child list because handlers may create or destroy children meanwhile, hence the
// IsWindow test as well.
void SendDestroy(HWND hwnd) {
  Send(hwnd, WM_DESTROY);
  std::vector<HWND> children;
  {
    CState& s = State();
    std::lock_guard lock(s.lock);
    if (CWindow* w = Find(s, hwnd)) children = w->children;
  }
  for (HWND c : children)
    if (IsWindow(c)) SendDestroy(c);
}

// Children first, then the window: each gets WM_NCDESTROY and leaves the table.
void FreeWindow(HWND hwnd) {
  std::vector<HWND> children;
  {
    CState& s = State();
    std::lock_guard lock(s.lock);
    if (CWindow* w = Find(s, hwnd)) children = w->children;
  }
  for (HWND c : children) FreeWindow(c);
  WindowHiddenOrGone(hwnd, true);
  // Sent while the window is still in the table, so its procedure can still use the handle, for
  // example to read its window data.
  Send(hwnd, WM_NCDESTROY);
  if (auto* display = Display()) display->WindowGone(hwnd);
  ForgetWindowPainting(hwnd);
  ForgetWindowMenus(hwnd);
  CState& s = State();
  std::lock_guard lock(s.lock);
  // Looked up again because the procedure has just run and may have removed the window.
  CWindow* w = Find(s, hwnd);
  if (!w) return;
  KillWindowTimersLocked(s, w);
  Unlink(s, w);
  // Balances the increment in CreateWindowExW; UnregisterClassW refuses a class while this count
  // is above zero.
  w->cls->windows--;
  // Windows that were owned by this one must not keep its handle, or GetParent and GetAncestor
  // would follow an owner that is gone.
  for (auto& [key, other] : s.windows)
    if (other->owner == hwnd) other->owner = nullptr;
  s.windows.erase(reinterpret_cast<std::uintptr_t>(hwnd));
}

}  // namespace

namespace platform::ui::detail {

std::shared_ptr<CWindowClass> FindClassLocked(CState& s, LPCWSTR name) { return FindClass(s, name); }

std::wstring LowerName(std::wstring_view name) { return Lower(name); }

// Removes a thread's windows without sending them any message. The caller holds the lock.
void DropThreadWindowsLocked(CState& s, DWORD threadId) {
  std::vector<HWND> gone;
  for (auto& [key, w] : s.windows)
    if (w->threadId == threadId && w->hwnd != s.desktop) gone.push_back(w->hwnd);
  // The handles are collected first and erased last: erasing inside the first loop would
  // invalidate its iterator, and unlinking needs the parents still in the table. A parent that
  // belongs to another thread loses the child from its list.
  for (HWND h : gone) {
    if (CWindow* w = Find(s, h)) {
      Unlink(s, w);
      w->cls->windows--;
    }
  }
  for (HWND h : gone) s.windows.erase(reinterpret_cast<std::uintptr_t>(h));
}

}  // namespace platform::ui::detail

ATOM RegisterClassExW(const WNDCLASSEXW* wc) {
  if (!wc || wc->cbSize != sizeof(WNDCLASSEXW) || !wc->lpszClassName || !wc->lpfnWndProc ||
      wc->cbWndExtra < 0 || wc->cbClsExtra < 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  CState& s = State();
  std::lock_guard lock(s.lock);
  // Checked under the same lock that adds the class, so two threads cannot both register one name.
  if (FindClass(s, wc->lpszClassName)) {
    SetLastError(ERROR_CLASS_ALREADY_EXISTS);
    return 0;
  }
  auto c = std::make_shared<CWindowClass>();
  c->name = IS_INTRESOURCE(wc->lpszClassName) ? L"" : wc->lpszClassName;
  c->atom = s.nextAtom++;
  c->style = wc->style;
  c->proc = wc->lpfnWndProc;
  c->clsExtra = wc->cbClsExtra;
  c->wndExtra = wc->cbWndExtra;
  c->instance = wc->hInstance;
  c->icon = wc->hIcon;
  c->iconSmall = wc->hIconSm;
  c->cursor = wc->hCursor;
  c->background = wc->hbrBackground;
  if (wc->lpszMenuName && !IS_INTRESOURCE(wc->lpszMenuName)) c->menuName = wc->lpszMenuName;
  // These bytes belong to the class and are shared by its windows. The negative sizes refused
  // above would become huge in this cast.
  c->extra.assign(static_cast<std::size_t>(wc->cbClsExtra), 0);
  s.classes.push_back(c);
  return c->atom;
}

ATOM RegisterClassW(const WNDCLASSW* wc) {
  if (!wc) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  WNDCLASSEXW ex{sizeof(WNDCLASSEXW), wc->style,         wc->lpfnWndProc,  wc->cbClsExtra,
                 wc->cbWndExtra,      wc->hInstance,     wc->hIcon,        wc->hCursor,
                 wc->hbrBackground,   wc->lpszMenuName,  wc->lpszClassName, nullptr};
  return RegisterClassExW(&ex);
}

BOOL UnregisterClassW(LPCWSTR className, HINSTANCE) {
  CState& s = State();
  std::lock_guard lock(s.lock);
  auto c = FindClass(s, className);
  if (!c) {
    SetLastError(ERROR_CLASS_DOES_NOT_EXIST);
    return FALSE;
  }
  // Live windows still rely on the class, so it stays registered until the last of them is freed.
  if (c->windows > 0) {
    SetLastError(ERROR_CLASS_HAS_WINDOWS);
    return FALSE;
  }
  s.classes.erase(std::remove(s.classes.begin(), s.classes.end(), c), s.classes.end());
  return TRUE;
}

BOOL GetClassInfoExW(HINSTANCE, LPCWSTR className, WNDCLASSEXW* wc) {
  CState& s = State();
  std::lock_guard lock(s.lock);
  auto c = FindClass(s, className);
  if (!c || !wc) {
    SetLastError(ERROR_CLASS_DOES_NOT_EXIST);
    return FALSE;
  }
  *wc = WNDCLASSEXW{sizeof(WNDCLASSEXW), c->style,      c->proc,       c->clsExtra,
                    c->wndExtra,         c->instance,   c->icon,       c->cursor,
                    c->background,       nullptr,       className,     c->iconSmall};
  return c->atom;
}

namespace {

// Reads or (with `value`) writes one class value of a window's class; the value
// before, or 0 with ERROR_INVALID_INDEX.
ULONG_PTR ClassValue(HWND hwnd, int index, std::size_t size, const LONG_PTR* value) {
  CState& s = State();
  std::lock_guard lock(s.lock);
  CWindow* w = FindOrFail(s, hwnd);
  if (!w) return 0;
  // The record is shared, so a write shows in later reads through any window of the class. The
  // procedure is different: windows copy it when created, so a new one reaches just the windows
  // made afterwards.
  CWindowClass& c = *w->cls;
  // Handles pointer and integer members alike: each needs its own kind of cast, chosen at compile
  // time. The old value is taken before the write.
  auto field = [&](auto& slot) -> ULONG_PTR {
    using T = std::remove_reference_t<decltype(slot)>;
    ULONG_PTR old;
    if constexpr (std::is_pointer_v<T>) {
      old = reinterpret_cast<ULONG_PTR>(slot);
      if (value) slot = reinterpret_cast<T>(*value);
    } else {
      old = static_cast<ULONG_PTR>(slot);
      if (value) slot = static_cast<T>(*value);
    }
    return old;
  };
  if (index >= 0) {
    // The whole value must fit. With 8 extra bytes, index 4 works for a 4-byte value (4 + 4 = 8)
    // but fails for an 8-byte one (12).
    if (static_cast<std::size_t>(index) + size > c.extra.size()) {
      SetLastError(ERROR_INVALID_INDEX);
      return 0;
    }
    // Zeroed first, because a 4-byte read fills just part of it. Copying bytes also allows an
    // index that is not aligned.
    ULONG_PTR old = 0;
    std::memcpy(&old, c.extra.data() + index, size);
    if (value) std::memcpy(c.extra.data() + index, value, size);
    return old;
  }
  switch (index) {
    case GCL_STYLE: return field(c.style);
    case GCLP_HBRBACKGROUND: return field(c.background);
    case GCLP_HCURSOR: return field(c.cursor);
    case GCLP_HICON: return field(c.icon);
    case GCLP_HICONSM: return field(c.iconSmall);
    case GCLP_HMODULE: return field(c.instance);
    case GCLP_WNDPROC: return field(c.proc);
    case GCL_CBWNDEXTRA:
    case GCL_CBCLSEXTRA:
    case GCW_ATOM:
    case GCLP_MENUNAME:
      // These can be read but not set; a write falls through to ERROR_INVALID_INDEX. The menu name
      // is returned as a pointer into the class record, so it lasts no longer than that record.
      if (!value) {
        if (index == GCL_CBWNDEXTRA) return static_cast<ULONG_PTR>(c.wndExtra);
        if (index == GCL_CBCLSEXTRA) return static_cast<ULONG_PTR>(c.clsExtra);
        if (index == GCW_ATOM) return c.atom;
        return c.menuName.empty() ? 0 : reinterpret_cast<ULONG_PTR>(c.menuName.c_str());
      }
      break;  // fixed when the class was registered
    default: break;
  }
  SetLastError(ERROR_INVALID_INDEX);
  return 0;
}

}  // namespace

DWORD GetClassLongW(HWND hwnd, int index) {
  return static_cast<DWORD>(ClassValue(hwnd, index, sizeof(DWORD), nullptr));
}

ULONG_PTR GetClassLongPtrW(HWND hwnd, int index) { return ClassValue(hwnd, index, sizeof(ULONG_PTR), nullptr); }

DWORD SetClassLongW(HWND hwnd, int index, LONG value) {
  const LONG_PTR v = value;
  return static_cast<DWORD>(ClassValue(hwnd, index, sizeof(DWORD), &v));
}

ULONG_PTR SetClassLongPtrW(HWND hwnd, int index, LONG_PTR value) {
  return ClassValue(hwnd, index, sizeof(ULONG_PTR), &value);
}

int GetClassNameW(HWND hwnd, LPWSTR buffer, int count) {
  CState& s = State();
  std::lock_guard lock(s.lock);
  CWindow* w = FindOrFail(s, hwnd);
  if (!w || !buffer || count <= 0) return 0;
  // The count includes the terminator: "Button" with a count of 4 gives "But" and returns 3.
  const int n = std::min<int>(static_cast<int>(w->cls->name.size()), count - 1);
  std::copy_n(w->cls->name.begin(), n, buffer);
  buffer[n] = 0;
  return n;
}

// Enters the window into the table under the lock, then runs the creation messages without it. A
// handler may destroy the window at any step, so its existence is checked again along the way and
// the result is null if it has gone.
HWND CreateWindowExW(DWORD exStyle, LPCWSTR className, LPCWSTR windowName, DWORD style, int x, int y,
                     int width, int height, HWND parent, HMENU menu, HINSTANCE instance, LPVOID param) {
  CQueue& queue = CurrentQueue();
  HWND hwnd;
  // CREATESTRUCTW lists height before width and y before x, so the order here is deliberate.
  CREATESTRUCTW cs{param, instance, menu, parent, height, width, y, x,
                   static_cast<LONG>(style), windowName, className, exStyle};
  bool sizable;
  {
    CState& s = State();
    std::lock_guard lock(s.lock);
    auto cls = FindClass(s, className);
    if (!cls) {
      SetLastError(ERROR_CANNOT_FIND_WND_CLASS);
      return nullptr;
    }
    CWindow* parentWindow = nullptr;
    if (parent) {
      parentWindow = Find(s, parent);
      if (!parentWindow) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return nullptr;
      }
    }
    if ((style & WS_CHILD) && !parentWindow) {
      SetLastError(ERROR_TLW_WITH_WSCHILD);
      return nullptr;
    }
    auto w = std::make_unique<CWindow>();
    w->hwnd = hwnd = reinterpret_cast<HWND>(s.nextHandle);
    s.nextHandle += 4;
    w->cls = cls;
    w->proc = cls->proc;
    w->instance = instance;
    w->threadId = queue.threadId;
    w->extra.assign(static_cast<std::size_t>(cls->wndExtra), 0);
    w->exStyle = exStyle;
    // The window starts hidden even if WS_VISIBLE was asked for; otherwise the ShowWindow at the
    // end would find it shown already and send nothing. The CREATESTRUCTW still carries the
    // requested bit.
    w->style = style & ~WS_VISIBLE;
    if (style & WS_CHILD) {
      w->parent = parent;
      // For a child window the menu argument carries the control's id, the one GetDlgItem searches
      // for.
      w->id = reinterpret_cast<LONG_PTR>(menu);
    } else {
      // A top-level window's "parent" is its owner: the owner's top-level window.
      w->parent = s.desktop;
      CWindow* o = parentWindow;
      while (o && (o->style & WS_CHILD)) o = Find(s, o->parent);
      w->owner = (o && o->hwnd != s.desktop) ? o->hwnd : nullptr;
      w->menu = menu;
      // Neither child nor pop-up means overlapped, and such a window gets a caption even if the
      // caller did not ask for one.
      if (!(style & WS_POPUP)) w->style |= WS_CLIPSIBLINGS | WS_CAPTION;
      if ((w->style & WS_CAPTION) == WS_CAPTION || (w->style & WS_THICKFRAME) ||
          (exStyle & WS_EX_DLGMODALFRAME))
        w->exStyle |= WS_EX_WINDOWEDGE;
    }
    if (x == CW_USEDEFAULT) x = y = 0;
    // A default width replaces the height as well. On a 1920 by 1080 desktop a top-level window
    // becomes 1440 by 810, and a child becomes empty.
    if (width == CW_USEDEFAULT) {
      const SIZE d = DesktopSize();
      width = (style & WS_CHILD) ? 0 : d.cx * 3 / 4;
      height = (style & WS_CHILD) ? 0 : d.cy * 3 / 4;
    }
    // Written back so that the procedure sees the resolved numbers and styles instead of
    // CW_USEDEFAULT and the caller's raw flags.
    cs.x = x;
    cs.y = y;
    cs.cx = width;
    cs.cy = height;
    cs.style = static_cast<LONG>(w->style | (style & WS_VISIBLE));
    cs.dwExStyle = w->exStyle;
    w->window = w->client = RECT{x, y, x + width, y + height};
    sizable = (w->style & WS_THICKFRAME) || !(w->style & (WS_POPUP | WS_CHILD));
    cls->windows++;
    // Taken before the record moves into the table, because LinkAfter below still needs it.
    CWindow* raw = w.get();
    s.windows.emplace(reinterpret_cast<std::uintptr_t>(hwnd), std::move(w));
    // This thread owns a window now, so it pumps messages from here on.
    platform::MarkWindowThread();
    // Children join at the bottom (so they enumerate in creation order, which is
    // the dialogs' tab order); top-level windows come to the top.
    LinkAfter(s, raw, (style & WS_CHILD) ? HWND_BOTTOM : HWND_TOP);
  }

  if (sizable) {
    MINMAXINFO mmi{};
    const SIZE d = DesktopSize();
    mmi.ptMaxSize = POINT{d.cx, d.cy};
    mmi.ptMaxTrackSize = POINT{d.cx + 2 * GetSystemMetrics(SM_CXFRAME), d.cy + 2 * GetSystemMetrics(SM_CYFRAME)};
    Send(hwnd, WM_GETMINMAXINFO, 0, reinterpret_cast<LPARAM>(&mmi));
  }
  if (!Send(hwnd, WM_NCCREATE, 0, reinterpret_cast<LPARAM>(&cs))) {
    // Freed directly instead of through DestroyWindow: a window that refused WM_NCCREATE gets
    // WM_NCDESTROY but no WM_DESTROY. The error is set afterwards, since messages sent while
    // freeing could change it.
    if (IsWindow(hwnd)) FreeWindow(hwnd);
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  if (!IsWindow(hwnd)) return nullptr;
  // Goes out as the window's rectangle and comes back as its client area, still in the parent's
  // coordinates.
  RECT rc{cs.x, cs.y, cs.x + cs.cx, cs.y + cs.cy};
  Send(hwnd, WM_NCCALCSIZE, FALSE, reinterpret_cast<LPARAM>(&rc));
  {
    CState& s = State();
    std::lock_guard lock(s.lock);
    if (CWindow* w = Find(s, hwnd)) w->client = rc;
  }
  if (Send(hwnd, WM_CREATE, 0, reinterpret_cast<LPARAM>(&cs)) == -1) {
    // The window is not yet marked as announced, so this destruction sends the parent no
    // WM_PARENTNOTIFY.
    if (IsWindow(hwnd)) DestroyWindow(hwnd);
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  if (!IsWindow(hwnd)) return nullptr;
  // Child and pop-up windows hear their size and place now; an overlapped window
  // when it is first shown (or moved before that).
  const bool overlapped = !(style & (WS_CHILD | WS_POPUP));
  if (!overlapped) {
    Send(hwnd, WM_SIZE, SIZE_RESTORED, MAKELPARAM(static_cast<WORD>(rc.right - rc.left), static_cast<WORD>(rc.bottom - rc.top)));
    Send(hwnd, WM_MOVE, 0, MAKELPARAM(static_cast<WORD>(rc.left), static_cast<WORD>(rc.top)));
  }
  {
    CState& s = State();
    std::lock_guard lock(s.lock);
    if (CWindow* w = Find(s, hwnd)) {
      // Set before the parents are notified, so that if a parent destroys the child in that very
      // handler, it also hears of the child's end.
      w->announced = true;
      w->sizeMovePending = overlapped;
    }
  }
  NotifyParents(hwnd, WM_CREATE);
  if (!IsWindow(hwnd)) return nullptr;
  if (style & WS_VISIBLE) ShowWindow(hwnd, SW_SHOW);
  return IsWindow(hwnd) ? hwnd : nullptr;
}

// Runs in a fixed order: notify the parents, hide, destroy owned windows, send WM_DESTROY down the
// tree, then free it from the leaves up. Windows of other threads are refused with
// ERROR_ACCESS_DENIED.
BOOL DestroyWindow(HWND hwnd) {
  CQueue& queue = CurrentQueue();
  bool child;
  bool visible;
  bool announced;
  {
    CState& s = State();
    std::lock_guard lock(s.lock);
    CWindow* w = FindOrFail(s, hwnd);
    if (!w) return FALSE;
    if (w->threadId != queue.threadId) {
      SetLastError(ERROR_ACCESS_DENIED);
      return FALSE;
    }
    // A handler may call DestroyWindow again for the same window while it is being destroyed; this
    // returns at once instead of starting the sequence a second time.
    if (w->destroying) return TRUE;
    w->destroying = true;
    child = (w->style & WS_CHILD) != 0;
    visible = (w->style & WS_VISIBLE) != 0;
    announced = w->announced;
  }
  // Parents hear of a child's end only if they heard of its creation.
  if (child && announced) NotifyParents(hwnd, WM_DESTROY);
  if (visible && IsWindow(hwnd)) {
    // Only child windows hear WM_SHOWWINDOW on the way out.
    if (child)
      ShowWindow(hwnd, SW_HIDE);
    else
      SetWindowPos(hwnd, nullptr, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE | SWP_HIDEWINDOW);
  }
  if (!IsWindow(hwnd)) return TRUE;
  if (!child) {
    // Collected before destroying, because each destruction changes the table being walked. One of
    // them may take others in the list along, hence the IsWindow test.
    std::vector<HWND> owned;
    {
      CState& s = State();
      std::lock_guard lock(s.lock);
      for (auto& [key, w] : s.windows)
        if (w->owner == hwnd) owned.push_back(w->hwnd);
    }
    for (HWND o : owned)
      if (IsWindow(o)) DestroyWindow(o);
  }
  WindowHiddenOrGone(hwnd, true);
  // WM_DESTROY goes through the tree before any of it is freed here, so a parent can still reach
  // its children while handling the message.
  SendDestroy(hwnd);
  if (IsWindow(hwnd)) FreeWindow(hwnd);
  return TRUE;
}

BOOL IsWindow(HWND hwnd) {
  CState& s = State();
  std::lock_guard lock(s.lock);
  return Find(s, hwnd) != nullptr && hwnd != s.desktop;
}

// Climbs through WS_CHILD windows and stops at the first that is not one, so an owned pop-up is
// not a child of its owner. A window is not its own child.
BOOL IsChild(HWND parent, HWND hwnd) {
  CState& s = State();
  std::lock_guard lock(s.lock);
  CWindow* w = Find(s, hwnd);
  while (w && (w->style & WS_CHILD)) {
    if (w->parent == parent) return TRUE;
    w = Find(s, w->parent);
  }
  return FALSE;
}

BOOL IsWindowVisible(HWND hwnd) {
  CState& s = State();
  std::lock_guard lock(s.lock);
  CWindow* w = Find(s, hwnd);
  return w && Visible(s, w);
}

BOOL IsWindowEnabled(HWND hwnd) {
  CState& s = State();
  std::lock_guard lock(s.lock);
  CWindow* w = FindOrFail(s, hwnd);
  return w && !(w->style & WS_DISABLED);
}

// Returns whether the window was disabled before, not whether the call succeeded. Asking for the
// state it already has sends nothing.
BOOL EnableWindow(HWND hwnd, BOOL enable) {
  bool wasDisabled;
  {
    CState& s = State();
    std::lock_guard lock(s.lock);
    CWindow* w = FindOrFail(s, hwnd);
    if (!w) return FALSE;
    wasDisabled = (w->style & WS_DISABLED) != 0;
    if (enable && wasDisabled) w->style &= ~WS_DISABLED;
  }
  if (enable && wasDisabled) {
    Send(hwnd, WM_ENABLE, TRUE);
  } else if (!enable && !wasDisabled) {
    // Sent while the window is still enabled. The style bit follows, then the focus is dropped,
    // and WM_ENABLE comes last, when the new state is in place.
    Send(hwnd, WM_CANCELMODE);
    {
      CState& s = State();
      std::lock_guard lock(s.lock);
      if (CWindow* w = Find(s, hwnd)) w->style |= WS_DISABLED;
    }
    if (GetFocus() == hwnd) SetFocus(nullptr);
    Send(hwnd, WM_ENABLE, FALSE);
  }
  return wasDisabled ? TRUE : FALSE;
}

// A pop-up answers with its owner. An overlapped window gives null even when it has an owner,
// which GetWindow with GW_OWNER still reports.
HWND GetParent(HWND hwnd) {
  CState& s = State();
  std::lock_guard lock(s.lock);
  CWindow* w = FindOrFail(s, hwnd);
  if (!w) return nullptr;
  if (w->style & WS_CHILD) return w->parent;
  if (w->style & WS_POPUP) return w->owner;
  return nullptr;
}

HWND GetAncestor(HWND hwnd, UINT flags) {
  CState& s = State();
  std::lock_guard lock(s.lock);
  CWindow* w = FindOrFail(s, hwnd);
  if (!w) return nullptr;
  if (flags == GA_PARENT) return w->parent;
  while (w->parent != s.desktop) w = Find(s, w->parent);
  if (flags == GA_ROOTOWNER)
    while (w->owner) w = Find(s, w->owner);
  return w->hwnd;
}

HWND SetParent(HWND child, HWND newParent) {
  HWND old = nullptr;
  HWND desktop = nullptr;
  {
    CState& s = State();
    std::lock_guard lock(s.lock);
    CWindow* w = FindOrFail(s, child);
    if (!w) return nullptr;
    CWindow* p = newParent ? Find(s, newParent) : Find(s, s.desktop);
    if (!p) {
      SetLastError(ERROR_INVALID_WINDOW_HANDLE);
      return nullptr;
    }
    // Climbs from the new parent to the root. Meeting the window itself means it would become its
    // own ancestor, and the loops that follow parents would then not end. This also refuses a
    // window as its own parent.
    for (CWindow* up = p; up; up = Find(s, up->parent))
      if (up == w) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
      }
    old = w->parent;
    Unlink(s, w);
    w->parent = p->hwnd;
    LinkAfter(s, w, HWND_TOP);
    desktop = s.desktop;
  }
  // A top-level window that becomes a child leaves the display and is drawn in
  // its parent; a child that becomes top-level gets a window of its own there.
  // (The styles stay as they are, as Windows leaves WS_CHILD and WS_POPUP to
  // the caller.)
  const HWND now = newParent ? newParent : desktop;
  if ((old == desktop) != (now == desktop)) {
    if (auto* display = Display()) {
      if (old == desktop)
        display->WindowGone(child);
      else
        display->WindowChanged(child);
    }
  }
  if (old != now) {
    // The old parent repaints because the area the child covered is now exposed; the desktop is
    // left out.
    if (old && old != desktop) InvalidateRect(old, nullptr, TRUE);
    RedrawWindow(child, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_FRAME | RDW_ALLCHILDREN);
  }
  return old;
}

HWND GetWindow(HWND hwnd, UINT relation) {
  CState& s = State();
  std::lock_guard lock(s.lock);
  CWindow* w = Find(s, hwnd);
  if (!w) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return nullptr;
  }
  // The child list runs from top to bottom, so its front is the topmost child.
  if (relation == GW_CHILD) return w->children.empty() ? nullptr : w->children.front();
  if (relation == GW_OWNER) return w->owner;
  CWindow* p = Find(s, w->parent);
  if (!p) return nullptr;
  const auto& c = p->children;
  auto it = std::find(c.begin(), c.end(), hwnd);
  switch (relation) {
    case GW_HWNDFIRST: return c.front();
    case GW_HWNDLAST: return c.back();
    case GW_HWNDNEXT: return (it == c.end() || it + 1 == c.end()) ? nullptr : *(it + 1);
    case GW_HWNDPREV: return (it == c.begin() || it == c.end()) ? nullptr : *(it - 1);
    default: SetLastError(ERROR_INVALID_PARAMETER); return nullptr;
  }
}

HWND GetTopWindow(HWND hwnd) { return GetWindow(hwnd ? hwnd : GetDesktopWindow(), GW_CHILD); }

HWND GetDesktopWindow() { return State().desktop; }

DWORD GetWindowThreadProcessId(HWND hwnd, LPDWORD processId) {
  CState& s = State();
  std::lock_guard lock(s.lock);
  CWindow* w = FindOrFail(s, hwnd);
  if (!w) return 0;
  if (processId) *processId = static_cast<DWORD>(getpid());
  return w->threadId;
}

int GetDlgCtrlID(HWND hwnd) { return static_cast<int>(GetWindowLongPtrW(hwnd, GWLP_ID)); }

// Searches direct children alone, not deeper ones. If several share the id, the topmost in the
// stacking order is returned.
HWND GetDlgItem(HWND dialog, int id) {
  CState& s = State();
  std::lock_guard lock(s.lock);
  CWindow* w = FindOrFail(s, dialog);
  if (!w) return nullptr;
  for (HWND c : w->children)
    if (CWindow* cw = Find(s, c); cw && cw->id == id) return c;
  SetLastError(ERROR_CONTROL_ID_NOT_FOUND);
  return nullptr;
}

LONG_PTR GetWindowLongPtrW(HWND hwnd, int index) {
  CState& s = State();
  std::lock_guard lock(s.lock);
  CWindow* w = FindOrFail(s, hwnd);
  if (!w) return 0;
  switch (index) {
    case GWLP_WNDPROC: return reinterpret_cast<LONG_PTR>(w->proc);
    case GWLP_HINSTANCE: return reinterpret_cast<LONG_PTR>(w->instance);
    case GWLP_HWNDPARENT: return reinterpret_cast<LONG_PTR>((w->style & WS_CHILD) ? w->parent : w->owner);
    case GWLP_ID: return w->id;
    // Going through LONG extends the sign: a style with WS_POPUP, the top bit, comes back as a
    // negative LONG_PTR where that type has 64 bits.
    case GWL_STYLE: return static_cast<LONG>(w->style);
    case GWL_EXSTYLE: return static_cast<LONG>(w->exStyle);
    case GWLP_USERDATA: return w->userData;
    default: break;
  }
  // A negative index that matched no case must be refused before the cast makes it huge. With 16
  // extra bytes, an 8-byte value fits at index 8 but not at 9.
  if (index < 0 || static_cast<std::size_t>(index) + sizeof(LONG_PTR) > w->extra.size()) {
    SetLastError(ERROR_INVALID_INDEX);
    return 0;
  }
  LONG_PTR v;
  std::memcpy(&v, w->extra.data() + index, sizeof v);
  return v;
}

LONG_PTR SetWindowLongPtrW(HWND hwnd, int index, LONG_PTR value) {
  if (index == GWL_STYLE || index == GWL_EXSTYLE) {
    STYLESTRUCT ss{};
    {
      CState& s = State();
      std::lock_guard lock(s.lock);
      CWindow* w = FindOrFail(s, hwnd);
      if (!w) return 0;
      ss.styleOld = index == GWL_STYLE ? w->style : w->exStyle;
    }
    ss.styleNew = static_cast<DWORD>(value);
    // The procedure gets a pointer to the structure and may change styleNew; whatever it leaves
    // there is stored. The lock is released for this, so the window is looked up again afterwards.
    Send(hwnd, WM_STYLECHANGING, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(&ss));
    {
      CState& s = State();
      std::lock_guard lock(s.lock);
      CWindow* w = Find(s, hwnd);
      if (!w) return 0;
      (index == GWL_STYLE ? w->style : w->exStyle) = ss.styleNew;
    }
    Send(hwnd, WM_STYLECHANGED, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(&ss));
    return static_cast<LONG>(ss.styleOld);
  }
  CState& s = State();
  std::lock_guard lock(s.lock);
  CWindow* w = FindOrFail(s, hwnd);
  if (!w) return 0;
  LONG_PTR old;
  switch (index) {
    case GWLP_WNDPROC:
      // A window must keep a procedure, so null is refused and the old one stays in place.
      if (!value) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
      }
      old = reinterpret_cast<LONG_PTR>(w->proc);
      w->proc = reinterpret_cast<WNDPROC>(value);
      return old;
    case GWLP_HINSTANCE:
      old = reinterpret_cast<LONG_PTR>(w->instance);
      w->instance = reinterpret_cast<HINSTANCE>(value);
      return old;
    case GWLP_HWNDPARENT:
      // A child has a parent, not an owner, and this index does not change it; SetParent does,
      // because the child lists must change too.
      if (w->style & WS_CHILD) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
      }
      old = reinterpret_cast<LONG_PTR>(w->owner);
      w->owner = reinterpret_cast<HWND>(value);
      return old;
    case GWLP_ID: old = w->id; w->id = value; return old;
    case GWLP_USERDATA: old = w->userData; w->userData = value; return old;
    default: break;
  }
  if (index < 0 || static_cast<std::size_t>(index) + sizeof(LONG_PTR) > w->extra.size()) {
    SetLastError(ERROR_INVALID_INDEX);
    return 0;
  }
  std::memcpy(&old, w->extra.data() + index, sizeof old);
  std::memcpy(w->extra.data() + index, &value, sizeof value);
  return old;
}

LONG GetWindowLongW(HWND hwnd, int index) { return static_cast<LONG>(GetWindowLongPtrW(hwnd, index)); }
// Style bits are widened as unsigned, while other values keep their sign, so -1 stored as user
// data stays -1.
LONG SetWindowLongW(HWND hwnd, int index, LONG value) {
  return static_cast<LONG>(SetWindowLongPtrW(hwnd, index, index == GWL_STYLE || index == GWL_EXSTYLE
                                                              ? static_cast<LONG_PTR>(static_cast<DWORD>(value))
                                                              : value));
}

BOOL SetPropW(HWND hwnd, LPCWSTR name, HANDLE data) {
  if (!name) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  CState& s = State();
  std::lock_guard lock(s.lock);
  CWindow* w = FindOrFail(s, hwnd);
  if (!w) return FALSE;
  // An existing property of the same name is overwritten, and its old handle is neither returned
  // nor freed.
  w->props[PropKey(name)] = data;
  return TRUE;
}

HANDLE GetPropW(HWND hwnd, LPCWSTR name) {
  if (!name) return nullptr;
  CState& s = State();
  std::lock_guard lock(s.lock);
  CWindow* w = FindOrFail(s, hwnd);
  if (!w) return nullptr;
  auto it = w->props.find(PropKey(name));
  return it == w->props.end() ? nullptr : it->second;
}

HANDLE RemovePropW(HWND hwnd, LPCWSTR name) {
  if (!name) return nullptr;
  CState& s = State();
  std::lock_guard lock(s.lock);
  CWindow* w = FindOrFail(s, hwnd);
  if (!w) return nullptr;
  auto it = w->props.find(PropKey(name));
  if (it == w->props.end()) return nullptr;
  // Read before the erase, which invalidates the iterator; the handle goes back to the caller.
  HANDLE h = it->second;
  w->props.erase(it);
  return h;
}

// Text: a window of the calling thread is asked with WM_GETTEXT/WM_SETTEXT (its
// procedure may keep its own); another thread's window answers from the text the
// layer keeps, so a caller never blocks on a busy thread for it.
int GetWindowTextW(HWND hwnd, LPWSTR buffer, int count) {
  if (!buffer || count <= 0) return 0;
  const DWORD me = CurrentQueue().threadId;
  {
    CState& s = State();
    std::lock_guard lock(s.lock);
    CWindow* w = FindOrFail(s, hwnd);
    if (!w) {
      // A caller that ignores the return value still finds an empty string and not old buffer
      // contents.
      buffer[0] = 0;
      return 0;
    }
    if (w->threadId != me) {
      // One place is kept for the terminator: a text of 10 characters with a count of 5 copies 4
      // and returns 4.
      const int n = std::min<int>(static_cast<int>(w->text.size()), count - 1);
      std::copy_n(w->text.begin(), n, buffer);
      buffer[n] = 0;
      return n;
    }
  }
  return static_cast<int>(Send(hwnd, WM_GETTEXT, static_cast<WPARAM>(count), reinterpret_cast<LPARAM>(buffer)));
}

int GetWindowTextLengthW(HWND hwnd) {
  const DWORD me = CurrentQueue().threadId;
  {
    CState& s = State();
    std::lock_guard lock(s.lock);
    CWindow* w = FindOrFail(s, hwnd);
    if (!w) return 0;
    if (w->threadId != me) return static_cast<int>(w->text.size());
  }
  return static_cast<int>(Send(hwnd, WM_GETTEXTLENGTH));
}

BOOL SetWindowTextW(HWND hwnd, LPCWSTR text) {
  if (!IsWindow(hwnd)) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return FALSE;
  }
  const BOOL set = Send(hwnd, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text)) ? TRUE : FALSE;
  // The display is told after the procedure has handled WM_SETTEXT, whether or not it accepted the
  // text.
  if (auto* display = Display()) display->WindowChanged(hwnd);
  return set;
}
