/*
 * Starts, stops, installs and notifies services through the service control manager API. The
 * member functions open a service by name and work on that one handle, while the free functions at
 * the end combine them into logged sequences that also cover dependent services. Errors travel as
 * exceptions: a failed open or query throws, passes through Logged and reaches the caller. The
 * state of a service can change between two calls, so the sequences read it only after they have
 * dealt with the dependents.
 */
#include "commonlib/sys/srvc-mngr.h"

#include <memory>

#include <boost/format.hpp>

#include "commonlib/format.h"
#include "commonlib/log/logger.h"
#include "commonlib/str.h"
#include "platform/base/codepage.h"
#include "platform/base/system.h"

namespace {

std::string Utf8(const wchar_t* name) { return ob_str::ToNarrow(std::wstring(name), CP_UTF8); }

// The handler every free function runs its body in: the text of a std::exception
// goes to the log as a WARNING and the exception leaves unchanged.
template <typename Body>
void Logged(Body body) {
  try {
    body();
  } catch (const std::exception& e) {
    ob_log::Warning(ob::GetExceptionText(e));
    // The bare throw keeps the dynamic type, so callers can still catch CObError. Nested calls
    // each log on the way out: a stop that fails inside RestartService gives one warning from
    // StopService and another from RestartService.
    throw;
  }
}

}  // namespace

namespace ob {

CSrvcMngr::CSrvcMngr(DWORD desiredAccess, const wchar_t* machineName, const wchar_t* databaseName)
    : TServiceHandle(OpenSCManagerW(machineName, databaseName, desiredAccess)) {}

// The handle holder's constructor turns a failed open into a CObError that carries the Windows
// code. IsInstalled depends on that code to tell a missing service from other failures.
TServiceHandle CSrvcMngr::Open(const wchar_t* name, DWORD access) {
  return TServiceHandle(OpenServiceW(Get(), name, access));
}

bool CSrvcMngr::IsInstalled(const wchar_t* name) {
  try {
    Open(name, GENERIC_READ);
    return true;
  } catch (const CObError& e) {
    if (static_cast<DWORD>(e.Code()) == ERROR_SERVICE_DOES_NOT_EXIST) return false;
    throw;
  }
}

DWORD CSrvcMngr::QueryState(const wchar_t* name) {
  TServiceHandle service = Open(name, SERVICE_QUERY_STATUS);
  return QueryStateImpl(service.Get());
}

bool CSrvcMngr::Start(const wchar_t* name) {
  TServiceHandle service = Open(name, SERVICE_ALL_ACCESS);
  // The count passed below must match the length of this array.
  LPCWSTR args[] = {name, L""};
  return ::StartServiceW(service.Get(), 2, args) != FALSE;
}

bool CSrvcMngr::WaitForRunning(const wchar_t* name) {
  const DWORD start = GetTickCount();
  for (;;) {
    {
      // The inner block closes the handle before the sleep, so none is held open between polls.
      TServiceHandle service = Open(name, SERVICE_QUERY_STATUS);
      if (QueryStateImpl(service.Get()) == SERVICE_RUNNING) break;
    }
    Sleep(1000);
    // Unsigned subtraction stays right when the tick counter wraps: from 0xFFFFFF00 to 0x00000100
    // it gives 0x200, which is 512 ms.
    if (GetTickCount() - start > 120000) break;
  }
  // Both ways out of the loop end here, so a service that comes up just as the time runs out still
  // counts as running.
  return QueryState(name) == SERVICE_RUNNING;
}

bool CSrvcMngr::WaitForRunning(const wchar_t* name, DWORD timeout) {
  const DWORD start = GetTickCount();
  for (;;) {
    const DWORD state = QueryState(name);
    if (state == SERVICE_RUNNING) return true;
    // Stopped counts as a failed start, so this must be called only after a start was accepted.
    // The state is read before the clock, which gives at least one look even with a timeout of 0.
    if (state == SERVICE_STOPPED || GetTickCount() - start >= timeout) return false;
    Sleep(50);
  }
}

DWORD CSrvcMngr::StopPollInterval(DWORD waitHint) {
  const DWORD tenth = waitHint / 10;
  // A hint of 3000 gives 300. A hint of 999 gives 99 and one of 10010 gives 1001; both fall
  // outside the range and become 1000.
  return tenth >= 100 && tenth <= 1000 ? tenth : 1000;
}

bool CSrvcMngr::Stop(const wchar_t* name, DWORD timeout) {
  TServiceHandle service = Open(name, SERVICE_ALL_ACCESS);
  const DWORD state = QueryStateImpl(service.Get());
  if (state == SERVICE_STOPPED) return true;
  // A service that is already stopping would refuse a second stop control, and ControlImpl would
  // turn that refusal into an exception.
  if (state != SERVICE_STOP_PENDING) ControlImpl(service.Get(), SERVICE_CONTROL_STOP);
  if (timeout == 0) return true;
  const DWORD start = GetTickCount();
  DWORD interval = 500;
  for (;;) {
    // The sleep comes before the first check, so a non-zero timeout below 500 ms still takes about
    // 500 ms when the service was not stopped at the outset.
    Sleep(interval);
    SERVICE_STATUS_PROCESS status{};
    DWORD needed = 0;
    if (!QueryServiceStatusEx(service.Get(), SC_STATUS_PROCESS_INFO, reinterpret_cast<LPBYTE>(&status),
                              sizeof(status), &needed)) {
      ob::ThrowCode(GetLastError(),
                    OB_WHERE);
    }
    // The hint is read anew in each round because a service may change it while it stops. This is
    // why the full status is queried here instead of calling QueryStateImpl.
    interval = StopPollInterval(status.dwWaitHint);
    if (status.dwCurrentState == SERVICE_STOPPED) return true;
    if (GetTickCount() - start >= timeout) return false;
  }
}

void CSrvcMngr::Install(const wchar_t* name, const wchar_t* displayName, const std::wstring& commandLine) {
  // The null arguments mean no load order group, no tag, no dependencies and the LocalSystem
  // account. The service is only created, not started.
  TServiceHandle service(CreateServiceW(Get(), name, displayName, SERVICE_ALL_ACCESS, SERVICE_WIN32_OWN_PROCESS,
                                        SERVICE_AUTO_START, SERVICE_ERROR_NORMAL, commandLine.c_str(), nullptr,
                                        nullptr, nullptr, nullptr, nullptr));
}

void CSrvcMngr::Uninstall(const wchar_t* name) {
  TServiceHandle service = Open(name, SERVICE_ALL_ACCESS);
  SERVICE_STATUS status{};
  ControlService(service.Get(), SERVICE_CONTROL_STOP, &status);
  // Deletion only marks the service; the manager removes the entry once it has stopped and its
  // open handles are closed.
  if (!DeleteService(service.Get())) {
    ob::ThrowCode(GetLastError(), OB_WHERE);
  }
}

void CSrvcMngr::SetRecoveryActions(const wchar_t* name, const std::vector<SC_ACTION>& actions, DWORD resetPeriod) {
  TServiceHandle service = Open(name, SERVICE_ALL_ACCESS);
  // The structure takes a non-const pointer to the actions, hence the copy. The two null members
  // leave the reboot message and the failure command as they are.
  std::vector<SC_ACTION> copy = actions;
  SERVICE_FAILURE_ACTIONSW failure{resetPeriod, nullptr, nullptr, static_cast<DWORD>(copy.size()), copy.data()};
  if (!ChangeServiceConfig2W(service.Get(), SERVICE_CONFIG_FAILURE_ACTIONS, &failure)) {
    ob::ThrowCode(GetLastError(), OB_WHERE);
  }
}

std::vector<std::wstring> CSrvcMngr::EnumDepends(const wchar_t* name) {
  TServiceHandle service = Open(name, SERVICE_ENUMERATE_DEPENDENTS);
  DWORD needed = 0, count = 0;
  // With an empty buffer this succeeds only when there are no dependents. Otherwise it fails with
  // ERROR_MORE_DATA and sets the size in bytes.
  if (EnumDependentServicesW(service.Get(), SERVICE_STATE_ALL, nullptr, 0, &needed, &count)) return {};
  if (GetLastError() != ERROR_MORE_DATA) {
    ob::ThrowCode(GetLastError(), OB_WHERE);
  }
  // The strings lie behind the records in the same buffer, so the byte size is rounded up to whole
  // records, which also gives the right alignment. With 48-byte records, 100 bytes need (100 + 47)
  // / 48 = 3.
  std::vector<ENUM_SERVICE_STATUSW> records((needed + sizeof(ENUM_SERVICE_STATUSW) - 1) /
                                            sizeof(ENUM_SERVICE_STATUSW));
  if (!EnumDependentServicesW(service.Get(), SERVICE_STATE_ALL, records.data(), needed, &needed, &count)) {
    ob::ThrowCode(GetLastError(), OB_WHERE);
  }
  std::vector<std::wstring> names;
  // The name pointers lead into the local buffer, so the text must be copied before returning.
  for (DWORD i = 0; i < count; ++i) names.emplace_back(records[i].lpServiceName);
  return names;
}

void CSrvcMngr::Control(const wchar_t* name, DWORD code) {
  TServiceHandle service = Open(name, SERVICE_PAUSE_CONTINUE);
  ControlImpl(service.Get(), code);
}

DWORD CSrvcMngr::QueryStateImpl(SC_HANDLE service) {
  SERVICE_STATUS_PROCESS status{};
  DWORD needed = 0;
  if (!QueryServiceStatusEx(service, SC_STATUS_PROCESS_INFO, reinterpret_cast<LPBYTE>(&status), sizeof(status),
                            &needed)) {
    ob::ThrowCode(GetLastError(), OB_WHERE);
  }
  return status.dwCurrentState;
}

DWORD CSrvcMngr::ControlImpl(SC_HANDLE service, DWORD code) {
  SERVICE_STATUS status{};
  if (!ControlService(service, code, &status)) {
    // The location is a fixed text instead of the current position, and the tests look for it.
    ob::ThrowCode(GetLastError(), OB_WHERE_AT("commonlib/sys/srvc-mngr", 266));
  }
  return status.dwCurrentState;
}

void StopService(const wchar_t* name, DWORD timeout) {
  Logged([&] {
    ob_log::InfoFormat("Stopping '%1%' service", name);
    CSrvcMngr manager(SC_MANAGER_MODIFY_BOOT_CONFIG);
    const bool installed = manager.IsInstalled(name);
    ob_log::InfoFormat("Service is installed: %1%", installed);
    if (!installed) return;
    for (const std::wstring& dependent : manager.EnumDepends(name)) {
      // The state is checked per dependent because an earlier recursion may have stopped it
      // already. The timeout applies to each service separately, so the whole call can take
      // several times as long.
      if (manager.QueryState(dependent.c_str()) != SERVICE_STOPPED) {
        ob_log::InfoFormat("First stopping depended service '%1%'", dependent);
        StopService(dependent.c_str(), timeout);
      }
    }
    const DWORD state = manager.QueryState(name);
    ob_log::InfoFormat("Service state is '%1%'", ServiceStateText(state));
    if (state != SERVICE_STOPPED && !manager.Stop(name, timeout)) {
      ob::ThrowError(E_FAIL, (boost::format("Failed to stop service '%s'") % Utf8(name)).str(),
                     OB_WHERE_AT("commonlib/sys/srvc-mngr", 65));
    }
    ob_log::InfoFormat("Service '%1%' stopped", name);
  });
}

void StartServiceW(const wchar_t* name, bool withDependents, DWORD waitTimeout) {
  Logged([&] {
    ob_log::InfoFormat("Starting '%1%' service", name);
    CSrvcMngr manager(SC_MANAGER_QUERY_LOCK_STATUS);
    const bool installed = manager.IsInstalled(name);
    ob_log::InfoFormat("Service is installed: %1%", installed);
    if (!installed) return;
    if (withDependents) {
      for (const std::wstring& dependent : manager.EnumDepends(name)) {
        if (manager.QueryState(dependent.c_str()) != SERVICE_RUNNING) {
          ob_log::InfoFormat("First starting depended service '%1%'", dependent);
          StartServiceW(dependent.c_str(), withDependents, waitTimeout);
        }
      }
    }
    // Read only after the loop: the manager starts whatever a service depends on, so starting a
    // dependent may already have brought this one up.
    DWORD state = manager.QueryState(name);
    if (waitTimeout != 0 && state == SERVICE_STOP_PENDING) {
      // A caller that waits for the start waits for the stop under way first.
      const DWORD begin = GetTickCount();
      while (state == SERVICE_STOP_PENDING && GetTickCount() - begin < waitTimeout) {
        Sleep(50);
        state = manager.QueryState(name);
      }
    }
    ob_log::InfoFormat("Service state is '%1%'", ServiceStateText(state));
    const auto failed = [&] {
      return CObError(static_cast<int>(E_FAIL), (boost::format("Failed to start service '%1%'") % Utf8(name)).str(),
                      OB_WHERE_AT("commonlib/sys/srvc-mngr", 109));
    };
    // Only a stopped service gets a start request. A refused request is not yet a failure, since
    // another caller may have started the service in the meantime; the two-minute wait decides
    // then, whatever waitTimeout is. A pending service is only waited for, and in the remaining
    // states nothing is sent.
    if (state == SERVICE_STOPPED) {
      if (!manager.Start(name)) {
        if (!manager.WaitForRunning(name)) throw failed();
      } else if (waitTimeout != 0 && !manager.WaitForRunning(name, waitTimeout)) {
        throw failed();
      }
    } else if ((state == SERVICE_START_PENDING || state == SERVICE_STOP_PENDING) && waitTimeout != 0 &&
               !manager.WaitForRunning(name, waitTimeout)) {
      throw failed();
    }
    ob_log::InfoFormat("Service '%1%' started", name);
  });
}

void RestartService(const wchar_t* name, bool withDependents, DWORD stopTimeout) {
  Logged([&] {
    ob_log::InfoFormat("Restarting '%1%' service", name);
    StopService(name, stopTimeout);
    // No wait time is passed, so this returns once the start is accepted. Dependents that the stop
    // took down come back only if withDependents is set.
    StartServiceW(name, withDependents);
  });
}

void NotifyService(const wchar_t* name, DWORD code) {
  Logged([&] {
    ob_log::InfoFormat("Notifying '%1%' service", name);
    CSrvcMngr manager(GENERIC_READ);
    const bool installed = manager.IsInstalled(name);
    ob_log::InfoFormat("Service is installed: %1%", installed);
    if (installed) manager.Control(name, code);
  });
}

std::string ServiceStateText(DWORD state) {
  switch (state) {
    case SERVICE_STOPPED: return "The service is not running";
    case SERVICE_START_PENDING: return "The service is starting";
    case SERVICE_STOP_PENDING: return "The service is stopping";
    case SERVICE_RUNNING: return "The service is running";
    case SERVICE_CONTINUE_PENDING: return "The service continue is pending";
    case SERVICE_PAUSE_PENDING: return "The service pause is pending";
    case SERVICE_PAUSED: return "The service is paused";
    default: return "Unhandled service state";
  }
}

}  // namespace ob
