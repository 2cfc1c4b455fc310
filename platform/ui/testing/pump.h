// The message loop of the window layer's tests: one pass dispatches every
// message queued on the calling thread, as a program's loop would, and returns
// when the queue is empty (it never waits). The few ways the tests differ are
// its options: a step that takes a message before dispatch (an accelerator
// table, a dialog's keys, a test that records what came out), whether keys are
// translated into characters, a condition that ends the pass early, and a
// number of passes. `PumpUntil` pumps until a condition holds, with a bound.
#pragma once

#include <chrono>
#include <functional>
#include <thread>

#include "platform/ui/user/winuser.h"

namespace platform::ui::testing {

struct PumpOptions {
  // Sees each message first; a message it handles (returns true) is not
  // translated nor dispatched.
  std::function<bool(MSG&)> take = nullptr;
  // TranslateMessage before dispatch (keys post their WM_CHAR); the painting
  // tests dispatch only.
  bool translate = true;
  // Checked before each message is taken: the pass stops once it fails (a
  // dialog that closed leaves the rest queued).
  std::function<bool()> more = nullptr;
  // Passes over the queue: messages a pass posts are dispatched by the next.
  int rounds = 1;
};

// Dispatches the calling thread's queued messages; returns how many were
// dispatched (the messages `take` handled are not counted).
inline int Pump(const PumpOptions& options = {}) {
  int dispatched = 0;
  MSG msg;
  for (int round = 0; round < options.rounds; ++round) {
    while ((!options.more || options.more()) && PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
      if (options.take && options.take(msg)) continue;
      if (options.translate) TranslateMessage(&msg);
      DispatchMessageW(&msg);
      ++dispatched;
    }
  }
  return dispatched;
}

// Pumps the calling thread's messages until `done` holds or a generous bound
// passes (the bound only keeps a broken run from hanging).
inline bool PumpUntil(const std::function<bool()>& done, std::chrono::milliseconds bound = std::chrono::seconds(20)) {
  const auto end = std::chrono::steady_clock::now() + bound;
  for (;;) {
    Pump();
    if (done()) return true;
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}

}  // namespace platform::ui::testing
