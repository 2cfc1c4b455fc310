/*
 * One thread holds the control flow: it waits on the stop event, the shared wake-up event and the
 * registry event, and after each wake-up other than stop it reads the instance list again and
 * compares it with the last one. Subscribing blocks, so it happens on a worker thread that reports
 * back through its shared state and the wake-up event. A worker moves from m_current to m_left and
 * is joined once its call has ended, or detached when the final wait runs out. m_lock guards
 * m_current, m_left and m_selected, because Selected may be called from other threads.
 */
#include "ctrl/subscriber.h"

#include <algorithm>
#include <condition_variable>

#include "commonlib/error.h"
#include "commonlib/format.h"
#include "commonlib/log/logger.h"
#include "commonlib/registry.h"
#include "ctrl/clui.h"
#include "platform/base/errors.h"
#include "platform/kernel/kernel.h"
#include "platform/registry/registry.h"

namespace ctrl {

bool SameInstances(const CSubscriberImpl::Instances& a, const CSubscriberImpl::Instances& b) {
  // Order counts: the same records listed in another order are a change.
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](const auto& x, const auto& y) {
    return x.name == y.name && x.server == y.server && x.realms == y.realms && x.realm == y.realm &&
           x.running == y.running;
  });
}

namespace {
constexpr const wchar_t* kInstancesKey = L"SOFTWARE\\Orbeline\\Kelvo\\authsvc\\";
std::string Shown(const std::string& name) { return name.empty() ? "<not set>" : name; }
}  // namespace

// The wake-up a worker gives the subscriber thread when its call ends: shared, so
// that a worker that outlives the subscriber still sets a valid event.
struct CSubscriberImpl::Wake {
  // Auto-reset, so several ends before one wait merge into a single wake-up. The waiting thread
  // therefore looks at the worker's state and does not count signals.
  HANDLE event = ::CreateEventW(nullptr, FALSE, FALSE, nullptr);
  ~Wake() {
    if (event) ::CloseHandle(event);
  }
};

// One subscription call. The thread's own state is shared with it.
struct CSubscriberImpl::Worker {
  struct State {
    std::string name;
    std::mutex lock;
    std::condition_variable changed;
    bool ended = false;
    // Written together with ended under the lock, so it says something only once ended is true.
    bool failed = false;
  };
  std::shared_ptr<State> state = std::make_shared<State>();
  // Must be joined or detached through Finish before the Worker is destroyed, since destroying a
  // joinable std::thread terminates the process.
  std::thread thread;

  bool Ended() {
    std::lock_guard guard(state->lock);
    return state->ended;
  }
  bool Failed() {
    std::lock_guard guard(state->lock);
    return state->failed;
  }
  // Joins once its call has ended within the bound; otherwise lets it go.
  void Finish(std::chrono::milliseconds bound) {
    if (!thread.joinable()) return;
    std::unique_lock guard(state->lock);
    // The predicate is checked before waiting, so a call that ended earlier returns at once even
    // with a bound of 0.
    const bool ended = state->changed.wait_for(guard, bound, [&] { return state->ended; });
    guard.unlock();
    if (ended) {
      thread.join();
    } else {
      ob_log::Warning("The driver-message subscription of " + state->name + " did not end in time");
      thread.detach();
    }
  }
};

CSubscriberImpl::Hooks CSubscriberImpl::ServiceHooks() {
  // The enumeration, the 10 s retry delay and the 5 s end bound keep their defaults.
  Hooks hooks;
  hooks.subscribe = SubscribeToDriverMessages;
  hooks.unsubscribe = UnsubscribeFromDriverMessages;
  return hooks;
}

CSubscriberImpl::CSubscriberImpl(Hooks hooks)
    : m_hooks(std::move(hooks)),
      m_registryEvent(::CreateEventW(nullptr, FALSE, FALSE, nullptr)),
      m_wake(std::make_shared<Wake>()) {}

CSubscriberImpl::~CSubscriberImpl() {
  // The thread waits on the handles closed below, so it has to be joined first.
  Stop();
  if (m_stopEvent) ::CloseHandle(m_stopEvent);
  if (m_registryEvent) ::CloseHandle(m_registryEvent);
}

bool CSubscriberImpl::Run(std::function<void(const Instances&)> callback) {
  // m_stopEvent stays set after Stop, so one object starts its thread at most once.
  if (m_thread.joinable() || m_stopEvent) return false;
  m_callback = std::move(callback);
  // A name without a namespace prefix belongs to the logon session. It exists while any handle to
  // it is open, so Stop alone does not free it; the destructor does.
  m_stopEvent = ::CreateEventW(nullptr, FALSE, FALSE, kSubscriberStopEventName);
  if (!m_stopEvent) return false;
  // For an existing name CreateEventW still returns a valid handle, and just the last error tells
  // the two cases apart.
  if (::GetLastError() == ERROR_ALREADY_EXISTS) {
    ob_log::Info("Another driver-message subscriber runs in this logon session");
    return false;
  }
  m_thread = std::thread([this] {
    try {
      ThreadProc();
    } catch (const std::exception& e) {
      ob_log::ErrorFormat("Exception in: %1% while subscribing to driver messages [Description: %2%]",
                          ob::FormatWhere("Subscriber", "42", "CSubscriberImpl::Run"), ob::GetExceptionText(e));
    }
    // However the thread ended, no worker is left subscribed.
    try {
      LeaveWorker(true);
    } catch (const std::exception&) {
    }
    std::vector<std::shared_ptr<Worker>> left;
    {
      std::lock_guard guard(m_lock);
      left.swap(m_left);
    }
    // Done outside m_lock so that Selected is not blocked meanwhile. The bound applies to each
    // worker in turn: two calls that stay open at 5 s each hold Stop for about 10 s.
    for (auto& worker : left) worker->Finish(m_hooks.endBound);
  });
  return true;
}

void CSubscriberImpl::Stop() {
  // Also covers a Run that started nothing and a second Stop. Must not be called from the
  // callback, which runs on the thread being joined.
  if (!m_thread.joinable()) return;
  ::SetEvent(m_stopEvent);
  m_thread.join();
}

std::string CSubscriberImpl::Selected() const {
  std::lock_guard guard(m_lock);
  return m_selected;
}

void CSubscriberImpl::SetSelected(const std::string& name) {
  std::lock_guard guard(m_lock);
  m_selected = name;
}

void CSubscriberImpl::StartWorker(const std::string& name) {
  auto worker = std::make_shared<Worker>();
  worker->state->name = name;
  // Captures copies and not this, because a detached worker may still be running after the
  // subscriber is gone.
  worker->thread = std::thread([state = worker->state, wake = m_wake, subscribe = m_hooks.subscribe] {
    bool failed = false;
    try {
      const ob_log::CTextTrace trace(ob_str::Format("[SUBSCRIBE_TO_DRIVER_MESSAGES] [INSTANCE: %s]", state->name));
      subscribe(state->name);
    } catch (const std::exception& e) {
      failed = true;
      ob_log::ErrorFormat("Exception in: %1% while subscribing to driver messages [Description: %2%]",
                          ob::FormatWhere("Subscriber", "115", "CSubscriberImpl::ThreadProc"),
                          ob::GetExceptionText(e));
    }
    {
      std::lock_guard guard(state->lock);
      state->ended = true;
      state->failed = failed;
      state->changed.notify_all();
    }
    ::SetEvent(wake->event);
  });
  // A call that ends before this assignment is not lost: the event stays signalled until the
  // subscriber thread, which is running this method, waits again.
  std::lock_guard guard(m_lock);
  m_current = std::move(worker);
}

// The current worker leaves: its instance is unsubscribed while its call is
// open; it is joined once ended, or kept aside until it is.
void CSubscriberImpl::LeaveWorker(bool unsubscribe) {
  std::shared_ptr<Worker> worker;
  {
    std::lock_guard guard(m_lock);
    worker = std::move(m_current);
    m_current.reset();
  }
  if (worker) {
    // A call that has already failed or been ended by the service has nothing left to unsubscribe.
    if (unsubscribe && !worker->Ended()) {
      const ob_log::CTextTrace trace(
          ob_str::Format("[UNSUBSCRIBE_TO_DRIVER_MESSAGES] [INSTANCE: %s]", worker->state->name));
      try {
        m_hooks.unsubscribe(worker->state->name);
      } catch (const std::exception& e) {
        ob_log::ErrorFormat("Exception in: CSubscriberImpl while unsubscribing from driver messages [Description: %1%]",
                            ob::GetExceptionText(e));
      }
    }
    std::lock_guard guard(m_lock);
    // Reached even when unsubscribing threw, so the worker is still joined or detached later.
    m_left.push_back(std::move(worker));
  }
  // Workers whose calls have ended are joined now.
  std::vector<std::shared_ptr<Worker>> ended;
  {
    std::lock_guard guard(m_lock);
    for (auto it = m_left.begin(); it != m_left.end();) {
      if ((*it)->Ended()) {
        ended.push_back(*it);
        it = m_left.erase(it);
      } else {
        ++it;
      }
    }
  }
  // These have ended, so the zero bound leads to a join, not a detach.
  for (auto& w : ended) w->Finish(std::chrono::milliseconds(0));
}

void CSubscriberImpl::ThreadProc() {
  const ob_log::CTextTrace scope("[SUBSCRIBER]");
  const CRegistryKey key(kInstancesKey, HKEY_LOCAL_MACHINE, KEY_NOTIFY | KEY_WOW64_32KEY, false);
  // Armed before the first enumeration, so a change made between the two still signals the event.
  key.NotifyChangeKeyValue(true, REG_NOTIFY_CHANGE_LAST_SET, m_registryEvent, true);
  Instances known;
  // The thread's working copy; SetSelected publishes it for Selected.
  std::string selected;
  bool retryPending = false;
  std::chrono::steady_clock::time_point retryAt;
  for (;;) {
    const Instances current = m_hooks.enumerate();
    // known starts empty, so an empty first list gives no callback.
    if (!SameInstances(current, known)) {
      known = current;
      if (m_callback) m_callback(known);
      std::vector<std::string> running;
      for (const auto& instance : known)
        if (instance.running) running.push_back(instance.name);
      const std::string previous = selected;
      if (running.empty()) {
        // A selection that still runs is kept. With 1 and 2 running and 2 selected, 2 stays; when
        // 2 stops, the first running one, 1, is taken.
        selected.clear();
      } else if (selected.empty() || std::find(running.begin(), running.end(), selected) == running.end()) {
        selected = running.front();
      }
      if (selected != previous) {
        ob_log::Print(ob_log::DEBUG_LEVEL, "** [SUBSCRIBER] [SELECTED_INSTANCE_CHANGED] %s => %s",
                      Shown(previous).c_str(), Shown(selected).c_str());
        LeaveWorker(true);
        // A pending retry belonged to the instance just left.
        retryPending = false;
        SetSelected(selected);
        if (!selected.empty()) StartWorker(selected);
      }
    }
    DWORD timeout = INFINITE;
    if (retryPending) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(retryAt - std::chrono::steady_clock::now());
      // retryAt is a fixed deadline, so other wake-ups do not prolong the delay: a registry change
      // 4 s into 10 s leaves 6 s. A deadline already past is clamped to 0, as a negative count
      // cast to DWORD would become a very long wait.
      timeout = static_cast<DWORD>(std::max<std::int64_t>(0, left.count()));
    }
    const HANDLE handles[3] = {m_stopEvent, m_wake->event, m_registryEvent};
    const DWORD result = ::WaitForMultipleObjects(3, handles, FALSE, timeout);
    if (result == WAIT_OBJECT_0) break;
    if (result == WAIT_OBJECT_0 + 1) {
      std::shared_ptr<Worker> worker;
      {
        std::lock_guard guard(m_lock);
        worker = m_current;
      }
      // Only the current worker's end counts; earlier ones were left already.
      if (worker && worker->Ended()) {
        if (worker->Failed()) {
          // The failed worker stays current and the instance stays selected until the retry
          // replaces it.
          retryPending = true;
          retryAt = std::chrono::steady_clock::now() + m_hooks.retry;
        } else {
          // The service ended the subscription: nothing is selected until the
          // registrations change.
          LeaveWorker(false);
          ob_log::Print(ob_log::DEBUG_LEVEL, "** [SUBSCRIBER] [SELECTED_INSTANCE_CHANGED] %s => %s",
                        Shown(selected).c_str(), Shown("").c_str());
          selected.clear();
          SetSelected(selected);
        }
      }
    } else if (result == WAIT_OBJECT_0 + 2) {
      // A notification fires once, so it is armed again before the loop enumerates.
      key.NotifyChangeKeyValue(true, REG_NOTIFY_CHANGE_LAST_SET, m_registryEvent, true);
    } else if (result == WAIT_TIMEOUT && retryPending) {
      retryPending = false;
      if (!selected.empty()) {
        ob_log::Info("Subscribing to driver messages again: " + selected);
        LeaveWorker(false);
        StartWorker(selected);
      }
    } else if (result == WAIT_FAILED) {
      ob::ThrowError(::GetLastError(), "Waiting for the subscriber's events failed", OB_WHERE);
    }
  }
}

}  // namespace ctrl
