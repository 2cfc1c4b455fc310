/*
 * Carries one run from the command line to its exit code. Run names the session log, parses the
 * words, claims the single-instance event, reads missing passwords in silent mode, connects to the
 * source, and then hands over to the silent synchronisation or the wizard. The order matters:
 * nothing is logged before the log has its place, and a second instance leaves before it reads
 * input or connects. What touches the console, the clock or a window comes in through
 * CRunServices, which ProcessServices fills in part.
 */
#include "KelvoForest/run.h"

#include <cstdio>
#include <filesystem>
#include <iostream>
#include <optional>
#include <thread>

#include "KelvoForest/cfg.h"
#include "KelvoForest/options.h"
#include "KelvoForest/report.h"
#include "KelvoForest/silent-sync.h"
#include "commonlib/error.h"
#include "commonlib/log/log-location.h"
#include "commonlib/log/logger.h"
#include "commonlib/shredder.h"
#include "commonlib/utf8.h"
#include "platform/base/errors.h"
#include "platform/kernel/kernel.h"

namespace forest {

namespace {

// Owns the handle of the instance event. The named event exists as long as a handle to it is open,
// so holding it until Run returns is what keeps a second instance out. Copying is forbidden
// because two holders would close the same handle twice.
class CEventHolder {
 public:
  explicit CEventHolder(HANDLE handle) : m_handle(handle) {}
  ~CEventHolder() {
    if (m_handle != nullptr) CloseHandle(m_handle);
  }
  CEventHolder(const CEventHolder&) = delete;
  CEventHolder& operator=(const CEventHolder&) = delete;
  HANDLE Get() const { return m_handle; }

 private:
  HANDLE m_handle;
};

// Whether the words ask for the silent mode (for a failure before the line is
// handled); a line that does not parse counts as interactive.
bool AsksSilent(const std::vector<std::wstring>& words) { return AsksSilentMode(words); }

std::int32_t FailedStart(const std::exception& e, bool silent, CRunServices& services) {
  const std::int32_t code = ob::GetExceptionCode(e);
  ob_log::ErrorFormat("KelvoForest.exe cannot start [%d] %s", code, std::string(ob::GetExceptionText(e)));
  if (!silent && services.showError) services.showError(FromUtf8(ob::GetExceptionText(e)));
  // An exception without a code must not end the process with 0, which would read as success.
  return code == 0 ? static_cast<std::int32_t>(E_FAIL) : code;
}

// Connects until the source is loaded: 0, or the exit code that ends the run.
std::optional<std::int32_t> Connect(const CForestOptions& options, CCfgImpl& cfg, CConnectionImpl& connection,
                                    CRunServices& services) {
  // Only a run with a dialog may retry without limit, because the user can cancel it; the others
  // are counted below.
  const bool dialogRepeats = !options.silent && cfg.IsLocalOnProxy() && services.ui != nullptr;
  int attempts = 0;
  for (;;) {
    const int result = connection.Open(nullptr, options.silent, options.user, options.password, cfg, services.ui);
    if (result == CConnectionImpl::Connected) return std::nullopt;
    // Anything but Connected or Retry is a deliberate stop, not a failure, so the exit code is 0.
    if (result != CConnectionImpl::Retry) {
      ob_log::Info("KelvoForest.exe has been stopped");
      return 0;
    }
    if (dialogRepeats) continue;  // the dialog shows again; Cancel ends it
    // Counted before the pause, so the last failure returns at once: a limit of 3 would mean three
    // tries and two pauses.
    if (++attempts >= kConnectAttempts) {
      ob_log::Info("KelvoForest.exe has been stopped");
      const std::int32_t code = connection.LastErrorCode();
      return code == 0 ? static_cast<std::int32_t>(E_FAIL) : code;
    }
    if (services.pause) services.pause(kConnectPause);
  }
}

}  // namespace

std::int32_t Run(std::vector<std::wstring> words, CRunServices& services) {
  // Lives for the whole run: it keeps the log's name from the first step, which a report without a
  // path is saved to at the end.
  CReportHelperImpl report;
  // The log is named before anything logs, so the session log holds every line.
  try {
    const std::wstring installDir = CCfgImpl::ReadInstallDir();
    const std::wstring logFile = report.MakeLogFileName(installDir, services.now());
    std::error_code ignored;
    // A folder that cannot be created does not end the run at this point; the error code form is
    // used so that it does not throw.
    std::filesystem::create_directories(std::filesystem::path(ToUtf8(logFile)).parent_path(), ignored);
    // One settings key for every session's file.
    ob_log::SetLogLocation(std::make_shared<ob_log::CNamedFileLogLocation>(logFile, L"KelvoForest"));
  } catch (const std::exception& e) {
    // The options are not parsed yet, so the raw words are asked whether a message may be shown.
    return FailedStart(e, AsksSilent(words), services);
  }
  ob_log::Info("KelvoForest.exe has been started.");

  CForestOptions options;
  try {
    options = ParseForestOptions(words);
  } catch (const std::exception& e) {
    ob_log::ErrorFormat("Exception in: %1% while handling command line [Description: %2%]",
                        OB_WHERE, std::string(ob::GetExceptionText(e)));
    // A rejected line is logged and answered with its code; no message window is shown, not even
    // in interactive mode.
    return CommandLineErrorCode(e);
  }

  // The instance id is part of the name, so runs with different ids do not exclude each other.
  const std::wstring eventName = std::wstring(kInstanceEventPrefix) + options.instance;
  CEventHolder instanceEvent(CreateEventW(nullptr, FALSE, FALSE, eventName.c_str()));
  if (instanceEvent.Get() == nullptr) {
    const DWORD code = GetLastError();
    ob_log::ErrorFormat("KelvoForest.exe cannot create its single-instance event [%d]", static_cast<int>(code));
    return code == 0 ? static_cast<std::int32_t>(E_FAIL) : static_cast<std::int32_t>(code);
  }
  // CreateEventW also succeeds when the event exists and tells so only through the last error, so
  // no other system call may come between the two.
  if (GetLastError() == ERROR_ALREADY_EXISTS) {
    // Signals the instance that already runs, whose wizard received this event's handle in its
    // context.
    SetEvent(instanceEvent.Get());
    if (options.instance.empty()) {
      ob_log::Info("KelvoForest.exe is already started. Exiting...");
    } else {
      ob_log::InfoFormat("KelvoForest.exe is already started for instance id: %s. Exiting.", options.instance);
    }
    return -1;
  }

  // Passwords for the named accounts come from standard input when the line
  // does not carry them (the line is visible to other users).
  if (options.silent && services.readLine) {
    // The order of the lines is fixed: the user's password first, then the proxies' one. If the
    // first is not needed, the first line read is the proxies' password.
    if (!options.user.empty() && !options.passwordGiven) services.readLine(options.password);
    if (options.proxiesUser && !options.proxiesUser->empty() && !options.proxiesPasswordGiven) {
      services.readLine(options.proxiesPassword);
    }
  }

  try {
    CCfgImpl cfg;
    CConnectionImpl connection;
    connection.SetInstanceId(options.instance);
    if (const auto stop = Connect(options, cfg, connection, services)) return *stop;

    std::int32_t status = 0;
    if (options.silent) {
      CSilentParams params;
      params.mask = static_cast<unsigned>(options.mask);
      params.targets = options.proxiesList;
      params.overwrite = options.overwrite;
      params.reportFile = options.report;
      params.proxiesUser = options.proxiesUser;
      params.proxiesPassword = options.proxiesPassword;
      CSilentContext context{cfg, connection, report};
      const std::int32_t code = DoSilentSync(params, context);
      // The count from the report matters here: a run that returns 0 but has targets with errors
      // still ends with 1.
      status = SilentExitStatus(code, report.m_errors);
    } else if (services.runWizard) {
      // The wizard only borrows the handle; the holder closes it when Run returns.
      CWizardContext context{cfg, connection, report, instanceEvent.Get()};
      status = services.runWizard(context);
    } else {
      ob_log::Error("KelvoForest.exe has no wizard window to show in this build");
      return static_cast<std::int32_t>(E_NOTIMPL);
    }
    ob_log::Info("KelvoForest.exe has been completed.");
    return status;
  } catch (const std::exception& e) {
    return FailedStart(e, options.silent, services);
  }
}

// Sets readLine, pause and now, and leaves the window members to the caller. Run checks the others
// before use but calls now without a check, so it has to be set.
CRunServices ProcessServices() {
  CRunServices services;
  services.readLine = [](rarod::Password& out) {
    ob_str::shredded_string line;
    // An int, because a char could not tell EOF from the byte 0xFF.
    int c;
    while ((c = std::getchar()) != EOF && c != '\n') line.push_back(static_cast<char>(c));
    if (!line.empty() && line.back() == '\r') line.pop_back();
    out.clear();
    if (!ob_str::AppendValidUtf8(std::string_view(line.data(), line.size()), out)) {
      // Input that is not valid UTF-8 is taken byte by byte, each becoming the character of the
      // same number. The cast through unsigned char keeps 0xE9 at 233 where char is signed.
      for (const char ch : line) out.push_back(static_cast<wchar_t>(static_cast<unsigned char>(ch)));
    }
    // An empty line is still an answer and returns true; false means that the input ended with
    // nothing read.
    return c != EOF || !line.empty();
  };
  services.pause = [](std::chrono::milliseconds pause) { std::this_thread::sleep_for(pause); };
  services.now = [] {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    // Run calls this inside its first try, so the failure ends as a failed start.
    if (localtime_r(&now, &local) == nullptr) throw std::runtime_error("could not convert calendar time to local time");
    return local;
  };
  return services;
}

}  // namespace forest
