// The run of a connection's daemon part off the window thread: the work on a
// thread of its own in the multithreaded apartment while the window thread
// handles its messages, a quit that comes meanwhile kept for the loop after it,
// and what the work threw rethrown.
#include "wizard-pages/off-window-thread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <string>
#include <thread>

#include "platform/base/system.h"
#include "platform/com/objbase.h"
#include "platform/ui/user/winuser.h"

namespace {

std::atomic<bool> g_ticked{false};

void CALLBACK Tick(HWND window, UINT, UINT_PTR id, DWORD) {
  KillTimer(window, id);
  g_ticked = true;
  PostQuitMessage(7);  // the window's loop ended while the work was out
}

// Whether `flag` came true within a few seconds.
bool Within(const std::atomic<bool>& flag) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (!flag) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

TEST(OffWindowThread, TheWindowThreadHandlesItsMessagesAndKeepsTheQuit) {
  HWND window = CreateWindowExW(0, L"Static", L"w", WS_POPUP, 0, 0, 50, 50, nullptr, nullptr, nullptr, nullptr);
  ASSERT_NE(window, nullptr);
  ASSERT_TRUE(platform::IsWindowThread());
  const DWORD windowThread = GetCurrentThreadId();
  g_ticked = false;
  SetTimer(window, 1, 0, &Tick);

  DWORD workThread = windowThread;
  bool workOnWindowThread = true;
  HRESULT apartment = S_OK;
  bool tickedDuringWork = false;
  ob_wzd::RunOffWindowThread([&] {
    workThread = GetCurrentThreadId();
    workOnWindowThread = platform::IsWindowThread();
    // Joined already, multithreaded: a single-threaded join is refused.
    apartment = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    if (SUCCEEDED(apartment)) CoUninitialize();
    // The timer fires only if the window thread dispatches meanwhile.
    tickedDuringWork = Within(g_ticked);
  });
  EXPECT_NE(workThread, windowThread);
  EXPECT_FALSE(workOnWindowThread);
  EXPECT_EQ(apartment, RPC_E_CHANGED_MODE);
  EXPECT_TRUE(tickedDuringWork) << "the window thread did not handle its messages";
  // The quit is there again for the loop it was meant for, once.
  MSG msg{};
  ASSERT_TRUE(PeekMessageW(&msg, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE));
  EXPECT_EQ(msg.wParam, 7u);
  EXPECT_FALSE(PeekMessageW(&msg, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE));
  DestroyWindow(window);
}

struct SRefusal {
  std::wstring user;
};

TEST(OffWindowThread, WhatTheWorkThrewIsRethrown) {
  // A standard exception, and one of the connection's own classes.
  EXPECT_THROW(ob_wzd::RunOffWindowThread([] { throw std::runtime_error("the daemon said no"); }),
               std::runtime_error);
  try {
    ob_wzd::RunOffWindowThread([] { throw SRefusal{L"bob"}; });
    ADD_FAILURE() << "nothing thrown";
  } catch (const SRefusal& e) {
    EXPECT_EQ(e.user, L"bob");
  }
  // A quiet run leaves no quit behind.
  ob_wzd::RunOffWindowThread([] {});
  MSG msg{};
  EXPECT_FALSE(PeekMessageW(&msg, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE));
}

}  // namespace
