/*
 * Builds the console's frame window, keeps its bands laid out and moves the keyboard focus between
 * them. Server reads go through m_calls: the work runs on a worker and OnCallAnswered delivers the
 * answer on the window thread, so m_calls is attached before the first read and closed in
 * OnDestroy. Picking a mode leads through a fresh read to the modal mode changer, and
 * ReadBannerMode then brings the banner up to date. The banner and status bar may be null after a
 * failed creation, so the later methods test them.
 */
#include "main-frame.h"

#include <optional>

#include "cmid/cmid.h"
#include "console-pages/page-calls.h"
#include "commonlib/error.h"
#include "commonlib/log/error-line.h"
#include "platform/ui/dialog/dialogs.h"
#include "commonlib/log/logger.h"
#include "commonlib/utf8.h"
#include "commonlib/winres.h"
#include "libui/controls.h"
#include "libui/manager.h"
#include "libui/table.h"
#include "libui/text.h"
#include "libui/window.h"
#include "session.h"
#include "shell-util.h"

namespace admin {

namespace {

void LogObError(const CObError& e, const std::string& where) {
  ob_log::ErrorFormat("Exception in: %1% [Code: %2$#x, Description: %3%]", where, e.Code(), ob::GetExceptionText(e));
}

// The last enabled WS_TABSTOP child of a window, searched from its last child.
HWND LastTabStopChild(HWND window) {
  // A null window is accepted because the caller may have no page; the answer is then null as
  // well. GetWindow with GW_CHILD gives the topmost child, from which GW_HWNDLAST reaches the end
  // of the sibling list.
  if (window == nullptr) return nullptr;
  HWND child = ::GetWindow(window, GW_CHILD);
  if (child == nullptr) return nullptr;
  for (HWND c = ::GetWindow(child, GW_HWNDLAST); c != nullptr; c = ::GetWindow(c, GW_HWNDPREV)) {
    const LONG_PTR style = ::GetWindowLongPtrW(c, GWL_STYLE);
    if ((style & WS_TABSTOP) && ::IsWindowEnabled(c)) return c;
  }
  return nullptr;
}

auto OnClick(std::function<void()> action) {
  // Answers true for every mouse event, but the action runs on a left click alone.
  return [action = std::move(action)](ui::mouse::event_t& e) {
    if (e.type == ui::mouse::event_t::click && (e.buttons & ui::mouse::event_t::left)) action();
    return true;
  };
}

}  // namespace

SBannerLook BannerLookFor(int mode) {
  // Modes 1 and 2 have looks of their own; 0 and any value not known here fall back to the default
  // look.
  if (mode == 2) return {"error", "HEADER_HOVER_BG_ERROR", "MODE_DISASTER"};
  if (mode == 1) return {"warning", "HEADER_HOVER_BG_WARNING", "MODE_SOFT"};
  return {"default", "HEADER_HOVER_BG_DEFAULT", "MODE_DEFAULT"};
}

SIZE MinimumFrameSize(int desktopWidth, int desktopHeight) {
  // Width and height are chosen independently and the comparison is strict: a 1024 x 600 desktop
  // gives 950 x 600, and one exactly 950 wide gives 800.
  return SIZE{desktopWidth > 950 ? 950 : 800, desktopHeight > 650 ? 650 : 600};
}

CMainFrame::CMainFrame(CMessageLoop* loop, ctrl::mode_operations modes) : m_loop(loop), m_modeChanger(std::move(modes)) {}

CMainFrame::~CMainFrame() = default;

LRESULT CMainFrame::OnCreate(UINT, WPARAM, LPARAM, BOOL&) {
  // Must come before ReadBannerMode below, which already sends a call through m_calls.
  m_calls.Attach(m_hWnd);
  m_frameWindow = std::make_shared<ui::window>(m_hWnd);
  auto& m = ui::manager::instance();
  // A CObError while the layouts are built is logged and creation goes on, so the frame can come
  // up with its page host but without a banner or status bar.
  try {
    m_banner = m.create("main_banner", m_frameWindow);
    if (!m_banner) ob::ThrowMessage("no banner layout", OB_WHERE);
    if (auto mode = std::dynamic_pointer_cast<ui::ob_header_button>(m_banner->find("/header/toolbar/mode"))) {
      // The callbacks stored in the button's own table hold the button weakly; a shared pointer
      // there would make the button keep itself alive.
      std::weak_ptr<ui::ob_header_button> weakMode = mode;
      if (auto table = mode->table_view()) {
        table->set_item_callback([this, weakMode](unsigned index, std::shared_ptr<ui::view> row) -> unsigned {
          if (index == static_cast<unsigned>(-1) || !row) return 0;
          // The row index is the mode number. It travels as text because mode_changer::show takes
          // a string and parses it back: row 2 becomes "2" and asks for mode 2.
          const std::string name = std::to_string(index);
          row->set_mouse_handler([this, name, weakMode](ui::mouse::event_t& e) {
            if (e.type != ui::mouse::event_t::click || !(e.buttons & ui::mouse::event_t::left)) return false;
            // The list closes first; the change then runs modally over the frame.
            // The server's mode is read on the frame's worker first.
            ui::manager::instance().post_task([this, name, weakMode] {
              if (auto button = weakMode.lock()) button->close_drop_down();
              m_calls.Run([] { return static_cast<int>(cmidGetKelvoMode()); },
                          [this, name](const console::CCallAnswer<int>& answer) {
                            std::optional<int> current;
                            try {
                              // Get throws when the read failed. The mode changer is then not
                              // opened, since without the current mode it could not tell whether
                              // there is anything to change.
                              current = answer.Get();
                            } catch (const std::exception& e) {
                              LogObError(CObError(e), OB_WHERE);
                              return;
                            }
                            m_modeChanger.show(name, m_frameWindow, current);
                            // show returns once its modal dialog has ended, so this read sees the
                            // mode as the change left it; it also runs when the user cancelled.
                            ReadBannerMode();
                          },
                          true);
            });
            return true;
          });
          return 0;
        });
      }
    }
    // The page host does not exist yet at this point. The handlers read its window handle when
    // clicked, not when they are set.
    if (auto preferences = m_banner->child("preferences", true))
      preferences->set_mouse_handler(OnClick([this] { ::PostMessageW(m_pageHost.m_hWnd, kSelectPageMessage, 172, 0); }));
    if (auto about = m_banner->child("about", true))
      about->set_mouse_handler(OnClick([this] { ::PostMessageW(m_pageHost.m_hWnd, kSelectPageMessage, 1271, 0); }));
    m_banner->set_visible(true);
    m_statusBar = m.create("main_status_bar", m_frameWindow);
    if (m_statusBar) m_statusBar->set_visible(true);
  } catch (const CObError& e) {
    LogObError(e, OB_WHERE);
  }
  // The banner's mode is read on the frame's worker before the frame is shown.
  ReadBannerMode();
  if (m_pageHost.Create(m_hWnd)) {
    ::SetWindowLongPtrW(m_pageHost.m_hWnd, GWL_EXSTYLE,
                        ::GetWindowLongPtrW(m_pageHost.m_hWnd, GWL_EXSTYLE) & ~WS_EX_CLIENTEDGE);
    ::ShowWindow(m_pageHost.m_hWnd, SW_SHOW);
  }
  // The loop is optional. What is registered here is taken back in OnDestroy.
  if (m_loop) {
    m_loop->AddMessageFilter(this);
    m_loop->AddIdleHandler(this);
  }
  if (m_banner) {
    if (auto w = m_banner->window()) ::SetFocus(w->hwnd());
  }
  return 0;
}

void CMainFrame::ReadBannerMode() {
  if (!m_banner) return;
  m_calls.Run([] { return static_cast<int>(cmidGetKelvoMode()); },
              [this](const console::CCallAnswer<int>& answer) {
                try {
                  // A failed read throws from Get before anything is applied, so the banner keeps
                  // the look it had.
                  ApplyBannerMode(answer.Get());
                } catch (const CObError& e) {
                  LogObError(e, OB_WHERE);
                } catch (const std::exception& e) {
                  // Other exceptions are wrapped in a CObError because LogObError needs an error
                  // with a code.
                  LogObError(CObError(e), OB_WHERE);
                }
              },
              true);
}

void CMainFrame::ShowOnceTitled(int showCommand) {
  m_calls.Run([] { return CConnection::ReadRootWinTitle(); },
              [this, showCommand](const console::CCallAnswer<std::wstring>& answer) {
                // A failed title read leaves this empty; the frame is still given what
                // ApplyRootWinTitle makes of that and is shown, so a server error cannot keep the
                // console invisible.
                std::optional<std::wstring> title;
                try {
                  title = answer.Get();
                } catch (const std::exception& e) {
                  ob_log::ErrorFormat("CConnection::UpdateRootWinTitle - %1%", ob::GetExceptionText(e));
                }
                CConnection::Instance().ApplyRootWinTitle(m_hWnd, title);
                ShowWindow(showCommand);
              },
              true);
}

void CMainFrame::ApplyBannerMode(int kelvoMode) {
  if (!m_banner) return;
  auto header = m_banner->find("/header");
  auto mode = std::dynamic_pointer_cast<ui::ob_header_button>(m_banner->find("/header/toolbar/mode"));
  auto preferences = std::dynamic_pointer_cast<ui::ob_header_button>(m_banner->find("/header/toolbar/preferences"));
  auto about = std::dynamic_pointer_cast<ui::ob_header_button>(m_banner->find("/header/toolbar/about"));
  // All four views are checked before the first one is changed, so an incomplete layout does not
  // leave the header half in the new look. ReadBannerMode's handler catches and logs the throw.
  if (!header || !mode || !preferences || !about) ob::ThrowMessage("banner views missing", OB_WHERE);
  const SBannerLook look = BannerLookFor(kelvoMode);
  header->set_state(look.state);
  for (const auto& button : {mode, preferences, about}) button->set_hover_color_id(look.hoverColor);
  mode->set_label_id(look.label);
  // Both pages get this message at every successful read, whether or not the mode differs from the
  // last one.
  for (int page : {173, 174}) m_pageHost.SendToPage(page, ConsoleMessage{0, std::wstring()});
  std::wstring version;
  ob_res::GetVersionInfoVals(nullptr, nullptr, &version, nullptr);
  if (m_statusBar) {
    auto status = std::dynamic_pointer_cast<ui::text>(m_statusBar->find("/status"));
    if (!status) ob::ThrowMessage("status bar views missing", OB_WHERE);
    status->set_string(::ToUtf8(ob_str::FormatW(ui::manager::instance().load_wstring("VERSION"), version)));
  }
}

void CMainFrame::LayoutBands() {
  RECT client{};
  ::GetClientRect(m_hWnd, &client);
  int bannerHeight = 0, statusHeight = 0;
  if (m_banner) {
    auto r = m_banner->rect();
    r.width = client.right;
    m_banner->set_rect(r);
    // The bottom edge of the banner, its offset included, is where the page host begins.
    bannerHeight = r.y + r.height;
  }
  if (m_statusBar) {
    auto r = m_statusBar->rect();
    r.width = client.right;
    r.x = 0;
    // The status bar keeps its own height and sits on the bottom edge. With a client height of
    // 700, a banner ending at 60 and a bar 24 high, the bar starts at 676 and the page host runs
    // from 60 to 676.
    r.y = client.bottom - r.height;
    m_statusBar->set_rect(r);
    statusHeight = r.height;
  }
  if (m_frameWindow) m_frameWindow->sync_rect();
  if (m_pageHost.m_hWnd) {
    // The placement is read first and only three edges are replaced, so the page host keeps its
    // left edge and its show state. The length field must be set before the call.
    WINDOWPLACEMENT placement{};
    placement.length = sizeof placement;
    ::GetWindowPlacement(m_pageHost.m_hWnd, &placement);
    placement.rcNormalPosition.top = bannerHeight;
    placement.rcNormalPosition.bottom = client.bottom - statusHeight;
    placement.rcNormalPosition.right = client.right;
    ::SetWindowPlacement(m_pageHost.m_hWnd, &placement);
  }
}

LRESULT CMainFrame::OnWindowPosChanged(UINT, WPARAM, LPARAM lParam, BOOL& handled) {
  // Default handling is what sends WM_SIZE and WM_MOVE; taking the message over here would stop
  // them.
  handled = FALSE;  // default handling as well
  const auto* pos = reinterpret_cast<const WINDOWPOS*>(lParam);
  // Counts as moved when the window is being shown or when size or position may have changed. A
  // pure change of z-order carries both SWP_NOSIZE and SWP_NOMOVE and needs no layout.
  const bool moved = (pos->flags & SWP_SHOWWINDOW) || !((pos->flags & SWP_NOSIZE) && (pos->flags & SWP_NOMOVE));
  if (moved && ::IsWindowVisible(m_hWnd)) LayoutBands();
  return 0;
}

LRESULT CMainFrame::OnGetMinMaxInfo(UINT, WPARAM, LPARAM lParam, BOOL&) {
  // -1 marks the limits as not yet worked out. They are computed once and kept, so a later change
  // of the desktop's size does not alter them. Windows can send this message before WM_CREATE, so
  // nothing built in OnCreate may be used here.
  if (m_minWidth < 0) {
    RECT desktop{};
    ::GetClientRect(::GetDesktopWindow(), &desktop);
    const SIZE size = MinimumFrameSize(desktop.right - desktop.left, desktop.bottom - desktop.top);
    m_minWidth = size.cx;
    m_minHeight = size.cy;
  }
  auto* info = reinterpret_cast<MINMAXINFO*>(lParam);
  info->ptMinTrackSize.x = m_minWidth;
  info->ptMinTrackSize.y = m_minHeight;
  return 0;
}

LRESULT CMainFrame::OnActivate(UINT, WPARAM wParam, LPARAM lParam, BOOL&) {
  if (wParam == 1) {
    // The saved control may have been destroyed while the frame was inactive, for instance with
    // its page; the navigation panel then takes the focus.
    if (m_savedFocus != nullptr && ::IsWindow(m_savedFocus)) {
      ::SetFocus(m_savedFocus);
    } else if (m_pageHost.Panel().m_hWnd) {
      ::SetFocus(m_pageHost.Panel().m_hWnd);
    }
    m_savedFocus = nullptr;
  } else if (wParam == 0) {
    // The focus is kept whichever window takes the activation, the frame's own
    // dialogs and boxes too: activated again, the frame gives it back to the
    // control that had it (not to the navigation panel).
    m_savedFocus = ::GetFocus();
    // A drop-down list of the banner is a window of its own owned by the frame:
    // while it is active the banner keeps the framework's focus (else the list
    // would close as it opens).
    HWND other = reinterpret_cast<HWND>(lParam);
    if (other != nullptr && ::GetAncestor(other, GA_ROOTOWNER) == m_hWnd) return 0;
    ui::manager::instance().set_focus({});
  }
  return 0;
}

LRESULT CMainFrame::OnDestroy(UINT, WPARAM, LPARAM, BOOL& handled) {
  m_calls.Close();  // the banner's read still out applies nothing
  // The loop was given plain pointers to this frame, so they must be taken out before the frame
  // goes.
  if (m_loop) {
    m_loop->RemoveMessageFilter(this);
    m_loop->RemoveIdleHandler(this);
  }
  handled = FALSE;
  ::PostQuitMessage(1);
  return 0;
}

// Handles Tab while the banner's window has the focus and answers whether the key was used up.
// `edge` is the window that gets the focus when Tab runs past the last stop, or Shift+Tab past the
// first.
bool CMainFrame::BannerTab(const MSG& message, HWND edge) {
  if (!m_banner || message.message != WM_KEYDOWN || message.wParam != VK_TAB) return false;
  auto window = m_banner->window();
  if (!window || ::GetFocus() != window->hwnd()) return false;
  auto& stops = window->tab_stops();
  std::vector<std::shared_ptr<ui::view>> views;
  // Stops are held weakly; those whose view is gone are left out, so first and last mean the ones
  // still alive.
  for (const auto& s : stops)
    if (auto v = s.lock()) views.push_back(v);
  if (views.empty()) return false;
  const bool shift = ::GetAsyncKeyState(VK_SHIFT) != 0;
  auto& m = ui::manager::instance();
  const auto focused = m.focused();
  // With three stops, Tab on the third leaves the banner, while Shift+Tab on the third goes to the
  // second. The framework's focus is cleared before the Windows focus moves on; with a null edge
  // the key is still consumed.
  if ((!shift && focused == views.back()) || (shift && focused == views.front())) {
    m.set_focus({});
    if (edge) ::SetFocus(edge);
    return true;
  }
  if (shift) window->prev_tab_stop(focused);
  else window->next_tab_stop(focused);
  return true;
}

BOOL CMainFrame::PreTranslateMessage(MSG* message) {
  // The order matters: accelerators first, then Tab inside the banner, then the page host, and
  // last a Tab that none of them took.
  if (m_hAccel && ::TranslateAcceleratorW(m_hWnd, m_hAccel, message)) return TRUE;
  if (message->message == WM_KEYDOWN && message->wParam == VK_TAB) {
    const bool shift = ::GetAsyncKeyState(VK_SHIFT) != 0;
    // Leaving backwards lands on the last tab stop of the current page, leaving forwards on the
    // navigation panel, so banner, panel and page form one ring.
    HWND edge = shift ? (m_pageHost.CurrentPage() ? LastTabStopChild(m_pageHost.CurrentPage()->GetHwnd()) : nullptr)
                      : m_pageHost.Panel().m_hWnd;
    if (BannerTab(*message, edge)) return TRUE;
  }
  if (m_pageHost.PreTranslateMessage(message)) return TRUE;
  if (message->message == WM_KEYDOWN && message->wParam == VK_TAB && m_banner) {
    // The page host did not use the Tab, so the focus goes round to the banner. SetFocus has to
    // come first, because BannerTab does nothing unless the banner's window has the focus.
    if (auto w = m_banner->window()) {
      ::SetFocus(w->hwnd());
      BannerTab(*message, m_pageHost.Panel().m_hWnd);
    }
  }
  return FALSE;
}

}  // namespace admin
