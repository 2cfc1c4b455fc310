// The deployment page in a window of its own (headless display) against the
// daemon stand-in through the real cmid: its three tabs, a deployment to two
// hosts under a vCenter and one stand-alone host with the bars at 0, 50 and 100
// per cent, a scripted failure, and the literal filter; each against a golden.
#include "deployment-page.h"

#include <gtest/gtest.h>

#include <array>
#include <atomic>

#include <deque>
#include <functional>
#include <memory>
#include <thread>

#include "cmid/cmid.h"
#include "controls/hot-link.h"
#include "controls/skin-fill.h"
#include "commonlib/testing/log-capture.h"
#include "commonlib/testing/test-machine.h"
#include "platform/module/module.h"
#include "platform/ui/commctrl/commctrl.h"
#include "platform/ui/testing/golden.h"
#include "platform/ui/testing/pump.h"
#include "tools/rarod-standin/standin-deploy.h"
#include "tools/rarod-standin/standin-scenario.h"
#include "tools/rarod-standin/standin-server.h"
#include "tools/rarod-standin/testing/held-call.h"
#include "ui-console/column-layout.h"
#include "ui-console/settings-store.h"
#include "vpx-rule-dlg.h"
#include "programs/KelvoAdmin/shell/testing/own-call.h"

namespace {

using namespace kelvo_deploy;
using platform::ui::testing::PumpUntil;
using platform::ui::testing::WindowMatchesGolden;
using rarod_standin::CallId;
using rarod_standin::CDeployModel;

const auto* const kMachine = ob_test::InstallTestMachine("kelvoadmin_deploy_page_tests");

class CFrame : public CWindowImpl<CFrame> {
 public:
  BEGIN_MSG_MAP(CFrame)
  END_MSG_MAP()
};

class DeploymentPageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Each page starts from the stored layouts' defaults, whatever an earlier
    // page of this process kept.
    auto& cfg = ob_console::CCfgImpl::Instance();
    for (const auto& entry : ob_console::ListLayoutDefaults()) {
      const std::wstring name = entry.name;
      const auto layout = ob_console::DefaultLayout(entry.widths);
      if (name == L"EsxesList") cfg.UseEsxesList(layout);
      if (name == L"VCentersList") cfg.UseVCentersList(layout);
      if (name == L"WebClientsList") cfg.UseWebClientsList(layout);
      if (name == L"VpxDrvRulesList") cfg.UseVpxDrvRulesList(layout);
    }
    CDeployModel::SState state;
    state.esxes = {{L"esx1.lab", L"vc1.lab", 443, 0, L""},
                   {L"esx2.lab", L"vc1.lab", 443, 1, L"3.2.0"},
                   {L"solo.lab", L"", 443, 0, L""},
                   {L"x\\E(y.lab", L"", 443, 0, L""}};
    CDeployModel::SVCenter vc;
    vc.name = L"vc1.lab";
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
    state.scripts[L"esx2.lab"] = {{0, 0, "Copying"}, {1, 1603, "Access denied"}};
    m_deploy.SetState(state);
    m_deploy.Install(m_model);
    std::wstring host = L"127.0.0.1", port = std::to_wstring(m_server.Port());
    cmidConnectToRarod(host, port, 30);
    m_subscriber.Start(m_deploy.TaskStatusEndpoint());
    ASSERT_TRUE(m_deploy.AwaitSubscribers(1));

    DeploymentPrompts prompts;
    prompts.vcenterCredentials = [this]() -> std::optional<console::SObtainedCreds> {
      ++m_vcenterAsked;
      m_vcenterAskedOn.push_back(std::this_thread::get_id());
      if (m_declineVCenter) return std::nullopt;
      return console::SObtainedCreds{rarod::creds_t(L"vc1.lab", L"admin", rarod::Password(L"pw")), m_news};
    };
    prompts.hostCredentials = [this](const std::wstring& host) {
      m_hostsAsked.push_back(host);
      return std::optional(rarod::creds_t(host, L"root", rarod::Password(L"pw2")));
    };
    prompts.vcenterDeployCredentials = [this](const std::wstring& host, bool& driver, bool fixed) {
      m_driverOffers.emplace_back(driver, fixed);
      if (m_driverChoice) driver = *m_driverChoice;
      m_hostsAsked.push_back(host);
      return std::optional(rarod::creds_t(host, L"root", rarod::Password(L"pw2")));
    };
    prompts.hostCredentialsFor = [this](const std::wstring& host, unsigned heading) {
      m_headings.push_back(heading);
      m_hostsAsked.push_back(host);
      return std::optional(rarod::creds_t(host, L"root", rarod::Password(L"pw2")));
    };
    prompts.ruleDialog = [this](HWND, const std::optional<rarod::vpx_drv_net_rule_t>& old,
                                const std::vector<std::wstring>& targets) -> std::optional<rarod::vpx_drv_net_rule_t> {
      m_ruleTargets = targets;
      return m_ruleDialog ? m_ruleDialog(old, targets) : std::nullopt;
    };
    prompts.virtualisationHost = [this](const std::wstring& caption) {
      m_captions.push_back(caption);
      return std::optional(rarod::creds_t(L"esxi-7", L"root", rarod::Password(L"pw3")));
    };
    prompts.confirm = [this](HWND, const std::wstring& text, const std::wstring& details, unsigned, unsigned) {
      m_questions.push_back(details.empty() ? text : text + L" | " + details);
      if (m_answers.empty()) return true;
      const bool answer = m_answers.front();
      m_answers.pop_front();
      return answer;
    };
    prompts.message = [this](HWND, const std::wstring& text, const std::wstring& caption, UINT) {
      m_messages.push_back(caption + L": " + text);
    };
    m_page = std::make_unique<CDeploymentPage>(GetModuleHandleW(nullptr), prompts);
    m_frame.Create(nullptr, RECT{0, 0, 720, 480}, L"Deployment", WS_POPUP | WS_VISIBLE);
    ASSERT_TRUE(m_page->Create(m_frame.m_hWnd));
    ::SetWindowPos(m_page->GetHwnd(), nullptr, 0, 0, 720, 480, SWP_NOZORDER);
    ::ShowWindow(m_page->GetHwnd(), SW_SHOW);
    ASSERT_TRUE(PumpUntil([&] { return m_page->IsLoaded(); }));
    Answered();
  }
  // The page's daemon calls answer on its worker: pumps until every answer is applied.
  void Answered() { ASSERT_TRUE(PumpUntil([&] { return Settled() && !m_page->CallsOut() && Settled(); })); }
  void TearDown() override {
    if (m_page && m_page->GetHwnd()) ::DestroyWindow(m_page->GetHwnd());
    if (m_frame.m_hWnd) ::DestroyWindow(m_frame.m_hWnd);
    m_page.reset();
    m_subscriber.Stop();
  }
  void Select(int tab, std::initializer_list<int> items) {
    HWND list = m_page->ListWindow(tab);
    LVITEMW none{};
    none.stateMask = LVIS_SELECTED;
    ::SendMessageW(list, LVM_SETITEMSTATE, static_cast<WPARAM>(-1), reinterpret_cast<LPARAM>(&none));
    for (int item : items) {
      LVITEMW state{};
      state.stateMask = LVIS_SELECTED;
      state.state = LVIS_SELECTED;
      ::SendMessageW(list, LVM_SETITEMSTATE, item, reinterpret_cast<LPARAM>(&state));
    }
    platform::ui::testing::Pump();
  }
  // Publishes the next step of every task and waits until the page has taken
  // `statuses` of them (the rows a task's end reads through the daemon once
  // their reads have answered).
  void Step(int statuses) {
    const int heard = m_page->StatusesHeard();
    ASSERT_EQ(m_deploy.PublishNext(), statuses);
    ASSERT_TRUE(PumpUntil([&] {
      return m_page->StatusesHeard() >= heard + statuses && m_page->Core().Pool().KeptFinals() == 0 && Settled() &&
             !m_page->CallsOut() && Settled();
    }));
  }
  bool Settled() {
    platform::ui::testing::Pump();
    MSG msg;
    return !PeekMessageW(&msg, nullptr, 0, 0, PM_NOREMOVE);
  }
  std::wstring ItemText(int tab, int item, int column) {
    wchar_t text[256]{};
    LVITEMW request{};
    request.iSubItem = column;
    request.pszText = text;
    request.cchTextMax = 255;
    ::SendMessageW(m_page->ListWindow(tab), LVM_GETITEMTEXTW, item, reinterpret_cast<LPARAM>(&request));
    return text;
  }
  // A list's rows cell by cell, through the list's own messages.
  static std::vector<std::vector<std::wstring>> ListRows(HWND list) {
    HWND header = reinterpret_cast<HWND>(::SendMessageW(list, LVM_GETHEADER, 0, 0));
    const int columns = header ? static_cast<int>(::SendMessageW(header, HDM_GETITEMCOUNT, 0, 0)) : 1;
    std::vector<std::vector<std::wstring>> rows;
    for (int row = 0; row < static_cast<int>(::SendMessageW(list, LVM_GETITEMCOUNT, 0, 0)); ++row) {
      rows.emplace_back();
      for (int column = 0; column < std::max(columns, 1); ++column) {
        wchar_t text[256]{};
        LVITEMW request{};
        request.iSubItem = column;
        request.pszText = text;
        request.cchTextMax = 255;
        ::SendMessageW(list, LVM_GETITEMTEXTW, static_cast<WPARAM>(row), reinterpret_cast<LPARAM>(&request));
        rows.back().push_back(text);
      }
    }
    return rows;
  }

  rarod_standin::CRarodModel m_model;
  CDeployModel m_deploy;
  rarod_standin::CRarodStandin m_server{m_model};
  CTaskStatusSubscriberImpl m_subscriber;
  CFrame m_frame;
  std::unique_ptr<CDeploymentPage> m_page;
  int m_vcenterAsked = 0;
  std::vector<std::thread::id> m_vcenterAskedOn;
  bool m_declineVCenter = false;
  std::function<void()> m_news;  // what the daemon is to hear of the vCenter credentials given
  std::vector<std::wstring> m_hostsAsked;
  std::vector<std::wstring> m_captions;
  std::vector<std::wstring> m_questions;
  std::vector<unsigned> m_headings;  // of the host credentials asked
  std::vector<std::pair<bool, bool>> m_driverOffers;  // (proposed, fixed) of each vCenter deployment
  std::optional<bool> m_driverChoice;
  // What the rule dialog does in place of the dialog (nothing: cancelled).
  std::function<std::optional<rarod::vpx_drv_net_rule_t>(const std::optional<rarod::vpx_drv_net_rule_t>&,
                                                         const std::vector<std::wstring>&)>
      m_ruleDialog;
  std::vector<std::wstring> m_ruleTargets;
  std::deque<bool> m_answers;  // the next questions' answers; yes when none is left
  std::vector<std::wstring> m_messages;
};

TEST_F(DeploymentPageTest, ThreeTabsDeploymentAndFilter) {
  // Opens on the vCenter servers.
  EXPECT_EQ(m_page->CurrentTab(), kTabVCenters);
  EXPECT_TRUE(::IsWindowVisible(m_page->ListWindow(kTabVCenters)));
  EXPECT_FALSE(::IsWindowVisible(m_page->ListWindow(kTabEsx)));
  EXPECT_EQ(ItemText(kTabVCenters, 0, 0), L"vc1.lab");
  EXPECT_EQ(ItemText(kTabVCenters, 0, 1), L"Agent working");  // vCenter status 3
  EXPECT_TRUE(WindowMatchesGolden(m_frame.m_hWnd, "page-vcenters.png"));
  ASSERT_TRUE(m_page->Tabs().SelectTab(kTabWebClients));
  platform::ui::testing::Pump();
  EXPECT_EQ(ItemText(kTabWebClients, 0, 1), L"Agent working");  // web client status 5
  EXPECT_TRUE(WindowMatchesGolden(m_frame.m_hWnd, "page-web-clients.png"));
  ASSERT_TRUE(m_page->Tabs().SelectTab(kTabEsx));
  platform::ui::testing::Pump();
  EXPECT_EQ(ItemText(kTabEsx, 1, 1), L"Agent working");  // ESX status 1
  EXPECT_TRUE(WindowMatchesGolden(m_frame.m_hWnd, "page-esx.png"));

  // Deploy to esx1 and esx2 (under vc1) and solo (asked for its credentials).
  Select(kTabEsx, {0, 1, 2});
  m_page->OnDeployEsx(false);
  Answered();
  EXPECT_EQ(m_hostsAsked, std::vector<std::wstring>{L"solo.lab"});
  EXPECT_EQ(ItemText(kTabEsx, 0, 1), L"Deploying agent");
  // The refilled list keeps the hosts selected.
  EXPECT_EQ(::SendMessageW(m_page->ListWindow(kTabEsx), LVM_GETSELECTEDCOUNT, 0, 0), 3);
  Step(3);
  EXPECT_TRUE(WindowMatchesGolden(m_frame.m_hWnd, "page-deploy-0.png"));
  Step(3);
  EXPECT_EQ(m_page->Core().GetTargetByName(kTabEsx, L"esx2.lab").status, -1);
  EXPECT_TRUE(WindowMatchesGolden(m_frame.m_hWnd, "page-deploy-50.png"));
  Step(2);
  EXPECT_EQ(ItemText(kTabEsx, 0, 1), L"Agent working");
  EXPECT_EQ(ItemText(kTabEsx, 0, 2), L"3.2.1");
  EXPECT_EQ(ItemText(kTabEsx, 2, 1), L"Agent working");
  EXPECT_EQ(ItemText(kTabEsx, 1, 1), L"Critical error");
  Select(kTabEsx, {1});
  wchar_t link[256]{};
  ::GetWindowTextW(::GetDlgItem(m_page->GetHwnd(), 1436), link, 255);
  EXPECT_NE(std::wstring(link).find(L"Access denied"), std::wstring::npos) << link;
  // Beside the link, the warning sign (a masked bitmap drawn from the console's images).
  HWND sign = ::GetDlgItem(m_page->GetHwnd(), 1407);
  EXPECT_TRUE(::IsWindowVisible(sign));
  EXPECT_NE(::SendMessageW(sign, STM_GETIMAGE, IMAGE_BITMAP, 0), 0);
  EXPECT_TRUE(WindowMatchesGolden(m_frame.m_hWnd, "page-deploy-100.png"));

  // The filter is literal.
  // (typed into the console's filter box that stands over the placeholder)
  HWND box = ::GetDlgItem(m_page->GetHwnd(), CDeploymentPage::kFilterBox);
  ASSERT_NE(box, nullptr);
  EXPECT_FALSE(::IsWindowVisible(::GetDlgItem(m_page->GetHwnd(), 1188)));
  ::SetWindowTextW(::GetDlgItem(box, ob_console::CResizableChildDlg::kEdit), L"\\E(");
  platform::ui::testing::Pump();
  EXPECT_EQ(m_page->Core().Listed(kTabEsx), std::vector<std::wstring>{L"x\\E(y.lab"});
  EXPECT_EQ(::SendMessageW(m_page->ListWindow(kTabEsx), LVM_GETITEMCOUNT, 0, 0), 1);
  EXPECT_TRUE(WindowMatchesGolden(m_frame.m_hWnd, "page-filtered.png"));

  // The daemon saw three deployments: the hosts vc1 manages, then the stand-alone one.
  std::vector<std::wstring> deployed;
  for (const auto& call : m_model.CallLog())
    if (call.callId == static_cast<std::int32_t>(CallId::DeployEsxAgent))
      deployed.push_back(std::get<1>(call.Request<CallId::DeployEsxAgent>()));
  EXPECT_EQ(deployed, (std::vector<std::wstring>{L"esx1.lab", L"esx2.lab", L"solo.lab"}));
}

TEST_F(DeploymentPageTest, InstallingTheVpxAgentOnASystemTwoVCenterAsksTheVirtualisationHost) {
  auto state = m_deploy.State();
  state.vmOnVcsa = false;
  m_deploy.SetState(state);
  Select(kTabVCenters, {1});  // vc2.lab, system 2, no agent
  ::SendMessageW(m_page->GetHwnd(), WM_COMMAND, MAKEWPARAM(1004, BN_CLICKED), 0);
  Answered();
  EXPECT_EQ(m_hostsAsked, std::vector<std::wstring>{L"vc2.lab"});
  EXPECT_EQ(m_captions, std::vector<std::wstring>{L"Connection to the virtualisation server"});
  EXPECT_EQ(ItemText(kTabVCenters, 1, 1), L"Deploying agent");  // vCenter status 2
  const auto settings = m_model.LastRequest<CallId::VpxAgentCreateInstallTask>();
  EXPECT_EQ(std::get<0>(settings).creds_c.host, L"esxi-7");
  EXPECT_EQ(std::get<0>(settings).features, 1);
}

TEST_F(DeploymentPageTest, CommandsEnabledPerTabAndRowState) {
  auto enabled = [&](int id) { return ::IsWindowEnabled(::GetDlgItem(m_page->GetHwnd(), id)) != FALSE; };
  auto caption = [&](int id) {
    wchar_t text[64]{};
    ::GetWindowTextW(::GetDlgItem(m_page->GetHwnd(), id), text, 63);
    return std::wstring(text);
  };
  struct Case {
    int tab;
    std::vector<int> rows;
    int installId, removeId;
    bool install, remove;
    const wchar_t* installCaption;  // null: not looked at
  } cases[] = {
      {kTabEsx, {}, 1001, 1002, false, false, L"Install"},
      {kTabEsx, {0}, 1001, 1002, true, false, L"Install"},        // esx1: no agent, nothing to remove
      {kTabEsx, {1}, 1001, 1002, true, true, L"Update"},          // esx2: agent working
      {kTabEsx, {0, 1}, 1001, 1002, true, true, L"Install"},
      {kTabVCenters, {0}, 1004, 1005, true, true, L"Update"},     // vc1: agent working
      {kTabVCenters, {1}, 1004, 1005, true, false, L"Install"},   // vc2: no agent
      {kTabVCenters, {0, 1}, 1004, 1005, false, false, nullptr},  // one at a time
      {kTabWebClients, {0}, 1409, 1410, false, true, nullptr},    // web1: agent working
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "tab " << c.tab << ", " << c.rows.size() << " rows");
    ASSERT_TRUE(m_page->Tabs().SelectTab(c.tab));
    Select(c.tab, {});
    for (int row : c.rows) {
      LVITEMW state{};
      state.stateMask = LVIS_SELECTED;
      state.state = LVIS_SELECTED;
      ::SendMessageW(m_page->ListWindow(c.tab), LVM_SETITEMSTATE, row, reinterpret_cast<LPARAM>(&state));
    }
    ASSERT_TRUE(PumpUntil([&] { return Settled(); }));
    EXPECT_EQ(enabled(c.installId), c.install);
    EXPECT_EQ(enabled(c.removeId), c.remove);
    if (c.installCaption) { EXPECT_EQ(caption(c.installId), c.installCaption); }
  }
  // A host with a running deployment makes the selection busy.
  Select(kTabEsx, {});
  ASSERT_TRUE(m_page->Tabs().SelectTab(kTabEsx));
  Select(kTabEsx, {0});
  m_page->OnDeployEsx(false);
  Answered();
  EXPECT_FALSE(enabled(1001));
  EXPECT_FALSE(enabled(1002));
}

// The template's statics made into the page's skinned controls: the title,
// the commands' and errors' links and the pictures beside them, each found by
// its window; a command's new caption is the link's label too.
TEST_F(DeploymentPageTest, TheCommandsAreLinksWithTheirPictures) {
  HWND page = m_page->GetHwnd();
  const auto links = std::to_array<int>(
      {1001, 1002, 1194, 1354, 1012, 1004, 1005, 1392, 1399, 1401, 1403, 1405, 1409, 1410, 1418, 1438, 1436});
  const auto pictures = std::to_array<int>(
      {1008, 1011, 1193, 1389, 1390, 1398, 1400, 1402, 1412, 1414, 1391, 1416, 1014, 1195, 1404, 1407});
  EXPECT_NE(m_page->GetControl(::GetDlgItem(page, 1006)), nullptr) << "the title";
  for (int id : links) {
    auto* link = dynamic_cast<ob_ctl::CHotLink*>(m_page->GetControl(::GetDlgItem(page, id)));
    ASSERT_NE(link, nullptr) << id;
    EXPECT_TRUE(link->IsCommandButton()) << id;
  }
  for (int id : pictures) {
    auto* picture = dynamic_cast<ob_ctl::CMaskBitmap*>(m_page->GetControl(::GetDlgItem(page, id)));
    ASSERT_NE(picture, nullptr) << id;
    EXPECT_NE(picture->ImageList(), nullptr) << id;
  }
  for (int id : {1022, 1380, 1071, 1393}) EXPECT_EQ(m_page->GetControl(::GetDlgItem(page, id)), nullptr) << id;
  EXPECT_EQ(m_page->GetControl(nullptr), nullptr);

  // esx2's agent works: the install command says Update, and so does its link.
  ASSERT_TRUE(m_page->Tabs().SelectTab(kTabEsx));
  Select(kTabEsx, {1});
  ASSERT_TRUE(PumpUntil([&] { return Settled(); }));
  auto* install = dynamic_cast<ob_ctl::CHotLink*>(m_page->GetControl(::GetDlgItem(page, 1001)));
  ASSERT_NE(install, nullptr);
  EXPECT_EQ(install->GetLabel(), L"Update");
}

TEST_F(DeploymentPageTest, TheWebClientAgentRemovedThroughItsTask) {
  ASSERT_TRUE(m_page->Tabs().SelectTab(kTabWebClients));
  Select(kTabWebClients, {0});
  ::SendMessageW(m_page->GetHwnd(), WM_COMMAND, MAKEWPARAM(1409, BN_CLICKED), 0);  // installed already: nothing
  EXPECT_EQ(m_model.CallCount(static_cast<std::int32_t>(CallId::WebClientAgentCreateInstallTask)), 0u);
  ::SendMessageW(m_page->GetHwnd(), WM_COMMAND, MAKEWPARAM(1410, BN_CLICKED), 0);
  Answered();
  EXPECT_EQ(m_hostsAsked, std::vector<std::wstring>{L"web1.lab"});
  EXPECT_EQ(std::get<0>(m_model.LastRequest<CallId::WebClientAgentCreateUninstallTask>()).user, L"root");
  EXPECT_EQ(ItemText(kTabWebClients, 0, 1), L"Deploying agent");  // status 2: a task runs
  for (int step = 0; step < 3; ++step) Step(1);
  EXPECT_EQ(ItemText(kTabWebClients, 0, 1), L"No agent");
  EXPECT_EQ(ItemText(kTabWebClients, 0, 2), L"");
}

// A task's end reads its row's agent through the daemon on the page's worker:
// while that read is held the row shows the task's last state, the page takes
// the next news, and the row follows the answer.
TEST_F(DeploymentPageTest, ATasksEndReadsItsRowWhileTheWindowThreadGoesOn) {
  ASSERT_TRUE(m_page->Tabs().SelectTab(kTabWebClients));
  Select(kTabWebClients, {0});
  ::SendMessageW(m_page->GetHwnd(), WM_COMMAND, MAKEWPARAM(1410, BN_CLICKED), 0);
  Answered();
  for (int step = 0; step < 2; ++step) Step(1);
  const int heard = m_page->StatusesHeard();
  const auto run = rarod_standin::RunWhileHeld(
      m_model, CallId::GetWebClientAgentsInfo,
      [&] {
        ASSERT_EQ(m_deploy.PublishNext(), 1);
        ASSERT_TRUE(PumpUntil([&] { return m_page->StatusesHeard() > heard && Settled(); }));
      },
      [&] {
        for (int i = 0; i < 5; ++i) platform::ui::testing::Pump();
        EXPECT_TRUE(m_page->CallsOut());
        EXPECT_EQ(ItemText(kTabWebClients, 0, 1), L"Deploying agent");
      });
  EXPECT_TRUE(run.held);
  EXPECT_LT(run.took, rarod_standin::kReturnBound);
  Answered();
  EXPECT_EQ(ItemText(kTabWebClients, 0, 1), L"No agent");
}

TEST_F(DeploymentPageTest, AHostsRefreshAsksOnTheWindowThreadBeforeItsJobAndADeclineReadsNothing) {
  ASSERT_TRUE(m_page->Tabs().SelectTab(kTabEsx));
  const auto reads = [&] { return m_model.CallCount(static_cast<std::int32_t>(CallId::EnumEsxesInfo)); };
  const auto before = reads();
  m_declineVCenter = true;
  m_page->OnRefresh(1012);
  EXPECT_FALSE(m_page->RefreshRunning());  // declined: no job, nothing read
  EXPECT_EQ(reads(), before);
  m_declineVCenter = false;
  m_page->OnRefresh(1012);
  ASSERT_TRUE(PumpUntil([&] { return !m_page->RefreshRunning() && reads() > before; }));
  ASSERT_EQ(m_vcenterAskedOn.size(), 2u);
  for (const auto& asked : m_vcenterAskedOn) EXPECT_EQ(asked, std::this_thread::get_id());
  // The job read with the credentials asked before it.
  EXPECT_EQ(std::get<0>(m_model.LastRequest<CallId::EnumEsxesInfo>()).user, L"admin");
}

// Credentials the hosts' refresh had to ask for: the daemon hears of them on
// the refresh's job before the hosts are read, off the window thread; while
// that news is held the refresh has returned and runs, nothing read yet.
TEST_F(DeploymentPageTest, TheNewsOfAskedCredentialsGoesOnTheRefreshsJobBeforeItsRead) {
  ASSERT_TRUE(m_page->Tabs().SelectTab(kTabEsx));
  m_model.SetHandler<CallId::VcCredsChanged>([](const auto&) { return std::tuple<>(); });
  const auto window = std::this_thread::get_id();
  std::atomic<bool> toldOnWindow{false};
  const rarod::creds_t vc(L"vc1.lab", L"admin", rarod::Password(L"pw"));
  m_news = [&toldOnWindow, window, vc] {
    toldOnWindow = std::this_thread::get_id() == window;
    cmidVcCredsChanged(vc);
  };
  const auto reads = [&] { return m_model.CallCount(static_cast<std::int32_t>(CallId::EnumEsxesInfo)); };
  const auto before = reads();
  const auto from = m_model.LoggedCallCount();
  std::size_t readWhileHeld = 99;
  bool runningWhileHeld = false;
  const auto run = rarod_standin::RunWhileHeld(m_model, CallId::VcCredsChanged, [&] { m_page->OnRefresh(1012); },
                                               [&] {
                                                 runningWhileHeld = m_page->RefreshRunning();
                                                 readWhileHeld = reads();
                                               });
  m_news = nullptr;
  EXPECT_TRUE(run.held);
  EXPECT_LT(run.took, rarod_standin::kReturnBound);
  EXPECT_TRUE(runningWhileHeld);
  EXPECT_EQ(readWhileHeld, before);
  ASSERT_TRUE(PumpUntil([&] { return !m_page->RefreshRunning() && reads() > before; }));
  EXPECT_FALSE(toldOnWindow);
  std::vector<std::int32_t> ids;
  const auto log = m_model.CallLog();
  for (std::size_t i = from; i < log.size(); ++i)
    if (log[i].callId == static_cast<std::int32_t>(CallId::VcCredsChanged) ||
        log[i].callId == static_cast<std::int32_t>(CallId::EnumEsxesInfo))
      ids.push_back(log[i].callId);
  EXPECT_EQ(ids, (std::vector<std::int32_t>{static_cast<std::int32_t>(CallId::VcCredsChanged),
                                            static_cast<std::int32_t>(CallId::EnumEsxesInfo)}));
}

TEST_F(DeploymentPageTest, ASecondRefreshWhileOneRunsIsIgnored) {
  rarod_standin::CScenario scenario(m_model);
  scenario.Every<CallId::EnumTargets>().Hold("enum");
  m_page->OnRefresh(1392);
  ASSERT_TRUE(scenario.WaitHeld("enum"));
  EXPECT_TRUE(m_page->RefreshRunning());
  m_page->OnRefresh(1392);
  m_page->OnRefresh(1418);
  scenario.Release("enum", 5);
  ASSERT_TRUE(PumpUntil([&] { return !m_page->RefreshRunning(); }));
  EXPECT_EQ(scenario.WaitHeld("enum", 1), true);
  std::size_t enumerations = 0;
  for (const auto& call : m_model.CallLog())
    if (call.callId == static_cast<std::int32_t>(CallId::EnumTargets)) ++enumerations;
  EXPECT_EQ(enumerations, 3u);  // the load's two and the one refresh
}

TEST_F(DeploymentPageTest, TheFocusedVCentersRulesBuiltInGreyAndARefusedChangeKeepsTheOldRule) {
  HWND vcenters = m_page->ListWindow(kTabVCenters);
  LVITEMW focus{};
  focus.stateMask = LVIS_SELECTED | LVIS_FOCUSED;
  focus.state = LVIS_SELECTED | LVIS_FOCUSED;
  ::SendMessageW(vcenters, LVM_SETITEMSTATE, 0, reinterpret_cast<LPARAM>(&focus));
  platform::ui::testing::Pump();
  Answered();
  EXPECT_EQ(m_page->FocusedVCenter(), L"vc1.lab");
  HWND rules = m_page->RulesWindow();
  ASSERT_EQ(::SendMessageW(rules, LVM_GETITEMCOUNT, 0, 0), 2);
  const auto listed = ListRows(rules);  // the added rule, then the built-in one
  wchar_t caption[128]{};
  ::GetWindowTextW(::GetDlgItem(m_page->GetHwnd(), 1393), caption, 127);
  EXPECT_STREQ(caption, L"Driver rules of vc1.lab");
  EXPECT_TRUE(WindowMatchesGolden(m_frame.m_hWnd, "page-vcenters.png"));

  // A change whose addition is refused puts the old rule back; the list read
  // again still holds it.
  auto state = m_deploy.State();
  state.refuseRuleAdds = 1;
  m_deploy.SetState(state);
  rarod::vpx_drv_net_rule_t old = state.vcenters[0].rules[0];
  rarod::vpx_drv_net_rule_t changed = old;
  changed.target_port = L"8443";
  // The rule dialog's change, made on its worker.
  const RuleChange result = admin_test::OwnCall([&] { return ChangeVpxRule(L"vc1.lab:443", old, changed); });
  EXPECT_FALSE(result.changed);
  EXPECT_FALSE(result.addError.empty());
  m_page->LoadVpxDrvRules(true);
  Answered();
  ASSERT_EQ(::SendMessageW(rules, LVM_GETITEMCOUNT, 0, 0), 2);
  EXPECT_EQ(ListRows(rules), listed);
  EXPECT_EQ(m_deploy.State().vcenters[0].rules, std::vector<rarod::vpx_drv_net_rule_t>{old});
  // The rule calls in order: the two reads, the removal, the refused addition,
  // the restoring addition, the two reads again.
  std::vector<std::int32_t> ruleCalls;
  for (const auto& call : m_model.CallLog())
    if (call.callId >= 178 && call.callId <= 183) ruleCalls.push_back(call.callId);
  EXPECT_EQ(ruleCalls, (std::vector<std::int32_t>{180, 181, 179, 178, 178, 180, 181}));

  // Removing: a built-in rule alone is refused; the added rule goes.
  auto selectRule = [&](int row) {
    LVITEMW none{};
    none.stateMask = LVIS_SELECTED;
    ::SendMessageW(rules, LVM_SETITEMSTATE, static_cast<WPARAM>(-1), reinterpret_cast<LPARAM>(&none));
    LVITEMW one{};
    one.stateMask = LVIS_SELECTED;
    one.state = LVIS_SELECTED;
    ::SendMessageW(rules, LVM_SETITEMSTATE, row, reinterpret_cast<LPARAM>(&one));
  };
  selectRule(1);
  m_page->RemoveSelectedVpxRules();
  Answered();
  EXPECT_EQ(m_deploy.State().vcenters[0].rules.size(), 1u);
  EXPECT_EQ(ListRows(rules), listed);
  selectRule(0);
  m_page->RemoveSelectedVpxRules();
  Answered();
  EXPECT_TRUE(m_deploy.State().vcenters[0].rules.empty());
  ASSERT_EQ(::SendMessageW(rules, LVM_GETITEMCOUNT, 0, 0), 1);  // the built-in rule stays
  EXPECT_EQ(ListRows(rules), (std::vector<std::vector<std::wstring>>{listed[1]}));
}

TEST_F(DeploymentPageTest, TheRulesCountLineAndTheColumnLayoutsKeptForTheNextPage) {
  auto text = [&](int id) {
    wchar_t line[128]{};
    ::GetWindowTextW(::GetDlgItem(m_page->GetHwnd(), id), line, 127);
    return std::wstring(line);
  };
  HWND vcenters = m_page->ListWindow(kTabVCenters);
  HWND rules = m_page->RulesWindow();
  ASSERT_EQ(m_page->FocusedVCenter(), L"vc1.lab");
  ASSERT_EQ(::SendMessageW(rules, LVM_GETITEMCOUNT, 0, 0), 2);
  EXPECT_EQ(text(1395), L"Rules: 2");
  EXPECT_EQ(text(1071), L"Selected: 1 of 2");
  LVITEMW one{};
  one.stateMask = LVIS_SELECTED;
  one.state = LVIS_SELECTED;
  ::SendMessageW(rules, LVM_SETITEMSTATE, 1, reinterpret_cast<LPARAM>(&one));
  platform::ui::testing::Pump();
  EXPECT_EQ(text(1395), L"Selected: 1 of 2");
  EXPECT_TRUE(::IsWindowVisible(::GetDlgItem(m_page->GetHwnd(), 1395)));
  ASSERT_TRUE(m_page->Tabs().SelectTab(kTabEsx));
  platform::ui::testing::Pump();
  EXPECT_FALSE(::IsWindowVisible(::GetDlgItem(m_page->GetHwnd(), 1395)));  // the vCenter tab's own
  Select(kTabEsx, {});
  EXPECT_EQ(text(1071), L"Total: 4");

  // Every row shows its kind's picture from the console's images.
  auto image = [](HWND list, int row) {
    LVITEMW item{};
    item.mask = LVIF_IMAGE;
    item.iItem = row;
    ::SendMessageW(list, LVM_GETITEMW, 0, reinterpret_cast<LPARAM>(&item));
    return item.iImage;
  };
  EXPECT_EQ(image(m_page->ListWindow(kTabEsx), 0), 5);
  EXPECT_EQ(image(vcenters, 1), 6);
  EXPECT_EQ(image(m_page->ListWindow(kTabWebClients), 0), 6);
  EXPECT_EQ(image(rules, 1), 4);
  const auto images = reinterpret_cast<HIMAGELIST>(::SendMessageW(rules, LVM_GETIMAGELIST, LVSIL_SMALL, 0));
  ASSERT_NE(images, nullptr);
  EXPECT_GT(ImageList_GetImageCount(images), 6);

  // Widths changed by hand are kept when the page goes and given to the next.
  HWND esx = m_page->ListWindow(kTabEsx);
  ::SendMessageW(esx, LVM_SETCOLUMNWIDTH, 0, 300);
  ::SendMessageW(rules, LVM_SETCOLUMNWIDTH, 2, 40);
  const auto before = ob_console::CCfgImpl::Instance().GetEsxesList();
  ::DestroyWindow(m_page->GetHwnd());
  const auto& cfg = ob_console::CCfgImpl::Instance();
  EXPECT_NE(cfg.GetEsxesList(), before);
  ASSERT_EQ(cfg.GetVpxDrvRulesList().widths.size(), 6u);
  ASSERT_EQ(cfg.GetEsxesList().widths.size(), 3u);
  const float esxPercent = cfg.GetEsxesList().widths[0];
  m_page = std::make_unique<CDeploymentPage>(GetModuleHandleW(nullptr), DeploymentPrompts{});
  ASSERT_TRUE(m_page->Create(m_frame.m_hWnd));
  ::SetWindowPos(m_page->GetHwnd(), nullptr, 0, 0, 720, 480, SWP_NOZORDER);
  ASSERT_TRUE(PumpUntil([&] { return m_page->IsLoaded(); }));
  const int esxWidth = static_cast<int>(::SendMessageW(m_page->ListWindow(kTabEsx), LVM_GETCOLUMNWIDTH, 0, 0));
  EXPECT_NEAR(esxWidth, 300, 2) << esxPercent;
  EXPECT_NEAR(static_cast<int>(::SendMessageW(m_page->RulesWindow(), LVM_GETCOLUMNWIDTH, 2, 0)), 40, 2);
}

TEST_F(DeploymentPageTest, VCenterRemovalPolicyCheckStartPauseAndAnErrorsDetails) {
  HWND page = m_page->GetHwnd();
  auto command = [&](int id) {
    ::SendMessageW(page, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED), 0);
    ASSERT_TRUE(PumpUntil([&] { return Settled() && !m_page->CallsOut() && !m_page->RefreshRunning() && Settled(); }));
  };
  auto text = [&](int id) {
    wchar_t buffer[256]{};
    ::GetWindowTextW(::GetDlgItem(page, id), buffer, 255);
    return std::wstring(buffer);
  };
  const auto calls = [&](CallId id) { return m_model.CallCount(static_cast<std::int32_t>(id)); };

  // Removing the VPX agent: declined, nothing is sent; then confirmed.
  Select(kTabVCenters, {0});
  m_answers = {false};
  command(1005);
  EXPECT_EQ(calls(CallId::VpxAgentCreateUninstallTask), 0u);
  command(1005);
  EXPECT_EQ(m_questions.back(),
            L"Remove the agent from the selected servers?\r\nThe driver and its rules go with the agent.");
  ASSERT_EQ(calls(CallId::VpxAgentCreateUninstallTask), 1u);
  EXPECT_EQ(m_headings, std::vector<unsigned>{1417});  // the removal's heading
  const auto removal = std::get<0>(m_model.LastRequest<CallId::VpxAgentCreateUninstallTask>());
  EXPECT_EQ(removal.creds_a.host, L"vc1.lab");
  EXPECT_EQ(removal.creds_a.user, L"root");
  EXPECT_EQ(removal.creds_b.user, L"admin");
  EXPECT_EQ(removal.text, L"443");
  EXPECT_EQ(ItemText(kTabVCenters, 0, 1), L"Deploying agent");  // a task runs

  // A refused installation: its box, the row's error link and its details.
  auto state = m_deploy.State();
  state.vcenters.pop_back();  // vc2.lab is gone from the daemon
  m_deploy.SetState(state);
  Select(kTabVCenters, {1});
  command(1004);
  ASSERT_EQ(m_messages.size(), 1u);
  EXPECT_EQ(m_messages.back(), L"Kelvo management console: The agent could not be installed.\r\n\r\nunknown vCenter server")
      << m_messages.back();
  EXPECT_TRUE(::IsWindowVisible(::GetDlgItem(page, 1438)));
  EXPECT_FALSE(::IsWindowVisible(::GetDlgItem(page, 1436)));
  EXPECT_EQ(text(1438), L"unknown vCenter server");
  command(1438);
  EXPECT_EQ(m_messages.back(), L"Agent error: unknown vCenter server");
  Select(kTabVCenters, {0, 1});  // two rows: no link
  EXPECT_FALSE(::IsWindowVisible(::GetDlgItem(page, 1438)));

  // On the ESX tab: esx2's agent works, so its policies can be checked and it can be paused.
  ASSERT_TRUE(m_page->Tabs().SelectTab(kTabEsx));
  Select(kTabEsx, {0});  // esx1: no agent
  EXPECT_FALSE(::IsWindowEnabled(::GetDlgItem(page, 1194)));
  EXPECT_FALSE(::IsWindowVisible(::GetDlgItem(page, 1354)));
  Select(kTabEsx, {1});
  EXPECT_TRUE(::IsWindowEnabled(::GetDlgItem(page, 1194)));
  command(1194);
  EXPECT_EQ(m_questions.back(), L"Check the policies on esx2.lab?");
  EXPECT_EQ(std::get<0>(m_model.LastRequest<CallId::ApplyPolicies>()), L"esx2.lab");
  ASSERT_TRUE(::IsWindowVisible(::GetDlgItem(page, 1354)));
  EXPECT_EQ(text(1354), L"Pause agent");
  command(1354);
  EXPECT_EQ(m_model.LastRequest<CallId::StartWork>(), std::make_tuple(std::wstring(L"esx2.lab"), false));
  EXPECT_EQ(m_page->Core().GetTargetByName(kTabEsx, L"esx2.lab").status, 3);  // read again: paused
  EXPECT_EQ(text(1354), L"Start agent");
  command(1354);
  EXPECT_EQ(m_model.LastRequest<CallId::StartWork>(), std::make_tuple(std::wstring(L"esx2.lab"), true));
  EXPECT_EQ(m_page->Core().GetTargetByName(kTabEsx, L"esx2.lab").status, 1);

  // Stand-alone hosts are named in one question; declining it leaves them alone.
  Select(kTabEsx, {0, 2});
  m_answers = {true, false};
  m_page->OnDeployEsx(false);
  Answered();
  EXPECT_EQ(m_questions.back(), L"Stand-alone hosts are deployed to with their own credentials, asked for each host. "
                                L"Go on? | Hosts: solo.lab");
  EXPECT_TRUE(m_hostsAsked.empty() || m_hostsAsked.back() != L"solo.lab");
  EXPECT_EQ(m_page->Core().GetTargetByName(kTabEsx, L"solo.lab").status, 0);
  EXPECT_EQ(m_page->Core().GetTargetByName(kTabEsx, L"esx1.lab").status, 5);
}

// The rule dialog on its own (modeless, driven through its controls): a field
// error while typing, a rule for two servers of which one refuses and a second
// OK that goes only to that one, and a change whose addition is refused.
TEST_F(DeploymentPageTest, TheRuleDialogChecksWhatIsTypedAndSendsTheRule) {
  std::vector<std::wstring> fieldErrors, failures;
  VpxRuleDlgBoxes boxes;
  boxes.fieldError = [&](HWND, const std::wstring& text) { fieldErrors.push_back(text); };
  boxes.failure = [&](HWND, const std::wstring& text, const std::wstring& details) {
    failures.push_back(text + L" | " + details);
  };
  auto type = [](HWND dialog, int id, const wchar_t* text) {
    ::SetWindowTextW(::GetDlgItem(dialog, id), text);
    platform::ui::testing::Pump();
  };
  auto okEnabled = [](HWND dialog) { return ::IsWindowEnabled(::GetDlgItem(dialog, IDOK)) != FALSE; };
  // OK, and its answer applied (the calls run on the dialog's worker).
  const CVpxDrvRuleDlg* open = nullptr;
  auto press = [&open](HWND dialog) {
    ::SendMessageW(dialog, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), 0);
    platform::ui::testing::Pump();
    ASSERT_TRUE(PumpUntil([&] { return open == nullptr || !open->CallsOut(); }));
  };
  const auto added = [&] {
    std::vector<std::wstring> servers;
    for (const auto& call : m_model.CallLog())
      if (call.callId == static_cast<std::int32_t>(CallId::VpxAgentDrvAddRule))
        servers.push_back(std::get<0>(call.Request<CallId::VpxAgentDrvAddRule>()));
    return servers;
  };

  CVpxDrvRuleDlg adding(GetModuleHandleW(nullptr), {L"vc1.lab:443", L"vc9.lab:443"}, boxes);
  open = &adding;
  HWND dialog = adding.Create(m_frame.m_hWnd);
  ASSERT_NE(dialog, nullptr);
  ::ShowWindow(dialog, SW_SHOW);
  EXPECT_FALSE(okEnabled(dialog));  // no address yet
  type(dialog, 1407, L"10.1.2");
  EXPECT_FALSE(okEnabled(dialog));
  type(dialog, 1407, L"10.1.2.0/255.255.255.0");
  EXPECT_TRUE(okEnabled(dialog));
  type(dialog, 1030, L"70000");
  ASSERT_EQ(fieldErrors.size(), 1u);
  EXPECT_EQ(fieldErrors[0], L"Please enter an integer between 0 and 65535.");
  type(dialog, 1030, L"443");
  // ICMP hides the ports; TCP shows them again.
  HWND combo = ::GetDlgItem(dialog, 1027);
  auto choose = [&](const wchar_t* name) {
    ::SendMessageW(combo, CB_SELECTSTRING, static_cast<WPARAM>(-1), reinterpret_cast<LPARAM>(name));
    ::SendMessageW(dialog, WM_COMMAND, MAKEWPARAM(1027, CBN_SELCHANGE), reinterpret_cast<LPARAM>(combo));
    platform::ui::testing::Pump();
  };
  choose(L"ICMP");
  EXPECT_FALSE(::IsWindowVisible(::GetDlgItem(dialog, 1026)));
  EXPECT_FALSE(::IsWindowVisible(::GetDlgItem(dialog, 1030)));
  choose(L"TCP");
  EXPECT_TRUE(::IsWindowVisible(::GetDlgItem(dialog, 1030)));
  type(dialog, 1030, L"443");
  EXPECT_EQ(fieldErrors.size(), 1u);
  press(dialog);  // vc9 is unknown to the daemon
  ASSERT_EQ(failures.size(), 1u);
  EXPECT_EQ(failures[0], L"An access rule could not be added. | vc9.lab:443: unknown vCenter server\r\n");
  EXPECT_EQ(added(), (std::vector<std::wstring>{L"vc1.lab:443", L"vc9.lab:443"}));
  auto state = m_deploy.State();
  CDeployModel::SVCenter vc9;
  vc9.name = L"vc9.lab";
  state.vcenters.push_back(vc9);
  m_deploy.SetState(state);
  press(dialog);  // only vc9 is asked again
  EXPECT_EQ(added(), (std::vector<std::wstring>{L"vc1.lab:443", L"vc9.lab:443", L"vc9.lab:443"}));
  EXPECT_EQ(failures.size(), 1u);
  const auto sent = adding.GetRule();
  EXPECT_EQ(sent.source_address, L"10.1.2.0");
  EXPECT_EQ(sent.source_mask, L"255.255.255.0");
  EXPECT_EQ(sent.target_port, L"443");
  EXPECT_EQ(sent.protocol, 6);
  EXPECT_EQ(m_deploy.State().vcenters[0].rules.back(), sent);
  if (::IsWindow(dialog)) ::DestroyWindow(dialog);

  // A change whose addition is refused: the old rule is put back, both told.
  state = m_deploy.State();
  const rarod::vpx_drv_net_rule_t old = state.vcenters[0].rules.front();
  state.refuseRuleAdds = 1;
  m_deploy.SetState(state);
  CVpxDrvRuleDlg changing(GetModuleHandleW(nullptr), old, L"vc1.lab:443", boxes);
  open = &changing;
  dialog = changing.Create(m_frame.m_hWnd);
  ASSERT_NE(dialog, nullptr);
  ::ShowWindow(dialog, SW_SHOW);
  wchar_t shown[64]{};
  ::GetWindowTextW(::GetDlgItem(dialog, 1407), shown, 63);
  EXPECT_STREQ(shown, L"10.0.0.0/255.0.0.0");
  EXPECT_FALSE(okEnabled(dialog));  // nothing changed yet
  type(dialog, 1030, L"8443");
  EXPECT_TRUE(okEnabled(dialog));
  press(dialog);
  ASSERT_EQ(failures.size(), 2u);
  EXPECT_EQ(failures[1], L"An access rule could not be added. | The new rule was refused: rule refused\r\nThe old rule "
                         L"was put back.");
  const auto kept = m_deploy.State().vcenters[0].rules;
  EXPECT_EQ(std::count(kept.begin(), kept.end(), old), 1);
  EXPECT_FALSE(changing.OldRuleLost());
  press(dialog);  // now taken
  EXPECT_EQ(failures.size(), 2u);
  EXPECT_EQ(changing.GetRule().target_port, L"8443");
  EXPECT_EQ(m_deploy.State().vcenters[0].rules.back().target_port, L"8443");
  const auto after = m_deploy.State().vcenters[0].rules;
  EXPECT_EQ(std::count(after.begin(), after.end(), old), 0);
  if (::IsWindow(dialog)) ::DestroyWindow(dialog);
}

// The rule dialog's OK returns while its call is held, an addition's and a
// change's alike: the dialog stays as it was, a second OK sends nothing, and
// the outcome (the refusal's box, or the dialog's end) follows the answer.
TEST_F(DeploymentPageTest, TheRuleDialogsOkReturnsWhileItsCallIsHeld) {
  std::vector<std::wstring> failures;
  VpxRuleDlgBoxes boxes;
  boxes.fieldError = [](HWND, const std::wstring&) {};
  boxes.failure = [&](HWND, const std::wstring& text, const std::wstring&) { failures.push_back(text); };
  const auto calls = [&](CallId id) {
    std::size_t n = 0;
    for (const auto& call : m_model.CallLog())
      if (call.callId == static_cast<std::int32_t>(id)) ++n;
    return n;
  };
  const rarod::vpx_drv_net_rule_t old = m_deploy.State().vcenters[0].rules.front();
  struct SCase {
    const char* name;
    CallId call;
    bool change;
    bool refused;  // the daemon refuses the addition: a box, the dialog stays
  };
  const SCase cases[] = {
      {"a new rule", CallId::VpxAgentDrvAddRule, false, false},
      {"a new rule refused", CallId::VpxAgentDrvAddRule, false, true},
      {"a change", CallId::VpxAgentDrvRemoveRule, true, false},
  };
  for (const SCase& c : cases) {
    SCOPED_TRACE(c.name);
    failures.clear();
    auto state = m_deploy.State();
    state.refuseRuleAdds = c.refused ? 1 : 0;
    m_deploy.SetState(state);
    std::unique_ptr<CVpxDrvRuleDlg> made =
        c.change ? std::make_unique<CVpxDrvRuleDlg>(GetModuleHandleW(nullptr), old, L"vc1.lab:443", boxes)
                 : std::make_unique<CVpxDrvRuleDlg>(GetModuleHandleW(nullptr), std::vector<std::wstring>{L"vc1.lab:443"},
                                                    boxes);
    HWND dialog = made->Create(m_frame.m_hWnd);
    ASSERT_NE(dialog, nullptr);
    ::ShowWindow(dialog, SW_SHOW);
    ::SetWindowTextW(::GetDlgItem(dialog, 1407), c.change ? L"10.9.0.0/255.255.0.0" : L"10.7.0.0/255.255.0.0");
    platform::ui::testing::Pump();
    const std::size_t before = calls(c.call);
    const auto run = rarod_standin::RunWhileHeld(
        m_model, c.call, [&] { ::SendMessageW(dialog, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), 0); },
        [&] {
          for (int i = 0; i < 5; ++i) platform::ui::testing::Pump();
          EXPECT_TRUE(made->CallsOut());
          EXPECT_TRUE(::IsWindowVisible(dialog));
          EXPECT_TRUE(failures.empty());
          ::SendMessageW(dialog, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), 0);  // ignored while out
        });
    EXPECT_TRUE(run.held);
    EXPECT_LT(run.took, rarod_standin::kReturnBound);
    ASSERT_TRUE(PumpUntil([&] { return !made->CallsOut(); }));
    EXPECT_EQ(calls(c.call), before + 1);
    EXPECT_EQ(failures.size(), c.refused ? 1u : 0u);
    if (::IsWindow(dialog)) ::DestroyWindow(dialog);
  }
}

TEST_F(DeploymentPageTest, OnTheBackupServerNothingIsDeployedWhileTheListsStillLoad) {
  // A page made while the daemon says it is the backup server.
  ::DestroyWindow(m_page->GetHwnd());
  m_page.reset();
  m_model.SetResult<CallId::GetProxyRole>({rarod::host_role_t::BackupServer});
  DeploymentPrompts prompts;
  prompts.hostCredentials = [](const std::wstring& host) {
    return std::optional(rarod::creds_t(host, L"root", rarod::Password(L"pw2")));
  };
  m_page = std::make_unique<CDeploymentPage>(GetModuleHandleW(nullptr), prompts);
  ASSERT_TRUE(m_page->Create(m_frame.m_hWnd));
  ASSERT_TRUE(PumpUntil([&] { return m_page->IsLoaded(); }));
  EXPECT_FALSE(m_page->IsMaster());
  EXPECT_EQ(::SendMessageW(m_page->ListWindow(kTabVCenters), LVM_GETITEMCOUNT, 0, 0), 2);
  const std::pair<int, std::vector<int>> cases[] = {
      {kTabEsx, {1001, 1002, 1194}}, {kTabVCenters, {1004, 1005}}, {kTabWebClients, {1409, 1410}}};
  for (const auto& [tab, commands] : cases) {
    ASSERT_TRUE(m_page->Tabs().SelectTab(tab));
    Select(tab, {0});
    ASSERT_TRUE(PumpUntil([&] { return Settled(); }));
    for (int id : commands) EXPECT_FALSE(::IsWindowEnabled(::GetDlgItem(m_page->GetHwnd(), id))) << id;
  }
  // Not even when asked directly.
  ASSERT_TRUE(m_page->Tabs().SelectTab(kTabEsx));
  Select(kTabEsx, {0});
  m_page->OnDeployEsx(false);
  ::SendMessageW(m_page->GetHwnd(), WM_COMMAND, MAKEWPARAM(1410, BN_CLICKED), 0);
  EXPECT_EQ(m_model.CallCount(static_cast<std::int32_t>(CallId::DeployEsxAgent)), 0u);
  EXPECT_EQ(m_model.CallCount(static_cast<std::int32_t>(CallId::WebClientAgentCreateUninstallTask)), 0u);
}

TEST_F(DeploymentPageTest, AnAnnouncedChangeReadsTheListsAgain) {
  auto state = m_deploy.State();
  state.vcenters[1].status = 3;  // vc2 got its agent elsewhere
  state.webClients.push_back({L"web2.lab", 9443, 1, L""});
  m_deploy.SetState(state);
  EXPECT_FALSE(m_page->Receive({5, L""}));  // not a code the page knows
  EXPECT_TRUE(m_page->Receive({0, L""}));
  ASSERT_TRUE(PumpUntil([&] {
    return !m_page->RefreshRunning() && m_page->Core().RowsOf(kTabWebClients).size() == 2 && Settled();
  }));
  EXPECT_EQ(ItemText(kTabVCenters, 1, 1), L"Agent working");
  EXPECT_EQ(ItemText(kTabWebClients, 1, 0), L"web2.lab");
}

TEST_F(DeploymentPageTest, TheRulesListIsReadAgainAfterTheDialogEvenWhenItWasLeftWithoutOk) {
  HWND vcenters = m_page->ListWindow(kTabVCenters);
  LVITEMW focus{};
  focus.stateMask = LVIS_SELECTED | LVIS_FOCUSED;
  focus.state = LVIS_SELECTED | LVIS_FOCUSED;
  ::SendMessageW(vcenters, LVM_SETITEMSTATE, 0, reinterpret_cast<LPARAM>(&focus));
  ASSERT_TRUE(PumpUntil([&] { return m_page->FocusedVCenter() == L"vc1.lab" && Settled(); }));
  Answered();
  HWND rules = m_page->RulesWindow();
  ASSERT_EQ(::SendMessageW(rules, LVM_GETITEMCOUNT, 0, 0), 2);
  // The dialog got the rule to vc1 before a second server refused, then was cancelled.
  m_ruleDialog = [](const std::optional<rarod::vpx_drv_net_rule_t>&, const std::vector<std::wstring>& targets) {
    rarod::vpx_drv_net_rule_t rule;
    rule.source_address = L"10.9.9.9";
    rule.protocol = 1;
    admin_test::OwnCall([&] { cmidVpxAgentDrvAddRule(targets.front(), rule); });  // on the dialog's worker
    return std::optional<rarod::vpx_drv_net_rule_t>();
  };
  ::SendMessageW(m_page->GetHwnd(), WM_COMMAND, MAKEWPARAM(1399, BN_CLICKED), 0);
  Answered();
  EXPECT_EQ(m_ruleTargets, std::vector<std::wstring>{L"vc1.lab:443"});  // the selected vCenter's key
  EXPECT_EQ(::SendMessageW(rules, LVM_GETITEMCOUNT, 0, 0), 3);
  const auto rows = ListRows(rules);
  EXPECT_TRUE(std::any_of(rows.begin(), rows.end(), [](const auto& row) { return row[0].rfind(L"10.9.9.9", 0) == 0; }))
      << "the rule the dialog added is listed";
}

TEST_F(DeploymentPageTest, TheDriverGoesWithTheVpxAgentAsChosen) {
  // vc1's agent runs without its driver: the driver is proposed off, and may be chosen.
  auto state = m_deploy.State();
  state.vcenters[0].driverStatus = 0;
  m_deploy.SetState(state);
  m_page->OnRefresh(1392);
  ASSERT_TRUE(PumpUntil([&] { return !m_page->RefreshRunning() && Settled(); }));
  Select(kTabVCenters, {0});
  m_driverChoice = true;
  ::SendMessageW(m_page->GetHwnd(), WM_COMMAND, MAKEWPARAM(1004, BN_CLICKED), 0);
  Answered();
  EXPECT_EQ(m_driverOffers, (std::vector<std::pair<bool, bool>>{{false, false}}));
  const auto settings = std::get<0>(m_model.LastRequest<CallId::VpxAgentCreateInstallTask>());
  EXPECT_EQ(settings.features, 3);  // the agent and the driver
  EXPECT_EQ(settings.creds_a, rarod::creds_t(L"vc1.lab", L"root", rarod::Password(L"pw2")));
}

// The commands that call the daemon leave the call to the page's worker: each
// returns while the daemon holds its call, the page as it was until the
// answer, which is applied once the call is let go.
TEST_F(DeploymentPageTest, EachCommandReturnsWhileItsCallIsHeld) {
  HWND page = m_page->GetHwnd();
  HWND rules = m_page->RulesWindow();
  const auto text = [&](int id) {
    wchar_t line[128]{};
    ::GetWindowTextW(::GetDlgItem(page, id), line, 127);
    return std::wstring(line);
  };
  const auto selectRule = [&](int row) {
    LVITEMW one{};
    one.stateMask = LVIS_SELECTED;
    one.state = LVIS_SELECTED;
    ::SendMessageW(rules, LVM_SETITEMSTATE, row, reinterpret_cast<LPARAM>(&one));
  };
  struct SCase {
    const char* name;
    CallId call;
    std::function<void()> prepare;
    int command;
    std::function<void()> asBefore, applied;
  };
  std::shared_ptr<ob_test::CCaptureLog> captured;
  const SCase cases[] = {
      {"reload the rules", CallId::VpxAgentDrvEnumRules, [] {}, 1405,
       [&] { EXPECT_EQ(::SendMessageW(rules, LVM_GETITEMCOUNT, 0, 0), 0); },  // emptied at once
       [&] { EXPECT_EQ(::SendMessageW(rules, LVM_GETITEMCOUNT, 0, 0), 2); }},
      {"remove a rule", CallId::VpxAgentDrvRemoveRule, [&] { selectRule(0); }, 1401,
       [&] { EXPECT_EQ(::SendMessageW(rules, LVM_GETITEMCOUNT, 0, 0), 2); },
       [&] {
         EXPECT_EQ(::SendMessageW(rules, LVM_GETITEMCOUNT, 0, 0), 1);
         EXPECT_TRUE(m_deploy.State().vcenters[0].rules.empty());
       }},
      {"check policies", CallId::ApplyPolicies,
       [&] {
         ASSERT_TRUE(m_page->Tabs().SelectTab(kTabEsx));
         Select(kTabEsx, {1});
       },
       1194, [] {}, [&] { EXPECT_EQ(std::get<0>(m_model.LastRequest<CallId::ApplyPolicies>()), L"esx2.lab"); }},
      {"pause", CallId::StartWork, [&] { Select(kTabEsx, {1}); }, 1354,
       [&] { EXPECT_EQ(text(1354), L"Pause agent"); },
       [&] {
         ASSERT_TRUE(PumpUntil([&] { return Settled() && !m_page->RefreshRunning() && Settled(); }));
         EXPECT_EQ(m_page->Core().GetTargetByName(kTabEsx, L"esx2.lab").status, 3);  // read again: paused
       }},
      {"remove the web client agent", CallId::WebClientAgentCreateUninstallTask,
       [&] {
         ASSERT_TRUE(m_page->Tabs().SelectTab(kTabWebClients));
         Select(kTabWebClients, {0});
         captured = ob_test::CCaptureLog::Install();
       },
       1410, [&] { EXPECT_EQ(ItemText(kTabWebClients, 0, 1), L"Agent working"); },
       [&] {
         EXPECT_EQ(ItemText(kTabWebClients, 0, 1), L"Deploying agent");
         ob_log::SetLogWriter(nullptr);
         EXPECT_EQ(captured->Containing("client to"),
                   std::vector<std::string>{"Undeploing client to 'web1.lab' server."});
       }},
      {"remove the VPX agent", CallId::VpxAgentCreateUninstallTask,
       [&] {
         ASSERT_TRUE(m_page->Tabs().SelectTab(kTabVCenters));
         Select(kTabVCenters, {0});
       },
       1005,
       [&] { EXPECT_EQ(m_page->Core().GetTargetByName(kTabVCenters, L"vc1.lab").status, 3); },
       [&] { EXPECT_EQ(ItemText(kTabVCenters, 0, 1), L"Deploying agent"); }},
      // vc2 (system 2): the appliance's check, then the task, each on the worker.
      {"install the VPX agent, the appliance checked", CallId::CheckVMOnVCSA,
       [&] { Select(kTabVCenters, {1}); },
       1004, [&] { EXPECT_EQ(ItemText(kTabVCenters, 1, 1), L"No agent"); },
       [&] { EXPECT_EQ(ItemText(kTabVCenters, 1, 1), L"Deploying agent"); }},
      {"deploy the host agent", CallId::DeployEsxAgent,
       [&] {
         ASSERT_TRUE(m_page->Tabs().SelectTab(kTabEsx));
         Select(kTabEsx, {0});  // esx1, under vc1
       },
       1001, [&] { EXPECT_EQ(m_page->Core().GetTargetByName(kTabEsx, L"esx1.lab").status, 0); },
       [&] { EXPECT_EQ(ItemText(kTabEsx, 0, 1), L"Deploying agent"); }},
  };
  for (const SCase& c : cases) {
    SCOPED_TRACE(c.name);
    c.prepare();
    const auto run = rarod_standin::RunWhileHeld(
        m_model, c.call, [&] { ::SendMessageW(page, WM_COMMAND, MAKEWPARAM(c.command, BN_CLICKED), 0); },
        [&] {
          for (int i = 0; i < 5; ++i) platform::ui::testing::Pump();
          EXPECT_TRUE(m_page->CallsOut());
          c.asBefore();
        });
    EXPECT_TRUE(run.held);
    EXPECT_LT(run.took, rarod_standin::kReturnBound);
    Answered();
    c.applied();
  }
}

// A page closed while its call is held: the close returns within the bound and
// the answer is applied nowhere.
TEST_F(DeploymentPageTest, APageClosedDuringAHeldCallEndsWithinTheBound) {
  std::chrono::steady_clock::duration took{};
  const auto run = rarod_standin::RunWhileHeld(
      m_model, CallId::VpxAgentDrvEnumRules,
      [&] { ::SendMessageW(m_page->GetHwnd(), WM_COMMAND, MAKEWPARAM(1405, BN_CLICKED), 0); },
      [&] {
        const auto start = std::chrono::steady_clock::now();
        ::DestroyWindow(m_page->GetHwnd());
        took = std::chrono::steady_clock::now() - start;
      });
  EXPECT_TRUE(run.held);
  EXPECT_LT(took, std::chrono::milliseconds(console::CPageCalls::kCloseBoundMs + 500));
  EXPECT_FALSE(m_page->CallsOut());
  for (int i = 0; i < 5; ++i) platform::ui::testing::Pump();
}

}  // namespace
