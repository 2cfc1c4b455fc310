// Window classes for C++ code: CWindow (a handle with the calls as members),
// CWindowImpl (a window whose messages go to the object's message map),
// CDialogImpl (a dialog from a resource template, modal or modeless),
// CContainedWindow (a child window whose messages go to an alternate map of its
// owner) and the message map macros with chained and alternate maps.
//
// A window object is tied to its window by a property of the window, set by
// the first message of its creation (or by SubclassWindow); the object must
// outlive its window. OnFinalMessage runs after WM_NCDESTROY, when the object is
// no longer tied and may delete itself. Objects belong to the thread of their
// window.
#pragma once

#include <string>
#include <typeinfo>
#include <utility>

#include "platform/ui/commctrl/commctrl.h"
#include "platform/ui/dialog/dialogs.h"

namespace platform::ui::atl {

// The module whose resources CDialogImpl loads templates from (null: the program).
inline HINSTANCE& ResourceInstance() {
  static HINSTANCE instance = nullptr;
  return instance;
}

inline constexpr const wchar_t* kObjectProp = L"Kelvo.WindowObject";

}  // namespace platform::ui::atl

class CWindow {
 public:
  HWND m_hWnd = nullptr;

  CWindow(HWND hwnd = nullptr) : m_hWnd(hwnd) {}
  operator HWND() const { return m_hWnd; }
  void Attach(HWND hwnd) { m_hWnd = hwnd; }
  HWND Detach() { return std::exchange(m_hWnd, nullptr); }

  BOOL IsWindow() const { return ::IsWindow(m_hWnd); }
  BOOL DestroyWindow() {
    if (!::DestroyWindow(m_hWnd)) return FALSE;
    m_hWnd = nullptr;
    return TRUE;
  }
  LRESULT SendMessage(UINT msg, WPARAM wp = 0, LPARAM lp = 0) const { return ::SendMessageW(m_hWnd, msg, wp, lp); }
  BOOL PostMessage(UINT msg, WPARAM wp = 0, LPARAM lp = 0) const { return ::PostMessageW(m_hWnd, msg, wp, lp); }
  HWND GetDlgItem(int id) const { return ::GetDlgItem(m_hWnd, id); }
  int GetDlgCtrlID() const { return ::GetDlgCtrlID(m_hWnd); }
  HWND GetParent() const { return ::GetParent(m_hWnd); }
  BOOL SetWindowText(LPCWSTR text) { return ::SetWindowTextW(m_hWnd, text); }
  std::wstring GetWindowText() const {
    const int n = ::GetWindowTextLengthW(m_hWnd);
    std::wstring s(static_cast<std::size_t>(n) + 1, L'\0');
    s.resize(static_cast<std::size_t>(::GetWindowTextW(m_hWnd, s.data(), n + 1)));
    return s;
  }
  BOOL GetClientRect(LPRECT r) const { return ::GetClientRect(m_hWnd, r); }
  BOOL GetWindowRect(LPRECT r) const { return ::GetWindowRect(m_hWnd, r); }
  BOOL ShowWindow(int cmd) { return ::ShowWindow(m_hWnd, cmd); }
  BOOL EnableWindow(BOOL enable = TRUE) { return ::EnableWindow(m_hWnd, enable); }
  BOOL IsWindowEnabled() const { return ::IsWindowEnabled(m_hWnd); }
  BOOL IsWindowVisible() const { return ::IsWindowVisible(m_hWnd); }
  HWND SetFocus() { return ::SetFocus(m_hWnd); }
  BOOL Invalidate(BOOL erase = TRUE) { return ::InvalidateRect(m_hWnd, nullptr, erase); }
  BOOL UpdateWindow() { return ::UpdateWindow(m_hWnd); }
  BOOL MoveWindow(int x, int y, int w, int h, BOOL repaint = TRUE) { return ::MoveWindow(m_hWnd, x, y, w, h, repaint); }
  BOOL SetWindowPos(HWND after, int x, int y, int cx, int cy, UINT flags) {
    return ::SetWindowPos(m_hWnd, after, x, y, cx, cy, flags);
  }
  DWORD GetStyle() const { return static_cast<DWORD>(::GetWindowLongW(m_hWnd, GWL_STYLE)); }
  DWORD GetExStyle() const { return static_cast<DWORD>(::GetWindowLongW(m_hWnd, GWL_EXSTYLE)); }
  BOOL ModifyStyle(DWORD remove, DWORD add) {
    const DWORD old = GetStyle();
    const DWORD next = (old & ~remove) | add;
    if (old == next) return FALSE;
    ::SetWindowLongW(m_hWnd, GWL_STYLE, static_cast<LONG>(next));
    return TRUE;
  }
  int SetScrollInfo(int bar, SCROLLINFO* info, BOOL redraw = TRUE) { return ::SetScrollInfo(m_hWnd, bar, info, redraw); }
  BOOL GetScrollInfo(int bar, SCROLLINFO* info) const { return ::GetScrollInfo(m_hWnd, bar, info); }
  int SetScrollPos(int bar, int pos, BOOL redraw = TRUE) { return ::SetScrollPos(m_hWnd, bar, pos, redraw); }
  void SetFont(HFONT font, BOOL redraw = TRUE) { SendMessage(WM_SETFONT, reinterpret_cast<WPARAM>(font), redraw); }
  HFONT GetFont() const { return reinterpret_cast<HFONT>(SendMessage(WM_GETFONT)); }
  // Centres on a window (the parent, or the owner for a top-level window, or
  // the desktop).
  BOOL CenterWindow(HWND center = nullptr) {
    if (!center) center = (GetStyle() & WS_CHILD) ? GetParent() : ::GetWindow(m_hWnd, GW_OWNER);
    RECT me, them;
    GetWindowRect(&me);
    ::GetWindowRect(center ? center : ::GetDesktopWindow(), &them);
    int x = them.left + ((them.right - them.left) - (me.right - me.left)) / 2;
    int y = them.top + ((them.bottom - them.top) - (me.bottom - me.top)) / 2;
    if (GetStyle() & WS_CHILD) {
      POINT p{x, y};
      ::ScreenToClient(GetParent(), &p);
      x = p.x;
      y = p.y;
    }
    return SetWindowPos(nullptr, x, y, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
  }
};

// ---- Message maps ----
//
// A map is a member ProcessWindowMessage that tries its entries in order; a
// handler that clears bHandled lets the search go on. Map 0 is the window's
// own; ALT_MSG_MAP(n) starts map n (for contained windows).
#define BEGIN_MSG_MAP(theClass)                                                                     \
 public:                                                                                            \
  BOOL ProcessWindowMessage(HWND hWnd, UINT uMsg, WPARAM wParam, LPARAM lParam, LRESULT& lResult,   \
                            DWORD dwMsgMapID = 0) {                                                 \
    BOOL bHandled = TRUE;                                                                           \
    (void)hWnd;                                                                                     \
    (void)bHandled;                                                                                 \
    switch (dwMsgMapID) {                                                                           \
      case 0:
#define ALT_MSG_MAP(msgMapID) \
  break;                      \
  case msgMapID:
#define MESSAGE_HANDLER(msg, func)                      \
  if (uMsg == (msg)) {                                  \
    bHandled = TRUE;                                    \
    lResult = func(uMsg, wParam, lParam, bHandled);     \
    if (bHandled) return TRUE;                          \
  }
#define MESSAGE_RANGE_HANDLER(msgFirst, msgLast, func)  \
  if (uMsg >= (msgFirst) && uMsg <= (msgLast)) {        \
    bHandled = TRUE;                                    \
    lResult = func(uMsg, wParam, lParam, bHandled);     \
    if (bHandled) return TRUE;                          \
  }
#define COMMAND_HANDLER(id, code, func)                                                                  \
  if (uMsg == WM_COMMAND && LOWORD(static_cast<DWORD>(wParam)) == (id) &&                                \
      HIWORD(static_cast<DWORD>(wParam)) == (code)) {                                                    \
    bHandled = TRUE;                                                                                     \
    lResult = func(HIWORD(static_cast<DWORD>(wParam)), LOWORD(static_cast<DWORD>(wParam)),               \
                   reinterpret_cast<HWND>(lParam), bHandled);                                            \
    if (bHandled) return TRUE;                                                                           \
  }
#define COMMAND_ID_HANDLER(id, func)                                                                     \
  if (uMsg == WM_COMMAND && LOWORD(static_cast<DWORD>(wParam)) == (id)) {                                \
    bHandled = TRUE;                                                                                     \
    lResult = func(HIWORD(static_cast<DWORD>(wParam)), LOWORD(static_cast<DWORD>(wParam)),               \
                   reinterpret_cast<HWND>(lParam), bHandled);                                            \
    if (bHandled) return TRUE;                                                                           \
  }
#define COMMAND_CODE_HANDLER(code, func)                                                                 \
  if (uMsg == WM_COMMAND && HIWORD(static_cast<DWORD>(wParam)) == (code)) {                              \
    bHandled = TRUE;                                                                                     \
    lResult = func(HIWORD(static_cast<DWORD>(wParam)), LOWORD(static_cast<DWORD>(wParam)),               \
                   reinterpret_cast<HWND>(lParam), bHandled);                                            \
    if (bHandled) return TRUE;                                                                           \
  }
#define NOTIFY_HANDLER(id, cd, func)                                                                     \
  if (uMsg == WM_NOTIFY && reinterpret_cast<LPNMHDR>(lParam)->idFrom == static_cast<UINT_PTR>(id) &&     \
      reinterpret_cast<LPNMHDR>(lParam)->code == static_cast<UINT>(cd)) {                                \
    bHandled = TRUE;                                                                                     \
    lResult = func(static_cast<int>(wParam), reinterpret_cast<LPNMHDR>(lParam), bHandled);               \
    if (bHandled) return TRUE;                                                                           \
  }
#define NOTIFY_CODE_HANDLER(cd, func)                                                                    \
  if (uMsg == WM_NOTIFY && reinterpret_cast<LPNMHDR>(lParam)->code == static_cast<UINT>(cd)) {           \
    bHandled = TRUE;                                                                                     \
    lResult = func(static_cast<int>(wParam), reinterpret_cast<LPNMHDR>(lParam), bHandled);               \
    if (bHandled) return TRUE;                                                                           \
  }
#define CHAIN_MSG_MAP(theChainClass)                                                   \
  {                                                                                    \
    if (theChainClass::ProcessWindowMessage(hWnd, uMsg, wParam, lParam, lResult))      \
      return TRUE;                                                                     \
  }
#define CHAIN_MSG_MAP_ALT(theChainClass, msgMapID)                                           \
  {                                                                                          \
    if (theChainClass::ProcessWindowMessage(hWnd, uMsg, wParam, lParam, lResult, msgMapID))  \
      return TRUE;                                                                           \
  }
// ---- Reflected notifications ----
//
// A parent whose map has REFLECT_NOTIFICATIONS() sends the notifications and
// control messages of its children back to the child that sent them, as
// OCM_xxx = WM_xxx + OCM__BASE (0x2000): WM_COMMAND (from a control), WM_NOTIFY,
// WM_PARENTNOTIFY, the owner-draw messages (from a control, wParam not 0),
// WM_HSCROLL and WM_VSCROLL from a scroll bar control, WM_VKEYTOITEM,
// WM_CHARTOITEM and the WM_CTLCOLOR messages. A message with no child to reflect
// to stays unhandled; so does a colour message whose reflection answers 0 (no
// brush), so that the dialog's own colour applies. The child handles the OCM_
// code in its map (REFLECTED_* handlers); DEFAULT_REFLECTION_HANDLER() gives the
// ones it leaves the answer of its default procedure for the original message.
inline constexpr UINT OCM__BASE = WM_USER + 0x1c00;
inline constexpr UINT OCM_COMMAND = OCM__BASE + WM_COMMAND;
inline constexpr UINT OCM_CTLCOLORBTN = OCM__BASE + WM_CTLCOLORBTN;
inline constexpr UINT OCM_CTLCOLOREDIT = OCM__BASE + WM_CTLCOLOREDIT;
inline constexpr UINT OCM_CTLCOLORDLG = OCM__BASE + WM_CTLCOLORDLG;
inline constexpr UINT OCM_CTLCOLORLISTBOX = OCM__BASE + WM_CTLCOLORLISTBOX;
inline constexpr UINT OCM_CTLCOLORMSGBOX = OCM__BASE + WM_CTLCOLORMSGBOX;
inline constexpr UINT OCM_CTLCOLORSCROLLBAR = OCM__BASE + WM_CTLCOLORSCROLLBAR;
inline constexpr UINT OCM_CTLCOLORSTATIC = OCM__BASE + WM_CTLCOLORSTATIC;
inline constexpr UINT OCM_DRAWITEM = OCM__BASE + WM_DRAWITEM;
inline constexpr UINT OCM_MEASUREITEM = OCM__BASE + WM_MEASUREITEM;
inline constexpr UINT OCM_DELETEITEM = OCM__BASE + WM_DELETEITEM;
inline constexpr UINT OCM_VKEYTOITEM = OCM__BASE + WM_VKEYTOITEM;
inline constexpr UINT OCM_CHARTOITEM = OCM__BASE + WM_CHARTOITEM;
inline constexpr UINT OCM_COMPAREITEM = OCM__BASE + WM_COMPAREITEM;
inline constexpr UINT OCM_HSCROLL = OCM__BASE + WM_HSCROLL;
inline constexpr UINT OCM_VSCROLL = OCM__BASE + WM_VSCROLL;
inline constexpr UINT OCM_PARENTNOTIFY = OCM__BASE + WM_PARENTNOTIFY;
inline constexpr UINT OCM_NOTIFY = OCM__BASE + WM_NOTIFY;

namespace platform::ui::atl {

// The child a parent's message came from; null when it names none.
inline HWND ReflectionTarget(HWND parent, UINT msg, WPARAM wp, LPARAM lp) {
  switch (msg) {
    case WM_COMMAND:
      return reinterpret_cast<HWND>(lp);
    case WM_NOTIFY:
      return lp ? reinterpret_cast<const NMHDR*>(lp)->hwndFrom : nullptr;
    case WM_PARENTNOTIFY: {
      const WORD event = LOWORD(static_cast<DWORD>(wp));
      if (event == WM_CREATE || event == WM_DESTROY) return reinterpret_cast<HWND>(lp);
      return ::GetDlgItem(parent, HIWORD(static_cast<DWORD>(wp)));
    }
    case WM_DRAWITEM:
      return wp && lp ? reinterpret_cast<const DRAWITEMSTRUCT*>(lp)->hwndItem : nullptr;
    case WM_MEASUREITEM:
      return wp && lp ? ::GetDlgItem(parent, static_cast<int>(reinterpret_cast<const MEASUREITEMSTRUCT*>(lp)->CtlID))
                      : nullptr;
    case WM_COMPAREITEM:
      return wp && lp ? reinterpret_cast<const COMPAREITEMSTRUCT*>(lp)->hwndItem : nullptr;
    case WM_DELETEITEM:
      return wp && lp ? reinterpret_cast<const DELETEITEMSTRUCT*>(lp)->hwndItem : nullptr;
    case WM_VKEYTOITEM:
    case WM_CHARTOITEM:
    case WM_HSCROLL:
    case WM_VSCROLL:
    case WM_CTLCOLORBTN:
    case WM_CTLCOLORDLG:
    case WM_CTLCOLOREDIT:
    case WM_CTLCOLORLISTBOX:
    case WM_CTLCOLORMSGBOX:
    case WM_CTLCOLORSCROLLBAR:
    case WM_CTLCOLORSTATIC:
      return reinterpret_cast<HWND>(lp);
    default:
      return nullptr;
  }
}

// Sends a child's message back to it as OCM_xxx (see above); `handled` is
// cleared when there is nothing to reflect to or a colour message got no brush.
inline LRESULT ReflectNotifications(HWND parent, UINT msg, WPARAM wp, LPARAM lp, BOOL& handled) {
  HWND child = ReflectionTarget(parent, msg, wp, lp);
  if (!child || child == parent || !::IsWindow(child)) {
    handled = FALSE;
    return 1;
  }
  const LRESULT result = ::SendMessageW(child, OCM__BASE + msg, wp, lp);
  if (result == 0 && msg >= WM_CTLCOLORMSGBOX && msg <= WM_CTLCOLORSTATIC) handled = FALSE;
  return result;
}

// The answer of the window's default procedure for a reflected message that its
// map left: the original message's default. FALSE for other messages.
inline BOOL DefaultReflectionHandler(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp, LRESULT& result) {
  switch (msg) {
    case OCM_COMMAND: case OCM_NOTIFY: case OCM_PARENTNOTIFY: case OCM_DRAWITEM: case OCM_MEASUREITEM:
    case OCM_COMPAREITEM: case OCM_DELETEITEM: case OCM_VKEYTOITEM: case OCM_CHARTOITEM: case OCM_HSCROLL:
    case OCM_VSCROLL: case OCM_CTLCOLORBTN: case OCM_CTLCOLORDLG: case OCM_CTLCOLOREDIT: case OCM_CTLCOLORLISTBOX:
    case OCM_CTLCOLORMSGBOX: case OCM_CTLCOLORSCROLLBAR: case OCM_CTLCOLORSTATIC:
      result = ::DefWindowProcW(hwnd, msg - OCM__BASE, wp, lp);
      return TRUE;
    default:
      return FALSE;
  }
}

}  // namespace platform::ui::atl

#define REFLECT_NOTIFICATIONS()                                                                      \
  {                                                                                                  \
    bHandled = TRUE;                                                                                 \
    lResult = platform::ui::atl::ReflectNotifications(hWnd, uMsg, wParam, lParam, bHandled);         \
    if (bHandled) return TRUE;                                                                       \
  }
#define DEFAULT_REFLECTION_HANDLER()                                                                 \
  if (platform::ui::atl::DefaultReflectionHandler(hWnd, uMsg, wParam, lParam, lResult)) return TRUE;
#define REFLECTED_COMMAND_HANDLER(id, code, func)                                                        \
  if (uMsg == OCM_COMMAND && LOWORD(static_cast<DWORD>(wParam)) == (id) &&                               \
      HIWORD(static_cast<DWORD>(wParam)) == (code)) {                                                    \
    bHandled = TRUE;                                                                                     \
    lResult = func(HIWORD(static_cast<DWORD>(wParam)), LOWORD(static_cast<DWORD>(wParam)),               \
                   reinterpret_cast<HWND>(lParam), bHandled);                                            \
    if (bHandled) return TRUE;                                                                           \
  }
#define REFLECTED_COMMAND_CODE_HANDLER(code, func)                                                       \
  if (uMsg == OCM_COMMAND && HIWORD(static_cast<DWORD>(wParam)) == (code)) {                             \
    bHandled = TRUE;                                                                                     \
    lResult = func(HIWORD(static_cast<DWORD>(wParam)), LOWORD(static_cast<DWORD>(wParam)),               \
                   reinterpret_cast<HWND>(lParam), bHandled);                                            \
    if (bHandled) return TRUE;                                                                           \
  }
#define REFLECTED_NOTIFY_HANDLER(id, cd, func)                                                           \
  if (uMsg == OCM_NOTIFY && reinterpret_cast<LPNMHDR>(lParam)->idFrom == static_cast<UINT_PTR>(id) &&    \
      reinterpret_cast<LPNMHDR>(lParam)->code == static_cast<UINT>(cd)) {                                \
    bHandled = TRUE;                                                                                     \
    lResult = func(static_cast<int>(wParam), reinterpret_cast<LPNMHDR>(lParam), bHandled);               \
    if (bHandled) return TRUE;                                                                           \
  }
#define REFLECTED_NOTIFY_CODE_HANDLER(cd, func)                                                          \
  if (uMsg == OCM_NOTIFY && reinterpret_cast<LPNMHDR>(lParam)->code == static_cast<UINT>(cd)) {          \
    bHandled = TRUE;                                                                                     \
    lResult = func(static_cast<int>(wParam), reinterpret_cast<LPNMHDR>(lParam), bHandled);               \
    if (bHandled) return TRUE;                                                                           \
  }

#define END_MSG_MAP() \
  break;              \
  default:            \
    break;            \
    }                 \
    return FALSE;     \
    }

namespace platform::ui::atl {

// What every message-mapped window shares: the tie between window and object,
// the procedure it replaced, and the end-of-life hook.
class CMessageMapWindow : public CWindow {
 public:
  virtual ~CMessageMapWindow() = default;
  virtual BOOL ProcessWindowMessage(HWND hWnd, UINT uMsg, WPARAM wParam, LPARAM lParam, LRESULT& lResult,
                                    DWORD dwMsgMapID = 0) = 0;
  virtual void OnFinalMessage(HWND) {}

  LRESULT DefWindowProc(UINT msg, WPARAM wp, LPARAM lp) {
    return ::CallWindowProcW(m_pfnSuperWindowProc, m_hWnd, msg, wp, lp);
  }
  LRESULT DefWindowProc() { return DefWindowProc(m_current.message, m_current.wParam, m_current.lParam); }

  // Takes over an existing window: its messages go to this object's map first,
  // then to the procedure it had.
  BOOL SubclassWindow(HWND hwnd) {
    if (m_hWnd || !::IsWindow(hwnd)) return FALSE;
    Bind(hwnd);
    m_pfnSuperWindowProc =
        reinterpret_cast<WNDPROC>(::SetWindowLongPtrW(hwnd, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&WindowProc)));
    m_subclassed = true;
    return TRUE;
  }
  // The procedure the window had before this object took it over.
  WNDPROC SuperWindowProc() const { return m_pfnSuperWindowProc; }
  HWND UnsubclassWindow() {
    if (!m_subclassed || !m_hWnd) return nullptr;
    ::SetWindowLongPtrW(m_hWnd, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(m_pfnSuperWindowProc));
    ::RemovePropW(m_hWnd, kObjectProp);
    m_subclassed = false;
    return Detach();
  }

 protected:
  void Bind(HWND hwnd) {
    m_hWnd = hwnd;
    ::SetPropW(hwnd, kObjectProp, this);
  }

  static CMessageMapWindow*& Creating() {
    thread_local CMessageMapWindow* creating = nullptr;
    return creating;
  }

  // The first message of a window made by Create ties it to the object.
  static LRESULT CALLBACK StartWindowProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
    CMessageMapWindow* self = std::exchange(Creating(), nullptr);
    if (!self) return ::DefWindowProcW(hwnd, msg, wp, lp);
    self->Bind(hwnd);
    ::SetWindowLongPtrW(hwnd, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&WindowProc));
    return WindowProc(hwnd, msg, wp, lp);
  }

  static LRESULT CALLBACK WindowProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
    auto* self = static_cast<CMessageMapWindow*>(::GetPropW(hwnd, kObjectProp));
    if (!self) return ::DefWindowProcW(hwnd, msg, wp, lp);
    const MSG saved = self->m_current;
    self->m_current = MSG{hwnd, msg, wp, lp, 0, {}};
    LRESULT result = 0;
    const BOOL handled = self->ProcessWindowMessage(hwnd, msg, wp, lp, result, self->m_mapId);
    self->m_current = saved;
    if (!handled) result = ::CallWindowProcW(self->m_pfnSuperWindowProc, hwnd, msg, wp, lp);
    if (msg == WM_NCDESTROY) {
      if (self->m_subclassed)
        ::SetWindowLongPtrW(hwnd, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(self->m_pfnSuperWindowProc));
      ::RemovePropW(hwnd, kObjectProp);
      self->m_hWnd = nullptr;
      self->m_subclassed = false;
      self->OnFinalMessage(hwnd);
    }
    return result;
  }

  WNDPROC m_pfnSuperWindowProc = ::DefWindowProcW;
  DWORD m_mapId = 0;
  bool m_subclassed = false;
  MSG m_current{};
};

}  // namespace platform::ui::atl

// A window class of T's own (named by T's GetWndClassName, or after T's type)
// whose messages go to T's message map.
template <typename T, typename TBase = CWindow>
class CWindowImpl : public platform::ui::atl::CMessageMapWindow {
 public:
  static LPCWSTR GetWndClassName() { return nullptr; }

  HWND Create(HWND parent, const RECT& rect, LPCWSTR name = nullptr, DWORD style = 0, DWORD exStyle = 0,
              UINT_PTR id = 0, LPVOID param = nullptr) {
    const std::wstring cls = RegisterOnce();
    Creating() = this;
    HWND h = ::CreateWindowExW(exStyle, cls.c_str(), name ? name : L"", style, rect.left, rect.top,
                               rect.right - rect.left, rect.bottom - rect.top, parent,
                               reinterpret_cast<HMENU>(id), platform::ui::atl::ResourceInstance(), param);
    Creating() = nullptr;
    return h;
  }

 private:
  static std::wstring RegisterOnce() {
    static const std::wstring name = [] {
      std::wstring n;
      if (LPCWSTR given = T::GetWndClassName()) {
        n = given;
      } else {
        const char* raw = typeid(T).name();
        n = L"Kelvo:";
        for (const char* p = raw; *p; ++p) n += static_cast<wchar_t>(*p);
      }
      WNDCLASSEXW wc{};
      wc.cbSize = sizeof wc;
      wc.style = CS_HREDRAW | CS_VREDRAW | CS_DBLCLKS;
      wc.lpfnWndProc = &StartWindowProc;
      wc.hbrBackground = reinterpret_cast<HBRUSH>(static_cast<INT_PTR>(COLOR_WINDOW + 1));
      wc.lpszClassName = n.c_str();
      ::RegisterClassExW(&wc);
      return n;
    }();
    return name;
  }
};

// A child window (often an existing control) whose messages go to map `id` of
// its owner's message map.
class CContainedWindow : public platform::ui::atl::CMessageMapWindow {
 public:
  CContainedWindow(platform::ui::atl::CMessageMapWindow* owner, DWORD mapId) : m_owner(owner) { m_mapId = mapId; }
  BOOL ProcessWindowMessage(HWND hWnd, UINT uMsg, WPARAM wParam, LPARAM lParam, LRESULT& lResult,
                            DWORD dwMsgMapID) override {
    return m_owner->ProcessWindowMessage(hWnd, uMsg, wParam, lParam, lResult, dwMsgMapID);
  }

 private:
  platform::ui::atl::CMessageMapWindow* m_owner;
};

// A dialog from template IDD of the resource module, modal or modeless. IDD is
// read through the object, so a class whose template is chosen per dialog may
// keep it as a data member; most keep it as a static constant.
template <typename T, typename TBase = CWindow>
class CDialogImpl : public platform::ui::atl::CMessageMapWindow {
 public:
  INT_PTR DoModal(HWND parent = ::GetActiveWindow(), LPARAM initParam = 0) {
    Creating() = this;
    m_modal = true;
    return ::DialogBoxParamW(platform::ui::atl::ResourceInstance(), MAKEINTRESOURCEW(static_cast<T*>(this)->IDD),
                             parent, &StartDialogProc, initParam);
  }
  HWND Create(HWND parent, LPARAM initParam = 0) {
    Creating() = this;
    m_modal = false;
    HWND h = ::CreateDialogParamW(platform::ui::atl::ResourceInstance(), MAKEINTRESOURCEW(static_cast<T*>(this)->IDD),
                                  parent, &StartDialogProc, initParam);
    Creating() = nullptr;
    return h;
  }
  BOOL EndDialog(int result) { return ::EndDialog(m_hWnd, result); }

 private:
  static INT_PTR CALLBACK StartDialogProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
    CMessageMapWindow* self = std::exchange(Creating(), nullptr);
    if (!self) return FALSE;
    static_cast<CDialogImpl*>(self)->Bind(hwnd);
    ::SetWindowLongPtrW(hwnd, DWLP_DLGPROC, reinterpret_cast<LONG_PTR>(&DialogProc));
    return DialogProc(hwnd, msg, wp, lp);
  }

  static INT_PTR CALLBACK DialogProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
    auto* self = static_cast<CDialogImpl*>(::GetPropW(hwnd, platform::ui::atl::kObjectProp));
    if (!self) return FALSE;
    LRESULT result = 0;
    const MSG saved = self->m_current;
    self->m_current = MSG{hwnd, msg, wp, lp, 0, {}};
    const BOOL handled = self->ProcessWindowMessage(hwnd, msg, wp, lp, result, 0);
    self->m_current = saved;
    if (msg == WM_NCDESTROY) {
      ::RemovePropW(hwnd, platform::ui::atl::kObjectProp);
      self->m_hWnd = nullptr;
      self->OnFinalMessage(hwnd);
      return FALSE;
    }
    if (!handled) return FALSE;
    // Most results travel in DWLP_MSGRESULT; a few messages return theirs.
    const bool direct = (msg >= WM_CTLCOLORMSGBOX && msg <= WM_CTLCOLORSTATIC) || msg == WM_INITDIALOG ||
                        msg == WM_COMPAREITEM || msg == WM_VKEYTOITEM || msg == WM_CHARTOITEM;
    if (direct) return result;
    ::SetWindowLongPtrW(hwnd, DWLP_MSGRESULT, result);
    return TRUE;
  }

  bool m_modal = false;
};
