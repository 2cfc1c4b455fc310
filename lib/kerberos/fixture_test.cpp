#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "kerberos/testing/kdc_fixture.h"

// The realm answers: kinit against it succeeds with the right password and fails
// with a wrong one, and the environment points into the realm's own folder.
TEST(KdcFixture, RealmAnswersAndIsSelfContained) {
  auto& realm = ob_test::SharedRealm();
  realm.AddPrincipal("fixture-user", "Fixture-Pass1");
  const std::string cache = "FILE:" + (realm.Folder() / "fixture.ccache").string();
  EXPECT_NO_THROW(realm.Kinit("fixture-user", "Fixture-Pass1", cache));
  EXPECT_THROW(realm.Kinit("fixture-user", "wrong", cache), std::runtime_error);
  EXPECT_EQ(std::string(std::getenv("KRB5_CONFIG")), (realm.Folder() / "krb5.conf").string());
  EXPECT_NE(realm.Port(), 88);
}
