/*
 * Checks CObjectWait against real platform events, with the I/O service run by hand on the test's
 * own thread so that each completion can be counted.
 */
#include "authsvc/host/object-wait.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "platform/base/errors.h"
#include "platform/kernel/kernel.h"

namespace {

using authsvc_host::CObjectWait;

// Each case: the wait is signalled, cancelled, or its owner destroyed; the
// handler runs once, on the thread that runs the I/O service, with the result.
TEST(ObjectWait, CompletesOnTheIoThreadOrWithAbortedWhenCancelled) {
  enum EEnd { kSignal, kCancel, kDestroy };
  const struct {
    EEnd end;
    int code;
  } cases[] = {{kSignal, 0}, {kCancel, ERROR_OPERATION_ABORTED}, {kDestroy, ERROR_OPERATION_ABORTED}};
  for (const auto& c : cases) {
    boost::asio::io_context io;
    // Auto-reset: a wait that is satisfied consumes the signal, which the last check of the loop
    // relies on.
    HANDLE event = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    auto wait = std::make_unique<CObjectWait>(io, event);
    std::vector<int> results;
    std::thread::id ranOn;
    wait->AsyncWait([&](const boost::system::error_code& error) {
      results.push_back(error.value());
      ranOn = std::this_thread::get_id();
    });
    if (c.end == kSignal) {
      SetEvent(event);
    } else if (c.end == kCancel) {
      wait->Cancel();
    } else {
      // The destructor cancels and posts the handler to io, which outlives the wait, so run_one
      // still finds it.
      wait.reset();
    }
    EXPECT_EQ(io.run_one(), 1u) << c.end;
    EXPECT_EQ(results, std::vector<int>{c.code}) << c.end;
    EXPECT_EQ(ranOn, std::this_thread::get_id());
    if (wait) {
      // Nothing more comes: a later signal is no completion and stays.
      SetEvent(wait->Handle());
      // The service stopped when it ran out of work; without restart, poll would return 0 whatever
      // was queued.
      io.restart();
      EXPECT_EQ(io.poll(), 0u) << c.end;
      // Returns at once because the signal is still there; a registration still alive could have
      // consumed it.
      EXPECT_EQ(WaitForSingleObject(wait->Handle(), INFINITE), WAIT_OBJECT_0);
    }
  }
}

TEST(ObjectWait, AHandlerWaitsAgainForTheNextSignal) {
  boost::asio::io_context io;
  CObjectWait wait(io, CreateEventW(nullptr, FALSE, FALSE, nullptr));
  int signals = 0;
  std::function<void(const boost::system::error_code&)> handler = [&](const boost::system::error_code& error) {
    if (authsvc_host::IsAborted(error)) return;
    // Calls 1 and 2 register a new wait and then signal it; call 3 does neither, which ends the
    // loop below.
    if (++signals < 3) wait.AsyncWait(handler);
    if (signals < 3) SetEvent(wait.Handle());
  };
  wait.AsyncWait(handler);
  SetEvent(wait.Handle());
  while (signals < 3) io.run_one();
  EXPECT_EQ(signals, 3);
}

}  // namespace
