#include "platform/base/window-thread-check.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <string>
#include <thread>

#include "platform/base/system.h"

namespace {

constexpr const char* kVariable = "OB_CMID_FAIL_ON_WINDOW_THREAD";

// Sets the check's variable for the scope (or removes it for nullptr).
class CCheckMode {
 public:
  explicit CCheckMode(const char* mode) {
    if (mode) ::setenv(kVariable, mode, 1);
    else ::unsetenv(kVariable);
  }
  ~CCheckMode() { ::unsetenv(kVariable); }
};

void OnThread(bool windowThread, const std::function<void()>& work) {
  std::thread([&] {
    if (windowThread) platform::MarkWindowThread();
    work();
  }).join();
}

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
    EXPECT_EQ(said.find("test: a query made on a window thread (thread ") == 0, c.saysSo) << said;
    if (!c.saysSo) {
      EXPECT_EQ(said, "");
    }
  }
  EXPECT_FALSE(platform::IsWindowThread());
}

TEST(WindowThreadCheckDeathTest, AbortsOnAWindowThreadWithTheVariableSet) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  CCheckMode mode("1");
  EXPECT_DEATH(OnThread(true, [] { platform::CheckNotWindowThread("test: a query"); }),
               "test: a query made on a window thread");
  // A worker goes on.
  OnThread(false, [] { platform::CheckNotWindowThread("test: a query"); });
}

}  // namespace
