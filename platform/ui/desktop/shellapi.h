// The shell's calls on the desktop: starting programs and opening documents
// and addresses ("open", "runas"), and icons in the notification area (the X
// system tray: an icon window docked with the tray manager, XEmbed).
//
// Starting ("open", or no verb). The file is a path (made absolute against the
// given folder, else the current one; never looked up on a search path) or an
// address:
//   - a regular file the caller may execute runs itself, by its full path, with
//     the parameters split as CommandLineToArgvW splits them (SplitCommandLine),
//     in the given folder or else the program's own folder; no shell;
//   - any other file or folder, and an http, https or mailto address, goes to the
//     desktop's handler (xdg-open, found on PATH) as its one argument, without
//     parameters (parameters for them are refused, SE_ERR_NOASSOC);
//   - an address of any other scheme is refused (ERROR_NO_ASSOCIATION);
//   - a path that does not exist gives ERROR_FILE_NOT_FOUND (SE_ERR_FNF).
// "runas" starts an executable file the same way through the elevation helper:
// the program named by KELVO_ELEVATION_HELPER (a full path), else
// /usr/bin/pkexec, run as
//   helper /usr/bin/env [DISPLAY=…] [XAUTHORITY=…] [KELVO_MACHINE_ROOT=…] program parameters…
// (each variable passed when the caller has it set; pkexec clears the
// environment). The call returns once the helper has decided: it has replaced
// itself with the program (as pkexec does), or it has ended. A helper that ends
// with 126 or 127 (the person dismissed or failed the prompt) gives
// ERROR_CANCELLED (1223); any other end is the program's own. A program path
// with "=" in it cannot pass through env and is refused (ERROR_BAD_PATHNAME).
//
// Programs started are on their own: the caller never waits for them. With
// SEE_MASK_NOCLOSEPROCESS, ShellExecuteExW hands back a process handle of the
// started program (WaitForSingleObject, GetExitCodeProcess; the caller closes it
// with CloseHandle); a document or address handed to the handler gives none.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/ui/user/winuser.h"

// No handler for the verb or the file.
inline constexpr DWORD ERROR_NO_ASSOCIATION = 1155;

inline constexpr int SE_ERR_FNF = 2;
inline constexpr int SE_ERR_PNF = 3;
inline constexpr int SE_ERR_ACCESSDENIED = 5;
inline constexpr int SE_ERR_NOASSOC = 31;

inline constexpr ULONG SEE_MASK_DEFAULT = 0x00000000;
inline constexpr ULONG SEE_MASK_NOCLOSEPROCESS = 0x00000040;
inline constexpr ULONG SEE_MASK_NOASYNC = 0x00000100;
inline constexpr ULONG SEE_MASK_FLAG_NO_UI = 0x00000400;

struct SHELLEXECUTEINFOW {
  DWORD cbSize;
  ULONG fMask;
  HWND hwnd;
  LPCWSTR lpVerb;
  LPCWSTR lpFile;
  LPCWSTR lpParameters;
  LPCWSTR lpDirectory;
  int nShow;
  HINSTANCE hInstApp;  // above 32 on success, else an SE_ERR_ code
  void* lpIDList;
  LPCWSTR lpClass;
  HKEY hkeyClass;
  DWORD dwHotKey;
  union {
    HICON hIcon;
    HANDLE hMonitor;
  };
  HANDLE hProcess;
};
using LPSHELLEXECUTEINFOW = SHELLEXECUTEINFOW*;

// A result above 32 is success; otherwise an SE_ERR_ code, and the last error.
HINSTANCE ShellExecuteW(HWND hwnd, LPCWSTR operation, LPCWSTR file, LPCWSTR parameters, LPCWSTR directory,
                        INT show);
// TRUE on success; FALSE with the last error (ERROR_CANCELLED for a refused
// elevation), hInstApp holding the SE_ERR_ code.
BOOL ShellExecuteExW(SHELLEXECUTEINFOW* info);

// Whether the caller may administer the machine: root, or the account the
// machine's services run as (the owner of the machine root).
BOOL IsUserAnAdmin();

namespace platform::ui {

// The arguments of a command line's parameters as CommandLineToArgvW splits
// them (the program's name not included): blanks and tabs part arguments
// outside quotes; a double quote begins or ends a quoted run, "" inside one is
// a quote; 2n backslashes before a quote are n backslashes and the quote acts,
// 2n+1 are n and a literal quote; other backslashes stay.
std::vector<std::wstring> SplitCommandLine(std::wstring_view parameters);

}  // namespace platform::ui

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
