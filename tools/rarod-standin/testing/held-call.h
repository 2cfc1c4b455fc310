// A command run while the stand-in holds the daemon call it makes: how long the
// command kept the window thread, and what the page does while the call is out.
//
//   const auto run = RunWhileHeld(model, CallId::RemoveTargets, [&] { SendMessageW(page, WM_COMMAND, ...); },
//                                 [&] { EXPECT_TRUE(page->CallsOut()); });
//   EXPECT_TRUE(run.held);
//   EXPECT_LT(run.took, kReturnBound);
//
// The first call of the kind is held (the nth, when given). A command that waits for its answer on
// the window thread returns only when the hold is let go: the hold is then let
// go by a thread of the helper after kHeldFor, so such a command shows as a
// `took` of at least that. `whileHeld` runs on the calling thread once the
// command has returned and the call is held; the hold is let go after it.
// Header only: the tests that use it link the stand-in already.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>

#include "tools/rarod-standin/standin-scenario.h"

namespace rarod_standin {

// Longer than any command that does not wait for the daemon takes.
inline constexpr std::chrono::milliseconds kHeldFor{2000};
// A command that leaves its call to the page's worker returns well within this.
inline constexpr std::chrono::milliseconds kReturnBound{1000};

struct SHeldRun {
  std::chrono::steady_clock::duration took{};
  bool held = false;  // the call reached the daemon and was held
};

inline SHeldRun RunWhileHeld(CRarodModel& model, CallId call, const std::function<void()>& command,
                             const std::function<void()>& whileHeld = {}, std::size_t nth = 1) {
  CScenario scenario(model);
  scenario.ChangeStep(static_cast<std::int32_t>(call), nth, [](CStep& step) { step.hold = "held"; });
  std::mutex lock;
  std::condition_variable changed;
  bool returned = false;
  std::thread releaser([&] {
    if (!scenario.WaitHeld("held")) return;
    std::unique_lock<std::mutex> guard(lock);
    // A command that waits on the window thread never returns while held.
    if (!changed.wait_for(guard, kHeldFor, [&] { return returned; })) scenario.Release("held");
  });
  SHeldRun run;
  const auto start = std::chrono::steady_clock::now();
  command();
  run.took = std::chrono::steady_clock::now() - start;
  {
    std::lock_guard<std::mutex> guard(lock);
    returned = true;
  }
  changed.notify_all();
  run.held = scenario.WaitHeld("held");
  if (run.held && whileHeld) whileHeld();
  scenario.Release("held");
  releaser.join();
  return run;
}

}  // namespace rarod_standin
