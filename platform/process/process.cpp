/*
 * Starts programs with posix_spawn and follows each through one pid, an ended flag, an exit code
 * and, for captured output, the read end of a pipe. Start fills these in; Wait reaps the program
 * and records its exit code through Reap, after which neither Stop nor the destructor signals the
 * pid again. Stop kills the process group that Start created and then reaps through Wait. Detach
 * passes the reaping to a thread of its own and sets the same ended flag, so the owner lets go
 * without a kill. Two helpers find a program on the PATH and name the program behind a pid.
 */
#include "platform/process/process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <sstream>
#include <system_error>
#include <thread>
#include <utility>

#include "platform/base/errors.h"
#include "platform/base/unique-fd.h"

extern char** environ;

namespace platform {

namespace {

// The file actions and attributes of one start, released however it ends.
struct CSpawnSetup {
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attributes;
  CSpawnSetup() {
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attributes);
  }
  ~CSpawnSetup() {
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
  }
};

// Turns a deadline into a poll time-out: -1 (no limit) for time_point::max, 0 once it has passed.
// Rounding up makes 0.2 ms left a wait of 1 ms, where rounding down would spin on 0. The cap of
// one day (86,400,000 ms) fits an int, so callers must poll again when poll returns 0 before the
// deadline.
int PollMs(std::chrono::steady_clock::time_point deadline) {
  if (deadline == std::chrono::steady_clock::time_point::max()) return -1;
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
  return static_cast<int>(std::clamp<long long>(left, 0, 24LL * 3600 * 1000));
}

}  // namespace

// The source is left with pid -1 and no pipe, so its destructor neither kills the program nor
// closes the descriptor that now belong here.
CProcess::CProcess(CProcess&& other) noexcept
    : m_pid(std::exchange(other.m_pid, -1)),
      m_ended(other.m_ended),
      m_exitCode(other.m_exitCode),
      m_output(std::exchange(other.m_output, -1)) {}

CProcess& CProcess::operator=(CProcess&& other) noexcept {
  if (this != &other) {
    // Destroying the old value first stops a program it still runs and closes its pipe. The
    // self-check above is needed, as self-assignment would kill the program being kept.
    this->~CProcess();
    new (this) CProcess(std::move(other));
  }
  return *this;
}

CProcess::~CProcess() {
  if (m_pid > 0 && !m_ended) Stop();
  if (m_output >= 0) ::close(m_output);
}

DWORD CProcess::Start(const ProcessStart& start) {
  // The pid stays set after the program ends, so a used object is refused here, while one whose
  // start failed may try again.
  if (m_pid > 0) return ERROR_INVALID_PARAMETER;
  if (start.program.empty() || start.program.front() != '/') return ERROR_BAD_PATHNAME;
  if (!start.workingFolder.empty()) {
    // Checked beforehand because a failed chdir inside the spawn would come back as an error like
    // that of a missing program.
    struct stat info {};
    if (::stat(start.workingFolder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) return ERROR_DIRECTORY;
  }
  if (start.output == ProcessOutput::kToFd && start.outputFd < 0) return ERROR_INVALID_PARAMETER;

  std::vector<char*> argv;
  // The pointers lead into the strings of `start`, which outlive the spawn call; posix_spawn does
  // not write through them.
  argv.push_back(const_cast<char*>(start.program.c_str()));
  for (const auto& a : start.arguments) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  std::vector<char*> envp;
  // An environment that is given but empty starts the program with no variables at all; only an
  // absent one falls back to environ.
  if (start.environment) {
    for (const auto& e : *start.environment) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
  }

  CSpawnSetup setup;
  posix_spawn_file_actions_addopen(&setup.actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  CUniqueFd readEnd, writeEnd;
  switch (start.output) {
    case ProcessOutput::kInherit:
      break;
    case ProcessOutput::kDiscard:
      posix_spawn_file_actions_addopen(&setup.actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
      posix_spawn_file_actions_adddup2(&setup.actions, STDOUT_FILENO, STDERR_FILENO);
      break;
    case ProcessOutput::kCapture: {
      int fds[2];
      // Close-on-exec keeps both original ends out of the program; only the copies made by dup2
      // survive the exec.
      if (::pipe2(fds, O_CLOEXEC) != 0) return Win32FromErrno(errno);
      readEnd.Reset(fds[0]);
      writeEnd.Reset(fds[1]);
      posix_spawn_file_actions_adddup2(&setup.actions, writeEnd.Get(), STDOUT_FILENO);
      posix_spawn_file_actions_adddup2(&setup.actions, writeEnd.Get(), STDERR_FILENO);
      break;
    }
    case ProcessOutput::kToFd:
      posix_spawn_file_actions_adddup2(&setup.actions, start.outputFd, STDOUT_FILENO);
      break;
  }
  if (!start.workingFolder.empty()) posix_spawn_file_actions_addchdir_np(&setup.actions, start.workingFolder.c_str());

  // No blocked or ignored signal of the caller reaches the program.
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  // Blocked and ignored signals are inherited across exec, so without these two settings a caller
  // that ignores SIGPIPE, say, would pass that on.
  posix_spawnattr_setsigmask(&setup.attributes, &none);
  posix_spawnattr_setsigdefault(&setup.attributes, &all);
  short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
  // Either way the program leads a group whose number is its own pid, which is what lets Stop
  // address the group as -m_pid.
  if (start.detached) {
    flags |= POSIX_SPAWN_SETSID;
  } else {
    flags |= POSIX_SPAWN_SETPGROUP;
    posix_spawnattr_setpgroup(&setup.attributes, 0);
  }
  posix_spawnattr_setflags(&setup.attributes, flags);

  pid_t pid = 0;
  const int rc = ::posix_spawn(&pid, start.program.c_str(), &setup.actions, &setup.attributes, argv.data(),
                               start.environment ? envp.data() : environ);
  // posix_spawn returns its error instead of setting errno. The members are still untouched here,
  // and the pipe ends close themselves.
  if (rc != 0) return Win32FromErrno(rc);
  m_pid = pid;
  m_ended = false;
  m_exitCode = 0;
  // The object takes over the read end. The write end closes on return, and must: while this
  // process held it, ReadOutput would never see the end.
  m_output = readEnd.Release();
  if (start.detached) Detach();
  return 0;
}

std::optional<std::size_t> CProcess::ReadOutput(char* buffer, std::size_t size,
                                                std::chrono::steady_clock::time_point deadline) {
  if (m_output < 0) return 0;
  for (;;) {
    pollfd p{m_output, POLLIN, 0};
    const int ready = ::poll(&p, 1, PollMs(deadline));
    if (ready < 0) {
      if (errno == EINTR) continue;
      throw std::system_error(errno, std::generic_category(), "poll");
    }
    // The deadline is looked at only when nothing is ready, so output already in the pipe is
    // returned even after it has passed.
    if (ready == 0) {
      if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
      continue;
    }
    const ssize_t got = ::read(m_output, buffer, size);
    if (got < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      throw std::system_error(errno, std::generic_category(), "read");
    }
    return static_cast<std::size_t>(got);
  }
}

void CProcess::Reap(int status) {
  m_ended = true;
  // An exit with 7 gives 7; death by SIGTERM (15) gives 128 + 15 = 143.
  m_exitCode = WIFEXITED(status) ? static_cast<DWORD>(WEXITSTATUS(status))
                                 : 128 + static_cast<DWORD>(WIFSIGNALED(status) ? WTERMSIG(status) : 0);
}

bool CProcess::Wait(std::chrono::milliseconds bound) {
  if (m_pid <= 0) return true;
  if (m_ended) return true;
  int status = 0;
  // Handled apart because adding milliseconds::max to the present time would overflow.
  if (bound == kForever) {
    while (::waitpid(m_pid, &status, 0) < 0) {
      if (errno != EINTR) return m_ended = true;
    }
    Reap(status);
    return true;
  }
  const auto deadline = std::chrono::steady_clock::now() + bound;
  // The descriptor becomes readable when the program ends, so poll can wait with a limit. It does
  // not reap; the loop further down does that.
  const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, m_pid, 0));
  if (pidfd >= 0) {
    CUniqueFd hold(pidfd);
    for (;;) {
      pollfd p{pidfd, POLLIN, 0};
      const int ready = ::poll(&p, 1, PollMs(deadline));
      if (ready < 0 && errno == EINTR) continue;
      if (ready <= 0 && std::chrono::steady_clock::now() < deadline && ready == 0) continue;
      break;
    }
  }
  // Without a process descriptor (an old kernel) the wait polls.
  for (;;) {
    // Runs at least once, so even a bound of 0 notices and reaps a program that has already ended.
    const pid_t r = ::waitpid(m_pid, &status, WNOHANG);
    if (r == m_pid) {
      Reap(status);
      return true;
    }
    if (r < 0 && errno != EINTR) return m_ended = true;  // reaped by someone else
    if (std::chrono::steady_clock::now() >= deadline) return false;
    if (r == 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

void CProcess::Stop() {
  // After reaping, the system may give the pid to another program, so nothing may be signalled any
  // more.
  if (m_pid <= 0 || m_ended) return;
  ::kill(-m_pid, SIGKILL);
  ::kill(m_pid, SIGKILL);
  // SIGKILL cannot be caught, so this wait ends; it also removes the zombie and records the exit
  // code.
  Wait(kForever);
}

void CProcess::Detach() {
  if (m_pid <= 0 || m_ended) return;
  // The thread gets a copy of the pid and not the object, which may be gone long before the
  // program ends.
  const pid_t pid = m_pid;
  std::thread([pid] {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }).detach();
  // From here Wait returns true at once, and Stop and the destructor leave the program alone,
  // although it may still be running.
  m_ended = true;
}

DWORD StartDetached(const std::string& program, const std::vector<std::string>& arguments,
                    const std::string& workingFolder) {
  CProcess process;
  // Start has detached the program by the time it returns, so the end of the local object does not
  // stop it.
  return process.Start(
      {.program = program, .arguments = arguments, .workingFolder = workingFolder, .detached = true});
}

std::string FindProgramOnPath(const std::string& name) {
  if (name.empty()) return {};
  if (name.find('/') != std::string::npos) return name;
  const char* path = std::getenv("PATH");
  std::istringstream folders(path ? path : "/usr/local/bin:/usr/bin:/bin:/usr/local/sbin:/usr/sbin:/sbin");
  std::string folder;
  while (std::getline(folders, folder, ':')) {
    // An empty PATH entry, as in "/bin::/usr/bin", means the current folder.
    if (folder.empty()) folder = ".";
    std::string candidate = folder + "/" + name;
    struct stat info {};
    if (::stat(candidate.c_str(), &info) == 0 && S_ISREG(info.st_mode) && ::access(candidate.c_str(), X_OK) == 0) {
      // A relative PATH entry gives a relative candidate; the current folder is put in front so
      // that Start, which wants a leading slash, accepts the result.
      if (candidate.front() != '/') {
        char cwd[4096];
        if (!::getcwd(cwd, sizeof cwd)) continue;
        candidate = std::string(cwd) + "/" + candidate;
      }
      return candidate;
    }
  }
  return {};
}

std::string ProgramOfProcess(DWORD pid) {
  const std::string link = "/proc/" + std::to_string(pid) + "/exe";
  std::string target(4096, '\0');
  const ssize_t n = ::readlink(link.c_str(), target.data(), target.size());
  // readlink cuts a long target without saying so, so a completely filled buffer counts as
  // unreadable and is not returned as a shortened path.
  if (n <= 0 || static_cast<std::size_t>(n) >= target.size()) return {};
  target.resize(static_cast<std::size_t>(n));
  return target;
}

}  // namespace platform
