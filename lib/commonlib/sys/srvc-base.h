// The service host shared by the system's services: ob::CSrvcBase<Impl> talks to
// the service control manager (service table and dispatcher, service main
// routine, control handler, status reports with check points) and writes fatal
// start errors to the event log; the body class Impl derives from it and supplies
// Init, DoMain and DoStop.
//
// One object per process, made on first use by Instance() and destroyed at
// process exit; reaching it after that throws std::logic_error "Dead Reference
// Detected". Two threads touch it: the main thread (constructor, Start, then the
// control handler and with it DoStop) and the service thread (Main, Init, DoMain).
//
// A body's DoMain returns once the service has been stopped; when it cannot run
// the service it throws, and the service is then reported stopped with exit code
// 0x80004004 (E_ABORT), as when Init throws. Fatal errors go to the event log as
// error entries under the display name.
#pragma once

#include <condition_variable>
#include <exception>
#include <mutex>
#include <stdexcept>
#include <string>

#include "commonlib/error.h"
#include "commonlib/format.h"
#include "commonlib/log/logger.h"
#include "commonlib/singleton.h"
#include "commonlib/sys/crash-dump.h"
#include "platform/base/errors.h"
#include "platform/service/service.h"

namespace ob {

inline constexpr DWORD SERVICE_ABORTED_EXIT_CODE = 0x80004004;

// The status record's changing fields as SetStatus computes them from the state:
// no controls while a state is pending, else the service's; a check point only
// for pending states, taken from the counter, which then grows.
struct CSrvcStatusStep {
  DWORD controlsAccepted;
  DWORD checkPoint;
  DWORD nextCounter;
};
CSrvcStatusStep NextSrvcStatus(DWORD state, DWORD acceptedControls, DWORD counter);

// Writes one error entry with the text (UTF-8) as its only insertion string
// under the source `sourceName`. Throws CObError when the source cannot be
// registered or the entry cannot be written.
void ReportSrvcError(const std::wstring& sourceName, const std::string& text);

// Logs the "[VERSION]" scope: the module's build date and version, and the
// operating system's description.
void LogSrvcVersion();

// Logs a caught exception at level 1 with a location text (none when empty).
void LogSrvcException(const std::exception& error, const std::string& where);

template <class Impl>
class CSrvcBase {
 public:
  // The object of this process; made on first call.
  static Impl& Instance() { return TSingleton<Impl, AfterExit::kThrow>::Instance(); }

  // Runs the service control dispatcher; returns once the service has stopped.
  // A dispatcher that cannot start (the program was not started by the service
  // control manager) is reported to the event log and thrown as CObError.
  void Start() {
    try {
      SERVICE_TABLE_ENTRYW table[] = {{m_name.data(), &CSrvcBase::ServiceMain}, {nullptr, nullptr}};
      if (!StartServiceCtrlDispatcherW(table)) {
        ob::ThrowCode(GetLastError(), OB_WHERE);
      }
      // The stopped status may be reported before the service thread has left
      // Main: the object must outlive it, so Start returns only after it.
      std::unique_lock lock(m_mainMutex);
      m_mainDone.wait(lock, [this] { return !m_mainRunning; });
    } catch (const CObError& e) {
      ReportError(e.What());
      throw;
    }
  }

  void SetStatus(DWORD state, DWORD exitCode, DWORD waitHint) {
    std::lock_guard lock(m_statusMutex);
    m_status.dwWin32ExitCode = exitCode;
    m_status.dwCurrentState = state;
    m_status.dwWaitHint = waitHint;
    const CSrvcStatusStep step = NextSrvcStatus(state, m_accepted, m_checkPoint);
    m_status.dwControlsAccepted = step.controlsAccepted;
    m_status.dwCheckPoint = step.checkPoint;
    m_checkPoint = step.nextCounter;
    if (m_statusHandle) SetServiceStatus(m_statusHandle, &m_status);
  }

  void ReportError(const std::string& text) { ReportSrvcError(m_displayName, text); }

  const std::wstring& ServiceName() const { return m_name; }
  // The name under which the service was installed (before Start).
  void SetServiceName(const std::wstring& name) { m_name = name; }

 protected:
  virtual ~CSrvcBase() = default;
  CSrvcBase(std::wstring name, std::wstring displayName, DWORD acceptedControls = SERVICE_ACCEPT_STOP |
                                                                                  SERVICE_ACCEPT_SHUTDOWN)
      : m_name(std::move(name)), m_displayName(std::move(displayName)), m_accepted(acceptedControls) {
    m_status.dwServiceType = SERVICE_WIN32_OWN_PROCESS;
    m_status.dwServiceSpecificExitCode = 0;
    m_status.dwCheckPoint = 0;
    InstallSeTranslator();
  }

  virtual void Init(DWORD /*argc*/, LPWSTR* /*argv*/) {}
  virtual void DoMain() = 0;
  virtual void DoStop() = 0;
  virtual void OnShutdown() { DoStop(); }
  virtual void OnPause() {}
  virtual void OnContinue() {}
  virtual void OnParamChange() {}

 private:
  static void ServiceMain(DWORD argc, LPWSTR* argv) { Instance().Main(argc, argv); }
  static void ControlHandler(DWORD control) { Instance().Control(control); }

  void Main(DWORD argc, LPWSTR* argv) {
    {
      std::lock_guard lock(m_mainMutex);
      m_mainRunning = true;
    }
    struct CLeave {
      CSrvcBase& self;
      ~CLeave() {
        std::lock_guard lock(self.m_mainMutex);
        self.m_mainRunning = false;
        self.m_mainDone.notify_all();
      }
    } leave{*this};
    InstallSeTranslator();
    try {
      m_statusHandle = RegisterServiceCtrlHandlerW(m_name.c_str(), &CSrvcBase::ControlHandler);
      if (!m_statusHandle) {
        ob::ThrowCode(GetLastError(), OB_WHERE);
      }
    } catch (const CObError& e) {
      try {
        ReportError(e.What());
      } catch (const std::exception& reportError) {
        LogSrvcException(reportError, "");
      }
      LogSrvcException(e, "");
      return;
    }
    try {
      LogSrvcVersion();
      SetStatus(SERVICE_START_PENDING, 0, 3000);
      Init(argc, argv);
      SetStatus(SERVICE_RUNNING, 0, 3000);
      DoMain();
    } catch (const std::exception& e) {
      LogSrvcException(e, "ob::CSrvcBase::Main");
      std::lock_guard lock(m_statusMutex);
      m_status.dwCurrentState = SERVICE_STOPPED;
      m_status.dwWin32ExitCode = SERVICE_ABORTED_EXIT_CODE;
      m_status.dwWaitHint = 0;
      m_status.dwControlsAccepted = m_accepted;
      m_status.dwCheckPoint = 0;
      SetServiceStatus(m_statusHandle, &m_status);
    }
  }

  void Control(DWORD control) {
    switch (control) {
      case SERVICE_CONTROL_STOP:
      case SERVICE_CONTROL_SHUTDOWN: {
        SetStatus(SERVICE_STOP_PENDING, 0, 0);
        try {
          if (control == SERVICE_CONTROL_STOP) {
            DoStop();
          } else {
            OnShutdown();
          }
        } catch (const std::exception& e) {
          LogSrvcException(e, "ob::CSrvcBase::Control");
        }
        SetStatus(SERVICE_STOPPED, 0, 0);
        break;
      }
      default:
        SetStatus(m_status.dwCurrentState, 0, 0);
        break;
    }
  }

  std::wstring m_name;
  std::wstring m_displayName;
  DWORD m_accepted;
  std::mutex m_statusMutex;
  SERVICE_STATUS m_status{};
  DWORD m_checkPoint = 1;
  SERVICE_STATUS_HANDLE m_statusHandle = nullptr;
  std::mutex m_mainMutex;
  std::condition_variable m_mainDone;
  bool m_mainRunning = false;
};

}  // namespace ob
