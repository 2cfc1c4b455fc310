// The console's one session with the management daemon. Two ways in: on the
// authentication server itself (the daemon is installed here) the console asks
// the local authentication service for the daemon's address, offers the role
// switch of a reservation pair, and logs in with a password or the logon
// session's tickets; elsewhere it works through the authentication client's
// session of its instance (-i), connecting without credentials of its own once
// that session is authenticated.
//
// The dialogs it shows go through a seam (ISessionUi) so the result mapping is
// tested without windows; the program gives the real dialogs.
// Window thread (a page's loader may call CheckServer, IsConnectionLost and
// Reconnect on its own thread; the management library serialises its calls).
#pragma once

#include <exception>
#include <optional>
#include <string>

#include "commonlib/shredder.h"
#include "platform/ui/user/winuser.h"

namespace admin {

// Results of Open and Connect.
enum ConnectResult : int {
  kConnected = 0,
  kCancelled = 1,          // a dialog cancelled, or the role switch failed
  kServiceUnreachable = 2, // the local authentication service: 1722 or 1717
  kAskAgain = 3,           // any other failure: start-up shows the login again
  kNotAuthenticated = 4,   // the instance's client session is not authenticated
  kInstanceFailed = 5,     // authenticated, but the daemon could not be reached
};

// What the login dialog gave.
struct SLoginAnswer {
  std::wstring user;
  ob_str::shredded_wstring password;
  bool useLogonSession = false;
};

class ISessionUi {
 public:
  virtual ~ISessionUi() = default;
  // Whether the reservation pair's two views of this server's role disagree
  // (false without a local database).
  virtual bool RoleSwitchNeeded() = 0;
  // The role-switch dialog; IDOK goes on.
  virtual INT_PTR RunRoleSwitch(HWND parent) = 0;
  // The login dialog with the daemon's host (shown fixed) and the user offered;
  // empty when cancelled.
  virtual std::optional<SLoginAnswer> Login(HWND parent, const std::wstring& caption, const std::wstring& host,
                                            const std::wstring& user) = 0;
};

// Errors after which a reconnection makes sense: 10053, 10054 and the Kerberos
// library's 0x029C2508; never an exception that is not a CObError.
bool IsConnectionLost(const std::exception& error);

// The title: UI 1429, with 1330 (reserve server) or 1331 (master) around it
// when the server has a reservation partner.
std::wstring BuildRootTitle(const std::wstring& base, const std::wstring& secondAddress, int proxyRole,
                            const std::wstring& reserveFormat, const std::wstring& masterFormat);

class CConnection {
 public:
  static CConnection& Instance();

  int Connect(HWND parent) { return Open(parent); }
  int Open(HWND parent);
  bool Reconnect(HWND parent) { return Connect(parent) == kConnected; }
  void CheckServer() const;
  void UpdateRootWinTitle(HWND window);
  bool RefreshRootWinTitle();
  bool HasSeveralDomains() const;

  const std::wstring& GetPrincipal() const { return m_principal; }
  const std::wstring& GetServerHost() const { return m_serverHost; }
  std::wstring GetProxyDomainName() const { return m_proxyDomain; }
  bool IsLocalServer() const { return m_local; }
  const std::wstring& GetInstanceId() const { return m_instanceId; }
  void SetInstanceId(const std::wstring& id) { m_instanceId = id; }

  // The dialogs; the program sets the real ones before the first Connect.
  void SetUi(ISessionUi* ui) { m_ui = ui; }

 private:
  int OpenOnce(HWND parent);

  std::wstring m_principal;
  std::wstring m_serverHost;
  std::wstring m_proxyDomain;
  bool m_local = false;
  HWND m_titleWindow = nullptr;
  std::wstring m_instanceId;
  ISessionUi* m_ui = nullptr;
};

}  // namespace admin
