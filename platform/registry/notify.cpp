#include "platform/registry/notify.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <list>
#include <map>
#include <mutex>
#include <thread>

#include "platform/base/errors.h"
#include "platform/kernel/kernel.h"
#include "platform/kernel/object.h"
#include "platform/registry/registry.h"

namespace platform::registry {
namespace {

// How often the watcher looks at the stores even without an inotify event, so a
// lost event delays a notification instead of losing it.
constexpr int kRescanMs = 1000;

struct CRegistration {
  CRegistration() = default;
  CRegistration(const CRegistration&) = delete;
  CRegistration& operator=(const CRegistration&) = delete;
  // While armed, the registration keeps its process counted among the store's
  // watchers, so the writers of every process signal it.
  ~CRegistration() {
    if (watching) store->Unwatch();
  }

  std::shared_ptr<Store> store;
  bool watching = false;
  std::string path;  // folded path of the watched key
  std::uintptr_t handle = 0;
  bool subtree = false;
  DWORD filter = 0;
  // Referenced at arming, so the caller closing its handle early cannot make the
  // watcher set another object that reused the handle value.
  std::shared_ptr<kernel::CEventObject> event;
  bool asynchronous = true;
  std::int64_t since = 0;
  bool fired = false;
};

bool Matches(const CRegistration& r, const Change& c) {
  if ((r.filter & c.filter) == 0) return false;
  if (c.path == r.path) return true;
  if (!r.subtree) return false;
  if (r.path.empty()) return true;
  const std::string prefix = r.path + std::string("\0\\", 2);
  return c.path.compare(0, prefix.size(), prefix) == 0;
}

// One watcher thread per process, started with the first notification. It is
// never stopped: the process's registrations live as long as their handles.
class CWatcher {
 public:
  CWatcher() {
    m_inotify = ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
    m_wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    std::thread([this] { Run(); }).detach();
  }

  LSTATUS Arm(const std::shared_ptr<Store>& store, KeyId key, std::uintptr_t handle, bool subtree, DWORD filter,
              HANDLE event, bool asynchronous) {
    auto reg = std::make_shared<CRegistration>();
    if (asynchronous) {
      ACCESS_MASK access = 0;
      reg->event = kernel::ReferenceObjectAs<kernel::CEventObject>(event, &access);
      if (!reg->event) return ERROR_INVALID_HANDLE;
      if ((access & EVENT_MODIFY_STATE) == 0) return ERROR_ACCESS_DENIED;
    }
    reg->store = store;
    reg->handle = handle;
    reg->subtree = subtree;
    reg->filter = filter & (REG_NOTIFY_CHANGE_NAME | REG_NOTIFY_CHANGE_ATTRIBUTES | REG_NOTIFY_CHANGE_LAST_SET |
                            REG_NOTIFY_CHANGE_SECURITY);
    reg->asynchronous = asynchronous;
    if (LSTATUS e = store->KeyPath(key, &reg->path); e != ERROR_SUCCESS) return e;
    // Watch the signal file, and be counted as a watcher, before reading the
    // starting point, so no write that commits after that point can go unseen.
    if (m_inotify >= 0) ::inotify_add_watch(m_inotify, store->NotifyFile().c_str(), IN_MODIFY);
    if (LSTATUS e = store->Watch(); e != ERROR_SUCCESS) return e;
    reg->watching = true;
    if (LSTATUS e = store->LastChange(&reg->since); e != ERROR_SUCCESS) return e;
    std::unique_lock guard(m_lock);
    m_registrations.push_back(reg);
    guard.unlock();
    Wake();
    if (asynchronous) return ERROR_SUCCESS;
    guard.lock();
    m_fired.wait(guard, [&] { return reg->fired; });
    return ERROR_SUCCESS;
  }

  void Release(std::uintptr_t handle) {
    std::vector<std::shared_ptr<CRegistration>> released;
    {
      std::lock_guard guard(m_lock);
      for (auto it = m_registrations.begin(); it != m_registrations.end();) {
        if ((*it)->handle == handle) {
          released.push_back(*it);
          it = m_registrations.erase(it);
        } else {
          ++it;
        }
      }
    }
    Fire(released);
  }

 private:
  void Wake() {
    const std::uint64_t one = 1;
    [[maybe_unused]] auto n = ::write(m_wake, &one, sizeof one);
  }

  void Fire(const std::vector<std::shared_ptr<CRegistration>>& regs) {
    if (regs.empty()) return;
    {
      std::lock_guard guard(m_lock);
      for (const auto& r : regs) r->fired = true;
    }
    m_fired.notify_all();
    for (const auto& r : regs) {
      if (r->event) r->event->Set();
    }
  }

  void Run() {
    for (;;) {
      pollfd fds[2] = {{m_inotify, POLLIN, 0}, {m_wake, POLLIN, 0}};
      ::poll(fds, m_inotify >= 0 ? 2 : 1, kRescanMs);
      char buffer[4096];
      if (m_inotify >= 0) {
        while (::read(m_inotify, buffer, sizeof buffer) > 0) {
        }
      }
      std::uint64_t count = 0;
      [[maybe_unused]] auto n = ::read(m_wake, &count, sizeof count);
      Scan();
    }
  }

  void Scan() {
    std::map<Store*, std::vector<std::shared_ptr<CRegistration>>> byStore;
    {
      std::lock_guard guard(m_lock);
      for (const auto& r : m_registrations) byStore[r->store.get()].push_back(r);
    }
    std::vector<std::shared_ptr<CRegistration>> due;
    for (auto& [store, regs] : byStore) {
      std::int64_t since = regs.front()->since;
      for (const auto& r : regs) since = std::min(since, r->since);
      std::vector<Change> changes;
      std::int64_t pruned = 0;
      if (store->ChangesSince(since, &changes, &pruned) != ERROR_SUCCESS) continue;
      for (const auto& r : regs) {
        // Changes pruned before this watcher saw them may have matched.
        bool hit = pruned > r->since;
        for (const auto& c : changes) {
          if (c.seq > r->since && Matches(*r, c)) hit = true;
        }
        if (hit) due.push_back(r);
        else if (!changes.empty()) r->since = std::max(r->since, changes.back().seq);
      }
    }
    {
      std::lock_guard guard(m_lock);
      for (auto it = m_registrations.begin(); it != m_registrations.end();) {
        if (std::find(due.begin(), due.end(), *it) != due.end()) it = m_registrations.erase(it);
        else ++it;
      }
    }
    Fire(due);
  }

  int m_inotify = -1;
  int m_wake = -1;
  std::mutex m_lock;
  std::condition_variable m_fired;
  std::list<std::shared_ptr<CRegistration>> m_registrations;
};

std::atomic<CWatcher*> g_watcher{nullptr};

CWatcher& Watcher() {
  static CWatcher* watcher = [] {
    auto* w = new CWatcher();
    g_watcher.store(w);
    return w;
  }();
  return *watcher;
}

}  // namespace

LSTATUS ArmNotification(const std::shared_ptr<Store>& store, KeyId key, std::uintptr_t handle, bool subtree,
                        DWORD filter, HANDLE event, bool asynchronous) {
  return Watcher().Arm(store, key, handle, subtree, filter, event, asynchronous);
}

void ReleaseNotifications(std::uintptr_t handle) {
  if (CWatcher* watcher = g_watcher.load()) watcher->Release(handle);
}

}  // namespace platform::registry
