// app::notification: the popup of blocked connections and server messages, built
// from the layout "NOTIFICATION". One popup at a time: a second notification
// changes its texts and kind in place and starts its three seconds again. The
// mouse over the popup holds it; Escape or its close button closes it. Window
// thread only (the countdown runs on a thread of its own, popup-timing.h).
#pragma once

#include <memory>
#include <mutex>
#include <string>

#include "client/popup-timing.h"
#include "libui/window.h"

namespace app {

class notification {
 public:
  // `sleep`: one step of the countdown (tests pass their own clock).
  explicit notification(popup_countdown::sleeper sleep = {});
  ~notification();
  notification(const notification&) = delete;
  notification& operator=(const notification&) = delete;

  // kind: 0 plain, 1 warning, 2 error; another value keeps the popup's state.
  void show(const std::wstring& details, const std::wstring& title, int kind);
  void close();
  void place();

  std::shared_ptr<ui::window> popup() const { return m_popup; }
  popup_countdown& countdown() { return m_countdown; }

 private:
  void create();

  std::recursive_mutex m_lock;
  std::shared_ptr<ui::window> m_popup;
  popup_countdown m_countdown;
};

// The details of a blocked connection: the process id, its name (or the text
// for an ended process), the address and the port in the table's format.
std::wstring blocked_details(const std::wstring& format, std::uint32_t processId, const std::wstring& process,
                             const std::wstring& address, std::uint16_t port);

}  // namespace app
