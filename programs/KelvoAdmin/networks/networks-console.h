// The networks area in the console program: the VLAN page (286) registered with
// the page host, and the opener of the protected subnets dialog that the
// configuration page's settings item calls. Both use the console's
// credentials store, message boxes, error box and marker dialog.
#pragma once

#include "platform/ui/user/winuser.h"

namespace kelvo_networks {

// Runs the protected subnets dialog over `parent` with the console's boxes;
// true when an addition, change or removal reached the server.
bool OpenProtectedSubnets(HWND parent);

}  // namespace kelvo_networks
