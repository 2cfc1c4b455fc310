#include "ctrl/session.h"

#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <thread>

#include "commonlib/error.h"
#include "commonlib/log/logger.h"
#include "commonlib/registry.h"
#include "ctrl/authsvc-instance.h"
#include "ctrl/console-buttons.h"
#include "ctrl/wipe-guard.h"
#include "commonlib/utf8.h"
#include "kerberos/client.h"
#include "libprincipal/cred-mngr.h"
#include "platform/credentials/credentials.h"
#include "platform/base/errors.h"
#include "platform/base/system.h"

namespace ctrl {

namespace {

std::string Lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
  return text;
}

bool EqualNoCase(const std::string& a, const std::string& b) { return Lower(a) == Lower(b); }

void LogException(const char* where, const std::exception& e) {
  if (const auto* error = dynamic_cast<const CObError*>(&e)) {
    ob_log::ErrorFormat("Exception in: %1% [Code: %2$#x, Description: %3%]", error->Where(),
                        static_cast<unsigned>(error->Code()), error->What());
  } else {
    ob_log::Error(std::string("Exception in ") + where + ": " + e.what());
  }
}

}  // namespace

// ---- construction ----

session::session(ishell& shell, const std::string& server, const bounds_t& bounds)
    : m_shell(shell), m_bounds(bounds), m_server(server), m_rightsQuery(std::make_shared<rights_query>()) {
  m_stateNames = {{0, "default"},          {1, "connecting"},        {2, "connected"}, {3, "lost_connection"},
                  {4, "change_password"}, {5, "changing_password"}, {6, "changing_level"},
                  {7, "disconnecting"}};
  m_modeNames = {{0, "mode_user_with_password"}, {1, "mode_current_windows_user"}, {2, "mode_hardware"}};
  m_clui.SetBounds(bounds.clui);
}

std::shared_ptr<session> session::create(ishell& shell, const std::string& server, const bounds_t& bounds) {
  std::shared_ptr<session> made(new session(shell, server, bounds));
  made->init();
  return made;
}

std::shared_ptr<session> session::create(ishell& shell, const std::string& server) {
  return create(shell, server, bounds_t{});
}

void session::init() {
  try {
    m_sessionView = m_shell.create("session");
    m_statusView = m_shell.create("status");
    m_registrationKey = m_shell.lookup_server_by_name(m_server);
    set_state(disconnected);
    if (m_registrationKey.empty()) {
      set_login_mode(0, "");
      std::weak_ptr<session> weak = shared_from_this();
      m_shell.push_modal([weak] {
        // Leaving a new connection's page drops its error; the shell removes it.
        if (const auto self = weak.lock()) self->hide_error();
      });
    } else {
      load_settings();
    }
  } catch (const std::exception& e) {
    LogException("session::session()", e);
  }
}

session::~session() = default;

void session::post(std::function<void(session&)> task) {
  m_shell.post_task([self = shared_from_this(), task = std::move(task)] { task(*self); });
}

// ---- readers ----

std::int32_t session::state() const {
  std::lock_guard guard(m_lock);
  return m_state;
}
std::int32_t session::previous_state() const {
  std::lock_guard guard(m_lock);
  return m_previousState;
}
std::int32_t session::login_mode() const {
  std::lock_guard guard(m_lock);
  return m_loginMode;
}
std::int32_t session::error_code() const {
  std::lock_guard guard(m_lock);
  return m_errorCode;
}
std::string session::error_text() const {
  std::lock_guard guard(m_lock);
  return m_errorText;
}
std::string session::user() const {
  std::lock_guard guard(m_lock);
  return m_user;
}
std::string session::registration_key() const {
  std::lock_guard guard(m_lock);
  return m_registrationKey;
}
std::string session::server_realm() const {
  std::lock_guard guard(m_lock);
  return m_serverRealm;
}
std::vector<std::string> session::realms() const {
  std::lock_guard guard(m_lock);
  return m_realms;
}
bool session::auto_login() const {
  std::lock_guard guard(m_lock);
  return m_autoLogin;
}
std::shared_ptr<CSecurityPrincipal> session::principal() const {
  std::lock_guard guard(m_lock);
  return m_principal;
}
std::int32_t session::current_level_index() const {
  std::lock_guard guard(m_lock);
  return m_currentLevel;
}
std::int32_t session::maximum_level_index() const {
  std::lock_guard guard(m_lock);
  return m_maximumLevel;
}
std::string session::credential_kind() const {
  std::lock_guard guard(m_lock);
  return m_credentialKind;
}
void session::set_completion_callback(std::function<void(session*)> callback) {
  std::lock_guard guard(m_lock);
  m_completion = std::move(callback);
}

void session::set_error(std::int32_t code, const std::string& text) {
  std::lock_guard guard(m_lock);
  m_errorCode = code;
  m_errorText = text;
}

// ---- state ----

void session::set_state(std::int32_t state) {
  {
    std::lock_guard guard(m_lock);
    assign_state(state);
  }
  publish_state(state);
}

void session::assign_state(std::int32_t state) {
  std::lock_guard guard(m_lock);
  m_previousState = m_state;
  m_state = state;
}

void session::publish_state(std::int32_t state) {
  post([state](session& self) { self.refresh_views(state); });
  m_shell.update_tray_icon();
}

void session::refresh_views(std::int32_t state) {
  try {
    const std::int32_t now = this->state();
    if (m_sessionView) {
      m_sessionView->set_state(m_stateNames.at(state));
      if (now == disconnected) m_sessionView->apply_state(m_modeNames.at(login_mode()));
    }
    if (m_statusView) {
      m_statusView->apply_state(now == disconnected ? "disconnected" : m_stateNames.at(state));
      if (error_code() != 0) m_statusView->apply_state("error");
    }
    update_view();
  } catch (const std::exception&) {
    ob_log::Error("Exception in session::set_state()");
  }
}

void session::mark(const char* path, const char* state) {
  if (!m_sessionView) return;
  if (const auto view = m_sessionView->find(path)) view->set_state(state);
}

void session::set_password_saved(bool saved) {
  if (!m_sessionView) return;
  if (const auto view = m_sessionView->find("/parameters/password/value")) view->set_saved(saved);
}

void session::show_error(const std::string& text) {
  if (m_sessionView) {
    m_sessionView->apply_state("show_error");
    if (const auto description = m_sessionView->find("/description")) description->set_string(text);
    std::weak_ptr<session> weak = shared_from_this();
    m_shell.push_modal([weak] {
      if (const auto self = weak.lock()) self->hide_error();
    });
    if (const auto close = m_sessionView->find("/close_error_toolbar/close_error")) {
      close->set_click_handler([weak, &shell = m_shell] {
        shell.pop_modal();
        if (const auto self = weak.lock()) self->hide_error();
      });
    }
  }
  if (m_statusView) m_statusView->apply_state("error");
}

void session::hide_error() {
  {
    std::lock_guard guard(m_lock);
    m_errorCode = 0;
    m_errorText.clear();
  }
  post([](session& self) {
    if (self.m_sessionView) self.m_sessionView->apply_state("hide_error");
    if (self.m_statusView) {
      const std::int32_t now = self.state();
      self.m_statusView->apply_state(now == disconnected ? "disconnected" : self.m_stateNames.at(now));
    }
  });
}

// ---- login modes and credentials ----

void session::set_login_mode(std::int32_t mode, const std::string& key) {
  std::lock_guard guard(m_lock);
  if (m_state != disconnected) return;
  try {
    clear_password();
    if (mode == 0) {
      if (!m_principal || m_principal->Type() != 0) m_principal = std::make_shared<CUserPrincipal>("");
      m_user = m_principal->Credentials()->Name();
      m_loginMode = 0;
      m_credentialKind = "USER_WITH_PASSWORD";
      m_tokenLabel.clear();
      post([](session& self) {
        if (!self.m_sessionView) return;
        self.m_sessionView->apply_state("mode_user_with_password");
        if (const auto realm = self.m_sessionView->find("/parameters/realm/value")) realm->reload_items();
        self.update_realms_view();
      });
      std::wstring storedUser;
      ob_str::shredded_string storedPassword;
      try {
        principal_store::CCredMngr(CRED_TYPE_GENERIC, CRED_PERSIST_LOCAL_MACHINE)
            .ReadCredential(L"KELVO/" + FromUtf8(m_server), storedUser, storedPassword);
      } catch (const std::exception&) {
        storedUser.clear();
        storedPassword.clear();
      }
      if (!storedUser.empty()) set_user(ToUtf8(storedUser));
      bool saved = false;
      if (!storedPassword.empty()) {
        std::string password(storedPassword.begin(), storedPassword.end());
        if (set_password(password)) {
          const auto plain = m_principal->Credentials()->DecipherTokenPassword();
          saved = plain && !plain->empty();
        }
      }
      post([saved](session& self) {
        self.set_password_saved(saved);
        if (!self.m_sessionView) return;
        if (const auto field = self.m_sessionView->find("/parameters/password/value")) field->set_state("default");
        if (const auto box = self.m_sessionView->find("/parameters/auto_login")) box->set_visible(true);
      });
    } else if (mode == 1) {
      if (!is_computer_in_domain()) return;
      if (!m_principal || m_principal->Type() != 0) m_principal = std::make_shared<CUserPrincipal>("");
      m_loginMode = 1;
      m_credentialKind = "CURRENT_USER_CREDS";
      m_tokenLabel.clear();
      set_user(get_windows_user_name());
      show_user_fields();
      m_principal->Credentials()->EncipherTokenPassword(std::make_shared<Password>());
      post([](session& self) {
        if (!self.m_sessionView) return;
        if (const auto box = self.m_sessionView->find("/parameters/auto_login")) box->set_visible(true);
        self.m_sessionView->apply_state("mode_current_windows_user");
      });
    } else if (mode == 2 && !key.empty()) {
      for (const auto& candidate : m_shell.principals()) {
        if (!candidate || (candidate->Type() != 2 && candidate->Type() != 1)) continue;
        if (candidate->MediumId() + candidate->Credentials()->Name() != key) continue;
        m_principal = candidate;
        m_loginMode = 2;
        m_autoLogin = false;
        m_tokenLabel = candidate->DisplayName();
        m_credentialKind.clear();
        set_user(candidate->Credentials()->Name());
        show_user_fields();
        post([](session& self) {
          if (!self.m_sessionView) return;
          if (const auto box = self.m_sessionView->find("/parameters/auto_login")) box->set_visible(false);
          self.m_sessionView->apply_state("mode_hardware");
        });
        break;
      }
    }
  } catch (const std::exception&) {
    ob_log::Error("Exception in: session::set_login_mode()");
  }
}

void session::show_user_fields() {
  // The modes whose user is not typed show the user they log in with, and
  // none when they have none (a logon name without a realm, a token without a
  // user) rather than what was typed for another mode.
  std::lock_guard guard(m_lock);
  const auto at = m_user.find('@');
  const std::string name = at == std::string::npos ? std::string() : m_user.substr(0, at);
  const std::string realm = at == std::string::npos ? std::string() : m_user.substr(at + 1);
  post([name, realm](session& self) {
    if (!self.m_sessionView) return;
    if (const auto field = self.m_sessionView->find("/parameters/user/value")) field->set_string(name);
    if (const auto field = self.m_sessionView->find("/parameters/realm/value")) field->set_string(realm);
  });
}

bool session::check_params() {
  std::lock_guard guard(m_lock);
  if (m_state != disconnected) {
    ob_log::Info("Can't connect - session is not in 'Disconnected' state");
    return false;
  }
  try {
    ob_log::Info("Performing connection parameters check...");
    bool result = true;
    std::vector<const char*> marks;
    if (m_server.empty()) {
      marks.push_back("/parameters/server/value");
      result = false;
      ob_log::Error("Server parameter is not set");
    } else if (m_registrationKey.empty() && !m_shell.lookup_server_by_name(m_server).empty()) {
      marks.push_back("/parameters/server/value");
      result = false;
      ob_log::Error("Known server is specified in new connection");
    }
    if (m_loginMode != 1) {
      if (m_user.empty() || !m_principal) {
        marks.insert(marks.end(), {"/parameters/user/value", "/parameters/realm/value"});
        result = false;
        ob_log::Error("User and domain parameter are not set");
      } else {
        const auto at = m_user.find('@');
        if (at == std::string::npos) {
          marks.insert(marks.end(), {"/parameters/user/value", "/parameters/realm/value"});
          result = false;
          ob_log::Error("User or domain parameter is not set");
        } else {
          if (at == 0) {
            marks.push_back("/parameters/user/value");
            result = false;
            ob_log::Error("User parameter is not set");
          }
          if (at + 1 == m_user.size()) {
            marks.push_back("/parameters/realm/value");
            result = false;
            ob_log::Error("Domain parameter is not set");
          }
        }
      }
      if (m_principal && m_principal->Type() != 1) {
        const auto password = m_principal->Credentials()->DecipherTokenPassword();
        if (!password || password->empty()) {
          marks.push_back("/parameters/password/value");
          result = false;
          ob_log::Error("Password/PIN parameter is not set");
        }
      }
    }
    if (!marks.empty()) {
      post([marks](session& self) {
        for (const char* path : marks) self.mark(path, "error");
      });
    }
    return result;
  } catch (const std::exception&) {
    ob_log::Error("Exception in: session::check_params()");
    return false;
  }
}

bool session::set_user(const std::string& text) {
  std::lock_guard guard(m_lock);
  if (EqualNoCase(text, m_user)) return true;
  m_user.clear();
  const auto at = text.find('@');
  if (at == std::string::npos) return false;
  const std::string name = text.substr(0, at), realm = text.substr(at + 1);
  if (name.empty() || realm.empty()) return false;
  m_user = Lower(name) + "@" + realm;
  if (m_principal && !EqualNoCase(m_principal->Credentials()->Name(), m_user))
    m_principal->Credentials()->SetName(m_user);
  post([name = Lower(name), realm](session& self) {
    try {
      if (!self.m_sessionView) return;
      if (const auto field = self.m_sessionView->find("/parameters/user/value")) field->set_string(name);
      if (const auto field = self.m_sessionView->find("/parameters/realm/value")) field->set_string(realm);
    } catch (const std::exception&) {
      ob_log::Error("Exception in session::set_user()");
    }
  });
  return true;
}

bool session::set_password(std::string& password) {
  CPasswordWipeGuard guard(password);
  std::lock_guard lock(m_lock);
  if (!m_principal || password.empty()) return false;
  if (password.size() > CCredentials::kMaxPassword) {
    // Cutting it would log on with another password than the one typed.
    ob_log::Error("The password is longer than the password block holds; it is refused");
    return false;
  }
  try {
    m_principal->Credentials()->EncipherTokenPassword(std::make_shared<Password>(password.begin(), password.end()));
    return true;
  } catch (const CObError& e) {
    ob_log::ErrorFormat("Exception in: %1% [Code: %2$#x, Description: %3%]", e.Where(), static_cast<unsigned>(e.Code()),
                        e.What());
    return false;
  }
}

void session::clear_password() {
  std::lock_guard guard(m_lock);
  if (!m_principal) return;
  m_principal->Credentials()->EncipherTokenPassword(nullptr);
  post([](session& self) {
    if (!self.m_sessionView) return;
    if (const auto field = self.m_sessionView->find("/parameters/password/value")) {
      field->set_string("");
      field->apply_state("default");
      field->set_saved(false);
    }
  });
}

bool session::can_change_password() {
  std::lock_guard guard(m_lock);
  const auto at = m_user.find('@');
  if (at == std::string::npos) return false;
  const std::string realm = m_user.substr(at + 1);
  if (m_serverRealm.empty() || realm.empty()) return false;
  return EqualNoCase(m_serverRealm, realm);
}

// ---- CCluiBase ----

std::shared_ptr<CCredentials> session::GetCredentials() {
  std::shared_ptr<CSecurityPrincipal> principal = this->principal();
  if (!principal) return {};
  return principal->LoadCredentials();
}

void session::OnLevels(std::int32_t current, std::int32_t maximum, std::uint32_t count, const SLevelRecord* levels) {
  {
    std::lock_guard guard(m_lock);
    m_levels.Fill(count, levels);
    if (count == 0) {
      // The service offers no level: none is current, and the page shows none.
      m_currentLevel = -1;
      m_maximumLevel = -1;
    } else {
      m_currentLevel = static_cast<std::int32_t>(m_levels.GetIndexById(current));
      m_maximumLevel = static_cast<std::int32_t>(m_levels.GetIndexById(maximum));
    }
  }
  ob_log::Info("Security levels changed...");
  if (m_sessionView) post([](session& self) { self.refresh_level_views(); });
}

void session::refresh_level_views() {
  try {
    const unsigned count = m_levels.GetCount();
    const std::int32_t index = current_level_index();
    const std::int32_t now = state();
    std::string name;
    std::int32_t id = 0;
    if (index >= 0 && static_cast<unsigned>(index) < count) {
      name = m_levels.GetNameByIndex(static_cast<unsigned>(index));
      id = m_levels.GetIdByIndex(static_cast<unsigned>(index));
    }
    const auto level = m_sessionView ? m_sessionView->find("/parameters/level") : nullptr;
    if (level) {
      level->reload_items();
      level->set_string(name);
    }
    // The list entry names the level of a connected session only.
    if (m_statusView)
      if (const auto label = m_statusView->child("level")) label->set_string(now == connected ? name : std::string());
    if (m_sessionView)
      if (const auto separator = m_sessionView->find("/parameters/line_separator"))
        separator->set_visible(count == 1 && now == connected);
    if (level) {
      if (count == 1 && now != lost_connection) level->apply_state("simple");
      level->apply_state(id > 1000 ? "protected" : "not-protected");
    }
  } catch (const std::exception&) {
  }
}

void session::OnServerState(bool online) {
  ob_log::Info(online ? "Connection restored" : "Lost connection");
  bool follows = false;
  {
    std::lock_guard guard(m_lock);
    // Only a connected session follows the server's state; a login still
    // running or a session going away keeps its own.
    follows = m_state == connected || m_state == lost_connection;
    if (follows) assign_state(online ? connected : lost_connection);
  }
  if (follows) publish_state(online ? connected : lost_connection);
  post([online](session& self) {
    self.m_shell.show_notification(self.m_shell.string(online ? "BALLOON_CONNECTION_RESTORED" : "BALLOON_CONNECTION_LOST"),
                                   self.m_shell.string("BALLOON_TITLE"),
                                   online ? notification_kind::normal : notification_kind::warning);
  });
}

void session::OnAuthenticationEnded() {
  // On the login's worker: disconnect here rather than on another thread that
  // would wait for this very worker to end.
  disconnect();
}

std::int32_t session::GetProcessId() {
  // The service accepts only the caller's own process (or one of its user's).
  return static_cast<std::int32_t>(GetCurrentProcessId());
}

bool session::UseCurrentSession() { return login_mode() == 1; }

const std::string& session::GetInstanceId() { return m_instanceForCall; }

// A server's message during a login is shown as one outside it is: titled as a
// message of the server, not with the tray's title.
void session::OnServerTextMessage(const std::string& text) {
  post([text](session& self) {
    self.m_shell.show_notification(text, self.m_shell.string("INFO_FROM_SERVER"), notification_kind::normal);
  });
}

// ---- the page's bindings ----

void session::update_view() {
  // The list entry names the session's user.
  if (m_statusView)
    if (const auto label = m_statusView->child("user")) label->set_string(user());
  if (!m_sessionView) return;
  // The error layer's header names the server, a new connection's as typed.
  if (const auto title = m_sessionView->find("/header2/title")) title->set_string(m_server);
  // "Connect automatically" only while the parameters can be edited, and not
  // for a token: the layout's other states hide it and the form's state does
  // not show it again.
  if (const auto box = m_sessionView->find("/parameters/auto_login"))
    box->set_visible(state() == disconnected && login_mode() != 2);
  // The level's looks and the separator follow the state as well as the levels.
  refresh_level_views();
  // The password change: offered to a user of the server's own realm who is
  // connected with a user name and password; the form goes back to the state it
  // came from when it is left.
  if (const auto button = m_sessionView->find("/parameters/change_password")) {
    button->set_visible(can_change_password() && state() == connected && login_mode() == 0);
    std::weak_ptr<session> weak = weak_from_this();
    button->set_click_handler([weak] {
      const auto self = weak.lock();
      if (!self || self->state() != connected) return;
      self->set_state(change_password_form);
      self->m_shell.push_modal([weak] {
        if (const auto s = weak.lock()) s->set_state(s->previous_state());
      });
    });
  }
  update_console_buttons();
}

// The question about the session's rights, shared by the session (window
// thread) and the one worker that asks it: a question put while the worker is
// out replaces any earlier one still waiting and is asked when the answer in
// hand has been posted.
struct session::rights_query {
  std::mutex lock;
  bool running = false;  // a worker is out
  bool waiting = false;  // a question it has not yet asked
  std::uint64_t generation = 0;
  std::string key;
  std::filesystem::path folder;
};

void session::update_console_buttons() {
  const std::string key = registration_key();
  const std::filesystem::path folder = install_dir();
  // What the page's state shows is read from its layout once the state has
  // switched (the switch sets each button's visibility); within one state the
  // visibility is the session's own, so what was read stays.
  const std::string page = m_sessionView->state();
  const bool switched = page != m_consolePageState;
  m_consolePageState = page;
  m_consoleLayoutShows.resize(kConsoleButtons.size(), false);
  bool any = false;
  for (std::size_t i = 0; i < kConsoleButtons.size(); ++i) {
    const auto& button = kConsoleButtons[i];
    const auto view = m_sessionView->find(button.path);
    if (switched) m_consoleLayoutShows[i] = view && view->visible();
    if (!view) continue;
    const auto commandLine = console_command_line(button, folder, key);
    view->set_click_handler([commandLine] { launch_console(commandLine); });
    // Hidden until this update's answer is in: a button the rights do not
    // allow is never shown, not even for a moment.
    view->set_visible(false);
    any = any || m_consoleLayoutShows[i];
  }
  // Every update numbers its question, even one that asks nothing: an answer
  // to an earlier one no longer fits the page.
  const std::uint64_t generation = ++m_consoleGeneration;
  if (any) ask_console_rights(generation, key, folder);
}

void session::ask_console_rights(std::uint64_t generation, const std::string& key,
                                 const std::filesystem::path& folder) {
  const std::shared_ptr<rights_query> query = m_rightsQuery;
  {
    std::lock_guard guard(query->lock);
    query->generation = generation;
    query->key = key;
    query->folder = folder;
    query->waiting = true;
    if (query->running) return;
    query->running = true;
  }
  // The service is asked on a worker, since the window thread never waits on
  // it; the worker asks one question at a time and ends when none waits.
  const auto ask = [weak = weak_from_this(), query] {
    for (;;) {
      std::uint64_t asked = 0;
      std::string instance;
      std::filesystem::path programs;
      {
        std::lock_guard guard(query->lock);
        if (!query->waiting) {
          query->running = false;
          return;
        }
        query->waiting = false;
        asked = query->generation;
        instance = query->key;
        programs = query->folder;
      }
      const std::int32_t flags = session_flags(instance);
      std::uint32_t shown = 0;
      for (std::size_t i = 0; i < kConsoleButtons.size(); ++i)
        if (console_button_shown(kConsoleButtons[i], flags, programs)) shown |= 1u << i;
      const auto self = weak.lock();
      if (!self) {
        std::lock_guard guard(query->lock);
        query->running = false;
        return;
      }
      self->post([asked, shown](session& s) { s.apply_console_rights(asked, shown); });
    }
  };
  try {
    std::thread(ask).detach();
  } catch (const std::exception&) {
    std::lock_guard guard(query->lock);
    query->running = false;
    query->waiting = false;
    throw;
  }
}

void session::apply_console_rights(std::uint64_t generation, std::uint32_t shown) {
  // An answer to an earlier update: the page has changed since (and asked
  // again, where its state shows a button).
  if (generation != m_consoleGeneration || !m_sessionView) return;
  for (std::size_t i = 0; i < kConsoleButtons.size(); ++i) {
    const auto view = m_sessionView->find(kConsoleButtons[i].path);
    // Only what the page's state shows; a button the rights allow now is
    // shown again after an answer that hid it.
    if (view) view->set_visible(m_consoleLayoutShows[i] && ((shown >> i) & 1u) != 0);
  }
}

void session::update_realms_view() {}

// ---- free functions ----

std::string get_windows_user_name() {
  std::string name;
  if (HasCachedPrincipal()) {
    try {
      name = GetCredentialsPrincipal(CreateWindowsCredentials(false));
    } catch (const std::exception&) {
      name.clear();
    }
  }
  if (name.empty()) {
    struct passwd entry {};
    struct passwd* found = nullptr;
    char buffer[1024];
    if (::getpwuid_r(::getuid(), &entry, buffer, sizeof buffer, &found) != 0 || found == nullptr)
      ob::ThrowCode(ERROR_NO_SUCH_USER, OB_WHERE);
    name = found->pw_name;
  }
  return Lower(name);
}

bool is_computer_in_domain() {
  try {
    std::string domain;
    const CRegistryKey key("SYSTEM\\CurrentControlSet\\Services\\Tcpip\\Parameters\\", HKEY_LOCAL_MACHINE,
                           KEY_QUERY_VALUE, false);
    return key.GetValue(std::string("Domain"), domain) && !domain.empty();
  } catch (const std::exception&) {
    return false;
  }
}

}  // namespace ctrl
