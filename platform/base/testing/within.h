// Waiting in a test for something another process or thread makes come true.
#pragma once

#include <chrono>
#include <thread>

namespace ob_test {

// Whether `condition` came true within `bound`, asked every 10 ms.
template <typename Condition>
bool Within(std::chrono::milliseconds bound, Condition condition) {
  const auto until = std::chrono::steady_clock::now() + bound;
  for (;;) {
    if (condition()) return true;
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

}  // namespace ob_test
