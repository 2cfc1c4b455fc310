// The deployment page in the console program: registered as page 173 with the
// shell's page host; the vCenter credentials come from the console's stored
// ones (asked when missing), a stand-alone host's from the connection dialog.
#include "connect-dlg.h"
#include "host-creds-dlg.h"
#include "controls/skin-button.h"
#include "deployment-page.h"
#include "error-reporter.h"
#include "page-host.h"
#include "singletons.h"
#include "vc-credentials.h"

namespace kelvo_deploy {
namespace {

DeploymentPrompts ConsolePrompts() {
  DeploymentPrompts prompts;
  prompts.vcenterCredentials = [] { return admin::CVcCredsStore::Instance().Ask(::GetActiveWindow(), std::wstring()); };
  prompts.hostCredentials = [](const std::wstring& host) {
    return CHostCredsDlg(ob_ctl::SkinResourceModule(), host).Ask(::GetActiveWindow());
  };
  prompts.vcenterDeployCredentials = [](const std::wstring& host, bool& driver, bool fixed) {
    CHostCredsDlg dialog(ob_ctl::SkinResourceModule(), host);
    dialog.OfferDriver(driver, fixed);
    auto creds = dialog.Ask(::GetActiveWindow());
    if (creds) driver = dialog.Driver();
    return creds;
  };
  prompts.hostCredentialsFor = [](const std::wstring& host, unsigned heading) {
    return CHostCredsDlg(ob_ctl::SkinResourceModule(), host, heading).Ask(::GetActiveWindow());
  };
  prompts.virtualisationHost = [](const std::wstring&) -> std::optional<rarod::creds_t> {
    // The dialog reads its caption, string 1446, from the console's module itself.
    admin::TConnectDlg dialog(L"", L"", L"", false, false, 1446);
    dialog.windowsSessionAllowed = false;
    dialog.noPasswordChange = true;
    if (dialog.DoModal(::GetActiveWindow()) != IDOK) return std::nullopt;
    return rarod::creds_t(dialog.GetHost(), dialog.GetUser(), rarod::Password(std::wstring(dialog.GetPassword().c_str())));
  };
  // The console's message box: questions with the console's title (a list in
  // the details makes it a warning), messages as given.
  prompts.confirm = [](HWND over, const std::wstring& text, const std::wstring& details, unsigned yes, unsigned no) {
    const UINT type = MB_YESNO | (details.empty() ? MB_ICONQUESTION : MB_ICONWARNING);
    return admin::ShowConsoleMessage(over, text, admin::LoadAppTitle(), type, details, yes, no) == IDYES;
  };
  prompts.message = [](HWND over, const std::wstring& text, const std::wstring& caption, UINT type) {
    admin::ShowConsoleMessageShort(over, text, caption, type);
  };
  return prompts;
}

const admin::CPageRegistration kDeploymentPage(CDeploymentPage::IDD, [](admin::IPageHost&) {
  auto page = std::make_unique<admin::TConsolePage<CDeploymentPage>>(ob_ctl::SkinResourceModule(), ConsolePrompts());
  admin::IMessageReceiver* receiver = page.get();
  return admin::SHostedPage{std::move(page), receiver};
});

}  // namespace
}  // namespace kelvo_deploy
