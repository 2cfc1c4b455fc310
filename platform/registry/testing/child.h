// The registry tests' second process (registry_child.cpp), started with this
// process's environment and its standard output on a pipe; killed and reaped
// when the test is done with it.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

extern char** environ;

namespace registry_testing {

class CChild {
 public:
  explicit CChild(std::vector<std::string> args) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    args.insert(args.begin(), REGISTRY_TEST_CHILD);
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    if (posix_spawn(&m_pid, REGISTRY_TEST_CHILD, &actions, nullptr, argv.data(), environ) != 0) m_pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    m_out = ::fdopen(fds[0], "r");
  }
  ~CChild() {
    if (m_pid > 0) {
      ::kill(m_pid, SIGKILL);
      Wait();
    }
    if (m_out) std::fclose(m_out);
  }
  CChild(const CChild&) = delete;
  CChild& operator=(const CChild&) = delete;

  bool Started() const { return m_pid > 0 && m_out != nullptr; }
  // The next line the child printed, or false at its end.
  bool ReadLine(std::string* line) {
    char buffer[256];
    if (!std::fgets(buffer, sizeof buffer, m_out)) return false;
    *line = buffer;
    return true;
  }
  void Kill() { ::kill(m_pid, SIGKILL); }
  // The wait status.
  int Wait() {
    int status = 0;
    ::waitpid(m_pid, &status, 0);
    m_pid = -1;
    return status;
  }

 private:
  pid_t m_pid = -1;
  FILE* m_out = nullptr;
};

}  // namespace registry_testing
