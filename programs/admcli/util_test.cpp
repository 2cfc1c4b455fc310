// The pure helpers: numbers, addresses, principal names, object-type listings.
#include <gtest/gtest.h>

#include "admcli/util.h"

namespace {

TEST(AdmcliUtil, ParseInt) {
  EXPECT_EQ(admcli::ParseInt(L"17"), 17u);
}

}  // namespace
