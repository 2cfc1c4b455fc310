// The stand-in program run as a process for tests: spawned with the arguments
// given and the test's environment, its readiness line read for the port. Close()
// ends its input, which ends it, and returns its wait status. Failures to start
// throw std::runtime_error; the destructor closes what is still open and reaps it.
#pragma once

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

extern char** environ;

namespace rarod_standin {

class CStandinProcess {
 public:
  explicit CStandinProcess(const std::string& program, std::vector<std::string> args = {}) {
    int toChild[2];
    int fromChild[2];
    if (::pipe(toChild) != 0) throw std::runtime_error("stand-in process: pipe");
    if (::pipe(fromChild) != 0) {
      ::close(toChild[0]);
      ::close(toChild[1]);
      throw std::runtime_error("stand-in process: pipe");
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, toChild[0], 0);
    posix_spawn_file_actions_adddup2(&actions, fromChild[1], 1);
    posix_spawn_file_actions_addclose(&actions, toChild[1]);
    posix_spawn_file_actions_addclose(&actions, fromChild[0]);
    args.insert(args.begin(), program);
    std::vector<char*> argv;
    for (auto& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    const int spawned = posix_spawn(&m_pid, program.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(toChild[0]);
    ::close(fromChild[1]);
    m_input = toChild[1];
    m_output = ::fdopen(fromChild[0], "r");
    if (spawned != 0) {
      m_pid = -1;
      Close();
      throw std::runtime_error("stand-in process: spawn failed");
    }
  }
  ~CStandinProcess() { Close(); }
  CStandinProcess(const CStandinProcess&) = delete;
  CStandinProcess& operator=(const CStandinProcess&) = delete;

  // The first line the program printed; empty when it ended without one.
  std::string FirstLine() {
    char line[256] = {};
    return std::fgets(line, sizeof line, m_output) ? line : "";
  }
  // The port of the readiness line, 0 when the line is not one.
  static std::uint16_t PortOf(const std::string& line) {
    unsigned port = 0;
    char address[64] = {};
    if (std::sscanf(line.c_str(), "rarod-standin listening on %63[0-9.]:%u", address, &port) != 2 || port > 65535) {
      return 0;
    }
    return static_cast<std::uint16_t>(port);
  }
  // The address of the readiness line, empty when the line is not one.
  static std::string AddressOf(const std::string& line) {
    unsigned port = 0;
    char address[64] = {};
    if (std::sscanf(line.c_str(), "rarod-standin listening on %63[0-9.]:%u", address, &port) != 2) return {};
    return address;
  }
  // Ends the program's input and waits for it; its wait status (-1 once reaped).
  int Close() {
    if (m_input >= 0) ::close(m_input);
    m_input = -1;
    if (m_output) std::fclose(m_output);
    m_output = nullptr;
    int status = -1;
    if (m_pid > 0 && ::waitpid(m_pid, &status, 0) != m_pid) status = -1;
    m_pid = -1;
    return status;
  }

 private:
  pid_t m_pid = -1;
  int m_input = -1;
  FILE* m_output = nullptr;
};

}  // namespace rarod_standin
