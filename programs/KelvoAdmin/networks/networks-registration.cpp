// The networks area in the console program: page 286 of the page host, the
// subnets dialog's opener, each with the console's seams.
#include "console-dialogs.h"
#include "controls/skin-button.h"
#include "error-reporter.h"
#include "networks-console.h"
#include "page-host.h"
#include "singletons.h"
#include "subnets-dlg.h"
#include "vc-credentials.h"
#include "vlan-page.h"

namespace kelvo_networks {

namespace {

// The defaults come first, then every seam the console has its own version of is overwritten;
// setMarker stays the default one.
SNetworksSeams ConsoleSeams(HINSTANCE resources, admin::IPageHost* host) {
  SNetworksSeams seams = DefaultNetworksSeams(resources);
  // This seam is given no window, so the owner is whichever window is active at the moment of the
  // call.
  seams.credentials = [] { return admin::CVcCredsStore::Instance().Ask(::GetActiveWindow(), std::wstring()); };
  seams.ask = [resources](HWND over, unsigned text) {
    return admin::ShowConsoleMessageShort(over, NetworksText(resources, text), admin::LoadAppTitle(),
                                          MB_YESNO | MB_ICONQUESTION) == IDYES;
  };
  seams.refuse = [resources](HWND over, unsigned text) {
    admin::ShowConsoleMessageShort(over, NetworksText(resources, text), admin::LoadAppTitle(), MB_ICONERROR);
  };
  seams.error = [](HWND over, unsigned text, const std::exception& e) {
    admin::CErrorReporter::Instance()->ShowError(over, e, text, true, MB_ICONERROR);
  };
  // Without a host sendToPage stays an empty std::function, and calling it would throw
  // std::bad_function_call. The lambda holds the bare pointer, so the host must outlive the seams.
  if (host != nullptr)
    seams.sendToPage = [host](int page, const console::ConsoleMessage& message) { return host->SendToPage(page, message); };
  return seams;
}

const admin::CPageRegistration kVlanPage(CVlanPage::IDD, [](admin::IPageHost& host) {
  HINSTANCE resources = ob_ctl::SkinResourceModule();
  auto page = std::make_unique<admin::TConsolePage<CVlanPage>>(resources, ConsoleSeams(resources, &host));
  // Taken before the move below, which leaves `page` null; the object itself stays where it is, so
  // the pointer remains good.
  admin::IMessageReceiver* receiver = page.get();
  return admin::SHostedPage{std::move(page), receiver};
});

// The configuration page's item: IDOK when a change reached the server.
const admin_config::CDialogRegistration kSubnets(L"ProtectedSubnets", [](HWND parent) -> INT_PTR {
  return OpenProtectedSubnets(parent) ? IDOK : IDCANCEL;
});

}  // namespace

bool OpenProtectedSubnets(HWND parent) {
  HINSTANCE resources = ob_ctl::SkinResourceModule();
  // The dialog has no page host here, so its seams come without sendToPage.
  return ShowProtectedSubnetsDialog(parent, resources, ConsoleSeams(resources, nullptr));
}

}  // namespace kelvo_networks
