#include "db-util/role-switch.h"

#include <gtest/gtest.h>

namespace {

TEST(RoleSwitch, TheStateComesFromBothFlags) {
  const struct {
    bool byOptions, byScheme;
    int state;
  } cases[] = {{true, true, 0}, {true, false, 1}, {false, true, 1}, {false, false, 2}};
  for (const auto& c : cases) EXPECT_EQ(dbutil::RoleState(c.byOptions, c.byScheme), c.state);
}

}  // namespace
