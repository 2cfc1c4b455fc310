// app::command_line: parses and runs one client command line, in the first
// instance (its own line), in a second instance (before it hands its line on)
// and in the main instance's hand-over (a line a second instance sent).
//
// Everything the line acts on is reached through app::command_services, so the
// handler runs the same over the real program and over a test's recording
// services. Sessions are reached through app::session_link, a narrow view of
// ctrl::session.
#pragma once

#include <cstdint>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace app {

inline constexpr std::int32_t kParseError = static_cast<std::int32_t>(0x8000FFFF);

// The session operations the command line starts (ctrl::session's).
class session_link {
 public:
  virtual ~session_link() = default;
  virtual void set_auto_login(bool on) = 0;
  // 0 user name and password, 1 the current user.
  virtual void set_login_mode(std::int32_t mode) = 0;
  // The caller's string is wiped when this returns.
  virtual bool set_password(std::string& password) = 0;
  virtual bool set_user(const std::string& user) = 0;
  // Invalid futures when nothing was started.
  virtual std::future<int> start_connect() = 0;
  virtual std::future<int> start_disconnect() = 0;
  virtual std::future<int> start_change_level(std::int32_t level) = 0;
};

class command_services {
 public:
  virtual ~command_services() = default;
  virtual void show_help(const std::string& text) = 0;
  // A UI text in the current language (empty when it has none).
  virtual std::string ui_string(const std::string& id) = 0;
  virtual std::string lookup_server_by_name(const std::string& server) = 0;
  // The session of a registration key, null when the list has none.
  virtual std::shared_ptr<session_link> find_session(const std::string& key) = 0;
  // Makes a session for the server and files it in the list (starting its
  // log-in when its stored auto-login is on); null when none could be made.
  virtual std::shared_ptr<session_link> new_connection(const std::string& server) = 0;
  virtual bool is_computer_in_domain() = 0;
  // Registration of a server (throw on failure). `password` is empty unless
  // given on the line.
  virtual void add_server(const std::wstring& server, bool admin, const std::optional<std::wstring>& user,
                          const std::optional<std::string>& password) = 0;
  virtual void remove_server(const std::wstring& server) = 0;
  // Starts KelvoAdmin for the key when the service allows it: 0, or -1 when not
  // allowed.
  virtual int start_admin_console(const std::string& key) = 0;
  // The password a second instance reads for "-p -" (standard input).
  virtual std::string read_password_from_input() = 0;
};

class command_line {
 public:
  explicit command_line(command_services& services) : m_services(services) {}

  // The exit code or hand-over answer; `exit_requested` as described for the
  // three modes (help, a registration, a handed-over quit).
  int handle(const std::wstring& line, bool secondary, bool from_pipe, bool& exit_requested);

  bool minimized() const { return has("minimized"); }
  bool admin_console_requested() const { return has("servername") && has("admin-console"); }
  bool parsed_empty() const { return m_parsed.empty(); }
  std::string server_instance();
  // The line a second instance hands on: its own, except that a password read
  // from standard input ("-p -") replaces the "-".
  const std::wstring& handed_line() const { return m_handedLine; }

  // The help listing.
  static std::string help_text();
  // Why the line does not parse (an unknown option, a missing or wrong value),
  // as the option parser says it; empty when it does.
  static std::string line_error(const std::wstring& line);

 private:
  bool has(const std::string& name) const { return m_parsed.count(name) != 0; }
  int run(bool secondary, bool from_pipe, bool& exit_requested);
  // Resolves "-p" of the process's own command line ("-", "@FILE"; the password
  // itself only where a test allows it): 0, or the error after telling the user.
  int take_own_password(bool secondary);

  command_services& m_services;
  // Long option name -> its text (wide; numbers and flags as given).
  std::map<std::string, std::wstring> m_parsed;
  std::int32_t m_level = 0;
  bool m_autologon = false;
  std::wstring m_handedLine;
  // The words of each option as given, in order (positional words too).
  std::vector<std::pair<std::string, std::vector<std::wstring>>> m_tokens;
};

// A word quoted so that the Windows splitting rules give it back unchanged.
std::wstring quote_argument(const std::wstring& word);

}  // namespace app
