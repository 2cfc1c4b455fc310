// The console's tests name the test's own daemon calls admin_test::OwnCall:
// the one helper of the window programs' and libraries' tests
// (cmid/testing/own-call.h).
#pragma once

#include "cmid/testing/own-call.h"

namespace admin_test {
using ob_test::OwnCall;
}  // namespace admin_test
