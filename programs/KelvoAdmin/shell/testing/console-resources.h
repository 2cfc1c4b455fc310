// The console's window tests take their dialogs, texts and skin from the
// console's resource module, over the standard controls.
#pragma once

#include <gtest/gtest.h>

#include "controls/skin-button.h"
#include "platform/module/module.h"
#include "platform/ui/atl/atlwin.h"
#include "platform/ui/dialog/dialogs.h"

namespace admin_test {

// Loads the module and makes it the dialogs' and the skin's; a fixture's
// SetUpTestSuite calls it under ASSERT_NO_FATAL_FAILURE.
inline void UseTheConsoleResources() {
  HMODULE module = LoadLibraryW(L"KelvoAdmin-res.dll");
  ASSERT_NE(module, nullptr);
  platform::ui::atl::ResourceInstance() = module;
  ob_ctl::SkinResourceModule() = module;
  RegisterStandardControls();
}

}  // namespace admin_test
