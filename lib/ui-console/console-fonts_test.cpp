/*
 * Checks which installed family a requested name ends up with; the machine needs Roboto Condensed
 * and DejaVu Sans installed.
 */
#include "ui-console/console-fonts.h"

#include <fontconfig/fontconfig.h>
#include <gtest/gtest.h>

#include <string>

namespace {

std::string Resolve(FcConfig* config, const char* family) {
  FcPattern* pattern = FcNameParse(reinterpret_cast<const FcChar8*>(family));
  // Matching expects the configuration's rules to be applied first and the defaults filled in
  // after them.
  FcConfigSubstitute(config, pattern, FcMatchPattern);
  FcDefaultSubstitute(pattern);
  FcResult result = FcResultNoMatch;
  FcPattern* match = FcFontMatch(config, pattern, &result);
  std::string resolved;
  FcChar8* name = nullptr;
  // The name points into `match`, so it is copied before that pattern is destroyed.
  if (match && FcPatternGetString(match, FC_FAMILY, 0, &name) == FcResultMatch)
    resolved = reinterpret_cast<const char*>(name);
  if (match) FcPatternDestroy(match);
  FcPatternDestroy(pattern);
  return resolved;
}

// On the system's own configuration, "Oswald" comes out as Roboto Condensed
// once the aliases are in, and other faces are left alone.
TEST(ConsoleFonts, OswaldResolvesToRobotoCondensed) {
  FcConfig* config = FcConfigCreate();
  ASSERT_TRUE(FcConfigParseAndLoad(config, reinterpret_cast<const FcChar8*>("/etc/fonts/fonts.conf"), FcTrue));
  ASSERT_TRUE(ob_console::InstallConsoleFontAliases(config));
  // A configuration created by hand has no fonts to match against until this builds its set.
  ASSERT_TRUE(FcConfigBuildFonts(config));
  EXPECT_EQ(Resolve(config, "Oswald"), "Roboto Condensed");
  EXPECT_EQ(Resolve(config, "Oswald:bold"), "Roboto Condensed");
  EXPECT_EQ(Resolve(config, "DejaVu Sans"), "DejaVu Sans");
  FcConfigDestroy(config);
}

}  // namespace
