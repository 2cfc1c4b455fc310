// The workstation's road through a real authentication service instance: the
// engine hosted by this process (the test realm's KDC, the authentication
// server's stand-in) answers the management library for instance "1" - whether
// this logon session is authenticated and where the instance's daemon is - and
// the settings go from a source daemon stand-in to a target one over plain
// management connections once the user has logged in through the engine.
#include <gtest/gtest.h>

#include "authsvc/testing/engine-host.h"
#include "cfgsync/cfg-sync.h"
#include "cmid/cmid.h"
#include "ctrl/clui.h"
#include "tools/rarod-standin/standin-server.h"
#include "tools/rarod-standin/standin-settings.h"

namespace {

using rarod_standin::CRarodModel;
using rarod_standin::CRarodStandin;
using rarod_standin::CSettingsModel;

// The login's side of the service's calls: the user and password typed.
struct CLogin : ctrl::CCluiBase {
  CLogin(std::string user, const char* password) : credentials(std::make_shared<CCredentials>(user)) {
    credentials->EncipherTokenPassword(std::make_shared<Password>(password));
  }
  std::shared_ptr<CCredentials> GetCredentials() override { return credentials; }
  void OnLevels(std::int32_t, std::int32_t, std::uint32_t, const ctrl::SLevelRecord*) override {}
  void OnServerState(bool) override {}
  void OnAuthenticationEnded() override {}
  std::int32_t GetProcessId() override { return static_cast<std::int32_t>(::getpid()); }
  bool UseCurrentSession() override { return false; }
  void OnPrincipalCreated(const std::string&) override {}
  const std::string& GetInstanceId() override { return instance; }
  std::shared_ptr<CCredentials> credentials;
  std::string instance = "1";
};

struct CDaemon {
  CRarodModel model;
  CSettingsModel settings;
  CRarodStandin standin{model};
  CDaemon() {
    settings.Install(model);
    settings.AddPrincipal({L"admin@R", L"admin@R", L"", 0x82, 0, 0});
    settings.SetCurrentPrincipal(L"admin@R");
  }
};

void PointTheEngineAt(authsvc::CEngineHost& engine, const CRarodStandin& daemon) {
  engine.settings.Change([&](auto& v) {
    v.rarodServerEndpoint = {boost::asio::ip::make_address("127.0.0.1"), daemon.Port()};
  });
}

TEST(CfgSyncThroughAuthsvc, ASourceReadAndATargetWrittenAfterALoginThroughTheEngine) {
  authsvc::CEngineHost engine{{.rootPrefix = "cfgsync-authsvc", .registerInstance = true, .useUmgmt = true}};
  CDaemon source;
  source.settings.AddPrincipal({L"ad@R", L"AD", L"", 0x4, 0, 0});
  source.settings.AddCategory(L"Red", L"", 0xFF0000);
  const auto sourceBefore = CSettingsModel::Describe(source.settings.State());
  CDaemon target;

  // Not logged in: the instance says so (the wizards offer no such target).
  PointTheEngineAt(engine, source.standin);
  EXPECT_FALSE(cmidIsUserSessionAuthenticated("1")) << engine.Log();

  ctrl::CCluiImpl clui;
  auto login = std::make_shared<CLogin>("alice@" + engine.realm.Realm(), ob_test::kAlicePassword);
  ASSERT_NO_THROW(clui.Authenticate(login)) << engine.Log();
  EXPECT_TRUE(cmidIsUserSessionAuthenticated("1")) << engine.Log();
  {
    std::wstring host, port, taskPort, principal;
    cmidGetRarod(L"1", &host, &port, &taskPort, &principal);
    EXPECT_EQ(host, L"127.0.0.1");
    EXPECT_EQ(port, std::to_wstring(source.standin.Port()));
  }

  cfgsync::CfgSettings bundle;
  {
    cfgsync::CfgSync sync(std::wstring(L"1"));
    EXPECT_EQ(sync.GetCurrentUserInfo().roles, 0x82u);
    bundle = sync.Get(cfgsync::AllKinds);
  }
  // The engine's instance now names the target's daemon.
  PointTheEngineAt(engine, target.standin);
  std::vector<cfgsync::SyncResult> lines;
  {
    cfgsync::CfgSync sync(std::wstring(L"1"));
    lines = sync.Set(bundle, false);
  }
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.front(), (cfgsync::SyncResult{cfgsync::Done, 1, 11, L"AD", 0, L""}));
  const auto after = target.settings.State();
  EXPECT_EQ(after.principals.size(), 2u);
  ASSERT_EQ(after.categories.size(), 1u);
  EXPECT_EQ(after.categories[0].name, L"Red");
  EXPECT_EQ(CSettingsModel::Describe(source.settings.State()), sourceBefore);
  // Both connections were the workstation's plain openings.
  for (const CDaemon* daemon : {&source, &target}) {
    ASSERT_TRUE(daemon->model.WaitForOpenings(1));
    const auto opening = daemon->model.Openings().front();
    EXPECT_TRUE(opening.opened);
    EXPECT_EQ(opening.authentication, rarod::OpeningCall::InsecuredAuth);
  }
  clui.RequestStop();
  EXPECT_TRUE(clui.WaitForEnd());
}

}  // namespace
