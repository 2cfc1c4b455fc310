// Menus: menu bars of top-level windows, pop-up menus shown by TrackPopupMenu,
// check and radio items, the window menu (GetSystemMenu), and menus from
// in-memory templates.
//
// A pop-up menu runs a loop of its own until an item is chosen or the menu is
// left (Escape, a click outside it): arrows move the highlight (separators are
// skipped), Enter or a click chooses, a mnemonic chooses its item, Right opens a
// sub-menu and Left closes it. The owner hears WM_ENTERMENULOOP,
// WM_INITMENUPOPUP for each menu opened, WM_MENUSELECT as the highlight moves,
// WM_UNINITMENUPOPUP and WM_EXITMENULOOP, then WM_COMMAND (posted) with the
// chosen id, or WM_SYSCOMMAND for the window menu; TPM_RETURNCMD returns the id
// instead and TPM_NONOTIFY keeps the owner out of it. On a window with a menu
// bar, Alt+mnemonic and F10 open its menus the same way. A menu bar takes
// SM_CYMENU from the top of the client area.
#pragma once

#include "platform/ui/user/winuser.h"

struct HBITMAP__;

// Errors of the menu calls (Windows' numbers; their texts are not in the
// platform's table).
inline constexpr DWORD ERROR_INVALID_MENU_HANDLE = 1401;
inline constexpr DWORD ERROR_MENU_ITEM_NOT_FOUND = 1456;

inline constexpr UINT MF_BYCOMMAND = 0x0;
inline constexpr UINT MF_BYPOSITION = 0x400;
inline constexpr UINT MF_STRING = 0x0;
inline constexpr UINT MF_ENABLED = 0x0;
inline constexpr UINT MF_GRAYED = 0x1;
inline constexpr UINT MF_DISABLED = 0x2;
inline constexpr UINT MF_UNCHECKED = 0x0;
inline constexpr UINT MF_CHECKED = 0x8;
inline constexpr UINT MF_POPUP = 0x10;
inline constexpr UINT MF_MENUBARBREAK = 0x20;
inline constexpr UINT MF_MENUBREAK = 0x40;
inline constexpr UINT MF_HILITE = 0x80;
inline constexpr UINT MF_OWNERDRAW = 0x100;
inline constexpr UINT MF_SEPARATOR = 0x800;
inline constexpr UINT MF_DEFAULT = 0x1000;
inline constexpr UINT MFT_STRING = MF_STRING;
inline constexpr UINT MFT_SEPARATOR = MF_SEPARATOR;
inline constexpr UINT MFT_RADIOCHECK = 0x200;
inline constexpr UINT MFT_OWNERDRAW = MF_OWNERDRAW;
inline constexpr UINT MFS_ENABLED = 0x0;
inline constexpr UINT MFS_GRAYED = 0x3;
inline constexpr UINT MFS_DISABLED = MFS_GRAYED;
inline constexpr UINT MFS_CHECKED = MF_CHECKED;
inline constexpr UINT MFS_HILITE = MF_HILITE;
inline constexpr UINT MFS_DEFAULT = MF_DEFAULT;
inline constexpr UINT MIIM_STATE = 0x1;
inline constexpr UINT MIIM_ID = 0x2;
inline constexpr UINT MIIM_SUBMENU = 0x4;
inline constexpr UINT MIIM_CHECKMARKS = 0x8;
inline constexpr UINT MIIM_TYPE = 0x10;
inline constexpr UINT MIIM_DATA = 0x20;
inline constexpr UINT MIIM_STRING = 0x40;
inline constexpr UINT MIIM_BITMAP = 0x80;
inline constexpr UINT MIIM_FTYPE = 0x100;
inline constexpr UINT TPM_LEFTBUTTON = 0x0;
inline constexpr UINT TPM_RIGHTBUTTON = 0x2;
inline constexpr UINT TPM_LEFTALIGN = 0x0;
inline constexpr UINT TPM_CENTERALIGN = 0x4;
inline constexpr UINT TPM_RIGHTALIGN = 0x8;
inline constexpr UINT TPM_TOPALIGN = 0x0;
inline constexpr UINT TPM_VCENTERALIGN = 0x10;
inline constexpr UINT TPM_BOTTOMALIGN = 0x20;
inline constexpr UINT TPM_NONOTIFY = 0x80;
inline constexpr UINT TPM_RETURNCMD = 0x100;
inline constexpr WPARAM SC_SIZE = 0xF000;
inline constexpr WPARAM SC_MOVE = 0xF010;
inline constexpr WPARAM SC_MINIMIZE = 0xF020;
inline constexpr WPARAM SC_MAXIMIZE = 0xF030;
inline constexpr WPARAM SC_CLOSE = 0xF060;
inline constexpr WPARAM SC_KEYMENU = 0xF100;
inline constexpr WPARAM SC_RESTORE = 0xF120;
inline const LPCWSTR RT_MENU = MAKEINTRESOURCEW(4);

struct MENUITEMINFOW {
  UINT cbSize;
  UINT fMask;
  UINT fType;
  UINT fState;
  UINT wID;
  HMENU hSubMenu;
  HBITMAP__* hbmpChecked;
  HBITMAP__* hbmpUnchecked;
  ULONG_PTR dwItemData;
  LPWSTR dwTypeData;
  UINT cch;
  HBITMAP__* hbmpItem;
};
using MENUITEMINFO = MENUITEMINFOW;

HMENU CreateMenu();
HMENU CreatePopupMenu();
BOOL DestroyMenu(HMENU menu);
BOOL IsMenu(HMENU menu);
BOOL AppendMenuW(HMENU menu, UINT flags, UINT_PTR idOrPopup, LPCWSTR text);
BOOL InsertMenuW(HMENU menu, UINT position, UINT flags, UINT_PTR idOrPopup, LPCWSTR text);
BOOL ModifyMenuW(HMENU menu, UINT position, UINT flags, UINT_PTR idOrPopup, LPCWSTR text);
BOOL InsertMenuItemW(HMENU menu, UINT item, BOOL byPosition, const MENUITEMINFOW* info);
BOOL GetMenuItemInfoW(HMENU menu, UINT item, BOOL byPosition, MENUITEMINFOW* info);
BOOL SetMenuItemInfoW(HMENU menu, UINT item, BOOL byPosition, const MENUITEMINFOW* info);
BOOL DeleteMenu(HMENU menu, UINT position, UINT flags);
BOOL RemoveMenu(HMENU menu, UINT position, UINT flags);
int GetMenuItemCount(HMENU menu);
UINT GetMenuItemID(HMENU menu, int position);
HMENU GetSubMenu(HMENU menu, int position);
UINT GetMenuState(HMENU menu, UINT item, UINT flags);
int GetMenuStringW(HMENU menu, UINT item, LPWSTR buffer, int max, UINT flags);
DWORD CheckMenuItem(HMENU menu, UINT item, UINT check);
BOOL CheckMenuRadioItem(HMENU menu, UINT first, UINT last, UINT check, UINT flags);
BOOL EnableMenuItem(HMENU menu, UINT item, UINT enable);
BOOL SetMenuDefaultItem(HMENU menu, UINT item, UINT byPosition);
BOOL SetMenu(HWND hwnd, HMENU menu);
HMENU GetMenu(HWND hwnd);
BOOL DrawMenuBar(HWND hwnd);
HMENU GetSystemMenu(HWND hwnd, BOOL revert);
BOOL TrackPopupMenu(HMENU menu, UINT flags, int x, int y, int reserved, HWND owner, const RECT* ignored);
BOOL TrackPopupMenuEx(HMENU menu, UINT flags, int x, int y, HWND owner, const void* params);
BOOL EndMenu();
// Menus from extended menu templates (MENUEX_TEMPLATE_HEADER and items), in
// memory or as RT_MENU resources of a module.
HMENU LoadMenuIndirectW(const void* menuTemplate);
HMENU LoadMenuW(HINSTANCE instance, LPCWSTR name);

namespace platform::ui::detail {
// For the window manager: opens a window's menu bar from the keyboard (Alt
// with a character, or 0 for F10). True when the window has a menu bar.
bool MenuBarKey(HWND hwnd, wchar_t ch);
// The menu bar's rectangle in window coordinates (under the frame and caption);
// empty without a bar.
RECT MenuBarRect(HWND hwnd);
// Draws the bar into a context whose origin is the window's corner: its items in
// one row, greyed ones grey, the one whose menu is open highlighted.
void DrawMenuBarItems(HWND hwnd, HDC dc);
// The bar item under a screen point, or -1.
int MenuBarItemAt(HWND hwnd, POINT screen);
// Runs the bar's menu loop from item `index` (a click on the bar): its menu drops
// under it; Left and Right move along the bar. An item with no menu is a command,
// chosen when `chooseCommand`. True when the window has a bar.
bool OpenMenuBar(HWND hwnd, int index, bool chooseCommand);
// Whether the window may be closed from its window menu, caption or the window
// manager: false while its window menu's SC_CLOSE is disabled (MF_DISABLED or
// MF_GRAYED). A window whose menu was never asked for has Close enabled.
bool SystemCloseEnabled(HWND hwnd);
// A window goes: its window menu is destroyed and its menu bar forgotten.
void ForgetWindowMenus(HWND hwnd);
}  // namespace platform::ui::detail
