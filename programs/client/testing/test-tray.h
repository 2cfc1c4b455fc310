// The tray manager the client's window tests play on their own X connection
// (platform/ui/testing/tray-manager.h), with its tray window 60 wide.
#pragma once

#include "platform/ui/testing/tray-manager.h"

namespace client_test {

using platform::ui::testing::CTestTray;

}  // namespace client_test
