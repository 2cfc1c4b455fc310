// The program "client": the user's authentication client. One process per user
// and logon session serves the user's sessions with the registered servers;
// later starts hand their command line to it (client/single-instance.h). Adding
// and removing a server runs in a process of its own (client/registration.h).
//
// The main instance runs without windows for now: its window thread is a task
// queue on the main thread, and the sessions work through a shell that shows
// nothing.
#include <unistd.h>

#include <condition_variable>
#include <deque>
#include <iostream>
#include <mutex>
#include <string>
#include <vector>

#include "authsvc-man/registration-key.h"
#include "client/command-line.h"
#include "client/registration.h"
#include "client/session-list.h"
#include "client/single-instance.h"
#include "commonlib/error.h"
#include "commonlib/log/logger.h"
#include "commonlib/utf8.h"
#include "ctrl/console-buttons.h"
#include "ctrl/session.h"
#include "ctrl/subscriber.h"
#include "platform/base/errors.h"
#include "platform/base/program-info.h"
#include "platform/kernel/kernel.h"

namespace {

// The window thread: tasks run on the main thread in posting order.
class task_loop {
 public:
  void post(std::function<void()> task) {
    std::lock_guard guard(m_lock);
    m_tasks.push_back(std::move(task));
    m_changed.notify_all();
  }
  void quit() {
    std::lock_guard guard(m_lock);
    m_quit = true;
    m_changed.notify_all();
  }
  void run() {
    for (;;) {
      std::function<void()> task;
      {
        std::unique_lock guard(m_lock);
        m_changed.wait(guard, [&] { return m_quit || !m_tasks.empty(); });
        if (m_tasks.empty()) return;
        task = std::move(m_tasks.front());
        m_tasks.pop_front();
      }
      // A posted task's failure is logged, never the end of the loop.
      try {
        task();
      } catch (const std::exception& e) {
        ob_log::ErrorFormat("Exception in a window task: %1%", ob::GetExceptionText(e));
      }
    }
  }

 private:
  std::mutex m_lock;
  std::condition_variable m_changed;
  std::deque<std::function<void()>> m_tasks;
  bool m_quit = false;
};

// The registration key of a server; empty when it is not registered or the
// registrations cannot be read.
std::string lookup_server(const std::string& server) try {
  std::string key;
  const auto lower = [](std::wstring text) {
    for (auto& c : text) c = static_cast<wchar_t>(std::towlower(static_cast<wint_t>(c)));
    return text;
  };
  Authsvc_man::for_each_matching_registration(
      [&](const Authsvc_man::Registration& r) { return std::vector<std::wstring>{lower(r.server)}; },
      {lower(FromUtf8(server))},
      [&](const Authsvc_man::Registration& r, const std::wstring&) {
        if (key.empty()) key = std::to_string(r.id);
      });
  return key;
} catch (const std::exception& e) {
  ob_log::WarningFormat("The registered servers cannot be read: %1%", ob::GetExceptionText(e));
  return {};
}

class headless_shell : public ctrl::ishell {
 public:
  explicit headless_shell(task_loop& loop) : m_loop(loop) {}
  void post_task(std::function<void()> task) override { m_loop.post(std::move(task)); }
  std::shared_ptr<ctrl::iview> create(const std::string&) override { return nullptr; }
  std::string string(const std::string& id) override { return id; }
  std::string lookup_server_by_name(const std::string& server) override { return lookup_server(server); }
  std::future<int> add_server(const std::string&) override { return {}; }
  std::string last_error_text() override { return {}; }
  void push_modal(std::function<void()>) override {}
  void pop_modal() override {}
  void update_tray_icon() override {}
  void show_notification(const std::string& details, const std::string& title, ctrl::notification_kind) override {
    ob_log::Info(title + ": " + details);
  }
  bool hide_on_connect() override { return false; }
  void hide_main_window() override {}
  std::vector<std::shared_ptr<CSecurityPrincipal>> principals() override { return {}; }

 private:
  task_loop& m_loop;
};

class session_adapter : public app::session_link {
 public:
  explicit session_adapter(std::shared_ptr<ctrl::session> s) : m_session(std::move(s)) {}
  void set_auto_login(bool on) override { m_session->set_auto_login(on); }
  void set_login_mode(std::int32_t mode) override { m_session->set_login_mode(mode, ""); }
  bool set_password(std::string& password) override { return m_session->set_password(password); }
  bool set_user(const std::string& user) override { return m_session->set_user(user); }
  std::future<int> start_connect() override { return m_session->start_connect(); }
  std::future<int> start_disconnect() override { return m_session->start_disconnect(); }
  std::future<int> start_change_level(std::int32_t level) override { return m_session->start_change_level(level); }

 private:
  std::shared_ptr<ctrl::session> m_session;
};

class listed : public app::listed_session {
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

class program_services : public app::command_services {
 public:
  program_services(ctrl::ishell* shell, app::session_list* list) : m_shell(shell), m_list(list) {}
  void show_help(const std::string& text) override { std::cout << text << std::flush; }
  std::string ui_string(const std::string&) override { return {}; }
  std::string lookup_server_by_name(const std::string& server) override { return lookup_server(server); }
  std::shared_ptr<app::session_link> find_session(const std::string& key) override {
    if (!m_list) return nullptr;
    const auto found = std::dynamic_pointer_cast<listed>(m_list->find_session(key));
    return found ? std::make_shared<session_adapter>(found->session()) : nullptr;
  }
  std::shared_ptr<app::session_link> new_connection(const std::string& server) override {
    if (!m_shell || !m_list) return nullptr;
    auto made = ctrl::session::create(*m_shell, server);
    if (made->registration_key().empty()) return nullptr;
    m_list->new_connection(std::make_shared<listed>(made));
    return std::make_shared<session_adapter>(made);
  }
  bool is_computer_in_domain() override { return ctrl::is_computer_in_domain(); }
  void add_server(const std::wstring&, bool, const std::optional<std::wstring>&,
                  const std::optional<std::string>&) override {
    ob::ThrowError(E_NOTIMPL, "Server registration runs with -n in a process of its own", OB_WHERE);
  }
  void remove_server(const std::wstring&) override {
    ob::ThrowError(E_NOTIMPL, "Server removal runs with -d in a process of its own", OB_WHERE);
  }
  int start_admin_console(const std::string& key) override {
    const auto dir = ctrl::install_dir();
    if (dir.empty()) return 0;
    const auto& button = ctrl::kConsoleButtons[0];
    if (!ctrl::console_button_shown(button, ctrl::session_flags(key), dir)) {
      ob_log::Warning("Kelvo administrative console start is not allowed");
      return -1;
    }
    ctrl::launch_console(ctrl::console_command_line(button, dir, key));
    return 0;
  }
  std::string read_password_from_input() override {
    std::string line;
    std::getline(std::cin, line);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return line;
  }

  // Logs every session out (window thread), each wait bounded.
  void shutdown() {
    if (!m_list) return;
    std::vector<std::future<int>> late;
    for (const auto& entry : m_list->sessions()) {
      const auto s = std::dynamic_pointer_cast<listed>(entry);
      if (!s) continue;
      auto pending = s->session()->start_disconnect();
      if (pending.valid() && pending.wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
        ob_log::Warning("A session's log-out did not end in time: " + s->registration_key());
        late.push_back(std::move(pending));
      }
    }
    m_list->finish_pending(std::chrono::seconds(30));
    if (!late.empty()) std::thread([late = std::move(late)]() mutable { late.clear(); }).detach();
  }

 private:
  ctrl::ishell* m_shell;
  app::session_list* m_list;
};

std::wstring line_of(int argc, char** argv) {
  std::wstring line;
  for (int i = 0; i < argc; ++i) {
    if (i > 0) line += L' ';
    line += app::quote_argument(FromUtf8(argv[i]));
  }
  return line;
}

// Adding or removing a server: "-n"/"-d" (also with the name joined) or a
// prefix of "--new-server"/"--delete-server", as the option parser takes them.
bool registration_branch(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a.size() >= 2 && a[0] == '-' && a[1] != '-' && (a[1] == 'n' || a[1] == 'd')) return true;
    if (a.size() > 2 && a.rfind("--", 0) == 0) {
      const std::string name = a.substr(2, a.find('=') == std::string::npos ? std::string::npos : a.find('=') - 2);
      if (!name.empty() && (std::string("new-server").rfind(name, 0) == 0 ||
                            std::string("delete-server").rfind(name, 0) == 0))
        return true;
    }
  }
  return false;
}

int run(int argc, char** argv) {
  if (registration_branch(argc, argv)) {
    std::vector<std::string> args(argv, argv + argc);
    return client_app::run_registration(client_app::parse_registration_command(args));
  }
  const std::wstring line = line_of(argc, argv);
  const HANDLE instanceEvent = ::CreateEventW(nullptr, FALSE, FALSE, app::kInstanceEventName);
  if (!instanceEvent) ob::ThrowError(::GetLastError(), "Cannot create the instance event", OB_WHERE);
  const bool secondary = ::GetLastError() == ERROR_ALREADY_EXISTS;

  task_loop loop;
  headless_shell shell(loop);
  app::session_list sessions({[&](std::function<void()> task) { loop.post(std::move(task)); },
                              [](int icon) { ob_log::Debug("Tray icon " + std::to_string(icon)); }, [] {}});
  program_services services(secondary ? nullptr : &shell, secondary ? nullptr : &sessions);
  app::command_line commands(services);
  bool exitRequested = false;
  if (secondary) {
    ob_log::Debug("Running secondary process try to pass command line to main process...");
    const int result = commands.handle(line, true, false, exitRequested);
    if (exitRequested) return result;
    if (argc < 2) {
      ::SetEvent(instanceEvent);
      return 0;
    }
    return app::hand_over(app::instance_folder(), commands.handed_line());
  }

  const int first = commands.handle(line, false, false, exitRequested);
  if (exitRequested) return first;
  std::mutex handOver;
  app::instance_server server(
      app::instance_folder(), instanceEvent,
      {[&](const std::wstring& handed, bool& exit, bool& bringUp) {
         std::lock_guard guard(handOver);
         const int result = commands.handle(handed, false, true, exit);
         bringUp = commands.parsed_empty();
         return result;
       },
       [&] { loop.post([] { ob_log::Info("Bringing the main window up"); }); },
       [&] { loop.quit(); }});
  // Tells a test or a starter that hand-overs are served from now on.
  if (const char* ready = std::getenv("KELVO_CLIENT_READY_FD")) {
    const int fd = std::atoi(ready);
    const char byte = 1;
    if (fd > 2 && ::write(fd, &byte, 1) == 1) ::close(fd);
  }
  // Blocked connections and server messages become notifications.
  ctrl::SetDriverMessageSink([&](const ctrl::SDriverMessage& m) {
    loop.post([&shell, m] {
      shell.show_notification("result " + std::to_string(m.result) + ", process " + std::to_string(m.processId),
                              "BLOCKED_CONNECTION", ctrl::notification_kind::warning);
    });
  });
  ctrl::SetServerMessageSink([&](const std::string& text) {
    loop.post([&shell, text] { shell.show_notification(text, "INFO_FROM_SERVER", ctrl::notification_kind::normal); });
  });
  ctrl::CSubscriberImpl subscriber;
  subscriber.Run([&](const ctrl::CSubscriberImpl::Instances&) { sessions.on_instances_changed(); });
  loop.run();
  server.stop();
  subscriber.Stop();
  ctrl::SetDriverMessageSink({});
  ctrl::SetServerMessageSink({});
  services.shutdown();
  ::CloseHandle(instanceEvent);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (const auto status = platform::AnswerHelpOrVersion(
          argc, argv, "client",
          "usage: client [-s <server> [-u <user> -p <password|-> | -c] [-l <level>] [-i] [-o]] [-q] [-m]\n"
          "       client -n <server> [-e <error log>] [--admin] [--username USER] [--pswd PASSWORD|-]\n"
          "       client -d <server> [-e <error log>]\n"
          "  -p -  reads the password from standard input\n")) {
    return *status;
  }
  // Every failure ends here with its code: nothing escapes the entry.
  try {
    return run(argc, argv);
  } catch (const std::exception& e) {
    ob_log::ErrorFormat("Exception in: client main [Description: %1%]", ob::GetExceptionText(e));
    return ob::PrintException(e) & 0xFF;
  }
}
