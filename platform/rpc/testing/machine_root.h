// A temporary machine root for one test, reachable by other local users (tests
// that run a second process as another user), removed with everything in it.
#pragma once

#include "platform/base/testing/machine-root.h"

namespace rpc_test {

class CMachineRoot : public ob_test::CMachineRoot {
 public:
  CMachineRoot() : ob_test::CMachineRoot(Options{.prefix = "rpc", .subfolder = {}, .reachable = true}) {}
};

}  // namespace rpc_test
