// The machine this test program runs on: a temporary machine root and log file of
// its own, so parallel test programs share nothing and leave nothing behind.
#include "commonlib/testing/test-machine.h"

namespace {
const auto* const g_machine = ob_test::InstallTestMachine("krb-test");
}  // namespace
