// The service program side: the dispatcher that runs on the program's main
// thread, receives the supervisor's requests over the inherited control channel,
// runs each service's main routine on a thread of its own and calls the
// registered handlers; SetServiceStatus reports over the same channel.
#include <cerrno>
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include "platform/base/errors.h"
#include "platform/service/protocol.h"

using namespace platform::svc;

// What a service's status handle points to. The dispatcher owns these records and hands out their
// addresses, and a later registration for the same service overwrites the fields in place, so the
// address stays valid.
struct SERVICE_STATUS_HANDLE__ {
  std::wstring name;
  LPHANDLER_FUNCTION handler = nullptr;
  LPHANDLER_FUNCTION_EX handlerEx = nullptr;
  LPVOID context = nullptr;
};

namespace {

// One row of the program's service table plus its run state. `started` and `stopped` together
// decide when the dispatcher may return, and both are read and written under m_mutex.
struct CEntry {
  std::wstring name;
  LPSERVICE_MAIN_FUNCTIONW main;
  bool started = false;
  bool stopped = false;
  // The main routine's arguments live as long as the process.
  std::vector<std::wstring> args;
  // Points into the strings of `args`, so it must be rebuilt whenever `args` changes.
  std::vector<LPWSTR> argv;
};

class CDispatcher {
 public:
  CDispatcher(int fd, std::vector<CEntry> entries) : m_fd(fd), m_entries(std::move(entries)) {
    // Without the pipe both ends are -1: poll ignores a negative descriptor and SetStatus skips
    // the write, so Run then ends only through the control channel.
    if (::pipe2(m_wake, O_CLOEXEC) != 0) m_wake[0] = m_wake[1] = -1;
  }

  // Runs until every started service has reported SERVICE_STOPPED or the
  // supervisor has gone.
  void Run() {
    // The ready message names no service, since it speaks for the whole program.
    Send(Encode(Op::DispatcherReady, CName{}));
    std::string frame;
    for (;;) {
      pollfd fds[2] = {{m_fd, POLLIN, 0}, {m_wake[0], POLLIN, 0}};
      if (::poll(fds, 2, -1) < 0) {
        if (errno == EINTR) continue;
        return;
      }
      // Checked before the channel, so once all started services have stopped no further request
      // is taken. The byte is never read, which leaves the pipe readable.
      if (fds[1].revents & POLLIN) return;
      // Also reached when poll reports a hang-up or an error on the channel; the receive then
      // fails and ends the loop.
      if (!ReceiveFrame(m_fd, frame)) return;
      try {
        CWireReader r(frame);
        DWORD op = 0;
        r(op);
        if (static_cast<Op>(op) == Op::RunService) {
          CStart start;
          r(start), r.End();
          RunService(start);
        } else if (static_cast<Op>(op) == Op::Control) {
          CControl control;
          r(control), r.End();
          // Handlers run on this thread, one at a time: the next request is not read until the
          // handler has returned and its result is sent.
          const DWORD result = CallHandler(control);
          CWireWriter w;
          w(static_cast<DWORD>(Op::ControlDone));
          w(result);
          Send(w.Bytes());
        }
      } catch (const CWireError&) {
        return;
      }
    }
  }

  SERVICE_STATUS_HANDLE Register(LPCWSTR name, LPHANDLER_FUNCTION handler, LPHANDLER_FUNCTION_EX handlerEx,
                                 LPVOID context) {
    std::lock_guard lock(m_mutex);
    // A null name is looked up as an empty one, which only a program with a single service
    // resolves.
    CEntry* entry = FindEntry(name ? name : L"");
    if (!entry) {
      SetLastError(ERROR_SERVICE_NOT_IN_EXE);
      return nullptr;
    }
    // Keyed by the table's name rather than the caller's, so registering "svc" and later "SVC"
    // updates one record and returns the same handle.
    auto& h = m_handles[FoldCase(entry->name)];
    if (!h) h = std::make_unique<SERVICE_STATUS_HANDLE__>();
    h->name = entry->name;
    h->handler = handler;
    h->handlerEx = handlerEx;
    h->context = context;
    return h.get();
  }

  BOOL SetStatus(SERVICE_STATUS_HANDLE handle, const SERVICE_STATUS& status) {
    bool allStopped = false;
    {
      std::lock_guard lock(m_mutex);
      bool known = false;
      // The handle is compared by address and not dereferenced until it is found here, so a stale
      // or made-up value yields an error instead of a bad read.
      for (auto& [key, h] : m_handles) known = known || h.get() == handle;
      if (!known) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
      }
      // The valid states are the contiguous range 1 (stopped) to 7 (paused).
      if (status.dwCurrentState < SERVICE_STOPPED || status.dwCurrentState > SERVICE_PAUSED) {
        SetLastError(ERROR_INVALID_DATA);
        return FALSE;
      }
      CStatus record;
      // The trailing zeros are the process id and service flags, which SERVICE_STATUS doesn't
      // carry.
      record.s = SERVICE_STATUS_PROCESS{status.dwServiceType, status.dwCurrentState, status.dwControlsAccepted,
                                        status.dwWin32ExitCode, status.dwServiceSpecificExitCode,
                                        status.dwCheckPoint, status.dwWaitHint, 0, 0};
      // Sent with m_mutex held, so statuses go out in the order they are recorded. This fixes the
      // lock order: m_mutex first, then m_sendMutex.
      Send(Encode(Op::Status, record));
      if (status.dwCurrentState == SERVICE_STOPPED) {
        FindEntry(handle->name)->stopped = true;
        allStopped = true;
        // Services that were never started don't count. With A and B in the table and only A
        // started, A's stop is enough to end Run; if B was started too, it must also have stopped.
        for (const CEntry& e : m_entries) allStopped = allStopped && (!e.started || e.stopped);
      }
    }
    if (allStopped && m_wake[1] >= 0) {
      const char c = 1;
      (void)!::write(m_wake[1], &c, 1);
    }
    SetLastError(ERROR_SUCCESS);
    return TRUE;
  }

 private:
  // By name; a program with one service answers to any name, as an own-process
  // service does.
  CEntry* FindEntry(const std::wstring& name) {
    for (CEntry& e : m_entries) {
      if (FoldCase(e.name) == FoldCase(name)) return &e;
    }
    return m_entries.size() == 1 ? &m_entries.front() : nullptr;
  }

  void RunService(const CStart& start) {
    CEntry* entry = nullptr;
    {
      std::lock_guard lock(m_mutex);
      entry = FindEntry(start.name);
      if (!entry) return;
      entry->started = true;
      // A service started again after stopping counts as running once more.
      entry->stopped = false;
      entry->args.clear();
      entry->args.push_back(start.name);
      entry->args.insert(entry->args.end(), start.args.begin(), start.args.end());
      entry->argv.clear();
      // Pointers are taken only after `args` is complete, because growing the vector could move
      // the strings.
      for (std::wstring& a : entry->args) entry->argv.push_back(a.data());
      // The closing null isn't counted in argc: a start of "Svc" with arguments "a" and "b" gives
      // argc 3 and four argv elements.
      entry->argv.push_back(nullptr);
    }
    LPSERVICE_MAIN_FUNCTIONW main = entry->main;
    const DWORD argc = static_cast<DWORD>(entry->args.size());
    LPWSTR* argv = entry->argv.data();
    // Detached because the main routine's return means nothing to the dispatcher; only a reported
    // SERVICE_STOPPED marks the service as ended.
    std::thread([main, argc, argv] { main(argc, argv); }).detach();
    Send(Encode(Op::ServiceRunning, CName{start.name}));
  }

  DWORD CallHandler(const CControl& control) {
    // Copied so that the lock is released before the handler runs. Handlers commonly call
    // SetServiceStatus, which takes m_mutex and would deadlock if it were still held.
    SERVICE_STATUS_HANDLE__ h;
    {
      std::lock_guard lock(m_mutex);
      CEntry* entry = FindEntry(control.name);
      auto it = entry ? m_handles.find(FoldCase(entry->name)) : m_handles.end();
      if (it == m_handles.end()) return ERROR_SERVICE_CANNOT_ACCEPT_CTRL;
      h = *it->second;
    }
    // Only the extended form returns a result to pass back; the plain form returns nothing and is
    // answered with success.
    if (h.handlerEx) return h.handlerEx(control.code, 0, nullptr, h.context);
    if (h.handler) h.handler(control.code);
    return ERROR_SUCCESS;
  }

  void Send(const std::string& payload) {
    std::lock_guard lock(m_sendMutex);
    SendFrame(m_fd, payload);
  }

  int m_fd;
  int m_wake[2];
  std::mutex m_mutex;
  // Keeps frames whole when service threads and the dispatcher thread send at the same time.
  std::mutex m_sendMutex;
  std::vector<CEntry> m_entries;
  std::map<std::wstring, std::unique_ptr<SERVICE_STATUS_HANDLE__>> m_handles;
};

// One dispatcher per process; it lives until the process ends, since service
// threads may still report through it after the dispatcher call returned.
std::mutex g_dispatcherMutex;
CDispatcher* g_dispatcher = nullptr;

CDispatcher* Current() {
  std::lock_guard lock(g_dispatcherMutex);
  return g_dispatcher;
}

}  // namespace

BOOL StartServiceCtrlDispatcherW(const SERVICE_TABLE_ENTRYW* serviceTable) {
  if (!serviceTable || !serviceTable->lpServiceName) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  std::vector<CEntry> entries;
  // The table ends at the first row that lacks a name or a routine.
  for (const SERVICE_TABLE_ENTRYW* e = serviceTable; e->lpServiceName && e->lpServiceProc; ++e) {
    entries.push_back(CEntry{e->lpServiceName, e->lpServiceProc, false, false, {}, {}});
  }
  CDispatcher* dispatcher = nullptr;
  {
    std::lock_guard lock(g_dispatcherMutex);
    // The pointer is never reset, so a second call fails even after the first has returned.
    if (g_dispatcher) {
      SetLastError(ERROR_SERVICE_ALREADY_RUNNING);
      return FALSE;
    }
    const char* v = std::getenv(kControlFdVariable);
    const int fd = v ? std::atoi(v) : -1;
    // A missing variable gives -1 and text without a number gives 0; both are refused along with
    // the standard streams. F_GETFD then checks that the descriptor is open.
    if (fd < 3 || ::fcntl(fd, F_GETFD) < 0) {
      SetLastError(ERROR_FAILED_SERVICE_CONTROLLER_CONNECT);
      return FALSE;
    }
    // The channel is this program's alone: programs it starts get neither it nor
    // the variable.
    ::unsetenv(kControlFdVariable);
    ::fcntl(fd, F_SETFD, FD_CLOEXEC);
    g_dispatcher = dispatcher = new CDispatcher(fd, std::move(entries));
  }
  // Run blocks, so g_dispatcherMutex must be free by now: service threads take it in Current().
  dispatcher->Run();
  SetLastError(ERROR_SUCCESS);
  return TRUE;
}

namespace {

// Both registration forms: exactly one of the two handlers is given.
SERVICE_STATUS_HANDLE RegisterHandler(LPCWSTR serviceName, LPHANDLER_FUNCTION handler,
                                      LPHANDLER_FUNCTION_EX handlerEx, LPVOID context) {
  CDispatcher* d = Current();
  if (!d) {
    SetLastError(ERROR_SERVICE_NOT_IN_EXE);
    return nullptr;
  }
  if (!handler && !handlerEx) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  return d->Register(serviceName, handler, handlerEx, context);
}

}  // namespace

SERVICE_STATUS_HANDLE RegisterServiceCtrlHandlerW(LPCWSTR serviceName, LPHANDLER_FUNCTION handler) {
  return RegisterHandler(serviceName, handler, nullptr, nullptr);
}

SERVICE_STATUS_HANDLE RegisterServiceCtrlHandlerExW(LPCWSTR serviceName, LPHANDLER_FUNCTION_EX handler,
                                                    LPVOID context) {
  return RegisterHandler(serviceName, nullptr, handler, context);
}

BOOL SetServiceStatus(SERVICE_STATUS_HANDLE statusHandle, LPSERVICE_STATUS status) {
  CDispatcher* d = Current();
  // Reached without a dispatcher when the program never connected, so there is no channel to
  // report on.
  if (!d || !statusHandle) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  if (!status) {
    SetLastError(ERROR_INVALID_ADDRESS);
    return FALSE;
  }
  return d->SetStatus(statusHandle, *status);
}
