// The management connection of a command. The daemon's address comes from the
// local authentication service (cmidGetRarod). On the server (a service "rarod"
// is installed here) the tool logs in with Kerberos and the administrator's login
// and password; on a workstation the authentication service of the chosen
// registration authenticates the administrator first, then a plain connection is
// opened.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "admcli/common-admcli.h"
#include "ctrl/clui.h"
#include "libprincipal/credentials.h"

namespace admcli {

// One registration of the authentication service on this computer.
struct SAuthsvcInstance {
  std::string name;    // the registration's key name
  std::string server;  // AuthsvcInfoServer: the authentication server it serves
};

// The registrations under HKLM "SOFTWARE\Orbeline\Kelvo\authsvc\", in the
// registry's order; failures give a shorter or empty list.
std::vector<SAuthsvcInstance> EnumAuthsvcInstances();

// The registration to use: the only one, or (several) the first serving the host
// of the option "rarod". Throws "No proxy instances found" (with
// where none was found), "Proxy address
// required" or "No instances found for proxy: <host>".
std::string ChooseInstance(const std::vector<SAuthsvcInstance>& instances, const po::variables_map& map);

// The administrator's credentials and the chosen registration; one per process.
// It is also what the session controller's client asks during a workstation
// login: the credentials (the password kept enciphered in memory), this process's
// id and the registration; never the current user's session. Its notifications
// (levels, the server's state, ...) are of no use to a one-command tool.
class CAdmcliAuthClient : public ctrl::CCluiBase {
 public:
  CAdmcliAuthClient(const po::variables_map& map, bool local);
  ~CAdmcliAuthClient() override = default;

  std::wstring Login() const;
  // The deciphered password.
  Password GetPassword() const;
  const std::string& InstanceName() const { return m_instance; }

  std::shared_ptr<CCredentials> GetCredentials() override { return m_credentials; }
  void OnLevels(std::int32_t, std::int32_t, std::uint32_t, const ctrl::SLevelRecord*) override {}
  void OnServerState(bool) override {}
  void OnAuthenticationEnded() override {}
  std::int32_t GetProcessId() override;
  bool UseCurrentSession() override { return false; }
  void OnPrincipalCreated(const std::string&) override {}
  const std::string& GetInstanceId() override { return m_instance; }

 private:
  std::shared_ptr<CCredentials> m_credentials;
  std::string m_instance;
};

// The workstation's authentication through the local authentication service.
// Authenticate returns once the service has authenticated the administrator and
// throws otherwise (the service's code and text); the login stays open until
// CancelAndWait ends it.
class IWorkstationLogin {
 public:
  virtual ~IWorkstationLogin() = default;
  virtual void Authenticate(const std::shared_ptr<CAdmcliAuthClient>& client) = 0;
  virtual void CancelAndWait() = 0;
};
// The process's workstation login, over the session controller's client; made on
// first use, ended at process exit.
IWorkstationLogin& WorkstationLogin();

// Connects the process's management connection; taskAddress, when given, gets
// "<host>:<task-status port>" in UTF-8.
void ConnectToRarod(const po::variables_map& map, std::string* taskAddress = nullptr);
// Ends the workstation's authentication; never throws.
void DisconnectFromRarod() noexcept;

}  // namespace admcli
