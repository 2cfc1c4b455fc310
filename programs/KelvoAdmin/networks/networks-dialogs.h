// The networks area's dialogs in the console's dialog host: "ProtectedSubnets"
// opens the protected subnets dialog with the given seams.
#pragma once

#include "networks-seams.h"
#include "ui-console/dialog-host.h"

namespace kelvo_networks {

void RegisterNetworkDialogs(ob_console::CDialogHost& host, HINSTANCE resources, SNetworksSeams seams);

}  // namespace kelvo_networks
