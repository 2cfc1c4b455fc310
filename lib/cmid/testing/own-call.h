// A daemon call that is the test's own, made while the test's thread owns
// windows: its set-up, a read it checks with, or a fake standing in for a
// dialog or a session step that calls on a worker of its own. It runs on a
// thread of its own, so the client library's check that no window thread waits
// on the daemon (OB_CMID_FAIL_ON_WINDOW_THREAD, on for the window programs' and
// libraries' tests) finds the code under test's calls only. The test's thread
// waits for it as before; given `serve`, it runs that step (a pass of its
// message loop) over and over meanwhile, so the call may send to the test's
// windows.
//
//   OwnCall([&] { cache.Load(rarod::partaker_type_t::VirtualMachine); });
//   OwnCall([&] { return Remove(list); }, [] { platform::ui::testing::Pump(); });
#pragma once

#include <atomic>
#include <chrono>
#include <exception>
#include <functional>
#include <optional>
#include <thread>
#include <type_traits>
#include <utility>

namespace ob_test {

template <typename Call>
auto OwnCall(Call&& call, const std::function<void()>& serve = {}) -> std::invoke_result_t<Call&> {
  using Result = std::invoke_result_t<Call&>;
  std::exception_ptr thrown;
  std::atomic<bool> done{false};
  std::conditional_t<std::is_void_v<Result>, int, std::optional<Result>> result{};
  std::thread worker([&] {
    try {
      if constexpr (std::is_void_v<Result>) {
        call();
      } else {
        result.emplace(call());
      }
    } catch (...) {
      thrown = std::current_exception();
    }
    done = true;
  });
  if (serve) {
    while (!done) {
      serve();
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }
  worker.join();
  if (thrown) std::rethrow_exception(thrown);
  if constexpr (!std::is_void_v<Result>) return std::move(*result);
}

}  // namespace ob_test
