#include "KelvoCluster/ui.h"

#include "controls/wizard.h"
#include "wizard-pages/connect-dialog.h"
#include "wizard-pages/off-window-thread.h"
#include "wizard-pages/skin-wizard-page.h"

namespace cluster {

std::optional<rarod::creds_t> CWindowUi::AskLocalCredentials(const std::wstring& presetUser) {
  ob_wzd::ConnectDlgOptions options;
  options.templateId = ob_wzd::kConnectDlgEx;
  options.captionText = ob_ctl::LoadUiString(218);
  options.server = L"127.0.0.1";
  options.user = presetUser;
  options.serverFixed = true;
  options.sessionAllowed = true;
  ob_wzd::CConnectDlg dialog(options);
  if (dialog.DoModal(nullptr) != IDOK) return std::nullopt;
  rarod::creds_t creds;
  creds.host = L"127.0.0.1";
  // With the Windows session chosen, user and password stay empty and only the host is filled in.
  if (!dialog.UseWindowsSession()) {
    creds.user = dialog.GetUser();
    creds.password.assign(dialog.GetPassword().begin(), dialog.GetPassword().end());
  }
  return creds;
}

void CWindowUi::ShowError(const std::wstring& text) { ob_wzd::ShowWizardMessage(nullptr, text, MB_ICONERROR); }

void CWindowUi::RunConnect(const std::function<void()>& connect) {
  // The connection dialog made this a window thread: the connect and its reads
  // go to a thread of their own.
  ob_wzd::RunOffWindowThread(connect);
}

}  // namespace cluster
