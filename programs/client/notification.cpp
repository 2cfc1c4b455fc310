/*
 * Builds a popup window on demand, fills in its texts, sets it beside the taskbar and fades it in
 * and out. show() creates the window when none is held and otherwise reuses it, then restarts the
 * countdown. The time running out, Escape and the close button all lead to close(), posted as a
 * task instead of called in place. m_popup is the shared state: show() and close() take m_lock
 * around it, and an empty pointer means that no popup is up.
 */
#include "client/notification.h"

#include <thread>

#include "commonlib/error.h"
#include "commonlib/log/logger.h"
#include "libui/manager.h"
#include "libui/text.h"
#include "platform/ui/desktop/multimon.h"
#include "platform/ui/user/winuser.h"

namespace app {

namespace {

void default_sleep(std::chrono::milliseconds step) { std::this_thread::sleep_for(step); }

}  // namespace

// The second callback runs on the countdown's thread, so it only posts; close() itself then runs
// as a task of the manager.
notification::notification(popup_countdown::sleeper sleep)
    : m_countdown(sleep ? std::move(sleep) : popup_countdown::sleeper(&default_sleep),
                  [this] { ui::manager::instance().post_task([this] { close(); }); }) {}

notification::~notification() {
  std::lock_guard guard(m_lock);
  m_popup.reset();
}

void notification::create() {
  try {
    m_popup = std::dynamic_pointer_cast<ui::window>(ui::manager::instance().create("notification"));
    if (!m_popup) return;
    // close() drops m_popup, so it is posted: a direct call could destroy the window while its own
    // handler is still running.
    m_popup->set_shortcut_handler([this](ui::keyboard::event_t& e) {
      if (e.type == ui::keyboard::event_t::key_down && e.key == VK_ESCAPE &&
          (e.modifiers & 0x7) == 0) {
        ui::manager::instance().post_task([this] { close(); });
        return false;
      }
      return true;
    });
    m_popup->set_mouse_handler([this](ui::mouse::event_t& e) {
      if (e.type == ui::mouse::event_t::hover) m_countdown.pause();
      if (e.type == ui::mouse::event_t::leave) m_countdown.resume();
      return true;
    });
    if (const auto button = m_popup->find("/header/close")) {
      button->set_mouse_handler([this](ui::mouse::event_t& e) {
        if (e.type == ui::mouse::event_t::click && (e.buttons & ui::mouse::event_t::left))
          ui::manager::instance().post_task([this] { close(); });
        return true;
      });
    }
  } catch (const std::exception& e) {
    ob_log::ErrorFormat("Exception in: notification::create() [Description: %1%]", ob::GetExceptionText(e));
  }
}

void notification::show(const std::wstring& details, const std::wstring& title, int kind) {
  std::lock_guard guard(m_lock);
  try {
    // Read before create(), since afterwards m_popup no longer tells a new window from a reused
    // one; only a new one is faded in.
    const bool existed = static_cast<bool>(m_popup);
    if (!existed) create();
    if (!m_popup) return;
    if (const auto t = std::dynamic_pointer_cast<ui::text>(m_popup->find("/body/message/title"))) t->set_wstring(title);
    if (const auto d = std::dynamic_pointer_cast<ui::text>(m_popup->find("/body/message/details")))
      d->set_wstring(details);
    // A plain notification after another kind goes back to the layout's colours
    // through a state of its own: the layout's first state would also put the
    // window back where the layout has it.
    static const char* const kStates[] = {"plain", "warning", "error"};
    if (kind >= 0 && kind <= 2) m_popup->set_state(kStates[kind]);
    m_popup->request_layout({});
    place();
    if (!existed) {
      AnimateWindow(m_popup->hwnd(), 180, AW_BLEND);
      // AnimateWindow can fail and leave the window hidden; it is then shown without the fade.
      if (!IsWindowVisible(m_popup->hwnd())) m_popup->set_visible(true);
    }
    m_countdown.restart(std::weak_ptr<void>(m_popup));
  } catch (const std::exception& e) {
    ob_log::ErrorFormat("Exception in: notification::show() [Description: %1%]", ob::GetExceptionText(e));
  }
}

void notification::close() {
  std::lock_guard guard(m_lock);
  try {
    // More than one close can be posted for a popup, such as a click just before the time runs
    // out; the later one finds nothing and returns.
    if (!m_popup) return;
    if (m_popup->hwnd() && IsWindowVisible(m_popup->hwnd())) AnimateWindow(m_popup->hwnd(), 180, AW_BLEND | AW_HIDE);
    m_popup.reset();
  } catch (...) {
  }
}

void notification::place() {
  if (!m_popup) return;
  const HWND bar = FindWindowW(L"Shell_TrayWnd", nullptr);
  RECT r{};
  std::optional<screen_rect> taskbar;
  if (bar && GetWindowRect(bar, &r)) taskbar = screen_rect{r.left, r.top, r.right, r.bottom};
  MONITORINFO info{};
  info.cbSize = sizeof info;
  GetMonitorInfoW(MonitorFromPoint(POINT{0, 0}, MONITOR_DEFAULTTOPRIMARY), &info);
  const screen_rect work{info.rcWork.left, info.rcWork.top, info.rcWork.right, info.rcWork.bottom};
  // Placed by this code from here on, not by the layout's alignment.
  m_popup->set_align({ui::align_t::left, ui::align_t::top});
  m_popup->fit_to_parent(true);
  // Read after the fit, so the corner is worked out from the final size and set_rect changes only
  // the position.
  const ui::rect_t now = m_popup->rect();
  const popup_point at = place_popup(taskbar, work, {now.x, now.y}, now.width, now.height);
  m_popup->set_rect({at.x, at.y, now.width, now.height});
}

std::wstring blocked_details(const std::wstring& format, std::uint32_t processId, const std::wstring& process,
                             const std::wstring& address, std::uint16_t port) {
  const std::wstring values[] = {std::to_wstring(processId), process, address, std::to_wstring(port)};
  std::wstring out;
  std::size_t next = 0;
  for (std::size_t i = 0; i < format.size(); ++i) {
    if (format[i] == L'%' && i + 1 < format.size() && format[i + 1] == L's' && next < 4) {
      out += values[next++];
      ++i;
    } else {
      out += format[i];
    }
  }
  return out;
}

}  // namespace app
