// Tests of the check that no window thread waits on a server.
#pragma once

#include <cstdlib>
#include <functional>
#include <thread>

#include "platform/base/system.h"

namespace ob_test {

// Sets the check's variable for the scope (or removes it for nullptr): with it
// set, a server call on a thread that pumps windows is named on standard error
// ("log": the call goes on; any other value: the process aborts).
class CWindowThreadCheck {
 public:
  static constexpr const char* kName = "OB_CMID_FAIL_ON_WINDOW_THREAD";
  explicit CWindowThreadCheck(const char* mode) {
    if (mode) ::setenv(kName, mode, 1);
    else ::unsetenv(kName);
  }
  ~CWindowThreadCheck() { ::unsetenv(kName); }
  CWindowThreadCheck(const CWindowThreadCheck&) = delete;
  CWindowThreadCheck& operator=(const CWindowThreadCheck&) = delete;
};

// Runs `work` on a thread of its own, marked as a window thread when asked.
inline void OnThread(bool windowThread, const std::function<void()>& work) {
  std::thread([&] {
    if (windowThread) platform::MarkWindowThread();
    work();
  }).join();
}

}  // namespace ob_test
