// Test support: the log writer that keeps the lines of the process in memory
// (commonlib/testing/log-capture.h), and a wait on a condition with a generous
// bound.
#pragma once

#include <chrono>
#include <functional>
#include <thread>

#include "commonlib/testing/log-capture.h"

namespace ob_test {

// Polls `done` every 10 ms until it holds; false after `bound`.
inline bool WaitUntil(const std::function<bool()>& done, std::chrono::seconds bound = std::chrono::seconds(30)) {
  const auto end = std::chrono::steady_clock::now() + bound;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

}  // namespace ob_test
