// The layer takes one X display per process, chosen on first use, and keeps it:
// a display test shares nothing with the tests before it only in a process of
// its own. Run alone (as ctest runs each test) it runs where it is; run among
// others (the whole test program at once), it runs again in a child process of
// this program with a filter naming it, and passes or fails with that child.
#pragma once

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

namespace platform::ui::testing {

// True when the current test ran in a child process: the caller returns (from
// the test's body) or skips (GTEST_SKIP from a fixture's SetUp). A failing
// child fails the current test.
inline bool RanInOwnProcess() {
  if (std::getenv("OB_UI_TEST_OWN_PROCESS")) return false;
  const auto* unit = ::testing::UnitTest::GetInstance();
  if (unit->test_to_run_count() <= 1) return false;
  const auto* info = unit->current_test_info();
  const std::string filter = std::string("--gtest_filter=") + info->test_suite_name() + "." + info->name();
  std::fflush(stdout);
  std::fflush(stderr);
  const pid_t pid = fork();
  if (pid == 0) {
    setenv("OB_UI_TEST_OWN_PROCESS", "1", 1);
    execl("/proc/self/exe", "own-process", filter.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  int status = 0;
  if (pid < 0 || waitpid(pid, &status, 0) != pid) status = -1;
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
      << info->test_suite_name() << "." << info->name() << " failed in a process of its own (its output is above)";
  return true;
}

}  // namespace platform::ui::testing
