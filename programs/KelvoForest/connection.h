// The wizard's connection to the source server: reaches its management daemon
// (this computer's with an account, or the server behind an instance of the
// local authentication service), checks the rights and reads the settings of all
// kinds once; the silent mode and the pages take copies of them.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "cfgsync/cfg-sync.h"
#include "platform/base/types.h"
#include "rarod/records.h"

struct HWND__;
using HWND = HWND__*;

namespace forest {

class CCfgImpl;

// What the connection shows; never asked in the silent mode.
class IConnectionUi {
 public:
  virtual ~IConnectionUi() = default;
  // The connection dialog for this computer's server (host "127.0.0.1", the user
  // name preset); nothing when it was not confirmed. An empty user: the logon
  // session.
  virtual std::optional<rarod::creds_t> AskLocalCredentials(HWND parent, const std::wstring& presetUser) = 0;
  // An error message box (caption 104, error icon).
  virtual void ShowError(HWND parent, const std::wstring& text) = 0;
  // Runs the daemon's part of a connection (the connect, the rights check and
  // the source's load) and rethrows what it threw. The thread that showed the
  // dialog pumps windows and never waits on the daemon: a UI with windows runs
  // it on a thread of its own; one without runs it here.
  virtual void RunConnect(const std::function<void()>& connect) { connect(); }
};

// The wizard's rights rule: security administrator (0x1), not read-only (0x200).
bool HasSyncRights(const rarod::user_info_t& user);

class CConnectionImpl {
 public:
  enum Result : int { Connected = 0, Stopped = 1, ServiceUnreachable = 2, Retry = 3, NoRights = 6 };

  void SetInstanceId(std::wstring instance) { m_instance = std::move(instance); }
  const std::wstring& InstanceId() const { return m_instance; }

  // One attempt; the result as the enum gives it. `ui` may be null (no windows).
  int Open(HWND parent, bool silent, const std::wstring& user, const rarod::Password& password, const CCfgImpl& cfg,
           IConnectionUi* ui);
  // Copies of the kinds in the mask (other bits ignored); reads only memory.
  cfgsync::CfgSettings GetSettings(unsigned kinds) const;
  // The code of the error behind the last result other than Connected (0 for a
  // cancelled dialog).
  std::int32_t LastErrorCode() const { return m_lastCode; }
  // The message of that error, as logged.
  const std::wstring& LastMessage() const { return m_lastMessage; }

 private:
  std::wstring m_instance;
  cfgsync::CfgSettings m_settings;
  std::int32_t m_lastCode = 0;
  std::wstring m_lastMessage;
};

}  // namespace forest
