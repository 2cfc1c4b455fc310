/*
 * Hooks the protected subnets dialog into a dialog host by name, building a fresh dialog for each
 * run.
 */
#include "networks-dialogs.h"

#include "subnets-dlg.h"

namespace kelvo_networks {

void RegisterNetworkDialogs(ob_console::CDialogHost& host, HINSTANCE resources, SNetworksSeams seams) {
  host.RegisterDialog(L"ProtectedSubnets", [resources, seams](HWND parent) -> INT_PTR {
    CProtectedSubnetsDlg dialog(resources, seams);
    dialog.DoModal(parent);
    // DoModal's own result is ignored; IsChanged alone picks IDOK, however the dialog was closed.
    return dialog.IsChanged() ? IDOK : IDCANCEL;
  });
}

}  // namespace kelvo_networks
