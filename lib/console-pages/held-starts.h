// CHeldStarts: the page host's hold on the threads a page starts while the host
// makes and shows its window. A page starts its loader (CDataLoader::Start) and
// its calls' worker (CPageCalls) from its WM_INITDIALOG, before its window has
// ever been painted; while a CHeldStarts lives on the window thread those starts
// are kept instead, and Release (or the destructor) makes them, in the order
// they were asked for, once the host has painted the page's frame. So no page
// reads the daemon before the console shows it, and a page made outside such a
// scope (any other host, the tests' own) starts its threads at once as before.
//
// A start kept for a loader or a worker that is stopped or destroyed before the
// release does nothing (each keeps a token the start checks first). Scopes nest:
// the inner one holds the starts made while it lives. Window thread only.
#pragma once

#include <functional>
#include <utility>
#include <vector>

namespace console {

class CHeldStarts {
 public:
  CHeldStarts() : m_outer(Current()) { Current() = this; }
  CHeldStarts(const CHeldStarts&) = delete;
  CHeldStarts& operator=(const CHeldStarts&) = delete;
  ~CHeldStarts() { Release(); }

  // Ends the hold and makes the starts kept; a start asked for later is made at once.
  void Release() {
    if (m_released) return;
    m_released = true;
    Current() = m_outer;
    std::vector<std::function<void()>> starts = std::move(m_starts);
    for (auto& start : starts) start();
  }

  // From a loader or a worker about to start its thread: true when a hold is on
  // (the start is made at its release), false when the caller starts now.
  static bool Keep(std::function<void()> start) {
    CHeldStarts* hold = Current();
    if (hold == nullptr) return false;
    hold->m_starts.push_back(std::move(start));
    return true;
  }
  static bool Holding() { return Current() != nullptr; }

 private:
  static CHeldStarts*& Current() {
    thread_local CHeldStarts* current = nullptr;
    return current;
  }

  CHeldStarts* m_outer;
  bool m_released = false;
  std::vector<std::function<void()>> m_starts;
};

}  // namespace console
