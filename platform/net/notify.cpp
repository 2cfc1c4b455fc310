// Route-change notification: each pending request has a netlink socket
// subscribed to the IPv4 route group, opened in the caller's network namespace,
// and a thread of the layer that waits on it and on the request's cancel
// descriptor and then signals the caller's event, once.
#include <linux/rtnetlink.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <map>
#include <memory>
#include <mutex>
#include <thread>

#include "platform/base/errors.h"
#include "platform/net/iphlp-routes.h"
#include "platform/net/netlink.h"

namespace {

struct CPending {
  std::unique_ptr<platform::net::CNetlink> link;
  int cancel = -1;
  HANDLE event = nullptr;
  ~CPending() {
    if (cancel >= 0) ::close(cancel);
  }
};

std::mutex g_lock;
std::map<LPOVERLAPPED, std::shared_ptr<CPending>> g_pending;

void Wait(LPOVERLAPPED key, std::shared_ptr<CPending> pending) {
  pollfd fds[2] = {{pending->link->Fd(), POLLIN, 0}, {pending->cancel, POLLIN, 0}};
  for (;;) {
    const int n = ::poll(fds, 2, -1);
    if (n < 0 && errno == EINTR) continue;
    break;
  }
  {
    std::lock_guard lock(g_lock);
    auto it = g_pending.find(key);
    if (it != g_pending.end() && it->second == pending) g_pending.erase(it);
  }
  SetEvent(pending->event);
}

}  // namespace

DWORD NotifyRouteChange(PHANDLE handle, LPOVERLAPPED overlapped) {
  if (handle) *handle = nullptr;
  if (!overlapped) return ERROR_NOT_SUPPORTED;
  if (!overlapped->hEvent) return ERROR_INVALID_PARAMETER;
  auto pending = std::make_shared<CPending>();
  pending->link = std::make_unique<platform::net::CNetlink>(RTMGRP_IPV4_ROUTE);
  if (!pending->link->IsOpen()) return ERROR_ACCESS_DENIED;
  pending->cancel = ::eventfd(0, EFD_CLOEXEC);
  if (pending->cancel < 0) return ERROR_NOT_ENOUGH_MEMORY;
  pending->event = overlapped->hEvent;
  {
    std::lock_guard lock(g_lock);
    if (g_pending.count(overlapped)) return ERROR_INVALID_PARAMETER;
    g_pending[overlapped] = pending;
  }
  std::thread(Wait, overlapped, pending).detach();
  return ERROR_IO_PENDING;
}

BOOL CancelIPChangeNotify(LPOVERLAPPED notifyOverlapped) {
  std::shared_ptr<CPending> pending;
  {
    std::lock_guard lock(g_lock);
    auto it = g_pending.find(notifyOverlapped);
    if (it == g_pending.end()) {
      SetLastError(ERROR_NOT_FOUND);
      return FALSE;
    }
    pending = it->second;
  }
  const std::uint64_t one = 1;
  (void)::write(pending->cancel, &one, sizeof(one));
  return TRUE;
}
