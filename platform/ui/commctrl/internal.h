// What the common controls share among themselves: per-window records, the
// WM_NOTIFY helper and small drawing helpers.
#pragma once

#include <map>
#include <utility>
#include <algorithm>
#include <memory>
#include <mutex>
#include <string>

#include "platform/ui/commctrl/commctrl.h"
#include "platform/ui/user/window-states.h"

namespace platform::ui::commctrl {

// Per-window records of one control kind, made at first use and dropped at
// WM_NCDESTROY.
template <typename T>
using CRecords = detail::CWindowStates<T>;

// Sends WM_NOTIFY with `header` (its hwndFrom, idFrom and code filled in) to
// the control's parent, or to `to` when given.
LRESULT Notify(HWND control, UINT code, NMHDR* header, HWND to = nullptr);
inline LRESULT Notify(HWND control, UINT code) {
  NMHDR h{};
  return Notify(control, code, &h);
}

std::wstring WindowText(HWND hwnd);
HFONT ControlFont(HWND hwnd);  // WM_GETFONT or the GUI font
// Copies text into a caller's buffer of `max` characters (with its terminator).
void CopyOut(const std::wstring& text, LPWSTR buffer, int max);
// A raised or sunken 3-D border of one pixel each side.
void Edge3D(HDC dc, const RECT& r, bool raised);

// The byte size of an extended dialog template (DLGTEMPLATEEX and its items).
std::size_t TemplateSize(const BYTE* dialogTemplate);

void RegisterClass(const wchar_t* name, WNDPROC proc, UINT style = CS_DBLCLKS);

// Registration of each control kind.
void RegisterListView();
void RegisterTab();
void RegisterToolTips();
void RegisterRichEdit();
void RegisterInputs();  // progress, up-down, date-time, IP address
void RegisterHeader();
void RegisterMonthCal();
void RegisterAnimate();

// Sent by a drop-down calendar to its owner when it should close without a
// choice (Escape, the focus gone elsewhere).
inline constexpr UINT kMonthCalDismiss = WM_USER + 0x7E0;

}  // namespace platform::ui::commctrl
