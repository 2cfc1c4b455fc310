// Processes: the one way the system starts another program.
//
// A program is started by its full path with an argument vector: no shell and
// no search, so nothing in an argument changes what runs. The caller gives the
// environment (or keeps its own) and the working folder. The program gets its
// own process group (or, detached, its own session), so that stopping it reaches
// everything it started; its standard input is /dev/null.
//
//   platform::CProcess child;
//   if (DWORD error = child.Start({.program = "/usr/sbin/iptables", .arguments = {"-L"},
//                                  .output = platform::ProcessOutput::kCapture}))
//     ...;                                  // a Windows error code
//   char buffer[4096];
//   while (auto got = child.ReadOutput(buffer, sizeof buffer, deadline)) if (*got == 0) break; ...
//   if (!child.Wait(std::chrono::seconds(5))) child.Stop();
//   child.ExitCode();
//
// A CProcess that goes away with its program still running stops it (its whole
// process group) unless Detach was called.
#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "platform/base/types.h"

namespace platform {

enum class ProcessOutput {
  kInherit,  // standard output and error are the caller's
  kDiscard,  // both go to /dev/null
  kCapture,  // both go into one pipe that ReadOutput reads
  kToFd,     // standard output goes to `outputFd` (the caller keeps and closes
             // it); standard error stays the caller's
};

struct ProcessStart {
  std::string program{};              // a full path
  std::vector<std::string> arguments{};  // after the program's own name
  // "NAME=value" entries; none keeps the caller's environment.
  std::optional<std::vector<std::string>> environment{};
  std::string workingFolder{};        // empty keeps the caller's
  ProcessOutput output = ProcessOutput::kInherit;
  int outputFd = -1;                  // for kToFd
  // A session of its own that outlives the caller's interest: see Detach.
  bool detached = false;
};

class CProcess {
 public:
  // Waits passed to Wait that never end.
  static constexpr std::chrono::milliseconds kForever = std::chrono::milliseconds::max();

  CProcess() = default;
  CProcess(CProcess&& other) noexcept;
  CProcess& operator=(CProcess&& other) noexcept;
  CProcess(const CProcess&) = delete;
  CProcess& operator=(const CProcess&) = delete;
  ~CProcess();

  // Starts the program; 0 or a Windows error code: ERROR_BAD_PATHNAME for a
  // program that is not a full path, ERROR_DIRECTORY for a working folder that is
  // no folder, else the code of the failed start (ERROR_FILE_NOT_FOUND,
  // ERROR_ACCESS_DENIED...). A CProcess starts one program once.
  DWORD Start(const ProcessStart& start);

  // kCapture: reads what the program wrote, waiting until `deadline`. The count
  // read, 0 once the program and all it started have closed the output, nullopt
  // when the deadline passed first. Throws std::system_error when reading fails.
  std::optional<std::size_t> ReadOutput(char* buffer, std::size_t size,
                                        std::chrono::steady_clock::time_point deadline =
                                            std::chrono::steady_clock::time_point::max());

  // Waits at most `bound` for the program to end; true once it has ended (its
  // exit code is then known).
  bool Wait(std::chrono::milliseconds bound);
  // Kills the program's process group and waits for the program to end.
  void Stop();
  // Leaves the program running on its own; it is reaped when it ends.
  void Detach();

  bool Started() const { return m_pid > 0; }
  int Pid() const { return m_pid; }
  // The exit code once ended; a program killed by a signal: 128 + the signal.
  DWORD ExitCode() const { return m_exitCode; }

 private:
  void Reap(int status);
  int m_pid = -1;
  bool m_ended = false;
  DWORD m_exitCode = 0;
  int m_output = -1;  // the read end of the kCapture pipe
};

// Starts a program by its full path with an argument vector, on its own: a
// session of its own, never waited for, reaped when it ends, still running when
// the caller ends. The working folder is the caller's when empty. 0 or the error
// of CProcess::Start.
DWORD StartDetached(const std::string& program, const std::vector<std::string>& arguments,
                    const std::string& workingFolder = {});

// The full path of a program named without a folder, looked up on the PATH of
// this process as a shell would; empty when none is found. A name with a "/" is
// returned as it stands.
std::string FindProgramOnPath(const std::string& name);

// The full path of the program that the process `pid` runs, as the system names
// it (" (deleted)" after a file removed since); empty when it cannot be read
// (another user's process without the right, a process that has gone).
std::string ProgramOfProcess(DWORD pid);

}  // namespace platform
