// The deployment page in a window program of its own for the GUI bench: it
// connects to the daemon (stand-in) given on the command line, listens to its
// task-status publisher, and shows its state in its title so a test can wait
// for it: "Deployment: tab N, loaded L, <host>=<status> ...".
#include <cstdio>
#include <string>

#include "commonlib/error.h"

#include "cmid/cmid.h"
#include "host-creds-dlg.h"
#include "controls/skin-button.h"
#include "deployment-page.h"
#include "platform/module/module.h"
#include "platform/ui/commctrl/commctrl.h"

namespace {

// Closing only ends the message loop. The handler counts as having dealt with WM_CLOSE, so the
// window stays alive until main destroys it after the loop.
class CFrame : public CWindowImpl<CFrame> {
 public:
  BEGIN_MSG_MAP(CFrame)
    MESSAGE_HANDLER(WM_CLOSE, OnClose)
  END_MSG_MAP()
  LRESULT OnClose(UINT, WPARAM, LPARAM, BOOL&) {
    ::PostQuitMessage(0);
    return 0;
  }
};

// Lists the ESX tab's rows whichever tab is current, each with its numeric status.
std::wstring Title(kelvo_deploy::CDeploymentPage& page) {
  std::wstring title = L"Deployment: tab " + std::to_wstring(page.CurrentTab()) + L", loaded " +
                       std::to_wstring(page.IsLoaded() ? 1 : 0);
  for (const auto& [name, row] : page.Core().RowsOf(kelvo_deploy::kTabEsx))
    title += L", " + name + L"=" + std::to_wstring(row.status);
  return title;
}

}  // namespace

int main(int argc, char** argv) {
  // Exit code 2 means missing arguments or resources, 1 a window that could not be created. The
  // first argument is the daemon's port, the second goes to the subscriber.
  if (argc < 3) return 2;
  RegisterStandardControls();
  InitCommonControls();
  HMODULE resources = LoadLibraryW(L"KelvoAdmin-res.dll");
  if (!resources) return 2;
  platform::ui::atl::ResourceInstance() = resources;
  ob_ctl::SkinResourceModule() = resources;
  std::wstring host = L"127.0.0.1", port = std::wstring(argv[1], argv[1] + std::strlen(argv[1]));
  cmidConnectToRarod(host, port, 30);
  CTaskStatusSubscriberImpl subscriber;
  subscriber.Start(argv[2]);

  kelvo_deploy::DeploymentPrompts prompts;
  // The vCenter prompt answers at once with fixed values, so no dialog holds up a test; the host
  // prompt does ask through its dialog.
  prompts.vcenterCredentials = [] {
    return std::optional(console::SObtainedCreds{rarod::creds_t(L"vc1.lab", L"admin", rarod::Password(L"pw")), {}});
  };
  prompts.hostCredentials = [resources](const std::wstring& target) {
    return kelvo_deploy::CHostCredsDlg(resources, target).Ask(::GetActiveWindow());
  };
  int status = 0;
  {
    // The block ends the lives of page and frame before the subscriber is stopped below.
    CFrame frame;
    if (!frame.Create(nullptr, RECT{20, 20, 20 + 720, 20 + 480}, L"Deployment", WS_POPUP | WS_VISIBLE)) return 1;
    kelvo_deploy::CDeploymentPage page(resources, prompts);
    if (!page.Create(frame.m_hWnd)) return 1;
    ::SetWindowPos(page.GetHwnd(), nullptr, 0, 0, 720, 480, SWP_NOZORDER);
    ::ShowWindow(page.GetHwnd(), SW_SHOW);
    std::wstring shown;
    MSG msg;
    // GetMessageW gives 0 for WM_QUIT and -1 on an error; comparing with 0 ends the loop on both.
    while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
      // The page sees each message first, and one it claims is not dispatched again.
      if (!page.PreTranslateMessage(&msg)) {
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
      }
      const std::wstring title = Title(page);
      // The title is rebuilt after every message but set only when its text differs, so a change
      // of state shows once the next message has been handled.
      if (title != shown) {
        shown = title;
        ::SetWindowTextW(frame.m_hWnd, title.c_str());
      }
    }
    status = static_cast<int>(msg.wParam);
    ::DestroyWindow(page.GetHwnd());
    ::DestroyWindow(frame.m_hWnd);
  }
  subscriber.Stop();
  return status;
}
