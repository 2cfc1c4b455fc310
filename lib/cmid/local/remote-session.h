// What remote execution (cmid/local/wmi.h) needs of another computer, behind one
// interface so that the transport can change: SSH to a real host
// (cmid/local/ssh-transport.h), or the sandbox folders of the machine root that
// tests use (cmid/local/folder-transport.h).
//
// A transport connects to a host with an account and gives a session. Calls of a
// session answer as a management provider does: an HRESULT where 0 and 1 are
// success (WBEM_S_TIMEDOUT, 0x40004, when nothing came within the time-out), the
// provider's own return value apart. A failure the transport can say more about
// leaves its text in Detail(). A session belongs to one thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "commonlib/shredder.h"
#include "platform/base/types.h"

namespace cmid_local {

inline constexpr HRESULT kWbemTimedOut = 0x40004;
inline constexpr HRESULT kWbemLocalCredentials = static_cast<HRESULT>(0x80041064);

// The account a connection uses: the name split at "@" or "\" (see
// SplitUserName in wmi.h) and the password.
struct SIdentity {
  std::wstring user;
  std::wstring domain;  // empty: no domain part
  ob_str::shredded_wstring password;
};

struct SStopEvent {
  DWORD pid = 0;
  std::optional<int> exit_status;  // none: the process ended without one
};

class IRemoteSession {
 public:
  virtual ~IRemoteSession() = default;

  // Starts receiving the ends of processes; ReleaseStopEvents stops it. Ends
  // that come while not subscribed may be lost.
  virtual HRESULT SubscribeStopEvents() = 0;
  virtual void ReleaseStopEvents() = 0;
  // Starts a command line as a process. return_value is the provider's answer
  // (0 started, 2 access denied, 3 insufficient privilege, 8 unknown failure,
  // 9 path not found, 21 invalid parameter); pid is set when it is 0.
  virtual HRESULT CreateProcess(const std::wstring& command_line, std::uint32_t* return_value, DWORD* pid) = 0;
  // Whether the process still runs; kWbemTimedOut when no answer came in time.
  virtual HRESULT ProcessExists(DWORD pid, std::chrono::milliseconds timeout, bool* exists) = 0;
  // The next process end since the subscription; kWbemTimedOut when none came.
  virtual HRESULT NextStopEvent(std::chrono::milliseconds timeout, SStopEvent* event) = 0;
  // A string value under HKEY_LOCAL_MACHINE; return_value is the provider's
  // Windows error (0, 2 for a missing value).
  virtual HRESULT GetStringValue(const std::wstring& sub_key, const std::wstring& value_name,
                                 std::uint32_t* return_value, std::wstring* data) = 0;
  // Copies <system folder>\<relative> (backslashes) over local_path: 0 or a
  // Windows error code.
  virtual DWORD CopyFile(const std::wstring& relative, const std::filesystem::path& local_path) = 0;
  // What the last failure was, in the transport's words; empty when it has
  // nothing to add to the code.
  virtual std::string Detail() const = 0;
};

class IRemoteTransport {
 public:
  virtual ~IRemoteTransport() = default;
  // Connects to the host. identity null: without an account of its own. On a
  // failure the HRESULT, and its text in *detail when the transport has one.
  virtual HRESULT Connect(const std::wstring& host, const SIdentity* identity,
                          std::unique_ptr<IRemoteSession>* session, std::string* detail) = 0;
};

// The time of the waits: the steady clock and the thread's sleep, replaced in
// tests so that the schedule is checked without waiting.
class IRemoteClock {
 public:
  virtual ~IRemoteClock() = default;
  virtual std::chrono::steady_clock::time_point Now() = 0;
  virtual void Sleep(std::chrono::milliseconds length) = 0;
};

IRemoteClock& RealClock();

// The transport of the process: SSH, or the sandbox folders when the
// environment has KELVO_REMOTE_EXEC=folder (tests of programs that use the
// library as it is shipped).
std::shared_ptr<IRemoteTransport> DefaultTransport();

}  // namespace cmid_local
