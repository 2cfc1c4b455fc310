/*
 * Runs the service's check cycles and stops the server's services when a cycle's disk-space or
 * file check fails. Run arms a timer with no delay and sits in the I/O service; OnTimer arms the
 * next turn before doing this one's work, which keeps the loop going. Both checks end in
 * StopServicesAndReport, which stops first and reports afterwards. Exceptions are caught step by
 * step, so one failed step does not end the loop.
 */
#include "verityd/verityd.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <future>
#include <thread>

#include <boost/asio/io_context.hpp>
#include <boost/asio/system_timer.hpp>

#include "authsvc-man/services.h"
#include "commonlib/error.h"
#include "commonlib/log/error-line.h"
#include "commonlib/log/logger.h"
#include "commonlib/str.h"
#include "commonlib/sys/srvc-mngr.h"
#include "platform/base/codepage.h"
#include "platform/base/errors.h"
#include "verity/verity.h"
#include "verityd/disk-space.h"
#include "verityd/reporter.h"
#include "verityd/settings.h"

namespace verityd {

namespace chrono = std::chrono;

// Taking off the lag keeps the cycles on their grid when one runs long: with an interval of 600 s,
// a handler that starts 100 s late waits 500 s. Only now is cut to whole seconds, so an expiry at
// 1000000.5 s and a now of 1000003.2 s give a lag of 2.5 s and a delay of 597.5 s.
chrono::microseconds NextDelay(std::uint32_t intervalSeconds, chrono::system_clock::time_point now,
                          chrono::system_clock::time_point expiry) {
  const chrono::seconds interval(intervalSeconds);
  const auto lag = chrono::floor<chrono::seconds>(now) - expiry;
  // A lag of a whole interval or more, or a clock set back before the expiry, falls through to the
  // full interval: missed turns are dropped, not made up in a burst.
  if (lag >= chrono::seconds(0) && lag < interval) return chrono::duration_cast<chrono::microseconds>(interval - lag);
  return interval;
}

// 597500000 us is 597 s and a rest of 500000, which gives "00:09:57" and then ".500000". Hours are
// not wrapped into days.
std::string DelayText(std::chrono::microseconds delay) {
  const long long us = delay.count();
  const long long s = us / 1000000;
  char text[64];
  std::snprintf(text, sizeof text, "%02lld:%02lld:%02lld", s / 3600, s / 60 % 60, s % 60);
  std::string result = text;
  if (us % 1000000 != 0) {
    std::snprintf(text, sizeof text, ".%06lld", us % 1000000);
    result += text;
  }
  return result;
}

// The part between the prefix and the first dash must be digits: "authsvc12-north" leaves "12". An
// empty part passes too, so "authsvc" and "authsvc-north" match, while "authsvc2x" does not. Case
// counts.
bool IsAuthsvcInstance(const std::wstring& name) {
  static const std::wstring PREFIX = L"authsvc";
  if (name.compare(0, PREFIX.size(), PREFIX) != 0) return false;
  const std::wstring rest = name.substr(PREFIX.size());
  const std::wstring number = rest.substr(0, rest.find(L'-'));
  return std::all_of(number.begin(), number.end(), [](wchar_t c) { return c >= L'0' && c <= L'9'; });
}

namespace {

// The stop control alone, nothing waited for.
void SendStop(ob::CSrvcMngr& scm, const wchar_t* name) {
  SC_HANDLE handle = OpenServiceW(scm.Get(), name, SERVICE_STOP | SERVICE_QUERY_STATUS);
  if (!handle) ob::ThrowCode(GetLastError(), OB_WHERE);
  const ob::TServiceHandle service(handle);
  scm.ControlImpl(service.Get(), SERVICE_CONTROL_STOP);
}

bool Running(ob::CSrvcMngr& scm, const wchar_t* name) {
  // Installed is asked first, so a service this machine lacks is nothing to stop rather than a
  // failure.
  return scm.IsInstalled(name) && scm.QueryState(name) == SERVICE_RUNNING;
}

// Runs one service's stop; a failure is kept, not thrown.
template <class TBody>
void TryStop(const std::wstring& name, std::vector<std::string>& failures, TBody body) {
  try {
    body();
  } catch (const std::exception& e) {
    ob_log::LogError(e, "StopServicesAndReport");
    failures.push_back(ob_str::ToNarrow(name, CP_UTF8) + ": " + ob::GetExceptionText(e));
  }
}

}  // namespace

std::vector<std::string> StopServerServices() {
  std::vector<std::string> failures;
  std::unique_ptr<ob::CSrvcMngr> scm;
  TryStop(L"(service control manager)", failures,
          [&] { scm = std::make_unique<ob::CSrvcMngr>(SC_MANAGER_ALL_ACCESS); });
  // Without the manager no service can be reached, so its failure is the only one returned.
  if (!scm) return failures;
  TryStop(L"Lumeth", failures, [&] {
    // This one goes through the manager's Stop; the services after it get the bare control from
    // SendStop, so they may still be running when this function returns.
    if (Running(*scm, L"Lumeth")) scm->Stop(L"Lumeth", 5);
  });
  for (const wchar_t* name : {L"Corvane", L"Oskel"}) {
    TryStop(name, failures, [&] {
      if (Running(*scm, name)) SendStop(*scm, name);
    });
  }
  // The names are gathered before the first stop. If the listing throws half way, that is one
  // failure and the names found so far are still handled.
  std::vector<std::wstring> names;
  TryStop(L"(service list)", failures, [&] {
    for (auto all = Services::make_services_enumerator(); !all->at_end(); all->next()) {
      names.push_back(all->current());
    }
  });
  for (const std::wstring& name : names) {
    if (!IsAuthsvcInstance(name)) continue;
    TryStop(name, failures, [&] {
      if (scm->QueryState(name.c_str()) == SERVICE_RUNNING) SendStop(*scm, name.c_str());
    });
  }
  return failures;
}

// The timer and the free-space counter belong to the thread in Start and need no lock. Stop, on
// its own thread, touches only the flag, the I/O service and the future.
class CVerityd::Impl {
 public:
  void Start() {
    ob_log::Print(ob_log::DEBUG_LEVEL, "%s", ob_log::FormatScopeName("CVerityd::Start", "Started...").c_str());
    Run();
    ob_log::Print(ob_log::DEBUG_LEVEL, "%s", ob_log::FormatScopeName("CVerityd::Start", "Stopping done").c_str());
  }

  void Stop() {
    OB_SCOPE_TRACE("");
    // The flag goes up before the I/O service is stopped, so that Run, once its run() returns,
    // finds it set and does not arm the timer again.
    m_stop = true;
    m_io.stop();
    // A cycle under way is not cut short: the wait lasts until its handler has returned and Run
    // has reported the end.
    m_done.wait();
  }

 private:
  std::shared_ptr<IReporter> Reporter() {
    return CReporterFactoryImpl::Instance().Create(CVeritydSettings::Instance().AuditKind());
  }

  void Run() {
    try {
      Reporter()->Started();
    } catch (const std::exception& e) {
      ob_log::LogError(e);
    }
    while (!m_stop) {
      try {
        m_timer.expires_after(chrono::seconds(0));
        m_timer.async_wait([this](const boost::system::error_code&) { OnTimer(); });
        m_io.restart();
        // Stop may have come between the flag's test and the restart, which
        // undoes its stop of the I/O service.
        if (m_stop) break;
        // Returns when stopped or when no wait is pending. The latter happens if OnTimer failed
        // before arming its next turn; the loop then starts a cycle at once.
        m_io.run();
      } catch (const std::exception& e) {
        ob_log::Print(ob_log::ERROR_LEVEL, "%s", ob::GetExceptionText(e));
      }
    }
    try {
      Reporter()->Stopped();
    } catch (const std::exception& e) {
      ob_log::LogError(e);
    }
    // Comes after the final report, so Stop does not return before it. A promise can be fulfilled
    // once, so an object can be run only once.
    m_promise.set_value(0);
  }

  void OnTimer() {
    if (m_stop) return;
    OB_SCOPE_TRACE("");
    try {
      ob_log::Verbose("Entering in OnTimer...");
      // The expiry must be read here, before expires_after below replaces it with the next one.
      const chrono::microseconds delay =
          NextDelay(CVeritydSettings::Instance().Interval(), chrono::system_clock::now(), m_timer.expiry());
      m_timer.expires_after(delay);
      m_timer.async_wait([this](const boost::system::error_code&) { OnTimer(); });
      ob_log::Print(ob_log::VERBOSE_LEVEL, "Timer was set in %s", DelayText(delay).c_str());
      // The delay was worked out before this read, so an interval changed by it first counts at
      // the next cycle.
      CVeritydSettings::Instance().Read();
      ob_log::ReloadSettings();
    } catch (const std::exception& e) {
      ob_log::LogError(e);
      // Without freshly read settings this cycle checks nothing; if the timer was armed already,
      // the next cycle comes at its usual time.
      return;
    }
    // A failed free-space step does not keep the files from being checked.
    try {
      CheckFreeSpace();
    } catch (const std::exception& e) {
      ob_log::LogError(e);
    }
    try {
      CheckIntegrity();
    } catch (const std::exception& e) {
      ob_log::LogError(e);
    }
  }

  void CheckFreeSpace() {
    OB_SCOPE_TRACE("");
    CDiskFreeSpaceChecker checker;
    checker.ReadSettings();
    // The disk is looked at only on a due turn, though the settings are read at each cycle.
    if (m_freeSpace.Due() && checker.Check()) StopServicesAndReport(kFreeSpaceStopEvent);
    // Skipped when a line above throws, so the counter stays at 0 and the check is due again at
    // the next cycle.
    m_freeSpace.Advance(checker.frequency);
  }

  void CheckIntegrity() {
    OB_SCOPE_TRACE("");
    // Only a result of VERITY_OK clears this. An exception on the way, even from making the
    // reporter, counts as a failed check and stops the services.
    bool failed = true;
    try {
      const auto reporter = Reporter();
      // The WOW64 file-system redirection has no counterpart here.
      const CVeritydValues values = CVeritydSettings::Instance().Values();
      const std::string path = ob_str::ToNarrow(CVeritydSettings::Instance().TemplatePath(), CP_UTF8);
      // The three buffers only point into values and path, which must outlive the call below.
      const VerityBuffer pub{static_cast<std::uint32_t>(values.publicKey.size()), values.publicKey.data()};
      const VerityBuffer seal{static_cast<std::uint32_t>(values.sealKey.size()), values.sealKey.data()};
      const VerityBuffer source{static_cast<std::uint32_t>(path.size()), path.data()};
      VerityReport* report = nullptr;
      const int result = VerityCheckIntegrity2(&pub, &seal, &source, &report, VERITY_KIND_FILE);
      if (result == VERITY_OK) {
        failed = false;
        ob_log::Print(ob_log::INFO_LEVEL, "Integrity check for \"%s\" was successfull", path.c_str());
      } else if (report) {
        std::unique_ptr<VerityReport, void (*)(VerityReport*)> owner(report, &VerityFreeReport);
        for (std::uint32_t i = 0; i < report->count; ++i) {
          const VerityReportItem& item = report->items[i];
          // Caught per item, so a reporter that fails on one file does not keep the others from
          // being reported.
          try {
            ob_log::Print(ob_log::INFO_LEVEL, "Integrity check for \"%s\" was failed", item.path);
            reporter->ItemFailed(item.path, item.detail, item.kind, item.method);
          } catch (const std::exception& e) {
            ob_log::LogError(e);
          }
        }
      } else {
        const std::string text = VerityGetErrMsg(result);
        ob_log::Print(ob_log::ERROR_LEVEL, "Integrity check was failed with error \"%s\"", text.c_str());
        reporter->Error(text);
      }
    } catch (const std::exception& e) {
      ob_log::LogError(e);
    }
    if (failed) OnCheckFailed();
  }

  void OnCheckFailed() {
    OB_SCOPE_TRACE("");
    try {
      StopServicesAndReport(kIntegrityStopEvent);
    } catch (const std::exception& e) {
      ob_log::LogError(e);
    }
  }

  // Every service is tried; the event is reported whatever failed, and each
  // failure as an error of its own.
  void StopServicesAndReport(std::uint32_t code) {
    // Done before the reporter is made, so the services are stopped even if making it throws.
    const std::vector<std::string> failures = StopServerServices();
    const auto reporter = Reporter();
    for (const std::string& failure : failures) {
      try {
        reporter->Error(failure);
      } catch (const std::exception& e) {
        ob_log::LogError(e);
      }
    }
    reporter->Event(code);
  }

  std::atomic<bool> m_stop{false};
  // Must stay declared before the timer, which is built on it; likewise the promise before the
  // future taken from it.
  boost::asio::io_context m_io;
  boost::asio::system_timer m_timer{m_io};
  CFreeSpaceCounter m_freeSpace;
  std::promise<int> m_promise;
  std::shared_future<int> m_done{m_promise.get_future().share()};
};

CVerityd::CVerityd() : m_impl(std::make_unique<Impl>()) {}
// Defined here because the unique_ptr can delete Impl only where it is a complete type.
CVerityd::~CVerityd() = default;
void CVerityd::Start() { m_impl->Start(); }
void CVerityd::Stop() { m_impl->Stop(); }

}  // namespace verityd
