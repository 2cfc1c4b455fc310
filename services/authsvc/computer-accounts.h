// The computer accounts that the authentication service authenticates on the
// computer's behalf: one AuthClient per account that the configuration lists.
//
// ComputerAuthService is what the service host keeps and files with the network
// publisher; it owns the ComputerAccountTable, filed under the reserved address
// (-2, -1), and hands it every message. The table answers two messages:
// ComputerAccountsUpdate (slot 12), which brings the table in line with a new
// list of accounts, and the shutdown message (slot 19), which empties it without
// disconnecting anybody. Every other message changes nothing.
//
// Update: the clients of accounts that the new list still names (same name and
// SID, byte for byte) stay untouched; the others are sent the disconnect event
// straight away; the new list is installed at once. Accounts still to be made
// whose entry asks for a service principal have it fetched from the
// user-management server first, each name once. That fetch is a synchronous
// exchange, so it runs on a fetch thread of the table's own, never on the thread
// that delivers the update (the service's working thread); its result comes back
// to the working thread, where the new clients are made and appended. Each update
// (and each shutdown) supersedes the ones before it: a fetch result for an older
// one is dropped, and a fetch queued for it and not yet started is not run, so
// the newest list always wins. A name the server's answer lacks gets no principal
// data; the account is made all the same.
//
// Threads: Update and the shutdown run on the delivering thread (the working
// thread in the service); fetch results are applied on the working thread. The
// table's lock guards only its list and update counter and is never held while
// a client, the publisher or the network is called. The table keeps the
// working-thread holder weakly (so the count of its holders stays the count of
// the host and the clients); a fetch result holds it only while it is posted.
// Destroying the table waits for a fetch in progress, bounded by the fetch
// time-out.
//
// Failures of an update (the fetch, a client's construction) are logged with
// TraceException and the prefix "** [UPDATE]"; what was done before stays, and
// the clients made before the failure are kept in the table.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "authsvc/auth-client.h"
#include "authsvc/auth-events.h"
#include "authsvc/computer-credentials.h"
#include "authsvc/settings.h"
#include "libpeer/host.h"
#include "rpccs/publisher.h"
#include "rpccs/tcp-client.h"

namespace authsvc {

inline constexpr int kComputerAccountsUpdateSlot = 12;

// (-2, -1): where the publisher files the table.
NumericIdPtr ComputerAccountTableId();

struct ComputerAccountEntry {
  std::string name;
  std::string sid;  // string form, S-1-...
  bool needsPrincipal = false;
  bool operator==(const ComputerAccountEntry&) const = default;
};

// From the configuration, to the table: the service's own principal and the
// accounts to authenticate (empty while the server is in disaster mode).
class ComputerAccountsUpdate : public CSlotMessage {
 public:
  ComputerAccountsUpdate(std::string servicePrincipal, std::vector<ComputerAccountEntry> entries);
  const std::string servicePrincipal;
  const std::vector<ComputerAccountEntry> entries;
};

// What the table's clients report to: nothing ends a computer account's client,
// and work runs at once on the calling thread. Stateless, so one instance
// serves every client for the whole process (a client the table let go of may
// outlive the table).
class ComputerAccountSink final : public IAuthClientSink {
 public:
  void NotifyAuthenticated() override {}
  bool ReportError(const std::exception&) override { return false; }
  void Execute(const std::function<void()>& work) override { work(); }
  void NotifyLevel(const PrincipalLevel&) override {}
  void NotifyMessage(const std::string&) override {}
  void NotifyNetworkState(bool) override {}
  bool IsClientOnline() override { return true; }

  static ComputerAccountSink& Instance();
};

// The service's objects the table hands to every client it makes.
struct ComputerAccountParts {
  std::shared_ptr<IoServiceProvider> io;  // the working-thread holder; kept weakly
  const IServiceSettings* settings = nullptr;
  // Makes the server caller of one client (over the service's asynchronous calls).
  std::function<std::unique_ptr<IServerCaller>()> serverCallers;
  IPublisher* publisher = nullptr;
  std::shared_ptr<IGssFactory> gss;  // null: the Kerberos one
  // Read/write time-out of the user-management exchange, in seconds.
  unsigned fetchTimeoutSeconds = CTcpClient::kDefaultTimeoutSeconds;
};

class ComputerAccountTable final : public TVisitingSubscriber<>,
                                   public std::enable_shared_from_this<ComputerAccountTable> {
 public:
  // Throws CObError E_INVALIDARG when settings, publisher or server callers are
  // missing.
  static std::shared_ptr<ComputerAccountTable> Create(ComputerAccountParts parts);
  ~ComputerAccountTable() override;

  const CNumericId* Id() const override { return m_id.get(); }
  void VisitSlot12(const IMessage& m) override;  // ComputerAccountsUpdate
  void OnStop(const IMessage& m) override;       // shutdown

  // Raises nothing: failures are logged.
  void Update(const std::string& servicePrincipal, const std::vector<ComputerAccountEntry>& entries);
  void OnShutdown();

  struct Account {
    std::string name;
    std::string sid;
    std::shared_ptr<AuthClient> client;
    KeytabHandle principalData;  // null when the account has none
  };
  // The installed list, in order.
  std::vector<Account> Accounts() const;

 private:
  class CFetcher;
  using List = std::vector<Account>;
  using PrincipalMap = std::map<std::string, KeytabHandle>;

  explicit ComputerAccountTable(ComputerAccountParts parts);
  void FinishUpdate(std::uint64_t sequence, const std::vector<ComputerAccountEntry>& toAdd,
                    const std::shared_ptr<PrincipalMap>& principals, const std::exception_ptr& error);
  void AddClients(std::uint64_t sequence, const std::vector<ComputerAccountEntry>& toAdd,
                  const PrincipalMap* principals);
  std::shared_ptr<AuthClient> MakeClient(const ComputerAccountEntry& entry, const KeytabHandle& principalData);

  const NumericIdPtr m_id;
  const std::weak_ptr<IoServiceProvider> m_io;
  const IServiceSettings& m_settings;
  const std::function<std::unique_ptr<IServerCaller>()> m_serverCallers;
  IPublisher& m_publisher;
  const std::shared_ptr<IGssFactory> m_gss;
  const unsigned m_fetchTimeout;

  mutable std::mutex m_lock;
  std::shared_ptr<List> m_list;
  std::uint64_t m_sequence = 0;

  // Last: destroyed first, so its thread has ended before anything else goes.
  std::unique_ptr<CFetcher> m_fetcher;
};

// The host's object: files under the table's address and hands it every message.
class ComputerAuthService final : public ISubscriber {
 public:
  explicit ComputerAuthService(ComputerAccountParts parts);
  ~ComputerAuthService() override;
  ComputerAuthService(const ComputerAuthService&) = delete;
  ComputerAuthService& operator=(const ComputerAuthService&) = delete;

  const CNumericId* Id() const override { return m_table->Id(); }
  void Deliver(const MessagePtr& message) override;

  ComputerAccountTable& Table() { return *m_table; }

 private:
  std::shared_ptr<ComputerAccountTable> m_table;
};

}  // namespace authsvc
