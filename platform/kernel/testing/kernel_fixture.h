// The kernel tests' fixture: a machine root of the test's own (so its named
// objects meet no other test's) and a way to run the helper program.
#pragma once

#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/base/testing/machine-root.h"

extern char** environ;

class KernelTest : public ::testing::Test {
 protected:
  void TearDown() override {
    for (pid_t pid : m_children) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
    }
  }

  // Starts the helper with the given arguments; it inherits the machine root.
  pid_t Start(std::vector<std::string> args) {
    args.insert(args.begin(), KERNEL_TEST_HELPER);
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = -1;
    if (::posix_spawn(&pid, KERNEL_TEST_HELPER, nullptr, nullptr, argv.data(), environ) != 0) return -1;
    m_children.push_back(pid);
    return pid;
  }

  // Waits for a helper to end and returns its exit code (-1 when it did not exit).
  int Finish(pid_t pid) {
    int status = 0;
    if (::waitpid(pid, &status, 0) != pid) return -1;
    std::erase(m_children, pid);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  int Run(std::vector<std::string> args) { return Finish(Start(std::move(args))); }

  void Kill(pid_t pid) {
    ::kill(pid, SIGKILL);
    Finish(pid);
  }

  ob_test::CMachineRoot m_machine{{.prefix = "kernel"}};
  const std::filesystem::path& m_root = m_machine.Path();
  std::vector<pid_t> m_children;
};
