// Finding windows and classes, registered messages, placement, and the ANSI
// forms of the text calls (text in the process ANSI code page).
#include <vector>

#include "platform/base/codepage.h"
#include "platform/ui/commctrl/commctrl.h"
#include "platform/ui/dialog/dialogs.h"
#include "platform/ui/user/internal.h"

using namespace platform::ui::detail;

namespace {

// Looks up windows and classes in the shared window state, hands out numbers for named messages,
// and puts ANSI versions in front of the wide text calls. The look-ups read the window table under
// its lock; EnumChildWindows copies the handles there and calls back only after letting go. The
// ANSI calls widen incoming text with FromAnsi, forward to the W call and narrow returned text
// with ToAnsi. FromAnsi reads up to the terminator when count is negative, else exactly count
// bytes. Null, empty and failed input all give an empty string, so callers that must keep null
// apart test the pointer themselves.
std::wstring FromAnsi(LPCSTR text, int count = -1) {
  if (!text) return {};
  const int n = MultiByteToWideChar(CP_ACP, 0, text, count, nullptr, 0);
  if (n <= 0) return {};
  std::wstring out(static_cast<std::size_t>(n), L'\0');
  MultiByteToWideChar(CP_ACP, 0, text, count, out.data(), n);
  if (count < 0 && !out.empty()) out.pop_back();  // the terminator
  return out;
}

std::string ToAnsi(const std::wstring& text) {
  if (text.empty()) return {};
  // The length is passed explicitly, so no terminator is counted. Measuring comes first because
  // one wide character can take several bytes; a failed measurement leaves the result empty.
  const int n = WideCharToMultiByte(CP_ACP, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<std::size_t>(std::max(n, 0)), '\0');
  if (n > 0) WideCharToMultiByte(CP_ACP, 0, text.data(), static_cast<int>(text.size()), out.data(), n, nullptr, nullptr);
  return out;
}

// Depth first: a child goes out before its own descendants, and siblings keep the order of the
// children list. The caller must hold s.lock for the whole walk.
void Descendants(CState& s, HWND parent, std::vector<HWND>& out) {
  CWindow* p = Find(s, parent);
  if (!p) return;
  for (HWND c : p->children) {
    out.push_back(c);
    Descendants(s, c, out);
  }
}

}  // namespace

BOOL GetClassInfoW(HINSTANCE instance, LPCWSTR className, WNDCLASSW* wc) {
  WNDCLASSEXW ex{};
  if (!wc) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  if (!GetClassInfoExW(instance, className, &ex)) return FALSE;
  *wc = WNDCLASSW{ex.style,  ex.lpfnWndProc, ex.cbClsExtra,    ex.cbWndExtra,   ex.hInstance,
                  ex.hIcon,  ex.hCursor,     ex.hbrBackground, ex.lpszMenuName, ex.lpszClassName};
  return TRUE;
}

// With a parent, descendants at every depth are listed; with null, only the direct children of the
// desktop. The result is TRUE even when proc ends the walk early.
BOOL EnumChildWindows(HWND parent, WNDENUMPROC proc, LPARAM lParam) {
  if (!proc) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  std::vector<HWND> all;
  {
    // The lock lasts for this block only: proc may create, destroy or reorder windows, which
    // changes the very lists read here.
    CState& s = State();
    std::lock_guard lock(s.lock);
    HWND root = parent ? parent : s.desktop;
    if (!Find(s, root)) {
      SetLastError(ERROR_INVALID_WINDOW_HANDLE);
      return FALSE;
    }
    if (parent) {
      Descendants(s, root, all);
    } else {
      all = Find(s, root)->children;
    }
  }
  // The windows as they were when the call began; one destroyed meanwhile is skipped.
  for (HWND h : all)
    if (IsWindow(h) && !proc(h, lParam)) break;
  return TRUE;
}

// A null class or title matches anything. The first match in the desktop's child order wins, and a
// class that is not found ends the search before any window is looked at.
HWND FindWindowW(LPCWSTR className, LPCWSTR windowName) {
  CState& s = State();
  std::lock_guard lock(s.lock);
  std::shared_ptr<CWindowClass> cls;
  if (className) {
    cls = FindClassLocked(s, className);
    if (!cls) return nullptr;
  }
  const std::wstring name = windowName ? LowerName(windowName) : std::wstring();
  CWindow* desktop = Find(s, s.desktop);
  if (!desktop) return nullptr;
  for (HWND h : desktop->children) {
    CWindow* w = Find(s, h);
    // A window can still be in the table while it is being destroyed; it must not be handed out.
    if (!w || w->destroying) continue;
    if (cls && w->cls != cls) continue;
    if (windowName && LowerName(w->text) != name) continue;
    return h;
  }
  return nullptr;
}

UINT RegisterWindowMessageW(LPCWSTR name) {
  if (!name || !*name) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  CState& s = State();
  std::lock_guard lock(s.lock);
  const std::wstring key = LowerName(name);
  auto it = s.messageNames.find(key);
  if (it != s.messageNames.end()) return it->second;
  if (s.nextAtom == 0) {  // the range is used up
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return 0;
  }
  // Taken and advanced under the lock, so two new names cannot get the same number. A known name
  // has already returned above with its first number.
  const UINT message = s.nextAtom++;
  s.messageNames.emplace(key, message);
  return message;
}

BOOL SetWindowPlacement(HWND hwnd, const WINDOWPLACEMENT* placement) {
  if (!placement || placement->length != sizeof(WINDOWPLACEMENT)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  if (!IsWindow(hwnd) || hwnd == GetDesktopWindow()) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return FALSE;
  }
  const RECT& r = placement->rcNormalPosition;
  // The call wants a size, not a far corner: {30, 40, 230, 190} becomes 200 by 150 at (30, 40).
  // Moving comes before showing, so the window appears in its new place.
  if (!SetWindowPos(hwnd, nullptr, r.left, r.top, r.right - r.left, r.bottom - r.top, SWP_NOZORDER | SWP_NOACTIVATE))
    return FALSE;
  ShowWindow(hwnd, static_cast<int>(placement->showCmd));
  return TRUE;
}

BOOL SetWindowTextA(HWND hwnd, LPCSTR text) {
  const std::wstring wide = FromAnsi(text);
  return SetWindowTextW(hwnd, text ? wide.c_str() : nullptr);
}

LRESULT SendMessageA(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_SETTEXT: {
      const auto* text = reinterpret_cast<LPCSTR>(lParam);
      const std::wstring wide = FromAnsi(text);
      // The wide copy lives only until this returns, which is enough because the send waits for
      // the handler.
      return SendMessageW(hwnd, message, wParam, text ? reinterpret_cast<LPARAM>(wide.c_str()) : 0);
    }
    case WM_GETTEXT: {
      auto* buffer = reinterpret_cast<LPSTR>(lParam);
      if (!buffer || wParam == 0) return 0;
      const LRESULT length = SendMessageW(hwnd, WM_GETTEXTLENGTH, 0, 0);
      std::wstring wide(static_cast<std::size_t>(std::max<LRESULT>(length, 0)) + 1, L'\0');
      const LRESULT got = SendMessageW(hwnd, WM_GETTEXT, wide.size(), reinterpret_cast<LPARAM>(wide.data()));
      wide.resize(static_cast<std::size_t>(std::max<LRESULT>(got, 0)));
      const std::string narrow = ToAnsi(wide);
      // wParam counts bytes with the terminator: six bytes of text and a buffer of four give three
      // bytes, a zero and the result 3.
      const std::size_t n = std::min(narrow.size(), static_cast<std::size_t>(wParam) - 1);
      std::copy_n(narrow.begin(), n, buffer);
      buffer[n] = 0;
      return static_cast<LRESULT>(n);
    }
    case WM_GETTEXTLENGTH: {
      // The wide length need not equal the byte count in a multi-byte code page, so the text is
      // fetched and converted just to be counted.
      const LRESULT length = SendMessageW(hwnd, WM_GETTEXTLENGTH, 0, 0);
      std::wstring wide(static_cast<std::size_t>(std::max<LRESULT>(length, 0)) + 1, L'\0');
      const LRESULT got = SendMessageW(hwnd, WM_GETTEXT, wide.size(), reinterpret_cast<LPARAM>(wide.data()));
      wide.resize(static_cast<std::size_t>(std::max<LRESULT>(got, 0)));
      return static_cast<LRESULT>(ToAnsi(wide).size());
    }
    case EM_SETCHARFORMAT: {
      const auto* a = reinterpret_cast<const CHARFORMATA*>(lParam);
      // cbSize tells which of the two structures the caller passed; any other size is refused
      // before further fields are read.
      if (!a || (a->cbSize != sizeof(CHARFORMATA) && a->cbSize != sizeof(CHARFORMAT2A))) return 0;
      CHARFORMAT2W w{};
      w.cbSize = a->cbSize == sizeof(CHARFORMAT2A) ? sizeof(CHARFORMAT2W) : sizeof(CHARFORMATW);
      w.dwMask = a->dwMask;
      w.dwEffects = a->dwEffects;
      w.yHeight = a->yHeight;
      w.yOffset = a->yOffset;
      w.crTextColor = a->crTextColor;
      w.bCharSet = a->bCharSet;
      w.bPitchAndFamily = a->bPitchAndFamily;
      // The name may fill its array without a terminator, so the search for its end stops at
      // LF_FACESIZE.
      const std::wstring face = FromAnsi(a->szFaceName, static_cast<int>(strnlen(a->szFaceName, LF_FACESIZE)));
      // At most LF_FACESIZE - 1 characters go in, and w began zeroed, so the name stays
      // terminated.
      face.copy(w.szFaceName, LF_FACESIZE - 1);
      if (a->cbSize == sizeof(CHARFORMAT2A)) {
        const auto* a2 = static_cast<const CHARFORMAT2A*>(a);
        w.wWeight = a2->wWeight;
        w.sSpacing = a2->sSpacing;
        w.crBackColor = a2->crBackColor;
        w.lcid = a2->lcid;
        w.sStyle = a2->sStyle;
        w.wKerning = a2->wKerning;
        w.bUnderlineType = a2->bUnderlineType;
        w.bAnimation = a2->bAnimation;
        w.bRevAuthor = a2->bRevAuthor;
        w.bUnderlineColor = a2->bUnderlineColor;
      }
      return SendMessageW(hwnd, message, wParam, reinterpret_cast<LPARAM>(&w));
    }
    default:
      return SendMessageW(hwnd, message, wParam, lParam);
  }
}

int MessageBoxA(HWND owner, LPCSTR text, LPCSTR caption, UINT type) {
  const std::wstring wideText = FromAnsi(text), wideCaption = FromAnsi(caption);
  return MessageBoxW(owner, text ? wideText.c_str() : nullptr, caption ? wideCaption.c_str() : nullptr, type);
}
