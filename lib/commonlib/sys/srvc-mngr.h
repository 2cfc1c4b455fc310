// The service manager of the common runtime: ob::CSrvcMngr holds one connection
// to the service control manager and works on single services; the free
// functions open their own connection, walk the dependent services, write their
// progress to the log and let every failure leave as CObError (after a WARNING
// line with its text).
//
// Everything is synchronous and blocks the calling thread while it polls; no
// state is shared between calls, so any thread may call anything. Service
// handles are never kept: each operation opens the service it works on and
// closes it before it returns or throws.
#pragma once

#include <string>
#include <vector>

#include "commonlib/handle.h"
#include "platform/service/service.h"

namespace ob {

using TServiceHandle = TResource<TGenericHandleTraits<SC_HANDLE, &CloseServiceHandle>>;

class CSrvcMngr : public TServiceHandle {
 public:
  // Throws CObError (the handle holder's check) when the connection is refused.
  explicit CSrvcMngr(DWORD desiredAccess, const wchar_t* machineName = nullptr,
                     const wchar_t* databaseName = SERVICES_ACTIVE_DATABASEW);

  // False only for ERROR_SERVICE_DOES_NOT_EXIST; any other failure throws.
  bool IsInstalled(const wchar_t* name);
  DWORD QueryState(const wchar_t* name);
  // Whether the start request was accepted; a refusal is not an exception.
  bool Start(const wchar_t* name);
  // Polls once a second, for at most two minutes, until the service runs.
  bool WaitForRunning(const wchar_t* name);
  // Waits at most `timeout` ms for a service whose start was accepted: true once
  // it runs, false as soon as it is found stopped again or when the time is up.
  bool WaitForRunning(const wchar_t* name, DWORD timeout);
  // Sends the stop control unless the service is stopped or stopping, then waits
  // up to `timeout` ms (0: not at all) for it to stop; whether it stopped (true
  // at once for timeout 0 once the control is accepted).
  bool Stop(const wchar_t* name, DWORD timeout);
  // Names of every service that depends on this one, in stopping order.
  std::vector<std::wstring> EnumDepends(const wchar_t* name);
  void Control(const wchar_t* name, DWORD code);

  // Creates an own-process service that starts automatically with normal error
  // control, running `commandLine` (the program's path, quoted when it holds a
  // blank, and its arguments); throws CObError when it cannot be created.
  void Install(const wchar_t* name, const wchar_t* displayName, const std::wstring& commandLine);
  // Sends the stop control (its result ignored, not awaited) and deletes the
  // service; a missing service throws CObError (1060).
  void Uninstall(const wchar_t* name);
  // One action per entry (type and delay in ms), the failure count reset after
  // `resetPeriod` seconds (0: never counted down).
  void SetRecoveryActions(const wchar_t* name, const std::vector<SC_ACTION>& actions, DWORD resetPeriod);

  DWORD QueryStateImpl(SC_HANDLE service);
  DWORD ControlImpl(SC_HANDLE service, DWORD code);

  // The interval of the next status poll while a stop is awaited: a tenth of the
  // wait hint within 100..1000 ms, else 1000 ms.
  static DWORD StopPollInterval(DWORD waitHint);

 private:
  TServiceHandle Open(const wchar_t* name, DWORD access);
};

// Stops every running service that depends on the service (each with its own
// dependents first), then the service, waiting up to `timeout` ms for each.
void StopService(const wchar_t* name, DWORD timeout);
// Starts the service when it is stopped; with `withDependents`, first starts every
// service that depends on it and is not running. An accepted start is reported
// at once ("started" means "start accepted"); a caller that passes a non-zero
// `waitTimeout` learns the real outcome: it waits up to that many ms for the
// service to run and throws "Failed to start service" when it does not.
void StartServiceW(const wchar_t* name, bool withDependents, DWORD waitTimeout = 0);
void RestartService(const wchar_t* name, bool withDependents, DWORD stopTimeout);
// Sends the control code to the service when it is installed.
void NotifyService(const wchar_t* name, DWORD code);
std::string ServiceStateText(DWORD state);

}  // namespace ob
