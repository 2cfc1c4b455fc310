/*
 * Turns keys into focus moves and refresh commands for a console page before dispatch, and picks
 * the brushes its controls are painted over. PreTranslatePageMessage checks for F5 first and hands
 * what is left to HandleDialogTabKey, which uses the window walks to decide whether Tab stays in
 * the dialog or crosses to a sibling. The walks follow sibling Z order, and nothing is kept
 * between calls: focus and key state are read anew from the system.
 */
#include "console-pages/console-page.h"

namespace console {

namespace {

bool IsTabStop(HWND w) { return (GetWindowLongW(w, GWL_STYLE) & WS_TABSTOP) && IsWindowEnabled(w); }

bool CtrlHeld() { return GetKeyState(VK_CONTROL) < 0; }

}  // namespace

HWND GetFirstTabStopChild(HWND window) {
  for (HWND c = GetWindow(window, GW_CHILD); c; c = GetWindow(c, GW_HWNDNEXT))
    if (IsTabStop(c)) return c;
  return nullptr;
}

HWND GetLastTabStopChild(HWND window) {
  HWND first = GetWindow(window, GW_CHILD);
  for (HWND c = first ? GetWindow(first, GW_HWNDLAST) : nullptr; c; c = GetWindow(c, GW_HWNDPREV))
    if (IsTabStop(c)) return c;
  return nullptr;
}

HWND GetFirstVisibleSibling(HWND window) {
  for (HWND c = GetWindow(window, GW_HWNDFIRST); c; c = GetWindow(c, GW_HWNDNEXT))
    if (IsWindowVisible(c)) return c;
  return nullptr;
}

HWND GetLastVisibleSibling(HWND window) {
  for (HWND c = GetWindow(window, GW_HWNDLAST); c; c = GetWindow(c, GW_HWNDPREV))
    if (IsWindowVisible(c)) return c;
  return nullptr;
}

HWND GetPrevVisibleSibling(HWND window) {
  for (HWND c = GetWindow(window, GW_HWNDPREV); c; c = GetWindow(c, GW_HWNDPREV))
    if (IsWindowVisible(c)) return c;
  return nullptr;
}

// Climbs from the window's parent, so a window is not its own descendant and HandleDialogTabKey
// tests equality separately. A null on either side gives false.
bool IsDescendantWindow(HWND parent, HWND window) {
  if (!parent || !window) return false;
  for (HWND w = GetParent(window); w; w = GetParent(w))
    if (w == parent) return true;
  return false;
}

bool HandleDialogTabKey(const MSG& message, HWND dialog) {
  if (message.message != WM_KEYDOWN || !IsWindow(message.hwnd)) return false;
  HWND focus = GetFocus();
  if (!(focus == dialog || IsDescendantWindow(dialog, focus)) || CtrlHeld()) return false;
  if (message.wParam != VK_TAB) return false;
  HWND parent = GetParent(dialog);
  if (GetKeyState(VK_SHIFT) >= 0) {
    HWND last = GetLastTabStopChild(dialog);
    if (!focus || !last) return false;
    if (focus != last) {
      // The key is consumed once the focus moved, so the outer dialog's own
      // navigation does not move it a second time.
      HWND next = GetNextDlgTabItem(dialog, focus, FALSE);
      // TRUE in lParam makes wParam a window handle; with FALSE it would be read as a direction.
      SendMessageW(parent, WM_NEXTDLGCTL, reinterpret_cast<WPARAM>(next), TRUE);
      return next != nullptr;
    }
    // No visible sibling follows, so the focus is cleared and the key goes back unconsumed for the
    // outer dialog's navigation.
    if (GetLastVisibleSibling(dialog) == dialog) {
      SetFocus(nullptr);
      return false;
    }
    HWND next = GetNextDlgTabItem(parent, dialog, FALSE);
    if (!next) return false;
    SetFocus(next);
    return true;
  }
  HWND first = GetFirstTabStopChild(dialog);
  if (!focus || !first) return false;
  if (focus != first) {
    HWND previous = GetNextDlgTabItem(dialog, focus, TRUE);
    SendMessageW(parent, WM_NEXTDLGCTL, reinterpret_cast<WPARAM>(previous), TRUE);
    return previous != nullptr;
  }
  // Backward from the first visible sibling wraps to the last: with panes A and B, leaving A's
  // first stop lands on B's last one.
  HWND target = GetFirstVisibleSibling(dialog) == dialog ? GetLastVisibleSibling(dialog) : GetPrevVisibleSibling(dialog);
  if (!target) return false;
  HWND stop = GetLastTabStopChild(target);
  SetFocus(stop ? stop : target);
  return true;
}

bool PreTranslatePageMessage(const MSG& message, HWND page) {
  if (message.message == WM_KEYDOWN && message.wParam == VK_F5 && IsWindow(message.hwnd) && !CtrlHeld()) {
    const int id = GetDlgCtrlID(page);
    SendMessageW(page, WM_COMMAND, MAKEWPARAM(static_cast<WORD>(id), kRefreshCommand), reinterpret_cast<LPARAM>(page));
    return true;
  }
  return HandleDialogTabKey(message, page);
}

LRESULT PageCtlColor(HWND page, HDC dc, HWND control, HBRUSH background) {
  SetBkMode(dc, TRANSPARENT);
  if (control && GetDlgCtrlID(control) == kPageCaptionId && GetParent(control) == page) SetTextColor(dc, RGB(70, 70, 70));
  // For WM_CTLCOLORDLG the control is the page itself, whose parent is another window; without the
  // exemption the page would get the hollow brush instead of its own.
  if (control && control != page && GetParent(control) != page)
    return reinterpret_cast<LRESULT>(GetStockObject(NULL_BRUSH));
  return reinterpret_cast<LRESULT>(background);
}

}  // namespace console
