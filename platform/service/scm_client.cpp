// The manager side: each manager handle is one connection to the supervisor of
// the current machine root, shared by the service handles opened through it.
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <memory>
#include <mutex>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/file.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/base/errors.h"
#include "platform/base/lock-file.h"
#include "platform/base/system.h"
#include "platform/kernel/object.h"
#include "platform/service/protocol.h"

using namespace platform::svc;

namespace {

constexpr DWORD kManagerMagic = 0x4D435348;  // handle kinds, checked on every call
constexpr DWORD kServiceMagic = 0x56435348;

int ConnectedFd(DWORD* failure = nullptr);

// Whether the supervisor has closed its end (idle, or ended): nothing was asked
// on the connection since, so the request may go on a new one.
bool ClosedByPeer(int fd) {
  pollfd p{fd, POLLIN | POLLRDHUP, 0};
  if (::poll(&p, 1, 0) <= 0) return false;
  return (p.revents & (POLLHUP | POLLRDHUP | POLLERR)) != 0;
}

// Requests whose effect is the same when done twice.
bool Repeatable(Op op) {
  switch (op) {
    case Op::Hello:
    case Op::OpenService:
    case Op::QueryStatus:
    case Op::EnumDependents:
    case Op::EnumServices:
    case Op::QueryConfig:
    case Op::ChangeConfig:
    case Op::SetDescription:
    case Op::SetFailureActions:
      return true;
    default:
      return false;
  }
}

class CConnection {
 public:
  explicit CConnection(int fd) : m_fd(fd) {}
  ~CConnection() { ::close(m_fd); }
  CConnection(const CConnection&) = delete;
  CConnection& operator=(const CConnection&) = delete;

  // One request and its reply; a lost supervisor is RPC_S_SERVER_UNAVAILABLE. A
  // connection the supervisor closed while it was idle is made again first (the
  // supervisor closes silent connections and ends when it has no work). A
  // request that went out whole and got no answer may have been done by a
  // supervisor killed before it answered: one that does the same when done
  // twice (a query, a configuration set to given values) is sent again; any
  // other is not, and its outcome is unknown (RPC_S_CALL_FAILED).
  template <typename T>
  DWORD Call(Op op, const T& request, CReply& reply) {
    std::lock_guard lock(m_mutex);
    std::string frame;
    for (int attempt = 0;; ++attempt) {
      if (ClosedByPeer(m_fd)) {
        const int fresh = ConnectedFd();
        if (fresh < 0) return RPC_S_SERVER_UNAVAILABLE;
        ::close(m_fd);
        m_fd = fresh;
      }
      // A frame not sent whole cannot have been taken.
      const bool sent = SendFrame(m_fd, Encode(op, request));
      if (sent && ReceiveFrame(m_fd, frame)) break;
      if (sent && !Repeatable(op)) return RPC_S_CALL_FAILED;
      if (attempt > 0) return RPC_S_SERVER_UNAVAILABLE;
      const int fresh = ConnectedFd();
      if (fresh < 0) return RPC_S_SERVER_UNAVAILABLE;
      ::close(m_fd);
      m_fd = fresh;
    }
    try {
      CWireReader r(frame);
      r(reply);
      r.End();
    } catch (const CWireError&) {
      return RPC_S_SERVER_UNAVAILABLE;
    }
    return reply.error;
  }

 private:
  std::mutex m_mutex;
  int m_fd;
};

struct CHello {
  template <typename Io>
  void Fields(Io&) {}
};

}  // namespace

struct SC_HANDLE__ {
  DWORD magic;
  std::shared_ptr<CConnection> connection;
  std::wstring name;  // services only
  DWORD access;
};

namespace {

// Manager and service handles are objects of the process's one handle table, so
// a stale or forged handle is found invalid instead of being dereferenced;
// CloseServiceHandle, not CloseHandle, closes them.
class CServiceHandleObject final : public platform::kernel::CKernelObject {
 public:
  explicit CServiceHandleObject(SC_HANDLE__ record) : m_record(std::move(record)) {}
  bool ClosedByCloseHandle() const noexcept override { return false; }
  const SC_HANDLE__& Record() const { return m_record; }

 private:
  const SC_HANDLE__ m_record;
};

SC_HANDLE Register(std::unique_ptr<SC_HANDLE__> handle) {
  return reinterpret_cast<SC_HANDLE>(
      platform::kernel::InsertObject(std::make_shared<CServiceHandleObject>(std::move(*handle)), 0));
}

// The handle's connection and fields, or null with ERROR_INVALID_HANDLE. The
// copy keeps the connection alive while a call runs on another thread's close.
std::unique_ptr<SC_HANDLE__> Lookup(SC_HANDLE h, DWORD magic) {
  const auto object = platform::kernel::FindObjectOfKind(reinterpret_cast<HANDLE>(h),
                                                         &platform::kernel::IsObjectOf<CServiceHandleObject>);
  if (!object || static_cast<const CServiceHandleObject&>(*object).Record().magic != magic) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  return std::make_unique<SC_HANDLE__>(static_cast<const CServiceHandleObject&>(*object).Record());
}

DWORD MapServiceAccess(DWORD access) {
  if (access & GENERIC_READ) access |= SERVICE_QUERY_CONFIG | SERVICE_QUERY_STATUS | SERVICE_INTERROGATE | SERVICE_ENUMERATE_DEPENDENTS;
  if (access & GENERIC_WRITE) access |= SERVICE_CHANGE_CONFIG;
  if (access & GENERIC_EXECUTE) access |= SERVICE_START | SERVICE_STOP | SERVICE_PAUSE_CONTINUE | SERVICE_USER_DEFINED_CONTROL;
  if (access & GENERIC_ALL) access |= SERVICE_ALL_ACCESS;
  return access;
}

DWORD MapManagerAccess(DWORD access) {
  if (access & GENERIC_READ) access |= SC_MANAGER_ENUMERATE_SERVICE | SC_MANAGER_QUERY_LOCK_STATUS;
  if (access & GENERIC_WRITE) access |= SC_MANAGER_CREATE_SERVICE | SC_MANAGER_MODIFY_BOOT_CONFIG;
  if (access & GENERIC_EXECUTE) access |= SC_MANAGER_CONNECT | SC_MANAGER_LOCK;
  if (access & GENERIC_ALL) access |= SC_MANAGER_ALL_ACCESS;
  return access | SC_MANAGER_CONNECT;
}

// The result of a call: sets the last error, returns TRUE only for success.
BOOL Done(DWORD error) {
  SetLastError(error);
  return error == ERROR_SUCCESS ? TRUE : FALSE;
}

bool HasAccess(const SC_HANDLE__& h, DWORD needed) {
  if ((h.access & needed) == needed) return true;
  SetLastError(ERROR_ACCESS_DENIED);
  return false;
}

std::vector<std::wstring> MultiSz(LPCWSTR list) {
  std::vector<std::wstring> out;
  if (!list) return out;
  while (*list) {
    out.emplace_back(list);
    list += out.back().size() + 1;
  }
  return out;
}

// The supervisor program sits beside the platform library; KELVO_SCM_PROGRAM
// names another one (a build that keeps programs elsewhere).
std::string SupervisorProgram() {
  if (const char* v = std::getenv("KELVO_SCM_PROGRAM"); v && *v) return v;
  Dl_info info{};
  if (::dladdr(reinterpret_cast<void*>(&OpenSCManagerW), &info) && info.dli_fname) {
    return (std::filesystem::path(info.dli_fname).parent_path() / "kelvo-scm").string();
  }
  return "kelvo-scm";
}

int TryConnect(const std::string& path) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  if (path.size() >= sizeof(addr.sun_path)) return -1;
  std::strcpy(addr.sun_path, path.c_str());
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// Starts a supervisor detached from this process (its own session, reparented),
// so it outlives the caller only as long as it has work.
bool SpawnSupervisor() { return platform::svc::SpawnSupervisorProgram(nullptr); }

}  // namespace

bool platform::svc::SpawnSupervisorProgram(const char* mode) {
  const std::string program = SupervisorProgram();
  if (::access(program.c_str(), X_OK) != 0) return false;
  char* const argv[] = {const_cast<char*>(program.c_str()), const_cast<char*>(mode), nullptr};
  const pid_t child = ::fork();
  if (child < 0) return false;
  if (child == 0) {
    ::setsid();
    if (::fork() != 0) ::_exit(0);
    const int devnull = ::open("/dev/null", O_RDWR);
    if (devnull >= 0) {
      ::dup2(devnull, 0);
      ::dup2(devnull, 1);
      ::dup2(devnull, 2);
    }
    ::close_range(3, ~0u, 0);
    ::execv(program.c_str(), argv);
    ::_exit(127);
  }
  int status = 0;
  while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  return true;
}

namespace {

// The error a supervisor started by this caller noted before it ended, or 0.
DWORD NotedFailure() {
  std::ifstream in(SupervisorFailureNotePath());
  unsigned long code = 0;
  return in >> code ? static_cast<DWORD>(code) : 0;
}

// A connection that has answered a hello, starting the supervisor when none runs;
// -1 when none can be had (with `failure` set to the error a supervisor that
// could not start noted, when one did).
int ConnectedFd(DWORD* failure) {
  const std::string path = SupervisorSocketPath();
  for (int attempt = 0; attempt < 5; ++attempt) {
    int fd = TryConnect(path);
    if (fd < 0) {
      // One caller at a time starts a supervisor for this machine root; the lock
      // is the caller's own (0600) and waited on for a while only, since the
      // supervisor's own lock keeps it single anyway. Only the machine's accounts
      // may run the supervisor of its root.
      const std::string lockPath = SupervisorFolder() + "/spawn.lock";
      const int lockFd = platform::OpenPrivateLockFile(lockPath);
      if (lockFd >= 0) platform::LockWithin(lockFd, LOCK_EX, std::chrono::seconds(15));
      fd = TryConnect(path);
      DWORD noted = 0;
      if (fd < 0 && platform::IsMachineAccount(::geteuid())) {
        ::unlink(SupervisorFailureNotePath().c_str());
        if (SpawnSupervisor()) {
          // A supervisor that cannot start says why at once: no waiting it out.
          const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
          while (fd < 0 && noted == 0 && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
            fd = TryConnect(path);
            if (fd < 0) noted = NotedFailure();
          }
        }
      }
      if (noted != 0) {
        if (lockFd >= 0) ::close(lockFd);
        if (failure) *failure = noted;
        return -1;
      }
      if (lockFd >= 0) ::close(lockFd);
      if (fd < 0) continue;
    }
    std::string frame;
    CReply reply;
    if (SendFrame(fd, Encode(Op::Hello, CHello{})) && ReceiveFrame(fd, frame)) {
      try {
        CWireReader r(frame);
        r(reply);
        r.End();
        if (reply.error == ERROR_SUCCESS) return fd;
      } catch (const CWireError&) {
      }
    }
    // The supervisor was ending as we connected (or refused us: too many of this
    // user's connections); the next one takes over.
    ::close(fd);
  }
  return -1;
}

SC_HANDLE NewService(const std::shared_ptr<CConnection>& connection, const std::wstring& name, DWORD access) {
  return Register(std::unique_ptr<SC_HANDLE__>(new SC_HANDLE__{kServiceMagic, connection, name, MapServiceAccess(access)}));
}

}  // namespace

SC_HANDLE OpenSCManagerW(LPCWSTR machineName, LPCWSTR databaseName, DWORD desiredAccess) {
  if (machineName && *machineName) {
    SetLastError(RPC_S_SERVER_UNAVAILABLE);
    return nullptr;
  }
  if (databaseName && std::wstring(databaseName) != SERVICES_ACTIVE_DATABASEW) {
    SetLastError(ERROR_DATABASE_DOES_NOT_EXIST);
    return nullptr;
  }
  // A wrong machine root fails at once, said with its path, instead of waiting
  // for a supervisor that cannot start there.
  if (const std::uint32_t rootError = platform::ReportMachineRootProblem(); rootError != ERROR_SUCCESS) {
    SetLastError(rootError);
    return nullptr;
  }
  DWORD failure = 0;
  const int fd = ConnectedFd(&failure);
  if (fd < 0) {
    SetLastError(failure != 0 ? failure : RPC_S_SERVER_UNAVAILABLE);
    return nullptr;
  }
  auto connection = std::make_shared<CConnection>(fd);
  SetLastError(ERROR_SUCCESS);
  return Register(std::unique_ptr<SC_HANDLE__>(new SC_HANDLE__{kManagerMagic, connection, {}, MapManagerAccess(desiredAccess)}));
}

SC_HANDLE OpenServiceW(SC_HANDLE manager, LPCWSTR serviceName, DWORD desiredAccess) {
  auto m = Lookup(manager, kManagerMagic);
  if (!m) return nullptr;
  if (!serviceName) {
    SetLastError(ERROR_INVALID_ADDRESS);
    return nullptr;
  }
  CReply reply;
  if (!Done(m->connection->Call(Op::OpenService, CName{serviceName}, reply))) return nullptr;
  return NewService(m->connection, serviceName, desiredAccess);
}

SC_HANDLE CreateServiceW(SC_HANDLE manager, LPCWSTR serviceName, LPCWSTR displayName, DWORD desiredAccess,
                         DWORD serviceType, DWORD startType, DWORD errorControl, LPCWSTR binaryPathName,
                         LPCWSTR /*loadOrderGroup*/, LPDWORD tagId, LPCWSTR dependencies, LPCWSTR /*serviceStartName*/,
                         LPCWSTR /*password*/) {
  auto m = Lookup(manager, kManagerMagic);
  if (!m || !HasAccess(*m, SC_MANAGER_CREATE_SERVICE)) return nullptr;
  if (!serviceName || !binaryPathName) {
    SetLastError(ERROR_INVALID_ADDRESS);
    return nullptr;
  }
  if (tagId) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  CCreate request{serviceName, displayName ? displayName : L"", binaryPathName, serviceType, startType, errorControl,
                  MultiSz(dependencies)};
  CReply reply;
  if (!Done(m->connection->Call(Op::CreateService, request, reply))) return nullptr;
  return NewService(m->connection, serviceName, desiredAccess);
}

BOOL DeleteService(SC_HANDLE service) {
  auto s = Lookup(service, kServiceMagic);
  if (!s || !HasAccess(*s, DELETE)) return FALSE;
  CReply reply;
  return Done(s->connection->Call(Op::DeleteService, CName{s->name}, reply));
}

BOOL ChangeServiceConfigW(SC_HANDLE service, DWORD serviceType, DWORD startType, DWORD errorControl,
                          LPCWSTR binaryPathName, LPCWSTR /*loadOrderGroup*/, LPDWORD tagId, LPCWSTR dependencies,
                          LPCWSTR /*serviceStartName*/, LPCWSTR /*password*/, LPCWSTR displayName) {
  auto s = Lookup(service, kServiceMagic);
  if (!s || !HasAccess(*s, SERVICE_CHANGE_CONFIG)) return FALSE;
  if (tagId) return Done(ERROR_INVALID_PARAMETER);
  CChangeConfig request;
  request.name = s->name;
  request.type = serviceType;
  request.start = startType;
  request.errorControl = errorControl;
  if (binaryPathName) request.path = {1, binaryPathName};
  if (displayName) request.display = {1, displayName};
  if (dependencies) {
    request.hasDependencies = 1;
    request.dependencies = MultiSz(dependencies);
  }
  CReply reply;
  return Done(s->connection->Call(Op::ChangeConfig, request, reply));
}

BOOL ChangeServiceConfig2W(SC_HANDLE service, DWORD infoLevel, LPVOID info) {
  auto s = Lookup(service, kServiceMagic);
  if (!s || !HasAccess(*s, SERVICE_CHANGE_CONFIG)) return FALSE;
  if (!info) return Done(ERROR_INVALID_ADDRESS);
  CReply reply;
  if (infoLevel == SERVICE_CONFIG_DESCRIPTION) {
    const auto* d = static_cast<const SERVICE_DESCRIPTIONW*>(info);
    CSetDescription request{s->name, {}};
    if (d->lpDescription) request.description = {1, d->lpDescription};
    return Done(s->connection->Call(Op::SetDescription, request, reply));
  }
  if (infoLevel == SERVICE_CONFIG_FAILURE_ACTIONS) {
    const auto* f = static_cast<const SERVICE_FAILURE_ACTIONSW*>(info);
    CSetFailureActions request;
    request.name = s->name;
    request.resetPeriod = f->dwResetPeriod;
    if (f->lpRebootMsg) request.rebootMessage = {1, f->lpRebootMsg};
    if (f->lpCommand) request.command = {1, f->lpCommand};
    if (f->lpsaActions) {
      request.hasActions = 1;
      for (DWORD i = 0; i < f->cActions; ++i) {
        request.actions.push_back({static_cast<DWORD>(f->lpsaActions[i].Type), f->lpsaActions[i].Delay});
      }
    }
    return Done(s->connection->Call(Op::SetFailureActions, request, reply));
  }
  return Done(ERROR_INVALID_LEVEL);
}

BOOL StartServiceW(SC_HANDLE service, DWORD numServiceArgs, LPCWSTR* serviceArgVectors) {
  auto s = Lookup(service, kServiceMagic);
  if (!s || !HasAccess(*s, SERVICE_START)) return FALSE;
  CStart request{s->name, {}};
  for (DWORD i = 0; i < numServiceArgs && serviceArgVectors; ++i) {
    request.args.emplace_back(serviceArgVectors[i] ? serviceArgVectors[i] : L"");
  }
  CReply reply;
  return Done(s->connection->Call(Op::StartService, request, reply));
}

BOOL ControlService(SC_HANDLE service, DWORD control, LPSERVICE_STATUS status) {
  auto s = Lookup(service, kServiceMagic);
  if (!s) return FALSE;
  if (!status) return Done(ERROR_INVALID_ADDRESS);
  DWORD needed = SERVICE_USER_DEFINED_CONTROL;
  switch (control) {
    case SERVICE_CONTROL_STOP: needed = SERVICE_STOP; break;
    case SERVICE_CONTROL_PAUSE:
    case SERVICE_CONTROL_CONTINUE:
    case SERVICE_CONTROL_PARAMCHANGE: needed = SERVICE_PAUSE_CONTINUE; break;
    case SERVICE_CONTROL_INTERROGATE: needed = SERVICE_INTERROGATE; break;
    default: break;
  }
  if (!HasAccess(*s, needed)) return FALSE;
  CReply reply;
  const DWORD error = s->connection->Call(Op::ControlService, CControl{s->name, control}, reply);
  const SERVICE_STATUS_PROCESS& p = reply.status.s;
  *status = SERVICE_STATUS{p.dwServiceType, p.dwCurrentState, p.dwControlsAccepted, p.dwWin32ExitCode,
                           p.dwServiceSpecificExitCode, p.dwCheckPoint, p.dwWaitHint};
  return Done(error);
}

BOOL QueryServiceStatusEx(SC_HANDLE service, DWORD infoLevel, LPBYTE buffer, DWORD bufSize, LPDWORD bytesNeeded) {
  auto s = Lookup(service, kServiceMagic);
  if (!s || !HasAccess(*s, SERVICE_QUERY_STATUS)) return FALSE;
  if (infoLevel != SC_STATUS_PROCESS_INFO) return Done(ERROR_INVALID_LEVEL);
  if (!bytesNeeded) return Done(ERROR_INVALID_ADDRESS);
  *bytesNeeded = sizeof(SERVICE_STATUS_PROCESS);
  if (!buffer || bufSize < sizeof(SERVICE_STATUS_PROCESS)) return Done(ERROR_INSUFFICIENT_BUFFER);
  CReply reply;
  if (!Done(s->connection->Call(Op::QueryStatus, CName{s->name}, reply))) return FALSE;
  std::memcpy(buffer, &reply.status.s, sizeof(SERVICE_STATUS_PROCESS));
  return TRUE;
}

BOOL QueryServiceStatus(SC_HANDLE service, LPSERVICE_STATUS status) {
  if (!status) return Done(ERROR_INVALID_ADDRESS);
  SERVICE_STATUS_PROCESS p{};
  DWORD needed = 0;
  if (!QueryServiceStatusEx(service, SC_STATUS_PROCESS_INFO, reinterpret_cast<LPBYTE>(&p), sizeof(p), &needed)) {
    return FALSE;
  }
  *status = SERVICE_STATUS{p.dwServiceType, p.dwCurrentState, p.dwControlsAccepted, p.dwWin32ExitCode,
                           p.dwServiceSpecificExitCode, p.dwCheckPoint, p.dwWaitHint};
  return TRUE;
}

namespace {

std::size_t EnumEntrySize(const CDependent& d) {
  return sizeof(ENUM_SERVICE_STATUSW) + (d.name.size() + 1 + d.display.size() + 1) * sizeof(wchar_t);
}

// Lays out entries [first, first + count) in the caller's buffer: the records,
// then their texts.
void FillEnumBuffer(const std::vector<CDependent>& list, std::size_t first, std::size_t count,
                    LPENUM_SERVICE_STATUSW services) {
  auto* text = reinterpret_cast<wchar_t*>(reinterpret_cast<BYTE*>(services) + count * sizeof(ENUM_SERVICE_STATUSW));
  for (std::size_t i = 0; i < count; ++i) {
    const CDependent& d = list[first + i];
    const SERVICE_STATUS_PROCESS& p = d.status.s;
    services[i].ServiceStatus = SERVICE_STATUS{p.dwServiceType, p.dwCurrentState, p.dwControlsAccepted,
                                               p.dwWin32ExitCode, p.dwServiceSpecificExitCode, p.dwCheckPoint,
                                               p.dwWaitHint};
    services[i].lpServiceName = text;
    text = std::copy(d.name.begin(), d.name.end(), text);
    *text++ = L'\0';
    services[i].lpDisplayName = text;
    text = std::copy(d.display.begin(), d.display.end(), text);
    *text++ = L'\0';
  }
}

}  // namespace

BOOL EnumDependentServicesW(SC_HANDLE service, DWORD serviceState, LPENUM_SERVICE_STATUSW services, DWORD bufSize,
                            LPDWORD bytesNeeded, LPDWORD servicesReturned) {
  auto s = Lookup(service, kServiceMagic);
  if (!s || !HasAccess(*s, SERVICE_ENUMERATE_DEPENDENTS)) return FALSE;
  if (!bytesNeeded || !servicesReturned) return Done(ERROR_INVALID_ADDRESS);
  CReply reply;
  if (!Done(s->connection->Call(Op::EnumDependents, CEnumDependents{s->name, serviceState}, reply))) return FALSE;
  // All or nothing: the dependents are one stopping order.
  std::size_t need = 0;
  for (const CDependent& d : reply.dependents) need += EnumEntrySize(d);
  *servicesReturned = 0;
  *bytesNeeded = static_cast<DWORD>(need);
  if (reply.dependents.empty()) return Done(ERROR_SUCCESS);
  if (!services || bufSize < need) return Done(ERROR_MORE_DATA);
  FillEnumBuffer(reply.dependents, 0, reply.dependents.size(), services);
  *servicesReturned = static_cast<DWORD>(reply.dependents.size());
  *bytesNeeded = 0;
  return Done(ERROR_SUCCESS);
}

BOOL EnumServicesStatusW(SC_HANDLE manager, DWORD serviceType, DWORD serviceState, LPENUM_SERVICE_STATUSW services,
                         DWORD bufSize, LPDWORD bytesNeeded, LPDWORD servicesReturned, LPDWORD resumeHandle) {
  auto m = Lookup(manager, kManagerMagic);
  if (!m || !HasAccess(*m, SC_MANAGER_ENUMERATE_SERVICE)) return FALSE;
  if (!bytesNeeded || !servicesReturned) return Done(ERROR_INVALID_ADDRESS);
  CReply reply;
  if (!Done(m->connection->Call(Op::EnumServices, CEnumServices{serviceType, serviceState}, reply))) return FALSE;
  const std::vector<CDependent>& list = reply.dependents;
  const std::size_t first = resumeHandle ? *resumeHandle : 0;
  *servicesReturned = 0;
  *bytesNeeded = 0;
  if (first > list.size()) return Done(ERROR_INVALID_PARAMETER);
  // As many whole entries as fit, in order.
  std::size_t count = 0, used = 0;
  while (first + count < list.size() && services) {
    const std::size_t size = EnumEntrySize(list[first + count]);
    if (used + size > bufSize) break;
    used += size;
    ++count;
  }
  if (count) FillEnumBuffer(list, first, count, services);
  *servicesReturned = static_cast<DWORD>(count);
  if (first + count == list.size()) {
    if (resumeHandle) *resumeHandle = 0;
    return Done(ERROR_SUCCESS);
  }
  std::size_t rest = 0;
  for (std::size_t i = first + count; i < list.size(); ++i) rest += EnumEntrySize(list[i]);
  *bytesNeeded = static_cast<DWORD>(rest);
  if (resumeHandle) *resumeHandle = static_cast<DWORD>(first + count);
  return Done(ERROR_MORE_DATA);
}

BOOL QueryServiceConfigW(SC_HANDLE service, LPQUERY_SERVICE_CONFIGW config, DWORD bufSize, LPDWORD bytesNeeded) {
  auto s = Lookup(service, kServiceMagic);
  if (!s || !HasAccess(*s, SERVICE_QUERY_CONFIG)) return FALSE;
  if (!bytesNeeded) return Done(ERROR_INVALID_ADDRESS);
  CReply reply;
  if (!Done(s->connection->Call(Op::QueryConfig, CName{s->name}, reply))) return FALSE;
  const CConfig& c = reply.config;
  std::size_t chars = c.path.size() + 1 + 1 + c.startName.size() + 1 + c.display.size() + 1 + 1;
  for (const std::wstring& d : c.dependencies) chars += d.size() + 1;
  const std::size_t need = sizeof(QUERY_SERVICE_CONFIGW) + chars * sizeof(wchar_t);
  *bytesNeeded = static_cast<DWORD>(need);
  if (!config || bufSize < need) return Done(ERROR_INSUFFICIENT_BUFFER);
  auto* text = reinterpret_cast<wchar_t*>(reinterpret_cast<BYTE*>(config) + sizeof(QUERY_SERVICE_CONFIGW));
  auto put = [&text](const std::wstring& value) {
    wchar_t* start = text;
    text = std::copy(value.begin(), value.end(), text);
    *text++ = L'\0';
    return start;
  };
  config->dwServiceType = c.type;
  config->dwStartType = c.start;
  config->dwErrorControl = c.errorControl;
  config->dwTagId = 0;
  config->lpBinaryPathName = put(c.path);
  config->lpLoadOrderGroup = put(L"");
  config->lpDependencies = text;
  for (const std::wstring& d : c.dependencies) put(d);
  *text++ = L'\0';
  config->lpServiceStartName = put(c.startName);
  config->lpDisplayName = put(c.display);
  return Done(ERROR_SUCCESS);
}

BOOL CloseServiceHandle(SC_HANDLE handle) {
  if (!platform::kernel::RemoveObjectOfKind(reinterpret_cast<HANDLE>(handle),
                                            &platform::kernel::IsObjectOf<CServiceHandleObject>)) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  return TRUE;
}
