// The configuration of one service instance: what the service knows about
// itself (computer name, principal, registry settings of the instance) and what
// its authentication server sends (endpoints, principals, realm, protected
// networks, Kerberos realms, working mode, computer accounts), with the
// reactions to the server's answers and notifications and to the connection's
// state.
//
// Threads: the configuration's work (message handlers, requests, answers,
// notifications) runs on the working thread; the getters may be called from any
// thread and read under the configuration's lock. Writes of the driver's
// protected networks value are serialised across every instance of the computer
// by a named mutex.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <boost/asio/steady_timer.hpp>

#include "authproto/cfg-records.h"
#include "authsvc/server-routines.h"
#include "authsvc/host/route.h"
#include "authsvc/settings.h"
#include "libpeer/async-call.h"
#include "libpeer/host.h"
#include "rpccs/publisher.h"

namespace authsvc_host {

// The editor of the instance's Kerberos configuration file.
class IKerberosProfile {
 public:
  virtual ~IKerberosProfile() = default;
  virtual void UpdateRealms(const std::map<std::string, authproto::RealmSection>& realms,
                            const std::string& ownRealm) = 0;
  virtual void SetNAT(bool nat) = 0;
};

// The instance's registry and file names.
struct CInstancePaths {
  std::string instance;
  std::string registryPath;      // SOFTWARE\Orbeline\Kelvo\authsvc\<instance>
  std::string kerberosIniFile;   // <program folder>/krb5.<instance>.ini
};
CInstancePaths InstancePathsOf(const std::string& instance, const std::string& programFolder);

// The realm list saved in "Realms": the server's own realm first, then every
// other section's name in the table's order.
std::vector<std::string> RealmListOf(const authproto::CKrb5Ini& record);

// Whether the seen address is none of the host's own addresses.
bool IsBehindNat(const std::vector<CRouteNetwork>& hostAddresses, std::uint32_t seenAddress);
// The computer's IPv4 addresses and masks (host order), every interface with a
// mask that is not 0.
std::vector<CRouteNetwork> EnumHostAddresses();

// Whether a networks-changed notification of this scope concerns a computer.
bool ScopeConcerns(std::uint32_t scope, bool webClientInstalled);

// The delay before the next settings request after `failures` failed ones:
// 1 s doubling, at most the recovery interval (at least 1 s).
std::uint32_t SettingsRetryDelay(unsigned failures, std::uint32_t recoveryInterval);

class CCfgImpl final : public authsvc::IServiceSettings,
                       public TVisitingSubscriber<>,
                       public authsvc::IDatabaseParameters,
                       public std::enable_shared_from_this<CCfgImpl> {
 public:
  struct Parts {
    std::shared_ptr<IoServiceProvider> io;
    IPublisher* publisher = nullptr;
    const SubscriberIds* ids = nullptr;
    std::string instance;
    std::string programFolder;
    std::shared_ptr<IKerberosProfile> profile;  // may be null: no file editing
    // How long a failed route-change pass waits before it is tried again.
    std::chrono::milliseconds routeRetryDelay{std::chrono::seconds(10)};
  };
  // Throws CObError when the mutex cannot be made or the environment variable
  // cannot be set; reads the registry settings once.
  explicit CCfgImpl(Parts parts);
  ~CCfgImpl() override;

  // The subscriber (-3,-1).
  const CNumericId* Id() const override { return m_id.get(); }
  void OnServerState(const IMessage& message) override;
  void OnStop(const IMessage& message) override;

  // IServiceSettings
  int RecoveryInterval() const override;
  std::uint32_t ServerAddress() const override;
  std::string ServerPrincipal() const override;
  std::string RealAddress() const override;
  bool Online() const override;
  bool DisasterMode() const override;
  bool Stopped() const override;
  std::string OskelServer() const override;
  boost::asio::ip::tcp::endpoint RarodServerEndpoint() const override;
  boost::asio::ip::tcp::endpoint UmgmtServerEndpoint() const override;
  std::string RarodServicePrincipal() const override;
  std::string AuthsvcPrincipal() const override;
  std::string AsyncTaskPort() const override;

  // IDatabaseParameters
  std::pair<std::string, std::string> GetBD() override;

  std::string OskelPort() const;
  std::uint32_t KeepAliveTime() const;
  std::uint32_t KeepAliveInterval() const;
  const CInstancePaths& Paths() const { return m_paths; }
  bool IsNAT() const;
  // Routes added through the server (0 when none are kept).
  std::size_t RoutesAdded() const;

  // Reads the registry settings again; never throws.
  void ReadSettings();
  void ApplyServerSettings(const IEndpointInfo& server, const authproto::CServiceAndPrincipalSettings& settings);
  void AssignProtectedNetworks(const authproto::NetworksAndRouting& record);
  void OnWorkingModeChanged(std::uint32_t mode);
  void OnNetworksAndRoutingChanged(std::uint32_t scope);
  void OnKrbIniChanged(const authproto::CKrb5Ini& record);

  // Posts the settings request to the working thread.
  void PostSettingsRequest();

 private:
  struct Values;
  void SendSettingsRequest();
  void SendNetworksRequest();
  void UpdateWorkingMode(std::uint32_t mode);
  void UpdateKerberos(const authproto::CKrb5Ini& record);
  void PublishComputerAccounts();
  template <class T>
  void Assign(const char* name, T& property, const T& value);

  Parts m_parts;
  CInstancePaths m_paths;
  NumericIdPtr m_id;
  HANDLE m_mutex = nullptr;
  AsyncCallFactory m_calls;
  mutable std::mutex m_lock;
  std::unique_ptr<Values> m_v;
  boost::asio::steady_timer m_retry;
  unsigned m_settingsFailures = 0;
};

// The server connection's view of the configuration.
class CPeerConfig final : public IPeerConfig {
 public:
  explicit CPeerConfig(const CCfgImpl& cfg) : m_cfg(cfg) {}
  std::string Host() const override { return m_cfg.OskelServer(); }
  std::string Port() const override { return m_cfg.OskelPort(); }
  int RecoveryInterval() const override { return m_cfg.RecoveryInterval(); }
  int KeepAliveTime() const override { return static_cast<int>(m_cfg.KeepAliveTime()); }
  int KeepAliveInterval() const override { return static_cast<int>(m_cfg.KeepAliveInterval()); }
  bool Stopped() const override { return m_cfg.Stopped(); }

 private:
  const CCfgImpl& m_cfg;
};

}  // namespace authsvc_host
