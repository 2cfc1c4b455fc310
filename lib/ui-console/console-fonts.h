// The console's font aliases. The pages name the face "Oswald", which no Debian
// package carries; the console resolves it to Roboto Condensed (fonts-roboto-
// unhinted), a condensed sans of similar width. This is a substitute, not the
// face itself. Called once at start, before any text is drawn; main thread.
#pragma once

struct _FcConfig;

namespace ob_console {

// The fontconfig rules of the aliases, as a configuration document.
const char* ConsoleFontAliases();
// Adds the aliases to `config` (the current configuration when null); false
// when fontconfig refuses them.
bool InstallConsoleFontAliases(_FcConfig* config = nullptr);

}  // namespace ob_console
