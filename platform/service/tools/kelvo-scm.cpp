// kelvo-scm: the service control supervisor of one machine root.
//
// Started by the first program that calls OpenSCManagerW and finds none running
// (see scm_client.cpp); it takes the lock services/scm.lock for its whole life, so
// at most one runs per machine root, and listens on services/scm.sock.
//
// Threads: the main thread accepts connections, waits in one poll for requests on
// all of them, and does the housekeeping (due restarts, ending when idle or when
// the machine root is gone); one thread serves each request while it lasts (a
// connection that asks nothing has none; see the bounds below); one thread per started service program
// reads its control channel and reaps it when it ends. All service state sits
// behind one mutex; waits (a start, a control) release it on a condition variable.
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/base/errors.h"
#include "platform/base/lock-file.h"
#include "platform/base/program-info.h"
#include "platform/registry/broker.h"
#include "platform/security/caller.h"
#include "platform/service/protocol.h"
#include "platform/base/program-file.h"
#include "platform/base/replace-file.h"
#include "platform/eventlog/eventlog.h"
#include "platform/service/tools/service_table.h"

namespace platform::svc {
namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr auto kStartTimeout = 30s;
constexpr auto kControlTimeout = 30s;
constexpr auto kIdleExit = 1s;
constexpr auto kLockWait = 30s;
constexpr int kMaxDependencyDepth = 32;
// What the supervisor reports in the machine's event log.
constexpr wchar_t kEventSource[] = L"Service Control Manager";
constexpr DWORD kTableUnreadableEvent = 7000;

// Client connections: at most so many of one user and of all users (one more is
// closed at once), each closed when it asks nothing for a minute or stops in the
// middle of a request. Connections waiting for their next request sit in one
// poll of the main thread; only a request being served has a thread.
constexpr unsigned kMaxClients = 512;
constexpr unsigned kMaxClientsPerUser = 64;
constexpr auto kClientIdle = 60s;
constexpr auto kMessageTimeout = 5s;
// Failed accepts (out of descriptors or memory) wait before the next try,
// longer each time, instead of spinning.
constexpr auto kAcceptBackoffFirst = 50ms;
constexpr auto kAcceptBackoffMost = 2s;
constexpr auto kHousekeepingEvery = 100ms;

// Started by the system (--boot): the services' standard error is the
// supervisor's own, which the unit sends to the system journal.
bool g_errorsToSupervisor = false;

struct CService {
  CServiceConfig config;
  SERVICE_STATUS_PROCESS status{SERVICE_WIN32_OWN_PROCESS, SERVICE_STOPPED, 0, 0, 0, 0, 0, 0, 0};
  pid_t pid = 0;
  int fd = -1;
  std::uint64_t generation = 0;  // one per program started, so stale events are ignored
  std::vector<std::wstring> args;
  bool mainCalled = false;
  bool controlBusy = false;
  std::optional<DWORD> controlResult;
  bool deletePending = false;
  DWORD failures = 0;
  Clock::time_point lastFailure{};
  std::optional<Clock::time_point> restartAt;
};

// Splits a command line the way Windows does for a program path: blanks separate
// arguments, double quotes group them.
std::vector<std::string> SplitCommandLine(const std::wstring& line) {
  std::vector<std::string> out;
  std::wstring current;
  bool quoted = false, any = false;
  for (wchar_t c : line) {
    if (c == L'"') {
      quoted = !quoted;
      any = true;
    } else if (!quoted && (c == L' ' || c == L'\t')) {
      if (any) out.push_back(ToUtf8(current));
      current.clear();
      any = false;
    } else {
      current.push_back(c);
      any = true;
    }
  }
  if (any) out.push_back(ToUtf8(current));
  return out;
}

// Where the exit codes of a service's last failed run are kept
// (services/<NAME>.exit, 0600: "<win32> <service-specific>"), so that a
// supervisor started later still shows why the service stopped.
std::string ExitCodeFile(const std::wstring& name) { return SupervisorFolder() + "/" + ToUtf8(FoldCase(name)) + ".exit"; }

void KeepExitCodes(const CService& s) {
  const std::string path = ExitCodeFile(s.config.name);
  if (s.status.dwWin32ExitCode == ERROR_SUCCESS && s.status.dwServiceSpecificExitCode == 0) {
    ::unlink(path.c_str());
    return;
  }
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return;
  const std::string text =
      std::to_string(s.status.dwWin32ExitCode) + " " + std::to_string(s.status.dwServiceSpecificExitCode) + "\n";
  (void)!::write(fd, text.data(), text.size());
  ::close(fd);
}

void ReadExitCodes(CService& s) {
  const int fd = ::open(ExitCodeFile(s.config.name).c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return;
  char text[64] = {};
  const ssize_t n = ::read(fd, text, sizeof text - 1);
  ::close(fd);
  unsigned long win32 = 0, specific = 0;
  if (n > 0 && std::sscanf(text, "%lu %lu", &win32, &specific) == 2) {
    s.status.dwWin32ExitCode = static_cast<DWORD>(win32);
    s.status.dwServiceSpecificExitCode = static_cast<DWORD>(specific);
  }
}

class CSupervisor {
 public:
  explicit CSupervisor(std::unique_ptr<IServiceTable> table) : m_table(std::move(table)) {
    for (CServiceConfig& c : m_table->Load()) {
      CService s;
      s.config = std::move(c);
      ReadExitCodes(s);
      m_services.emplace(FoldCase(s.config.name), std::move(s));
    }
  }

  // A request has begun on a connection: counted from here (before its thread
  // runs), so that the supervisor does not end under it.
  void RequestBegun() {
    std::lock_guard lock(m_mutex);
    ++m_requests;
    m_lastActivity = Clock::now();
  }

  // Serves the request begun (RequestBegun) on a client connection whose first
  // bytes have come, and tells whether the connection may serve further requests.
  bool ServeRequest(int fd, bool trusted) {
    std::string frame;
    bool keep = ReceiveFrameWithin(fd, frame, static_cast<int>(std::chrono::milliseconds(kMessageTimeout).count()));
    if (keep) {
      CReply reply;
      try {
        reply = Handle(frame, trusted);
      } catch (const CWireError&) {
        reply.error = ERROR_INVALID_PARAMETER;
      }
      CWireWriter w;
      w(reply);
      keep = SendFrame(fd, w.Bytes());
    }
    RequestEnded();
    return keep;
  }

  void RequestEnded() {
    std::lock_guard lock(m_mutex);
    --m_requests;
    m_lastActivity = Clock::now();
  }

  // Starts the services whose restart is due; true when the supervisor may end.
  bool Housekeeping() {
    std::vector<std::wstring> due;
    {
      std::lock_guard lock(m_mutex);
      const auto now = Clock::now();
      for (auto& [key, s] : m_services) {
        if (s.restartAt && *s.restartAt <= now) {
          s.restartAt.reset();
          due.push_back(key);
        }
      }
      if (due.empty()) {
        // Connections that ask nothing keep nobody up: only requests in hand,
        // starts and running services do.
        const bool busy = m_requests > 0 || m_starting > 0 ||
                          std::any_of(m_services.begin(), m_services.end(), [](const auto& e) {
                            return e.second.pid != 0 || e.second.restartAt.has_value();
                          });
        if (busy) m_lastActivity = now;
        return !busy && now - m_lastActivity >= kIdleExit;
      }
    }
    for (const std::wstring& key : due) {
      std::thread([this, key] {
        std::unique_lock lock(m_mutex);
        auto it = m_services.find(key);
        if (it != m_services.end() && it->second.status.dwCurrentState == SERVICE_STOPPED) {
          StartLocked(lock, key, it->second.args, 0);
        }
      }).detach();
    }
    return false;
  }

  // At boot: every service set to start automatically, each on a thread of its
  // own (in the order of their names; a start waits for what it depends on).
  void StartAutomatic() {
    std::vector<std::wstring> keys;
    {
      std::lock_guard lock(m_mutex);
      for (const auto& [key, s] : m_services) {
        if (s.config.start == SERVICE_AUTO_START && !s.deletePending) keys.push_back(key);
      }
    }
    for (const std::wstring& key : keys) {
      std::thread([this, key] {
        std::unique_lock lock(m_mutex);
        auto it = m_services.find(key);
        if (it != m_services.end() && it->second.status.dwCurrentState == SERVICE_STOPPED) {
          StartLocked(lock, key, {}, 0);
        }
      }).detach();
    }
  }

  // The machine root is gone, or the system stops the supervisor: nothing may
  // outlive it.
  void KillAll() {
    std::vector<pid_t> pids;
    {
      std::lock_guard lock(m_mutex);
      for (auto& [key, s] : m_services) {
        if (s.pid) pids.push_back(s.pid);
      }
    }
    for (pid_t p : pids) ::kill(p, SIGTERM);
    const auto deadline = Clock::now() + 3s;
    while (Clock::now() < deadline) {
      std::lock_guard lock(m_mutex);
      if (std::none_of(m_services.begin(), m_services.end(), [](const auto& e) { return e.second.pid != 0; })) {
        return;
      }
      std::this_thread::sleep_for(20ms);
    }
    for (pid_t p : pids) ::kill(p, SIGKILL);
  }

 private:
  CReply Handle(const std::string& frame, bool trusted) {
    CWireReader r(frame);
    DWORD rawOp = 0;
    r(rawOp);
    const Op op = static_cast<Op>(rawOp);
    CReply reply;
    const bool modifies = op != Op::Hello && op != Op::OpenService && op != Op::QueryStatus &&
                          op != Op::EnumDependents && op != Op::EnumServices && op != Op::QueryConfig;
    if (modifies && !trusted) {
      reply.error = ERROR_ACCESS_DENIED;
      return reply;
    }
    std::unique_lock lock(m_mutex);
    m_lastActivity = Clock::now();
    switch (op) {
      case Op::Hello:
        break;
      case Op::OpenService: {
        CName q;
        r(q), r.End();
        if (!Find(q.name)) reply.error = ERROR_SERVICE_DOES_NOT_EXIST;
        break;
      }
      case Op::CreateService: {
        CCreate q;
        r(q), r.End();
        reply.error = Create(q);
        break;
      }
      case Op::DeleteService: {
        CName q;
        r(q), r.End();
        reply.error = Delete(q.name);
        break;
      }
      case Op::ChangeConfig: {
        CChangeConfig q;
        r(q), r.End();
        reply.error = ChangeConfig(q);
        break;
      }
      case Op::SetDescription: {
        CSetDescription q;
        r(q), r.End();
        CService* s = Find(q.name);
        if (!s) {
          reply.error = ERROR_SERVICE_DOES_NOT_EXIST;
        } else if (q.description.present) {
          s->config.description = q.description.text;
          reply.error = SaveEntry(q.name);
        }
        break;
      }
      case Op::SetFailureActions: {
        CSetFailureActions q;
        r(q), r.End();
        reply.error = SetFailureActions(q);
        break;
      }
      case Op::StartService: {
        CStart q;
        r(q), r.End();
        CService* s = Find(q.name);
        reply.error = s ? StartLocked(lock, FoldCase(q.name), q.args, 0) : ERROR_SERVICE_DOES_NOT_EXIST;
        break;
      }
      case Op::ControlService: {
        CControl q;
        r(q), r.End();
        reply.error = Control(lock, q, reply.status);
        break;
      }
      case Op::QueryStatus: {
        CName q;
        r(q), r.End();
        if (CService* s = Find(q.name)) {
          reply.status.s = s->status;
        } else {
          reply.error = ERROR_SERVICE_DOES_NOT_EXIST;
        }
        break;
      }
      case Op::EnumDependents: {
        CEnumDependents q;
        r(q), r.End();
        reply.error = EnumDependents(q, reply.dependents);
        break;
      }
      case Op::EnumServices: {
        CEnumServices q;
        r(q), r.End();
        reply.error = EnumServices(q, reply.dependents);
        break;
      }
      case Op::QueryConfig: {
        CName q;
        r(q), r.End();
        if (const CService* s = Find(q.name)) {
          reply.config = CConfig{s->config.type,        s->config.start,  s->config.errorControl,
                                 s->config.imagePath,   s->config.displayName, L"LocalSystem",
                                 s->config.dependencies};
        } else {
          reply.error = ERROR_SERVICE_DOES_NOT_EXIST;
        }
        break;
      }
      default:
        reply.error = ERROR_INVALID_FUNCTION;
    }
    return reply;
  }

  CService* Find(const std::wstring& name) {
    auto it = m_services.find(FoldCase(name));
    return it == m_services.end() ? nullptr : &it->second;
  }

  // Writes one service's entry, or removes it when it is no longer in the map.
  DWORD SaveEntry(const std::wstring& name) {
    try {
      if (CService* s = Find(name)) {
        m_table->Put(s->config);
      } else {
        m_table->Remove(name);
      }
      return ERROR_SUCCESS;
    } catch (const CServiceTableError& e) {
      return e.status;
    } catch (const std::exception&) {
      return ERROR_GEN_FAILURE;
    }
  }

  static bool ValidName(const std::wstring& name) {
    return !name.empty() && name.size() <= 256 && name.find_first_of(L"/\\") == std::wstring::npos;
  }

  // True when following dependencies from `from` reaches `target`.
  bool Reaches(const std::wstring& from, const std::wstring& target, int depth = 0) {
    if (depth > kMaxDependencyDepth) return true;
    CService* s = Find(from);
    if (!s) return false;
    for (const std::wstring& d : s->config.dependencies) {
      if (FoldCase(d) == FoldCase(target) || Reaches(d, target, depth + 1)) return true;
    }
    return false;
  }

  bool HasCycle(const std::wstring& name, const std::vector<std::wstring>& deps) {
    for (const std::wstring& d : deps) {
      if (FoldCase(d) == FoldCase(name) || Reaches(d, name)) return true;
    }
    return false;
  }

  DWORD Create(const CCreate& q) {
    if (!ValidName(q.name) || q.path.empty()) return ERROR_INVALID_NAME;
    if ((q.type & ~SERVICE_INTERACTIVE_PROCESS) != SERVICE_WIN32_OWN_PROCESS &&
        (q.type & ~SERVICE_INTERACTIVE_PROCESS) != SERVICE_WIN32_SHARE_PROCESS) {
      return ERROR_INVALID_PARAMETER;
    }
    if (q.start > SERVICE_DISABLED || q.errorControl > SERVICE_ERROR_CRITICAL) return ERROR_INVALID_PARAMETER;
    if (CService* existing = Find(q.name)) {
      return existing->deletePending ? ERROR_SERVICE_MARKED_FOR_DELETE : ERROR_SERVICE_EXISTS;
    }
    const std::wstring display = q.display.empty() ? q.name : q.display;
    for (auto& [key, s] : m_services) {
      if (FoldCase(s.config.displayName) == FoldCase(display) || key == FoldCase(display)) {
        return ERROR_DUPLICATE_SERVICE_NAME;
      }
    }
    if (HasCycle(q.name, q.dependencies)) return ERROR_CIRCULAR_DEPENDENCY;
    CService s;
    s.config.name = q.name;
    s.config.displayName = display;
    s.config.imagePath = q.path;
    s.config.type = q.type;
    s.config.start = q.start;
    s.config.errorControl = q.errorControl;
    s.config.dependencies = q.dependencies;
    s.status.dwServiceType = q.type & ~SERVICE_INTERACTIVE_PROCESS;
    m_services.emplace(FoldCase(q.name), std::move(s));
    const DWORD saved = SaveEntry(q.name);
    if (saved != ERROR_SUCCESS) m_services.erase(FoldCase(q.name));
    return saved;
  }

  DWORD Delete(const std::wstring& name) {
    CService* s = Find(name);
    if (!s) return ERROR_SERVICE_DOES_NOT_EXIST;
    if (s->deletePending) return ERROR_SERVICE_MARKED_FOR_DELETE;
    s->deletePending = true;
    s->restartAt.reset();
    if (s->status.dwCurrentState == SERVICE_STOPPED && s->pid == 0) {
      ::unlink(ExitCodeFile(name).c_str());
      m_services.erase(FoldCase(name));
      return SaveEntry(name);
    }
    return ERROR_SUCCESS;
  }

  DWORD ChangeConfig(const CChangeConfig& q) {
    CService* s = Find(q.name);
    if (!s) return ERROR_SERVICE_DOES_NOT_EXIST;
    if (s->deletePending) return ERROR_SERVICE_MARKED_FOR_DELETE;
    if (q.start != SERVICE_NO_CHANGE && q.start > SERVICE_DISABLED) return ERROR_INVALID_PARAMETER;
    if (q.errorControl != SERVICE_NO_CHANGE && q.errorControl > SERVICE_ERROR_CRITICAL) return ERROR_INVALID_PARAMETER;
    if (q.hasDependencies && HasCycle(s->config.name, q.dependencies)) return ERROR_CIRCULAR_DEPENDENCY;
    if (q.path.present && q.path.text.empty()) return ERROR_INVALID_PARAMETER;
    CServiceConfig before = s->config;
    if (q.type != SERVICE_NO_CHANGE) s->config.type = q.type;
    if (q.start != SERVICE_NO_CHANGE) s->config.start = q.start;
    if (q.errorControl != SERVICE_NO_CHANGE) s->config.errorControl = q.errorControl;
    if (q.path.present) s->config.imagePath = q.path.text;
    if (q.display.present) s->config.displayName = q.display.text;
    if (q.hasDependencies) s->config.dependencies = q.dependencies;
    const DWORD saved = SaveEntry(q.name);
    if (saved != ERROR_SUCCESS) s->config = before;
    return saved;
  }

  DWORD SetFailureActions(const CSetFailureActions& q) {
    CService* s = Find(q.name);
    if (!s) return ERROR_SERVICE_DOES_NOT_EXIST;
    for (const CAction& a : q.actions) {
      if (a.type > SC_ACTION_RUN_COMMAND) return ERROR_INVALID_PARAMETER;
    }
    CServiceConfig before = s->config;
    s->config.resetPeriod = q.resetPeriod;
    if (q.rebootMessage.present) s->config.rebootMessage = q.rebootMessage.text;
    if (q.command.present) s->config.command = q.command.text;
    if (q.hasActions) s->config.actions = q.actions;
    const DWORD saved = SaveEntry(q.name);
    if (saved != ERROR_SUCCESS) s->config = before;
    return saved;
  }

  // Starts the service and, first, what it depends on. Called and returns with
  // the lock held; waits release it.
  DWORD StartLocked(std::unique_lock<std::mutex>& lock, const std::wstring& key, std::vector<std::wstring> args,
                    int depth) {
    if (depth > kMaxDependencyDepth) return ERROR_CIRCULAR_DEPENDENCY;
    auto it = m_services.find(key);
    if (it == m_services.end()) return ERROR_SERVICE_DOES_NOT_EXIST;
    {
      CService& s = it->second;
      if (s.deletePending) return ERROR_SERVICE_MARKED_FOR_DELETE;
      if (s.status.dwCurrentState != SERVICE_STOPPED) return ERROR_SERVICE_ALREADY_RUNNING;
      if (s.config.start == SERVICE_DISABLED) return ERROR_SERVICE_DISABLED;
      s.restartAt.reset();
    }
    ++m_starting;
    struct CStartingGuard {
      int& count;
      ~CStartingGuard() { --count; }
    } guard{m_starting};

    const std::vector<std::wstring> deps = it->second.config.dependencies;
    for (const std::wstring& dep : deps) {
      CService* d = Find(dep);
      if (!d || d->deletePending) return ERROR_SERVICE_DEPENDENCY_DELETED;
      const std::wstring depKey = FoldCase(dep);
      if (d->status.dwCurrentState == SERVICE_STOPPED) {
        const DWORD e = StartLocked(lock, depKey, {}, depth + 1);
        if (e != ERROR_SUCCESS && e != ERROR_SERVICE_ALREADY_RUNNING) return ERROR_SERVICE_DEPENDENCY_FAIL;
      }
      const bool running = m_changed.wait_for(lock, kStartTimeout, [&] {
        CService* x = Find(dep);
        return !x || x->status.dwCurrentState == SERVICE_RUNNING || x->status.dwCurrentState == SERVICE_STOPPED;
      });
      CService* x = Find(dep);
      if (!running || !x || x->status.dwCurrentState != SERVICE_RUNNING) return ERROR_SERVICE_DEPENDENCY_FAIL;
    }

    it = m_services.find(key);
    if (it == m_services.end()) return ERROR_SERVICE_DOES_NOT_EXIST;
    CService& s = it->second;
    if (s.status.dwCurrentState != SERVICE_STOPPED) return ERROR_SERVICE_ALREADY_RUNNING;

    std::vector<std::string> argv = SplitCommandLine(s.config.imagePath);
    if (argv.empty()) return ERROR_FILE_NOT_FOUND;
    argv[0] = platform::ProgramFile(argv[0]);
    struct stat st{};
    if (::stat(argv[0].c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return ERROR_FILE_NOT_FOUND;
    if (::access(argv[0].c_str(), X_OK) != 0) return ERROR_ACCESS_DENIED;

    int pair[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) return Win32FromErrno(errno);
    const std::string console = SupervisorFolder() + "/" + ToUtf8(FoldCase(s.config.name)) + ".console";
    std::vector<char*> cargv;
    for (const std::string& a : argv) cargv.push_back(const_cast<char*>(a.c_str()));
    cargv.push_back(nullptr);
    const std::string fdEnv = std::string(kControlFdVariable) + "=3";
    std::vector<char*> cenv;
    for (char** e = environ; *e; ++e) {
      if (std::strncmp(*e, kControlFdVariable, std::strlen(kControlFdVariable)) != 0) cenv.push_back(*e);
    }
    cenv.push_back(const_cast<char*>(fdEnv.c_str()));
    cenv.push_back(nullptr);

    const pid_t pid = ::fork();
    if (pid < 0) {
      ::close(pair[0]);
      ::close(pair[1]);
      return Win32FromErrno(errno);
    }
    if (pid == 0) {
      ::setsid();
      const int in = ::open("/dev/null", O_RDONLY);
      const int out = ::open(console.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
      if (in >= 0) ::dup2(in, 0);
      if (out >= 0) {
        ::dup2(out, 1);
        if (!g_errorsToSupervisor) ::dup2(out, 2);
      }
      ::dup2(pair[1], 3);  // dup2 clears close-on-exec on the copy
      ::execve(cargv[0], cargv.data(), cenv.data());
      ::_exit(127);
    }
    ::close(pair[1]);
    s.pid = pid;
    s.fd = pair[0];
    s.args = std::move(args);
    s.mainCalled = false;
    s.controlBusy = false;
    s.controlResult.reset();
    s.status.dwCurrentState = SERVICE_START_PENDING;
    s.status.dwControlsAccepted = 0;
    s.status.dwWin32ExitCode = ERROR_SUCCESS;
    s.status.dwServiceSpecificExitCode = 0;
    ::unlink(ExitCodeFile(s.config.name).c_str());
    s.status.dwCheckPoint = 0;
    s.status.dwWaitHint = 2000;
    s.status.dwProcessId = static_cast<DWORD>(pid);
    const std::uint64_t generation = ++s.generation;
    std::thread([this, key, generation, fd = pair[0], pid] { ServeProgram(key, generation, fd, pid); }).detach();
    m_changed.notify_all();

    const bool settled = m_changed.wait_for(lock, kStartTimeout, [&] {
      CService* x = Find(key);
      return !x || x->generation != generation || x->mainCalled || x->pid != pid;
    });
    CService* x = Find(key);
    if (x && x->generation == generation && x->mainCalled) return ERROR_SUCCESS;
    if (!settled) {
      ::kill(pid, SIGKILL);
      return ERROR_SERVICE_REQUEST_TIMEOUT;
    }
    return ERROR_PROCESS_ABORTED;
  }

  static bool Accepts(DWORD accepted, DWORD code) {
    switch (code) {
      case SERVICE_CONTROL_STOP: return accepted & SERVICE_ACCEPT_STOP;
      case SERVICE_CONTROL_PAUSE:
      case SERVICE_CONTROL_CONTINUE: return accepted & SERVICE_ACCEPT_PAUSE_CONTINUE;
      case SERVICE_CONTROL_SHUTDOWN: return accepted & SERVICE_ACCEPT_SHUTDOWN;
      case SERVICE_CONTROL_PARAMCHANGE: return accepted & SERVICE_ACCEPT_PARAMCHANGE;
      case SERVICE_CONTROL_PRESHUTDOWN: return accepted & SERVICE_ACCEPT_PRESHUTDOWN;
      default: return true;  // interrogate and the service's own codes
    }
  }

  DWORD Control(std::unique_lock<std::mutex>& lock, const CControl& q, CStatus& out) {
    const std::wstring key = FoldCase(q.name);
    const bool known = (q.code >= SERVICE_CONTROL_STOP && q.code <= SERVICE_CONTROL_PARAMCHANGE) ||
                       q.code == SERVICE_CONTROL_PRESHUTDOWN || (q.code >= 128 && q.code <= 255);
    CService* s = Find(q.name);
    if (!s) return ERROR_SERVICE_DOES_NOT_EXIST;
    out.s = s->status;
    if (!known) return ERROR_INVALID_PARAMETER;
    // A control waits for the one in flight: the program handles one at a time.
    m_changed.wait_for(lock, kControlTimeout, [&] {
      CService* x = Find(key);
      return !x || !x->controlBusy;
    });
    s = Find(key);
    if (!s) return ERROR_SERVICE_DOES_NOT_EXIST;
    out.s = s->status;
    if (s->controlBusy) return ERROR_SERVICE_REQUEST_TIMEOUT;
    const DWORD state = s->status.dwCurrentState;
    if (state == SERVICE_STOPPED || s->fd < 0) return ERROR_SERVICE_NOT_ACTIVE;
    if (q.code == SERVICE_CONTROL_STOP) {
      for (auto& [otherKey, other] : m_services) {
        if (other.status.dwCurrentState == SERVICE_STOPPED) continue;
        for (const std::wstring& d : other.config.dependencies) {
          if (FoldCase(d) == key) return ERROR_DEPENDENT_SERVICES_RUNNING;
        }
      }
    }
    const bool pending = state == SERVICE_START_PENDING || state == SERVICE_STOP_PENDING ||
                         state == SERVICE_PAUSE_PENDING || state == SERVICE_CONTINUE_PENDING;
    if (q.code != SERVICE_CONTROL_INTERROGATE) {
      if (pending) return ERROR_SERVICE_CANNOT_ACCEPT_CTRL;
      if (!Accepts(s->status.dwControlsAccepted, q.code)) return ERROR_INVALID_SERVICE_CONTROL;
    }
    s->controlBusy = true;
    s->controlResult.reset();
    const std::uint64_t generation = s->generation;
    CControl message{s->config.name, q.code};
    if (!SendFrame(s->fd, Encode(Op::Control, message))) {
      s->controlBusy = false;
      m_changed.notify_all();
      return ERROR_SERVICE_NOT_ACTIVE;
    }
    out.s = s->status;
    m_changed.wait_for(lock, kControlTimeout, [&] {
      CService* x = Find(key);
      return !x || x->generation != generation || x->controlResult.has_value() || x->fd < 0;
    });
    s = Find(key);
    if (!s) {
      // Marked for deletion, the service left the table when its program
      // ended, which can come before this thread is back (a stop's answer and
      // the program's end arrive together): the control is done.
      out.s.dwCurrentState = SERVICE_STOPPED;
      out.s.dwControlsAccepted = 0;
      out.s.dwCheckPoint = 0;
      out.s.dwWaitHint = 0;
      out.s.dwProcessId = 0;
      return ERROR_SUCCESS;
    }
    DWORD result = ERROR_SERVICE_REQUEST_TIMEOUT;
    if (s->generation == generation && s->controlResult) {
      result = *s->controlResult;
    } else if (s->generation != generation || s->fd < 0) {
      // The program ended while handling the control: the control is done.
      result = ERROR_SUCCESS;
    }
    if (s->generation == generation) s->controlBusy = false;
    out.s = s->status;
    m_changed.notify_all();
    return result;
  }

  // Dependents of a service in stopping order: each before what it depends on.
  DWORD EnumDependents(const CEnumDependents& q, std::vector<CDependent>& out) {
    if (!Find(q.name)) return ERROR_SERVICE_DOES_NOT_EXIST;
    if (q.state < SERVICE_ACTIVE || q.state > SERVICE_STATE_ALL) return ERROR_INVALID_PARAMETER;
    std::set<std::wstring> seen;
    std::vector<std::wstring> order;
    std::function<void(const std::wstring&)> visit = [&](const std::wstring& key) {
      for (auto& [otherKey, other] : m_services) {
        const bool depends = std::any_of(other.config.dependencies.begin(), other.config.dependencies.end(),
                                         [&](const std::wstring& d) { return FoldCase(d) == key; });
        if (depends && seen.insert(otherKey).second) {
          visit(otherKey);
          order.push_back(otherKey);
        }
      }
    };
    visit(FoldCase(q.name));
    for (const std::wstring& key : order) {
      const CService& s = m_services.at(key);
      const bool active = s.status.dwCurrentState != SERVICE_STOPPED;
      if ((active && (q.state & SERVICE_ACTIVE)) || (!active && (q.state & SERVICE_INACTIVE))) {
        CDependent d;
        d.name = s.config.name;
        d.display = s.config.displayName;
        d.status.s = s.status;
        out.push_back(std::move(d));
      }
    }
    return ERROR_SUCCESS;
  }

  // Every service of the asked types and states, in the order of their names.
  DWORD EnumServices(const CEnumServices& q, std::vector<CDependent>& out) {
    if (q.state < SERVICE_ACTIVE || q.state > SERVICE_STATE_ALL) return ERROR_INVALID_PARAMETER;
    constexpr DWORD kKnownTypes =
        SERVICE_WIN32 | SERVICE_KERNEL_DRIVER | SERVICE_FILE_SYSTEM_DRIVER | SERVICE_RECOGNIZER_DRIVER;
    if ((q.type & kKnownTypes) == 0) {
      return ERROR_INVALID_PARAMETER;
    }
    for (const auto& [key, s] : m_services) {
      const bool active = s.status.dwCurrentState != SERVICE_STOPPED;
      const bool stateMatches = (active && (q.state & SERVICE_ACTIVE)) || (!active && (q.state & SERVICE_INACTIVE));
      if (stateMatches && (s.config.type & q.type) != 0) {
        out.push_back(CDependent{s.config.name, s.config.displayName, CStatus{s.status}});
      }
    }
    return ERROR_SUCCESS;
  }

  // Reads one service program's channel until it closes, then reaps the program.
  void ServeProgram(const std::wstring& key, std::uint64_t generation, int fd, pid_t pid) {
    std::string frame;
    while (ReceiveFrame(fd, frame)) {
      std::lock_guard lock(m_mutex);
      auto it = m_services.find(key);
      if (it == m_services.end() || it->second.generation != generation) break;
      CService& s = it->second;
      try {
        CWireReader r(frame);
        DWORD rawOp = 0;
        r(rawOp);
        switch (static_cast<Op>(rawOp)) {
          case Op::DispatcherReady:
            SendFrame(fd, Encode(Op::RunService, CStart{s.config.name, s.args}));
            break;
          case Op::ServiceRunning:
            s.mainCalled = true;
            break;
          case Op::ControlDone: {
            DWORD result = 0;
            r(result);
            s.controlResult = result;
            break;
          }
          case Op::Status: {
            CStatus st;
            r(st), r.End();
            if (st.s.dwCurrentState >= SERVICE_STOPPED && st.s.dwCurrentState <= SERVICE_PAUSED) {
              st.s.dwServiceType = s.status.dwServiceType;
              st.s.dwProcessId = st.s.dwCurrentState == SERVICE_STOPPED ? 0 : static_cast<DWORD>(pid);
              st.s.dwServiceFlags = 0;
              // A service's own code travels under ERROR_SERVICE_SPECIFIC_ERROR.
              if (st.s.dwCurrentState == SERVICE_STOPPED && st.s.dwWin32ExitCode == ERROR_SUCCESS &&
                  st.s.dwServiceSpecificExitCode != 0) {
                st.s.dwWin32ExitCode = ERROR_SERVICE_SPECIFIC_ERROR;
              }
              s.status = st.s;
              if (st.s.dwCurrentState == SERVICE_STOPPED) KeepExitCodes(s);
            }
            break;
          }
          default:
            break;
        }
      } catch (const CWireError&) {
      }
      m_changed.notify_all();
    }
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    ::close(fd);
    std::lock_guard lock(m_mutex);
    auto it = m_services.find(key);
    if (it != m_services.end() && it->second.generation == generation) {
      CService& s = it->second;
      s.pid = 0;
      s.fd = -1;
      s.controlBusy = false;
      if (s.status.dwCurrentState != SERVICE_STOPPED) {
        s.status.dwCurrentState = SERVICE_STOPPED;
        s.status.dwControlsAccepted = 0;
        s.status.dwWin32ExitCode = ERROR_PROCESS_ABORTED;
        s.status.dwCheckPoint = 0;
        s.status.dwWaitHint = 0;
        KeepExitCodes(s);
        OnFailure(s);
      }
      s.status.dwProcessId = 0;
      if (s.deletePending) {
        const std::wstring name = s.config.name;
        ::unlink(ExitCodeFile(name).c_str());
        m_services.erase(it);
        SaveEntry(name);
      }
    }
    m_lastActivity = Clock::now();
    m_changed.notify_all();
  }

  // A service died without reporting that it stopped: its failure actions decide.
  void OnFailure(CService& s) {
    const auto now = Clock::now();
    if (s.config.resetPeriod != INFINITE && s.failures > 0 &&
        now - s.lastFailure >= std::chrono::seconds(s.config.resetPeriod)) {
      s.failures = 0;
    }
    ++s.failures;
    s.lastFailure = now;
    if (s.config.actions.empty() || s.deletePending) return;
    const CAction& action = s.config.actions[std::min<std::size_t>(s.failures, s.config.actions.size()) - 1];
    if (action.type == SC_ACTION_RESTART) s.restartAt = now + std::chrono::milliseconds(action.delay);
  }

  std::mutex m_mutex;
  std::condition_variable m_changed;
  std::unique_ptr<IServiceTable> m_table;
  std::map<std::wstring, CService> m_services;  // by folded name
  int m_requests = 0;  // requests being served
  int m_starting = 0;
  Clock::time_point m_lastActivity = Clock::now();
};

// Says why the service table cannot be read, in the machine's event log and on
// standard error, leaves the code for the callers waiting on this supervisor,
// and gives the exit status that says so.
int TableUnreadable(const std::string& what, DWORD status) {
  std::string cause = platform::SystemMessage(status);
  while (!cause.empty() && (cause.back() == '\n' || cause.back() == '\r' || cause.back() == ' ')) cause.pop_back();
  const std::string text = "The service table cannot be read: " + what + " (" + std::to_string(status) + ": " + cause + ")";
  std::fprintf(stderr, "kelvo-scm: %s\n", text.c_str());
  const std::wstring wide = FromUtf8(text);
  if (HANDLE source = RegisterEventSourceW(nullptr, kEventSource)) {
    LPCWSTR strings[] = {wide.c_str()};
    ReportEventW(source, EVENTLOG_ERROR_TYPE, 0, kTableUnreadableEvent, nullptr, 1, 0, strings, nullptr);
    DeregisterEventSource(source);
  }
  platform::ReplaceFileWhole(SupervisorFailureNotePath(), std::to_string(status));
  return kSupervisorTableUnreadable;
}


// Set by SIGTERM and SIGINT in the supervisor started at boot.
volatile std::sig_atomic_t g_stopAsked = 0;
int g_wakeFd = -1;

void OnStopSignal(int) {
  g_stopAsked = 1;
  const char byte = 1;
  if (g_wakeFd >= 0) (void)!::write(g_wakeFd, &byte, 1);
}

// `boot`: started by the system at boot (the unit kelvo-scm.service): starts the
// services set to start automatically and runs until SIGTERM, never ending when
// idle; SIGTERM stops its services first.
int Run(bool boot) {
  const std::string folder = SupervisorFolder();
  ::chmod(folder.c_str(), 0755);
  const std::string lockPath = folder + "/scm.lock";
  // The lock is the supervisor's own (0600): no other user can hold it.
  const int lockFd = platform::OpenPrivateLockFile(lockPath);
  if (lockFd < 0) return 1;
  // A supervisor that is ending still holds the lock; wait for it, a while. At
  // boot the one a caller started on demand first may hold it until it is idle:
  // the system's supervisor waits for it to end, then takes over.
  if (boot) {
    while (!platform::LockWithin(lockFd, LOCK_EX, kLockWait)) {
    }
  } else if (!platform::LockWithin(lockFd, LOCK_EX, kLockWait)) {
    return 1;
  }

  // The table first: a supervisor that cannot read it serves nobody, and its
  // callers learn why at once instead of waiting on a socket no one answers.
  std::unique_ptr<CSupervisor> owned;
  try {
    owned = std::make_unique<CSupervisor>(OpenServiceTable());
  } catch (const CServiceTableError& e) {
    return TableUnreadable(e.what(), e.status);
  } catch (const std::exception& e) {
    return TableUnreadable(e.what(), ERROR_REGISTRY_CORRUPT);
  }
  CSupervisor& supervisor = *owned;
  ::unlink(SupervisorFailureNotePath().c_str());

  const std::string socketPath = SupervisorSocketPath();
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  if (socketPath.size() >= sizeof(addr.sun_path)) return 1;
  std::strcpy(addr.sun_path, socketPath.c_str());
  ::unlink(socketPath.c_str());
  const int listenFd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listenFd < 0 || ::bind(listenFd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0) return 1;
  // Every user may connect; what a peer may change is decided by its identity.
  ::chmod(socketPath.c_str(), 0666);
  if (::listen(listenFd, 64) != 0) return 1;
  struct stat bound{};
  ::stat(socketPath.c_str(), &bound);

  ::signal(SIGPIPE, SIG_IGN);
  // Room for the bounded connections of both sockets and the services' channels.
  rlimit files{};
  if (::getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur < files.rlim_max) {
    files.rlim_cur = files.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &files);
  }
  ::fcntl(listenFd, F_SETFL, ::fcntl(listenFd, F_GETFL) | O_NONBLOCK);

  struct SClient {
    uid_t uid = 0;
    bool trusted = false;
    bool serving = false;
    Clock::time_point last;
  };
  std::map<int, SClient> clients;  // main thread only
  std::map<uid_t, unsigned> perUser;
  int wake[2];
  if (::pipe2(wake, O_CLOEXEC | O_NONBLOCK) != 0) return 1;
  if (boot) {
    g_errorsToSupervisor = true;
    g_wakeFd = wake[1];
    struct sigaction stop {};
    stop.sa_handler = OnStopSignal;
    ::sigemptyset(&stop.sa_mask);
    ::sigaction(SIGTERM, &stop, nullptr);
    ::sigaction(SIGINT, &stop, nullptr);
    supervisor.StartAutomatic();
  }
  std::mutex doneMutex;
  std::vector<std::pair<int, bool>> done;  // served connections: descriptor, keep
  auto drop = [&](int fd) {
    const auto it = clients.find(fd);
    if (it == clients.end()) return;
    if (--perUser[it->second.uid] == 0) perUser.erase(it->second.uid);
    clients.erase(it);
    ::close(fd);
  };
  auto backoff = Clock::duration::zero();
  Clock::time_point acceptAgain{};
  Clock::time_point nextHousekeeping = Clock::now();

  for (;;) {
    auto now = Clock::now();
    {
      std::lock_guard lock(doneMutex);
      for (const auto& [fd, keep] : done) {
        if (!keep) {
          drop(fd);
        } else if (auto it = clients.find(fd); it != clients.end()) {
          it->second.serving = false;
          it->second.last = now;
        }
      }
      done.clear();
    }
    std::vector<pollfd> polled;
    polled.push_back({wake[0], POLLIN, 0});
    const bool accepting = now >= acceptAgain;
    if (accepting) polled.push_back({listenFd, POLLIN, 0});
    for (auto& [fd, client] : clients) {
      if (!client.serving) polled.push_back({fd, POLLIN, 0});
    }
    const auto untilHousekeeping =
        std::chrono::duration_cast<std::chrono::milliseconds>(nextHousekeeping - now).count();
    int timeout = static_cast<int>(std::clamp<long long>(untilHousekeeping, 0, 100));
    if (!accepting) {
      timeout = std::min(timeout, static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                                        acceptAgain - now).count()) + 1);
    }
    const int ready = ::poll(polled.data(), polled.size(), timeout);
    now = Clock::now();
    if (ready > 0) {
      for (const pollfd& p : polled) {
        if (p.revents == 0) continue;
        if (p.fd == wake[0]) {
          char sink[64];
          while (::read(wake[0], sink, sizeof sink) > 0) {
          }
        } else if (p.fd == listenFd) {
          // Every connection waiting, a bounded number per round.
          for (int i = 0; i < 256; ++i) {
            const int client = ::accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC);
            if (client < 0) {
              if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
                backoff = backoff == Clock::duration::zero() ? Clock::duration(kAcceptBackoffFirst)
                                                             : std::min<Clock::duration>(backoff * 2, kAcceptBackoffMost);
                acceptAgain = now + backoff;
              }
              break;  // EAGAIN: none left; other errors: try on the next round
            }
            backoff = Clock::duration::zero();
            const std::optional<platform::CallerIdentity> peer = platform::IdentifySocketPeer(client);
            if (!peer || clients.size() >= kMaxClients || perUser[peer->uid] >= kMaxClientsPerUser) {
              if (peer && perUser[peer->uid] == 0) perUser.erase(peer->uid);
              ::close(client);
              continue;
            }
            // A client that does not take its answers holds a serving thread a while only.
            const timeval sendBound{static_cast<time_t>(kMessageTimeout.count()), 0};
            ::setsockopt(client, SOL_SOCKET, SO_SNDTIMEO, &sendBound, sizeof sendBound);
            ++perUser[peer->uid];
            clients[client] = SClient{peer->uid, platform::IsAdministrator(peer->uid), false, now};
          }
        } else if (auto it = clients.find(p.fd); it != clients.end() && !it->second.serving) {
          // The client left: closed here, with no thread.
          char byte = 0;
          const ssize_t peeked = ::recv(p.fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT);
          if (peeked == 0 || (peeked < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
            drop(p.fd);
            continue;
          }
          if (peeked < 0) continue;
          // A request begins: a thread serves it.
          it->second.serving = true;
          const int fd = p.fd;
          const bool trusted = it->second.trusted;
          supervisor.RequestBegun();
          try {
            std::thread([&, fd, trusted] {
              const bool keep = supervisor.ServeRequest(fd, trusted);
              std::lock_guard lock(doneMutex);
              done.emplace_back(fd, keep);
              const char byte = 1;
              (void)!::write(wake[1], &byte, 1);
            }).detach();
          } catch (...) {
            supervisor.RequestEnded();
            drop(fd);
          }
        }
      }
    }
    // Connections that have asked nothing for long are closed.
    for (auto it = clients.begin(); it != clients.end();) {
      const int fd = it->first;
      const bool stale = !it->second.serving && now - it->second.last >= kClientIdle;
      ++it;
      if (stale) drop(fd);
    }
    if (g_stopAsked) {
      supervisor.KillAll();
      ::unlink(socketPath.c_str());
      ::_exit(0);
    }
    if (now < nextHousekeeping) continue;
    nextHousekeeping = now + kHousekeepingEvery;
    struct stat current{};
    if (::stat(socketPath.c_str(), &current) != 0 || current.st_ino != bound.st_ino || current.st_dev != bound.st_dev) {
      supervisor.KillAll();
      ::_exit(0);
    }
    if (supervisor.Housekeeping() && !boot) {
      // A request that came meanwhile is served first.
      bool waiting = false;
      for (const auto& [fd, client] : clients) {
        char byte = 0;
        waiting = waiting || (!client.serving && ::recv(fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT) > 0);
      }
      if (waiting) continue;
      // Connections that race with this decision see their connection closed
      // with no answer and ask a new supervisor, which waits for this one's lock.
      ::unlink(socketPath.c_str());
      ::_exit(0);
    }
  }
}

}  // namespace
}  // namespace platform::svc

// "--registry-broker": the registry broker of the machine root instead
// (platform/registry/broker.h).
int main(int argc, char** argv) {
  if (const auto status = platform::AnswerHelpOrVersion(
          argc, argv, "kelvo-scm",
          "usage: kelvo-scm [--boot]\n"
          "The service control supervisor of the machine root KELVO_MACHINE_ROOT names. The first\n"
          "program that opens the service control manager starts it; it ends by itself when idle.\n"
          "  --boot  started by the system (kelvo-scm.service): starts the services set to start\n"
          "          automatically (AUTO_START) and runs until SIGTERM, which stops them\n"
          "Exit status 3: the service table in the registry cannot be read (the cause is in the\n"
          "event log, source \"Service Control Manager\").\n")) {
    return *status;
  }
  if (argc == 2 && std::string(argv[1]) == "--registry-broker") return platform::registry::RunBroker();
  if (argc == 2 && std::string(argv[1]) == "--boot") return platform::svc::Run(true);
  if (argc > 1) {
    std::fprintf(stderr, "kelvo-scm: unknown option '%s'\nusage: kelvo-scm [--boot]\n", argv[1]);
    return 2;
  }
  return platform::svc::Run(false);
}
