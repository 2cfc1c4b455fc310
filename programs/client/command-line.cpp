/*
 * Turns one command line into a map from option name to text and then acts on it in a fixed order.
 * Parsing resets what the last line left and keeps each option's words beside the map, so that a
 * line can be rebuilt with a resolved password. The acting step settles the password first, then
 * help, then adding or removing a server. A second instance stops there, apart from starting the
 * admin console, while the others go on to find or make a session and sign out, connect or change
 * level. Failures come back as codes, and a separate flag tells the caller whether the process
 * should end.
 */
#include "client/command-line.h"

#include <boost/format.hpp>
#include <boost/program_options.hpp>
#include <cstdio>
#include <fstream>
#include <sstream>

#include "client/convert.h"
#include "commonlib/error.h"
#include "commonlib/log/logger.h"
#include "commonlib/utf8.h"
#include "platform/base/secret-argument.h"
#include "platform/ui/desktop/shellapi.h"

namespace po = boost::program_options;

namespace app {
namespace {

// The help text and both parses use this table, so an option added here appears in all of them.
// Because autologon has a default, it is in the result of every line that parses, even a bare
// "client"; parsed_empty() is therefore false after any successful parse.
po::options_description option_table() {
  po::options_description d("Allowed options", 80, 40);
  d.add_options()                                                                       //
      ("servername,s", po::wvalue<std::wstring>(), "servername")                        //
      ("username,u", po::wvalue<std::wstring>(), "username")                            //
      ("pswd,p", po::wvalue<std::wstring>(), "password")                                //
      ("level,l", po::value<std::int32_t>(), "security level")                          //
      ("error-log,e", po::wvalue<std::wstring>(), "file for error output")              //
      ("new-server,n", po::wvalue<std::wstring>(), "add new server")                    //
      ("delete-server,d", po::wvalue<std::wstring>(), "delete server")                  //
      ("as-current-user,c", "use current windows user credentials")                     //
      ("sign-out,o", "sign out from current session")                                   //
      ("help,?", "show help")                                                           //
      ("admin,z", "don't ask for admin creds on server addition")                       //
      ("quit,q", "quit process (shutdown)")                                             //
      ("minimized,m", "run minimized")                                                  //
      ("autologon,a", po::value<bool>()->default_value(false, "false"),                 //
       "connect automatically, false by default")                                       //
      ("admin-console,i", "run Kelvo administrative console after authentification");  //
  return d;
}

// Parses the words of a line: plain words (the program path first of all) are
// collected and ignored; an unknown option is an error (thrown).
po::variables_map parse_words(const std::vector<std::wstring>& words) {
  po::variables_map vm;
  po::options_description all = option_table();
  // Added here and not in the shared table, so that the help listing does not show it.
  all.add_options()("ignored-words", po::wvalue<std::vector<std::wstring>>());
  po::positional_options_description positional;
  // -1 puts no limit on the number of plain words; with a limit, a surplus word would make the
  // parser throw.
  positional.add("ignored-words", -1);
  po::store(po::wcommand_line_parser(words).options(all).positional(positional).run(), vm);
  po::notify(vm);
  return vm;
}

// Waits for a pending operation's result; an invalid future counts as 0.
int wait(std::future<int>& pending) { return pending.valid() ? pending.get() : 0; }

}  // namespace

// A word with no blank or quote goes out as it is, even with backslashes in it, since those are
// special only before a quote. An empty word must become "" or it would vanish from the line.
std::wstring quote_argument(const std::wstring& word) {
  if (!word.empty() && word.find_first_of(L" \t\n\v\"") == std::wstring::npos) return word;
  std::wstring out = L"\"";
  std::size_t backslashes = 0;
  for (const wchar_t c : word) {
    // Backslashes are held back because how many to write depends on what follows them: a\"b has
    // one before the quote and gets three, while those before an ordinary character stay single.
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    // Backslashes before a quote are doubled, and the quote escaped.
    out.append(c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
    backslashes = 0;
    out.push_back(c);
  }
  out.append(backslashes * 2, L'\\');
  out.push_back(L'"');
  return out;
}

std::string command_line::help_text() {
  std::ostringstream out;
  out << option_table() << "\n";
  return out.str();
}

std::string command_line::line_error(const std::wstring& line) {
  try {
    parse_words(platform::ui::SplitCommandLine(line));
    return {};
  } catch (const std::exception& e) {
    return e.what();
  }
}

// Answers from the line handled last. No server name, an empty one and an unregistered one all
// give an empty key.
std::string command_line::server_instance() {
  const auto it = m_parsed.find("servername");
  if (it == m_parsed.end()) return {};
  const std::string name = ToUtf8(it->second);
  return name.empty() ? std::string() : m_services.lookup_server_by_name(name);
}

int command_line::handle(const std::wstring& line, bool secondary, bool from_pipe, bool& exit_requested) {
  ob_log::Info("Handling command line");
  exit_requested = false;
  m_parsed.clear();
  // The line is handed on as received unless take_own_password() rebuilds it.
  m_handedLine = line;
  std::vector<std::wstring> words;
  try {
    words = platform::ui::SplitCommandLine(line);
    po::variables_map vm;
    // Plain words (the program path first of all) are collected and ignored;
    // an unknown option is an error.
    po::options_description all = option_table();
    all.add_options()("ignored-words", po::wvalue<std::vector<std::wstring>>());
    po::positional_options_description positional;
    positional.add("ignored-words", -1);
    // The parsed options are kept in a variable here, unlike in parse_words(), because their
    // original words are copied to m_tokens before they are stored.
    const po::wparsed_options parsed = po::wcommand_line_parser(words).options(all).positional(positional).run();
    m_tokens.clear();
    for (const auto& option : parsed.options) m_tokens.emplace_back(option.string_key, option.original_tokens);
    po::store(parsed, vm);
    po::notify(vm);
    for (const auto& [name, value] : vm) {
      if (name == "ignored-words") continue;
      // A line without a level leaves m_level at its old value, so has("level") must be checked
      // before it is read.
      if (name == "level") {
        m_level = value.as<std::int32_t>();
        m_parsed[name] = client_app::IntToWString(m_level);
      } else if (name == "autologon") {
        m_autologon = value.as<bool>();
        m_parsed[name] = m_autologon ? L"true" : L"false";
      } else if (value.value().type() == typeid(std::wstring)) {
        m_parsed[name] = value.as<std::wstring>();
      } else {
        // Flags carry no text; the empty entry is what makes has() true for them.
        m_parsed[name] = L"";
      }
    }
  } catch (const std::exception& e) {
    // A bad value can be found after some entries were filled in, so the map is emptied and a
    // failed line counts as having no options at all.
    m_parsed.clear();
    ob_log::ErrorFormat("Exception in: app::command_line::handle while handling command line [Description: %1%]",
                        e.what());
    return kParseError;
  }
  return run(secondary, from_pipe, exit_requested);
}

// Needs "pswd" in m_parsed, as at() throws otherwise. The first instance ends up with the password
// in m_parsed, or with "-" still to be read; a second one ends up with it in m_handedLine.
int command_line::take_own_password(bool secondary) {
  std::string password;
  const std::string value = ToUtf8(m_parsed.at("pswd"));
  if (value == "-") {
    // The first instance reads standard input when it needs the password.
    if (!secondary) return 0;
    password = m_services.read_password_from_input();
  } else {
    std::string message;
    if (const DWORD error = platform::ReadSecretArgument("-p", value, password, message); error != ERROR_SUCCESS) {
      ob_log::Error(message);
      std::fprintf(stderr, "client: %s\n", message.c_str());
      return static_cast<int>(error);
    }
    if (!secondary) {
      m_parsed["pswd"] = FromUtf8(password);
      std::fill(password.begin(), password.end(), '\0');
      return 0;
    }
  }
  // A second start hands the password on in its line, whatever form the option
  // took, quoted so that the main instance splits it back into one word.
  std::wstring rebuilt;
  // Words keep their order, the program path included, and only the password option changes:
  // --pswd=@FILE comes out as -p and the file's content.
  for (const auto& [key, tokens] : m_tokens) {
    std::vector<std::wstring> words = tokens;
    if (key == "pswd") words = {L"-p", FromUtf8(password)};
    for (const std::wstring& word : words) {
      if (!rebuilt.empty()) rebuilt += L' ';
      rebuilt += quote_argument(word);
    }
  }
  std::fill(password.begin(), password.end(), '\0');
  m_handedLine = rebuilt;
  m_parsed["pswd"] = L"";
  return 0;
}

int command_line::run(bool secondary, bool from_pipe, bool& exit_requested) {
  // A password on the process's own command line would stay readable by every
  // local user for as long as it runs: it comes from standard input or a file.
  if (!from_pipe && has("pswd")) {
    if (const int error = take_own_password(secondary); error != 0) {
      // Without a usable password the process ends; it neither connects nor hands its line on.
      exit_requested = true;
      return error;
    }
  }
  if (!from_pipe && has("help")) {
    m_services.show_help(help_text());
    exit_requested = true;
    return 0;
  }
  const auto text = [&](const char* name) { return has(name) ? m_parsed.at(name) : std::wstring(); };
  const std::wstring newServer = text("new-server"), deleteServer = text("delete-server"), errorLog = text("error-log");
  if (!from_pipe && (!newServer.empty() || !deleteServer.empty())) {
    // Set before the attempt, so that a failed registration ends the process as well.
    exit_requested = true;
    std::ofstream log;
    // Opened and truncated before the work starts, so a success leaves an empty file and not an
    // earlier run's message.
    if (!errorLog.empty()) log.open(ToUtf8(errorLog), std::ios::binary | std::ios::trunc);
    const char* key = !newServer.empty() ? "ADD_NEW_KELVO_SERVER_ERROR" : "REMOVE_KELVO_SERVER_ERROR";
    try {
      if (!newServer.empty()) {
        std::optional<std::wstring> user;
        std::optional<std::string> password;
        if (has("username")) user = m_parsed.at("username");
        if (has("pswd")) {
          password = ToUtf8(m_parsed.at("pswd"));
          if (*password == "-") password = m_services.read_password_from_input();
        }
        m_services.add_server(newServer, has("admin"), user, password);
      } else {
        m_services.remove_server(deleteServer);
      }
      return 0;
    } catch (const std::exception& e) {
      const std::int32_t code = ob::GetExceptionCode(e);
      std::string form = m_services.ui_string(key);
      // A UI text that is missing or has no place for the message would hide the reason, so a
      // plain form replaces it: "no answer" with code 5 gives "no answer (5)".
      if (form.find("%1%") == std::string::npos) form = "%1% (%2%)";
      std::string message;
      try {
        message = (boost::format(form) % ob::GetExceptionText(e) % client_app::IntToString(code)).str();
      } catch (const std::exception&) {
        // boost::format throws when a text's placeholders do not match the two arguments; the
        // message is then joined by hand so that the error is still reported.
        message = std::string(ob::GetExceptionText(e)) + " (" + client_app::IntToString(code) + ")";
      }
      if (log) log << message;
      ob_log::Error(message);
      return code;
    }
  }

  // This comes before the quit and session steps, so a second instance given -q answers 0 and
  // leaves the quitting to the instance that receives the line.
  if (secondary) return admin_console_requested() ? m_services.start_admin_console(server_instance()) : 0;

  if (from_pipe && has("quit")) {
    exit_requested = true;
    return 0;
  }
  if (!has("servername")) return -1;
  const std::string server = ToUtf8(m_parsed.at("servername"));
  if (server.empty()) return -1;
  const std::string key = m_services.lookup_server_by_name(server);
  if (key.empty()) return -1;
  // A session is looked up by registration key but made from the server name as typed.
  auto session = m_services.find_session(key);
  if (!session) session = m_services.new_connection(server);
  if (!session) return -1;
  // Set on an existing session too: a line without -a switches its auto-login off.
  session->set_auto_login(m_autologon);

  if (from_pipe && has("sign-out")) {
    ob_log::Info("Disconnectig from command line...");
    auto pending = session->start_disconnect();
    return wait(pending);
  }

  std::future<int> connecting;
  int result = 0;
  // A user name with a password wins over the current-user flag when both are given.
  if ((has("username") && has("pswd")) || has("as-current-user")) {
    if (has("username") && has("pswd")) {
      session->set_login_mode(0);
      std::string password = ToUtf8(m_parsed.at("pswd"));
      // The first instance reads "-" from its own standard input; a handed-over
      // line carries the password a second start read.
      if (password == "-" && !from_pipe) password = m_services.read_password_from_input();
      if (!session->set_password(password)) return -1;
      if (!session->set_user(ToUtf8(m_parsed.at("username")))) return -1;
    } else {
      if (!m_services.is_computer_in_domain()) return -1;
      session->set_login_mode(1);
    }
    ob_log::Info("Starting connection from command line...");
    connecting = session->start_connect();
    if (!connecting.valid()) return -1;
    // Only a handed-over line waits here for the outcome. get() also empties the future, so the
    // later wait(connecting) calls return 0 at once; for the first instance they are where the
    // waiting happens.
    if (from_pipe) {
      result = connecting.get();
      if (result != 0) return result;
    }
  }
  if (has("level")) {
    wait(connecting);
    ob_log::Info("Changing session level from command line...");
    auto changing = session->start_change_level(m_level);
    if (!changing.valid()) return -1;
    if (from_pipe) result = changing.get();
  }
  // The console's answer replaces the level change's result, which by itself does not stop the
  // console from starting.
  if (admin_console_requested()) {
    wait(connecting);
    return m_services.start_admin_console(key);
  }
  return result;
}

}  // namespace app
