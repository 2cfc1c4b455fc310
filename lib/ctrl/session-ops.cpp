// The four operations of a session and the realms of its instance.
#include <thread>

#include "commonlib/error.h"
#include "commonlib/log/logger.h"
#include "commonlib/sys/crash-dump.h"
#include "ctrl/authsvc-instance.h"
#include "ctrl/session.h"
#include "platform/base/errors.h"
#include "platform/kernel/kernel.h"

namespace ctrl {

namespace {

// The result is never 0, because the session stores it as its error code and 0 there means no
// error. A CObError without a code becomes E_FAIL; an exception of another type becomes
// E_UNEXPECTED whatever it carries.
std::int32_t CodeOf(const std::exception& e) {
  if (dynamic_cast<const CObError*>(&e)) {
    const std::int32_t code = ob::GetExceptionCode(e);
    return code != 0 ? code : static_cast<std::int32_t>(E_FAIL);
  }
  return static_cast<std::int32_t>(E_UNEXPECTED);
}

// The event a new instance looks for before its configuration is online; held
// open for the first login after the server was added. Only the machine's
// accounts may make a global name: for any other user the event cannot exist,
// and the login goes on without it (the instance then waits for nothing, and
// its configuration has mostly come by the time the login reaches it).
class CServerAddedEvent {
 public:
  explicit CServerAddedEvent(const std::string& server) {
    ob_log::Print(ob_log::DEBUG_LEVEL, "[Adding server] Creating event for '%s' server", server.c_str());
    // Auto-reset and not signalled at first. A failure is only logged: the handle stays null and
    // the destructor skips it.
    m_handle = CreateEventA(nullptr, FALSE, FALSE, (kServerAddedEventPrefix + server).c_str());
    if (m_handle == nullptr)
      ob_log::WarningFormat("[Adding server] No event for '%1%' server: %2$#x", server,
                            static_cast<unsigned>(GetLastError()));
  }
  ~CServerAddedEvent() {
    if (m_handle) CloseHandle(m_handle);
  }
  CServerAddedEvent(const CServerAddedEvent&) = delete;
  CServerAddedEvent& operator=(const CServerAddedEvent&) = delete;

 private:
  HANDLE m_handle = nullptr;
};

}  // namespace

// The returned future comes from std::async, so its destructor blocks until connect has ended; a
// caller that must not wait has to keep it or move it to another thread.
std::future<int> session::start_connect() {
  hide_error();
  // The task lets go of the session once it has run: a future kept by the
  // session itself would otherwise keep the session alive.
  return std::async(std::launch::async, [self = shared_from_this()]() mutable {
    const auto keep = std::move(self);
    return keep->connect();
  });
}

// Blocks its thread through the whole login: it claims the state, registers the server when it has
// no key yet, authenticates, then reads the realms and reports connected. Returns -1 without
// touching the state when the parameters are refused or the session is not disconnected. Its
// direct work on views is wrapped in post, since this is not the window thread.
int session::connect() {
  ob::InstallSeTranslator();
  std::string key;
  {
    std::lock_guard guard(m_lock);
    // The test and the move to connecting share one lock, so of two calls arriving together the
    // second sees connecting and returns -1.
    if (!check_params() || m_state != disconnected) return -1;
    ob_log::Info("Connecting...");
    assign_state(connecting);
    key = m_registrationKey;
  }
  publish_state(connecting);
  const bool adding = key.empty();
  if (adding) {
    // Whatever happens while the server is added, the session leaves
    // "connecting" with the failure shown.
    try {
      ob_log::InfoFormat("Server: %1% not found in known servers list", m_server);
      std::future<int> added = m_shell.add_server(m_server);
      // An invalid future means no registration was started; waiting on it would be undefined
      // behaviour.
      if (!added.valid()) {
        set_error(-1, "");
        post([](session& self) { self.set_state(disconnected); });
        return -1;
      }
      if (added.wait_for(m_bounds.add_server) != std::future_status::ready)
        ob::ThrowError(ERROR_TIMEOUT, "The server's registration did not end in time", OB_WHERE);
      const int result = added.get();
      set_error(result, "");
      if (result == 0) key = m_shell.lookup_server_by_name(m_server);
      // Both kinds of failure end here, since key stays empty when result is not 0. A result of 5
      // is returned as 5; a result of 0 with no key found becomes ERROR_NOT_FOUND.
      if (key.empty()) {
        // A registration that reports success but left no server behind is
        // still a failure.
        const std::int32_t code = result != 0 ? result : static_cast<std::int32_t>(ERROR_NOT_FOUND);
        const std::string text = m_shell.last_error_text();
        set_error(code, text);
        post([text](session& self) {
          self.set_state(disconnected);
          self.show_error(text);
        });
        return code;
      }
      std::function<void(session*)> completion;
      {
        std::lock_guard guard(m_lock);
        m_registrationKey = key;
        // Copied under the lock but called after its release, so the completion may use session
        // methods that take the lock.
        completion = m_completion;
      }
      if (completion) completion(this);
      std::this_thread::sleep_for(m_bounds.after_add);
    } catch (const std::exception& e) {
      const std::int32_t code = CodeOf(e);
      const std::string text = ob::GetExceptionText(e);
      set_error(code, text);
      ob_log::ErrorFormat("Authentication failed [Code: %1$#x, Description: %2%]", static_cast<unsigned>(code), text);
      // The text is captured by value: the exception is gone by the time the window thread runs
      // this.
      post([text](session& self) {
        self.set_state(disconnected);
        self.show_error(text);
      });
      return code;
    }
  }
  ob_log::InfoFormat("Using server: %1% (ID: %2%)", m_server, key);
  try {
    const std::string user = this->user();
    post([user](session& self) {
      if (!self.m_sessionView) return;
      if (const auto label = self.m_sessionView->find("/parameters/user_lbl/txt")) label->set_string(user);
    });
    std::unique_ptr<CServerAddedEvent> event;
    // Lives until the end of the try block, so the event exists before Authenticate begins and is
    // closed on success and on a throw alike.
    if (adding) event = std::make_unique<CServerAddedEvent>(m_server);
    ob_log::InfoFormat("Trying to authenticate user: '%1%'", user);
    {
      std::lock_guard guard(m_lock);
      m_instanceForCall = key;
    }
    // Not under the session's lock: the login's callbacks take it.
    m_clui.Authenticate(shared_from_this());
    // Reached only when Authenticate did not throw, so settings of a failed login are not saved
    // here.
    save_settings();
    update_realms();
    const std::string realm = authsvc::GetProxyInstance(key).realm;
    {
      std::lock_guard guard(m_lock);
      m_serverRealm = realm;
    }
    ob_log::InfoFormat("Connected. Authenticated user: '%1%'", user);
    post([](session& self) {
      self.m_shell.show_notification(self.m_shell.string("BALLOON_CONNECTED"), self.m_shell.string("BALLOON_TITLE"),
                                     notification_kind::normal);
      if (self.m_shell.hide_on_connect()) self.m_shell.hide_main_window();
    });
    std::this_thread::sleep_for(m_bounds.before_connected);
    bool connectedNow = false;
    {
      std::lock_guard guard(m_lock);
      // A session stopped meanwhile keeps the state its stop gave it.
      connectedNow = m_state == connecting;
      if (connectedNow) assign_state(connected);
    }
    if (connectedNow) publish_state(connected);
  } catch (const std::exception& e) {
    const std::int32_t code = CodeOf(e);
    const std::string text = ob::GetExceptionText(e);
    // Stored before the post, because failed_connect takes no arguments and reads the code and
    // text back from the session.
    set_error(code, text);
    ob_log::ErrorFormat("Authentication failed [Code: %1$#x, Description: %2%]", static_cast<unsigned>(code), text);
    post([](session& self) { self.failed_connect(); });
  }
  return error_code();
}

// Ends a failed login on the window thread: it chooses the next state from the stored code,
// replaces the text for some codes, marks the fields in doubt, and stores and shows the result. An
// expired password opens the change form only for a principal of type 0; for others the session
// goes to disconnected with a fixed text.
void session::failed_connect() {
  const std::int32_t code = error_code();
  std::string text = error_text();
  if (!auto_login()) clear_password();
  if (code == kPasswordExpired) {
    const auto principal = this->principal();
    if (principal && principal->Type() == 0) {
      set_state(change_password_form);
      {
        std::lock_guard guard(m_lock);
        // Closing the form returns to this state. start_change_password also hands it on as the
        // state before the form, and disconnected there makes a successful change connect again.
        m_previousState = disconnected;
      }
      // A weak pointer, so the modal stack does not keep the session alive; once the session is
      // gone the close action does nothing.
      std::weak_ptr<session> weak = shared_from_this();
      m_shell.push_modal([weak] {
        if (const auto self = weak.lock()) self->set_state(self->previous_state());
      });
    } else {
      text = m_shell.string("ETOKEN_EXPIRED");
      set_state(disconnected);
    }
  } else {
    set_state(disconnected);
  }
  if (code == kServiceDown) {
    text = m_shell.string("AUTHSVC_DOWN");
  } else if (code == kDriverNotLoaded) {
    text = m_shell.string("DRIVER_NOT_LOADED");
  } else if (code == kClientUnknown || code == kPasswordIncorrect || code == kBadIntegrity || code == kPreauthFailed) {
    // The user and password fields are marked in login mode 0 only; in other modes the error text
    // alone tells of the refusal.
    if (login_mode() == 0) {
      mark("/parameters/password/value", "error");
      mark("/parameters/user/value", "error");
    }
  } else if (code == kRealmNotFound || code == kRealmNotResolved) {
    mark("/parameters/realm/value", "error");
  }
  // The code stays the one the login gave, while the text may have been replaced above.
  set_error(code, text);
  show_error(text);
}

std::future<int> session::start_disconnect() {
  return std::async(std::launch::async, [self = shared_from_this()]() mutable {
    const auto keep = std::move(self);
    return keep->disconnect();
  });
}

// Stops the login and waits for its end. Returns -1 when there is nothing to stop, which includes
// a second call while the first is still disconnecting; otherwise it returns 0.
int session::disconnect() {
  ob::InstallSeTranslator();
  {
    std::lock_guard guard(m_lock);
    // A level change in progress does not keep the session alive.
    if (m_state != connected && m_state != lost_connection && m_state != changing_level) return -1;
    m_errorCode = 0;
    m_errorText.clear();
    ob_log::Info("Disconnecting...");
    // Set before the stop is requested, so a level change that ends during the stop no longer
    // finds changing_level and leaves the state alone.
    assign_state(disconnecting);
  }
  publish_state(disconnecting);
  try {
    // The request must come first: WaitForEnd waits for the login that this asks to stop. A throw
    // from either skips the pause, and the session still goes to disconnected.
    m_clui.RequestStop();
    m_clui.WaitForEnd();
    std::this_thread::sleep_for(m_bounds.after_disconnect);
  } catch (const std::exception&) {
  }
  set_state(disconnected);
  ob_log::Info("Disconnected");
  post([](session& self) {
    if (!self.auto_login()) self.clear_password();
    self.m_shell.show_notification(self.m_shell.string("BALLOON_DISCONNECTED"), self.m_shell.string("BALLOON_TITLE"),
                                   notification_kind::normal);
  });
  return 0;
}

// Reads the three password fields, checks them in order and starts the change. It stops at the
// first empty or overlong field and marks that one alone; when the new password and its
// confirmation differ, both are marked. It works on the views directly, so it belongs on the
// window thread.
void session::apply_password_change() {
  if (!m_sessionView) return;
  const char* paths[] = {"/parameters/current_password/value", "/parameters/new_password/value",
                         "/parameters/confirm_password/value"};
  std::string texts[3];
  // Declared after texts and so destroyed before them: every return below wipes the strings while
  // they still exist. The extra byte is the terminator.
  struct CWipeAll {
    std::string* texts;
    ~CWipeAll() {
      for (int i = 0; i < 3; ++i) ob_str::ShredBytes(texts[i].data(), texts[i].size() + 1);
    }
  } wipe{texts};
  for (int i = 0; i < 3; ++i) {
    const auto field = m_sessionView->find(paths[i]);
    // A field missing from the layout leaves its text empty, so the change is refused with nothing
    // to mark.
    if (field) texts[i] = field->get_string();
    // A password the block cannot hold is refused rather than cut.
    if (texts[i].empty() || texts[i].size() > CCredentials::kMaxPassword) {
      if (field) field->set_state("error");
      return;
    }
  }
  if (texts[1] != texts[2]) {
    mark(paths[1], "error");
    mark(paths[2], "error");
    return;
  }
  // The change outlives this method, whose own strings are wiped on return, so it gets copies that
  // shred themselves.
  auto started = start_change_password(ob_str::shredded_string(texts[0].begin(), texts[0].end()),
                                       ob_str::shredded_string(texts[1].begin(), texts[1].end()),
                                       ob_str::shredded_string(texts[2].begin(), texts[2].end()));
  // The window thread does not wait for the service; the change shows itself
  // through the tasks it posts.
  std::thread([pending = std::move(started)]() mutable { pending.wait(); }).detach();
}

std::future<int> session::start_change_password(const ob_str::shredded_string& current,
                                                const ob_str::shredded_string& fresh,
                                                const ob_str::shredded_string& confirmation) {
  // Held while m_previousState is copied into the task. The copy is taken here because the task
  // switches the state before it uses the value.
  std::lock_guard guard(m_lock);
  return std::async(std::launch::async,
                    [self = shared_from_this(), previous = m_previousState, current, fresh, confirmation]() mutable {
                      const auto keep = std::move(self);
                      return keep->change_password(previous, current, fresh, confirmation);
                    });
}

// Asks the service for the change, then moves the session on. After success it goes to connected,
// or, when the form was opened from disconnected, connects again with the new password. After a
// failure it returns to the earlier state and shows the text, leaving the modal layer in place for
// another try.
int session::change_password(std::int32_t previous, const ob_str::shredded_string& current,
                             const ob_str::shredded_string& fresh, const ob_str::shredded_string& confirmation) {
  ob::InstallSeTranslator();
  set_error(0, "");
  set_state(changing_password);
  try {
    // start_change_password checks no lengths itself, so a caller other than the form meets the
    // limit here.
    if (fresh.size() > CCredentials::kMaxPassword)
      ob::ThrowError(E_INVALIDARG, "The new password is longer than 254 bytes", OB_WHERE);
    m_clui.ChangePassword(current, fresh, confirmation);
    const auto principal = this->principal();
    // Only after the service has accepted the change: a refused one leaves the stored credentials
    // as they were. It also comes before the post, so the reconnect starts with the new password
    // in place.
    if (principal) principal->Credentials()->EncipherTokenPassword(std::make_shared<Password>(fresh));
    ob_log::Info("Password changed successfully");
    post([previous](session& self) {
      if (previous != disconnected) {
        self.set_state(connected);
      } else {
        self.set_state(disconnected);
        // Not waited for here: the window thread goes on while it connects.
        auto reconnect = self.start_connect();
        // The future would wait in its destructor and block the window thread if it were dropped
        // here, so a thread of its own takes it.
        std::thread([pending = std::move(reconnect)]() mutable { pending.wait(); }).detach();
      }
    });
    // Posted second: with tasks run in posting order, the modal layer goes after the state has
    // changed.
    post([](session& self) { self.m_shell.pop_modal(); });
  } catch (const std::exception& e) {
    const std::int32_t code = CodeOf(e);
    const std::string text = ob::GetExceptionText(e);
    set_error(code, text);
    ob_log::ErrorFormat("Password change failed [Code: %1$#x, Description: %2%]", static_cast<unsigned>(code), text);
    post([previous, text](session& self) {
      self.set_state(self.previous_state());
      {
        std::lock_guard guard(self.m_lock);
        // Restores the value for the next try. Connecting is turned into disconnected, so that a
        // later success takes the branch that connects again instead of showing connected without
        // a login.
        self.m_previousState = previous == connecting ? disconnected : previous;
      }
      self.show_error(text);
    });
  }
  return error_code();
}

// Returns an invalid future when the session is not connected, so the caller has to test valid()
// before waiting or calling get().
std::future<int> session::start_change_level(std::int32_t level) {
  std::lock_guard guard(m_lock);
  if (m_state != connected) return {};
  return std::async(std::launch::async, [self = shared_from_this(), level]() mutable {
    const auto keep = std::move(self);
    return keep->change_level(level);
  });
}

int session::change_level(std::int32_t level) {
  ob::InstallSeTranslator();
  set_error(0, "");
  set_state(changing_level);
  ob_log::InfoFormat("Trying to change session level to: %1%", std::to_string(level));
  // The session may have been disconnected meanwhile: it keeps that state.
  const auto back = [](session& self) {
    bool back = false;
    {
      std::lock_guard guard(self.m_lock);
      // Tested and changed under one lock. If a disconnect has set disconnecting in the meantime,
      // back stays false and nothing is published.
      back = self.m_state == changing_level;
      if (back) self.assign_state(connected);
    }
    if (back) self.publish_state(connected);
  };
  try {
    m_clui.ChangeLevel(level);
    post(back);
  } catch (const std::exception& e) {
    const std::int32_t code = CodeOf(e);
    const std::string text = ob::GetExceptionText(e);
    set_error(code, text);
    ob_log::ErrorFormat("Error changing session level [Code: %1$#x, Description: %2%]", static_cast<unsigned>(code),
                        text);
    // The state goes back first and the error is shown after it, even when a disconnect has kept
    // the state from going back.
    post([back, text](session& self) {
      back(self);
      self.show_error(text);
    });
  }
  return error_code();
}

// Refreshes the realm list and the server's realm from the registered instance, or empties both
// when the session has no key. A failed lookup throws before either is assigned, so the old values
// stay; the failure is only logged, and connect carries on.
void session::update_realms() {
  try {
    std::lock_guard guard(m_lock);
    if (m_registrationKey.empty()) {
      m_realms.clear();
      m_serverRealm.clear();
    } else {
      const auto instance = authsvc::GetProxyInstance(m_registrationKey);
      m_realms = instance.realms;
      m_serverRealm = instance.realm;
    }
    // The combo asks for its items again when this task runs on the window thread, by which time
    // the new list is in place.
    post([](session& self) {
      if (!self.m_sessionView) return;
      if (const auto realm = self.m_sessionView->find("/parameters/realm/value")) realm->reload_items();
    });
  } catch (const std::exception&) {
    ob_log::Error("Exception in session::update_realms()");
  }
}

}  // namespace ctrl
