// The console's connection dialogs on one template (435 here):
//   TConnectDlg    host (fixed or edited), user and password of a login, or the
//                  credentials of the logon session (check box 1360, shown
//                  where the computer belongs to a domain); button 3 opens the
//                  principal password change when its dialog is there;
//   TVcConnectDlg  host, user and password of a virtualisation server, a check
//                  box whose label the creator chooses (keep the password), and
//                  an optional connection test on OK.
// Every copy of a typed password is wiped with zeros, and so is the password
// edit itself when the dialog ends either way.
#pragma once

#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "commonlib/shredder.h"
#include "console-pages/page-calls.h"
#include "controls/ini-layout.h"
#include "controls/skin-control.h"
#include "platform/ui/atl/atlgdi.h"
#include "platform/ui/atl/atlwin.h"
#include "rarod/records.h"

namespace admin {

inline constexpr int kHostEdit = 1046;
inline constexpr int kUserEdit = 1053;
inline constexpr int kPasswordEdit = 1054;
inline constexpr int kHostLabel = 1198;
inline constexpr int kOptionCheck = 1360;
inline constexpr int kChangePasswordButton = 3;

// After a scheme and its "://", the text after the last colon up to a slash;
// the default when there is no colon.
std::wstring GetPortFromUrl(const std::wstring& url, const std::wstring& defaultPort);
// Reads a control's text into a wiping string; the temporary copy is zeroed.
ob_str::shredded_wstring ReadSecret(HWND dialog, int id);
// Overwrites the edit's text with as many characters as it holds, then empties
// it: nothing of the old text stays in the control's buffer.
void WipeDlgItem(HWND dialog, int id);

// The part both share: the skinned look of the INI layout, colours, password.
class CConnectDlgBase {
 protected:
  void AttachLayout(HWND dialog, int layoutId);
  LRESULT CtlColor(WPARAM wParam);
  ~CConnectDlgBase();

  std::vector<std::unique_ptr<ob_ctl::ISkinControl>> m_controls;
  CBrush m_brush;
};

class TConnectDlg final : public CDialogImpl<TConnectDlg>, CConnectDlgBase {
 public:
  static constexpr int IDD = 435;
  TConnectDlg(std::wstring captionArg, std::wstring host, std::wstring user, bool hostFixed, bool passwordOptional,
              int captionId);
  TConnectDlg(std::wstring captionArg, bool passwordOptional)
      : TConnectDlg(std::move(captionArg), L"", L"", false, passwordOptional, 0) {}

  bool noPasswordChange = false;
  bool windowsSessionAllowed = true;
  // Opens the principal password change for (host, user); empty: button 3 does nothing.
  std::function<void(HWND parent, const std::wstring& host, const std::wstring& user)> changePassword;
  // The login's connect, when given: OK runs it on the dialog's worker with
  // what was typed (copies), under the wait cursor and with OK disabled, and
  // the dialog ends with IDOK once it has answered (what it threw kept in
  // ConnectError). Cancel while it is out ends the dialog at once and drops
  // its answer.
  std::function<void(const std::wstring& user, const ob_str::shredded_wstring& password, bool useWindowsSession)>
      connectOnOk;
  std::exception_ptr ConnectError() const { return m_connectError; }
  bool CallsOut() const { return m_calls.Busy(); }

  const std::wstring& GetHost() const { return m_host; }
  const std::wstring& GetUser() const { return m_user; }
  const ob_str::shredded_wstring& GetPassword() const { return m_password; }
  bool UseWindowsSession() const { return windowsSessionAllowed && m_useWindowsSession; }

  BEGIN_MSG_MAP(TConnectDlg)
    PAGE_CALLS_DIALOG_HANDLER(m_calls)
    MESSAGE_HANDLER(WM_INITDIALOG, OnInitDialog)
    COMMAND_HANDLER(kHostEdit, EN_CHANGE, OnFieldChanged)
    COMMAND_HANDLER(kUserEdit, EN_CHANGE, OnFieldChanged)
    COMMAND_HANDLER(kPasswordEdit, EN_CHANGE, OnFieldChanged)
    COMMAND_HANDLER(kOptionCheck, BN_CLICKED, OnUseWindowsSessionClicked)
    COMMAND_ID_HANDLER(IDOK, OnCloseCmd)
    COMMAND_ID_HANDLER(IDCANCEL, OnCloseCmd)
    COMMAND_HANDLER(kChangePasswordButton, BN_CLICKED, OnChangePasswordClicked)
    MESSAGE_HANDLER(WM_CTLCOLORDLG, OnCtlColor)
    MESSAGE_HANDLER(WM_CTLCOLORSTATIC, OnCtlColor)
    MESSAGE_HANDLER(WM_CTLCOLORBTN, OnCtlColor)
  END_MSG_MAP()

  void UpdateOkButton();

 private:
  LRESULT OnInitDialog(UINT, WPARAM, LPARAM, BOOL&);
  LRESULT OnFieldChanged(WORD, WORD, HWND, BOOL&) {
    UpdateOkButton();
    return 0;
  }
  LRESULT OnUseWindowsSessionClicked(WORD, WORD, HWND, BOOL&);
  LRESULT OnCloseCmd(WORD, WORD id, HWND, BOOL&);
  LRESULT OnChangePasswordClicked(WORD, WORD, HWND, BOOL&);
  LRESULT OnCtlColor(UINT, WPARAM wParam, LPARAM, BOOL&) { return CtlColor(wParam); }

  bool m_hostFixed;
  std::wstring m_captionArg;
  int m_captionId;
  std::wstring m_host;
  std::wstring m_user;
  ob_str::shredded_wstring m_password;
  bool m_useWindowsSession = false;
  bool m_passwordOptional;
  console::CPageCalls m_calls;  // the login's connect
  std::exception_ptr m_connectError;
};

class TVcConnectDlg final : public CDialogImpl<TVcConnectDlg>, CConnectDlgBase {
 public:
  static constexpr int IDD = 435;
  TVcConnectDlg(std::wstring captionArg, std::wstring host, std::wstring user, bool testOnOk, int optionLabelId);

  void SetOptionChecked(bool on) { m_optionChecked = on; }
  // The connection test (default: the management daemon's); tests may replace it.
  // It runs on the dialog's worker under the wait cursor; the dialog ends, or
  // asks about the failure, with its answer (OK while it is out is ignored,
  // Cancel waits for it).
  std::function<rarod::target_type_t(const rarod::creds_t&, rarod::vcenter_t*)> testConnection;
  // The connection test is out (its answer not applied yet).
  bool CallsOut() const { return m_calls.Busy(); }

  const std::wstring& GetHost() const { return m_host; }
  const std::wstring& GetUser() const { return m_user; }
  const ob_str::shredded_wstring& GetPassword() const { return m_password; }
  bool IsOptionChecked() const { return m_optionChecked; }
  bool IsConnectionTested() const { return m_tested; }
  // What the connection test reached (TARGET_CUSTOM when it did not run).
  rarod::target_type_t GetTargetType() const { return m_targetType; }

  BEGIN_MSG_MAP(TVcConnectDlg)
    PAGE_CALLS_DIALOG_HANDLER(m_calls)
    MESSAGE_HANDLER(WM_INITDIALOG, OnInitDialog)
    COMMAND_HANDLER(kHostEdit, EN_CHANGE, OnFieldChanged)
    COMMAND_HANDLER(kUserEdit, EN_CHANGE, OnFieldChanged)
    COMMAND_HANDLER(kPasswordEdit, EN_CHANGE, OnFieldChanged)
    COMMAND_HANDLER(kOptionCheck, BN_CLICKED, OnOptionClicked)
    COMMAND_ID_HANDLER(IDOK, OnCloseCmd)
    COMMAND_ID_HANDLER(IDCANCEL, OnCloseCmd)
    MESSAGE_HANDLER(WM_CTLCOLORDLG, OnCtlColor)
    MESSAGE_HANDLER(WM_CTLCOLORSTATIC, OnCtlColor)
    MESSAGE_HANDLER(WM_CTLCOLORBTN, OnCtlColor)
  END_MSG_MAP()

  void UpdateOkButton();

 private:
  LRESULT OnInitDialog(UINT, WPARAM, LPARAM, BOOL&);
  LRESULT OnFieldChanged(WORD, WORD, HWND, BOOL&) {
    UpdateOkButton();
    return 0;
  }
  LRESULT OnOptionClicked(WORD, WORD, HWND, BOOL&);
  LRESULT OnCloseCmd(WORD, WORD id, HWND, BOOL&);
  LRESULT OnCtlColor(UINT, WPARAM wParam, LPARAM, BOOL&) { return CtlColor(wParam); }
  void TestConnection();
  void Finish(int id);

  std::wstring m_captionArg;
  std::wstring m_host;
  std::wstring m_user;
  ob_str::shredded_wstring m_password;
  bool m_testOnOk;
  bool m_ended = false;
  console::CPageCalls m_calls;  // the connection test
  int m_optionLabelId;
  bool m_optionChecked = false;
  bool m_tested = false;
  rarod::target_type_t m_targetType = rarod::TARGET_CUSTOM;
};

}  // namespace admin
