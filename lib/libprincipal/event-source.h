// The observer chain of the token code: a source keeps a set of observers and
// calls each one's HandleEvent when something changed; an event carries no data,
// observers pull the new state themselves.
//
// Events are delivered on the thread that raises them, with the source's lock
// held; the lock is recursive, so an observer may call back into the source that
// notifies it. Register calls the new observer once at once. Sources hold raw
// pointers: an observer unregisters itself before it goes; after Unregister
// returns it gets no further call.
//
// Lock order of a chain: a source's lock is taken before the locks of the sources
// that observe it (provider, then factory, then list). State a source shares with
// other threads (a provider's media) is kept under a lock of its own that is held
// for no call out, so that two sources raising events on two threads meet only at
// the first source they share.
#pragma once

#include <mutex>
#include <set>

class IObserver {
 public:
  virtual ~IObserver() = default;
  virtual void HandleEvent() = 0;
};

class CEventSource {
 public:
  CEventSource() = default;
  virtual ~CEventSource();
  CEventSource(const CEventSource&) = delete;
  CEventSource& operator=(const CEventSource&) = delete;

  void Register(IObserver* observer);
  void Unregister(IObserver* observer);
  // Every observer's HandleEvent, in ascending pointer order.
  void RaiseEvent();

 protected:
  std::recursive_mutex m_lock;
  std::set<IObserver*> m_observers;
};
