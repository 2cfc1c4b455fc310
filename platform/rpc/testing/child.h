// A child process for cross-process tests: started with pipes on its standard
// input and output; killed and reaped when the object goes.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

extern char** environ;

namespace rpc_test {

class CChild {
 public:
  explicit CChild(std::vector<std::string> argv) {
    int in[2], out[2];
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    std::vector<char*> args;
    for (auto& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    if (::posix_spawn(&m_pid, args[0], &actions, nullptr, args.data(), environ) != 0) m_pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    ::close(in[0]);
    ::close(out[1]);
    m_in = in[1];
    m_out = out[0];
  }
  ~CChild() {
    CloseInput();
    if (m_pid > 0) {
      ::kill(m_pid, SIGKILL);
      ::waitpid(m_pid, nullptr, 0);
    }
    if (m_out >= 0) ::close(m_out);
  }
  CChild(const CChild&) = delete;
  CChild& operator=(const CChild&) = delete;

  pid_t Pid() const { return m_pid; }
  // The child's standard output, for a reader that waits with its own bound.
  int OutputFd() const { return m_out; }

  // Writes the whole text to the child's standard input; false when it could not.
  bool Write(const std::string& text) {
    return m_in >= 0 && ::write(m_in, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  }

  // The next line the child writes ("" once its output ends).
  std::string ReadLine() {
    std::string line;
    char c;
    while (::read(m_out, &c, 1) == 1) {
      if (c == '\n') return line;
      line += c;
    }
    return line;
  }

  void CloseInput() {
    if (m_in >= 0) ::close(m_in);
    m_in = -1;
  }

  // Waits for the child to end; its exit code, or -1.
  int Wait() {
    int status = 0;
    if (m_pid <= 0 || ::waitpid(m_pid, &status, 0) != m_pid) return -1;
    m_pid = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

 private:
  pid_t m_pid = -1;
  int m_in = -1;
  int m_out = -1;
};

}  // namespace rpc_test
