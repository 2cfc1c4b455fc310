// The role-switch dialog: the role of this server in the master/backup pair,
// both servers' addresses, and the switch that makes the other server (or this
// one, after a failover) the master. Template 473 of the console's resource
// module with its INI layout; the animation (clip 1345) plays while the switch
// runs on the worker of dbutil::CSwitchRolesState.
//
// The worker never touches a window: every view call it makes is queued and
// posted to the window thread, which runs the queue in order (a message box a
// call shows holds the calls behind it until it closes). So the worker never
// waits for the window thread, and the state's destructor, which joins the
// worker, cannot deadlock against it.
//
// Message boxes go through the console's one message box (ob_ctl::ShowWzdMessage,
// which the shell points at its own dialog) with the console's title.
#pragma once

#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "db-util/role-switch.h"
#include "db-util/switch-roles-state.h"
#include "platform/ui/atl/atlgdi.h"
#include "platform/ui/atl/atlwin.h"

namespace ob_ctl {
class ISkinControl;
}
namespace ob_console {
class CDialogHost;
}

namespace admin_roles {

inline constexpr int kSwitchRolesTemplate = 473;
inline constexpr int kRoleLabelId = 1323;
inline constexpr int kAnimationId = 1324;
inline constexpr int kStatusId = 1325;
inline constexpr int kMasterAddressId = 1336;
inline constexpr int kSlaveAddressId = 1337;
inline constexpr int kSwitchClipId = 1345;

// Posted to the dialog: run the queued view calls.
inline constexpr UINT kRunViewCallsMessage = WM_APP + 0x115;

// The two ways to switch: the planned switch through the failover manager (this
// server master by both criteria), else the failover. The product's are the
// database utilities' own.
struct SSwitchActions {
  std::function<void()> planned;
  std::function<void()> failover;
  static SSwitchActions Product();
};

class CSwitchRolesDlg : public CDialogImpl<CSwitchRolesDlg>, private dbutil::CSwitchRolesState::IView {
 public:
  enum { IDD = kSwitchRolesTemplate };

  // The roles as read (a role object that cannot reach the local database has
  // thrown before this), and how to switch.
  CSwitchRolesDlg(std::unique_ptr<CSwtchReserveRoles> roles, SSwitchActions actions);
  ~CSwitchRolesDlg() override;

  const CSwtchReserveRoles& Roles() const { return *m_roles; }
  bool Busy() const { return m_state.Busy(); }

  BEGIN_MSG_MAP(CSwitchRolesDlg)
    MESSAGE_HANDLER(WM_INITDIALOG, OnInitDialog)
    MESSAGE_HANDLER(WM_SETCURSOR, OnSetCursor)
    MESSAGE_HANDLER(WM_CTLCOLORDLG, OnCtlColor)
    MESSAGE_HANDLER(WM_CTLCOLORSTATIC, OnCtlColor)
    MESSAGE_HANDLER(kRunViewCallsMessage, OnRunViewCalls)
    MESSAGE_HANDLER(WM_CLOSE, OnClose)
    COMMAND_ID_HANDLER(IDOK, OnOK)
    COMMAND_ID_HANDLER(IDCANCEL, OnCancel)
  END_MSG_MAP()

 private:
  LRESULT OnInitDialog(UINT, WPARAM, LPARAM, BOOL&);
  LRESULT OnSetCursor(UINT, WPARAM, LPARAM, BOOL&);
  LRESULT OnCtlColor(UINT, WPARAM, LPARAM, BOOL&);
  LRESULT OnRunViewCalls(UINT, WPARAM, LPARAM, BOOL&);
  LRESULT OnClose(UINT, WPARAM, LPARAM, BOOL&);
  LRESULT OnOK(WORD, WORD, HWND, BOOL&);
  LRESULT OnCancel(WORD, WORD, HWND, BOOL&);

  void AttachSkinnedControls();
  void ShowTexts();
  // Queues a view call for the window thread.
  void Post(std::function<void()> call);

  // IView: each call is queued and runs on the window thread, but Ask, which
  // only the window thread makes and which answers at once.
  void SetStatus(const std::wstring& text) override;
  void EnableButtons(bool ok, bool cancel) override;
  void PlayAnimation() override;
  void StopAnimation(bool rewind) override;
  int Ask(const std::wstring& text) override;
  void Inform(const std::wstring& text) override;
  void Warn(const std::wstring& text) override;
  void ShowError(const std::exception& error) override;
  void End(int result) override;

  std::unique_ptr<CSwtchReserveRoles> m_roles;
  bool m_masterByOptions;
  std::wstring m_master, m_slave;
  CBrush m_background;
  std::vector<std::unique_ptr<ob_ctl::ISkinControl>> m_controls;
  // The queue outlives the state (declared first): the worker the state's
  // destructor joins may still queue calls.
  std::mutex m_lock;
  std::deque<std::function<void()>> m_calls;
  bool m_running = false;  // the window thread runs the queue (a box may nest)
  HWND m_window = nullptr; // set once, before the worker starts
  dbutil::CSwitchRolesState m_state;
};

// Start-up: the roles of the local database's reservation; the dialog only when
// the roles need a switch. No local database: no reservation, no dialog (the
// reason is logged). Answers the dialog's result, or 0 when none was shown.
INT_PTR ShowSwitchRolesIfNeeded(HWND parent);
// The question alone: whether the local database's reservation needs a switch
// (false without a local database or a reservation, the reason logged).
bool NeedsRoleSwitch();
// The configuration page's command: the dialog on request (IDOK after a switch).
// A role object that cannot reach the local database throws, for the caller's
// error report.
INT_PTR ShowSwitchRoles(HWND parent);
// Registers "SwitchRoles" (ShowSwitchRoles, its failure shown) with the console's dialog host.
void RegisterSwitchRolesDialog(ob_console::CDialogHost& host);

}  // namespace admin_roles
