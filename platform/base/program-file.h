// The file a program path of Windows form names here. Programs are given as
// "<folder>\name.exe" (a service's binary path, a command line run by QuietExec):
// backslashes become "/", and a missing "name.exe" is the program "name" built
// for it in the same folder. The system's own tools that the layer provides
// ("sc.exe" of the system folder) are its programs beside the platform library
// while the system folder holds no file of that name.
#pragma once

#include <string>

namespace platform {

std::string ProgramFile(const std::string& path);

}  // namespace platform
