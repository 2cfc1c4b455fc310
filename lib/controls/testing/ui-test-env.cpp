// The controls' window tests run headless with the layer's pinned test font.
#include <cstdlib>

namespace {

struct SUiTestEnvironment {
  SUiTestEnvironment() {
    ::setenv("KELVO_UI_HEADLESS", "1", 1);
    ::setenv("FONTCONFIG_FILE", UI_TEST_FONTS_CONF, 1);
  }
} g_environment;

}  // namespace
