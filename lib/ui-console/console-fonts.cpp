/*
 * Holds a fontconfig document that replaces one family name and loads it into a configuration
 * straight from memory.
 */
#include "ui-console/console-fonts.h"

#include <fontconfig/fontconfig.h>

namespace ob_console {

const char* ConsoleFontAliases() {
  return R"(<?xml version="1.0"?>
<!DOCTYPE fontconfig SYSTEM "urn:fontconfig:fonts.dtd">
<fontconfig>
  <match target="pattern">
    <test name="family" qual="any"><string>Oswald</string></test>
    <edit name="family" mode="assign" binding="strong"><string>Roboto Condensed</string></edit>
  </match>
</fontconfig>
)";
}

bool InstallConsoleFontAliases(_FcConfig* config) {
  // Asking for the current configuration loads the default one if none is set; null means that
  // failed.
  FcConfig* target = config ? config : FcConfigGetCurrent();
  if (!target) return false;
  return FcConfigParseAndLoadFromMemory(target, reinterpret_cast<const FcChar8*>(ConsoleFontAliases()), FcTrue) ==
         FcTrue;
}

}  // namespace ob_console
