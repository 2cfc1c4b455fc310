// app::server_actions: adding and removing a server from the client's windows.
// Both need the administrator (the registration writes the machine's settings
// and services), so each runs the client program again, elevated unless this
// process may administer the machine, with "-n <server>" or "-d <server>" and
// "-e <error log>", and turns its exit code and the error log into the result:
//
//   0                       the run succeeded
//   1223                    the person refused the elevation
//   0x80004005 (E_FAIL)     the run failed and wrote its text (the error text)
//   the run's exit code     the run failed without a text
//   the failure's code      the program's path unreadable, the log not made,
//                           the start failed otherwise
//
// The error log is made by this process, exclusively, mode 0600, named by 16
// random letters and digits, in a folder of its own user; it is deleted after
// every run. Each run is a task of its own; its future waits for it.
#pragma once

#include <filesystem>
#include <functional>
#include <future>
#include <mutex>
#include <string>

#include "platform/ui/desktop/shellapi.h"

namespace app {

struct server_action_parts {
  // The program to run (the client itself when empty).
  std::filesystem::path program;
  // The folder of the error logs (created 0700 when missing).
  std::filesystem::path log_folder;
  std::function<bool()> is_admin;
  std::function<BOOL(SHELLEXECUTEINFOW*)> execute;
  // The window's text of an id ("%1%" replaced by the caller); empty: the
  // English text given.
  std::function<std::string(const std::string& id)> text;
};

// A fresh error log in the folder: created exclusively with mode 0600.
std::filesystem::path make_error_log(const std::filesystem::path& folder);
// The run's parameters: "-n"/"-d", the server and "-e" with the log, each value
// quoted so that the program's command line gives it back as one argument.
std::wstring action_parameters(bool add, const std::wstring& server, const std::filesystem::path& log);

class server_actions {
 public:
  explicit server_actions(server_action_parts parts);
  // An invalid future for an empty name.
  std::future<int> add(const std::string& server) { return run(server, true); }
  std::future<int> remove(const std::string& server) { return run(server, false); }
  std::string error_text() const;
  int last_result() const;

 private:
  std::future<int> run(const std::string& server, bool add);
  int run_now(const std::wstring& server, bool add);

  server_action_parts m_parts;
  mutable std::mutex m_lock;
  int m_lastResult = 0;
  std::string m_lastError;
};

}  // namespace app
