// The console's start: the command line ("-i"/"--instance-id" with the
// authentication-service instance), one console per instance (a named event in
// the logon session; a second start wakes the first and exits), the session
// with the daemon (asked again while it answers "ask again"), the main frame and
// the window loop, and the exit codes:
//   0x8000FFFF  command-line error (the process status is its low byte, 255)
//   -1          a console for the instance runs already, or no daemon here and
//               no instance (the client is started instead)
//   0           the session was not opened, or the frame could not be made
//   1           the frame was closed (the loop's result)
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/ui/user/winuser.h"

namespace admin {

inline constexpr wchar_t kInstanceEventGuid[] = L"{094B855B-5841-4FC1-85AC-32E412E044B2}";
inline constexpr int kCommandLineError = static_cast<int>(0x8000FFFFu);

// The parsed command line; an error (unknown option, missing value, a second
// value, a stray argument) throws CObError E_UNEXPECTED with the parser's text.
struct SCommandLine {
  std::optional<std::wstring> instanceId;
};
SCommandLine ParseCommandLine(const std::vector<std::wstring>& args);
// The single-instance event's name for an instance (none: the bare GUID).
std::wstring InstanceEventName(const std::optional<std::wstring>& instanceId);

// What the start does outside its own logic; the program gives the real ones.
struct SStartupEnv {
  std::function<bool()> isLocalDaemon;                               // cmidIsLocalRarod
  std::function<void(const std::wstring& text, const std::wstring& caption)> showStartBox;  // no owner
  std::function<std::wstring(const std::string& id)> uiString;       // the widget framework's texts
  std::function<void()> startClient;
  std::function<void(const std::wstring& id)> setInstanceId;
  std::function<int()> connect;                                      // CConnection::Connect
  std::function<void()> stopSubscriber;
  // Makes the frame, shows it and runs the loop: the loop's result, or nullopt
  // when the frame could not be made. `raise` is the event the listener waits on.
  std::function<std::optional<int>(HANDLE instanceEvent)> runFrame;
};

int Run(const std::vector<std::wstring>& args, const SStartupEnv& env);

// The listener of the single-instance event: each signal brings the frame
// forward; ends when the frame is gone.
void InstanceListenerThread(HANDLE event, HWND frame);

// Starts the authentication client by full path from the console's folder.
void StartClientProgram();

// A UI string in UTF-8, loaded once for the process (thread-safe first use);
// the token back-end shows 465 and 466 in its records' texts.
const std::string& CachedUtf8UiString(unsigned id);

}  // namespace admin
