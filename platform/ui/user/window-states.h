// The state a control keeps per window, found by the window's handle: one map per
// control kind, shared by the standard controls and the common controls.
//
// A record is made at first use and dropped at WM_NCDESTROY. It is destroyed under
// the map's lock, so no other thread can look it up half gone. Windows can also go
// without WM_NCDESTROY reaching the control's procedure (a thread that ends drops
// its windows silently, a subclass may swallow the message): records of windows
// that are gone are swept as the map grows, so none outlives its window for long.
// A record is used by its window's thread only; the lock guards the map.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "platform/ui/user/winuser.h"

namespace platform::ui::detail {

// How many control records live in the process, over all kinds (for tests).
inline std::atomic<std::size_t>& LiveWindowStates() {
  static std::atomic<std::size_t> count{0};
  return count;
}

template <typename T>
class CWindowStates {
 public:
  CWindowStates() = default;
  CWindowStates(const CWindowStates&) = delete;
  CWindowStates& operator=(const CWindowStates&) = delete;
  ~CWindowStates() {
    std::lock_guard lock(m_lock);
    LiveWindowStates() -= m_map.size();
    m_map.clear();
  }

  // The window's record, made (value-initialised) if it has none yet.
  T& Get(HWND h) {
    std::lock_guard lock(m_lock);
    auto it = m_map.find(h);
    if (it != m_map.end()) return *it->second;
    if (m_map.size() >= m_sweepAt) SweepLocked();
    auto record = std::make_unique<T>();
    T& result = *record;
    m_map.emplace(h, std::move(record));
    ++LiveWindowStates();
    return result;
  }

  // The window's record, or null when it has none.
  T* Find(HWND h) {
    std::lock_guard lock(m_lock);
    auto it = m_map.find(h);
    return it == m_map.end() ? nullptr : it->second.get();
  }

  // Destroys the window's record (at WM_NCDESTROY).
  void Drop(HWND h) {
    std::lock_guard lock(m_lock);
    auto it = m_map.find(h);
    if (it == m_map.end()) return;
    // Out of the map first, then destroyed, both under the lock.
    std::unique_ptr<T> gone = std::move(it->second);
    m_map.erase(it);
    gone.reset();
    --LiveWindowStates();
  }

  std::size_t Size() {
    std::lock_guard lock(m_lock);
    return m_map.size();
  }

  // Whether some other thread holds the map's lock right now (for tests: a
  // record's destructor asks it from a second thread).
  bool LockedElsewhere() {
    bool locked = false;
    std::thread([&] {
      if (m_lock.try_lock())
        m_lock.unlock();
      else
        locked = true;
    }).join();
    return locked;
  }

 private:
  // Drops the records of windows that are gone. Run when the map has doubled
  // since the last sweep, so its cost stays linear in the records made.
  void SweepLocked() {
    std::vector<std::unique_ptr<T>> gone;
    for (auto it = m_map.begin(); it != m_map.end();) {
      if (IsWindow(it->first)) {
        ++it;
      } else {
        gone.push_back(std::move(it->second));
        it = m_map.erase(it);
      }
    }
    LiveWindowStates() -= gone.size();
    gone.clear();
    m_sweepAt = std::max<std::size_t>(kFirstSweep, 2 * m_map.size());
  }

  static constexpr std::size_t kFirstSweep = 16;
  std::recursive_mutex m_lock;  // a record's teardown may reach its own map
  std::map<HWND, std::unique_ptr<T>> m_map;
  std::size_t m_sweepAt = kFirstSweep;
};

}  // namespace platform::ui::detail
