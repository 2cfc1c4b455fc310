// Dialog resizing: a dialog class lists, in a resize map, how each control
// follows the dialog's size (DLSZ_* flags), mixes in CDialogResize<T>, chains
// its message map to it and calls DlgResize_Init from WM_INITDIALOG.
//
// Every control keeps the rectangle it had at DlgResize_Init; on WM_SIZE each
// mapped control is placed again from that rectangle and the difference between
// the dialog's client size and its size at DlgResize_Init: DLSZ_SIZE_X adds the
// difference to the right edge, DLSZ_MOVE_X to both edges, DLSZ_CENTER_X half of
// it to both edges (the same in Y). With the minimum tracking size the dialog
// cannot be made smaller than its window size at DlgResize_Init (for windows the
// window manager sizes: a resizing frame). The optional size grip is a child in
// the bottom right corner that moves with it and hides while the dialog is
// maximised. Everything runs on the dialog's thread.
#pragma once

#include <vector>

#include "platform/ui/atl/atlwin.h"
#include "platform/ui/user/metrics.h"

inline constexpr DWORD DLSZ_SIZE_X = 0x00000001;
inline constexpr DWORD DLSZ_SIZE_Y = 0x00000002;
inline constexpr DWORD DLSZ_MOVE_X = 0x00000004;
inline constexpr DWORD DLSZ_MOVE_Y = 0x00000008;
inline constexpr DWORD DLSZ_REPAINT = 0x00000010;
inline constexpr DWORD DLSZ_CENTER_X = 0x00000020;
inline constexpr DWORD DLSZ_CENTER_Y = 0x00000040;

// The control id of the size grip.
inline constexpr int ATL_IDW_STATUS_BAR = 0xE801;

struct _AtlDlgResizeMap {
  int m_nCtlID;
  DWORD m_dwResizeFlags;
};

#define BEGIN_DLGRESIZE_MAP(thisClass)                  \
  static const _AtlDlgResizeMap* GetDlgResizeMap() {    \
    static const _AtlDlgResizeMap theMap[] = {
#define DLGRESIZE_CONTROL(id, flags) {(id), (flags)},
#define END_DLGRESIZE_MAP() \
  {-1, 0},                  \
  }                         \
  ;                         \
  return theMap;            \
  }

namespace platform::ui::atl {

// A size grip child of `parent` (class "KelvoSizeGrip"): paints the grip and
// answers hit tests with the bottom right sizing edge. Null when it cannot be
// made.
HWND CreateSizeGrip(HWND parent, const RECT& rect, int id);

// The rectangle a control of the resize map gets for a dialog grown by (dx, dy)
// from the control's rectangle at initialisation.
RECT ResizeControlRect(const RECT& initial, DWORD flags, int dx, int dy);

}  // namespace platform::ui::atl

template <typename T>
class CDialogResize {
 public:
  BEGIN_MSG_MAP(CDialogResize)
    MESSAGE_HANDLER(WM_SIZE, OnSize)
    MESSAGE_HANDLER(WM_GETMINMAXINFO, OnGetMinMaxInfo)
  END_MSG_MAP()

  void DlgResize_Init(bool addGripper = true, bool useMinTrackSize = true, DWORD forceStyle = WS_CLIPCHILDREN) {
    T* self = static_cast<T*>(this);
    HWND dialog = self->m_hWnd;
    // A forced style may change the frame: the client area is measured after
    // the frame has been recomputed, or the first WM_SIZE would move everything.
    if (forceStyle && self->ModifyStyle(0, forceStyle))
      ::SetWindowPos(dialog, nullptr, 0, 0, 0, 0,
                     SWP_FRAMECHANGED | SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
    RECT client{};
    ::GetClientRect(dialog, &client);
    m_sizeDialog = SIZE{client.right - client.left, client.bottom - client.top};
    RECT window{};
    ::GetWindowRect(dialog, &window);
    m_minTrackSize = POINT{window.right - window.left, window.bottom - window.top};
    m_useMinTrackSize = useMinTrackSize;

    m_controls.clear();
    if (addGripper && !m_grip) {
      const int cx = ::GetSystemMetrics(SM_CXVSCROLL), cy = ::GetSystemMetrics(SM_CYHSCROLL);
      RECT grip{client.right - cx, client.bottom - cy, client.right, client.bottom};
      m_grip = platform::ui::atl::CreateSizeGrip(dialog, grip, ATL_IDW_STATUS_BAR);
      if (m_grip) m_controls.push_back(Control{ATL_IDW_STATUS_BAR, DLSZ_MOVE_X | DLSZ_MOVE_Y, grip});
    }
    for (const _AtlDlgResizeMap* entry = T::GetDlgResizeMap(); entry->m_nCtlID != -1; ++entry) {
      HWND control = ::GetDlgItem(dialog, entry->m_nCtlID);
      if (!control) continue;
      RECT r{};
      ::GetWindowRect(control, &r);
      ::MapWindowPoints(nullptr, dialog, reinterpret_cast<LPPOINT>(&r), 2);
      m_controls.push_back(Control{entry->m_nCtlID, entry->m_dwResizeFlags, r});
    }
  }

  void DlgResize_UpdateLayout(int cx, int cy) {
    HWND dialog = static_cast<T*>(this)->m_hWnd;
    const int dx = cx - m_sizeDialog.cx, dy = cy - m_sizeDialog.cy;
    for (const Control& c : m_controls) {
      HWND control = ::GetDlgItem(dialog, c.id);
      if (!control) continue;
      const RECT r = platform::ui::atl::ResizeControlRect(c.initial, c.flags, dx, dy);
      ::SetWindowPos(control, nullptr, r.left, r.top, r.right - r.left, r.bottom - r.top,
                     SWP_NOZORDER | SWP_NOACTIVATE);
      if (c.flags & DLSZ_REPAINT) ::InvalidateRect(control, nullptr, TRUE);
    }
  }

  LRESULT OnSize(UINT, WPARAM wParam, LPARAM lParam, BOOL&) {
    if (m_grip) ::ShowWindow(m_grip, wParam == SIZE_MAXIMIZED ? SW_HIDE : SW_SHOWNA);
    if (wParam != SIZE_MINIMIZED) DlgResize_UpdateLayout(LOWORD(static_cast<DWORD>(lParam)),
                                                         HIWORD(static_cast<DWORD>(lParam)));
    return 0;
  }

  LRESULT OnGetMinMaxInfo(UINT, WPARAM, LPARAM lParam, BOOL& handled) {
    if (!m_useMinTrackSize) {
      handled = FALSE;
      return 0;
    }
    reinterpret_cast<MINMAXINFO*>(lParam)->ptMinTrackSize = m_minTrackSize;
    return 0;
  }

  SIZE m_sizeDialog{};
  POINT m_minTrackSize{};
  bool m_useMinTrackSize = false;
  HWND m_grip = nullptr;

 private:
  struct Control {
    int id;
    DWORD flags;
    RECT initial;
  };
  std::vector<Control> m_controls;
};
