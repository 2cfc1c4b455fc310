// Linked into a test program whose window tests run headless: the layer's pinned
// test font (UI_TEST_FONTS_CONF) and the common controls registered, as a program
// registers them at start.
#include <gtest/gtest.h>

#include <cstdlib>

#include "platform/ui/commctrl/commctrl.h"

namespace {

struct SUiTestEnvironment {
  SUiTestEnvironment() {
    ::setenv("KELVO_UI_HEADLESS", "1", 1);
    ::setenv("FONTCONFIG_FILE", UI_TEST_FONTS_CONF, 1);
  }
} g_environment;

class CCommonControls : public ::testing::Environment {
 public:
  void SetUp() override { InitCommonControls(); }
};
const auto* const g_commonControls = ::testing::AddGlobalTestEnvironment(new CCommonControls);

}  // namespace
