/*
 * Keeps authentication clients for computer accounts and brings that set into line with each
 * update received. Update keeps the accounts that match, sends a disconnect to the clients that
 * dropped out, and makes clients for new entries, directly or after a fetch thread has obtained
 * their principals. The fetch result is posted back to the I/O service, where FinishUpdate and
 * AddClients add the clients. A sequence number, raised under the table's lock by each update and
 * by shutdown, lets late work notice that it is out of date. A published list is replaced rather
 * than edited in place.
 */
#include "authsvc/computer-accounts.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <optional>
#include <set>
#include <thread>
#include <unordered_set>

#include <boost/asio/post.hpp>

#include "authsvc/trace.h"
#include "commonlib/error.h"
#include "commonlib/log/logger.h"
#include "platform/base/errors.h"
#include "rpccs/protocol.h"

namespace authsvc {

namespace {

const char kUpdatePrefix[] = "** [UPDATE]";

// Rethrows the stored exception to recover its type; error must not be null, which
// rethrow_exception does not allow. Anything that is not a std::exception is traced as
// E_UNEXPECTED.
void TraceCurrent(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    TraceException(kUpdatePrefix, e);
  } catch (...) {
    TraceException(kUpdatePrefix, CObError(static_cast<int>(E_UNEXPECTED), OB_WHERE, ob::SystemCategory()));
  }
}

}  // namespace

NumericIdPtr ComputerAccountTableId() { return std::make_shared<CNumericId>(0xFFFFFFFEu, 0xFFFFFFFFu); }

ComputerAccountsUpdate::ComputerAccountsUpdate(std::string servicePrincipal, std::vector<ComputerAccountEntry> entries)
    : CSlotMessage(kComputerAccountsUpdateSlot, ComputerAccountTableId()),
      servicePrincipal(std::move(servicePrincipal)),
      entries(std::move(entries)) {}

ComputerAccountSink& ComputerAccountSink::Instance() {
  static ComputerAccountSink sink;
  return sink;
}

// ---- the fetch thread ----

// One thread that runs principal fetches one at a time, started on first use.
// Only the newest job waits: a job submitted while another waits replaces it, and
// a job whose update was superseded before it started is not run.
class ComputerAccountTable::CFetcher {
 public:
  struct Job {
    std::uint64_t sequence = 0;
    boost::asio::ip::tcp::endpoint endpoint;
    std::string service;    // of the user-management server
    std::string principal;  // the service's own, for its credentials
    std::vector<std::string> names;
    unsigned timeoutSeconds = 0;
    // Called on the fetch thread with the map or the failure.
    std::function<void(std::shared_ptr<PrincipalMap>, std::exception_ptr)> done;
  };

  // A fetch already running is not interrupted, so the join can last as long as that fetch; a
  // waiting job is dropped without its done being called. The flag is set under the lock so that
  // Run cannot miss it between testing its condition and going to sleep.
  ~CFetcher() {
    {
      std::lock_guard guard(m_lock);
      m_stop = true;
      m_pending.reset();
    }
    m_wake.notify_all();
    if (m_thread.joinable()) m_thread.join();
  }

  // Only keeps older jobs from starting: a fetch already under way finishes, and FinishUpdate
  // discards its result.
  void Supersede(std::uint64_t sequence) { m_latest = sequence; }

  void Submit(Job job) {
    {
      std::lock_guard guard(m_lock);
      m_pending = std::move(job);
      if (!m_thread.joinable()) m_thread = std::thread([this] { Run(); });
    }
    m_wake.notify_all();
  }

 private:
  void Run() {
    for (;;) {
      Job job;
      {
        std::unique_lock guard(m_lock);
        m_wake.wait(guard, [this] { return m_stop || m_pending; });
        if (m_stop) return;
        job = std::move(*m_pending);
        m_pending.reset();
      }
      // With the newest sequence at 5, a job taken out with 4 is skipped here and its done is
      // never called.
      if (job.sequence != m_latest) continue;
      std::shared_ptr<PrincipalMap> principals;
      std::exception_ptr error;
      // Failures travel to done as an exception_ptr, because an exception leaving the thread
      // function would end the process.
      try {
        const auto client = CUmgmtClient::Create(job.endpoint, job.service);
        client->SetReadWriteTimeout(job.timeoutSeconds);
        const auto credentials = CreateServiceCredentials(job.principal);
        principals = GetServicePrincipals(client, *credentials, job.names);
      } catch (...) {
        error = std::current_exception();
      }
      try {
        job.done(std::move(principals), error);
      } catch (const std::exception& e) {
        TraceException(kUpdatePrefix, e);
      }
    }
  }

  std::mutex m_lock;
  std::condition_variable m_wake;
  std::optional<Job> m_pending;
  bool m_stop = false;
  std::atomic<std::uint64_t> m_latest{0};
  std::thread m_thread;
};

// ---- the table ----

std::shared_ptr<ComputerAccountTable> ComputerAccountTable::Create(ComputerAccountParts parts) {
  // The constructor dereferences settings and publisher, so they are checked before it runs. A
  // null gss is allowed and gets the Kerberos factory.
  if (!parts.settings || !parts.publisher || !parts.serverCallers) {
    ob::ThrowCode(E_INVALIDARG, OB_WHERE);
  }
  return std::shared_ptr<ComputerAccountTable>(new ComputerAccountTable(std::move(parts)));
}

ComputerAccountTable::ComputerAccountTable(ComputerAccountParts parts)
    : m_id(ComputerAccountTableId()),
      m_io(parts.io),
      m_settings(*parts.settings),
      m_serverCallers(std::move(parts.serverCallers)),
      m_publisher(*parts.publisher),
      m_gss(parts.gss ? std::move(parts.gss) : std::make_shared<CKerberosGssFactory>()),
      m_fetchTimeout(parts.fetchTimeoutSeconds),
      m_list(std::make_shared<List>()),
      m_fetcher(std::make_unique<CFetcher>()) {}

// Defined here, where CFetcher is a complete type, as its unique_ptr needs. It joins the fetch
// thread, so it must not run on that thread.
ComputerAccountTable::~ComputerAccountTable() = default;

void ComputerAccountTable::VisitSlot12(const IMessage& m) {
  const auto& update = static_cast<const ComputerAccountsUpdate&>(m);
  Update(update.servicePrincipal, update.entries);
}

void ComputerAccountTable::OnStop(const IMessage&) { OnShutdown(); }

void ComputerAccountTable::Update(const std::string& servicePrincipal,
                                  const std::vector<ComputerAccountEntry>& entries) {
  try {
    std::uint64_t sequence = 0;
    std::shared_ptr<List> previous;
    auto next = std::make_shared<List>();
    std::vector<ComputerAccountEntry> toAdd;
    {
      std::lock_guard guard(m_lock);
      sequence = ++m_sequence;
      m_fetcher->Supersede(sequence);
      previous = m_list;
      for (const auto& entry : entries) {
        // An account is kept only if name and sid both match; the same name with a new sid counts
        // as new. The kept entry is copied with its existing client and principal data.
        const auto kept = std::find_if(previous->begin(), previous->end(), [&](const Account& a) {
          return a.name == entry.name && a.sid == entry.sid;
        });
        if (kept != previous->end()) {
          next->push_back(*kept);
        } else {
          toAdd.push_back(entry);
        }
      }
      m_list = next;
    }
    ob_log::DebugFormat("** [UPDATE] [ACCOUNTS: %d] [KEPT: %d] [NEW: %d]", static_cast<int>(entries.size()),
                        static_cast<int>(next->size()), static_cast<int>(toAdd.size()));

    // Each client the new list no longer holds is told once, in the old order.
    std::unordered_set<const AuthClient*> done;
    // Seeding the set with the kept clients makes insert fail for them: going from A, B, C to A, C
    // delivers a DisconnectEvent to B alone.
    for (const auto& account : *next) done.insert(account.client.get());
    for (const auto& account : *previous) {
      if (done.insert(account.client.get()).second) account.client->Deliver(std::make_shared<DisconnectEvent>());
    }
    previous.reset();

    if (toAdd.empty()) return;
    std::set<std::string> names;
    for (const auto& entry : toAdd) {
      if (entry.needsPrincipal) names.insert(entry.name);
    }
    if (names.empty()) {
      AddClients(sequence, toAdd, nullptr);
      return;
    }

    CFetcher::Job job;
    job.sequence = sequence;
    job.endpoint = m_settings.UmgmtServerEndpoint();
    job.service = m_settings.RarodServicePrincipal();
    job.principal = servicePrincipal;
    job.names.assign(names.begin(), names.end());
    job.timeoutSeconds = m_fetchTimeout;
    // Holds the table weakly, so a job in progress does not keep it alive. The strong reference is
    // taken only in the posted handler, away from the fetch thread, which could not join itself in
    // ~CFetcher.
    job.done = [weak = weak_from_this(), io = m_io, sequence, toAdd](std::shared_ptr<PrincipalMap> principals,
                                                                     std::exception_ptr error) {
      const auto holder = io.lock();
      if (!holder) return;  // the service has ended: nothing is left to authenticate with
      boost::asio::post(holder->IoService(), [weak, sequence, toAdd, principals, error] {
        if (const auto table = weak.lock()) table->FinishUpdate(sequence, toAdd, principals, error);
      });
    };
    ob_log::DebugFormat("** [UPDATE] [FETCH_PRINCIPALS: %d]", static_cast<int>(job.names.size()));
    m_fetcher->Submit(std::move(job));
  } catch (const std::exception& e) {
    TraceException(kUpdatePrefix, e);
  }
}

void ComputerAccountTable::FinishUpdate(std::uint64_t sequence, const std::vector<ComputerAccountEntry>& toAdd,
                                        const std::shared_ptr<PrincipalMap>& principals,
                                        const std::exception_ptr& error) {
  {
    std::lock_guard guard(m_lock);
    // Avoids making clients for an outdated update. AddClients tests again, since another update
    // can arrive once this lock is released.
    if (sequence != m_sequence) {
      ob_log::DebugFormat("** [UPDATE] [SUPERSEDED]");
      return;
    }
  }
  // A failed fetch adds none of the new entries, including those that needed no principal. They
  // are not in the list, so the next update that names them treats them as new and tries again.
  if (error) {
    TraceCurrent(error);
    return;
  }
  AddClients(sequence, toAdd, principals.get());
}

void ComputerAccountTable::AddClients(std::uint64_t sequence, const std::vector<ComputerAccountEntry>& toAdd,
                                      const PrincipalMap* principals) {
  List made;
  // The try surrounds the loop, so the first failure ends it: if B fails among A, B, C, only A is
  // made.
  try {
    for (const auto& entry : toAdd) {
      KeytabHandle principalData;
      if (entry.needsPrincipal && principals) {
        const auto found = principals->find(entry.name);
        if (found != principals->end()) principalData = found->second;
      }
      made.push_back({entry.name, entry.sid, MakeClient(entry, principalData), principalData});
    }
  } catch (const std::exception& e) {
    TraceException(kUpdatePrefix, e);
  }
  // The clients made before a failure stay in the table: a client left outside
  // it would go on authenticating with nobody to disconnect it.
  bool superseded = false;
  {
    std::lock_guard guard(m_lock);
    superseded = sequence != m_sequence;
    if (!superseded) {
      // Appends to a copy of the current list, so an Update still walking the earlier one is not
      // disturbed.
      auto next = std::make_shared<List>(*m_list);
      next->insert(next->end(), made.begin(), made.end());
      m_list = next;
    }
  }
  if (superseded) {
    // These clients never reached the list, so no later update would disconnect them; it is done
    // here, outside the lock.
    for (const auto& account : made) account.client->Deliver(std::make_shared<DisconnectEvent>());
  }
}

std::shared_ptr<AuthClient> ComputerAccountTable::MakeClient(const ComputerAccountEntry& entry,
                                                             const KeytabHandle& principalData) {
  AuthClientParts parts;
  parts.publisher = &m_publisher;
  parts.settings = &m_settings;
  parts.credentialsSource = ComputerCredentialsSourceHolder(entry.name, principalData).MakeSource();
  parts.serverCaller = m_serverCallers();
  parts.io = m_io.lock();
  if (!parts.io) ob::ThrowError(ERROR_INVALID_STATE, "the working thread has ended", OB_WHERE);
  parts.gss = m_gss;
  parts.sink = &ComputerAccountSink::Instance();
  return AuthClient::Create(UserIdentity{entry.name, entry.sid, 0, -1}, std::move(parts));
}

void ComputerAccountTable::OnShutdown() {
  std::shared_ptr<List> previous;
  {
    std::lock_guard guard(m_lock);
    // Raising the sequence also turns away a fetch that is still queued or running, so its result
    // adds no client after this.
    m_fetcher->Supersede(++m_sequence);
    previous = std::exchange(m_list, std::make_shared<List>());
  }
  // Released in list order, outside the lock: a client's destructor may publish.
  // A list somebody else still holds stays whole for them.
  if (previous.use_count() == 1) {
    // An explicit loop, because the destruction order of a vector's elements is not specified.
    for (auto& account : *previous) account.client.reset();
  }
}

std::vector<ComputerAccountTable::Account> ComputerAccountTable::Accounts() const {
  // Returns a copy of the list; its holder keeps the clients alive even after the table drops
  // them.
  std::lock_guard guard(m_lock);
  return *m_list;
}

// ---- the service ----

ComputerAuthService::ComputerAuthService(ComputerAccountParts parts)
    : m_table(ComputerAccountTable::Create(std::move(parts))) {}

ComputerAuthService::~ComputerAuthService() = default;

void ComputerAuthService::Deliver(const MessagePtr& message) { m_table->Deliver(message); }

}  // namespace authsvc
