// The management connection of a command. The daemon's address comes from the
// local authentication service (cmidGetRarod). On the server (a service "rarod"
// is installed here) the tool logs in with Kerberos and the administrator's login
// and password; on a workstation the authentication service of the chosen
// registration authenticates the administrator first, then a plain connection is
// opened.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "admcli/common-admcli.h"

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
// of the option "rarod". Throws "No proxy instances found", "Proxy address
// required" or "No instances found for proxy: <host>".
std::string ChooseInstance(const std::vector<SAuthsvcInstance>& instances, const po::variables_map& map);

// The administrator's credentials and the chosen registration; one per process.
class CAdmcliAuthClient {
 public:
  CAdmcliAuthClient(const po::variables_map& map, bool local);
  const std::wstring& Login() const { return m_login; }
  const Password& GetPassword() const { return m_password; }
  const std::string& InstanceName() const { return m_instance; }

 private:
  std::wstring m_login;
  Password m_password;
  std::string m_instance;
};

// The workstation's authentication through the local authentication service:
// the session controller's client. Authenticate returns once the service has
// authenticated the administrator and throws otherwise; CancelAndWait ends an
// outstanding authentication.
class IWorkstationLogin {
 public:
  virtual ~IWorkstationLogin() = default;
  virtual void Authenticate(const CAdmcliAuthClient& client) = 0;
  virtual void CancelAndWait() = 0;
};
// The process's workstation login (replaceable, for the session controller).
IWorkstationLogin& WorkstationLogin();
void SetWorkstationLogin(std::unique_ptr<IWorkstationLogin> login);

// Connects the process's management connection; taskAddress, when given, gets
// "<host>:<task-status port>" in UTF-8.
void ConnectToRarod(const po::variables_map& map, std::string* taskAddress = nullptr);
// Ends the workstation's authentication; never throws.
void DisconnectFromRarod() noexcept;

}  // namespace admcli
