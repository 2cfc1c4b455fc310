// The wizards' connection dialog: a server (typed, or fixed and shown as text),
// a user and a password, and on computers in a DNS domain a box to use the logon
// session instead. Templates: 1002 (with the session box) and 1003 (with a line
// of explanation), from the program.
//
// The password leaves the dialog only in a wiping string; the edit box's text
// is overwritten twice before the dialog closes, by either button. After OK the
// server comes back in upper case. OK reads the fields through the wizards'
// exchange error hooks: a typed server name of blanks only is refused (217) and
// the dialog stays, the field selected and focused.
#pragma once

#include <functional>
#include <string>

#include "commonlib/shredder.h"
#include "platform/ui/dialog/dialogs.h"
#include "platform/ui/user/winuser.h"
#include "wizard-pages/ini-host.h"
#include "wizard-pages/input-errors.h"

namespace ob_wzd {

inline constexpr UINT kConnectDlgEx = 1002;
inline constexpr UINT kConnectDlg = 1003;
inline constexpr UINT kStrConnectCaption = 1014;

inline constexpr int kIdServer = 1006;
inline constexpr int kIdUser = 1007;
inline constexpr int kIdPassword = 1008;
inline constexpr int kIdServerText = 1010;
inline constexpr int kIdUseSession = 1011;

struct ConnectDlgOptions {
  UINT templateId = kConnectDlgEx;
  std::wstring captionText;  // fills "%s" of string 1014 when captionId is 0
  UINT captionId = 0;
  std::wstring server;
  std::wstring user;
  bool serverFixed = false;
  bool passwordOptional = false;
  bool sessionAllowed = false;
  // Runs at the end of the initialisation (tests drive the dialog from it).
  std::function<void(HWND)> onInit;
};

class CConnectDlg : public CInputErrorReporter {
 public:
  explicit CConnectDlg(ConnectDlgOptions options);

  // IDOK or IDCANCEL; -1 when the dialog cannot be made.
  INT_PTR DoModal(HWND parent);
  const std::wstring& GetServer() const { return m_server; }
  const std::wstring& GetUser() const { return m_user; }
  const ob_str::shredded_wstring& GetPassword() const { return m_password; }
  bool UseWindowsSession() const { return m_options.sessionAllowed && m_useSession; }

  // The domain the session box needs: the Tcpip "Domain" value, empty when it
  // cannot be read.
  static std::wstring ReadDnsDomain();

 protected:
  HWND ReporterWindow() const override { return m_window; }

 private:
  static INT_PTR CALLBACK Proc(HWND window, UINT message, WPARAM wp, LPARAM lp);
  void OnInit();
  void UpdateOkButton();
  void OnUseSessionClicked();
  void OnClose(int id);
  // The fields into the members (saving); false after a hook reported one.
  bool Exchange();
  void Scramble(int id);

  ConnectDlgOptions m_options;
  HWND m_window = nullptr;
  std::wstring m_server;
  std::wstring m_user;
  ob_str::shredded_wstring m_password;
  bool m_useSession = false;
  CIniHost m_ini;
};

}  // namespace ob_wzd
