// A client program of the authentication service for tests: it logs in through
// the service's local interfaces from a process of its own and prints one line
// per event on standard output, so a test can follow the login from outside.
//
//   authsvc-login-client <instance> [--authenticate] [--login L --password -|@FILE]
//                        [--session N] [--pid N] [--no-write] [--uid N]
//
// --authenticate makes the login call (with --login: login and password through
// the credentials section; without: the caller's own logon session); --session
// and --pid replace the terminal session and process id sent (default: the
// process's own); --no-write answers the credentials callback without writing;
// --uid switches to that user first (root only).
//
// Lines read from standard input, one command each:
//   level N / end / die   acted on at the next still-online question: a nested
//                         level request, the answer 0, or leaving at once
//   chpw LOGIN CURRENT NEW CONFIRM, session N, rarod, bd, subscribe [N], reserved3
//                         a call of their own, made at once
//   quit                  (or the end of input) ends the program after the login
//
// Output lines: "CALLBACK <name> ...", "NESTED <code> <text>", "RESULT <call>
// <code> <text>", "SECTION-AFTER <first text of the section>".
#include <poll.h>
#include <unistd.h>

#include <cstdio>
#include <condition_variable>
#include <deque>
#include <iostream>
#include <mutex>
#include <sstream>
#include <optional>
#include <string>
#include <thread>

#include "authsvc-contract/rpc-contract.h"
#include "commonlib/utf8.h"
#include "platform/base/program-info.h"
#include "platform/base/secret-argument.h"
#include "platform/security/caller.h"
#include "rpccs/shared-mem.h"

namespace {

using namespace authsvc_rpc;
using platform::rpc::Serve;

std::mutex g_outLock;
std::mutex g_commandLock;
std::deque<std::string> g_callbackCommands;
// "hang": the still-online callback does not return until "release".
std::condition_variable g_released;
bool g_release = false;
RPC_BINDING_HANDLE g_login = nullptr;
std::wstring g_instance;
std::string g_user, g_password;
bool g_writeCreds = true;
std::string g_sectionName;
std::string g_changeTexts[4];

void Say(const std::string& line) {
  std::lock_guard guard(g_outLock);
  std::cout << line << std::endl;
}

std::string Text(const SRpcError& e) { return std::to_string(e.code) + " " + e.message.value_or("-"); }

RPC_BINDING_HANDLE Bind(const wchar_t* base) {
  const std::wstring endpoint = EndpointName(base, g_instance);
  RPC_WSTR text = nullptr;
  RPC_BINDING_HANDLE binding = nullptr;
  if (RpcStringBindingComposeW(nullptr, L"ncalrpc", nullptr, endpoint.c_str(), nullptr, &text) != 0 ||
      RpcBindingFromStringBindingW(text, &binding) != 0) {
    Say("BIND-FAILED");
    std::_Exit(2);
  }
  RpcStringFreeW(&text);
  return binding;
}

// Makes a call; a failure of the call itself shows as its status.
template <class Proc, class... A>
std::string Call(RPC_BINDING_HANDLE binding, A... args) {
  SRpcError error;
  try {
    Proc::Call(binding, args..., &error);
  } catch (const platform::rpc::CRpcException& e) {
    return "RPC " + std::to_string(e.Status());
  }
  return Text(error);
}

// ---- callbacks of the login ----

void OnSendCreds(RPC_BINDING_HANDLE, const std::string& section, SRpcError* error) {
  *error = {};
  Say("CALLBACK SendCreds " + section);
  g_sectionName = section;
  if (!g_writeCreds) return;
  try {
    CSharedMemory memory(section);
    memory << g_user << ob_str::shredded_string(g_password.begin(), g_password.end());
  } catch (const std::exception&) {
    error->code = 5;
    error->message = "cannot write the section";
  }
}

void OnPrincipal(RPC_BINDING_HANDLE, const std::string& principal, SRpcError* error) {
  *error = {};
  Say("CALLBACK Principal " + principal);
  if (!g_sectionName.empty()) {
    // The section is still open here (the name was given out earlier): what does
    // it hold once the service has read it?
    try {
      CSharedMemory memory(g_sectionName);
      std::string first;
      memory >> first;
      Say("SECTION-AFTER '" + first + "'");
    } catch (const std::exception&) {
      Say("SECTION-AFTER unreadable");
    }
  }
}

void OnOnline(RPC_BINDING_HANDLE, std::int32_t* answer, SRpcError* error) {
  *error = {};
  *answer = 1;
  // The command is taken before the line is written: a command sent after
  // seeing the line is acted on at a later question.
  std::string command;
  {
    std::lock_guard guard(g_commandLock);
    if (!g_callbackCommands.empty()) {
      command = g_callbackCommands.front();
      g_callbackCommands.pop_front();
    }
  }
  Say("CALLBACK Online");
  std::istringstream words(command);
  std::string verb;
  words >> verb;
  if (verb == "level") {
    std::int32_t level = 0;
    words >> level;
    Say("NESTED " + Call<ClientAuthenticationRpc::RequestNewLevel>(g_login, level));
  } else if (verb == "end") {
    *answer = 0;
  } else if (verb == "die") {
    std::_Exit(3);
  } else if (verb == "hang") {
    Say("HANGING");
    std::unique_lock lock(g_commandLock);
    g_released.wait(lock, [] { return g_release; });
    Say("RELEASED");
  }
}

void OnLevels(RPC_BINDING_HANDLE, const SLevelTable& table, SRpcError* error) {
  *error = {};
  std::string line = "CALLBACK Levels " + std::to_string(table.current) + " " + std::to_string(table.maximum) + " " +
                     std::to_string(table.entries.size());
  for (const auto& e : table.entries) line += " " + std::to_string(e.level) + ":" + e.name.value_or("");
  Say(line);
}

void OnState(RPC_BINDING_HANDLE, std::int32_t online, SRpcError* error) {
  *error = {};
  Say("CALLBACK State " + std::to_string(online));
}

void OnDriver(RPC_BINDING_HANDLE, std::int32_t count, const SDriverEvent& first, SRpcError* error) {
  *error = {};
  Say("CALLBACK Driver " + std::to_string(count) + " " + std::to_string(first.user));
}

void OnMessage(RPC_BINDING_HANDLE, std::int32_t count, const OptText& text, SRpcError* error) {
  *error = {};
  Say("CALLBACK Message " + std::to_string(count) + " " + text.value_or("-"));
}

void OnChangeCreds(RPC_BINDING_HANDLE, const std::string& section, SRpcError* error) {
  *error = {};
  Say("CALLBACK ChangePasswordCreds");
  try {
    CSharedMemory memory(section);
    memory << g_changeTexts[0];
    for (int i = 1; i < 4; ++i) memory << ob_str::shredded_string(g_changeTexts[i].begin(), g_changeTexts[i].end());
  } catch (const std::exception&) {
    error->code = 5;
    error->message = "cannot write the section";
  }
}

// ---- commands ----

void RunCommand(const std::string& line) {
  std::istringstream words(line);
  std::string verb;
  words >> verb;
  if (verb == "level" || verb == "end" || verb == "die" || verb == "hang") {
    std::lock_guard guard(g_commandLock);
    g_callbackCommands.push_back(line);
  } else if (verb == "release") {
    std::lock_guard guard(g_commandLock);
    g_release = true;
    g_released.notify_all();
  } else if (verb == "chpw") {
    for (auto& t : g_changeTexts) words >> t;
    RPC_BINDING_HANDLE b = Bind(ChangePasswordRpc::kEndpointBase);
    Say("RESULT ChangePassword " + Call<ChangePasswordRpc::ChangePassword>(b));
    RpcBindingFree(&b);
  } else if (verb == "session") {
    std::int32_t session = 0, authenticated = -1, flags = -1;
    words >> session;
    RPC_BINDING_HANDLE b = Bind(SessionRpc::kEndpointBase);
    const std::string result = Call<SessionRpc::GetSession>(b, session, &authenticated, &flags);
    Say("RESULT GetSession " + result + " " + std::to_string(authenticated) + " " + std::to_string(flags));
    RpcBindingFree(&b);
  } else if (verb == "rarod") {
    OptText server, port, taskPort, principal;
    RPC_BINDING_HANDLE b = Bind(TopologyRpc::kEndpointBase);
    const std::string result = Call<TopologyRpc::GetRarod>(b, &server, &port, &taskPort, &principal);
    Say("RESULT GetRarod " + result + " " + server.value_or("-") + " " + port.value_or("-"));
    RpcBindingFree(&b);
  } else if (verb == "bd") {
    OptText a, b2;
    RPC_BINDING_HANDLE b = Bind(TopologyRpc::kEndpointBase);
    Say("RESULT GetBD " + Call<TopologyRpc::GetBD>(b, &a, &b2));
    RpcBindingFree(&b);
  } else if (verb == "subscribe") {
    // The subscriber number is the program's process id unless one is given.
    std::int32_t subscriber = static_cast<std::int32_t>(::getpid());
    words >> subscriber;
    RPC_BINDING_HANDLE b = Bind(ClientAuthenticationRpc::kEndpointBase);
    Say("RESULT Subscribe " + Call<ClientAuthenticationRpc::SubscribeToDriverMessages>(b, subscriber));
    RpcBindingFree(&b);
  } else if (verb == "reserved3") {
    std::int32_t x = -1, y = -1;
    RPC_BINDING_HANDLE b = Bind(ClientAuthenticationRpc::kEndpointBase);
    const std::string result = Call<ClientAuthenticationRpc::Reserved3>(b, &x, &y);
    Say("RESULT Reserved3 " + result + " " + std::to_string(x) + " " + std::to_string(y));
    RpcBindingFree(&b);
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (const auto status = platform::AnswerHelpOrVersion(
          argc, argv, "authsvc-login-client",
          "usage: authsvc-login-client <instance> [--authenticate] [--login USER] [--password -|@FILE]\n"
          "         [--no-write] [--session N] [--pid N] [--uid N]\n"
          "Logs a user in through the authentication service's local interfaces (the lab's client).\n")) {
    return *status;
  }
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s <instance> [options]\n", argv[0]);
    return 2;
  }
  g_instance = FromUtf8(argv[1]);
  bool authenticate = false;
  std::optional<std::int32_t> session;
  std::int32_t pid = static_cast<std::int32_t>(::getpid());
  for (int i = 2; i < argc; ++i) {
    const std::string a = argv[i];
    const bool more = i + 1 < argc;
    if (a == "--authenticate") authenticate = true;
    else if (a == "--no-write") g_writeCreds = false;
    else if (a == "--login" && more) g_user = argv[++i];
    else if (a == "--password" && more) {
      // "-": the first line of standard input; "@FILE": a file only the caller
      // may read. The password itself would show in the process list.
      std::string message;
      if (platform::ReadSecretArgument("--password", argv[++i], g_password, message) != ERROR_SUCCESS) {
        std::fprintf(stderr, "authsvc-login-client: %s\n", message.c_str());
        return 2;
      }
    }
    else if (a == "--session" && more) session = std::stoi(argv[++i]);
    else if (a == "--pid" && more) pid = std::stoi(argv[++i]);
    else if (a == "--uid" && more) {
      const uid_t uid = static_cast<uid_t>(std::stoul(argv[++i]));
      if (::setgid(uid) != 0 || ::setuid(uid) != 0) {
        Say("SETUID-FAILED");
        return 2;
      }
    }
  }
  // The session of the process as it runs now: a user's own where its login set
  // none, so taken once --uid made it that user.
  if (!session) session = static_cast<std::int32_t>(platform::SessionIdOf(::getpid()));

  platform::rpc::ClientCallbacks<ClientAuthenticationRpc>({
      Serve<ClientAuthenticationRpc::SendCredsCallback>(&OnSendCreds),
      Serve<ClientAuthenticationRpc::PrincipalCreatedCallback>(&OnPrincipal),
      Serve<ClientAuthenticationRpc::ClientOnlineCallback>(&OnOnline),
      Serve<ClientAuthenticationRpc::LevelsCallback>(&OnLevels),
      Serve<ClientAuthenticationRpc::ServerStateCallback>(&OnState),
      Serve<ClientAuthenticationRpc::DriverMessageCallback>(&OnDriver),
      Serve<ClientAuthenticationRpc::ServerMessageCallback>(&OnMessage),
  });
  platform::rpc::ClientCallbacks<ChangePasswordRpc>({
      Serve<ChangePasswordRpc::ChangePasswordCredsCallback>(&OnChangeCreds),
  });
  Say("STARTED " + std::to_string(::getpid()));

  std::thread reader([] {
    std::string line;
    while (std::getline(std::cin, line) && line != "quit") RunCommand(line);
  });
  if (authenticate) {
    g_login = Bind(ClientAuthenticationRpc::kEndpointBase);
    const std::int32_t asCurrentUser = g_user.empty() ? 1 : 0;
    Say("RESULT Authenticate " + Call<ClientAuthenticationRpc::Authenticate>(g_login, *session, pid, asCurrentUser));
  }
  reader.join();
  Say("EXIT");
  return 0;
}
