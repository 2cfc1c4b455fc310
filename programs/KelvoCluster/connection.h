// The reservation wizard's connection: reaches the management daemon (this
// computer's with the account of the connection dialog, or the server behind an
// instance of the local authentication service), checks the rights and the
// server's role, and reads the pair's switching options; the page saves them
// through it.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "cfgsync/cfg-sync.h"
#include "rarod/records.h"

namespace cluster {

// What the connection shows.
class IClusterUi {
 public:
  virtual ~IClusterUi() = default;
  // The connection dialog for this computer's daemon (host "127.0.0.1", the user
  // preset); nothing when it was not confirmed. An empty user: the logon session.
  virtual std::optional<rarod::creds_t> AskLocalCredentials(const std::wstring& presetUser) = 0;
  // An error box: caption 104, error icon, OK.
  virtual void ShowError(const std::wstring& text) = 0;
  // Runs the daemon's part of an opening (the connect, the rights and role
  // checks and the read of the options) and rethrows what it threw. The thread
  // that showed the dialog pumps windows and never waits on the daemon: a UI
  // with windows runs it on a thread of its own; one without runs it here.
  virtual void RunConnect(const std::function<void()>& connect) { connect(); }
};

// Whether the daemon's service is installed here; a failure of the test is a
// warning and reads as not.
bool IsLocalRarod();
// The user name the console stored for the current user, or empty.
std::wstring ReadGreltUser();

class CClusterConnection {
 public:
  enum Result : int { Connected = 0, Stopped = 1, ServiceUnreachable = 2, Retry = 3, NoRights = 6 };

  void SetInstanceId(std::wstring instance) { m_instance = std::move(instance); }
  const std::wstring& InstanceId() const { return m_instance; }

  // One attempt; `ui` may be null (no dialog: the local road cannot log in).
  int Open(bool local, IClusterUi* ui);
  // The record the page shows and edits.
  const cfgsync::FailoverSettings& Failover() const { return m_failover; }
  // Writes the settings; they become the record only when the server took them.
  void Save(const cfgsync::FailoverSettings& settings);
  // The write of Save as a call that holds its own reference to the link, for
  // a worker: it may outlive the connection. Adopt makes the settings the
  // record once the call has answered.
  std::function<void()> SaveCall(const cfgsync::FailoverSettings& settings) const;
  void Adopt(const cfgsync::FailoverSettings& settings) { m_failover = settings; }
  std::int32_t LastErrorCode() const { return m_lastCode; }

 private:
  std::wstring m_instance;
  std::shared_ptr<cfgsync::CfgSync> m_sync;
  cfgsync::FailoverSettings m_failover;
  std::int32_t m_lastCode = 0;
};

}  // namespace cluster
