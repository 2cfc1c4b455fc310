/*
 * Runs a loop of passes driven by one platform event. Start makes the first pass; a pass that
 * succeeds asks for the next route change and waits on the event, whose handler resets it and
 * makes the next pass. A pass that throws arms the retry timer instead. Kick and the destructor
 * both cancel the platform's request, but the destructor ends the wait first, so that signal
 * starts no pass.
 */
#include "authsvc/host/route-notifier.h"

#include <arpa/inet.h>

#include <atomic>
#include <cstring>

#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>

#include "authsvc/host/driver-calls.h"
#include "authsvc/host/object-wait.h"
#include "authsvc/trace.h"
#include "commonlib/error.h"
#include "commonlib/log/logger.h"
#include "platform/base/errors.h"
#include "platform/kernel/kernel.h"
#include "platform/net/iphlp-routes.h"

namespace authsvc_host {

namespace {

std::string Dotted(std::uint32_t hostOrder) {
  return std::to_string(hostOrder >> 24) + "." + std::to_string((hostOrder >> 16) & 0xFF) + "." +
         std::to_string((hostOrder >> 8) & 0xFF) + "." + std::to_string(hostOrder & 0xFF);
}

}  // namespace

// Shared so that the handlers can hold weak references: one that runs after the notifier is gone
// finds nothing and returns.
struct CRouteChangeNotifier::Impl : std::enable_shared_from_this<Impl> {
  Impl(IoServiceProvider& io, std::function<std::uint32_t()> gateway, std::chrono::milliseconds retryDelay)
      : io(io), gateway(std::move(gateway)), retryDelay(retryDelay), retry(io.IoService()) {}

  void Pass() {
    // Catches a handler that was already queued when the destructor set the flag.
    if (stopped) return;
    ob_log::CTextTrace trace("[NOTIFY_ROUTE_CHANGE]");
    try {
      const std::uint32_t server = gateway();
      MIB_IPFORWARDROW best{};
      if (const DWORD code = GetBestRoute(htonl(server), 0, &best); code != 0) {
        ob::ThrowCode(code, OB_WHERE);
      }
      const std::uint32_t nextHop = ntohl(best.dwForwardNextHop);
      ob_log::Print(ob_log::INFO_LEVEL, "** [NOTIFY_ROUTE_CHANGE] [FORWARD_TYPE: %d]",
                    static_cast<int>(best.dwForwardType));
      ob_log::Print(ob_log::INFO_LEVEL, "** [NOTIFY_ROUTE_CHANGE] [FORWARD_NEXT_HOP: %s]", Dotted(nextHop).c_str());
      DrvProxyMacRecord record{};
      record.serverAddress = server;
      record.gatewayAddress = best.dwForwardType == MIB_IPROUTE_TYPE_DIRECT ? 0 : nextHop;
      // In: the size of the buffer; out: the number of bytes SendARP wrote.
      ULONG length = sizeof(record.mac);
      const std::uint32_t target = record.gatewayAddress == 0 ? server : record.gatewayAddress;
      if (const DWORD code = SendARP(htonl(target), 0, record.mac, &length); code != 0) {
        ob::ThrowCode(code, OB_WHERE);
      }
      CallDriver("SetProxyMAC", record);
      HANDLE handle = nullptr;
      // ERROR_IO_PENDING is the success code of an asynchronous request, so even 0 is treated as a
      // failure here.
      if (const DWORD code = NotifyRouteChange(&handle, &overlapped); code != ERROR_IO_PENDING) {
        ob::ThrowCode(code, OB_WHERE);
      }
      ob_log::Print(ob_log::DEBUG_LEVEL, "** [NOTIFY_ROUTE_CHANGE] [WAITING]");
      wait->AsyncWait([weak = weak_from_this()](const boost::system::error_code& error) {
        auto self = weak.lock();
        if (!self) return;
        if (error) {
          // Cancelled (the watcher ends): no further pass.
          ob_log::Print(ob_log::INFO_LEVEL, "** [NOTIFY_ROUTE_CHANGE] [CODE: 0x%x] %s",
                        static_cast<unsigned>(error.value()), error.message().c_str());
          return;
        }
        // The event is manual-reset and stays signalled until this call. The reset must come
        // before Pass: left out, the next wait would complete at once; done afterwards, it could
        // wipe out the new request's signal.
        ResetEvent(self->wait->Handle());
        self->Pass();
      });
    } catch (const std::exception& e) {
      authsvc::TraceException("** [NOTIFY_ROUTE_CHANGE]", e);
      // Watching goes on: the pass is tried again after a delay.
      retry.expires_after(retryDelay);
      retry.async_wait([weak = weak_from_this()](const boost::system::error_code& error) {
        auto self = weak.lock();
        // A cancelled timer arrives with an error and makes no pass.
        if (!error && self) self->Pass();
      });
    }
  }

  IoServiceProvider& io;
  std::function<std::uint32_t()> gateway;
  std::chrono::milliseconds retryDelay;
  boost::asio::steady_timer retry;
  std::unique_ptr<CObjectWait> wait;  // the route-change event
  // The platform uses this structure while a request is pending, so it must keep its address until
  // the request has ended.
  OVERLAPPED overlapped{};
  std::atomic<bool> stopped{false};
};

CRouteChangeNotifier::CRouteChangeNotifier(IoServiceProvider& io, std::function<std::uint32_t()> gateway,
                                           std::chrono::milliseconds retryDelay)
    : m_impl(std::make_shared<Impl>(io, std::move(gateway), retryDelay)) {
  HANDLE changed = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  if (!changed) {
    ob::ThrowCode(GetLastError(), OB_WHERE);
  }
  m_impl->wait = std::make_unique<CObjectWait>(io.IoService(), changed);
  // The wait owns the handle and closes it; the structure just borrows it.
  m_impl->overlapped.hEvent = changed;
}

CRouteChangeNotifier::~CRouteChangeNotifier() {
  m_impl->stopped = true;
  m_impl->retry.cancel();
  try {
    m_impl->wait->Cancel();
  } catch (const std::exception& e) {
    authsvc::TraceException("** [NOTIFY_ROUTE_CHANGE]", e);
  }
  // A pending request signals the event once more when it is cancelled.
  if (CancelIPChangeNotify(&m_impl->overlapped)) WaitForSingleObject(m_impl->wait->Handle(), 5000);
}

void CRouteChangeNotifier::Start() { m_impl->Pass(); }

// The cancelled request signals the event, which the wait reports without error, just like a real
// change. After a failed pass with no request pending, the retry timer brings the next one.
void CRouteChangeNotifier::Kick() { CancelIPChangeNotify(&m_impl->overlapped); }

}  // namespace authsvc_host
