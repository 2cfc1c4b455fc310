#include "KelvoForest/window-ui.h"

#include "KelvoForest/forest-text.h"
#include "wizard-pages/connect-dialog.h"
#include "wizard-pages/off-window-thread.h"
#include "wizard-pages/skin-wizard-page.h"

namespace forest {

std::optional<rarod::creds_t> CWindowUi::AskLocalCredentials(HWND parent, const std::wstring& presetUser) {
  ob_wzd::ConnectDlgOptions options;
  options.templateId = ob_wzd::kConnectDlgEx;
  options.captionText = UiText(218);
  options.server = L"127.0.0.1";
  options.user = presetUser;
  options.serverFixed = true;
  options.sessionAllowed = true;
  ob_wzd::CConnectDlg dialog(options);
  if (dialog.DoModal(parent) != IDOK) return std::nullopt;
  rarod::creds_t creds{L"127.0.0.1", L"", {}};
  if (!dialog.UseWindowsSession()) {
    creds.user = dialog.GetUser();
    creds.password.assign(dialog.GetPassword().begin(), dialog.GetPassword().end());
  }
  return creds;
}

void CWindowUi::ShowError(HWND parent, const std::wstring& text) {
  ob_wzd::ShowWizardMessage(parent, text, MB_ICONERROR);
}

void CWindowUi::RunConnect(const std::function<void()>& connect) {
  // The connection dialog made this a window thread: the connect and the
  // source's load go to a thread of their own.
  ob_wzd::RunOffWindowThread(connect);
}

}  // namespace forest
