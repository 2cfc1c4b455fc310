// The program "client": the user's authentication client. One process per user
// and logon session serves the user's sessions with the registered servers;
// later starts hand their command line to it (client/single-instance.h). Adding
// and removing a server runs in a process of its own (client/registration.h).
//
// The first instance runs the windows on the main thread (client-shell.h);
// the hand-over and the subscriber reach them through posted tasks.
#include <unistd.h>

#include <cstdio>
#include <iostream>
#include <mutex>
#include <string>
#include <vector>

#include "authsvc-man/registration-key.h"
#include "client/client-shell.h"
#include "client/command-line.h"
#include "client/notification.h"
#include "client/registration.h"
#include "client/session-list.h"
#include "client/single-instance.h"
#include "commonlib/error.h"
#include "commonlib/log/logger.h"
#include "commonlib/utf8.h"
#include "ctrl/console-buttons.h"
#include "ctrl/session.h"
#include "ctrl/subscriber.h"
#include "libui/manager.h"
#include "platform/module/toolhelp.h"
#include "platform/base/errors.h"
#include "platform/base/program-info.h"
#include "platform/base/system.h"
#include "platform/kernel/kernel.h"
#include "platform/ui/x11/x11.h"
#include "platform/ui/dialog/dialogs.h"

namespace {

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

// The registered servers, for the servers page.
std::vector<app::registered_server> registered_servers() try {
  std::vector<app::registered_server> out;
  const auto all = Authsvc_man::make_registrations_enumerator();
  for (; all && !all->at_end(); all->next()) {
    const auto r = all->current();
    out.push_back({std::to_string(r.id), ToUtf8(r.server)});
  }
  return out;
} catch (const std::exception& e) {
  ob_log::WarningFormat("The registered servers cannot be read: %1%", ob::GetExceptionText(e));
  return {};
}

// The executable's name of a running process; empty when there is none.
std::wstring process_name(DWORD id) {
  const HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  if (snapshot == INVALID_HANDLE_VALUE || !snapshot) return {};
  PROCESSENTRY32W entry{};
  entry.dwSize = sizeof entry;
  std::wstring name;
  for (BOOL more = Process32FirstW(snapshot, &entry); more; more = Process32NextW(snapshot, &entry))
    if (entry.th32ProcessID == id) {
      name = entry.szExeFile;
      break;
    }
  CloseHandle(snapshot);
  return name;
}

// A blocked connection as a popup: the process by its id (or the text for an
// ended one), the address and the port.
void show_blocked(app::client_ui& ui, const ctrl::SDriverMessage& m) {
  auto& texts = ui::manager::instance();
  std::wstring process = process_name(static_cast<DWORD>(m.processId));
  if (process.empty()) process = texts.load_wstring("PROCESS_TERMINATED");
  const std::uint32_t a = static_cast<std::uint32_t>(m.destinationAddress);  // network byte order
  const auto* b = reinterpret_cast<const unsigned char*>(&a);
  const std::wstring address = std::to_wstring(b[0]) + L"." + std::to_wstring(b[1]) + L"." +
                               std::to_wstring(b[2]) + L"." + std::to_wstring(b[3]);
  ui.popup().show(app::blocked_details(texts.load_wstring("BLOCKED_INFO"), static_cast<std::uint32_t>(m.processId), process, address,
                                       static_cast<std::uint16_t>(m.destinationPort)),
                  texts.load_wstring("BLOCKED_BY_KELVO"), 2);
}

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

class program_services : public app::command_services {
 public:
  explicit program_services(app::client_ui* ui) : m_ui(ui) {}
  // The option table in a box of its own, captioned "Help", with OK only.
  void show_help(const std::string& text) override {
    ::MessageBoxW(nullptr, FromUtf8(text).c_str(), L"Help", MB_OK);
  }
  std::string ui_string(const std::string&) override { return {}; }
  std::string lookup_server_by_name(const std::string& server) override { return lookup_server(server); }
  std::shared_ptr<app::session_link> find_session(const std::string& key) override {
    if (!m_ui) return nullptr;
    return on_window<std::shared_ptr<app::session_link>>([&]() -> std::shared_ptr<app::session_link> {
      const auto found = m_ui->find(key);
      return found ? std::make_shared<session_adapter>(found) : nullptr;
    });
  }
  std::shared_ptr<app::session_link> new_connection(const std::string& server) override {
    if (!m_ui) return nullptr;
    return on_window<std::shared_ptr<app::session_link>>([&]() -> std::shared_ptr<app::session_link> {
      if (lookup_server(server).empty()) return nullptr;
      const auto made = m_ui->open_session(server);
      return made ? std::make_shared<session_adapter>(made) : nullptr;
    });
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

 private:
  // Runs `f` on the window thread: at once there, else posted and waited for
  // within a bound (an empty answer when the window thread does not come).
  template <typename R, typename F>
  R on_window(F f) {
    auto& m = ui::manager::instance();
    if (::GetCurrentThreadId() == m.ui_thread()) return f();
    auto done = std::make_shared<std::promise<R>>();
    auto answer = done->get_future();
    m.post_task([done, f]() mutable {
      try {
        done->set_value(f());
      } catch (...) {
        done->set_exception(std::current_exception());
      }
    });
    if (answer.wait_for(std::chrono::seconds(30)) != std::future_status::ready) return R{};
    return answer.get();
  }

  app::client_ui* m_ui;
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

// The exit status of a command line that does not parse.
constexpr int kUsageStatus = 2;

int usage_error(const std::string& why) {
  std::fprintf(stderr, "client: %s\nclient --help shows the usage\n", why.c_str());
  return kUsageStatus;
}

int run(int argc, char** argv) {
  if (registration_branch(argc, argv)) {
    std::vector<std::string> args(argv, argv + argc);
    client_app::Registration_command command;
    try {
      command = client_app::parse_registration_command(args);
    } catch (const std::exception& e) {
      return usage_error(std::string(ob::GetExceptionText(e)));
    }
    return client_app::run_registration(command);
  }
  const std::wstring line = line_of(argc, argv);
  // A wrong option is named at once, before any window or hand-over.
  if (const std::string why = app::command_line::line_error(line); !why.empty()) return usage_error(why);
  const HANDLE instanceEvent = ::CreateEventW(nullptr, FALSE, FALSE, app::kInstanceEventName);
  if (!instanceEvent) {
    const DWORD error = ::GetLastError();
    char cause[257] = {};
    const DWORD n = ::FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, error, 0,
                                     cause, 256, nullptr);
    ob::ThrowError(error, "Cannot create the instance event: " + std::string(cause, n), OB_WHERE);
  }
  const bool secondary = ::GetLastError() == ERROR_ALREADY_EXISTS;

  std::unique_ptr<app::client_ui> ui;
  if (!secondary) {
    // The tray and its windows need a display; without one nobody could use them.
    if (const std::string why = platform::ui::NoDisplayMessage(); !why.empty()) {
      std::fprintf(stderr, "client: %s\n", why.c_str());
      ::CloseHandle(instanceEvent);
      return 1;
    }
    app::init_ui_resources();
    ui = std::make_unique<app::client_ui>(app::client_ui::hooks{
        &registered_servers, &lookup_server, [] { ::PostQuitMessage(0); }, {}, std::nullopt});
  }
  program_services services(ui.get());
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

  ob_log::Info("Running main process");
  const int first = commands.handle(line, false, false, exitRequested);
  if (exitRequested) {
    ob_log::InfoFormat("Commmand line handling forced exit process with code: %1$#x", first);
    return first;
  }
  ui->servers().update_list();
  ui->main_window().show_page(ui->servers().view());
  auto& manager = ui::manager::instance();
  std::mutex handOver;
  app::instance_server server(
      app::instance_folder(true), instanceEvent,
      {[&](const std::wstring& handed, bool& exit, bool& bringUp) {
         std::lock_guard guard(handOver);
         const int result = commands.handle(handed, false, true, exit);
         bringUp = commands.parsed_empty();
         return result;
       },
       [&] { manager.post_task([&] { ui->main_window().show(); }); },
       [&] { manager.post_task([] { ::PostQuitMessage(0); }); }});
  // Tells a test or a starter that hand-overs are served from now on.
  if (const char* ready = std::getenv("KELVO_CLIENT_READY_FD")) {
    const int fd = std::atoi(ready);
    const char byte = 1;
    if (fd > 2 && ::write(fd, &byte, 1) == 1) ::close(fd);
  }
  // Blocked connections and server messages become notifications.
  ctrl::SetDriverMessageSink([&](const ctrl::SDriverMessage& m) {
    manager.post_task([&ui, m] { show_blocked(*ui, m); });
  });
  ctrl::SetServerMessageSink([&](const std::string& text) {
    manager.post_task([&ui, text] {
      ui->popup().show(FromUtf8(text), ui::manager::instance().load_wstring("INFO_FROM_SERVER"), 0);
    });
  });
  ctrl::CSubscriberImpl subscriber;
  subscriber.Run([&](const ctrl::CSubscriberImpl::Instances&) { ui->sessions().on_instances_changed(); });
  ui->main_window().show();
  if (commands.minimized()) ui->tray().hide_window();
  manager.run_modal();
  server.stop();
  subscriber.Stop();
  ctrl::SetDriverMessageSink({});
  ctrl::SetServerMessageSink({});
  ui->shutdown(std::chrono::seconds(30));
  ui.reset();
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
