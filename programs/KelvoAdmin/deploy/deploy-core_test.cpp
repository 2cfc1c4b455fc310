/*
 * Checks the deployment core on rows that the tests put straight into AllRows(), so no server list
 * is fetched. Text gives each string id as "#id", which lets a test name a status text by its
 * number and tell apart the tables of two tabs. UpdateRow and GetTargetByName are used here
 * without a load, while the lists behind Listed are filled only after SetLoaded. The vCenter
 * settings and their log line are tested apart from the core, as free functions.
 */
#include "deploy-core.h"

#include <gtest/gtest.h>

#include "commonlib/error.h"

namespace {

using namespace kelvo_deploy;

std::wstring Text(unsigned id) { return L"#" + std::to_wstring(id); }

// Builds a vCenter row unless told otherwise: server_type is 2, so the driver status test
// overwrites it with 4 for its host.
TargetRow Row(const wchar_t* name, int status, int system = 1, int port = 443) {
  TargetRow row;
  row.name = name;
  row.status = status;
  row.system = system;
  row.port = port;
  row.server_type = 2;
  return row;
}

TEST(DeployCore, VpxSettingsByFlagsAndSystemAndTheLogLineWithoutSecrets) {
  const rarod::creds_t target(L"ignored", L"vcadmin", rarod::Password(L"target-pw"));
  const rarod::creds_t vcenter(L"vc1", L"admin", rarod::Password(L"vc-pw"));
  const rarod::creds_t host(L"esx9", L"root", rarod::Password(L"host-pw"));
  struct Case {
    int system;
    bool box;
    std::optional<int> features;
    // An empty features means that no settings may come back, as for system 3. The box raises
    // system 1 from 1 to 3 but leaves system 2 at 1, and only system 2 carries the host
    // credentials.
    bool hostCreds;
  } cases[] = {{1, false, 1, false}, {1, true, 3, false}, {2, true, 1, true}, {2, false, 1, true}, {3, true, {}, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "system " << c.system << " box " << c.box);
    auto settings = BuildVpxDeploySettings(Row(L"vc1", 0, c.system, 8443), target, vcenter, host, c.box);
    ASSERT_EQ(settings.has_value(), c.features.has_value());
    if (!settings) continue;
    EXPECT_EQ(settings->features, *c.features);
    EXPECT_EQ(settings->creds_a.host, L"vc1");  // the row's name, not what the dialog held
    EXPECT_EQ(settings->creds_a.user, L"vcadmin");
    EXPECT_EQ(settings->creds_b, vcenter);
    EXPECT_EQ(settings->text, L"8443");
    EXPECT_EQ(settings->creds_c.host, c.hostCreds ? L"esx9" : L"");
    const std::wstring line = VpxDeployLogLine(*settings);
    EXPECT_EQ(line, L"Deploing agent to 'vc1' vCenter server.");
    // User names are kept out of the line as well as passwords; the search for "admin" also
    // catches "vcadmin", which contains it.
    for (const wchar_t* secret : {L"target-pw", L"vc-pw", L"host-pw", L"admin", L"root"})
      EXPECT_EQ(line.find(secret), std::wstring::npos) << secret;
  }
}

TEST(DeployCore, UpdateRowErrorTextAndDriverStatus) {
  CDeploymentCore core(Text);
  core.AllRows()[kTabVCenters][L"vc1"] = Row(L"vc1", 0);
  TargetRow esx = Row(L"esx1", 0);
  esx.server_type = 4;
  core.AllRows()[kTabEsx][L"esx1"] = esx;
  ASSERT_TRUE(core.UpdateRow(kTabVCenters, L"vc1", -1, 2, L"unreachable", std::nullopt));
  EXPECT_EQ(core.GetTargetByName(kTabVCenters, L"vc1").error_text, L"unreachable");
  EXPECT_EQ(core.GetTargetByName(kTabVCenters, L"vc1").driver_status, 2);
  // "#32784" is the vCenter tab's own text for status 3, so this call brings a plain status and no
  // new error.
  ASSERT_TRUE(core.UpdateRow(kTabVCenters, L"vc1", 3, 0, L"#32784", L"3.2.1"));
  const TargetRow vc = core.GetTargetByName(kTabVCenters, L"vc1");
  EXPECT_EQ(vc.status, 3);
  EXPECT_EQ(vc.error_text, L"unreachable");  // kept for the error link
  EXPECT_EQ(vc.version, L"3.2.1");
  ASSERT_TRUE(core.UpdateRow(kTabEsx, L"esx1", 1, 2, L"#32784", L"1"));
  EXPECT_EQ(core.GetTargetByName(kTabEsx, L"esx1").driver_status, 0);  // hosts have no driver
  EXPECT_FALSE(core.UpdateRow(kTabEsx, L"nobody", 1, 0, L"", std::nullopt));
  try {
    (void)core.GetTargetByName(kTabWebClients, L"web9");
    FAIL();
  } catch (const CObError& error) {
    // Position 0 means the message starts with the name and the tab number, 2 being
    // kTabWebClients; what follows is left open.
    EXPECT_EQ(error.What().find("Unknown target web9, 2"), 0u) << error.What();
  }
}

TEST(DeployCore, FilterBeforeTheFirstLoadChangesNothingAndThenFiltersEveryTab) {
  CDeploymentCore core(Text);
  core.AllRows()[kTabEsx][L"alpha"] = Row(L"alpha", 0);
  core.AllRows()[kTabEsx][L"x\\E(y"] = Row(L"x\\E(y", 0);
  core.AllRows()[kTabWebClients][L"web(1)"] = Row(L"web(1)", 3);
  core.SetFilter(L"\\E(");
  EXPECT_TRUE(core.Filter().empty());
  core.SetLoaded();
  core.FillAll();
  // Two rows show that the filter typed before the load was dropped, not held back: applied now,
  // it would leave only one.
  EXPECT_EQ(core.Listed(kTabEsx).size(), 2u);
  // No FillAll follows, so SetFilter has to refill the lists of all tabs itself once the core is
  // loaded.
  core.SetFilter(L"\\E(");
  EXPECT_EQ(core.Listed(kTabEsx), std::vector<std::wstring>{L"x\\E(y"});
  EXPECT_TRUE(core.Listed(kTabWebClients).empty());
  core.SetFilter(L"#32795");  // the web client tab's own text of status 3 (ESX: #32786)
  EXPECT_EQ(core.Listed(kTabWebClients), std::vector<std::wstring>{L"web(1)"});
  EXPECT_TRUE(core.Listed(kTabEsx).empty());
}

TEST(DeployCore, APostedIdOfAnUnknownKindOrTaskOnlyLogs) {
  CDeploymentCore core(Text);
  EXPECT_EQ(core.OnPostOnDeploy(77, nullptr).action, PostAction::kUnknownKind);
  rarod::task_status_t s;
  // Kind 300 belongs to no tab, yet OnTaskStatus accepts the status, so it is OnPostOnDeploy that
  // must turn it away, with tab -1.
  s.task_type = 300;
  s.task_id = 5;
  s.target = L"x";
  s.progress = 100;
  ASSERT_TRUE(core.OnTaskStatus(s));
  auto result = core.OnPostOnDeploy(5, nullptr);
  EXPECT_EQ(result.action, PostAction::kUnknownKind);
  EXPECT_EQ(result.tab, -1);
}

}  // namespace
