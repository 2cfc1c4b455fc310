/*
 * Runs the check on a window thread and on a worker under several values of its variable, and
 * compares what reaches standard error. The value that aborts meets a window thread only in the
 * death test, where a child process dies in place of the test program.
 */
#include "platform/base/window-thread-check.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <string>
#include <thread>

#include "platform/base/system.h"
#include "platform/base/testing/window-thread.h"

namespace {

using ob_test::OnThread;
using CCheckMode = ob_test::CWindowThreadCheck;

TEST(WindowThreadCheck, NamesTheCallOnlyOnAWindowThreadWithTheVariableSet) {
  struct SCase {
    const char* mode;
    bool windowThread;
    bool saysSo;
  } cases[] = {
      {nullptr, true, false}, {"", true, false},    {"log", false, false},
      {"1", false, false},    {"log", true, true},
  };
  for (const SCase& c : cases) {
    SCOPED_TRACE(std::string(c.mode ? c.mode : "(unset)") + (c.windowThread ? " window thread" : " worker"));
    CCheckMode mode(c.mode);
    ::testing::internal::CaptureStderr();
    OnThread(c.windowThread, [] { platform::CheckNotWindowThread("test: a query"); });
    const std::string said = ::testing::internal::GetCapturedStderr();
    // The message must open the output; the thread id after it differs from run to run, so the
    // comparison stops before it.
    EXPECT_EQ(said.find("test: a query made on a window thread (thread ") == 0, c.saysSo) << said;
    if (!c.saysSo) {
      EXPECT_EQ(said, "");
    }
  }
  // The rows must not leave the test's own thread marked as one with windows.
  EXPECT_FALSE(platform::IsWindowThread());
}

TEST(WindowThreadCheckDeathTest, AbortsOnAWindowThreadWithTheVariableSet) {
  // This style starts the child by running the test program afresh, as a bare fork is unreliable
  // once threads exist.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  CCheckMode mode("1");
  EXPECT_DEATH(OnThread(true, [] { platform::CheckNotWindowThread("test: a query"); }),
               "test: a query made on a window thread");
  // A worker goes on.
  OnThread(false, [] { platform::CheckNotWindowThread("test: a query"); });
}

}  // namespace
