/*
 * Runs one instance of the authentication service from start to stop. Init builds the parts in
 * dependency order without running them, DoMain subscribes them, opens the server connection,
 * starts the io thread and then sleeps until it is told to stop, and DoStop takes everything down
 * in a fixed order before waking it. Messages travel between the parts through two publishers, one
 * for the network side and one for the driver. A registry watchdog rereads the settings when
 * something below the shared key changes. m_stopMutex guards the flags that DoMain and DoStop
 * share.
 */
#include "authsvc/host/srvc-impl.h"

#include <future>
#include <mutex>
#include <optional>

#include <boost/asio/post.hpp>

#include "authsvc/auth-events.h"
#include "authsvc/computer-accounts.h"
#include "authsvc/host/cfg.h"
#include "authsvc/host/driver-notification.h"
#include "authsvc/host/driver-subscriptions.h"
#include "authsvc/host/krb5-profile.h"
#include "authsvc/host/object-wait.h"
#include "authsvc/host/request-dispatcher.h"
#include "authsvc/server-caller.h"
#include "authsvc/server-routines.h"
#include "authsvc/trace.h"
#include "authsvc/user-auth-service.h"
#include "commonlib/error.h"
#include "commonlib/log/logger.h"
#include "commonlib/registry.h"
#include "commonlib/str.h"
#include "commonlib/sys/module-info.h"
#include "libpeer/connection-to-server.h"
#include "libpeer/peer.h"
#include "libpeer/request-handler.h"
#include "platform/base/codepage.h"
#include "platform/base/system.h"
#include "platform/kernel/kernel.h"
#include "platform/registry/registry.h"

namespace authsvc_host {

namespace {

constexpr char kSharedKey[] = "SOFTWARE\\Orbeline\\Kelvo\\authsvc\\";

// The lines appear in the order of construction, so the last one in the log names the step at
// which a failed Init ended.
void Step(const char* tag) { ob_log::Print(ob_log::INFO_LEVEL, "** [INIT] [%s]", tag); }

// Writes "Running" in the instance key; the key must exist.
void WriteRunning(const CCfgImpl& cfg, DWORD value) {
  // A failed write throws. DoMain lets that fail the start, while DoStop logs it and goes on.
  CRegistryKey key(cfg.Paths().registryPath.c_str(), HKEY_LOCAL_MACHINE, KEY_WRITE, false);
  if (!key.SetValue(std::string("Running"), value)) {
    ob::ThrowError(GetLastError(), "cannot write Running", OB_WHERE);
  }
}

}  // namespace

// Held by shared_ptr so that queued handlers can keep weak references: once the watchdog is gone
// they find nothing and return, and they never prolong its life.
struct CRegistryWatchdog::Impl : std::enable_shared_from_this<Impl> {
  Impl(boost::asio::io_context& io, const std::string& path, std::function<void()> onChange)
      : io(io), key(std::in_place, path.c_str(), HKEY_LOCAL_MACHINE, KEY_READ | KEY_NOTIFY, false),
        onChange(std::move(onChange)) {}

  // Asks for the next change notification and waits for its event.
  void Arm() {
    // The destructor closes the key under the same mutex, so a request is made either wholly
    // before the close or not at all.
    std::lock_guard<std::mutex> lock(keyMutex);
    if (!key) return;  // closed: no arming after that
    // A request reports one change only, hence the new call after each event. The first true
    // includes the subkeys, so values written below any instance's key count too, among them this
    // service's own "Running".
    key->NotifyChangeKeyValue(true, REG_NOTIFY_CHANGE_NAME | REG_NOTIFY_CHANGE_LAST_SET, wait->Handle(), true);
    wait->AsyncWait([weak = weak_from_this()](const boost::system::error_code& error) {
      ob_log::Print(ob_log::DEBUG_LEVEL, "** [REGISTRY_WATCHDOG] 0x%x", static_cast<unsigned>(error.value()));
      // A cancelled wait ends the chain here, with neither callback nor new request.
      if (IsAborted(error)) return;
      auto self = weak.lock();
      if (!self) return;
      // Posted and not called directly, so an exception from the callback cannot prevent the next
      // request below.
      boost::asio::post(self->io, [weak] {
        if (auto change = weak.lock()) change->onChange();
      });
      self->ArmOrTrace();
    });
  }

  // Keeps an exception out of the io handlers that call it, where it would leave the io context's
  // run. After a failed request no wait is pending, and so no further change is reported.
  void ArmOrTrace() {
    try {
      Arm();
    } catch (const std::exception& e) {
      authsvc::TraceException("** [REGISTRY_WATCHDOG]", e);
    }
  }

  boost::asio::io_context& io;
  std::mutex keyMutex;
  // Empty means closed for good; Arm and the destructor touch it only under keyMutex.
  std::optional<CRegistryKey> key;
  std::unique_ptr<CObjectWait> wait;
  std::function<void()> onChange;
};

CRegistryWatchdog::CRegistryWatchdog(boost::asio::io_context& io, const std::string& key,
                                     std::function<void()> onChange)
    : m_impl(std::make_shared<Impl>(io, key, std::move(onChange))) {
  // An auto-reset event, initially unsignalled: the wait that sees a change also clears it, so the
  // next wait does not fire for the same one.
  HANDLE changed = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  if (!changed) ob::ThrowCode(GetLastError(), OB_WHERE);
  m_impl->wait = std::make_unique<CObjectWait>(io, changed);
  // The first request is made by an io handler, as the later ones are, so watching begins only
  // when the io service runs. wait is already set by then, and Arm relies on it.
  boost::asio::post(io, [weak = std::weak_ptr<Impl>(m_impl)] {
    if (auto self = weak.lock()) self->ArmOrTrace();
  });
}

CRegistryWatchdog::~CRegistryWatchdog() {
  {
    // The key first: its notification ends with it, and no arming follows.
    std::lock_guard<std::mutex> lock(m_impl->keyMutex);
    m_impl->key.reset();
  }
  // A destructor must not let an exception out. A handler that is already past the abort check
  // finds the key empty in Arm and stops there.
  try {
    m_impl->wait->Cancel();
  } catch (const std::exception& e) {
    authsvc::TraceException("** [REGISTRY_WATCHDOG]", e);
  }
}

// Members are destroyed from last to first, and later ones hold pointers or references to earlier
// ones, so the order of declaration is part of the design: the RPC servers go before the services
// they call, and the io service goes last.
struct CAuthsvcSrvcImpl::Parts {
  std::shared_ptr<CIoServiceProvider> io;
  std::unique_ptr<CPublisher> networkPublisher;
  std::unique_ptr<SubscriberIds> ids;
  std::shared_ptr<CCfgImpl> cfg;
  std::unique_ptr<CRequestDispatcher> dispatcher;
  std::unique_ptr<RequestHandlerFactory> handlers;
  std::unique_ptr<PeerFactory> peers;
  std::unique_ptr<CPeerConfig> peerConfig;
  std::shared_ptr<ConnectionToServer> connection;
  std::unique_ptr<AsyncCallFactory> calls;
  std::unique_ptr<authsvc::UserAuthService> userAuth;
  std::unique_ptr<authsvc::ComputerAuthService> computerAuth;
  std::unique_ptr<CRegistryWatchdog> watchdog;
  std::unique_ptr<CPublisher> driverPublisher;
  std::unique_ptr<DriverNotification> driverNotification;
  std::unique_ptr<CDriverSubscriptions> subscriptions;
  std::unique_ptr<authsvc::AuthsvcRpcServers> rpc;
  // Set once the io thread has started, under m_stopMutex; it tells DoStop whether there is a
  // thread to post to and join.
  bool running = false;
};

CAuthsvcSrvcImpl::CAuthsvcSrvcImpl() : CSrvcBase(L"authsvc", L"authsvc") {}

// Defined in this file because destroying Parts needs its full definition.
CAuthsvcSrvcImpl::~CAuthsvcSrvcImpl() = default;

void CAuthsvcSrvcImpl::Init(DWORD, LPWSTR*) {
  ob_log::Write(ob_log::VERBOSE_LEVEL, "=> [INIT]");
  ob_log::CScopeTrace scope(ob_log::VERBOSE_LEVEL, "<= [INIT]");
  try {
    // Stored before anything is built, so after a failure halfway DoStop meets a partly filled
    // Parts; that is why it tests several members for null.
    m_parts = std::make_unique<Parts>();
    Parts& p = *m_parts;
    Step("IO_SERVICE");
    p.io = std::make_shared<CIoServiceProvider>();
    Step("IO_SERVICE_WORK");  // the provider's work guard, released at stop
    Step("NETWORK_PUBLISHER");
    p.networkPublisher = std::make_unique<CPublisher>();
    Step("SUBSCRIBER_ID");
    p.ids = std::make_unique<SubscriberIds>();
    {
      ob_log::Write(ob_log::VERBOSE_LEVEL, "=> [CONFIG]");
      ob_log::CScopeTrace config(ob_log::VERBOSE_LEVEL, "<= [CONFIG]");
      CCfgImpl::Parts parts;
      parts.io = p.io;
      parts.publisher = p.networkPublisher.get();
      parts.ids = p.ids.get();
      parts.instance = ob_str::ToNarrow(m_instance, CP_UTF8);
      parts.programFolder = ob_sys::GetCurrentModule().GetFolder<char>();
      // The path comes from the same instance and folder that the configuration receives; instance
      // 1 in <root>/bin gets <root>/bin/krb5.1.ini.
      parts.profile = std::make_shared<CKerberosProfile>(
          InstancePathsOf(parts.instance, parts.programFolder).kerberosIniFile);
      p.cfg = std::make_shared<CCfgImpl>(std::move(parts));
    }
    Step("REQUEST_DISPATCHER");
    p.dispatcher = std::make_unique<CRequestDispatcher>(*p.networkPublisher, *p.cfg, *p.ids);
    Step("REQUEST_HANDLERS");
    p.handlers = std::make_unique<RequestHandlerFactory>(*p.networkPublisher, *p.dispatcher, *p.ids);
    Step("PEERS");
    p.peers = std::make_unique<PeerFactory>(*p.io, *p.handlers);
    Step("PEER_CONFIG");
    p.peerConfig = std::make_unique<CPeerConfig>(*p.cfg);
    Step("SERVER_CONNECTION");
    p.connection = std::make_shared<ConnectionToServer>(*p.io, *p.peerConfig, *p.networkPublisher, *p.peers, *p.ids);
    Step("ASYNC_CALLS");
    p.calls = std::make_unique<AsyncCallFactory>(*p.io, *p.networkPublisher, *p.ids);
    Step("USER_AUTH_SERVICE");
    authsvc::UserAuthServiceParts user;
    user.settings = p.cfg.get();
    // Each call makes a new caller on the shared factory. The raw pointer holds because calls is
    // declared before both services that use it and so outlives them.
    user.serverCallers = [calls = p.calls.get()] { return std::make_unique<authsvc::CAsyncServerCaller>(*calls); };
    user.io = p.io;
    user.publisher = p.networkPublisher.get();
    p.userAuth = std::make_unique<authsvc::UserAuthService>(user);
    Step("COMPUTER_AUTH_SERVICE");
    authsvc::ComputerAccountParts computer;
    computer.io = p.io;
    computer.settings = p.cfg.get();
    // Still filled at this point because user was passed above as a copyable value and not moved
    // from.
    computer.serverCallers = user.serverCallers;
    computer.publisher = p.networkPublisher.get();
    p.computerAuth = std::make_unique<authsvc::ComputerAuthService>(std::move(computer));
    Step("CONFIG_NOTIFICATION");
    Step("REGISTRY_WATCHDOG");
    // The weak reference lets a change that is still queued during shutdown pass without effect
    // once the configuration is gone.
    p.watchdog = std::make_unique<CRegistryWatchdog>(p.io->IoService(), kSharedKey,
                                                     [weak = std::weak_ptr<CCfgImpl>(p.cfg)] {
                                                       if (auto cfg = weak.lock()) cfg->ReadSettings();
                                                     });
    Step("DRIVER_PUBLISHER");
    p.driverPublisher = std::make_unique<CPublisher>();
    Step("DRIVER_NOTIFICATION");
    p.driverNotification = std::make_unique<DriverNotification>(*p.io, *p.driverPublisher, *p.networkPublisher);
    p.subscriptions = std::make_unique<CDriverSubscriptions>(*p.driverPublisher,
                                                              [cfg = p.cfg.get()] { return cfg->Stopped(); });
    Step("SERVICE_STATE");
    Step("RPC_SERVERS");
    p.rpc = std::make_unique<authsvc::AuthsvcRpcServers>(
        m_instance, authsvc::AuthsvcRpcParts{p.userAuth.get(), p.subscriptions.get(), p.cfg.get()});
  } catch (const std::exception& e) {
    // A failure to report the error is only logged, so that the original exception is the one
    // rethrown below.
    try {
      ReportError(ob::GetExceptionText(e));
    } catch (const std::exception& report) {
      authsvc::TraceException("** [INIT] [REPORT_ERROR]", report);
    }
    authsvc::TraceException("** [INIT]", e);
    throw;
  }
}

void CAuthsvcSrvcImpl::DoMain() {
  ob_log::Write(ob_log::VERBOSE_LEVEL, "=> [DO_MAIN]");
  ob_log::CScopeTrace scope(ob_log::VERBOSE_LEVEL, "<= [DO_MAIN]");
  Parts& p = *m_parts;
  try {
    // Both subscribe before the connection runs, so neither can miss a message it publishes.
    p.networkPublisher->Subscribe(p.cfg.get());
    p.networkPublisher->Subscribe(p.computerAuth.get());
    p.connection->Run();
    {
      ob_log::Write(ob_log::VERBOSE_LEVEL, "=> [STARTUP_NOTIFY]");
      ob_log::CScopeTrace notify(ob_log::VERBOSE_LEVEL, "<= [STARTUP_NOTIFY]");
      CRegistryKey shared(kSharedKey, HKEY_LOCAL_MACHINE, KEY_WRITE, false);
      // Milliseconds since the system started, not a time of day; the 32-bit value wraps after
      // about 49.7 days.
      if (!shared.SetValue(std::string("AuthsvcStartTime"), static_cast<DWORD>(GetTickCount()))) {
        ob::ThrowError(GetLastError(), "cannot write AuthsvcStartTime", OB_WHERE);
      }
      WriteRunning(*p.cfg, 1);
    }
    // Started last, when the subscriptions and registry values are in place. If an earlier step
    // throws, running stays false and DoStop has no thread to join.
    p.io->Start();
    {
      std::lock_guard lock(m_stopMutex);
      p.running = true;
    }
  } catch (const std::exception& e) {
    authsvc::TraceException("** [DO_MAIN]", e);
    throw;  // the service is reported stopped, not running
  }
  std::unique_lock lock(m_stopMutex);
  // The condition covers a stop that came before this wait as well as a wakeup without cause.
  m_stopSignal.wait(lock, [this] { return m_stop; });
}

void CAuthsvcSrvcImpl::DoStop() {
  ob_log::Write(ob_log::VERBOSE_LEVEL, "=> [DO_STOP]");
  ob_log::CScopeTrace scope(ob_log::VERBOSE_LEVEL, "<= [DO_STOP]");
  if (m_parts) {
    Parts& p = *m_parts;
    // Goes first, because "Running" is written below the watched key and would otherwise set off
    // another reading of the settings.
    p.watchdog.reset();
    try {
      if (p.cfg) WriteRunning(*p.cfg, 0);
    } catch (const std::exception& e) {
      authsvc::TraceException("** [DO_STOP] [SERVICE_STATE]", e);
    }
    if (p.userAuth) p.userAuth->StopIoServices();
    if (p.driverNotification) p.driverNotification->Cancel();
    bool running = false;
    {
      std::lock_guard lock(m_stopMutex);
      running = p.running;
    }
    if (running) {
      std::promise<void> done;
      // The farewell messages are published on the io thread, one after another: each of the two
      // subscribers is sent its stop before it is unsubscribed, and the stop for the server peer
      // comes last. As unsigned values the ids -3 and -2 are 0xFFFFFFFD and 0xFFFFFFFE.
      boost::asio::post(p.io->IoService(), [&p, &done] {
        p.driverPublisher->Publish(std::make_shared<StopMessage>(nullptr));
        p.networkPublisher->Publish(
            std::make_shared<StopMessage>(std::make_shared<CNumericId>(static_cast<std::uint32_t>(-3), 0xFFFFFFFFu)));
        p.networkPublisher->Unsubscribe(p.cfg.get());
        p.networkPublisher->Publish(
            std::make_shared<StopMessage>(std::make_shared<CNumericId>(static_cast<std::uint32_t>(-2), 0xFFFFFFFFu)));
        p.networkPublisher->Unsubscribe(p.computerAuth.get());
        p.networkPublisher->Publish(std::make_shared<authsvc::DisconnectEvent>());
        p.networkPublisher->Publish(std::make_shared<StopMessage>(p.ids->ServerPeerId()));
        // Runs after what the stop routine queued.
        boost::asio::post(p.io->IoService(), [&done] { done.set_value(); });
      });
      done.get_future().wait_for(std::chrono::seconds(30));
      {
        ob_log::Write(ob_log::VERBOSE_LEVEL, "=> [WORKING_THREAD] [JOIN]");
        ob_log::CScopeTrace join(ob_log::VERBOSE_LEVEL, "<= [WORKING_THREAD] [JOIN]");
        p.io->Stop(true);
      }
    }
    // Released only after the join, when no handler on the io thread can still be using it.
    p.connection.reset();
    if (running) {
      // What the release queued (the connection's close, its peer's end) runs
      // now, while the parts it reaches still exist.
      p.io->IoService().restart();
      // A stopped io context runs nothing until it is restarted. poll then runs what is ready on
      // this thread and returns without waiting for more.
      p.io->IoService().poll();
    }
    {
      ob_log::Write(ob_log::VERBOSE_LEVEL, "=> [STOP_RPC_SERVICES]");
      ob_log::CScopeTrace rpc(ob_log::VERBOSE_LEVEL, "<= [STOP_RPC_SERVICES]");
      if (p.rpc) p.rpc->Stop();
    }
  }
  std::lock_guard lock(m_stopMutex);
  // Set last, and also when Init never made the parts, so DoMain returns only after the shutdown
  // above is through.
  m_stop = true;
  m_stopSignal.notify_all();
}

}  // namespace authsvc_host
