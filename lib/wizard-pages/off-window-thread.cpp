/*
 * Runs a job on a worker thread while the caller pumps its own messages, until a posted message
 * wakes it to pass on any quit or exception.
 */
#include "wizard-pages/off-window-thread.h"

#include <atomic>
#include <exception>
#include <optional>
#include <thread>

#include "platform/base/system.h"
#include "platform/com/objbase.h"
#include "platform/ui/user/winuser.h"

namespace ob_wzd {

void RunOffWindowThread(const std::function<void()>& work) {
  const DWORD self = GetCurrentThreadId();
  MSG msg{};
  ::PeekMessageW(&msg, nullptr, 0, 0, PM_NOREMOVE);  // the queue the worker posts to
  std::atomic<bool> done{false};
  std::exception_ptr failed;
  std::thread worker([&] {
    const bool com = SUCCEEDED(CoInitializeEx(nullptr, COINIT_MULTITHREADED));
    try {
      work();
    } catch (...) {
      failed = std::current_exception();
    }
    if (com) CoUninitialize();
    // Set before the post: in the other order the waiting thread could wake, still read false and
    // block again in GetMessageW.
    done = true;
    PostThreadMessageW(self, WM_NULL, 0, 0);
  });
  std::optional<int> quit;
  while (!done) {
    const BOOL got = GetMessageW(&msg, nullptr, 0, 0);
    if (got == 0) {
      quit = static_cast<int>(msg.wParam);  // kept for the loop it was meant for
      continue;
    }
    if (got < 0) break;
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
  // After the join, `failed` can be read without a lock.
  worker.join();
  if (quit) PostQuitMessage(*quit);
  if (failed) std::rethrow_exception(failed);
}

}  // namespace ob_wzd
