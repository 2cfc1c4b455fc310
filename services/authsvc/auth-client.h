// AuthClient: the state machine that authenticates one principal to the
// authentication server and keeps the authentication alive until it is told to
// disconnect. Its steps run one at a time on the service's working thread (the
// thread of the I/O service); its events arrive from the bus on the publishing
// thread and touch only the fields guarded by the client's field lock, or queue
// work. Made only through Create, as a shared object; queued steps hold it,
// timer handlers only watch it.
//
// Nothing here throws out of a step: failures are retried after the recovery
// interval or reported to the sink, which decides whether the client ends.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include <boost/asio/steady_timer.hpp>

#include "authsvc/auth-events.h"
#include "authproto/auth-protocol.h"
#include "authsvc/driver.h"
#include "commonlib/log/logger.h"
#include "kerberos/client.h"
#include "kerberos/gss-client.h"
#include "libpeer/host.h"
#include "rpccs/publisher.h"

namespace authsvc {

struct UserIdentity {
  std::string account;
  std::string sessionSid;
  std::uint32_t terminalSessionId = 0;
  std::int32_t processId = -1;
};

class IAuthClientSettings {
 public:
  virtual ~IAuthClientSettings() = default;
  virtual int RecoveryInterval() const = 0;  // seconds
  virtual std::uint32_t ServerAddress() const = 0;
  virtual std::string ServerPrincipal() const = 0;
  virtual std::string RealAddress() const = 0;
};

class ICredentialsSource {
 public:
  virtual ~ICredentialsSource() = default;
  virtual std::shared_ptr<CCredentialsBase> Acquire() = 0;
  virtual void Renew(CCredentialsBase& credentials) = 0;
  virtual std::string GetPrincipal(CCredentialsBase& credentials) = 0;
  // Seconds until the credentials are renewed, from the context's lifetime.
  virtual std::int64_t GetLifeTime(std::int64_t contextLifeTime) = 0;
};

// Makes the GSS objects of one login attempt (tests replace the Kerberos ones).
class IGssFactory {
 public:
  virtual ~IGssFactory() = default;
  virtual std::unique_ptr<IGssContext> NewContext() = 0;
  virtual std::unique_ptr<IGssClient> NewClient(IGssContext& context, CCredentialsBase& credentials,
                                                const std::string& service) = 0;
};

// The Kerberos ones.
class CKerberosGssFactory : public IGssFactory {
 public:
  std::unique_ptr<IGssContext> NewContext() override;
  std::unique_ptr<IGssClient> NewClient(IGssContext& context, CCredentialsBase& credentials,
                                        const std::string& service) override;
};

class IAuthClientSink {
 public:
  virtual ~IAuthClientSink() = default;
  virtual void NotifyAuthenticated() = 0;
  // True when the failure ends the client.
  virtual bool ReportError(const std::exception& error) = 0;
  // Runs `work` to completion in the sink's context; its exception passes on.
  virtual void Execute(const std::function<void()>& work) = 0;
  virtual void NotifyLevel(const PrincipalLevel& level) = 0;
  virtual void NotifyMessage(const std::string& text) = 0;
  virtual void NotifyNetworkState(bool online) = 0;
  // Whether the program behind the login still wants it. The client itself never
  // asks; the owner of the sink does (the liveness poll of a user's login call).
  virtual bool IsClientOnline() = 0;
};

struct AuthClientParts {
  IPublisher* publisher = nullptr;
  const IAuthClientSettings* settings = nullptr;
  std::shared_ptr<ICredentialsSource> credentialsSource;
  std::unique_ptr<IServerCaller> serverCaller;
  std::shared_ptr<IoServiceProvider> io;  // shared by every client of the service
  std::shared_ptr<IGssFactory> gss;
  IAuthClientSink* sink = nullptr;
};

class AuthClient final : public TVisitingSubscriber<>, public std::enable_shared_from_this<AuthClient> {
 public:
  // Builds the client and queues its first step. Throws CObError when the
  // session SID text is not a SID; nothing is queued then.
  static std::shared_ptr<AuthClient> Create(const UserIdentity& identity, AuthClientParts parts);
  ~AuthClient() override;

  const CNumericId* Id() const override;

  // Bus slots (see auth-events.h).
  void VisitSlot1(const IMessage& m) override;   // session query
  void VisitSlot2(const IMessage& m) override;   // principal query
  void VisitSlot3(const IMessage& m) override;   // disconnect
  void VisitSlot4(const IMessage& m) override;   // start time changed
  void VisitSlot5(const IMessage& m) override;   // level changed
  void VisitSlot6(const IMessage& m) override;   // level request
  void VisitSlot7(const IMessage& m) override;   // server message
  void OnServerState(const IMessage& m) override;  // network state (slot 15)

  // Ends the authentication: cancels the pending timer and queues the
  // disconnect call. Any thread.
  void Disconnect();

  // Views for the owner and tests (field lock).
  std::uint32_t UserId() const;
  std::string Principal() const;
  std::int64_t StartTime() const;

 private:
  AuthClient(const UserIdentity& identity, AuthClientParts parts);

  using Step = std::function<void()>;
  void RunNext(Step step);
  void RetryAfter(const char* name, Step next);
  void ReportStepError(const char* name, const std::exception& error, Step next);
  void StopStep();
  void FirstStep();
  void AcquireCredentials();
  void CreateGssClient();
  void SendAuthRequest();
  void ReceiveAuthResponse(const AuthenticateResponse& response);
  void ProcessAuthResponse(const AuthenticationResult& result);
  void ClientAddUser();
  void ClientDelUser();
  void RenewCredentials();
  void DisconnectCall();
  void NewLevelRequestCall(std::int32_t level, std::shared_ptr<LevelCompletion> completion);
  void ArmTimer(std::int64_t seconds, Step onExpiry, bool clearWhenFired);
  void CancelTimer();

  std::string IdText() const;
  std::string Tag(const char* format) const;  // fills ID, PRINCIPAL and description
  // Logs a line whose format starts with ID, PRINCIPAL and description, then
  // the extra arguments; nothing of the client's texts is read as a format.
  template <typename... Extra>
  void Line(int level, const char* format, const Extra&... extra) const {
    ob_log::WriteFormat(level, format, IdText(), Principal(), m_description, extra...);
  }

  const std::string m_account;
  const std::string m_sessionSid;
  std::string m_description;
  IPublisher& m_publisher;
  const IAuthClientSettings& m_settings;
  IAuthClientSink& m_sink;
  std::shared_ptr<ICredentialsSource> m_source;
  std::unique_ptr<IServerCaller> m_caller;
  std::shared_ptr<IoServiceProvider> m_io;
  std::shared_ptr<IGssFactory> m_gss;

  // Written on the working thread, read by bus deliveries on other threads.
  mutable std::mutex m_fields;
  DriverRegistration m_driver;
  std::string m_principal;
  std::uint32_t m_flags = 0;
  std::int64_t m_startTime = 0;
  NumericIdPtr m_id;

  std::shared_ptr<AuthClient> m_self;
  std::shared_ptr<CCredentialsBase> m_credentials;
  std::unique_ptr<boost::asio::steady_timer> m_timer;  // working thread only
  std::shared_ptr<IGssContext> m_context;
  std::unique_ptr<IGssClient> m_gssClient;
  std::optional<GssStepResult> m_token;
  bool m_filed = false;
  bool m_deletedOnStop = false;
  bool m_disconnected = false;  // working thread only
};

}  // namespace authsvc
