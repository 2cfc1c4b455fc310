#include "KelvoForest/window-ui.h"

#include <atomic>
#include <exception>
#include <thread>

#include "KelvoForest/forest-text.h"
#include "platform/base/system.h"
#include "platform/com/objbase.h"
#include "wizard-pages/connect-dialog.h"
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
  // source's load go to a thread of their own, and this one goes on handling
  // its messages until the worker posts that it is done.
  const DWORD self = GetCurrentThreadId();
  MSG msg{};
  ::PeekMessageW(&msg, nullptr, 0, 0, PM_NOREMOVE);  // the queue the worker posts to
  std::atomic<bool> done{false};
  std::exception_ptr failed;
  std::thread worker([&] {
    // In the multithreaded apartment, as the program's main thread is.
    const bool com = SUCCEEDED(CoInitializeEx(nullptr, COINIT_MULTITHREADED));
    try {
      connect();
    } catch (...) {
      failed = std::current_exception();
    }
    if (com) CoUninitialize();
    done = true;
    PostThreadMessageW(self, WM_NULL, 0, 0);
  });
  std::optional<int> quit;
  while (!done) {
    const BOOL got = GetMessageW(&msg, nullptr, 0, 0);
    if (got == 0) {
      quit = static_cast<int>(msg.wParam);  // kept for the loop it was meant for
      continue;
    }
    if (got < 0) break;
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
  worker.join();
  if (quit) PostQuitMessage(*quit);
  if (failed) std::rethrow_exception(failed);
}

}  // namespace forest
