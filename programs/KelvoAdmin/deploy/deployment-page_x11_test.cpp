// The deployment page under the GUI bench (Xvfb + XTest) against the daemon
// stand-in: the tabs, a deployment to two hosts under a vCenter and one
// stand-alone host whose credentials are typed into the connection dialog, the
// bars as the stand-in's publisher sends 0, 50 and 100, a scripted failure, and
// the stand-in's ordered log of the deploy calls.
#include <gtest/gtest.h>

#include "commonlib/testing/test-machine.h"
#include "platform/ui/testing/bench.h"
#include "tools/rarod-standin/standin-deploy.h"
#include "tools/rarod-standin/standin-server.h"

namespace {

using platform::ui::testing::CBench;
using rarod_standin::Call;
using rarod_standin::CallId;
using rarod_standin::CDeployModel;

const auto* const kMachine = ob_test::InstallTestMachine("kelvoadmin_deploy_x11_tests");

TEST(DeploymentPageX11, DeployWithTypedCredentialsAndWatchTheBars) {
  rarod_standin::CRarodModel model;
  CDeployModel deploy;
  CDeployModel::SState state;
  state.esxes = {{L"esx1.lab", L"vc1.lab", 443, 0, L""},
                 {L"esx2.lab", L"vc1.lab", 443, 0, L""},
                 {L"solo.lab", L"", 443, 0, L""}};
  CDeployModel::SVCenter vc;
  vc.name = L"vc1.lab";
  vc.status = 3;
  vc.version = L"3.2.0";
  vc.driverStatus = 2;
  state.vcenters = {vc};
  state.webClients = {{L"web1.lab", 9443, 5, L"3.2.0"}};
  state.scripts[L"esx2.lab"] = {{0, 0, "Copying"}, {1, 1603, "Access denied"}};
  deploy.SetState(state);
  deploy.Install(model);
  rarod_standin::CRarodStandin server(model);

  CBench bench({.goldens = DEPLOY_DATA, .shots = DEPLOY_SHOTS});
  ASSERT_EQ(bench.Error(), "");
  ::setenv("KELVO_UI_LANG", "en", 1);  // this road is walked in English
  auto program = bench.Start(DEPLOY_HOST, {std::to_string(server.Port()), deploy.TaskStatusEndpoint()});
  const std::string loaded = "Deployment: tab 1, loaded 1, esx1.lab=0, esx2.lab=0, solo.lab=0";
  const xcb_window_t top = bench.WaitForWindow(loaded);
  ASSERT_NE(top, 0u) << program->Output();
  ASSERT_TRUE(deploy.AwaitSubscribers(1));
  EXPECT_TRUE(bench.WindowMatches(top, "x11-vcenters.png"));

  bench.Click(top, 50, 131);  // the web client tab
  EXPECT_TRUE(bench.WaitForTitle(top, "Deployment: tab 2, loaded 1, esx1.lab=0, esx2.lab=0, solo.lab=0"));
  EXPECT_TRUE(bench.WindowMatches(top, "page-web-clients.png"));
  bench.Click(top, 50, 75);  // the ESX tab
  EXPECT_TRUE(bench.WaitForTitle(top, "Deployment: tab 0, loaded 1, esx1.lab=0, esx2.lab=0, solo.lab=0"));
  EXPECT_TRUE(bench.WindowMatches(top, "x11-esx.png"));

  // All three hosts, then Install: the stand-alone host's credentials are typed.
  bench.Click(top, 260, 89);
  EXPECT_TRUE(bench.Keys({"Control_L", "a"}));
  bench.Click(top, 210, 368);  // Install
  const xcb_window_t dialog = bench.WaitForWindow("Agent deployment to solo.lab");
  ASSERT_NE(dialog, 0u) << program->Output();
  EXPECT_TRUE(bench.Type("root"));
  EXPECT_TRUE(bench.Keys({"Tab"}));
  EXPECT_TRUE(bench.Type("secret"));
  EXPECT_TRUE(bench.WindowMatches(dialog, "x11-host-creds.png"));
  EXPECT_TRUE(bench.Keys({"Return"}));
  EXPECT_TRUE(bench.WaitForTitle(top, "Deployment: tab 0, loaded 1, esx1.lab=5, esx2.lab=5, solo.lab=5"))
      << bench.Title(top);

  ASSERT_EQ(deploy.PublishNext(), 3);
  EXPECT_TRUE(bench.WindowMatches(top, "x11-deploy-0.png"));
  ASSERT_EQ(deploy.PublishNext(), 3);
  EXPECT_TRUE(bench.WaitForTitle(top, "Deployment: tab 0, loaded 1, esx1.lab=5, esx2.lab=-1, solo.lab=5"))
      << bench.Title(top);
  EXPECT_TRUE(bench.WindowMatches(top, "x11-deploy-50.png"));
  ASSERT_EQ(deploy.PublishNext(), 2);
  EXPECT_TRUE(bench.WaitForTitle(top, "Deployment: tab 0, loaded 1, esx1.lab=1, esx2.lab=-1, solo.lab=1"))
      << bench.Title(top);
  EXPECT_TRUE(bench.WindowMatches(top, "x11-deploy-100.png"));

  bench.Keys({"Escape"});
  program->Stop();

  const rarod::creds_t vcCreds(L"vc1.lab", L"admin", rarod::Password(L"pw"));
  std::vector<rarod_standin::CLoggedCall> deploys;
  for (const auto& call : model.CallLog())
    if (call.callId == static_cast<std::int32_t>(CallId::DeployEsxAgent) ||
        call.callId == static_cast<std::int32_t>(CallId::GetEsxAgentsStatus))
      deploys.push_back(call);
  // The hosts the vCenter manages go first, with its credentials; the
  // stand-alone host after its own credentials were asked.
  const std::vector<rarod_standin::CLoggedCall> table{
      Call<CallId::DeployEsxAgent>(1, {vcCreds, L"esx1.lab"}),
      Call<CallId::DeployEsxAgent>(1, {vcCreds, L"esx2.lab"}),
      Call<CallId::DeployEsxAgent>(1, {rarod::creds_t(L"solo.lab", L"root", rarod::Password(L"secret")), L"solo.lab"}),
      Call<CallId::GetEsxAgentsStatus>(1, {vcCreds, {L"esx1.lab"}}),
      Call<CallId::GetEsxAgentsStatus>(1, {vcCreds, {L"solo.lab"}}),
  };
  EXPECT_EQ(deploys, table);
}

// The strip in the page's own language: the tabs stacked left of the lists, the
// active one marked, and a click on another tab showing its list.
TEST(DeploymentPageX11, TheTabStripInRussian) {
  rarod_standin::CRarodModel model;
  CDeployModel deploy;
  CDeployModel::SState state;
  state.esxes = {{L"esx1.lab", L"", 443, 0, L""}};
  CDeployModel::SVCenter vc;
  vc.name = L"vc1.lab";
  vc.status = 3;
  vc.version = L"3.2.0";
  state.vcenters = {vc};
  deploy.SetState(state);
  deploy.Install(model);
  rarod_standin::CRarodStandin server(model);

  CBench bench({.goldens = DEPLOY_DATA, .shots = DEPLOY_SHOTS});
  ASSERT_EQ(bench.Error(), "");
  ::setenv("KELVO_UI_LANG", "ru", 1);
  auto program = bench.Start(DEPLOY_HOST, {std::to_string(server.Port()), deploy.TaskStatusEndpoint()});
  const xcb_window_t top = bench.WaitForWindow("Deployment: tab 1, loaded 1, esx1.lab=0");
  ASSERT_NE(top, 0u) << program->Output();
  EXPECT_TRUE(bench.WindowMatches(top, "x11-ru-vcenters.png"));
  bench.Click(top, 50, 75);  // the ESX tab
  EXPECT_TRUE(bench.WaitForTitle(top, "Deployment: tab 0, loaded 1, esx1.lab=0"));
  EXPECT_TRUE(bench.WindowMatches(top, "x11-ru-esx.png"));
  bench.Keys({"Escape"});
  program->Stop();
}

}  // namespace
