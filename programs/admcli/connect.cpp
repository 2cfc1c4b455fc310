#include "admcli/connect.h"

#include <unistd.h>

#include <optional>

#include "admcli/cfg.h"
#include "admcli/console.h"
#include "cmid/cmid.h"
#include "commonlib/log/logger.h"
#include "commonlib/registry.h"
#include "platform/base/errors.h"

namespace admcli {

std::vector<SAuthsvcInstance> EnumAuthsvcInstances() {
  std::vector<SAuthsvcInstance> instances;
  try {
    CRegistryKey root("SOFTWARE\\Orbeline\\Kelvo\\authsvc\\", HKEY_LOCAL_MACHINE, KEY_READ, false);
    std::vector<std::string> names;
    root.EnumKeys(names);
    for (const auto& name : names) {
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
    throw CObError("No proxy instances found", OB_WHERE_AT("common-admcli", 41), ob::SystemCategory());
  }
  if (instances.size() == 1) return instances.front().name;
  std::wstring host, port;
  ExtractHostPort(map, "rarod", L"", host, port);
  if (host.empty()) throw CObError("Proxy address required", OB_WHERE_AT("common-admcli", 50), ob::SystemCategory());
  const std::string wanted = Utf8(host);
  for (const auto& instance : instances) {
    if (instance.server == wanted) return instance.name;
  }
  throw CObError("No instances found for proxy: " + wanted, OB_WHERE_AT("common-admcli", 55), ob::SystemCategory());
}

CAdmcliAuthClient::CAdmcliAuthClient(const po::variables_map& map, bool local) {
  const CCfgImpl& cfg = CCfgImpl::Instance();
  m_login = cfg.GetPrincipal();
  m_password.assign(cfg.GetPassword().begin(), cfg.GetPassword().end());
  ReadLoginArgs(map, "kerb", m_login, m_password, true);
  if (local) return;
  m_instance = ChooseInstance(EnumAuthsvcInstances(), map);
}

namespace {

// Until the session controller's client is built in, the workstation road says so.
class CNoWorkstationLogin : public IWorkstationLogin {
 public:
  void Authenticate(const CAdmcliAuthClient&) override {
    throw CObError(static_cast<int>(E_NOTIMPL),
                   "Authentication through the local authentication service is not available in this build",
                   OB_WHERE);
  }
  void CancelAndWait() override {}
};

std::unique_ptr<IWorkstationLogin>& LoginSlot() {
  static std::unique_ptr<IWorkstationLogin> login = std::make_unique<CNoWorkstationLogin>();
  return login;
}

std::optional<CAdmcliAuthClient>& ClientSlot() {
  static std::optional<CAdmcliAuthClient> client;
  return client;
}

}  // namespace

IWorkstationLogin& WorkstationLogin() { return *LoginSlot(); }
void SetWorkstationLogin(std::unique_ptr<IWorkstationLogin> login) { LoginSlot() = std::move(login); }

void ConnectToRarod(const po::variables_map& map, std::string* taskAddress) {
  ob_log::CTextTrace trace("[CONNECT_TO_RAROD]");
  bool local = false;
  cmidIsLocalRarod(&local);
  auto& client = ClientSlot();
  if (!client) client.emplace(map, local);
  std::wstring host, port, taskPort, principal;
  cmidGetRarod(Wide(client->InstanceName()), &host, &port, &taskPort, &principal);
  ob_log::Print(3, "** [CONNECT_TO_RAROD] [SERVER: %s] [PORT: %s] [TASKPORT: %s] [LOCAL: %s]", Utf8(host).c_str(),
                Utf8(port).c_str(), Utf8(taskPort).c_str(), local ? "YES" : "NO");
  const unsigned int timeout = CCfgImpl::Instance().GetTimeout();
  if (local) {
    cmidConnectToRarod(host, port, principal, client->Login(), client->GetPassword(), timeout);
  } else {
    WorkstationLogin().Authenticate(*client);
    cmidConnectToRarod(host, port, timeout);
  }
  if (taskAddress != nullptr) *taskAddress = Utf8(host) + ":" + Utf8(taskPort);
}

void DisconnectFromRarod() noexcept {
  try {
    ob_log::CTextTrace trace("[DISCONNECT_FROM_RAROD]");
    WorkstationLogin().CancelAndWait();
  } catch (...) {
  }
}

}  // namespace admcli
