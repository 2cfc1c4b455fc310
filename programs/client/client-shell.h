// app::client_ui: the client's windows and their wiring, as the first instance
// runs them on the window thread: the widget framework made ready (controls,
// modules beside the program, fonts, Russian), the tray, the main window, the
// notification popup, the servers page, and the shell through which every
// session (ctrl::session) reaches its views. Window thread only, except where
// a call says otherwise.
#pragma once

#include <filesystem>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "client/notification.h"
#include "client/pages.h"
#include "client/principal-holder.h"
#include "client/server-actions.h"
#include "client/servers-page.h"
#include "client/session-list.h"
#include "client/system-tray.h"
#include "client/window-main.h"
#include "ctrl/seams.h"
#include "ctrl/session.h"

namespace app {

// The framework ready for the client: the product controls, the client's and the
// framework's resource modules from the program's folder, the fonts and the
// process's UI language (a test may choose "ru" or "en" for the whole process).
// The first call names the window thread.
void init_ui_resources(std::optional<std::string> language = std::nullopt);

// The deletion question: `form` with its "%s" replaced by the server's name,
// "%%" by "%", as printf-style formatting does; the name is inserted as it is.
std::wstring confirm_delete_text(const std::wstring& form, const std::wstring& server);

// A framework view as a session sees it. Texts go to the text views (a
// parameter's to its value), a combo reloads, a password shows saved.
std::shared_ptr<ctrl::iview> session_view_of(std::shared_ptr<ui::view> v);
// The framework view behind a session's view (null for another kind).
std::shared_ptr<ui::view> framework_view(const std::shared_ptr<ctrl::iview>& v);

class client_ui final : public ctrl::ishell {
 public:
  struct hooks {
    // The registered servers (key and name), as the registry lists them.
    std::function<std::vector<registered_server>()> registrations;
    // The registration key of a server name; empty when none.
    std::function<std::string(const std::string&)> lookup_server;
    // Ends the window loop.
    std::function<void()> quit;
    // Asks the person to confirm (a message box with OK and Cancel, owned by
    // the main window, by default): true for OK.
    std::function<bool(const std::wstring& text, const std::wstring& caption)> confirm;
    // How servers are added and removed (the client run again by default).
    std::optional<server_action_parts> actions;
  };

  explicit client_ui(hooks h);
  ~client_ui() override;

  // A session for the server, filed in the session list, its views wired.
  std::shared_ptr<ctrl::session> open_session(const std::string& server);
  std::shared_ptr<ctrl::session> find(const std::string& key);
  // Drops the new connection (its session and page) and shows the servers page.
  void cancel_new_connection();
  session_list& sessions() { return *m_list; }
  window_main& main_window() { return *m_window; }
  system_tray& tray() { return m_tray; }
  notification& popup() { return m_notification; }
  servers_page& servers() { return *m_servers; }
  principal_holder& principals_holder() { return m_principals; }
  preferences& preferences_page() { return *m_preferences; }
  about& about_page() { return *m_about; }
  // The sessions' log-outs at the end, each bounded.
  void shutdown(std::chrono::milliseconds bound);

  // ---- ctrl::ishell (post_task and the notification from any thread) ----
  void post_task(std::function<void()> task) override;
  std::shared_ptr<ctrl::iview> create(const std::string& layout) override;
  std::string string(const std::string& id) override;
  std::string lookup_server_by_name(const std::string& server) override;
  std::future<int> add_server(const std::string& server) override;
  std::string last_error_text() override;
  void push_modal(std::function<void()> close) override;
  void pop_modal() override;
  void update_tray_icon() override;
  void show_notification(const std::string& details, const std::string& title, ctrl::notification_kind kind) override;
  bool hide_on_connect() override;
  void hide_main_window() override;
  std::vector<std::shared_ptr<CSecurityPrincipal>> principals() override;

 private:
  void wire(const std::shared_ptr<ctrl::session>& s);
  void wire_page_buttons(const std::weak_ptr<ctrl::session>& weak);
  // Whether the server typed into a new connection's page is registered
  // already; says so under the field when it is, clears that when not.
  bool mark_registered_server(const std::shared_ptr<ui::view>& page);
  void connect_from_page(const std::shared_ptr<ctrl::session>& s);
  // The list row's connect.
  void connect_from_row(const std::shared_ptr<ctrl::session>& s);
  void show_session_page(const std::shared_ptr<ctrl::session>& s);
  void keep_pending(std::future<int> pending);
  // The sessions' login mode lists follow the tokens present (window thread).
  void refresh_login_mode_lists();
  // The session page's deletion: asked, logged out, removed by the elevated
  // run on a worker, then the session dropped (kept with the error shown when
  // the removal failed). The window thread never waits for it.
  void delete_server(const std::shared_ptr<ctrl::session>& s);

  hooks m_hooks;
  // The principals first: built before the windows, as the sessions ask for them.
  principal_holder m_principals;
  system_tray m_tray;
  notification m_notification;
  std::unique_ptr<preferences> m_preferences;
  std::unique_ptr<about> m_about;
  std::unique_ptr<window_main> m_window;
  std::unique_ptr<session_list> m_list;
  std::unique_ptr<servers_page> m_servers;
  server_actions m_actions;
  std::vector<std::future<int>> m_pending;
};

}  // namespace app
