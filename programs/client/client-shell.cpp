#include "client/client-shell.h"

#include "client/single-instance.h"

#include <chrono>
#include <thread>

#include "commonlib/error.h"
#include "commonlib/log/logger.h"
#include "commonlib/utf8.h"
#include "ctrl/wipe-guard.h"
#include "libui/controls.h"
#include "libui/manager.h"
#include "libui/text.h"
#include "platform/module/module.h"
#include "platform/resource/ui-language.h"
#include "platform/ui/dialog/dialogs.h"

namespace app {

namespace {

std::filesystem::path program_folder() {
  wchar_t path[4096] = {};
  const DWORD n = GetModuleFileNameW(nullptr, path, 4096);
  if (n == 0 || n >= 4096) return {};
  return std::filesystem::path(std::wstring(path, n)).parent_path();
}

// The text view that holds a view's text: itself, or a parameter's value.
ui::text* text_of(ui::view& v) {
  if (auto* t = dynamic_cast<ui::text*>(&v)) return t;
  if (const auto value = v.child("value", false)) return dynamic_cast<ui::text*>(value.get());
  return nullptr;
}

class client_view final : public ctrl::iview {
 public:
  explicit client_view(std::shared_ptr<ui::view> v) : m_view(std::move(v)) {}
  std::shared_ptr<ctrl::iview> find(const std::string& path) override { return session_view_of(m_view->find(path)); }
  std::shared_ptr<ctrl::iview> child(const std::string& name) override {
    return session_view_of(m_view->child(name, true));
  }
  void set_state(const std::string& name) override { m_view->set_state(name); }
  void apply_state(const std::string& name) override { m_view->apply_state(name); }
  std::string state() const override { return m_view->state(); }
  void set_string(const std::string& text) override {
    if (auto* t = text_of(*m_view)) t->set_string(text);
  }
  std::string get_string() const override {
    const auto* t = text_of(*m_view);
    return t ? t->string() : std::string();
  }
  void set_visible(bool visible) override { m_view->set_visible(visible); }
  bool visible() const override { return m_view->visible(); }
  // A combo builds its list again from its item callback.
  void reload_items() override {
    auto* combo = dynamic_cast<ui::ob_combo*>(m_view.get());
    // A parameter row's list is its value's.
    std::shared_ptr<ui::view> value;
    if (!combo && (value = m_view->child("value", false))) combo = dynamic_cast<ui::ob_combo*>(value.get());
    if (combo)
      if (const auto list = combo->table_view()) list->rebuild();
  }
  void set_saved(bool saved) override {
    if (auto* p = dynamic_cast<ui::ob_password*>(m_view.get())) p->set_saved(saved);
  }
  void set_click_handler(std::function<void()> handler) override {
    if (!handler) {
      m_view->set_mouse_handler(nullptr);
      return;
    }
    m_view->set_mouse_handler([handler = std::move(handler)](ui::mouse::event_t& e) {
      if (e.type == ui::mouse::event_t::click && (e.buttons & ui::mouse::event_t::left)) handler();
      return true;
    });
  }
  const std::shared_ptr<ui::view>& view() const { return m_view; }

 private:
  std::shared_ptr<ui::view> m_view;
};

// A session as the session list files it.
class listed final : public listed_session {
 public:
  explicit listed(std::shared_ptr<ctrl::session> s) : m_session(std::move(s)) {}
  std::string registration_key() const override { return m_session->registration_key(); }
  bool auto_login() const override { return m_session->auto_login(); }
  std::future<int> start_connect() override { return m_session->start_connect(); }
  void delete_settings() override { m_session->delete_settings(); }
  std::int32_t state() const override { return m_session->state(); }
  void update_realms() override { m_session->update_realms(); }
  const std::shared_ptr<ctrl::session>& session() const { return m_session; }

 private:
  std::shared_ptr<ctrl::session> m_session;
};

}  // namespace

std::shared_ptr<ctrl::iview> session_view_of(std::shared_ptr<ui::view> v) {
  if (!v) return nullptr;
  return std::make_shared<client_view>(std::move(v));
}

std::shared_ptr<ui::view> framework_view(const std::shared_ptr<ctrl::iview>& v) {
  const auto* seen = dynamic_cast<const client_view*>(v.get());
  return seen ? seen->view() : nullptr;
}

std::wstring confirm_delete_text(const std::wstring& form, const std::wstring& server) {
  std::wstring out;
  bool inserted = false;
  for (std::size_t i = 0; i < form.size(); ++i) {
    if (form[i] == L'%' && i + 1 < form.size()) {
      if (form[i + 1] == L'%') {
        out += L'%';
        ++i;
        continue;
      }
      if (form[i + 1] == L's' && !inserted) {
        out += server;
        inserted = true;
        ++i;
        continue;
      }
    }
    out += form[i];
  }
  return out;
}

void init_ui_resources(std::optional<std::string> language) {
  if (language) platform::resource::SetUiLanguage(*language == "en" ? platform::resource::kLangEnglish
                                                                    : platform::resource::kLangRussian);
  auto& m = ui::manager::instance();
  ui::register_controls(m);
  // The client's own module first: its tables and layouts come before the
  // framework's of the same name.
  m.load_module("Quillon-res.dll");
  m.load_module("libui-ob-res.dll");
  m.load_fonts({"icons", "progress", "headers", "segoeui", "segoeuib"});
  m.set_language(platform::resource::UiLanguageName());
}

client_ui::client_ui(hooks h)
    : m_hooks(std::move(h)),
      m_principals({1000, [this] { post_task([this] { refresh_login_mode_lists(); }); }}),
      m_tray(program_folder() / "Quillon-res.dll"),
      m_actions([this] {
        server_action_parts parts = m_hooks.actions ? *m_hooks.actions : server_action_parts{{}, instance_folder(), {}, {}, {}};
        // The runs' outcomes in the windows' language.
        if (!parts.text) parts.text = [](const std::string& id) { return ui::manager::instance().string(id); };
        return parts;
      }()) {
  if (!m_hooks.confirm)
    m_hooks.confirm = [this](const std::wstring& text, const std::wstring& caption) {
      return MessageBoxW(m_window ? m_window->hwnd() : nullptr, text.c_str(), caption.c_str(),
                         MB_OKCANCEL | MB_ICONQUESTION) == IDOK;
    };
  m_preferences = std::make_unique<preferences>();
  m_about = std::make_unique<about>();
  window_main::hooks windowHooks;
  windowHooks.about_page = [this] { return m_about->view(); };
  windowHooks.preferences_page = [this] { return m_preferences->view(); };
  windowHooks.quit = [this] {
    if (m_hooks.quit) m_hooks.quit();
  };
  m_window = std::make_unique<window_main>(m_tray, windowHooks);
  m_list = std::make_unique<session_list>(session_list::hooks{
      [this](std::function<void()> task) { post_task(std::move(task)); },
      [this](int icon) { icon == kConnectedIcon ? m_tray.set_connected_icon() : m_tray.set_disconnected_icon(); },
      [this] {
        if (m_servers) m_servers->update_list();
      }});
  m_servers = std::make_unique<servers_page>(servers_page::hooks{
      [this] { return m_hooks.registrations ? m_hooks.registrations() : std::vector<registered_server>{}; },
      [this](const registered_server& r) -> std::shared_ptr<ui::view> {
        auto s = find(r.key);
        if (!s) s = open_session(r.server);
        if (!s) return nullptr;
        if (const auto status = framework_view(s->status_view())) {
          if (const auto server = std::dynamic_pointer_cast<ui::text>(status->child("server", false)))
            server->set_string(r.server);
          return status;
        }
        return nullptr;
      },
      [this] {
        const auto s = open_session("");
        if (s) show_session_page(s);
      }});
}

client_ui::~client_ui() {
  m_servers.reset();
  m_list.reset();
  m_window.reset();
  m_about.reset();
  m_preferences.reset();
}

std::shared_ptr<ctrl::session> client_ui::find(const std::string& key) {
  const auto found = std::dynamic_pointer_cast<listed>(m_list->find_session(key));
  return found ? found->session() : nullptr;
}

std::shared_ptr<ctrl::session> client_ui::open_session(const std::string& server) {
  auto s = ctrl::session::create(*this, server);
  if (!s) return nullptr;
  wire(s);
  m_list->new_connection(std::make_shared<listed>(s));
  return s;
}

void client_ui::wire(const std::shared_ptr<ctrl::session>& s) {
  std::weak_ptr<ctrl::session> weak = s;
  if (const auto page = framework_view(s->session_view())) {
    page->set_name("session");
    // The page's toolbar gets its buttons anew with each state: wire them again.
    page->set_view_handler([this, weak](ui::view::event_t& e) {
      if (e.type != ui::view::event_t::state_changed) return true;
      wire_page_buttons(weak);
      // The login form's state is the layout's first, which hides the error
      // again: an error the session still holds stays shown.
      const auto self = weak.lock();
      const auto view = self ? framework_view(self->session_view()) : nullptr;
      if (view && self->error_code() != 0 && !self->error_text().empty()) {
        view->apply_state("show_error");
        if (const auto d = std::dynamic_pointer_cast<ui::text>(view->find("/description")))
          d->set_string(self->error_text());
      }
      return true;
    });
    if (const auto server = std::dynamic_pointer_cast<ui::text>(page->find("/parameters/server/value"))) {
      server->set_string(s->server());
      // A new connection's server is checked as it is typed: one already
      // registered says so under the field.
      if (s->registration_key().empty()) {
        std::weak_ptr<ui::view> weakPage = page;
        server->set_text_handler([this, weakPage](ui::text::event_t& e) {
          if (e.type != 0) return true;
          const auto p = weakPage.lock();
          return !p || !mark_registered_server(p);
        });
      }
    }

    if (const auto realm = std::dynamic_pointer_cast<ui::text>(page->find("/parameters/realm/value")))
      if (realm->string().empty()) realm->set_string(s->server_realm());
    wire_page_buttons(weak);
  }
  if (const auto status = framework_view(s->status_view())) {
    status->set_name("status");
    // The row itself: a click opens the server's page, the Delete key asks
    // for the deletion. Its texts pass both on, as they take the click and the
    // focus when they are under the pointer.
    const auto row_mouse = [this, weak](ui::mouse::event_t& e) {
      if (e.type == ui::mouse::event_t::click && (e.buttons & ui::mouse::event_t::left))
        if (const auto self = weak.lock()) show_session_page(self);
      return true;
    };
    const auto row_keys = [this, weak](ui::keyboard::event_t& e) {
      if (e.type == ui::keyboard::event_t::key_down && e.key == VK_DELETE)
        if (const auto self = weak.lock()) delete_server(self);
      return true;
    };
    status->set_mouse_handler(row_mouse);
    status->set_keyboard_handler(row_keys);
    for (const char* name : {"status_icon", "server", "user", "status", "level"})
      if (const auto part = status->child(name, false)) {
        part->set_mouse_handler(row_mouse);
        part->set_keyboard_handler(row_keys);
      }
    if (const auto remove = status->child("delete", true)) {
      remove->set_mouse_handler([this, weak](ui::mouse::event_t& e) {
        if (e.type == ui::mouse::event_t::click && (e.buttons & ui::mouse::event_t::left))
          if (const auto self = weak.lock()) delete_server(self);
        return true;
      });
      remove->set_keyboard_handler(row_keys);
    }
    // The row's connect logs in with what the session holds (a stored
    // password, the current user); when nothing was tried or it failed, the
    // server's page opens to say why or to ask for the rest. The result is
    // waited for on a worker: the window thread goes on.
    if (const auto connect = status->child("connect", true)) {
      connect->set_mouse_handler([this, weak](ui::mouse::event_t& e) {
        if (e.type == ui::mouse::event_t::click && (e.buttons & ui::mouse::event_t::left))
          if (const auto self = weak.lock()) connect_from_row(self);
        return true;
      });
    }
    if (const auto disconnect = status->child("disconnect", true)) {
      disconnect->set_mouse_handler([this, weak](ui::mouse::event_t& e) {
        if (e.type == ui::mouse::event_t::click && (e.buttons & ui::mouse::event_t::left))
          if (const auto self = weak.lock()) keep_pending(self->start_disconnect());
        return true;
      });
    }
  }
}

void client_ui::wire_page_buttons(const std::weak_ptr<ctrl::session>& weak) {
  const auto self = weak.lock();
  if (!self) return;
  const auto page = framework_view(self->session_view());
  if (!page) return;
  // A registered server is named by the page's title; a new one is typed.
  if (!self->registration_key().empty()) {
    if (const auto server = page->find("/parameters/server")) server->set_visible(false);
    if (const auto title = std::dynamic_pointer_cast<ui::text>(page->find("/header/title")))
      title->set_string(self->server());
  }
  const auto on_click = [](std::function<void()> action) {
    return [action = std::move(action)](ui::mouse::event_t& e) {
      if (e.type == ui::mouse::event_t::click && (e.buttons & ui::mouse::event_t::left)) action();
      return true;
    };
  };
  if (const auto connect = page->find("/toolbar/connect"))
    connect->set_mouse_handler(on_click([this, weak] {
      if (const auto s = weak.lock()) connect_from_page(s);
    }));
  if (const auto disconnect = page->find("/toolbar/disconnect"))
    disconnect->set_mouse_handler(on_click([this, weak] {
      if (const auto s = weak.lock()) keep_pending(s->start_disconnect());
    }));
  // "Connect automatically": a click switches the session's setting from the
  // box's state at the time of the click; the session stores it and sets the
  // box again.
  if (const auto box = page->find("/parameters/auto_login")) {
    std::weak_ptr<ui::view> weakBox = box;
    box->set_mouse_handler(on_click([weak, weakBox] {
      const auto s = weak.lock();
      const auto b = weakBox.lock();
      if (!s || !b) return;
      try {
        if (b->state() == "default") s->set_auto_login(true);
        else if (b->state() == "checked") s->set_auto_login(false);
      } catch (const std::exception& e) {
        ob_log::ErrorFormat("The setting to connect automatically cannot be stored: %1%", ob::GetExceptionText(e));
      }
    }));
  }
  // The login mode list: a user name and a password, the current session's
  // user (on a computer in a domain only), then the tokens present, each
  // named for the mode and key a choice logs in with.
  if (const auto combo = std::dynamic_pointer_cast<ui::ob_combo>(page->find("/parameters/login_mode/value"))) {
    if (self->login_mode() == 2)
      if (const auto principal = self->principal()) combo->set_string(principal->DisplayName());
    if (const auto list = combo->table_view()) {
      std::weak_ptr<ui::ob_combo> weakCombo = combo;
      list->set_item_callback([this, weak, weakCombo](unsigned index, std::shared_ptr<ui::view> item) -> unsigned {
        const std::vector<std::shared_ptr<CSecurityPrincipal>> tokens = m_principals.offered();
        if (index == static_cast<unsigned>(-1)) return static_cast<unsigned>(tokens.size() + 2);
        const auto text = std::dynamic_pointer_cast<ui::text>(item);
        if (!text) return 0;
        if (index == 0) {
          text->set_name("0");
          text->set_string_id("USER_WITH_PASSWORD");
        } else if (index == 1) {
          if (!ctrl::is_computer_in_domain()) {
            text->set_visible(false);
            return 0;
          }
          text->set_name("1");
          text->set_string_id("CURRENT_USER_CREDS");
        } else {
          const std::size_t n = index - 2;
          if (n >= tokens.size()) return 0;
          text->set_name("2" + tokens[n]->MediumId() + tokens[n]->Credentials()->Name());
          text->set_string(tokens[n]->DisplayName());
        }
        std::weak_ptr<ui::text> weakItem = text;
        text->set_mouse_handler([this, weak, weakCombo, weakItem](ui::mouse::event_t& e) {
          if (e.type != ui::mouse::event_t::click || !(e.buttons & ui::mouse::event_t::left)) return true;
          const auto chosen = weakItem.lock();
          const auto session = weak.lock();
          if (!chosen || !session) return true;
          const std::string name = chosen->name();
          if (name.empty()) return true;
          session->set_login_mode(name[0] - '0', name.substr(1));
          if (const auto c = weakCombo.lock()) c->set_string(chosen->string());
          // The list closes once this click is through.
          post_task([weakCombo] {
            if (const auto c = weakCombo.lock(); c && c->is_open()) c->close_drop_down();
          });
          return true;
        });
        return 0;
      });
    }
  }
  // A key that types into the user field discards the password, stored or
  // typed: it was given for another user. Tab, Enter and Escape type nothing.
  if (const auto user = page->find("/parameters/user/value"))
    user->set_keyboard_handler([weak](ui::keyboard::event_t& e) {
      if (e.type == ui::keyboard::event_t::key_down && !e.text.empty() && e.key != VK_RETURN && e.key != VK_TAB &&
          e.key != VK_ESCAPE)
        if (const auto s = weak.lock()) s->clear_password();
      return true;
    });
  // A password typed anew answers a failed log-in's mark on the user field
  // (the user-and-password mode); a password emptied by the program does not.
  if (const auto password = std::dynamic_pointer_cast<ui::text>(page->find("/parameters/password/value"))) {
    std::weak_ptr<ui::text> weakPassword = password;
    std::weak_ptr<ui::view> weakPage = page;
    password->set_text_handler([weak, weakPassword, weakPage](ui::text::event_t& e) {
      if (e.type != 0) return true;
      const auto s = weak.lock();
      const auto field = weakPassword.lock();
      const auto p = weakPage.lock();
      if (!s || !field || !p || field->secret().empty() || s->login_mode() != 0) return true;
      if (const auto user = p->find("/parameters/user/value"); user && user->state() == "error") user->set_state("default");
      return true;
    });
  }
  // The realm list: the realms of the server's instance. With a list the
  // realm is chosen from it in the user-and-password mode; without one it is
  // typed. The current user's mode offers none (its realm is the user's), and
  // a token's realm stays the label its mode shows.
  if (const auto combo = std::dynamic_pointer_cast<ui::ob_combo>(page->find("/parameters/realm/value")))
    if (const auto list = combo->table_view()) {
      std::weak_ptr<ui::ob_combo> weakCombo = combo;
      list->set_item_callback([this, weak, weakCombo](unsigned index, std::shared_ptr<ui::view> item) -> unsigned {
        const auto s = weak.lock();
        const auto c = weakCombo.lock();
        if (!s || !c) return 0;
        const std::int32_t mode = s->login_mode();
        if (mode == 1) return 0;
        const std::vector<std::string> realms = s->realms();
        if (index == static_cast<unsigned>(-1)) {
          // A field marked wrong stays so until it is edited or chosen again.
          if (mode == 0 && !c->is_open() && c->state() != "error") {
            const bool listed = !realms.empty();
            c->set_state(listed ? "read-only" : "default");
            if (const auto down = c->find("/toolbar/down")) down->set_visible(listed);
          }
          return static_cast<unsigned>(realms.size());
        }
        const auto text = std::dynamic_pointer_cast<ui::text>(item);
        if (!text || index >= realms.size()) return 0;
        text->set_string(realms[index]);
        std::weak_ptr<ui::text> weakItem = text;
        text->set_mouse_handler([this, weak, weakCombo, weakItem](ui::mouse::event_t& e) {
          if (e.type != ui::mouse::event_t::click || !(e.buttons & ui::mouse::event_t::left)) return true;
          const auto chosen = weakItem.lock();
          const auto session = weak.lock();
          if (!chosen || !session) return true;
          if (session->state() == ctrl::session::disconnected)
            if (const auto c = weakCombo.lock()) c->set_string(chosen->string());
          post_task([weakCombo] {
            if (const auto c = weakCombo.lock(); c && c->is_open()) c->close_drop_down();
          });
          return true;
        });
        return 0;
      });
    }
  // The level list: the session's levels; a choice asks the server for it.
  if (const auto combo = std::dynamic_pointer_cast<ui::ob_combo>(page->find("/parameters/level/value")))
    if (const auto list = combo->table_view()) {
      std::weak_ptr<ui::ob_combo> weakCombo = combo;
      list->set_item_callback([this, weak, weakCombo](unsigned index, std::shared_ptr<ui::view> item) -> unsigned {
        const auto s = weak.lock();
        if (!s) return 0;
        const auto& levels = s->levels();
        if (index == static_cast<unsigned>(-1)) {
          // A choice of levels is a list; a single level, or the level of a
          // lost connection, is only shown.
          const unsigned count = levels.GetCount();
          if (const auto c = weakCombo.lock(); c && !c->is_open() && c->state() != "error") {
            const bool choice = count >= 2 && s->state() != ctrl::session::lost_connection;
            c->set_state(choice ? "read-only" : "label-iconic");
            if (const auto down = c->find("/toolbar/down")) down->set_visible(choice);
          }
          return count;
        }
        if (index >= levels.GetCount() || !item) return 0;
        const std::string name = levels.GetNameByIndex(index);
        const std::int32_t id = levels.GetIdByIndex(index);
        if (const auto text = std::dynamic_pointer_cast<ui::text>(item)) text->set_string(name);
        item->set_mouse_handler([this, weak, weakCombo, name, id](ui::mouse::event_t& e) {
          if (e.type != ui::mouse::event_t::click || !(e.buttons & ui::mouse::event_t::left)) return true;
          if (const auto c = weakCombo.lock()) c->set_string(name);
          if (const auto session = weak.lock()) keep_pending(session->start_change_level(id));
          post_task([weakCombo] {
            if (const auto c = weakCombo.lock(); c && c->is_open()) c->close_drop_down();
          });
          return true;
        });
        return 0;
      });
    }
  if (const auto remove = page->find("/toolbar/delete")) {
    remove->set_visible(!self->registration_key().empty());
    remove->set_mouse_handler(on_click([this, weak] {
      if (const auto s = weak.lock()) delete_server(s);
    }));
  }
  // A new connection's cancel: its back action goes, then the page and its
  // session, once this click is through (the button is the page's own).
  if (const auto cancel = page->find("/toolbar/cancel")) {
    cancel->set_visible(self->registration_key().empty());
    cancel->set_mouse_handler(on_click([this] {
      pop_modal();
      post_task([this] { cancel_new_connection(); });
    }));
  }
  // The password form's cancel: its back action goes, and the session goes back
  // to the state it came from once this click is through (the state switch
  // removes the button).
  if (const auto cancel = page->find("/toolbar/pswd_cancel"))
    cancel->set_mouse_handler(on_click([this, weak] {
      pop_modal();
      post_task([weak] {
        if (const auto s = weak.lock()) s->set_state(s->previous_state());
      });
    }));
  if (const auto apply = page->find("/toolbar/pswd_apply"))
    apply->set_mouse_handler(on_click([weak] {
      if (const auto s = weak.lock()) s->apply_password_change();
    }));
}

void client_ui::connect_from_page(const std::shared_ptr<ctrl::session>& given) {
  std::shared_ptr<ctrl::session> s = given;
  auto page = framework_view(s->session_view());
  if (!page) return;
  auto field = [&](const char* path) { return std::dynamic_pointer_cast<ui::text>(page->find(path)); };
  if (s->server().empty()) {
    // A new connection: the session of the server typed takes over the page's
    // fields and is added when it connects.
    const auto typed = field("/parameters/server/value");
    const std::string server = typed ? typed->string() : std::string();
    if (server.empty()) {
      if (typed) typed->set_state("error");
      return;
    }
    // A server already registered is not registered again.
    if (mark_registered_server(page)) return;
    const auto made = open_session(server);
    if (!made) return;
    const auto madePage = framework_view(made->session_view());
    if (!madePage) return;
    for (const char* path : {"/parameters/user/value", "/parameters/realm/value"}) {
      const auto from = field(path);
      const auto to = std::dynamic_pointer_cast<ui::text>(madePage->find(path));
      if (from && to) to->set_string(from->string());
    }
    if (const auto from = field("/parameters/password/value"))
      if (const auto to = std::dynamic_pointer_cast<ui::text>(madePage->find("/parameters/password/value"))) {
        std::string secret(from->secret().begin(), from->secret().end());
        const ctrl::CPasswordWipeGuard wipe(secret);
        to->set_string(secret);
        from->set_string("");
      }
    // The mode chosen on the page goes with it.
    if (s->login_mode() != 0) {
      const auto principal = s->principal();
      made->set_login_mode(s->login_mode(), principal && s->login_mode() == 2
                                                 ? principal->MediumId() + principal->Credentials()->Name()
                                                 : std::string());
      if (const auto from = field("/parameters/login_mode/value"))
        if (const auto to = std::dynamic_pointer_cast<ui::text>(madePage->find("/parameters/login_mode/value")))
          to->set_string(from->string());
    }
    m_window->show_page(madePage);
    s = made;
    page = madePage;
  }
  if (s->login_mode() == 0) {
    // A user typed without a realm logs in to the realm of the realm field,
    // else the server's.
    if (const auto user = field("/parameters/user/value"); user && !user->string().empty()) {
      std::string name = user->string();
      if (name.find('@') == std::string::npos) {
        const auto realmField = field("/parameters/realm/value");
        std::string realm = realmField ? realmField->string() : std::string();
        if (realm.empty()) realm = s->server_realm();
        if (realm.empty() && !s->realms().empty()) realm = s->realms().front();
        if (!realm.empty()) name += "@" + realm;
      }
      s->set_user(name);
    }
    if (const auto password = field("/parameters/password/value"); password && !password->secret().empty()) {
      std::string secret(password->secret().begin(), password->secret().end());
      s->set_password(secret);  // wiped by the session
    }
  }
  keep_pending(s->start_connect());
}

bool client_ui::mark_registered_server(const std::shared_ptr<ui::view>& page) {
  const auto value = std::dynamic_pointer_cast<ui::text>(page->find("/parameters/server/value"));
  const auto hint = std::dynamic_pointer_cast<ui::text>(page->find("/parameters/server/hint"));
  const std::string typed = value ? value->string() : std::string();
  const bool registered = !typed.empty() && !lookup_server_by_name(typed).empty();
  if (hint) {
    auto& m = ui::manager::instance();
    hint->set_string_id(registered ? "ERROR_SERVER_ALREADY_ADDED" : "");
    if (!registered) hint->set_string({});
    hint->set_text_color(m.color(registered ? "TEXT_ERROR" : "LABEL_DEFAULT"));
  }
  return registered;
}

void client_ui::connect_from_row(const std::shared_ptr<ctrl::session>& s) {
  s->hide_error();
  auto attempt = std::make_shared<std::future<int>>(s->start_connect());
  std::weak_ptr<ctrl::session> weak = s;
  keep_pending(std::async(std::launch::async, [this, weak, attempt] {
    const int result = attempt->valid() ? attempt->get() : -1;
    if (result != 0)
      post_task([this, weak] {
        if (const auto self = weak.lock()) show_session_page(self);
      });
    return result;
  }));
}

void client_ui::cancel_new_connection() {
  m_list->remove_session(kNewConnectionKey);
  if (m_servers) m_window->show_page(m_servers->view());
}

void client_ui::show_session_page(const std::shared_ptr<ctrl::session>& s) {
  const auto page = framework_view(s->session_view());
  if (!page) return;
  m_window->show_page(page);
  if (!s->registration_key().empty()) {
    // Back to the list with the arrow.
    m_window->push_modal([this] {
      if (m_servers) m_window->show_page(m_servers->view());
    });
  }
}

void client_ui::delete_server(const std::shared_ptr<ctrl::session>& s) {
  auto& texts = ui::manager::instance();
  const std::wstring question = confirm_delete_text(texts.load_wstring("CONFIRM_DELETE_SERVER"), FromUtf8(s->server()));
  if (!m_hooks.confirm(question, texts.load_wstring("CONFIRM"))) return;
  const std::string key = s->registration_key();
  auto loggedOut = std::make_shared<std::future<int>>(s->start_disconnect());
  std::weak_ptr<ctrl::session> weak = s;
  // On a worker: the log-out, then the removal; the outcome goes back to the
  // window thread.
  keep_pending(std::async(std::launch::async, [this, weak, key, loggedOut, server = s->server()] {
    if (loggedOut->valid() && loggedOut->wait_for(std::chrono::seconds(30)) != std::future_status::ready)
      ob_log::Warning("The log-out before the deletion did not end in time");
    auto removing = m_actions.remove(server);
    const int result = removing.valid() ? removing.get() : -1;
    const std::string text = m_actions.error_text();
    post_task([this, weak, key, result, text] {
      if (result == 0) {
        m_list->remove_session(key);
        while (m_window->back_actions() > 0) m_window->pop_modal();
        m_window->show_page(m_servers->view());
        m_servers->update_list();
      } else if (const auto self = weak.lock()) {
        self->show_error(text);
      }
    });
    return result;
  }));
}

void client_ui::refresh_login_mode_lists() {
  if (!m_list) return;
  for (const auto& entry : m_list->sessions()) {
    const auto s = std::dynamic_pointer_cast<listed>(entry);
    const auto page = s ? framework_view(s->session()->session_view()) : nullptr;
    if (const auto combo = page ? std::dynamic_pointer_cast<ui::ob_combo>(page->find("/parameters/login_mode/value")) : nullptr)
      if (const auto list = combo->table_view()) list->rebuild();
  }
}

void client_ui::keep_pending(std::future<int> pending) {
  if (!pending.valid()) return;
  // Kept, never waited for here: a finished one is let go at the next call.
  std::erase_if(m_pending, [](std::future<int>& f) {
    return f.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
  });
  m_pending.push_back(std::move(pending));
}

void client_ui::shutdown(std::chrono::milliseconds bound) {
  for (const auto& entry : m_list->sessions()) {
    const auto s = std::dynamic_pointer_cast<listed>(entry);
    if (!s) continue;
    // A log-in about to end cannot be logged out yet: its end is waited for
    // (bounded), or the server would keep the session the quit leaves.
    const auto until = std::chrono::steady_clock::now() + bound;
    while (s->session()->state() == ctrl::session::connecting && std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    auto pending = s->session()->start_disconnect();
    if (pending.valid() && pending.wait_for(bound) != std::future_status::ready) {
      ob_log::Warning("A session's log-out did not end in time: " + s->registration_key());
      keep_pending(std::move(pending));
    }
  }
  m_list->finish_pending(bound);
  for (auto& f : m_pending)
    if (f.valid() && f.wait_for(bound) != std::future_status::ready) ob_log::Warning("An operation did not end in time");
}

void client_ui::post_task(std::function<void()> task) { ui::manager::instance().post_task(std::move(task)); }

std::shared_ptr<ctrl::iview> client_ui::create(const std::string& layout) {
  return session_view_of(ui::manager::instance().create(layout));
}

std::string client_ui::string(const std::string& id) { return ui::manager::instance().string(id); }

std::string client_ui::lookup_server_by_name(const std::string& server) {
  return m_hooks.lookup_server ? m_hooks.lookup_server(server) : std::string();
}

std::future<int> client_ui::add_server(const std::string& server) { return m_actions.add(server); }

std::string client_ui::last_error_text() { return m_actions.error_text(); }

void client_ui::push_modal(std::function<void()> close) {
  if (m_window) m_window->push_modal(std::move(close));
}

void client_ui::pop_modal() {
  if (m_window) m_window->pop_modal();
}

void client_ui::update_tray_icon() {
  post_task([this] {
    if (m_list) m_list->update_tray_icon();
  });
}

void client_ui::show_notification(const std::string& details, const std::string& title,
                                  ctrl::notification_kind kind) {
  post_task([this, details, title, kind] {
    try {
      m_notification.show(FromUtf8(details), FromUtf8(title), static_cast<int>(kind));
    } catch (const std::exception& e) {
      ob_log::ErrorFormat("A notification cannot be shown: %1%", ob::GetExceptionText(e));
    }
  });
}

std::vector<std::shared_ptr<CSecurityPrincipal>> client_ui::principals() { return m_principals.principals(); }

void client_ui::hide_main_window() {
  post_task([this] { m_tray.hide_window(); });
}

bool client_ui::hide_on_connect() try {
  return m_preferences && m_preferences->hide_on_connect();
} catch (const std::exception& e) {
  ob_log::WarningFormat("The preference to hide on connecting cannot be read: %1%", ob::GetExceptionText(e));
  return false;
}

}  // namespace app
