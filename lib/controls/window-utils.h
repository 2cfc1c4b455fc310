// Window and dialog helpers of the controls library: derived fonts, font
// propagation, placement changes, list-view styling, enabling dialog items and
// the window menu's Close, text measuring, pictures of windows, and the message
// hook that gives modeless dialogs their keyboard handling. Window thread only.
#pragma once

#include <string>

#include "platform/ui/atl/atlimage.h"
#include "platform/ui/user/winuser.h"

namespace ob_ctl {

// A copy of the font with the weight set, the face replaced when one is given
// and not empty, and, for a point size other than 0, the height of that size at
// the screen's LOGPIXELSY (truncating). The caller owns it; null for no font.
HFONT CreateSkinFont(HFONT font, int weight, int pointSize, const wchar_t* face);
// A copy with the underline set or cleared; the caller owns it.
HFONT CreateUnderlinedFont(HFONT font, bool underline);
// WM_SETFONT (redraw) to the window and its direct children in Z order; without
// a font, the parent's font (which stays the parent's).
void SetFontToChildren(HWND window, HFONT font = nullptr);
// Sets or clears WS_VISIBLE directly and repaints the parent over the window's
// normal rectangle.
void SetVisibleAndRedraw(HWND window, bool visible);
void EnableDlgItems(HWND dialog, const int* ids, const int& count, bool enable);
// The window menu's Close enabled, or disabled without being greyed; nothing
// when the window has no window menu.
void EnableSystemClose(HWND window, bool enable);
// Normal rectangle: left += offset, right += offset + growth (Shift), or the same
// vertically (Offset). With keepHidden a hidden window stays hidden.
void ShiftWindowPlacement(HWND window, int growth, int offset, bool keepHidden);
void OffsetWindowPlacement(HWND window, int growth, int offset, bool keepHidden);
// Adds double buffering, flat scroll bars, full-row selection and header drag
// and drop to a list view's extended style.
void SetListViewStyle(HWND listView);
// Width / height in pixels of the text as one line in the window's font; 0 when
// it cannot be measured.
int GetTextWidth(const std::wstring& text, HWND window);
int GetTextSize(const std::wstring& text, HWND window);

// The pixels of `rect` of the window's client area into `image` (32 bits);
// returns 0. An empty rectangle gives an empty image.
int CaptureWindowRect(HWND window, const RECT& rect, CImage& image);
int CaptureClientArea(HWND window, CImage& image);

// Registers a modeless dialog (with its accelerators, may be null) for keyboard
// handling by a message hook on this thread: S_OK, or E_UNEXPECTED when the
// hook cannot be set. A dialog registered again keeps its first table.
HRESULT InstallDialogHook(HWND dialog, HACCEL accelerators);
// E_INVALIDARG for a dialog not registered; the last removal removes the hook
// (its failure: the Win32 error as HRESULT).
HRESULT RemoveDialogHook(HWND dialog);

}  // namespace ob_ctl
