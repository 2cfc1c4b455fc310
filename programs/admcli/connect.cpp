/*
 * Connects the process to the daemon, either directly with the user's login or after a login at
 * the authentication service. ConnectToRarod builds the client on its first call, from
 * configuration, options and prompts, and keeps it in a static slot for later calls. When the
 * daemon is not local, the client also picks a registered service instance, and the workstation
 * login goes before the connection. That login stays open while the command works, and
 * DisconnectFromRarod ends it.
 */
#include "admcli/connect.h"

#include <unistd.h>

#include "admcli/cfg.h"
#include "admcli/console.h"
#include "cmid/cmid.h"
#include "commonlib/log/logger.h"
#include "commonlib/registry.h"
#include "commonlib/shredder.h"
#include "platform/base/codepage.h"
#include "platform/base/errors.h"

namespace admcli {

std::vector<SAuthsvcInstance> EnumAuthsvcInstances() {
  std::vector<SAuthsvcInstance> instances;
  // If the registrations cannot be listed at all, the result is an empty list, which
  // ChooseInstance reports to the user.
  try {
    CRegistryKey root("SOFTWARE\\Orbeline\\Kelvo\\authsvc\\", HKEY_LOCAL_MACHINE, KEY_READ, false);
    std::vector<std::string> names;
    root.EnumKeys(names);
    for (const auto& name : names) {
      // Each key has its own try block, so one unreadable registration is logged and skipped while
      // the others are still listed.
      try {
        CRegistryKey key(("SOFTWARE\\Orbeline\\Kelvo\\authsvc\\" + name).c_str(), HKEY_LOCAL_MACHINE, KEY_READ, false);
        SAuthsvcInstance instance{name, {}};
        key.GetValue(std::string("AuthsvcInfoServer"), instance.server);
        instances.push_back(instance);
      } catch (const std::exception& e) {
        ob_log::Print(1, "authsvc registration %s: %s", name.c_str(), ob::GetExceptionText(e));
      }
    }
  } catch (const std::exception& e) {
    ob_log::Print(2, "authsvc registrations: %s", ob::GetExceptionText(e));
  }
  return instances;
}

std::string ChooseInstance(const std::vector<SAuthsvcInstance>& instances, const po::variables_map& map) {
  if (instances.empty()) {
    ob::ThrowMessage("No proxy instances found (no registration of the authentication service under "
                   "HKLM\\SOFTWARE\\Orbeline\\Kelvo\\authsvc)", OB_WHERE);
  }
  std::wstring host, port;
  // Only the host takes part in the match: "box:902" selects the instance whose server is "box",
  // and the port is dropped here.
  ExtractHostPort(map, "rarod", L"", host, port);
  // The only instance serves a line that names no server; one that names
  // another server is refused, never quietly sent to it.
  if (instances.size() == 1 && (host.empty() || instances.front().server == Utf8(host))) {
    return instances.front().name;
  }
  // Several instances and no host leave nothing to choose by. Otherwise the first instance with
  // exactly this server text wins.
  if (host.empty()) ob::ThrowMessage("Proxy address required", OB_WHERE);
  const std::string wanted = Utf8(host);
  for (const auto& instance : instances) {
    if (instance.server == wanted) return instance.name;
  }
  ob::ThrowMessage("No instances found for proxy: " + wanted, OB_WHERE);
}

namespace {

// The password's UTF-8 form in wiping memory; the plain intermediate is wiped.
std::shared_ptr<ob_str::shredded_string> Utf8Password(const Password& password) {
  std::string text;
  // A UTF-8 character takes at most four bytes, so this room is enough for the whole password.
  // Without it the string could grow while being filled and leave an earlier buffer behind that
  // Shred never reaches.
  text.reserve(password.size() * 4 + 1);
  platform::AppendUtf8(std::wstring_view(password.data(), password.size()), platform::LoneSurrogate::kReplace, text);
  auto out = std::make_shared<ob_str::shredded_string>(text.begin(), text.end());
  ob_str::Shred(text);
  return out;
}

Password WidePassword(const ob_str::shredded_string& password) {
  std::string text(password.begin(), password.end());
  std::wstring wide = Wide(text);
  Password out(wide.begin(), wide.end());
  // Both plain intermediates hold the password, so both are wiped once the result has its copy.
  ob_str::Shred(text);
  ob_str::Shred(wide);
  return out;
}

}  // namespace

CAdmcliAuthClient::CAdmcliAuthClient(const po::variables_map& map, bool local) {
  const CCfgImpl& cfg = CCfgImpl::Instance();
  std::wstring login = cfg.GetPrincipal();
  Password password(cfg.GetPassword().begin(), cfg.GetPassword().end());
  // With keep set, configured values stand unless an option replaces them, and a prompt appears
  // only for what is still empty.
  ReadLoginArgs(map, "kerb", login, password, true);
  // Nothing configured, given or typed (standard input at its end): refused here,
  // before anything is sent anywhere, as a missing password option is.
  if (login.empty()) {
    ob_str::Shred(password);
    ThrowRequired("kerb-login");
  }
  if (password.empty()) ThrowRequired("kerb-pwd");
  auto credentials = std::make_shared<CCredentials>(Utf8(login));
  credentials->EncipherTokenPassword(Utf8Password(password));
  ob_str::Shred(password);
  m_credentials = std::move(credentials);
  // A local connection uses no service instance, so missing registrations do not make it fail.
  if (local) return;
  m_instance = ChooseInstance(EnumAuthsvcInstances(), map);
}

std::wstring CAdmcliAuthClient::Login() const { return Wide(m_credentials->Name()); }

Password CAdmcliAuthClient::GetPassword() const {
  const auto password = m_credentials->DecipherTokenPassword();
  return password ? WidePassword(*password) : Password();
}

std::int32_t CAdmcliAuthClient::GetProcessId() { return static_cast<std::int32_t>(::getpid()); }

namespace {

// The session controller's client: the service's login call stays open (the
// service polls this process) until the command ends. A later connect logs in
// anew; the earlier login is ended first, or the service would keep it for as
// long as the process lives.
class CControllerLogin : public IWorkstationLogin {
 public:
  void Authenticate(const std::shared_ptr<CAdmcliAuthClient>& client) override {
    CancelAndWait();
    m_clui.Authenticate(client);
  }
  void CancelAndWait() override {
    // The stop request must come first: the login call stays open by design, and waiting alone
    // would not end it.
    m_clui.RequestStop();
    m_clui.WaitForEnd();
  }

 private:
  ctrl::CCluiImpl m_clui;
};

std::shared_ptr<CAdmcliAuthClient>& ClientSlot() {
  static std::shared_ptr<CAdmcliAuthClient> client;
  return client;
}

}  // namespace

IWorkstationLogin& WorkstationLogin() {
  static CControllerLogin login;
  return login;
}

void ConnectToRarod(const po::variables_map& map, std::string* taskAddress) {
  ob_log::CTextTrace trace("[CONNECT_TO_RAROD]");
  bool local = false;
  cmidIsLocalRarod(&local);
  auto& client = ClientSlot();
  // A later connect reuses this client, so nobody is prompted again, but login options in the new
  // map are not read either.
  if (!client) client = std::make_shared<CAdmcliAuthClient>(map, local);
  std::wstring host, port, taskPort, principal;
  cmidGetRarod(Wide(client->InstanceName()), &host, &port, &taskPort, &principal);
  ob_log::Print(3, "** [CONNECT_TO_RAROD] [SERVER: %s] [PORT: %s] [TASKPORT: %s] [LOCAL: %s]", Utf8(host).c_str(),
                Utf8(port).c_str(), Utf8(taskPort).c_str(), local ? "YES" : "NO");
  const unsigned int timeout = CCfgImpl::Instance().GetTimeout();
  if (local) {
    // This copy lives only for the call and is wiped after it returns.
    Password password = client->GetPassword();
    cmidConnectToRarod(host, port, principal, client->Login(), password, timeout);
    ob_str::Shred(password);
  } else {
    // The login comes first because the connect call below carries no name or password of its own.
    WorkstationLogin().Authenticate(client);
    cmidConnectToRarod(host, port, timeout);
  }
  // Set only once the connection stands; host "box" and task port "903" give "box:903".
  if (taskAddress != nullptr) *taskAddress = Utf8(host) + ":" + Utf8(taskPort);
}

void DisconnectFromRarod() noexcept {
  // The function is noexcept, so an exception that escaped would end the process; a failed logout
  // is dropped instead.
  try {
    ob_log::CTextTrace trace("[DISCONNECT_FROM_RAROD]");
    WorkstationLogin().CancelAndWait();
  } catch (...) {
  }
}

}  // namespace admcli
