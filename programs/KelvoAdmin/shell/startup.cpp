/*
 * Turns the command line into one optional instance id and uses it to name an event that tells a
 * second start from the first. Run parses first, claims or signals that event, connects, then
 * hands the event to the frame, so errors and duplicate starts return before any connection is
 * asked for. The listener thread waits on the same event and raises the frame at each signal.
 * Dialogs, connection and window loop are reached through SStartupEnv, which leaves only the order
 * of steps and the exit codes here.
 */
#include "startup.h"

#include <filesystem>

#include "commonlib/error.h"
#include "commonlib/log/error-line.h"
#include "platform/ui/dialog/dialogs.h"
#include "commonlib/log/logger.h"
#include "commonlib/utf8.h"
#include "commonlib/winres.h"
#include "platform/kernel/kernel.h"
#include "platform/module/module.h"
#include "platform/process/process.h"

namespace admin {

namespace {

// `where` is the caller's trace location (OB_WHERE at its call).
[[noreturn]] void CommandLineError(const std::string& text, const std::string& where) {
  ob::ThrowError(E_UNEXPECTED, text, where);
}

}  // namespace

SCommandLine ParseCommandLine(const std::vector<std::wstring>& args) {
  SCommandLine line;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::wstring& a = args[i];
    std::optional<std::wstring> value;
    if (a == L"-i" || a == L"--instance-id") {
      if (i + 1 >= args.size())
        CommandLineError("the required argument for option '--instance-id' is missing", OB_WHERE);
      // The next argument is taken as it stands, even with a leading dash: "-i -x" gives the id
      // "-x".
      value = args[++i];
    } else if (a.rfind(L"--instance-id=", 0) == 0) {
      // 14 is the length of "--instance-id=". Nothing after the sign gives an empty id, which
      // still counts as given.
      value = a.substr(14);
    } else if (a.rfind(L"-i", 0) == 0 && a.size() > 2 && a[2] != L'-') {
      // "-i7" gives "7", while "-i-7" fails the test on the third character and ends as an
      // unrecognised option.
      value = a.substr(2);
    } else if (!a.empty() && a[0] == L'-') {
      CommandLineError("unrecognised option '" + ::ToUtf8(a) + "'", OB_WHERE);
    } else {
      CommandLineError("too many positional options have been specified on the command line", OB_WHERE);
    }
    // Checked after all the spellings, so "-i 1 --instance-id=2" is refused too.
    if (line.instanceId) CommandLineError("option '--instance-id' cannot be specified more than once", OB_WHERE);
    line.instanceId = *value;
  }
  return line;
}

std::wstring InstanceEventName(const std::optional<std::wstring>& instanceId) {
  return std::wstring(kInstanceEventGuid) + (instanceId ? *instanceId : std::wstring());
}

int Run(const std::vector<std::wstring>& args, const SStartupEnv& env) {
  ob_log::Info("Administrative console has been started.");
  SCommandLine line;
  try {
    line = ParseCommandLine(args);
  } catch (const std::exception& e) {
    ob_log::ErrorFormat("Exception in: %1% while handling command line [Description: %2%]",
                        OB_WHERE, ob::GetExceptionText(e));
    return ob::GetExceptionCode(e);
  }
  HANDLE event = nullptr;
  if (line.instanceId) {
    event = ::CreateEventW(nullptr, FALSE, FALSE, InstanceEventName(line.instanceId).c_str());
    // CreateEventW also returns a valid handle when the event exists, so only the last error, read
    // before another call can change it, tells a second start.
    if (event != nullptr && ::GetLastError() == ERROR_ALREADY_EXISTS) {
      ::SetEvent(event);
      ob_log::InfoFormat("Administrative console for instance id: %1% is already started. Exiting...",
                         ::ToUtf8(*line.instanceId));
      return -1;
    }
    // Set only once this start is known to be the first, and before connect runs.
    env.setInstanceId(*line.instanceId);
  } else {
    if (!env.isLocalDaemon()) {
      ob_log::Info("Administrative console started without instance-id parameter! Exiting...");
      const std::wstring text = env.uiString("SHELL_START_MESSAGE");
      const std::wstring caption = env.uiString("ERROR");
      // The box needs both texts; the client is started with or without it.
      if (!text.empty() && !caption.empty()) env.showStartBox(text, caption);
      env.startClient();
      return -1;
    }
    event = ::CreateEventW(nullptr, FALSE, FALSE, InstanceEventName(std::nullopt).c_str());
    if (event != nullptr && ::GetLastError() == ERROR_ALREADY_EXISTS) {
      ::SetEvent(event);
      ob_log::Info("Administrative console is already started. Exiting...");
      return -1;
    }
  }
  // The event stays open for the rest of the process.
  for (;;) {
    const int result = env.connect();
    // 3 asks again at once, with no limit on the rounds; results other than 0 and 3 end the start.
    if (result == 3) continue;
    if (result == 0) break;
    if (result == 5) {
      ob_log::Info("User was authentificated but failed to log in rarod service. Administrative console has been stopped.");
    } else {
      ob_log::Info("Administrative console has been stopped");
    }
    env.stopSubscriber();
    return 0;
  }
  const std::optional<int> loop = env.runFrame(event);
  if (!loop) return 0;
  env.stopSubscriber();
  ob_log::Info("Administrative console has been stopped.");
  return *loop;
}

void InstanceListenerThread(HANDLE event, HWND frame) {
  try {
    for (;;) {
      // The event is auto-reset: one signal gives one pass, and a signal set before the wait
      // begins is kept.
      if (::WaitForSingleObject(event, INFINITE) != WAIT_OBJECT_0) return;
      // Looked at only after a signal, so the thread stays blocked when the frame goes until the
      // event is set again.
      if (!::IsWindow(frame)) return;
      ::SetWindowPos(frame, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);  // to the top of the Z order
      ::ShowWindow(frame, SW_RESTORE);
      ::SetActiveWindow(frame);
      ::SetForegroundWindow(frame);
    }
  } catch (...) {
    // Ends the listener but not the console; later starts still exit, yet no longer raise this
    // frame.
    ob_log::Error("Exception in single instance listener thread");
  }
}

const std::string& CachedUtf8UiString(unsigned id) {
  // The first call loads both texts, whichever id it asks for; other ids get the empty string,
  // static too because a reference is returned.
  static const std::string text465 = ob_res::LoadStringUtf8(465);
  static const std::string text466 = ob_res::LoadStringUtf8(466);
  static const std::string none;
  return id == 465 ? text465 : id == 466 ? text466 : none;
}

void StartClientProgram() {
  ob_log::Info("Starting client UI");
  wchar_t path[4096] = {};
  ::GetModuleFileNameW(nullptr, path, 4096);
  const std::filesystem::path client = std::filesystem::path(path).parent_path() / "client";
  platform::StartDetached(client.string(), {});
}

}  // namespace admin
