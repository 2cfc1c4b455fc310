// The dialog that switches the server's operating mode (0 normal, 1 soft, 2
// disaster): the layout "mode_changer" shown modally over the console, a
// confirmation, then a progress state while a worker runs the change, the hosts
// on which it failed, and after a change back to normal mode on a workstation a
// new session with the server.
//
// The worker is owned: it holds only the shared state of its change (never the
// mode changer), a second change cannot start while one runs, and the mode
// changer's destructor waits for it (bounded, after which the worker finishes on
// its own and touches nothing but that state). Every question, box and the
// reconnection run on the window thread through the widget manager's tasks;
// Enter and Escape do nothing while the change runs.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "console-pages/obtained-creds.h"
#include "platform/ui/user/winuser.h"
#include "rarod/records.h"

namespace ui {
class view;
class window;
}  // namespace ui

namespace ctrl {

class controller {
 public:
  virtual ~controller() = default;
};

// What a change does outside the dialog; the defaults are the management
// library's calls and the console's dialogs. Worker calls: the first five.
struct mode_operations {
  std::function<int()> get_mode;
  std::function<std::vector<rarod::target_t>()> enum_vcenters;
  std::function<void(const std::vector<rarod::vpx_agent_info_request_t>&)> update_agents;
  std::function<rarod::vpx_agent_info_composite_response_t(const std::vector<std::wstring>&)> get_agents;
  std::function<std::vector<rarod::host_error_t>(const rarod::creds_t&, int)> set_mode;
  // Window thread, no daemon call: the stored vCenter credentials (asking
  // when none are held); the news of changed ones is made on the worker
  // before the change is asked.
  std::function<std::optional<console::SObtainedCreds>(HWND parent)> obtain_creds;
  // Window thread: the console's boxes.
  std::function<void(HWND parent, const std::exception& error, unsigned text_id, bool show)> show_error;
  std::function<void(HWND parent, unsigned text_id, const std::wstring& details)> show_host_errors;
  // Window thread: whether the console runs on the server, and a new session.
  std::function<bool()> is_local;
  std::function<void()> reconnect;

  static mode_operations defaults();
};

// The details text of the per-host errors: per host `"host" : "text"` CR LF,
// 72 hyphens, CR LF.
std::wstring format_host_errors(const std::vector<rarod::host_error_t>& errors);
// The vCenter whose agent reports status 3 first; empty when none does.
std::wstring choose_vcenter(const rarod::vpx_agent_info_composite_response_t& answer);
// The UI string of the per-host error box for a mode.
unsigned host_errors_text_id(int mode);

class mode_changer : public controller {
 public:
  explicit mode_changer(mode_operations operations = mode_operations::defaults());
  ~mode_changer() override;
  mode_changer(const mode_changer&) = delete;
  mode_changer& operator=(const mode_changer&) = delete;

  // Shows the dialog for the mode named by its decimal number and returns when
  // it has closed (at once when the server is in that mode already).
  void show(const std::string& mode, std::shared_ptr<ui::window> parent);
  // The same with the server's mode read already (off the window thread).
  void show(const std::string& mode, std::shared_ptr<ui::window> parent, std::optional<int> current);
  void start();
  void close();
  // Keys: Enter continues, Escape cancels, both only while confirming.
  bool process_shortcut(std::uint32_t key);
  bool changing() const;
  std::shared_ptr<ui::view> dialog() const { return m_dialog; }
  // How long the destructor waits for a running change.
  static constexpr std::chrono::seconds kJoinBound{30};

 private:
  struct change_state;
  void show_progress(const std::string& text);
  static void run_change(std::shared_ptr<change_state> state);

  mode_operations m_ops;
  int m_requested = 0;
  std::shared_ptr<ui::view> m_dialog;
  std::shared_ptr<change_state> m_change;
  std::thread m_worker;
};

}  // namespace ctrl
