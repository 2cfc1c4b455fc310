// The deployment page in the console program on the GUI bench: KelvoAdmin logged
// in against the daemon stand-in and the test realm's KDC, the page chosen in the
// navigation panel. Its three tabs; a deployment to two hosts under a vCenter and
// one stand-alone host whose credentials are typed into the deployment dialog,
// with the bars as the stand-in's publisher sends 0, 50 and 100 per cent and a
// scripted failure's error link; the focused vCenter's driver rules added,
// changed (once refused, the old rule kept) and removed through the rule dialog;
// the literal filter; the stand-in's ordered log of the deploy and rule calls.
// The run speaks Russian, the default, and reaches the page's lists, buttons
// and links by their control ids (the tabs by their place in the tab control)
// through the bench's look-up, checking the rule list's rows after each step
// that adds or removes one.
#include <gtest/gtest.h>

#include <atomic>

#include <cstdlib>
#include <filesystem>
#include <thread>

#include "commonlib/registry.h"
#include "console-bench.h"
#include "commonlib/utf8.h"
#include "kerberos/testing/test_realm.h"
#include "platform/ui/testing/bench.h"
#include "tools/rarod-standin/standin-console.h"
#include "tools/rarod-standin/standin-deploy.h"
#include "tools/rarod-standin/testing/world.h"

namespace {

using platform::ui::testing::CBench;
using rarod::CallId;
using rarod_standin::Call;
using rarod_standin::CDeployModel;
using rarod_standin::CWorld;

const char kPassword[] = "erin-pass-42";
const char kBoxCaption[] = "Консоль управления Kelvo";
const char kVcenterCaption[] = "Подключение к серверу виртуализации";
const char kRuleCaption[] = "Правило драйвера";
constexpr char kDeploymentItem[] = "s01_link2";
// The page's tabs, lists, buttons and links.
constexpr int kIdHosts = 1022;
constexpr int kIdInstall = 1001;
constexpr int kIdErrorLink = 1436;
constexpr int kIdFilter = 1014;
constexpr int kIdVcenters = 1387;
constexpr int kIdUpdate = 1004;
constexpr int kIdRules = 1396;
// The rules list's rows: the source, the destination, the port, the protocol,
// the kind and the state.
const std::vector<std::string> kRuleAdded{"10.0.0.0/255.0.0.0", "Любой", "443", "TCP", "Добавлено", "Действует"};
const std::vector<std::string> kRuleBuiltIn{"Любой", "Любой", "902", "UDP", "Встроенное", "Ожидает"};
const std::vector<std::string> kRuleNew{"10.1.2.0/255.255.255.0", "Любой", "443", "TCP", "Добавлено", "Действует"};
const std::vector<std::string> kRuleChanged{"10.1.2.0/255.255.255.0", "Любой", "4438", "TCP", "Добавлено", "Действует"};
constexpr int kIdAddRule = 1399;
constexpr int kIdRemoveRule = 1401;
constexpr int kIdChangeRule = 1403;
enum ETab { kHostsTab, kVcentersTab, kWebClientsTab };

// Clicks a tab of the page's strip. The strip's tabs are items its panel draws, named by their layout's ids under
// the set the strip shows ("runtime").
bool ClickTab(CBench& bench, xcb_window_t frame, ETab tab) {
  static const char* const kTabItems[] = {"runtime/t01tab_esx", "runtime/t02tab_vcenters", "runtime/t03tab_web_clients"};
  return bench.ClickItem(frame, kTabItems[tab]);
}

// Waits (bounded) until the window is gone from the display.
bool WindowGone(CBench& bench, xcb_window_t window) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (std::chrono::steady_clock::now() < until) {
    if (bench.Geometry(window).width == 0) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

// Waits (bounded) until the model has served `n` calls of `id`.
bool WaitForCallCount(rarod_standin::CRarodModel& model, CallId id, std::size_t n) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (std::chrono::steady_clock::now() < until) {
    if (model.CallCount(static_cast<std::int32_t>(id)) >= n) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

// The console's message box answered with its first button (Return).
bool AnswerBox(CBench& bench, const std::string& golden = {}) {
  const xcb_window_t box = bench.WaitForWindow(kBoxCaption);
  if (box == 0) return false;
  if (!golden.empty()) { EXPECT_TRUE(bench.WindowMatches(box, golden)); }
  EXPECT_TRUE(bench.Keys({"Return"}));
  return WindowGone(bench, box);
}

CDeployModel::SState Infrastructure() {
  CDeployModel::SState state;
  state.esxes = {{L"esx1.lab", L"vc1.lab", 443, 0, L""},
                 {L"esx2.lab", L"vc1.lab", 443, 0, L""},
                 {L"solo.lab", L"", 443, 0, L""},
                 {L"x\\E(y.lab", L"", 443, 1, L"3.2.0"}};
  CDeployModel::SVCenter vc;
  vc.name = L"vc1.lab";
  vc.status = 3;
  vc.version = L"3.2.0";
  vc.driverStatus = 2;
  rarod::vpx_drv_net_rule_t rule;
  rule.source_address = L"10.0.0.0";
  rule.source_mask = L"255.0.0.0";
  rule.source_port = L"0";
  rule.target_port = L"443";
  rule.protocol = 6;
  vc.rules = {rule};
  rarod::vpx_drv_hard_rule_t builtIn;
  builtIn.number_a = 2;
  builtIn.target_port = L"902";
  builtIn.protocol = 17;
  vc.builtIn = {builtIn};
  CDeployModel::SVCenter vc2;
  vc2.name = L"vc2.lab";
  vc2.system = 2;
  vc2.status = 1;
  state.vcenters = {vc, vc2};
  state.webClients = {{L"web1.lab", 9443, 5, L"3.2.0"}};
  state.scripts[L"esx2.lab"] = {{0, 0, "Копирование"}, {1, 1603, "Доступ запрещён"}};
  // The other hosts' tasks as a Russian server reports them.
  for (const wchar_t* host : {L"esx1.lab", L"solo.lab", L"vc1.lab"})
    state.scripts[host] = {{0, 0, "Копирование"}, {0, 50, "Установка"}, {0, 100, "Готово"}};
  return state;
}

TEST(DeploymentInTheConsole, TabsDeploymentRulesAndFilter) {
  CBench bench({.goldens = DEPLOY_GOLDENS, .shots = DEPLOY_SHOTS});
  ASSERT_EQ(bench.Error(), "");
  auto& realm = ob_test::TestRealm();
  realm.AddPrincipal("erin", kPassword);
  auto& world = CWorld::Get({.prefix = "deploy", .instances = {""}, .rarodService = true, .realm = true});
  world.Reset();
  rarod_standin::CConsoleModel console;
  admin_test::InstallConsoleFamily(console, world, "erin");
  CDeployModel deploy;
  deploy.SetState(Infrastructure());
  deploy.Install(world.Model());
  // The console finds the task-status publisher through the instance's answer.
  rarod_standin::CInstance instance;
  const std::string endpoint = deploy.TaskStatusEndpoint();
  instance.taskPort = endpoint.substr(endpoint.rfind(':') + 1);
  world.SetInstance("", instance);
  admin_test::InstallConsoleOnWorld(world, KELVOADMIN);

  auto [program, frame] = admin_test::StartAndLogIn(bench, KELVOADMIN, "erin", kPassword);
  ASSERT_NE(frame, 0u) << program->Output();
  ASSERT_TRUE(deploy.AwaitSubscribers(1));

  EXPECT_TRUE(bench.ClickItem(frame, kDeploymentItem));
  // Just shown, the page has the keyboard on its tab strip; later, back from
  // the filter, the keyboard stays in the filter: two pictures.
  EXPECT_TRUE(bench.WindowMatches(frame, "bench-vcenters-shown.png", {}, std::chrono::seconds(20))) << program->Output();
  EXPECT_TRUE(ClickTab(bench, frame, kWebClientsTab));
  EXPECT_TRUE(bench.WindowMatches(frame, "bench-web-clients.png"));
  EXPECT_TRUE(ClickTab(bench, frame, kHostsTab));
  EXPECT_TRUE(bench.WindowMatches(frame, "bench-esx.png"));

  // esx1, esx2 (under vc1) and solo (stand-alone), then Install: asked to go
  // on, vc1's credentials typed and its two hosts sent at once; then told of
  // the stand-alone host and its credentials typed into the deployment dialog,
  // which stands centred on the console's frame.
  EXPECT_TRUE(bench.ClickRow(frame, kIdHosts, 0));
  EXPECT_TRUE(bench.Keys({"Shift_L", "Down"}));
  EXPECT_TRUE(bench.Keys({"Shift_L", "Down"}));
  EXPECT_TRUE(bench.ClickControlText(frame, kIdInstall));
  EXPECT_TRUE(AnswerBox(bench));
  const xcb_window_t prompt = bench.WaitForWindow(kVcenterCaption);
  ASSERT_NE(prompt, 0u) << program->Output();
  EXPECT_TRUE(bench.Type("vc1.lab"));
  EXPECT_TRUE(bench.Keys({"Tab"}));
  EXPECT_TRUE(bench.Type("admin"));
  EXPECT_TRUE(bench.Keys({"Tab"}));
  EXPECT_TRUE(bench.Type("vc-pass"));
  EXPECT_TRUE(bench.Keys({"Return"}));
  ASSERT_TRUE(WindowGone(bench, prompt));
  ASSERT_TRUE(WaitForCallCount(world.Model(), CallId::DeployEsxAgent, 2)) << program->Output();
  EXPECT_TRUE(AnswerBox(bench, "bench-stand-alone-question.png"));
  EXPECT_EQ(world.Model().CallCount(static_cast<std::int32_t>(CallId::DeployEsxAgent)), 2u);
  const xcb_window_t hostDialog = bench.WaitForWindow("Установка агента на solo.lab");
  ASSERT_NE(hostDialog, 0u) << program->Output();
  {
    const auto outer = bench.Geometry(frame), inner = bench.Geometry(hostDialog);
    EXPECT_NEAR(inner.x + inner.width / 2, outer.x + outer.width / 2, 12) << inner.x << " in " << outer.x;
    EXPECT_NEAR(inner.y + inner.height / 2, outer.y + outer.height / 2, 16) << inner.y << " in " << outer.y;
  }
  EXPECT_TRUE(bench.Type("root"));
  EXPECT_TRUE(bench.Keys({"Tab"}));
  EXPECT_TRUE(bench.Type("secret"));
  EXPECT_TRUE(bench.WindowMatches(hostDialog, "bench-host-creds.png"));
  EXPECT_TRUE(bench.Keys({"Return"}));
  ASSERT_TRUE(WindowGone(bench, hostDialog));
  ASSERT_TRUE(WaitForCallCount(world.Model(), CallId::DeployEsxAgent, 3)) << program->Output();

  // The bars as the publisher sends 0, 50 (esx2 fails) and 100 per cent.
  ASSERT_EQ(deploy.PublishNext(), 3);
  EXPECT_TRUE(bench.WindowMatches(frame, "bench-deploy-0.png"));
  ASSERT_EQ(deploy.PublishNext(), 3);
  EXPECT_TRUE(bench.WindowMatches(frame, "bench-deploy-50.png"));
  ASSERT_EQ(deploy.PublishNext(), 2);
  ASSERT_TRUE(WaitForCallCount(world.Model(), CallId::GetEsxAgentsStatus, 2));
  EXPECT_TRUE(bench.WindowMatches(frame, "bench-deploy-100.png"));

  // The failed host: its error link, and the details behind it.
  EXPECT_TRUE(bench.ClickRow(frame, kIdHosts, 1));  // esx2
  EXPECT_TRUE(bench.WindowMatches(frame, "bench-error-link.png"));
  EXPECT_TRUE(bench.TextIs(frame, kIdErrorLink, "Доступ запрещён"));
  EXPECT_TRUE(bench.ClickControlText(frame, kIdErrorLink));
  const xcb_window_t details = bench.WaitForWindow("Ошибка агента");
  ASSERT_NE(details, 0u) << program->Output();
  EXPECT_TRUE(bench.WindowMatches(details, "bench-error-details.png"));
  EXPECT_TRUE(bench.Keys({"Return"}));
  ASSERT_TRUE(WindowGone(bench, details));

  // The filter is literal: "\E(" finds the one host that has it in its name.
  EXPECT_TRUE(bench.ClickControl(frame, kIdFilter));
  EXPECT_TRUE(bench.Type("\\E"));
  EXPECT_TRUE(bench.Keys({"Shift_L", "9"}));  // "(" with the shift held for certain
  EXPECT_TRUE(bench.WindowMatches(frame, "bench-filtered.png"));
  EXPECT_TRUE(bench.Keys({"BackSpace"}));
  EXPECT_TRUE(bench.Keys({"BackSpace"}));
  EXPECT_TRUE(bench.Keys({"BackSpace"}));

  // The focused vCenter's rules: added, built in (grey).
  EXPECT_TRUE(ClickTab(bench, frame, kVcentersTab));
  EXPECT_TRUE(bench.WindowMatches(frame, "bench-vcenters.png"));
  EXPECT_TRUE(bench.ClickRow(frame, kIdVcenters, 0));  // vc1
  EXPECT_TRUE(bench.WindowMatches(frame, "bench-rules.png"));
  const std::size_t rules = bench.ListRows(frame, kIdRules).size();
  EXPECT_EQ(rules, 2u);  // the added one and the built-in one
  // A rule added through the dialog.
  EXPECT_TRUE(bench.ClickControlText(frame, kIdAddRule));
  xcb_window_t rule = bench.WaitForWindow(kRuleCaption);
  ASSERT_NE(rule, 0u) << program->Output();
  EXPECT_TRUE(bench.Type("10.1.2.0/24"));
  EXPECT_TRUE(bench.Keys({"Tab"}));
  EXPECT_TRUE(bench.Keys({"Tab"}));
  EXPECT_TRUE(bench.Keys({"Tab"}));
  EXPECT_TRUE(bench.Type("443"));
  EXPECT_TRUE(bench.WindowMatches(rule, "bench-rule-dialog.png"));
  EXPECT_TRUE(bench.Keys({"Return"}));
  ASSERT_TRUE(WindowGone(bench, rule));
  EXPECT_TRUE(bench.WindowMatches(frame, "bench-rule-added.png"));
  EXPECT_TRUE(bench.RowsAre(frame, kIdRules, {kRuleAdded, kRuleNew, kRuleBuiltIn}));
  EXPECT_EQ(bench.ListRows(frame, kIdRules).size(), rules + 1);
  // Changed: its target port becomes 4438.
  EXPECT_TRUE(bench.ClickControlText(frame, kIdChangeRule));  // the new rule is selected
  rule = bench.WaitForWindow(kRuleCaption);
  ASSERT_NE(rule, 0u) << program->Output();
  EXPECT_TRUE(bench.Keys({"Tab"}));
  EXPECT_TRUE(bench.Keys({"Tab"}));
  EXPECT_TRUE(bench.Keys({"Tab"}));
  EXPECT_TRUE(bench.Keys({"End"}));
  EXPECT_TRUE(bench.Type("8"));
  EXPECT_TRUE(bench.Keys({"Return"}));
  ASSERT_TRUE(WindowGone(bench, rule));
  EXPECT_TRUE(bench.WindowMatches(frame, "bench-rule-changed.png"));
  EXPECT_TRUE(bench.RowsAre(frame, kIdRules, {kRuleAdded, kRuleChanged, kRuleBuiltIn}));
  // A change whose addition the daemon refuses (with a Russian server's text):
  // told, and the rule is still there.
  std::atomic<bool> refuseNext{true};
  const auto refusal = world.Model().SetInterceptor(
      [&refuseNext](std::uint64_t, std::int32_t id, const rarod::Bytes&) -> std::optional<rarod_standin::CAnswer> {
        if (id != static_cast<std::int32_t>(CallId::VpxAgentDrvAddRule) || !refuseNext.exchange(false))
          return std::nullopt;
        return rarod_standin::CAnswer{rarod_standin::RefusalBytes(1, "правило отклонено"), false};
      });
  EXPECT_TRUE(bench.ClickControlText(frame, kIdChangeRule));
  rule = bench.WaitForWindow(kRuleCaption);
  ASSERT_NE(rule, 0u) << program->Output();
  EXPECT_TRUE(bench.Keys({"Tab"}));
  EXPECT_TRUE(bench.Keys({"Tab"}));
  EXPECT_TRUE(bench.Keys({"Tab"}));
  EXPECT_TRUE(bench.Keys({"End"}));
  EXPECT_TRUE(bench.Keys({"BackSpace"}));
  EXPECT_TRUE(bench.Keys({"Return"}));
  EXPECT_TRUE(AnswerBox(bench, "bench-rule-refused-box.png"));
  world.Model().ClearInterceptor(refusal);
  EXPECT_TRUE(bench.Keys({"Escape"}));
  ASSERT_TRUE(WindowGone(bench, rule));
  EXPECT_TRUE(bench.WindowMatches(frame, "bench-rule-changed.png"));
  EXPECT_TRUE(bench.RowsAre(frame, kIdRules, {kRuleAdded, kRuleChanged, kRuleBuiltIn}));
  // Removed.
  EXPECT_EQ(bench.ListRows(frame, kIdRules).size(), rules + 1);
  EXPECT_TRUE(bench.ClickControlText(frame, kIdRemoveRule));
  EXPECT_TRUE(AnswerBox(bench));
  EXPECT_TRUE(bench.WindowMatches(frame, "bench-rule-removed.png"));
  EXPECT_TRUE(bench.RowsAre(frame, kIdRules, {kRuleAdded, kRuleBuiltIn}));
  EXPECT_EQ(bench.ListRows(frame, kIdRules).size(), rules);

  // vc1's agent updated: its credentials typed, the running driver kept (its box
  // checked and fixed).
  EXPECT_TRUE(bench.ClickControlText(frame, kIdUpdate));
  EXPECT_TRUE(AnswerBox(bench));
  const xcb_window_t vcDialog = bench.WaitForWindow("Установка агента на vc1.lab");
  ASSERT_NE(vcDialog, 0u) << program->Output();
  EXPECT_TRUE(bench.Type("vcadmin"));
  EXPECT_TRUE(bench.Keys({"Tab"}));
  EXPECT_TRUE(bench.Type("vc-agent"));
  EXPECT_TRUE(bench.WindowMatches(vcDialog, "bench-vcenter-creds.png"));
  EXPECT_TRUE(bench.Keys({"Return"}));
  ASSERT_TRUE(WindowGone(bench, vcDialog));
  ASSERT_TRUE(WaitForCallCount(world.Model(), CallId::VpxAgentCreateInstallTask, 1));

  EXPECT_TRUE(bench.Keys({"Alt_L", "F4"}));
  EXPECT_EQ(program->Wait(), 1) << program->Output();

  // The deploy and rule calls, in order, with their fields.
  const std::uint64_t c = world.Model().Openings().size();
  const rarod::creds_t vcCreds(L"VC1.LAB", L"admin", rarod::Password(L"vc-pass"));
  rarod::vpx_agent_deploy_settings_t update;
  update.creds_a = rarod::creds_t(L"vc1.lab", L"vcadmin", rarod::Password(L"vc-agent"));
  update.creds_b = vcCreds;
  update.text = L"443";
  update.features = 3;
  rarod::vpx_drv_net_rule_t added;
  added.source_address = L"10.1.2.0";
  added.source_mask = L"255.255.255.0";
  added.source_port = L"0";
  added.target_port = L"443";
  added.protocol = 6;
  rarod::vpx_drv_net_rule_t changed = added;
  changed.target_port = L"4438";
  rarod::vpx_drv_net_rule_t refused = changed;
  refused.target_port = L"443";
  std::vector<rarod_standin::CLoggedCall> calls;
  for (const auto& call : world.Model().CallLog()) {
    switch (static_cast<CallId>(call.callId)) {
      case CallId::DeployEsxAgent:
      case CallId::GetEsxAgentsStatus:
      case CallId::VpxAgentDrvAddRule:
      case CallId::VpxAgentDrvRemoveRule:
      case CallId::VpxAgentCreateInstallTask:
        calls.push_back(call);
        break;
      default:
        break;
    }
  }
  const std::vector<rarod_standin::CLoggedCall> table{
      // the hosts vc1 manages first, then the stand-alone one
      Call<CallId::DeployEsxAgent>(c, {vcCreds, L"esx1.lab"}),
      Call<CallId::DeployEsxAgent>(c, {vcCreds, L"esx2.lab"}),
      Call<CallId::DeployEsxAgent>(c, {rarod::creds_t(L"solo.lab", L"root", rarod::Password(L"secret")), L"solo.lab"}),
      Call<CallId::GetEsxAgentsStatus>(c, {vcCreds, {L"esx1.lab"}}),
      Call<CallId::GetEsxAgentsStatus>(c, {vcCreds, {L"solo.lab"}}),
      Call<CallId::VpxAgentDrvAddRule>(c, {L"vc1.lab:443", added}),
      Call<CallId::VpxAgentDrvRemoveRule>(c, {L"vc1.lab:443", added}),
      Call<CallId::VpxAgentDrvAddRule>(c, {L"vc1.lab:443", changed}),
      // refused, and the old rule put back
      Call<CallId::VpxAgentDrvRemoveRule>(c, {L"vc1.lab:443", changed}),
      Call<CallId::VpxAgentDrvAddRule>(c, {L"vc1.lab:443", refused}),
      Call<CallId::VpxAgentDrvAddRule>(c, {L"vc1.lab:443", changed}),
      Call<CallId::VpxAgentDrvRemoveRule>(c, {L"vc1.lab:443", changed}),
      Call<CallId::VpxAgentCreateInstallTask>(c, {update}),
  };
  EXPECT_EQ(calls, table);
  EXPECT_EQ(deploy.State().vcenters[0].rules.size(), 1u);  // the first rule alone is left
}

}  // namespace
