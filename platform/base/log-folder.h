// Where an installed system's logs go (logs never sit beside a program there).
#pragma once

#include <filesystem>

namespace platform {

// /var/log/kelvo for root on the machine's own root, otherwise the folder "log"
// of the machine root. Not made by this call.
std::filesystem::path LogFolder();

// Whether the program folder is an installed one: it holds the file
// "kelvo-install.ini" that installation puts beside the programs. The build
// tree holds none, so programs run from it keep their logs beside them.
bool IsInstalledFolder(const std::filesystem::path& programFolder);

}  // namespace platform
