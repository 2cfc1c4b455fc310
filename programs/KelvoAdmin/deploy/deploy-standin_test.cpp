// The deployment page's rows, commands, task statuses and driver rules through
// the real management client library against the daemon stand-in: the statuses
// come over the stand-in's ZeroMQ publisher to the library's subscriber, and the
// stand-in's ordered log is compared with a table.
#include <gtest/gtest.h>

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>

#include "cmid/cmid.h"
#include "commonlib/testing/test-machine.h"
#include "deploy-core.h"
#include "tools/rarod-standin/standin-deploy.h"
#include "tools/rarod-standin/standin-server.h"

namespace {

using namespace kelvo_deploy;
using rarod_standin::Call;
using rarod_standin::CallId;
using rarod_standin::CDeployModel;

const auto* const kMachine = ob_test::InstallTestMachine("kelvoadmin_deploy_standin_tests");

std::wstring Text(unsigned id) { return L"#" + std::to_wstring(id); }

// The page's task-status side: the listener thread updates the pool and
// "posts" the task id; the test plays the window thread.
class CRecipient : public CTaskStatusRecipient {
 public:
  explicit CRecipient(CDeploymentCore& core) : m_core(core) {
    for (unsigned kind : {127u, 128u, 155u, 156u, 157u, 158u, 159u}) SubscribeToTask(kind);
  }
  ~CRecipient() override { Unsubscribe(); }
  void OnTaskStatus(const rarod::task_status_t& status) override {
    ++m_heard;
    if (!m_core.OnTaskStatus(status)) return;
    std::lock_guard guard(m_lock);
    m_posted.push_back(status.task_id);
    m_changed.notify_all();
  }
  // Waits for n posted ids (bounded) and takes them.
  std::vector<std::uint32_t> Take(std::size_t n) {
    std::unique_lock guard(m_lock);
    m_changed.wait_for(guard, std::chrono::seconds(30), [&] { return m_posted.size() >= n; });
    std::vector<std::uint32_t> taken(m_posted.begin(), m_posted.end());
    m_posted.clear();
    return taken;
  }

 private:
  CDeploymentCore& m_core;
  std::mutex m_lock;
  std::condition_variable m_changed;
  std::deque<std::uint32_t> m_posted;
  std::atomic<int> m_heard{0};
};

struct CServer {
  rarod_standin::CRarodModel model;
  CDeployModel deploy;
  rarod_standin::CRarodStandin server{model};
  CTaskStatusSubscriberImpl subscriber;

  CServer() {
    CDeployModel::SState state;
    state.esxes = {{L"esx1", L"vc1", 443, 0, L""}, {L"esx2", L"vc1", 443, 0, L""}, {L"solo", L"", 443, 0, L""}};
    CDeployModel::SVCenter vc;
    vc.name = L"vc1";
    vc.system = 1;
    vc.status = 3;
    vc.version = L"3.2.0";
    vc.driverStatus = 2;
    rarod::vpx_drv_net_rule_t rule;
    rule.source_address = L"10.0.0.0";
    rule.source_mask = L"255.0.0.0";
    rule.target_port = L"443";
    rule.protocol = 6;
    vc.rules = {rule};
    rarod::vpx_drv_hard_rule_t builtIn;
    builtIn.target_port = L"902";
    vc.builtIn = {builtIn};
    CDeployModel::SVCenter vc2 = vc;
    vc2.name = L"vc2";
    vc2.system = 2;
    vc2.rules.clear();
    state.vcenters = {vc, vc2};
    state.webClients = {{L"web1", 9443, 0, L""}};
    state.scripts[L"esx2"] = {{0, 0, "Copying"}, {1, 1603, "Access denied"}};
    deploy.SetState(state);
    deploy.Install(model);
    std::wstring host = L"127.0.0.1", port = std::to_wstring(server.Port());
    cmidConnectToRarod(host, port, 30);
  }
};

rarod::creds_t Creds(const wchar_t* host, const wchar_t* user) { return rarod::creds_t(host, user, rarod::Password(L"secret")); }

TEST(DeployThroughStandin, LoadDeployWatchTheBarsAndEndWithTheAgentsInstalled) {
  CServer s;
  CDeploymentCore core(Text);
  CRecipient recipient(core);
  s.subscriber.Start(s.deploy.TaskStatusEndpoint());
  ASSERT_TRUE(s.deploy.AwaitSubscribers(1));

  // The lists are fetched away from the window thread and swapped in here.
  const rarod::creds_t vcCreds = Creds(L"vc1", L"admin");
  for (int tab : {kTabEsx, kTabVCenters, kTabWebClients}) {
    CRefreshJob job;
    std::mutex lock;
    std::condition_variable done;
    bool finished = false;
    ASSERT_TRUE(job.Start(tab, [tab, vcCreds] {
      return tab == kTabEsx ? CDeploymentCore::FetchEsxRows(vcCreds)
             : tab == kTabVCenters ? CDeploymentCore::FetchVCenterRows() : CDeploymentCore::FetchWebClientRows();
    }, [&] {
      std::lock_guard guard(lock);
      finished = true;
      done.notify_all();
    }));
    std::unique_lock guard(lock);
    ASSERT_TRUE(done.wait_for(guard, std::chrono::seconds(30), [&] { return finished; }));
    guard.unlock();
    auto outcome = job.Complete(core.AllRows());
    ASSERT_TRUE(outcome && outcome->ok) << (outcome ? outcome->error : "not ended");
  }
  core.SetLoaded();
  core.FillAll();
  EXPECT_EQ(core.Listed(kTabEsx), (std::vector<std::wstring>{L"esx1", L"esx2", L"solo"}));
  EXPECT_EQ(core.Listed(kTabVCenters), (std::vector<std::wstring>{L"vc1", L"vc2"}));
  EXPECT_EQ(core.Listed(kTabWebClients), std::vector<std::wstring>{L"web1"});
  EXPECT_EQ(core.GetTargetByName(kTabEsx, L"esx1").vcenter, L"vc1");
  EXPECT_EQ(core.GetTargetByName(kTabVCenters, L"vc2").system, 2);
  EXPECT_EQ(core.GetTargetByName(kTabVCenters, L"vc1").driver_status, 2);

  // Deploy to the two hosts under vc1 (stored credentials) and the stand-alone
  // host (its own credentials, asked once).
  std::vector<std::wstring> asked;
  int vcAsked = 0;
  auto started = core.DeployEsx(core.RowsAt(kTabEsx, {0, 1, 2}), false,
                                [&] { return ++vcAsked, std::optional(vcCreds); },
                                [&](const std::wstring& host) {
                                  asked.push_back(host);
                                  return std::optional(Creds(host.c_str(), L"root"));
                                });
  // The managed hosts first, then the stand-alone one.
  EXPECT_EQ(started, (std::vector<std::wstring>{L"esx1", L"esx2", L"solo"}));
  EXPECT_EQ(asked, std::vector<std::wstring>{L"solo"});
  EXPECT_EQ(vcAsked, 1);
  EXPECT_EQ(core.GetTargetByName(kTabEsx, L"esx1").status, 5);
  EXPECT_TRUE(IsBusy(kTabEsx, core.RowsAt(kTabEsx, {0}), core.Pool()));

  // 0 per cent: each row's cell shows its frame; nothing is re-read.
  ASSERT_EQ(s.deploy.PublishNext(), 3);
  for (auto id : recipient.Take(3)) EXPECT_EQ(core.OnPostOnDeploy(id, nullptr).action, PostAction::kRepaintOnly);
  for (int item = 0; item < 3; ++item) {
    EXPECT_TRUE(core.Pool().IsRowInProgress(kTabEsx, item, 1)) << item;
    EXPECT_EQ(core.Pool().GetRowProgress(kTabEsx, item, 1), 0);
  }
  // 50 per cent for esx1 and solo; esx2's task fails with its code and text.
  ASSERT_EQ(s.deploy.PublishNext(), 3);
  for (auto id : recipient.Take(3)) (void)core.OnPostOnDeploy(id, [&] { return std::optional(vcCreds); });
  EXPECT_EQ(core.Pool().GetRowProgress(kTabEsx, 0, 1), 50);
  EXPECT_EQ(core.Pool().GetRowStatusText(kTabEsx, 0, 1), L"Installing");
  const TargetRow failed = core.GetTargetByName(kTabEsx, L"esx2");
  EXPECT_EQ(failed.status, -1);
  EXPECT_NE(failed.error_text.find(L"Access denied"), std::wstring::npos) << failed.error_text;
  EXPECT_FALSE(core.Pool().IsRowInProgress(kTabEsx, 1, 1));
  // 100 per cent: the agents are read again and show installed.
  ASSERT_EQ(s.deploy.PublishNext(), 2);
  for (auto id : recipient.Take(2))
    EXPECT_EQ(core.OnPostOnDeploy(id, [&] { return std::optional(vcCreds); }).action, PostAction::kReread);
  for (const wchar_t* host : {L"esx1", L"solo"}) {
    const TargetRow row = core.GetTargetByName(kTabEsx, host);
    EXPECT_EQ(row.status, 1) << host;
    EXPECT_EQ(row.version, L"3.2.1") << host;
  }
  EXPECT_FALSE(core.Pool().HasActiveTask({127}, L""));
  EXPECT_EQ(s.deploy.PendingTasks(), 0);
  s.subscriber.Stop();

  // The daemon saw the enumerations, the three deployments with their
  // credentials, and the two reads of the finished hosts, in that order.
  using rarod::creds_t;
  const std::vector<rarod_standin::CLoggedCall> table{
      Call<CallId::EnumEsxesInfo>(1, {vcCreds, true}),
      Call<CallId::EnumTargets>(1, {rarod::TARGET_VCENTER}),
      Call<CallId::GetVpxAgentsInfo>(1, {{L"vc1:443", L"vc2:443"}}),
      Call<CallId::EnumTargets>(1, {rarod::TARGET_WEB_CLIENT}),
      Call<CallId::UpdateWebClientAgentsInfo>(1, {{L"web1:9443"}}),
      Call<CallId::DeployEsxAgent>(1, {vcCreds, L"esx1"}),
      Call<CallId::DeployEsxAgent>(1, {vcCreds, L"esx2"}),
      Call<CallId::DeployEsxAgent>(1, {Creds(L"solo", L"root"), L"solo"}),
      Call<CallId::GetEsxAgentsStatus>(1, {vcCreds, {L"esx1"}}),
      Call<CallId::GetEsxAgentsStatus>(1, {vcCreds, {L"solo"}}),
  };
  EXPECT_EQ(s.model.CallLog(), table);
}

TEST(DeployThroughStandin, CancelledStandAloneHostsAreLeftAndTheVCenterCredentialsDeclinedLeaveTheirHosts) {
  CServer s;
  CDeploymentCore core(Text);
  core.AllRows()[kTabEsx] = CDeploymentCore::FetchEsxRows(rarod::creds_t{});
  core.SetLoaded();
  core.FillAll();
  auto started = core.DeployEsx(core.RowsAt(kTabEsx, {0, 1, 2}), false, [] { return std::optional<rarod::creds_t>(); },
                                [](const std::wstring&) { return std::optional<rarod::creds_t>(); });
  EXPECT_TRUE(started.empty());
  EXPECT_EQ(s.model.CallCount(static_cast<std::int32_t>(CallId::DeployEsxAgent)), 0u);
  EXPECT_EQ(core.GetTargetByName(kTabEsx, L"solo").status, 0);
}

TEST(DeployThroughStandin, ARefusedChangeKeepsTheOldRuleAndAPartialAddIsNotSentTwice) {
  CServer s;
  std::vector<rarod::vpx_drv_net_rule_t> rules;
  cmidVpxAgentDrvEnumRules(L"vc1:443", &rules);
  ASSERT_EQ(rules.size(), 1u);
  std::vector<rarod::vpx_drv_hard_rule_t> builtIn;
  cmidVpxAgentDrvEnumHardcodedRules(L"vc1:443", &builtIn);
  ASSERT_EQ(builtIn.size(), 1u);

  auto state = s.deploy.State();
  state.refuseRuleAdds = 1;
  s.deploy.SetState(state);
  rarod::vpx_drv_net_rule_t changed = rules[0];
  changed.target_port = L"8443";
  const RuleChange refused = ChangeVpxRule(L"vc1:443", rules[0], changed);
  EXPECT_FALSE(refused.changed);
  EXPECT_NE(refused.addError.find("rule refused"), std::string::npos) << refused.addError;
  EXPECT_TRUE(refused.restoreError.empty()) << refused.restoreError;
  std::vector<rarod::vpx_drv_net_rule_t> after;
  cmidVpxAgentDrvEnumRules(L"vc1:443", &after);
  EXPECT_EQ(after, rules);  // the old rule is back
  const RuleChange done = ChangeVpxRule(L"vc1:443", rules[0], changed);
  EXPECT_TRUE(done.changed);
  cmidVpxAgentDrvEnumRules(L"vc1:443", &after);
  EXPECT_EQ(after, std::vector<rarod::vpx_drv_net_rule_t>{changed});

  // Adding to two vCenters: the second refuses once; a second OK goes to it alone.
  rarod::vpx_drv_net_rule_t added;
  added.source_address = L"192.168.1.0";
  added.source_mask = L"255.255.255.0";
  added.target_port = L"22";
  state = s.deploy.State();
  state.refuseRuleAdds = 0;
  s.deploy.SetState(state);
  auto refusals = std::make_shared<std::atomic<int>>(1);
  s.model.SetHandler<CallId::VpxAgentDrvAddRule>([refusals](const auto& request) {
    if (std::get<0>(request) == L"vc2:443" && refusals->fetch_sub(1) > 0) {
      throw rarod_standin::CRefusal{1, "vc2 busy"};
    }
    return std::tuple<>();
  });
  CRuleAddition addition;
  auto failures = addition.AddTo({L"vc1:443", L"vc2:443"}, added);
  ASSERT_EQ(failures.size(), 1u);
  EXPECT_EQ(failures[0].first, L"vc2:443");
  EXPECT_TRUE(addition.AddTo({L"vc1:443", L"vc2:443"}, added).empty());
  std::vector<std::wstring> addedTo;
  for (const auto& call : s.model.CallLog())
    if (call.callId == static_cast<std::int32_t>(CallId::VpxAgentDrvAddRule))
      addedTo.push_back(std::get<0>(call.Request<CallId::VpxAgentDrvAddRule>()));
  // The refused change's add and its restoring add, the second change's add,
  // then the addition: vc1 and vc2 (refused), and vc2 alone again.
  EXPECT_EQ(addedTo, (std::vector<std::wstring>{L"vc1:443", L"vc1:443", L"vc1:443", L"vc1:443", L"vc2:443",
                                                L"vc2:443"}));
}

TEST(DeployThroughStandin, VpxAgentBySystemWithTheApplianceCheckAndItsTaskToTheEnd) {
  CServer s;
  CDeploymentCore core(Text);
  CRecipient recipient(core);
  s.subscriber.Start(s.deploy.TaskStatusEndpoint());
  ASSERT_TRUE(s.deploy.AwaitSubscribers(1));
  core.AllRows()[kTabVCenters] = CDeploymentCore::FetchVCenterRows();
  core.SetLoaded();
  core.FillAll();
  const rarod::creds_t vcCreds = Creds(L"vc1", L"admin");
  const rarod::creds_t target = Creds(L"typed-host-ignored", L"vcuser");
  int hostAsked = 0;
  auto askHost = [&] { return ++hostAsked, std::optional(Creds(L"esxi-9", L"root")); };

  // System 1 with the driver box: features 3, no appliance check.
  ASSERT_TRUE(core.DeployVCenter(core.GetTargetByName(kTabVCenters, L"vc1"), target, vcCreds, true, askHost));
  EXPECT_EQ(core.GetTargetByName(kTabVCenters, L"vc1").status, 2);
  // System 2 whose appliance machine the daemon does not find: the host is asked.
  auto state = s.deploy.State();
  state.vmOnVcsa = false;
  s.deploy.SetState(state);
  ASSERT_TRUE(core.DeployVCenter(core.GetTargetByName(kTabVCenters, L"vc2"), target, vcCreds, true, askHost));
  EXPECT_EQ(hostAsked, 1);
  // Cancelled host credentials send nothing; an unknown system sends nothing.
  EXPECT_FALSE(core.DeployVCenter(core.GetTargetByName(kTabVCenters, L"vc2"), target, vcCreds, true,
                                  [] { return std::optional<rarod::creds_t>(); }));
  TargetRow other = core.GetTargetByName(kTabVCenters, L"vc2");
  other.system = 3;
  EXPECT_FALSE(core.DeployVCenter(other, target, vcCreds, true, askHost));

  std::vector<rarod::vpx_agent_deploy_settings_t> sent;
  for (const auto& call : s.model.CallLog())
    if (call.callId == static_cast<std::int32_t>(CallId::VpxAgentCreateInstallTask))
      sent.push_back(std::get<0>(call.Request<CallId::VpxAgentCreateInstallTask>()));
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].creds_a, Creds(L"vc1", L"vcuser"));
  EXPECT_EQ(sent[0].creds_b, vcCreds);
  EXPECT_EQ(sent[0].text, L"443");
  EXPECT_EQ(sent[0].features, 3);
  EXPECT_EQ(sent[0].creds_c, rarod::creds_t{});
  EXPECT_EQ(sent[1].features, 1);
  EXPECT_EQ(sent[1].creds_c, Creds(L"esxi-9", L"root"));
  EXPECT_EQ(s.model.CallCount(static_cast<std::int32_t>(CallId::CheckVMOnVCSA)), 2u);  // vc2 twice, vc1 never

  // The tasks run to their end; the rows are read again from the daemon.
  for (int step = 0; step < 3; ++step) {
    ASSERT_EQ(s.deploy.PublishNext(), 2);
    for (auto id : recipient.Take(2)) (void)core.OnPostOnDeploy(id, nullptr);
  }
  for (const wchar_t* name : {L"vc1", L"vc2"}) {
    const TargetRow row = core.GetTargetByName(kTabVCenters, name);
    EXPECT_EQ(row.status, 3) << name;
    EXPECT_EQ(row.driver_status, 2) << name;
    EXPECT_EQ(row.version, L"3.2.1") << name;
  }
  s.subscriber.Stop();
}

}  // namespace
