// The driver manager: one command per run, carried out through the driver
// control library, its result printed on standard output (8-bit text, wide
// texts in UTF-8).
#pragma once

#include <string>
#include <vector>

#include "platform/base/types.h"

namespace drvctl {

// Runs the command the words give (the words after the program name) and
// returns the Windows code the run ends with (0 on success).
DWORD Run(std::vector<std::string> words);

// The exit status of a code: its low byte, or 1 when that is 0 for a failure
// (Linux keeps 8 bits of an exit code).
int ExitStatus(DWORD code);

}  // namespace drvctl
