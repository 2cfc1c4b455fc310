/*
 * Wraps Win32 calls for windows and dialogs; apart from the keyboard hook, the helpers keep no
 * state between calls. The font helpers read a font's description, change it and create a new
 * font, while measuring and capturing borrow a device context and give it back. For the hook,
 * InstallDialogHook and RemoveDialogHook keep the table in Dialogs() and g_hook in step, and
 * DialogHookProc looks up that table when the thread takes a key message from its queue.
 */
#include "controls/window-utils.h"

#include <map>

#include "platform/base/system.h"
#include "platform/ui/commctrl/commctrl.h"
#include "platform/ui/dialog/dialogs.h"
#include "platform/ui/gdi/wingdi.h"
#include "platform/ui/user/menus.h"

namespace ob_ctl {

namespace {

// Flat scroll bars: the list view draws its own, so the bit only needs to be kept.
constexpr DWORD kLvsExFlatSb = 0x100;

bool CopyFont(HFONT font, LOGFONTW& lf) {
  return font && ::GetObjectW(font, sizeof lf, &lf) == static_cast<int>(sizeof lf);
}

// Edges at 10 and 60 with growth 7 and offset 3 become 13 and 70: the near edge moves by 3 and the
// size grows by 7.
void ChangePlacement(HWND window, bool horizontal, int growth, int offset, bool keepHidden) {
  WINDOWPLACEMENT wp{};
  wp.length = sizeof wp;
  if (!::GetWindowPlacement(window, &wp)) return;
  RECT& r = wp.rcNormalPosition;
  if (horizontal) {
    r.left += offset;
    r.right += offset + growth;
  } else {
    r.top += offset;
    r.bottom += offset + growth;
  }
  // GetWindowPlacement reports a command such as SW_SHOWNORMAL even for a hidden window, and
  // SetWindowPlacement would apply it and show the window.
  if (keepHidden && !::IsWindowVisible(window)) wp.showCmd = SW_HIDE;
  ::SetWindowPlacement(window, &wp);
}

bool MeasureText(const std::wstring& text, HWND window, SIZE& size) {
  HDC dc = ::GetDC(window);
  if (!dc) return false;
  // A DC from GetDC does not normally have the window's font selected, so it is selected here; the
  // old object goes back before the DC is released.
  HGDIOBJ old = ::SelectObject(dc, reinterpret_cast<HGDIOBJ>(::SendMessageW(window, WM_GETFONT, 0, 0)));
  const BOOL ok = ::GetTextExtentPoint32W(dc, text.c_str(), static_cast<int>(text.size()), &size);
  ::SelectObject(dc, old);
  ::ReleaseDC(window, dc);
  return ok != FALSE;
}

// The registered modeless dialogs, by window handle, and the one hook.
std::map<HWND, HACCEL>& Dialogs() {
  static std::map<HWND, HACCEL> dialogs;
  return dialogs;
}
HHOOK g_hook = nullptr;

bool RouteDialogMessage(HWND dialog, MSG* msg, HACCEL accelerators) {
  bool handled = false;
  // Accelerators are tried before dialog navigation; a hidden dialog gets navigation alone.
  if (::IsWindow(dialog) && ::IsWindowVisible(dialog) && accelerators &&
      ::TranslateAcceleratorW(dialog, accelerators, msg))
    handled = true;
  else if (::IsWindow(dialog) && ::IsDialogMessageW(dialog, msg))
    handled = true;
  // The message loop receives this structure after the hook. Emptied, it is WM_NULL, so the key is
  // not handled a second time.
  if (handled) *msg = MSG{};
  return handled;
}

LRESULT CALLBACK DialogHookProc(int code, WPARAM wParam, LPARAM lParam) {
  auto* msg = reinterpret_cast<MSG*>(lParam);
  // PM_REMOVE limits this to keys really taken from the queue; a message that is just peeked at
  // would come by again and be handled twice.
  if (code >= 0 && wParam == PM_REMOVE && msg && msg->message >= WM_KEYDOWN && msg->message <= 0x108) {
    HWND front = ::GetForegroundWindow();
    const auto style = static_cast<DWORD>(::GetWindowLongW(front, GWL_STYLE));
    auto& dialogs = Dialogs();
    if (style & DS_MODALFRAME) {
      // A modal-frame window in front takes the keys alone, when it is registered.
      if (auto it = dialogs.find(front); it != dialogs.end()) RouteDialogMessage(it->first, msg, it->second);
    } else {
      // A copy: a routed key may close a dialog and so unregister it.
      const std::map<HWND, HACCEL> now = dialogs;
      for (const auto& [dialog, table] : now)
        if (RouteDialogMessage(dialog, msg, table)) break;
    }
  }
  return ::CallNextHookEx(g_hook, code, wParam, lParam);
}

}  // namespace

HFONT CreateSkinFont(HFONT font, int weight, int pointSize, const wchar_t* face) {
  LOGFONTW lf{};
  if (!CopyFont(font, lf)) return nullptr;
  lf.lfWeight = weight;
  if (face && *face) {
    std::size_t i = 0;
    // Copies at most LF_FACESIZE - 1 characters, which leaves room for the terminator.
    for (; face[i] && i + 1 < LF_FACESIZE; ++i) lf.lfFaceName[i] = face[i];
    lf.lfFaceName[i] = L'\0';
  }
  if (pointSize != 0) {
    HDC screen = ::GetDC(nullptr);
    const int dpi = ::GetDeviceCaps(screen, LOGPIXELSY);
    ::ReleaseDC(nullptr, screen);
    // A negative height asks for the character height rather than the cell height. At 96 dpi, 8
    // points give 8 * 96 / 72 = 10, and so -10.
    lf.lfHeight = -(pointSize * dpi / 72);
  }
  return ::CreateFontIndirectW(&lf);
}

HFONT CreateUnderlinedFont(HFONT font, bool underline) {
  LOGFONTW lf{};
  if (!CopyFont(font, lf)) return nullptr;
  lf.lfUnderline = underline ? 1 : 0;
  return ::CreateFontIndirectW(&lf);
}

void SetFontToChildren(HWND window, HFONT font) {
  if (!font) font = reinterpret_cast<HFONT>(::SendMessageW(::GetParent(window), WM_GETFONT, 0, 0));
  const auto wp = reinterpret_cast<WPARAM>(font);
  ::SendMessageW(window, WM_SETFONT, wp, TRUE);
  for (HWND child = ::GetWindow(window, GW_CHILD); child; child = ::GetWindow(child, GW_HWNDNEXT))
    ::SendMessageW(child, WM_SETFONT, wp, TRUE);
}

void SetVisibleAndRedraw(HWND window, bool visible) {
  const auto style = static_cast<DWORD>(::GetWindowLongW(window, GWL_STYLE));
  ::SetWindowLongW(window, GWL_STYLE, static_cast<LONG>(visible ? style | WS_VISIBLE : style & ~WS_VISIBLE));
  // For a child window the normal rectangle is in the parent's client coordinates, which is what
  // RedrawWindow on the parent expects.
  WINDOWPLACEMENT wp{};
  wp.length = sizeof wp;
  if (::GetWindowPlacement(window, &wp))
    ::RedrawWindow(::GetParent(window), &wp.rcNormalPosition, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_UPDATENOW);
}

void EnableDlgItems(HWND dialog, const int* ids, const int& count, bool enable) {
  for (int i = 0; i < count; ++i) ::EnableWindow(::GetDlgItem(dialog, ids[i]), enable);
}

void EnableSystemClose(HWND window, bool enable) {
  // Only a window with a window menu has one (the layer would make one for any).
  if (!(static_cast<DWORD>(::GetWindowLongW(window, GWL_STYLE)) & WS_SYSMENU)) return;
  // FALSE gives the window's own copy of the menu, which can be changed; TRUE would reset it.
  HMENU menu = ::GetSystemMenu(window, FALSE);
  if (!menu) return;
  ::EnableMenuItem(menu, static_cast<UINT>(SC_CLOSE), MF_BYCOMMAND | (enable ? MF_ENABLED : MF_DISABLED));
}

void ShiftWindowPlacement(HWND window, int growth, int offset, bool keepHidden) {
  ChangePlacement(window, true, growth, offset, keepHidden);
}

void OffsetWindowPlacement(HWND window, int growth, int offset, bool keepHidden) {
  ChangePlacement(window, false, growth, offset, keepHidden);
}

void SetListViewStyle(HWND listView) {
  // The same bits are passed as mask and value, so extended styles set earlier are kept.
  const DWORD add = LVS_EX_DOUBLEBUFFER | kLvsExFlatSb | LVS_EX_FULLROWSELECT | LVS_EX_HEADERDRAGDROP;
  ::SendMessageW(listView, LVM_SETEXTENDEDLISTVIEWSTYLE, add, add);
}

int GetTextWidth(const std::wstring& text, HWND window) {
  SIZE size{};
  return MeasureText(text, window, size) ? size.cx : 0;
}

int GetTextSize(const std::wstring& text, HWND window) {
  SIZE size{};
  return MeasureText(text, window, size) ? size.cy : 0;
}

int CaptureWindowRect(HWND window, const RECT& rect, CImage& image) {
  // Any earlier picture goes first, so the return for an empty rectangle leaves an empty image.
  image.Destroy();
  const int w = rect.right - rect.left;
  const int h = rect.bottom - rect.top;
  // The negative height makes a top-down bitmap.
  if (w <= 0 || h <= 0 || !image.Create(w, -h, 32)) return 0;
  HDC from = ::GetDC(window);
  HDC to = image.GetDC();
  ::BitBlt(to, 0, 0, w, h, from, rect.left, rect.top, SRCCOPY);
  image.ReleaseDC();
  ::ReleaseDC(window, from);
  return 0;
}

int CaptureClientArea(HWND window, CImage& image) {
  RECT r{};
  ::GetClientRect(window, &r);
  return CaptureWindowRect(window, r, image);
}

HRESULT InstallDialogHook(HWND dialog, HACCEL accelerators) {
  if (!g_hook) {
    g_hook = ::SetWindowsHookExW(WH_GETMESSAGE, &DialogHookProc, nullptr, ::GetCurrentThreadId());
    // The dialog is added after this check, so a failed hook leaves nothing registered.
    if (!g_hook) return E_UNEXPECTED;
  }
  Dialogs().emplace(dialog, accelerators);
  return S_OK;
}

HRESULT RemoveDialogHook(HWND dialog) {
  if (Dialogs().erase(dialog) == 0) return E_INVALIDARG;
  if (!Dialogs().empty() || !g_hook) return S_OK;
  const BOOL ok = ::UnhookWindowsHookEx(g_hook);
  // Cleared whether or not the unhook worked, so the next InstallDialogHook sets a new hook.
  g_hook = nullptr;
  return ok ? S_OK : HRESULT_FROM_WIN32(::GetLastError());
}

}  // namespace ob_ctl
