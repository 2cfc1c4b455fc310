// ctrl::session: the client's controller of one authentication server: the
// credentials the user logs on with (three login modes), the state of the user's
// session with the server, the four operations that talk to the server's local
// authentication service instance (connect, disconnect, password change, level
// change; each on a worker thread of std::async), the callbacks of that
// service, and the settings and stored credential kept per server.
//
// Ownership: always held by std::shared_ptr (made with create); workers and
// posted tasks hold their own reference, so none outlives the session's data.
// Threads: the window thread runs every view change (posted through the
// shell); workers and the login's callbacks change only the session's data,
// under its lock. The lock is never held across a call to the service or a
// wait, so a callback can always take it. Every wait is bounded (bounds()).
// Nothing here throws out of an operation: failures become the session's error
// code and text, one log line and an error shown through the view.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "commonlib/shredder.h"
#include "ctrl/clui.h"
#include "ctrl/security-levels.h"
#include "ctrl/seams.h"
#include "libprincipal/principal.h"

namespace ctrl {

// Error codes the failed-connect handling knows.
inline constexpr std::int32_t kPasswordExpired = static_cast<std::int32_t>(0x96C73A17);
inline constexpr std::int32_t kClientUnknown = static_cast<std::int32_t>(0x96C73A06);
inline constexpr std::int32_t kPasswordIncorrect = 0x029C251D;
// The same refusal as this platform's Kerberos library reports it: a key that
// does not decrypt the reply, or failed pre-authentication.
inline constexpr std::int32_t kBadIntegrity = static_cast<std::int32_t>(0x96C73A1F);
inline constexpr std::int32_t kPreauthFailed = static_cast<std::int32_t>(0x96C73A18);
inline constexpr std::int32_t kRealmNotFound = static_cast<std::int32_t>(0x96C73A9A);
inline constexpr std::int32_t kRealmNotResolved = static_cast<std::int32_t>(0x96C73ADC);
inline constexpr std::int32_t kServiceDown = 1722;
inline constexpr std::int32_t kDriverNotLoaded = 183;

// The prefix of the event that tells a new service instance a client waits for
// its first login.
inline constexpr const char* kServerAddedEventPrefix =
    "Global\\Kelvo-Authsvc-Server-Added-06DA32CE-ADB1-42BF-9E45-0A8C0DF36FC0_";

class session : public CCluiBase, public std::enable_shared_from_this<session> {
 public:
  enum state_t : std::int32_t {
    disconnected = 0,
    connecting = 1,
    connected = 2,
    lost_connection = 3,
    change_password_form = 4,
    changing_password = 5,
    changing_level = 6,
    disconnecting = 7,
  };

  struct bounds_t {
    // The registration of a new server.
    std::chrono::milliseconds add_server{std::chrono::minutes(10)};
    // Pauses that let the user see a step before the next one.
    std::chrono::milliseconds after_add{500};
    std::chrono::milliseconds before_connected{1000};
    std::chrono::milliseconds after_disconnect{1000};
    CCluiImpl::SBounds clui;
  };

  // A session for the server; the registration key is looked up by name. A
  // registered server loads its settings; a new one pushes a modal close action.
  static std::shared_ptr<session> create(ishell& shell, const std::string& server, const bounds_t& bounds);
  static std::shared_ptr<session> create(ishell& shell, const std::string& server);
  ~session() override;
  session(const session&) = delete;
  session& operator=(const session&) = delete;

  // ---- state and credentials ----
  void set_state(std::int32_t state);
  void set_login_mode(std::int32_t mode, const std::string& key);
  bool check_params();
  bool set_user(const std::string& user);
  // The caller's string is wiped when this returns. A password of more than 254
  // bytes does not fit the password block and is refused.
  bool set_password(std::string& password);
  void clear_password();
  bool can_change_password();
  void show_error(const std::string& text);
  void hide_error();

  // ---- operations ----
  std::future<int> start_connect();
  int connect();
  std::future<int> start_disconnect();
  int disconnect();
  std::future<int> start_change_password(const ob_str::shredded_string& current, const ob_str::shredded_string& fresh,
                                         const ob_str::shredded_string& confirmation);
  // An invalid future unless connected.
  std::future<int> start_change_level(std::int32_t level);
  void update_realms();
  // The password page's apply button (window thread): reads the three fields.
  void apply_password_change();

  // ---- settings ----
  void load_settings();
  void save_settings();
  void set_auto_login(bool on);
  void delete_settings();

  // ---- what the shell and the views read ----
  std::int32_t state() const;
  std::int32_t previous_state() const;
  std::int32_t login_mode() const;
  std::int32_t error_code() const;
  std::string error_text() const;
  std::string user() const;
  std::string server() const { return m_server; }
  std::string registration_key() const;
  std::string server_realm() const;
  std::vector<std::string> realms() const;
  bool auto_login() const;
  std::shared_ptr<CSecurityPrincipal> principal() const;
  std::int32_t current_level_index() const;
  std::int32_t maximum_level_index() const;
  const CSecurityLevels& levels() const { return m_levels; }
  std::string credential_kind() const;
  void set_completion_callback(std::function<void(session*)> callback);
  std::shared_ptr<iview> session_view() const { return m_sessionView; }
  std::shared_ptr<iview> status_view() const { return m_statusView; }
  CCluiImpl& clui() { return m_clui; }

  // ---- CCluiBase ----
  std::shared_ptr<CCredentials> GetCredentials() override;
  void OnLevels(std::int32_t current, std::int32_t maximum, std::uint32_t count, const SLevelRecord* levels) override;
  void OnServerState(bool online) override;
  void OnAuthenticationEnded() override;
  std::int32_t GetProcessId() override;
  bool UseCurrentSession() override;
  void OnPrincipalCreated(const std::string&) override {}
  const std::string& GetInstanceId() override;
  void OnServerTextMessage(const std::string& text) override;

 private:
  session(ishell& shell, const std::string& server, const bounds_t& bounds);
  void init();

  int change_password(std::int32_t previous, const ob_str::shredded_string& current,
                      const ob_str::shredded_string& fresh, const ob_str::shredded_string& confirmation);
  int change_level(std::int32_t level);
  void post(std::function<void(session&)> task);
  // The state member alone, under the lock the caller holds; the views and the
  // tray follow with publish_state once the lock is left.
  void assign_state(std::int32_t state);
  void publish_state(std::int32_t state);
  void set_error(std::int32_t code, const std::string& text);
  void failed_connect();
  void refresh_views(std::int32_t state);
  void refresh_level_views();
  void mark(const char* path, const char* state);
  void update_realms_view();
  void update_view();
  // The console buttons: hidden by every update_view until the service's
  // answer about the session's rights, asked for by that update, is in.
  void update_console_buttons();
  void ask_console_rights(std::uint64_t generation, const std::string& key, const std::filesystem::path& folder);
  // On the window thread: `shown` holds a bit per button (kConsoleButtons' order).
  void apply_console_rights(std::uint64_t generation, std::uint32_t shown);
  void set_password_saved(bool saved);
  // Posts the user's name and realm to their fields (empty without a user).
  void show_user_fields();

  ishell& m_shell;
  bounds_t m_bounds;
  mutable std::recursive_mutex m_lock;

  std::string m_registrationKey;
  std::shared_ptr<CSecurityPrincipal> m_principal;
  const std::string m_server;
  std::string m_user;
  bool m_autoLogin = false;
  std::vector<std::string> m_realms;
  std::string m_serverRealm;
  std::int32_t m_currentLevel = 0;
  std::int32_t m_maximumLevel = 0;
  CSecurityLevels m_levels;
  std::int32_t m_errorCode = 0;
  std::string m_errorText;
  std::int32_t m_state = disconnected;
  std::int32_t m_previousState = disconnected;
  std::map<std::int32_t, std::string> m_stateNames;
  std::int32_t m_loginMode = 0;
  std::map<std::int32_t, std::string> m_modeNames;
  std::string m_tokenLabel;
  std::string m_credentialKind;
  std::function<void(session*)> m_completion;
  std::shared_ptr<iview> m_sessionView;
  std::shared_ptr<iview> m_statusView;
  // The instance id as the login call reads it (kept apart: it is handed out
  // by reference to another thread).
  std::string m_instanceForCall;
  CCluiImpl m_clui;
  // The rights question and its one worker (shared with it: the worker may
  // outlive the session).
  struct rights_query;
  std::shared_ptr<rights_query> m_rightsQuery;
  // Window thread only: the number of the latest update_view (an answer to an
  // earlier one is dropped), the page's state when the buttons' visibility was
  // last read from its layout, and whether that state shows each button.
  std::uint64_t m_consoleGeneration = 0;
  std::string m_consolePageState;
  std::vector<bool> m_consoleLayoutShows;
};

// The principal of the user's default ticket cache, else the login name;
// lower-cased.
std::string get_windows_user_name();
// HKLM "SYSTEM\CurrentControlSet\Services\Tcpip\Parameters\" "Domain" is set.
bool is_computer_in_domain();

}  // namespace ctrl
