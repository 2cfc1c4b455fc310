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
//
// The thread that opens the session never waits on a server: the questions to
// the local authentication service and to the daemon run on a worker of their
// own while the calling thread goes on taking its messages (its windows paint,
// move and close), and the connect itself runs on the login dialog's worker
// while the dialog stays up with the wait cursor and its OK disabled. Each step
// comes back to the calling thread in the order of the steps, so the calls, the
// boxes and the dialogs keep their order. A quit taken meanwhile (the frame
// closed) lets the worker go: the session ends the attempt as cancelled and
// applies nothing of it. An attempt asked for while another one is out (a
// second page finding the connection lost) shows nothing and answers
// "cancelled": the one out asks the user once.
#pragma once

#include <atomic>
#include <exception>
#include <functional>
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
  // What the connect run by the dialog threw (null: it connected).
  std::exception_ptr connectError;
};

// The connect a login runs once OK is pressed, on the dialog's worker: it holds
// copies of what it needs only (the dialog may be cancelled and gone while it
// runs) and throws when the connection is not opened.
using LoginConnect = std::function<void(const SLoginAnswer& typed)>;

class ISessionUi {
 public:
  virtual ~ISessionUi() = default;
  // Whether the reservation pair's two views of this server's role disagree
  // (false without a local database).
  virtual bool RoleSwitchNeeded() = 0;
  // The role-switch dialog; IDOK goes on.
  virtual INT_PTR RunRoleSwitch(HWND parent) = 0;
  // The login dialog with the daemon's host (shown fixed) and the user offered:
  // OK runs `connect` with what was typed and the dialog ends when it has
  // answered (its failure in the answer's connectError); empty when cancelled,
  // also while the connect is out.
  virtual std::optional<SLoginAnswer> Login(HWND parent, const std::wstring& caption, const std::wstring& host,
                                            const std::wstring& user, const LoginConnect& connect) = 0;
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
  bool HasSeveralDomains();
  // The two halves of UpdateRootWinTitle for a caller that reads on its own
  // worker: the title as the daemon's reservation pair makes it (throws when
  // it cannot be read), and the window remembered and given it (none: left).
  static std::wstring ReadRootWinTitle();
  void ApplyRootWinTitle(HWND window, const std::optional<std::wstring>& title);

  const std::wstring& GetPrincipal() const { return m_principal; }
  const std::wstring& GetServerHost() const { return m_serverHost; }
  std::wstring GetProxyDomainName() const { return m_proxyDomain; }
  bool IsLocalServer() const { return m_local; }
  const std::wstring& GetInstanceId() const { return m_instanceId; }
  void SetInstanceId(const std::wstring& id) { m_instanceId = id; }

  // The dialogs; the program sets the real ones before the first Connect.
  void SetUi(ISessionUi* ui) { m_ui = ui; }
  // How the calling thread takes each of its messages while a step is out
  // (default: translated and dispatched); the program adds the widget
  // manager's routing and tasks. Only the thread that sets it uses it (a
  // page's loader that reconnects takes its own messages the default way).
  void SetWaitPump(std::function<void(MSG&)> pump);
  // A step is out (an Open has not come back yet).
  bool Opening() const { return m_opening; }

 private:
  int OpenOnce(HWND parent);
  // Runs `step` on a worker and takes the calling thread's messages until it
  // has answered; rethrows what it threw. Throws CAbandoned when a quit came
  // first (the quit is posted again for the loop outside).
  void Await(std::function<void()> step);

  std::wstring m_principal;
  std::wstring m_serverHost;
  std::wstring m_proxyDomain;
  bool m_local = false;
  HWND m_titleWindow = nullptr;
  std::wstring m_instanceId;
  ISessionUi* m_ui = nullptr;
  std::function<void(MSG&)> m_pump;
  DWORD m_pumpThread = 0;  // the thread that set m_pump
  std::atomic<bool> m_opening{false};
};

}  // namespace admin
