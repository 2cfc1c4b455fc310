// ob::ScopeGuard: calls a callback once when the scope ends, unless dismissed.
// The mode says when: always, only on a normal exit, or only when the scope is
// left by an exception. An exception from the callback is swallowed, so a guard
// never turns one failure into two.
#pragma once

#include <exception>
#include <utility>

namespace ob {

enum class GuardMode { kAlways = 0, kOnNormalExit = 1, kOnException = 2 };

template <typename F>
class ScopeGuard {
 public:
  explicit ScopeGuard(F callback, GuardMode mode = GuardMode::kAlways)
      : m_callback(std::move(callback)), m_mode(mode), m_exceptions(std::uncaught_exceptions()) {}
  ScopeGuard(const ScopeGuard&) = delete;
  ScopeGuard& operator=(const ScopeGuard&) = delete;
  ~ScopeGuard() {
    if (m_dismissed) return;
    const bool unwinding = std::uncaught_exceptions() > m_exceptions;
    if ((m_mode == GuardMode::kOnNormalExit && unwinding) || (m_mode == GuardMode::kOnException && !unwinding))
      return;
    try {
      m_callback();
    } catch (...) {
    }
  }
  void Dismiss() { m_dismissed = true; }

 private:
  F m_callback;
  GuardMode m_mode;
  int m_exceptions;
  bool m_dismissed = false;
};

}  // namespace ob
