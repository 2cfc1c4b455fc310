// The machine of this test program: the product installed, so the reader's texts
// come from the resource modules.
#include "commonlib/testing/test-machine.h"

namespace {
const auto* const g_machine = ob_test::InstallTestMachine("guest-chsum-test");
}  // namespace
