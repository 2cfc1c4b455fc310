// The registration branch of the client: adding a server to this computer or
// removing it, each as one transaction in a process of its own (the Kerberos
// configuration it points the library at stays set for the process).
//
//   client -n <server> -e <log> [--admin --username <user> --pswd <password|->]
//   client -d <server> -e <log>
//
// An addition reads the server's configuration over UDP; when the computer's
// domain is one of the server's realms it registers without a computer
// principal, otherwise it needs the administrator's credentials ("--admin" with
// "--username" and "--pswd"; "-" reads the password from standard input). The
// exit status is 0 on success, else the low byte of the error code (255 when
// that byte is 0); the error's text goes to the error log.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "authsvc-man/server-config.h"
#include "authsvc-man/tracer.h"
#include "commonlib/shredder.h"
#include "platform/ui/user/winuser.h"

namespace Controller {

void add_new_server_with_principal(const std::wstring& server, const Authsvc_man::Server_config& config,
                                   const std::wstring& user, const ob_str::shredded_wstring& password,
                                   const std::shared_ptr<Core::Multilevel_tracer>& tracer);
void add_new_server_in_domain(const std::wstring& server, const Authsvc_man::Server_config& config,
                              const std::shared_ptr<Core::Multilevel_tracer>& tracer);
void remove_server(const std::wstring& server, const std::shared_ptr<Core::Multilevel_tracer>& tracer);
// The UI text of an id in the current language.
using Texts = std::function<std::string(const std::string&)>;
// CObError E_FAIL when a registered server has one of the server's IPv4
// addresses ("PROXY_ALREADY_EXISTS_ERROR" naming the last such server; each
// match traced at level 1), and when the server's name does not resolve
// ("PROXY_NOT_RESOLVED_ERROR" naming it, with the resolver's reason). A
// registered server whose name no longer resolves is traced at level 2 and not
// compared. `resolve` is the system's resolver and `texts` the windows' string
// table when empty.
using Resolver = std::function<std::vector<std::wstring>(const std::wstring&)>;
void ensure_server_is_not_added_yet(const std::wstring& server);
void ensure_server_is_not_added_yet(const std::wstring& server, const std::shared_ptr<Core::Multilevel_tracer>& tracer,
                                    Resolver resolve, Texts texts = {});
// The credentials prompt for an administrator who may create the computer's
// account on the server; false when cancelled. The password passes only
// through wiping memory.
bool ask_creds_to_create_computer_principal(HWND owner, std::wstring& user, ob_str::shredded_wstring& password);

}  // namespace Controller

namespace Atoms {

// Asks the server for its configuration on the configured port (the value
// "OskelPort", else 3800). Every failure is a CObError in the words of the
// current language: an answer with a length of another version's layout as
// "OSKEL_CONFIG_LENGTH_ERROR" (E_UNEXPECTED), anything else as
// "OSKEL_REQUEST_CONFIG_ERROR" naming the server and the cause, with the
// cause's code. `texts` is the windows' string table when empty.
void get_server_config(const std::wstring& server_name, Authsvc_man::Server_config& config,
                       const Controller::Texts& texts = {});

}  // namespace Atoms

namespace client_app {

struct Registration_command {
  enum class Action { None, Add, Remove } action = Action::None;
  std::wstring server;
  std::wstring error_log;
  bool admin = false;
  std::optional<std::wstring> username;
  std::optional<std::string> password;  // "-": from standard input
};

// Throws CObError E_INVALIDARG for an option it cannot take.
Registration_command parse_registration_command(const std::vector<std::string>& args);
// Runs the command; the exit status.
int run_registration(const Registration_command& command);

// Writes the run's error text into the error log the starting client made: an
// existing regular file, opened without following a link and emptied first.
// False when there is no such file or it cannot be written.
bool write_error_log(const std::wstring& path, const std::string& text);

}  // namespace client_app
