#include "client/registration.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <ctime>
#include <fstream>
#include <iostream>
#include <stdexcept>

#include <boost/program_options.hpp>

#include "authsvc-man/computer-principal.h"
#include "client/client-shell.h"
#include "libui/manager.h"
#include "platform/ui/desktop/credui.h"
#include "authsvc-man/enqueuers.h"
#include "authsvc-man/kerberos-files.h"
#include "authsvc-man/networking.h"
#include "authsvc-man/registration-key.h"
#include "authsvc-man/transaction.h"
#include "authsvc-man/authsvc-service.h"
#include "wizard-pages/off-window-thread.h"
#include "commonlib/crt.h"
#include "commonlib/error.h"
#include "commonlib/format.h"
#include "commonlib/str.h"
#include "platform/base/codepage.h"
#include "platform/base/errors.h"
#include "platform/base/secret-argument.h"

namespace Controller {

namespace {

// The installation folder; a missing product key or value names the value and
// the step that writes it.
std::wstring Install() {
  std::wstring install;
  try {
    install = Authsvc_man::GetInstallDir();
  } catch (const CObError& e) {
    if (e.Code() != static_cast<int>(ERROR_FILE_NOT_FOUND)) throw;
  }
  if (install.empty()) {
    ob::ThrowError(ERROR_PATH_NOT_FOUND,
                   "HKLM\\SOFTWARE\\Orbeline\\Kelvo\\InstallDir not set (kelvo-setup writes it)", OB_WHERE);
  }
  return install;
}

void SeedRandom() { ob_crt::Srand(static_cast<std::uint32_t>(std::time(nullptr) % 4294967295u)); }

Texts WindowTexts() {
  return [](const std::string& id) { return ui::manager::instance().string(id); };
}

std::string PlaceArguments(const std::string& form, const std::string& first) {
  // A language whose table has no such text still names the server.
  if (form.find("%1%") == std::string::npos) return form.empty() ? first : form + " " + first;
  return ob_str::Format(form, first);
}

std::string PlaceArguments(const std::string& form, const std::string& first, const std::string& second) {
  // A language whose table has no such text (English, for some) still gives
  // the server and the cause.
  if (form.find("%1%") == std::string::npos && form.find("%2%") == std::string::npos)
    return (form.empty() ? std::string() : form + " ") + first + ": " + second;
  return ob_str::Format(form, first, second);
}

}  // namespace

void ensure_server_is_not_added_yet(const std::wstring& server) {
  ensure_server_is_not_added_yet(server, std::make_shared<Core::Log_tracer>(), {});
}

void ensure_server_is_not_added_yet(const std::wstring& server, const std::shared_ptr<Core::Multilevel_tracer>& given,
                                    Resolver resolve, Texts texts) {
  const auto tracer = Core::tracer_or_null(given);
  if (!texts) texts = WindowTexts();
  if (!resolve)
    resolve = [tracer](const std::wstring& name) {
      std::vector<std::wstring> addresses;
      Networking::resolve_host_name_to_ipv4(name, addresses, tracer);
      return addresses;
    };
  const auto narrow = [](const std::wstring& text) { return ob_str::ToNarrow(text, CP_UTF8); };
  // The new server's name must resolve: its addresses are what is compared.
  std::vector<std::wstring> mine;
  try {
    mine = resolve(server);
  } catch (const std::exception& e) {
    ob::ThrowError(E_FAIL, PlaceArguments(texts("PROXY_NOT_RESOLVED_ERROR"), narrow(server), ob::GetExceptionText(e)),
                   ob::FormatWhere("add_new_server", "109", "Controller::ensure_server_is_not_added_yet"));
  }
  std::wstring existing;
  if (const auto all = Authsvc_man::make_registrations_enumerator())
    for (; !all->at_end(); all->next()) {
      const std::wstring registered = all->current().server;
      std::vector<std::wstring> theirs;
      try {
        theirs = resolve(registered);
      } catch (const std::exception& e) {
        // A registered server whose name no longer resolves cannot share an
        // address: it does not keep every later server out.
        tracer->trace(2, L"The registered server \"" + registered + L"\" cannot be resolved and is not compared: " +
                             ob_str::ToWide(ob::GetExceptionText(e), CP_UTF8));
        continue;
      }
      for (const auto& address : theirs)
        for (const auto& own : mine) {
          if (address != own) continue;
          tracer->trace(1, L"The specified server \"" + server + L"\", and the existing server \"" + registered +
                               L"\" have the same IP " + address);
          if (!existing.empty() && existing != registered)
            tracer->trace(1, L"Duplicate IP found unexpectedly: " + address);
          existing = registered;
        }
    }
  if (!existing.empty())
    ob::ThrowError(E_FAIL, PlaceArguments(texts("PROXY_ALREADY_EXISTS_ERROR"), narrow(existing)),
                   ob::FormatWhere("add_new_server", "120", "Controller::ensure_server_is_not_added_yet"));
}

void add_new_server_with_principal(const std::wstring& server, const Authsvc_man::Server_config& config,
                                   const std::wstring& user, const ob_str::shredded_wstring& password,
                                   const std::shared_ptr<Core::Multilevel_tracer>& tracer) {
  // An add of this server killed before it finished is undone first.
  Enqueuers::undo_half_done_registration(Install(), server, tracer);
  ensure_server_is_not_added_yet(server, tracer, {});
  SeedRandom();
  const std::int32_t id = Enqueuers::get_new_server_id();
  const std::wstring install = Install();
  const auto maker = Authsvc_man::make_computer_principal_maker(tracer);
  auto owner = Transact::MakeTransaction(tracer);
  const auto handle = owner->MakeHandle();
  Enqueuers::remove_lost_services(install, handle, tracer);
  Enqueuers::new_server_add(install, id, handle, server, config, false, tracer);
  Enqueuers::new_server_create_computer_principal(install, id, handle, server, user, password, config, maker, tracer);
  Enqueuers::new_server_create_authsvc_service(install, id, handle, server, false, tracer);
  owner->Commit();
  Enqueuers::remove_registration_leftovers(install, id);
}

void add_new_server_in_domain(const std::wstring& server, const Authsvc_man::Server_config& config,
                              const std::shared_ptr<Core::Multilevel_tracer>& tracer) {
  // An add of this server killed before it finished is undone first.
  Enqueuers::undo_half_done_registration(Install(), server, tracer);
  ensure_server_is_not_added_yet(server, tracer, {});
  SeedRandom();
  const std::int32_t id = Enqueuers::get_new_server_id();
  const std::wstring install = Install();
  auto owner = Transact::MakeTransaction(tracer);
  const auto handle = owner->MakeHandle();
  Enqueuers::remove_lost_services(install, handle, tracer);
  Enqueuers::new_server_add(install, id, handle, server, config, false, tracer);
  Enqueuers::new_server_create_authsvc_service(install, id, handle, server, true, tracer);
  owner->Commit();
  Enqueuers::remove_registration_leftovers(install, id);
}

bool ask_creds_to_create_computer_principal(HWND owner, std::wstring& user, ob_str::shredded_wstring& password) {
  auto& texts = ui::manager::instance();
  std::wstring caption = texts.load_wstring("CREDSDLG_TITLE");
  std::wstring message = texts.load_wstring("CREDSDLG_MESASGE");
  // The table has these two in Russian only: in another language the prompt
  // says what it asks for in English words of its own.
  if (caption.empty()) caption = L"Adding a Kelvo authorization server";
  if (message.empty()) message = L"Enter the name and password of a user who may create accounts in Kelvo:";
  CREDUI_INFOW info{};
  info.cbSize = sizeof info;
  info.hwndParent = owner;
  info.pszMessageText = message.c_str();
  info.pszCaptionText = caption.c_str();
  // Both buffers wipe themselves: the user name is no secret, the password is.
  ob_str::shredded_wstring name(514, L'\0');
  ob_str::shredded_wstring secret(257, L'\0');
  BOOL save = FALSE;
  const DWORD answer = CredUIPromptForCredentialsW(&info, L"", nullptr, 0, name.data(), 514, secret.data(), 257, &save,
                                                   CREDUI_FLAGS_GENERIC_CREDENTIALS | CREDUI_FLAGS_DO_NOT_PERSIST);
  if (answer == ERROR_CANCELLED) return false;
  if (answer != 0) ob::ThrowError(HRESULT_FROM_WIN32(answer), "The credentials prompt failed", OB_WHERE);
  user.assign(name.c_str());
  password.assign(secret.c_str());
  return true;
}

void remove_server(const std::wstring& server, const std::shared_ptr<Core::Multilevel_tracer>& tracer) {
  SeedRandom();
  const std::wstring install = Install();
  std::int32_t id = -1;
  try {
    id = Enqueuers::get_server_id_by_name(server);
  } catch (const CObError& e) {
    if (e.Code() != static_cast<int>(ERROR_NOT_FOUND)) throw;
    // A removal killed after the key went leaves the service behind (it is
    // deleted last) and the files it had moved aside: finishing it is removing
    // the services no key names and those files.
    Enqueuers::remove_orphan_leftovers(install);
    const auto lost = Enqueuers::find_lost_services(Enqueuers::authsvc_binary_path(install), tracer);
    if (lost.empty()) throw;
    Core::tracer_or_null(tracer)->trace(2, L"The removal of " + server + L" was left half done; finishing it");
    auto owner = Transact::MakeTransaction(tracer);
    Enqueuers::remove_lost_services(install, owner->MakeHandle(), tracer);
    owner->Commit();
    return;
  }
  auto owner = Transact::MakeTransaction(tracer);
  Enqueuers::remove_server_by_name(install, server, owner->MakeHandle(), tracer);
  owner->Commit();
  Enqueuers::remove_registration_leftovers(install, id);
}

}  // namespace Controller

namespace Atoms {

void get_server_config(const std::wstring& server_name, Authsvc_man::Server_config& config,
                       const Controller::Texts& given) {
  const Controller::Texts texts = given ? given : Controller::WindowTexts();
  try {
    request_server_config(server_name, Authsvc_man::oskel_port(), config);
  } catch (const std::length_error& e) {
    ob::ThrowError(ob::GetExceptionCode(e), texts("OSKEL_CONFIG_LENGTH_ERROR"),
                   OB_WHERE_AT("atoms/oskel_settings_atoms", 40));
  } catch (const std::exception& e) {
    ob::ThrowError(ob::GetExceptionCode(e),
                   Controller::PlaceArguments(texts("OSKEL_REQUEST_CONFIG_ERROR"),
                                              ob_str::ToNarrow(server_name, CP_UTF8), ob::GetExceptionText(e)),
                   OB_WHERE_AT("atoms/oskel_settings_atoms", 46));
  }
}

}  // namespace Atoms

namespace client_app {

namespace po = boost::program_options;

namespace {

std::wstring Wide(const std::string& text) { return ob_str::ToWide(text, CP_UTF8); }

int ExitStatus(std::int32_t code) {
  if (code == 0) return 0;
  const int low = static_cast<int>(static_cast<std::uint32_t>(code) & 0xFF);
  return low != 0 ? low : 255;
}

}  // namespace

bool write_error_log(const std::wstring& path, const std::string& text) {
  if (path.empty()) return false;
  // The file was made by the client that started this run, in a folder of its
  // own user: only a regular file that exists is written, never a link nor a
  // file this run would create.
  const std::string narrow = ob_str::ToNarrow(path, CP_UTF8);
  const int fd = ::open(narrow.c_str(), O_WRONLY | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) return false;
  struct stat st {};
  bool written = false;
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && ::ftruncate(fd, 0) == 0) {
    const std::string line = text + "\n";
    written = ::write(fd, line.data(), line.size()) == static_cast<ssize_t>(line.size());
  }
  ::close(fd);
  return written;
}

namespace {

void WriteErrorLog(const std::wstring& path, const std::string& text) {
  if (!path.empty() && !write_error_log(path, text)) std::cerr << "The error log cannot be written" << std::endl;
}

// "-": standard input; "@FILE": a file only the caller may read; the password
// itself only where a test allows it (every local user reads a command line).
ob_str::shredded_wstring ReadPassword(const std::string& given) {
  ob_str::shredded_string utf8;
  if (given == "-") {
    for (int c = std::getchar(); c != EOF && c != '\n'; c = std::getchar()) utf8.push_back(static_cast<char>(c));
    if (!utf8.empty() && utf8.back() == '\r') utf8.pop_back();
  } else {
    std::string secret, message;
    const DWORD error = platform::ReadSecretArgument("--pswd", given, secret, message);
    if (error != ERROR_SUCCESS) ob::ThrowError(HRESULT_FROM_WIN32(error), message, OB_WHERE);
    utf8.assign(secret.begin(), secret.end());
    std::fill(secret.begin(), secret.end(), '\0');
  }
  const std::wstring wide = ob_str::ToWide(utf8.c_str(), static_cast<int>(utf8.size()), CP_UTF8);
  ob_str::shredded_wstring out(wide.begin(), wide.end());
  std::wstring& clear = const_cast<std::wstring&>(wide);
  for (auto& c : clear) reinterpret_cast<volatile wchar_t&>(c) = 0;
  return out;
}

}  // namespace

Registration_command parse_registration_command(const std::vector<std::string>& args) {
  po::options_description options;
  options.add_options()("new-server,n", po::value<std::string>(), "add new server")(
      "delete-server,d", po::value<std::string>(), "delete server")("error-log,e", po::value<std::string>(),
                                                                   "error log")(
      "admin,z", "don't ask for admin creds on server addition")("username", po::value<std::string>(), "user name")(
      "pswd", po::value<std::string>(), "password: - to read it from standard input, @FILE from a file only you may read");
  po::variables_map values;
  try {
    std::vector<std::string> tail(args.begin() + (args.empty() ? 0 : 1), args.end());
    po::store(po::command_line_parser(tail).options(options).run(), values);
  } catch (const std::exception& e) {
    ob::ThrowError(E_INVALIDARG, e.what(), OB_WHERE);
  }
  Registration_command c;
  if (values.count("new-server") && values.count("delete-server")) {
    ob::ThrowError(E_INVALIDARG, "Give either -n or -d", OB_WHERE);
  }
  if (values.count("new-server")) {
    c.action = Registration_command::Action::Add;
    c.server = Wide(values["new-server"].as<std::string>());
  } else if (values.count("delete-server")) {
    c.action = Registration_command::Action::Remove;
    c.server = Wide(values["delete-server"].as<std::string>());
  }
  if (values.count("error-log")) c.error_log = Wide(values["error-log"].as<std::string>());
  c.admin = values.count("admin") != 0;
  if (values.count("username")) c.username = Wide(values["username"].as<std::string>());
  if (values.count("pswd")) c.password = values["pswd"].as<std::string>();
  return c;
}

int run_registration(const Registration_command& command) {
  const auto tracer = std::make_shared<Core::Log_tracer>();
  try {
    if (command.action == Registration_command::Action::None) {
      ob::ThrowError(E_INVALIDARG, "Nothing to do: give -n or -d with a server", OB_WHERE);
    }
    // The name is checked before anything is asked of the network.
    Authsvc_man::check_server_name(command.server);
    if (command.action == Registration_command::Action::Remove) {
      tracer->trace(3, L"Trying to remove server: '" + command.server + L"'");
      Controller::remove_server(command.server, tracer);
      return 0;
    }
    tracer->trace(3, L"Trying to add server: '" + command.server + L"'");
    // The addition's failures are told in the windows' texts, the prompt shown
    // with them.
    app::init_ui_resources();
    Authsvc_man::Server_config config;
    Atoms::get_server_config(command.server, config);
    std::vector<std::wstring> realms;
    for (const auto& r : config.realms) realms.push_back(r.name);
    if (Atoms::domain_is_server_realm(realms, tracer)) {
      Controller::add_new_server_in_domain(command.server, config, tracer);
      return 0;
    }
    if (command.admin) {
      // "--admin" promises the credentials on the command line: without them
      // nothing is registered, and the run fails.
      if (!command.username || !command.password)
        ob::ThrowError(HRESULT_FROM_WIN32(ERROR_INVALID_PARAMETER),
                       "The administrator's credentials are needed: --admin --username <user> --pswd <-|@file>",
                       OB_WHERE);
      const ob_str::shredded_wstring password = ReadPassword(*command.password);
      Controller::add_new_server_with_principal(command.server, config, *command.username, password, tracer);
      return 0;
    }
    // The administrator types them into the prompt, on this run's display.
    std::wstring user;
    ob_str::shredded_wstring password;
    if (!Controller::ask_creds_to_create_computer_principal(nullptr, user, password))
      ob::ThrowError(HRESULT_FROM_WIN32(ERROR_CANCELLED), "The administrator's credentials were not given", OB_WHERE);
    // The prompt made this thread a window thread: the KDC and the server are
    // asked on a worker while it goes on handling its messages.
    ob_wzd::RunOffWindowThread(
        [&] { Controller::add_new_server_with_principal(command.server, config, user, password, tracer); });
    return 0;
  } catch (const std::exception& e) {
    const std::string text = ob::GetExceptionText(e);
    const std::string where = ob::AsObError(e) ? ob::AsObError(e)->Where() : std::string();
    tracer->trace(1, Wide("Registration failed: " + text + where));
    WriteErrorLog(command.error_log, text);
    std::cerr << text << where << std::endl;
    return ExitStatus(ob::GetExceptionCode(e));
  }
}

}  // namespace client_app
