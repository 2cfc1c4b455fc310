// The shell's calls on the desktop: opening a document or address with the
// desktop's handler (xdg-open, given the name as one argument, never through a
// shell), and icons in the notification area (the X system tray: an icon window
// docked with the tray manager, XEmbed).
#pragma once

#include "platform/ui/user/winuser.h"

// No handler for the verb or the file.
inline constexpr DWORD ERROR_NO_ASSOCIATION = 1155;

inline constexpr int SE_ERR_FNF = 2;
inline constexpr int SE_ERR_ACCESSDENIED = 5;
inline constexpr int SE_ERR_NOASSOC = 31;

// "open" (or no verb) only; a result above 32 is success. The file (a path or an
// address) goes to xdg-open as its one argument; parameters are refused
// (SE_ERR_NOASSOC), as no handler takes them; a directory, when given, is the
// handler's working directory.
HINSTANCE ShellExecuteW(HWND hwnd, LPCWSTR operation, LPCWSTR file, LPCWSTR parameters, LPCWSTR directory,
                        INT show);

inline constexpr DWORD NIM_ADD = 0x00000000;
inline constexpr DWORD NIM_MODIFY = 0x00000001;
inline constexpr DWORD NIM_DELETE = 0x00000002;
inline constexpr DWORD NIM_SETFOCUS = 0x00000003;
inline constexpr DWORD NIM_SETVERSION = 0x00000004;
inline constexpr UINT NIF_MESSAGE = 0x00000001;
inline constexpr UINT NIF_ICON = 0x00000002;
inline constexpr UINT NIF_TIP = 0x00000004;
inline constexpr UINT NIF_STATE = 0x00000008;
inline constexpr UINT NIF_INFO = 0x00000010;
inline constexpr UINT NIF_GUID = 0x00000020;
inline constexpr UINT NIF_SHOWTIP = 0x00000080;
inline constexpr DWORD NIIF_NONE = 0x0;
inline constexpr DWORD NIIF_INFO = 0x1;
inline constexpr DWORD NIIF_WARNING = 0x2;
inline constexpr DWORD NIIF_ERROR = 0x3;
inline constexpr UINT NOTIFYICON_VERSION = 3;
inline constexpr UINT NOTIFYICON_VERSION_4 = 4;
inline constexpr UINT NIN_SELECT = WM_USER + 0;
inline constexpr UINT NIN_KEYSELECT = WM_USER + 1;
inline constexpr UINT NIN_BALLOONSHOW = WM_USER + 2;
inline constexpr UINT NIN_BALLOONHIDE = WM_USER + 3;
inline constexpr UINT NIN_BALLOONTIMEOUT = WM_USER + 4;
inline constexpr UINT NIN_BALLOONUSERCLICK = WM_USER + 5;

struct GUID_NOTIFY {
  DWORD Data1;
  WORD Data2;
  WORD Data3;
  BYTE Data4[8];
};

struct NOTIFYICONDATAW {
  DWORD cbSize;
  HWND hWnd;
  UINT uID;
  UINT uFlags;
  UINT uCallbackMessage;
  HICON hIcon;
  WCHAR szTip[128];
  DWORD dwState;
  DWORD dwStateMask;
  WCHAR szInfo[256];
  union {
    UINT uTimeout;
    UINT uVersion;
  };
  WCHAR szInfoTitle[64];
  DWORD dwInfoFlags;
  GUID_NOTIFY guidItem;
  HICON hBalloonIcon;
};
using PNOTIFYICONDATAW = NOTIFYICONDATAW*;

// FALSE when there is no tray (headless, or no tray manager on the display), for
// an icon added twice or not there, and for a bad size (ERROR_INVALID_PARAMETER).
// The icon's window hears of clicks through its callback message: lParam is the
// mouse message and wParam the icon's id; with NOTIFYICON_VERSION_4 the low word
// of lParam is the message, the high word the id, and wParam the point. When a
// tray manager starts again, the icons are docked with it again.
BOOL Shell_NotifyIconW(DWORD message, PNOTIFYICONDATAW data);
