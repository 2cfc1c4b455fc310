// The machine this test program runs on: a temporary machine root with the
// product installed, so error texts come from the product's resource modules.
#include "commonlib/testing/test-machine.h"

namespace {
const auto* const g_machine = ob_test::InstallTestMachine("authsvc_tests");
}  // namespace
