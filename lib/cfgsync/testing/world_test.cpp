// The workstation's road: every server is reached through the authentication
// service instance that serves it (the shared world fixture answers per instance
// over local RPC), without credentials. The source is the world's daemon
// stand-in, the target a stand-in of its own on another port.
#include <gtest/gtest.h>

#include "cfgsync/cfg-sync.h"
#include "cmid/cmid.h"
#include "commonlib/error.h"
#include "commonlib/utf8.h"
#include "tools/rarod-standin/standin-call-log.h"
#include "tools/rarod-standin/standin-server.h"
#include "tools/rarod-standin/standin-settings.h"
#include "tools/rarod-standin/testing/world.h"

namespace {

using rarod::CallId;
using rarod_standin::CInstance;
using rarod_standin::CRarodModel;
using rarod_standin::CRarodStandin;
using rarod_standin::CSettingsModel;
using rarod_standin::CWorld;

CWorld& World() { return CWorld::Get({.prefix = "cfgsync", .instances = {"", "1", "2", "3"}}); }

struct CTarget {
  CRarodModel model;
  CSettingsModel settings;
  CRarodStandin standin{model};
  CTarget() {
    settings.Install(model);
    settings.AddPrincipal({L"admin@R", L"admin@R", L"", 0x82, 0, 0});
    settings.SetCurrentPrincipal(L"admin@R");
  }
};

TEST(CfgSyncWorkstation, SourceAndTargetThroughTheirInstances) {
  CWorld& world = World();
  world.Reset();
  CSettingsModel source;
  source.Install(world.Model());
  source.AddPrincipal({L"admin@R", L"admin@R", L"", 0x82, 0, 0});
  source.AddPrincipal({L"ad@R", L"AD", L"", 0x4, 0, 0});
  source.SetCurrentPrincipal(L"admin@R");
  source.AddCategory(L"Red", L"", 0xFF0000);
  source.SetPartaker({L"vm-1", rarod::partaker_type_t::VirtualMachine, 2000, 0, 1});
  const auto sourceBefore = CSettingsModel::Describe(source.State());

  CTarget target;
  world.SetInstance("2", {.port = std::to_string(target.standin.Port())});
  EXPECT_TRUE(cmidIsUserSessionAuthenticated("1"));
  EXPECT_TRUE(cmidIsUserSessionAuthenticated("2"));

  cfgsync::CfgSettings bundle;
  {
    cfgsync::CfgSync sync(std::wstring(L"1"));
    EXPECT_EQ(sync.GetCurrentUserInfo().roles, 0x82u);
    bundle = sync.Get(cfgsync::AllKinds);
  }
  std::vector<cfgsync::SyncResult> lines;
  {
    cfgsync::CfgSync sync(std::wstring(L"2"));
    lines = sync.Set(bundle, false);
  }
  ASSERT_EQ(lines.size(), 8u);  // the principal, the category, five levels, the marker
  EXPECT_EQ(lines.front(), (cfgsync::SyncResult{cfgsync::Done, 1, 11, L"AD", 0, L""}));
  EXPECT_EQ(lines.back(), (cfgsync::SyncResult{cfgsync::Done, 2, 5, L"vm-1", 0, L""}));
  const auto after = target.settings.State();
  EXPECT_EQ(after.principals.size(), 2u);
  ASSERT_EQ(after.partakers.size(), 1u);
  EXPECT_EQ(after.partakers[0].categories, 1);
  EXPECT_EQ(CSettingsModel::Describe(source.State()), sourceBefore);
  // The source served the rights check and the reads, on one connection, in order.
  using rarod_standin::Call;
  using rarod::partaker_type_t;
  const std::vector<rarod_standin::CLoggedCall> reads{
      Call<CallId::GetCurrentPrincipal>(1),
      Call<CallId::EnumPrincipals>(1, {L"", false}),
      Call<CallId::EnumPrincipals>(1, {L"", false}),
      Call<CallId::EnumSmarkerCategories>(1),
      Call<CallId::EnumSmarkerLevels>(1),
      Call<CallId::GetObjectsSmarkers>(1, {partaker_type_t::VirtualMachine}),
      Call<CallId::GetObjectsSmarkers>(1, {partaker_type_t::User}),
      Call<CallId::EnumPolicySets>(1),
      Call<CallId::EnumSmarkerLevelsExt>(1),
      Call<CallId::EnumSmarkerCategoriesExt>(1),
  };
  EXPECT_EQ(world.Model().CallLog(), reads);
  // Both connections were made without credentials.
  for (const CRarodModel* model : {&world.Model(), &target.model}) {
    ASSERT_TRUE(model->WaitForOpenings(1));
    EXPECT_TRUE(model->Openings().back().opened);
    EXPECT_TRUE(model->Openings().back().authenticated.empty());
  }
}

// An instance whose service cannot be asked leaves the constructor with the run
// time's status; its user session then counts as not authenticated.
TEST(CfgSyncWorkstation, FailuresOfTheInstanceByStatus) {
  CWorld& world = World();
  world.Reset();
  struct Case {
    const char* what;
    std::string instance;
    CInstance answers;
    std::int32_t code;
  };
  const Case cases[] = {
      {"the service is not running", "3", {.fault = 1722}, 1722},
      {"the interface is not served", "3", {.fault = 1717}, 1717},
      {"the call breaks off, also after rebinding", "3", {.fault = 1726}, 1726},
      {"the service refuses", "3", {.error = {5, "denied"}}, 5},
      {"an instance nobody registered", "9", {}, 1722},
  };
  for (const Case& c : cases) {
    world.SetInstance("3", c.answers);
    try {
      cfgsync::CfgSync sync(FromUtf8(c.instance));
      ADD_FAILURE() << c.what << ": connected";
    } catch (const CObError& e) {
      EXPECT_EQ(e.Code(), c.code) << c.what << ": " << e.What();
    }
    EXPECT_FALSE(cmidIsUserSessionAuthenticated(c.instance.c_str())) << c.what;
  }
  world.SetInstance("3", {.authenticated = false});
  EXPECT_FALSE(cmidIsUserSessionAuthenticated("3"));
  world.SetInstance("3", {});
  EXPECT_TRUE(cmidIsUserSessionAuthenticated("3"));
}

}  // namespace
