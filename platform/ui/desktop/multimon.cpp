// The one monitor, and window animations (on a display; headless in their final state).
#include "platform/ui/desktop/multimon.h"

#include <cwchar>

#include "platform/base/errors.h"
#include "platform/ui/user/display.h"
#include "platform/ui/user/metrics.h"
#include "platform/ui/user/parameters.h"

namespace {

// Any non-null value names the one monitor; it is never dereferenced.
int g_primary;
HMONITOR Primary() { return reinterpret_cast<HMONITOR>(&g_primary); }

RECT Screen() {
  const SIZE s = platform::ui::DesktopSize();
  return RECT{0, 0, s.cx, s.cy};
}

HMONITOR ByRect(const RECT& r, DWORD flags) {
  const RECT screen = Screen();
  RECT inter;
  // An empty rectangle is on the monitor its corner is on.
  const RECT probe = IsRectEmpty(&r) ? RECT{r.left, r.top, r.left + 1, r.top + 1} : r;
  if (IntersectRect(&inter, &probe, &screen)) return Primary();
  return flags == MONITOR_DEFAULTTONULL ? nullptr : Primary();
}

}  // namespace

HMONITOR MonitorFromRect(const RECT* rect, DWORD flags) {
  if (!rect) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  return ByRect(*rect, flags);
}

HMONITOR MonitorFromPoint(POINT point, DWORD flags) {
  return ByRect(RECT{point.x, point.y, point.x + 1, point.y + 1}, flags);
}

HMONITOR MonitorFromWindow(HWND hwnd, DWORD flags) {
  RECT r;
  if (!GetWindowRect(hwnd, &r)) return flags == MONITOR_DEFAULTTONULL ? nullptr : Primary();
  return ByRect(r, flags);
}

BOOL GetMonitorInfoW(HMONITOR monitor, LPMONITORINFO info) {
  if (monitor != Primary() || !info || (info->cbSize != sizeof(MONITORINFO) && info->cbSize != sizeof(MONITORINFOEXW))) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  info->rcMonitor = Screen();
  if (!SystemParametersInfoW(SPI_GETWORKAREA, 0, &info->rcWork, 0)) info->rcWork = info->rcMonitor;
  info->dwFlags = MONITORINFOF_PRIMARY;
  if (info->cbSize == sizeof(MONITORINFOEXW)) {
    auto* ex = static_cast<MONITORINFOEXW*>(info);
    std::wcsncpy(reinterpret_cast<wchar_t*>(ex->szDevice), L"\\\\.\\DISPLAY1", 32);
  }
  return TRUE;
}

BOOL DrawAnimatedRects(HWND, int animation, const RECT* from, const RECT* to) {
  if (!from || !to || animation < IDANI_OPEN || animation > IDANI_CAPTION) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  // Nothing moves on the screen: the window shows in its new place as it is moved.
  return TRUE;
}

BOOL AnimateWindow(HWND hwnd, DWORD time, DWORD flags) {
  constexpr DWORD kKnown = AW_HOR_POSITIVE | AW_HOR_NEGATIVE | AW_VER_POSITIVE | AW_VER_NEGATIVE | AW_CENTER |
                           AW_HIDE | AW_ACTIVATE | AW_SLIDE | AW_BLEND;
  if (!IsWindow(hwnd)) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return FALSE;
  }
  const bool child = (GetWindowLongW(hwnd, GWL_STYLE) & WS_CHILD) != 0;
  if ((flags & ~kKnown) || ((flags & AW_BLEND) && child) || ((flags & AW_BLEND) && (flags & (AW_SLIDE | AW_CENTER)))) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  const bool hide = (flags & AW_HIDE) != 0;
  const bool visible = (GetWindowLongW(hwnd, GWL_STYLE) & WS_VISIBLE) != 0;
  if (hide != visible) return FALSE;
  // On a display the window slides, rolls, grows or fades; headless it shows at once.
  if (platform::ui::detail::AnimateOnDisplay(hwnd, time, flags)) return TRUE;
  ShowWindow(hwnd, hide ? SW_HIDE : (flags & AW_ACTIVATE) ? SW_SHOW : SW_SHOWNA);
  if (!hide) UpdateWindow(hwnd);
  return TRUE;
}
