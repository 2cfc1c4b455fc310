// Monitors and window animations. The desktop is one monitor (the X screen, or
// the layer's desktop headless); its work area is SPI_GETWORKAREA's (the
// window manager's _NET_WORKAREA on a display). Animations are shown in their
// final state at once, as Windows shows them with animations turned off.
#pragma once

#include "platform/ui/user/winuser.h"

struct HMONITOR__;
using HMONITOR = HMONITOR__*;

inline constexpr DWORD MONITOR_DEFAULTTONULL = 0x0;
inline constexpr DWORD MONITOR_DEFAULTTOPRIMARY = 0x1;
inline constexpr DWORD MONITOR_DEFAULTTONEAREST = 0x2;
inline constexpr DWORD MONITORINFOF_PRIMARY = 0x1;

struct MONITORINFO {
  DWORD cbSize;
  RECT rcMonitor;
  RECT rcWork;
  DWORD dwFlags;
};
using LPMONITORINFO = MONITORINFO*;
struct MONITORINFOEXW : MONITORINFO {
  WCHAR szDevice[32];
};

HMONITOR MonitorFromWindow(HWND hwnd, DWORD flags);
HMONITOR MonitorFromPoint(POINT point, DWORD flags);
HMONITOR MonitorFromRect(const RECT* rect, DWORD flags);
// cbSize says MONITORINFO or MONITORINFOEXW; anything else fails with
// ERROR_INVALID_PARAMETER, as does a handle that is no monitor.
BOOL GetMonitorInfoW(HMONITOR monitor, LPMONITORINFO info);
inline BOOL GetMonitorInfo(HMONITOR monitor, LPMONITORINFO info) { return GetMonitorInfoW(monitor, info); }

inline constexpr int IDANI_OPEN = 1;
inline constexpr int IDANI_CAPTION = 3;
BOOL DrawAnimatedRects(HWND hwnd, int animation, const RECT* from, const RECT* to);

inline constexpr DWORD AW_HOR_POSITIVE = 0x00000001;
inline constexpr DWORD AW_HOR_NEGATIVE = 0x00000002;
inline constexpr DWORD AW_VER_POSITIVE = 0x00000004;
inline constexpr DWORD AW_VER_NEGATIVE = 0x00000008;
inline constexpr DWORD AW_CENTER = 0x00000010;
inline constexpr DWORD AW_HIDE = 0x00010000;
inline constexpr DWORD AW_ACTIVATE = 0x00020000;
inline constexpr DWORD AW_SLIDE = 0x00040000;
inline constexpr DWORD AW_BLEND = 0x00080000;
// Fails (FALSE) when the window is already in the state asked for, for a child
// window asked to blend, and for unknown flags (ERROR_INVALID_PARAMETER).
BOOL AnimateWindow(HWND hwnd, DWORD time, DWORD flags);
