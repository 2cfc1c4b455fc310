// CSubscriberImpl: the client's subscription to the packet-signing driver's
// events through one running authentication service instance, and its watch of
// the instances' registrations (HKLM "SOFTWARE\Orbeline\Kelvo\authsvc\").
//
// Its thread hands the application the list of registered instances whenever it
// changes, selects one running instance and keeps a subscription call open to
// it on a worker (ClientAuthenticationRpc procedure 1, which blocks while the
// subscription lasts), and selects again when that instance stops running.
//
// Behaviour kept safe:
// - the instance it leaves is unsubscribed (procedure 2) before the next one is
//   subscribed, and so is the selected one when the subscriber stops;
// - each worker has its own end token: only the current worker's end clears the
//   selection; a late worker's end is ignored;
// - a subscription that fails is tried again after a delay (Hooks::retry);
// - workers own what they touch (their token and the wake-up event are shared),
//   and Stop joins every worker whose call the service has ended; one whose call
//   is still open after the bound is let go, still owning its state.
// One subscriber per logon session: the named stop event makes a second Run in
// the same session start nothing.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "ctrl/authsvc-instance.h"
#include "platform/base/types.h"

namespace ctrl {

inline constexpr const wchar_t* kSubscriberStopEventName = L"{F16D6258-3271-4F52-90AF-BE395EC00FAA}";

class CSubscriberImpl {
 public:
  using Instances = std::vector<authsvc::ProxyInstance>;
  struct Hooks {
    std::function<Instances()> enumerate = authsvc::EnumInstances;
    // Blocks while the subscription lasts; throws when it cannot be made.
    std::function<void(const std::string& instance)> subscribe;
    std::function<void(const std::string& instance)> unsubscribe;
    std::chrono::milliseconds retry{std::chrono::seconds(10)};
    // The longest Stop waits for a worker's call to end after unsubscribing.
    std::chrono::milliseconds endBound{std::chrono::seconds(5)};
  };

  // Hooks with the service's procedures 1 and 2 for this process.
  static Hooks ServiceHooks();

  explicit CSubscriberImpl(Hooks hooks = ServiceHooks());
  ~CSubscriberImpl();
  CSubscriberImpl(const CSubscriberImpl&) = delete;
  CSubscriberImpl& operator=(const CSubscriberImpl&) = delete;

  // Starts the thread; false (nothing started) when another subscriber of the
  // logon session runs. The callback runs on the subscriber thread with every
  // new instance list.
  bool Run(std::function<void(const Instances&)> callback);
  void Stop();

  // The selected instance (tests look); empty when none.
  std::string Selected() const;

 private:
  struct Worker;
  struct Wake;
  void ThreadProc();
  void StartWorker(const std::string& name);
  void LeaveWorker(bool unsubscribe);
  void SetSelected(const std::string& name);

  Hooks m_hooks;
  std::function<void(const Instances&)> m_callback;
  HANDLE m_stopEvent = nullptr;
  HANDLE m_registryEvent = nullptr;
  std::shared_ptr<Wake> m_wake;
  std::thread m_thread;
  mutable std::mutex m_lock;
  std::string m_selected;
  // The current worker, and those left still running after their instance was
  // unsubscribed.
  std::shared_ptr<Worker> m_current;
  std::vector<std::shared_ptr<Worker>> m_left;
};

// Two lists agree in length and in all five fields of every record.
bool SameInstances(const CSubscriberImpl::Instances& a, const CSubscriberImpl::Instances& b);

}  // namespace ctrl
