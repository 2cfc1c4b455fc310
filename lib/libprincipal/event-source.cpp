/*
 * Guards the observer set and each delivery with one recursive lock, so Unregister waits for an
 * event being delivered on another thread before it takes the observer out.
 */
#include "libprincipal/event-source.h"

CEventSource::~CEventSource() {
  std::lock_guard<std::recursive_mutex> guard(m_lock);
  m_observers.clear();
}

void CEventSource::Register(IObserver* observer) {
  std::lock_guard<std::recursive_mutex> guard(m_lock);
  m_observers.insert(observer);
  observer->HandleEvent();
}

void CEventSource::Unregister(IObserver* observer) {
  std::lock_guard<std::recursive_mutex> guard(m_lock);
  m_observers.erase(observer);
}

void CEventSource::RaiseEvent() {
  std::lock_guard<std::recursive_mutex> guard(m_lock);
  for (IObserver* observer : m_observers) observer->HandleEvent();
}
