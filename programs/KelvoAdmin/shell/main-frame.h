// The console's one top-level window: the banner (layout "main_banner": the
// mode, preferences and about buttons) on top, the page host in the middle and
// the status bar (layout "main_status_bar": the version) at the bottom. The
// banner follows the server's operating mode; the mode button's list opens the
// mode changer, and the mode is read again after it on the frame's worker (the
// banner follows once it has answered). Window thread only.
#pragma once

#include <memory>
#include <string>

#include "console-pages/page-calls.h"
#include "mode-changer.h"
#include "page-host.h"
#include "platform/ui/atl/atlapp.h"
#include "platform/ui/atl/atlframe.h"

namespace ui {
class view;
class window;
}  // namespace ui

namespace admin {

// The banner's look for an operating mode: the state of "/header", the hover
// colour of the toolbar buttons and the mode button's label.
struct SBannerLook {
  const char* state;
  const char* hoverColor;
  const char* label;
};
SBannerLook BannerLookFor(int mode);

// The smallest the frame may be made on a desktop of that client size: 950 x
// 650 where the desktop is larger than that, else 800 x 600.
SIZE MinimumFrameSize(int desktopWidth, int desktopHeight);

inline constexpr WORD kExitCommand = 57665;
inline constexpr WORD kAboutCommand = 57664;

class CMainFrame final : public CFrameWindowImpl<CMainFrame>, public CMessageFilter, public CIdleHandler {
 public:
  DECLARE_FRAME_WND_CLASS_EX(L"KelvoAdminFrame", 128, 0, COLOR_WINDOW)

  explicit CMainFrame(CMessageLoop* loop, ctrl::mode_operations modes = ctrl::mode_operations::defaults());
  ~CMainFrame() override;

  BOOL PreTranslateMessage(MSG* message) override;
  BOOL OnIdle() override { return FALSE; }
  // The mode read on the frame's worker; the banner follows with its answer.
  void ReadBannerMode();
  // At start: the title read on the frame's worker after the banner's mode
  // (the reservation pair, the role), then the frame given it and shown.
  void ShowOnceTitled(int showCommand);

  CBottomView& PageHost() { return m_pageHost; }
  ctrl::mode_changer& ModeChanger() { return m_modeChanger; }
  std::shared_ptr<ui::view> Banner() const { return m_banner; }
  std::shared_ptr<ui::view> StatusBar() const { return m_statusBar; }

  BEGIN_MSG_MAP(CMainFrame)
    MESSAGE_HANDLER(WM_CREATE, OnCreate)
    MESSAGE_HANDLER(WM_WINDOWPOSCHANGED, OnWindowPosChanged)
    MESSAGE_HANDLER(WM_GETMINMAXINFO, OnGetMinMaxInfo)
    MESSAGE_HANDLER(WM_ACTIVATE, OnActivate)
    MESSAGE_HANDLER(WM_DESTROY, OnDestroy)
    MESSAGE_HANDLER(console::kPageCallAnsweredMessage, OnCallAnswered)
    MESSAGE_HANDLER(WM_SETCURSOR, OnSetCursor)
    COMMAND_ID_HANDLER(kExitCommand, OnExit)
    COMMAND_ID_HANDLER(kAboutCommand, OnAbout)
    CHAIN_MSG_MAP(CFrameWindowImpl<CMainFrame>)
  END_MSG_MAP()

 private:
  LRESULT OnCreate(UINT, WPARAM, LPARAM, BOOL&);
  LRESULT OnWindowPosChanged(UINT, WPARAM, LPARAM, BOOL& handled);
  LRESULT OnGetMinMaxInfo(UINT, WPARAM, LPARAM, BOOL&);
  LRESULT OnActivate(UINT, WPARAM, LPARAM, BOOL&);
  LRESULT OnDestroy(UINT, WPARAM, LPARAM, BOOL&);
  LRESULT OnCallAnswered(UINT, WPARAM, LPARAM, BOOL&) {
    m_calls.Deliver();
    return 0;
  }
  LRESULT OnSetCursor(UINT, WPARAM, LPARAM, BOOL& handled) {
    handled = m_calls.SetCursorWhileBusy() ? TRUE : FALSE;
    return handled;
  }
  void ApplyBannerMode(int mode);
  // The menu's two commands: close the console, bring up the general page.
  LRESULT OnExit(WORD, WORD, HWND, BOOL&) {
    ::PostMessageW(m_hWnd, WM_CLOSE, 0, 0);
    return 0;
  }
  LRESULT OnAbout(WORD, WORD, HWND, BOOL&) {
    ::PostMessageW(m_pageHost.m_hWnd, kSelectPageMessage, 1271, 0);
    return 0;
  }
  bool BannerTab(const MSG& message, HWND edge);
  void LayoutBands();

  CMessageLoop* m_loop;
  CBottomView m_pageHost;
  int m_minWidth = -1;
  int m_minHeight = -1;
  HWND m_savedFocus = nullptr;
  std::shared_ptr<ui::window> m_frameWindow;
  std::shared_ptr<ui::view> m_banner;
  std::shared_ptr<ui::view> m_statusBar;
  ctrl::mode_changer m_modeChanger;
  console::CPageCalls m_calls;  // the banner's read after a mode change
};

}  // namespace admin
