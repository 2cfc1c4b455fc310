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

#include <string>
#include <typeinfo>
#include <vector>

#include "platform/module/module.h"
#include "platform/resource/resource.h"
#include "platform/ui/atl/atlapp.h"
#include "platform/ui/atl/atlwin.h"
#include "platform/ui/user/menus.h"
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

// ---- CFrameWindowImpl ----
//
// CFrameWindowImpl<T>: a program's top-level frame. Its window class is T's
// (DECLARE_FRAME_WND_CLASS: name and common resource id; _EX adds the class style
// and background colour): the class takes the icon of that id from the resource
// module, the arrow cursor and, by default, CS_HREDRAW | CS_VREDRAW | CS_DBLCLKS
// and COLOR_WINDOW. CreateEx makes the window with the resources of that id:
// the string as its title, the menu as its menu bar and the accelerator table
// that PreTranslateMessage applies (each only when the module has it).
//
// The client area holds, top to bottom, the tool bar (m_hWndToolBar), the view
// (m_hWndClient) and the status bar (m_hWndStatusBar); any of them may be null.
// UpdateLayout (on every WM_SIZE but a minimise) keeps each bar at its height
// across the whole width and gives the view what is left. The focus given to the
// frame goes on to the view; while there is a view the frame erases no
// background. One thread: the frame's.
struct CFrameWndClassInfo {
  const wchar_t* name = nullptr;  // null: after T's type
  UINT commonResourceId = 0;
  UINT style = CS_HREDRAW | CS_VREDRAW | CS_DBLCLKS;
  int background = COLOR_WINDOW;
};

#define DECLARE_FRAME_WND_CLASS(WndClassName, uCommonResourceID)                        \
  static CFrameWndClassInfo& GetWndClassInfo() {                                         \
    static CFrameWndClassInfo info{(WndClassName), (uCommonResourceID)};                 \
    return info;                                                                         \
  }
#define DECLARE_FRAME_WND_CLASS_EX(WndClassName, uCommonResourceID, style, bkgnd)       \
  static CFrameWndClassInfo& GetWndClassInfo() {                                         \
    static CFrameWndClassInfo info{(WndClassName), (uCommonResourceID), (style), (bkgnd)}; \
    return info;                                                                         \
  }

template <typename T, typename TBase = CWindow>
class CFrameWindowImpl : public platform::ui::atl::CMessageMapWindow {
 public:
  HWND m_hWndToolBar = nullptr;
  HWND m_hWndStatusBar = nullptr;
  HWND m_hWndClient = nullptr;
  HMENU m_hMenu = nullptr;
  HACCEL m_hAccel = nullptr;

  static CFrameWndClassInfo& GetWndClassInfo() {
    static CFrameWndClassInfo info;
    return info;
  }
  static constexpr DWORD kDefaultStyle = WS_OVERLAPPEDWINDOW | WS_CLIPCHILDREN | WS_CLIPSIBLINGS;
  static constexpr DWORD kDefaultExStyle = WS_EX_APPWINDOW | WS_EX_WINDOWEDGE;

  // The frame with its resources (see above); rect null: the default place and size.
  HWND CreateEx(HWND parent = nullptr, const RECT* rect = nullptr, DWORD style = 0, DWORD exStyle = 0,
                LPVOID param = nullptr) {
    const UINT id = T::GetWndClassInfo().commonResourceId;
    HINSTANCE module = platform::ui::atl::ResourceInstance();
    std::wstring title;
    if (id) {
      const wchar_t* text = nullptr;
      const int n = ::LoadStringW(module, id, reinterpret_cast<LPWSTR>(&text), 0);
      if (n > 0 && text) title.assign(text, static_cast<std::size_t>(n));
    }
    HMENU menu = id ? ::LoadMenuW(module, MAKEINTRESOURCEW(static_cast<WORD>(id))) : nullptr;
    HWND h = Create(parent, rect, title.c_str(), style, exStyle, menu, param);
    if (!h) {
      if (menu) ::DestroyMenu(menu);
      return nullptr;
    }
    if (id) m_hAccel = ::LoadAcceleratorsW(module, MAKEINTRESOURCEW(static_cast<WORD>(id)));
    return h;
  }

  HWND Create(HWND parent = nullptr, const RECT* rect = nullptr, LPCWSTR name = nullptr, DWORD style = 0,
              DWORD exStyle = 0, HMENU menu = nullptr, LPVOID param = nullptr) {
    const std::wstring cls = RegisterOnce();
    if (!style) style = kDefaultStyle;
    if (!exStyle) exStyle = kDefaultExStyle;
    const RECT r = rect ? *rect : RECT{CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT};
    const int cx = rect ? r.right - r.left : CW_USEDEFAULT, cy = rect ? r.bottom - r.top : CW_USEDEFAULT;
    Creating() = this;
    HWND h = ::CreateWindowExW(exStyle, cls.c_str(), name ? name : L"", style, r.left, r.top, cx, cy, parent, menu,
                               platform::ui::atl::ResourceInstance(), param);
    Creating() = nullptr;
    if (h) m_hMenu = menu;
    return h;
  }

  // The frame's accelerators, for keys meant for the frame or its windows.
  BOOL PreTranslateMessage(MSG* msg) {
    if (!m_hAccel || !msg || msg->message < WM_KEYDOWN || msg->message > WM_SYSKEYUP) return FALSE;
    if (msg->hwnd != m_hWnd && !::IsChild(m_hWnd, msg->hwnd)) return FALSE;
    return ::TranslateAcceleratorW(m_hWnd, m_hAccel, msg) != 0;
  }

  void UpdateLayout(BOOL resizeBars = TRUE) {
    RECT r{};
    ::GetClientRect(m_hWnd, &r);
    PlaceBar(m_hWndToolBar, r, true, resizeBars);
    PlaceBar(m_hWndStatusBar, r, false, resizeBars);
    if (m_hWndClient && ::IsWindow(m_hWndClient))
      ::SetWindowPos(m_hWndClient, nullptr, r.left, r.top, r.right - r.left, r.bottom - r.top,
                     SWP_NOZORDER | SWP_NOACTIVATE);
  }

  BEGIN_MSG_MAP(CFrameWindowImpl)
    MESSAGE_HANDLER(WM_SIZE, OnSize)
    MESSAGE_HANDLER(WM_ERASEBKGND, OnEraseBackground)
    MESSAGE_HANDLER(WM_SETFOCUS, OnSetFocus)
  END_MSG_MAP()

  LRESULT OnSize(UINT, WPARAM wParam, LPARAM, BOOL& handled) {
    if (wParam != SIZE_MINIMIZED) static_cast<T*>(this)->UpdateLayout();
    handled = FALSE;
    return 0;
  }
  LRESULT OnEraseBackground(UINT, WPARAM, LPARAM, BOOL& handled) {
    if (m_hWndClient && ::IsWindowVisible(m_hWndClient)) return 1;  // the view covers it
    handled = FALSE;
    return 0;
  }
  LRESULT OnSetFocus(UINT, WPARAM, LPARAM, BOOL& handled) {
    if (m_hWndClient && ::IsWindow(m_hWndClient)) ::SetFocus(m_hWndClient);
    handled = FALSE;
    return 0;
  }

 private:
  static void PlaceBar(HWND bar, RECT& room, bool top, BOOL resize) {
    if (!bar || !::IsWindow(bar) || !::IsWindowVisible(bar)) return;
    RECT w{};
    ::GetWindowRect(bar, &w);
    const int height = std::min<int>(w.bottom - w.top, room.bottom - room.top);
    const int y = top ? room.top : room.bottom - height;
    if (resize)
      ::SetWindowPos(bar, nullptr, room.left, y, room.right - room.left, height, SWP_NOZORDER | SWP_NOACTIVATE);
    if (top) room.top += height;
    else room.bottom -= height;
  }

  static std::wstring RegisterOnce() {
    static const std::wstring name = [] {
      const CFrameWndClassInfo& info = T::GetWndClassInfo();
      std::wstring n;
      if (info.name) {
        n = info.name;
      } else {
        n = L"Kelvo:Frame:";
        for (const char* p = typeid(T).name(); *p; ++p) n += static_cast<wchar_t>(*p);
      }
      HINSTANCE module = platform::ui::atl::ResourceInstance();
      WNDCLASSEXW wc{};
      wc.cbSize = sizeof wc;
      wc.style = info.style;
      wc.lpfnWndProc = &StartWindowProc;
      wc.hInstance = module;
      wc.hCursor = ::LoadCursorW(nullptr, IDC_ARROW);
      wc.hbrBackground = reinterpret_cast<HBRUSH>(static_cast<INT_PTR>(info.background + 1));
      // The program's icon when no resource module was named (a null module
      // names the system's icons here).
      if (info.commonResourceId)
        wc.hIcon = ::LoadIconW(module ? module : ::GetModuleHandleW(nullptr),
                               MAKEINTRESOURCEW(static_cast<WORD>(info.commonResourceId)));
      wc.lpszClassName = n.c_str();
      ::RegisterClassExW(&wc);
      return n;
    }();
    return name;
  }
};
