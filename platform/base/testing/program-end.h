// Work a test program does once its tests have run, before main returns: fixtures
// that live for the whole program release what they hold, and checks that the
// program left nothing behind report what they found. A check that answers a
// non-empty text fails the program (exit status 1) with that text.
#pragma once

#include <functional>
#include <string>

namespace ob_test {

// Runs after the last test, newest first. Safe to call from any thread.
void AtProgramEnd(std::function<std::string()> step);

// Runs the steps registered so far; answers the failure texts (empty: all passed).
// The kit's main calls it.
std::string RunProgramEnd();

}  // namespace ob_test
