// The users area in the console program: the console's session behind the
// area's reconnect-and-retry, the console's one set of stored vCenter
// credentials behind the quick start wizard, and the directory the pickers
// browse. Compiled into the program itself, so the registration object is
// always linked (the page itself is registered with the shell's other area
// pages).
//
// The directory is the LDAP server the machine's settings name
// (CConfiguredDirectory, ldap-directory.h).
#include <memory>

#include "connect-dlg.h"
#include "console-app.h"
#include "console-vc-store.h"
#include "controls/skin-button.h"
#include "ldap-directory.h"
#include "quick-start.h"
#include "session.h"
#include "singletons.h"
#include "users-dialogs.h"
#include "users-page.h"
#include "vc-credentials.h"

namespace kelvo_users {
namespace {

struct SUsersRegistration {
  SUsersRegistration() {
    SetSessionHooks({
        [](const std::exception& error) { return admin::IsConnectionLost(error); },
        [](HWND parent) { return admin::CConnection::Instance().Reconnect(parent); },
        [] { admin::CConnection::Instance().CheckServer(); },
    });
    static CConsoleVcStore store(admin::CVcCredsStore::Instance());
    // The directory's bind password is asked in the console's connection
    // dialog, the directory's host shown fixed.
    static CConfiguredDirectory directory(
        [](HWND parent, const std::wstring& host,
           const std::wstring& bindDn) -> std::optional<std::pair<std::wstring, ob_str::shredded_wstring>> {
          admin::TConnectDlg dialog(host, host, bindDn, true, false, 0);
          dialog.windowsSessionAllowed = false;
          dialog.noPasswordChange = true;
          if (dialog.DoModal(parent) != IDOK) return std::nullopt;
          return std::make_pair(dialog.GetUser(), dialog.GetPassword());
        },
        std::function<HINSTANCE()>([] { return ob_ctl::SkinResourceModule(); }));
    SetDefaultDirectory(&directory);
    // A trusted domain's removal asks for an account of that domain in the
    // console's connection dialog.
    SetDomainCredentialsAsker(
        [](HWND parent, const std::wstring& domain) -> std::optional<std::pair<std::wstring, ob_str::shredded_wstring>> {
          admin::TConnectDlg dialog(domain, domain, L"", true, false, 0);
          dialog.windowsSessionAllowed = false;
          dialog.noPasswordChange = true;
          if (dialog.DoModal(parent) != IDOK) return std::nullopt;
          return std::make_pair(dialog.GetUser(), dialog.GetPassword());
        });
    SetQuickStartServices(&store, &directory);
    // The login dialog's own password change.
    admin::SetLoginPasswordChanger([](HWND parent, const std::wstring& host, const std::wstring& user) {
      ShowOwnPasswordChange(parent, host, user, ob_ctl::SkinResourceModule());
    });
  }
};

const SUsersRegistration kUsersRegistration;

}  // namespace
}  // namespace kelvo_users
