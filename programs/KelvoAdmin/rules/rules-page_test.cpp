// The access rules page on the headless window layer against the daemon
// stand-in through the real client library: the first load (gathered on the
// loader, applied on the window thread), a host's own and inherited rules, the
// literal search with "\E(", a rule whose user is not a choice changed through
// the dialog (user and masks kept), disabling, enabling and deleting, rules
// added through the wizard by hand and from a template, both exports and a
// failed one shown; the stand-in's ordered log against a table.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <thread>

#include "cmid/cmid.h"
#include "commonlib/registry.h"
#include "commonlib/testing/test-machine.h"
#include "platform/ui/testing/golden.h"
#include "platform/ui/testing/pump.h"
#include "rules-page.h"
#include "ui-console/column-layout.h"
#include "testing/dialog-driver.h"
#include "tools/rarod-standin/standin-access.h"
#include "tools/rarod-standin/standin-console.h"
#include "tools/rarod-standin/standin-infra.h"
#include "tools/rarod-standin/standin-scenario.h"
#include "tools/rarod-standin/standin-server.h"
#include "tools/rarod-standin/standin-settings.h"
#include "tools/rarod-standin/standin-users.h"
#include "tools/rarod-standin/testing/held-call.h"
#include "programs/KelvoAdmin/rules/testing/sample-rule.h"

namespace kelvo_rules {
namespace {

const auto* const kMachine = ob_test::InstallTestMachine("kelvoadmin_access_rules_page_tests");

using platform::ui::testing::Pump;
using platform::ui::testing::PumpUntil;
using rarod::CallId;
using rarod_standin::Call;
using users_test::CDialogDriver;

bool g_loaded = false;

std::vector<std::pair<WPARAM, LPARAM>>* g_shown = nullptr;

LRESULT CALLBACK HostProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  if (msg == console::kPageLoadedMessage) {
    g_loaded = true;
    return 0;
  }
  if (msg == WM_USER + 1 && g_shown) {
    g_shown->emplace_back(wp, lp);
    return 0;
  }
  return DefWindowProcW(hwnd, msg, wp, lp);
}

std::wstring Ui(unsigned id) { return console::LoadUiText(nullptr, id); }

using admin_test::Rule;

const wchar_t kTemplates[] =
    L"<?xml version=\"1.0\"?><templates>"
    L"<template name=\"Web\" descr=\"The web servers\" shortname=\"web\" allow_anonymous=\"true\">"
    L"<rule name=\"https\" descr=\"HTTPS\" src=\"*\" smsk=\"255.255.255.255\" sport=\"0\" tmsk=\"255.255.255.255\" "
    L"tport=\"443\" proto=\"6\" en=\"1\" disable_proxy=\"false\"/></template></templates>";

class RulesPageTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    WNDCLASSW host{};
    host.lpfnWndProc = &HostProc;
    host.lpszClassName = L"RulesPageTestHost";
    RegisterClassW(&host);
  }
  void SetUp() override {
    settings.Install(model);
    console.Install(model);
    users.Install(model);
    auto u = users.State();
    u.ruleTemplates = kTemplates;
    users.SetState(u);
    infra.Install(model);
    access.Install(model, &infra);
    rarod::user_info_t alice;
    alice.name = L"alice@KELVO.TEST";
    alice.text_b = L"Alice";
    settings.AddPrincipal(alice);
    auto world = infra.State();
    world.networkingMode = 2;
    world.targets = {
        rarod::target_t(L"ESX1", rarod::TARGET_ESXI, L"VMware ESXi 7", L"Rack one", L"VC1", 2, 443, L"", 0),
        rarod::target_t(L"VC1", rarod::TARGET_VCENTER, L"VMware vCenter", L"", L"", 0, 443, L"", 0),
        rarod::target_t(L"WEB", rarod::TARGET_CUSTOM, L"", L"Rack \\E( two", L"", 0, 0, L"", 0)};
    infra.SetState(world);
    rarod::rule_t lan = Rule(L"ESX1", L"gone@KELVO.TEST", L"The lab");
    lan.source = L"10.0.0.0";
    lan.source_mask = 0x00FFFFFF;
    lan.target_mask = 0x0000FFFF;
    lanId = access.AddRule(lan);
    access.AddRule(Rule(L"VC1", L"alice@KELVO.TEST", L"vc one"));
    access.AddRule(Rule(L"VC1", L"alice@KELVO.TEST", L"vc two"));
    access.AddRule(Rule(L"VC1", L"*", L"vc any"));
    std::wstring hostName = L"127.0.0.1", port = std::to_wstring(server.Port());
    cmidConnectToRarod(hostName, port, 30);

    m_host = CreateWindowExW(WS_EX_CONTROLPARENT, L"RulesPageTestHost", L"host", WS_POPUP | WS_VISIBLE, 0, 0, 900,
                             640, nullptr, nullptr, nullptr, nullptr);
    g_shown = &shownPages;
    MakePage();
    ASSERT_TRUE(PumpUntil([] { return g_loaded; }));
    ASSERT_TRUE(PumpUntil([this] { return !page->TargetRows().empty(); }));
    ::SendMessageW(page->GetHwnd(), WM_USER + 2, 0, 0);  // the host shows the page
    Pump();
    Answered();  // the quick start's question
    m_from = model.LoggedCallCount();
  }
  void MakePage() {
    if (page && page->GetHwnd()) ::DestroyWindow(page->GetHwnd());
    page.reset();
    SRulesPageSeams seams;
    seams.sendToPage = [this](int page, int type, const std::wstring& text) { sent.push_back({page, type, text}); };
    seams.chooseExportFile = [this](HWND) -> std::optional<std::tuple<std::wstring, bool, unsigned>> {
      return std::tuple{exportPath, false, 2u};
    };
    seams.hostHasAddress = [](const std::wstring&, const std::wstring&) { return true; };
    seams.reconnect = [this](HWND, const std::exception&) { return ++reconnects, reconnectAnswer; };
    seams.quickStart = [this](HWND) {
      ++quickStarts;
      return quickStartCompleted;
    };
    seams.credentials = [this](HWND) -> std::optional<console::SObtainedCreds> {
      credentialThreads.push_back(std::this_thread::get_id());
      if (declineCredentials) return std::nullopt;
      const auto world = infra.State();
      return console::SObtainedCreds{rarod::creds_t(world.host, world.user, rarod::Password(world.password)), {}};
    };
    page = std::make_unique<CRulesPage>(nullptr, std::move(seams));
    if (pageSettings) page->SetSettings(pageSettings.get());
    g_loaded = false;
    ASSERT_TRUE(page->Create(m_host));
    ::MoveWindow(page->GetHwnd(), 0, 0, 900, 640, TRUE);
    ::ShowWindow(page->GetHwnd(), SW_SHOW);
  }
  void TearDown() override {
    g_shown = nullptr;
    if (page && page->GetHwnd()) ::DestroyWindow(page->GetHwnd());
    page.reset();
    if (m_host) DestroyWindow(m_host);
  }
  // The page's daemon calls answer on its worker: pumps until every answer is applied.
  void Answered() { ASSERT_TRUE(PumpUntil([this] { return !page->CallsOut(); })); }
  std::vector<std::int32_t> CallsSince() const {
    std::vector<std::int32_t> ids;
    for (const auto& call : LoggedSince()) ids.push_back(call.callId);
    return ids;
  }
  // The calls logged since the set-up, whole; without those of `without` when one is named
  // (the rules the page reads again as it likes).
  std::vector<rarod_standin::CLoggedCall> LoggedSince(std::optional<CallId> without = std::nullopt) const {
    const auto log = model.CallLog();
    std::vector<rarod_standin::CLoggedCall> calls(log.begin() + static_cast<std::ptrdiff_t>(m_from), log.end());
    if (without) std::erase_if(calls, [&](const auto& c) { return c.callId == static_cast<std::int32_t>(*without); });
    return calls;
  }
  rarod::rule_t HeldRule(std::uint32_t id) const {
    for (const auto& r : access.State().rules)
      if (r.id == id) return r;
    return {};
  }
  void Golden(const char* name) {
    Pump();
    RedrawWindow(page->GetHwnd(), nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_ALLCHILDREN | RDW_UPDATENOW);
    EXPECT_TRUE(platform::ui::testing::WindowMatchesGolden(page->GetHwnd(), name)) << name;
  }

  struct Sent {
    int page, type;
    std::wstring text;
    bool operator==(const Sent&) const = default;
  };
  rarod_standin::CRarodModel model;
  rarod_standin::CSettingsModel settings;
  rarod_standin::CConsoleModel console;
  rarod_standin::CUsersModel users;
  rarod_standin::CInfraModel infra;
  rarod_standin::CAccessModel access;
  rarod_standin::CRarodStandin server{model};
  std::unique_ptr<ob_console::CCfgImpl> pageSettings;  // outlives the page
  std::unique_ptr<CRulesPage> page;
  std::vector<std::thread::id> credentialThreads;
  bool declineCredentials = false;
  std::vector<Sent> sent;
  std::wstring exportPath = (std::filesystem::temp_directory_path() / "rules-page-export.csv").wstring();
  std::uint32_t lanId = 0;
  int quickStarts = 0;
  int reconnects = 0;
  bool reconnectAnswer = true;
  bool quickStartCompleted = false;
  std::vector<std::pair<WPARAM, LPARAM>> shownPages;
  HWND m_host = nullptr;
  std::size_t m_from = 0;
};

TEST_F(RulesPageTest, ServersWithTheFocusedHostsOwnAndInheritedRulesAndTheLiteralSearch) {
  const auto targets = page->TargetRows();
  ASSERT_EQ(targets.size(), 3u);
  EXPECT_EQ(targets[0][0], L"ESX1");
  EXPECT_EQ(targets[0][2], L" ESXi 7");  // the vendor's name removed
  EXPECT_EQ(targets[0][3], L"2");
  EXPECT_EQ(targets[2][7], L"Rack \\E( two");
  EXPECT_EQ(page->CurrentServer(), L"ESX1");
  EXPECT_EQ(page->Text(1023), console::FormatUiText(Ui(181), std::wstring(L"ESX1")));
  const auto rules = page->RuleRows();
  ASSERT_EQ(rules.size(), 3u);  // its own, then the first vCenter rule of each user
  EXPECT_EQ(rules[0][0], L"The lab");
  EXPECT_EQ(rules[0][2], L"gone@KELVO.TEST");
  EXPECT_EQ(rules[0][3], L"10.0.0.0");
  EXPECT_EQ(rules[1][0], Ui(299));
  EXPECT_EQ(rules[1][2], L"Alice");
  EXPECT_EQ(rules[1][3], L"");
  EXPECT_EQ(rules[2][2], Ui(411));
  EXPECT_EQ(page->Text(1071), console::FormatUiText(Ui(2525), 1, 3));
  Golden("page-headless-loaded.png");

  page->OnTextChanged(L"\\E(");  // taken literally: only the annotation holding it
  ASSERT_EQ(page->TargetRows().size(), 1u);
  EXPECT_EQ(page->TargetRows()[0][0], L"WEB");
  EXPECT_EQ(page->CurrentServer(), L"WEB");
  page->OnTextChanged(L"esxi");
  ASSERT_EQ(page->TargetRows().size(), 1u);
  EXPECT_EQ(page->TargetRows()[0][0], L"ESX1");
  page->OnTextChanged(L"");
  EXPECT_EQ(page->TargetRows().size(), 3u);
  // The search works on what the page holds: no management call.
  const auto calls = CallsSince();
  EXPECT_EQ(std::count(calls.begin(), calls.end(), static_cast<std::int32_t>(CallId::EnumTargets)), 0);
}

TEST_F(RulesPageTest, ARuleWhoseUserIsNotAChoiceIsChangedWithItsUserAndMasksKept) {
  page->SelectRules({0});
  CDialogDriver driver;
  std::wstring shownUser;
  driver.Run({[&](HWND d) {
    shownUser = CDialogDriver::Text(d, 1053);
    CDialogDriver::Type(d, 1032, L"The lab, west");
    CDialogDriver::Click(d, IDOK);
  }});
  page->DoChangeRule();
  Answered();
  EXPECT_EQ(shownUser, L"gone@KELVO.TEST");
  const rarod::rule_t held = HeldRule(lanId);
  EXPECT_EQ(held.user, L"gone@KELVO.TEST");
  EXPECT_EQ(held.description, L"The lab, west");
  EXPECT_EQ(held.source_mask, 0x00FFFFFFu);
  EXPECT_EQ(held.target_mask, 0x0000FFFFu);
  EXPECT_EQ(page->RuleRows()[0][0], L"The lab, west");
  EXPECT_TRUE(driver.boxes.empty());
  EXPECT_EQ(CallsSince(), (std::vector<std::int32_t>{static_cast<std::int32_t>(CallId::EnumPrincipals),
                                                     static_cast<std::int32_t>(CallId::ChangeRule)}));
}

// After the rule dialog's OK the page goes back to the rule list with the
// changed row focused and selected, once the change is answered (taken or
// refused), wherever the keyboard was before.
TEST_F(RulesPageTest, AChangeAnsweredFocusesTheListWithTheChangedRowSelected) {
  struct SCase {
    const wchar_t* description;
    bool refused;
  };
  const auto cases = std::to_array<SCase>({{L"The lab, taken", false}, {L"The lab, refused", true}});
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(::testing::Message() << "case " << i);
    rarod_standin::CScenario scenario(model);
    if (cases[i].refused) scenario.Nth<CallId::ChangeRule>(1).Refuse(5, "access denied");
    page->SelectRules({0});  // the host's own rule; the others are inherited
    LVITEMW unfocused{};
    unfocused.stateMask = LVIS_FOCUSED;
    ::SendMessageW(page->RulesList(), LVM_SETITEMSTATE, 0, reinterpret_cast<LPARAM>(&unfocused));
    ::SetFocus(page->TargetsList());
    ASSERT_EQ(::GetFocus(), page->TargetsList());
    CDialogDriver driver;
    driver.Run({[&](HWND d) {
      CDialogDriver::Type(d, 1032, cases[i].description);
      CDialogDriver::Click(d, IDOK);
    }});
    page->DoChangeRule();
    Answered();
    EXPECT_TRUE(driver.Done());
    EXPECT_EQ(driver.boxes.size(), cases[i].refused ? 1u : 0u);
    EXPECT_EQ(page->RuleRows()[0][0], cases[i].refused ? cases[i - 1].description : cases[i].description);
    const HWND rules = page->RulesList();
    EXPECT_EQ(::GetFocus(), rules);
    EXPECT_EQ(::SendMessageW(rules, LVM_GETSELECTEDCOUNT, 0, 0), 1);
    EXPECT_EQ(::SendMessageW(rules, LVM_GETITEMSTATE, 0, LVIS_SELECTED | LVIS_FOCUSED),
              static_cast<LRESULT>(LVIS_SELECTED | LVIS_FOCUSED));
  }
}

TEST_F(RulesPageTest, DisableEnableAndDeleteExplicitRulesOnly) {
  page->SelectRules({0});
  EXPECT_TRUE(IsWindowEnabled(GetDlgItem(page->GetHwnd(), 1162)));
  page->EnableSelectedRules(false);
  Answered();
  EXPECT_FALSE(HeldRule(lanId).enabled);
  EXPECT_EQ(page->RuleRows()[0][1], Ui(417));
  EXPECT_TRUE(IsWindowVisible(GetDlgItem(page->GetHwnd(), 1161)));
  EXPECT_FALSE(IsWindowVisible(GetDlgItem(page->GetHwnd(), 1162)));
  page->EnableSelectedRules(true);
  Answered();
  EXPECT_TRUE(HeldRule(lanId).enabled);

  page->SelectRules({1});  // an inherited rule: nothing to delete
  EXPECT_FALSE(IsWindowEnabled(GetDlgItem(page->GetHwnd(), 1002)));
  CDialogDriver driver;
  page->DoDeleteRules();
  Answered();
  EXPECT_TRUE(driver.boxes.empty());
  page->SelectRules({0});
  driver.answers = {IDYES};
  page->DoDeleteRules();
  Answered();
  ASSERT_EQ(driver.boxes.size(), 1u);
  EXPECT_EQ(driver.boxes[0].text, Ui(204));
  EXPECT_EQ(HeldRule(lanId).id, 0u);
  EXPECT_EQ(page->RuleRows().size(), 2u);
  EXPECT_EQ(LoggedSince(),
            (std::vector<rarod_standin::CLoggedCall>{Call<CallId::EnableRule>(1, {lanId, false}),
                                                     Call<CallId::EnableRule>(1, {lanId, true}),
                                                     Call<CallId::DeleteRulesById>(1, {{lanId}})}));
}

// The rule commands call the daemon on the page's worker: while a disable is
// held at the daemon the row is as it was, the page takes input, and an enable
// clicked meanwhile goes out only after the disable's answer, which the page
// applies first; the calls are those of the commands one after the other.
TEST_F(RulesPageTest, AHeldRuleCallLeavesThePageAndACommandMeanwhileFollowsItsAnswer) {
  rarod_standin::CScenario scenario(model);
  scenario.Nth<CallId::EnableRule>(1).Hold("disable");
  page->SelectRules({0});
  ::SendMessageW(page->GetHwnd(), WM_COMMAND, MAKEWPARAM(1162, BN_CLICKED), 0);
  ASSERT_TRUE(scenario.WaitHeld("disable"));
  for (int i = 0; i < 5; ++i) Pump();
  EXPECT_TRUE(page->CallsOut());
  EXPECT_EQ(page->RuleRows()[0][1], Ui(416));  // nothing applied before the answer
  page->SelectRules({0});  // the page goes on with what it holds
  ::SendMessageW(page->GetHwnd(), WM_COMMAND, MAKEWPARAM(1161, BN_CLICKED), 0);
  for (int i = 0; i < 5; ++i) Pump();
  EXPECT_EQ(model.CallCount(static_cast<std::int32_t>(CallId::EnableRule)), 1u);
  scenario.Release("disable");
  Answered();
  EXPECT_TRUE(HeldRule(lanId).enabled);
  EXPECT_EQ(page->RuleRows()[0][1], Ui(416));
  EXPECT_EQ(::GetFocus(), GetDlgItem(page->GetHwnd(), 1162));  // the enable's focus, after both
  EXPECT_EQ(LoggedSince(),
            (std::vector<rarod_standin::CLoggedCall>{Call<CallId::EnableRule>(1, {lanId, false}),
                                                     Call<CallId::EnableRule>(1, {lanId, true})}));
}

// A page closed while its delete is held at the daemon: the close returns once
// the call answers, within the loader's bound, and nothing is applied after.
TEST_F(RulesPageTest, APageClosedDuringAHeldDeleteEndsWithinTheBound) {
  std::chrono::steady_clock::duration took{};
  {
    rarod_standin::CScenario scenario(model);
    scenario.Nth<CallId::DeleteRulesById>(1).Hold("delete");
    page->SelectRules({0});
    CDialogDriver driver;
    driver.answers = {IDYES};
    page->DoDeleteRules();
    ASSERT_TRUE(scenario.WaitHeld("delete"));
    std::thread release([&scenario] {
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
      scenario.Release("delete");
    });
    const auto start = std::chrono::steady_clock::now();
    ::DestroyWindow(page->GetHwnd());
    took = std::chrono::steady_clock::now() - start;
    release.join();
    for (int i = 0; i < 5; ++i) Pump();
    EXPECT_TRUE(driver.boxes.size() == 1u);  // the question only
  }
  EXPECT_LT(took, std::chrono::milliseconds(console::CPageCalls::kCloseBoundMs));
  EXPECT_FALSE(page->CallsOut());
  EXPECT_EQ(HeldRule(lanId).id, 0u);  // the call went through at the daemon
  page.reset();
}

// The wizard's rules go out on the page's worker: the command returns while
// the daemon holds the addition, the rows come with the answer.
TEST_F(RulesPageTest, RulesAddedThroughTheWizardReturnWhileTheAdditionIsHeld) {
  CDialogDriver driver;
  const auto nextTo = [](HWND sheet) { PropSheet_PressButton(sheet, PSBTN_NEXT); };
  const auto run = rarod_standin::RunWhileHeld(
      model, CallId::AddRule,
      [&] {
        driver.Run({[&](HWND sheet) {
                      HWND choice = PropSheet_GetCurrentPageHwnd(sheet);
                      for (HWND c = GetWindow(choice, GW_CHILD); c; c = GetWindow(c, GW_HWNDNEXT))
                        SendMessageW(c, WM_KEYDOWN, VK_DOWN, 0);
                      nextTo(sheet);
                    },
                    [&](HWND sheet) {
                      CDialogDriver::Type(PropSheet_GetCurrentPageHwnd(sheet), 1145, L"ssh in");
                      CDialogDriver::Type(PropSheet_GetCurrentPageHwnd(sheet), 1030, L"22");
                      nextTo(sheet);
                    },
                    [&](HWND sheet) { PropSheet_PressButton(sheet, PSBTN_FINISH); }});
        page->DoAddRules();  // the wizard opens with the principals' answer
        ASSERT_TRUE(PumpUntil([&] { return driver.Done(); }));
        Pump();
      },
      [&] {
        for (int i = 0; i < 5; ++i) Pump();
        EXPECT_TRUE(page->CallsOut());
        EXPECT_EQ(page->RuleRows().size(), 3u);
      });
  EXPECT_TRUE(run.held);
  EXPECT_LT(run.took, rarod_standin::kReturnBound);
  Answered();
  EXPECT_EQ(page->RuleRows().size(), 4u);
  EXPECT_TRUE(driver.boxes.empty());
}

TEST_F(RulesPageTest, RulesAddedThroughTheWizardByHandAndFromATemplate) {
  CDialogDriver driver;
  const auto nextTo = [](HWND sheet) { PropSheet_PressButton(sheet, PSBTN_NEXT); };
  driver.Run({[&](HWND sheet) {
                HWND choice = PropSheet_GetCurrentPageHwnd(sheet);
                for (HWND c = GetWindow(choice, GW_CHILD); c; c = GetWindow(c, GW_HWNDNEXT))
                  SendMessageW(c, WM_KEYDOWN, VK_DOWN, 0);  // the second choice: one rule by hand
                nextTo(sheet);
              },
              [&](HWND sheet) {
                CDialogDriver::Type(PropSheet_GetCurrentPageHwnd(sheet), 1145, L"ssh in");
                CDialogDriver::Type(PropSheet_GetCurrentPageHwnd(sheet), 1030, L"22");
                nextTo(sheet);
              },
              [&](HWND sheet) { PropSheet_PressButton(sheet, PSBTN_FINISH); }});
  page->DoAddRules();
  Answered();
  ASSERT_EQ(page->RuleRows().size(), 4u);
  EXPECT_TRUE(driver.boxes.empty());

  driver.Run({[&](HWND sheet) { nextTo(sheet); },
                 CDialogDriver::When([](HWND sheet) { return CDialogDriver::ListHasRows(sheet, 1368); },
                 [&](HWND sheet) {
                   HWND list = GetDlgItem(PropSheet_GetCurrentPageHwnd(sheet), 1368);
                   LVITEMW tick{};
                   tick.stateMask = LVIS_STATEIMAGEMASK;
                   tick.state = INDEXTOSTATEIMAGEMASK(2);
                   SendMessageW(list, LVM_SETITEMSTATE, 0, reinterpret_cast<LPARAM>(&tick));
                   nextTo(sheet);
                 }),
                 [&](HWND sheet) { nextTo(sheet); },
                 [&](HWND sheet) { PropSheet_PressButton(sheet, PSBTN_FINISH); }});
  page->DoAddRules();
  Answered();
  EXPECT_EQ(page->RuleRows().size(), 5u);
  Golden("page-headless-added.png");

  std::vector<rarod::rule_t> added;
  for (const auto& c : model.CallLog())
    if (c.callId == static_cast<std::int32_t>(CallId::AddRule)) added.push_back(std::get<0>(c.Request<CallId::AddRule>()));
  ASSERT_EQ(added.size(), 2u);
  EXPECT_EQ(added[0].name, L"ssh in");
  EXPECT_EQ(added[0].user, L"*");
  EXPECT_EQ(added[0].target, L"ESX1");
  EXPECT_EQ(added[0].target_port, 22u);
  EXPECT_EQ(added[0].flags, rarod::RULE_FORCED_SSL_PROXY);  // forced on a host: the proxy stays
  EXPECT_EQ(added[0].source_mask, 0xFFFFFFFFu);
  EXPECT_EQ(added[1].name, L"https");
  EXPECT_EQ(added[1].user, L"alice@KELVO.TEST");  // "Alice" is the first offered key with "#" allowed
  EXPECT_EQ(added[1].flags, rarod::RULE_DISABLE_PROXY);
}

TEST_F(RulesPageTest, BothListsExportedAndAFailedWriteShown) {
  page->DoExportTargets();
  std::ifstream in(std::filesystem::path(exportPath), std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  in.close();
  std::wstring text;
  for (std::size_t i = 2; i + 1 < bytes.size(); i += 2)
    text += static_cast<wchar_t>(static_cast<unsigned char>(bytes[i]) | (static_cast<unsigned char>(bytes[i + 1]) << 8));
  EXPECT_EQ(text, Ui(141) + L"," + Ui(137) + L"," + Ui(144) + L"," + Ui(154) + L"," + Ui(592) +
                      L"\r\nESX1,4,2,Rack one,443\r\nVC1,2,0,,443\r\nWEB,1,0,Rack \\E( two,0\r\n");

  page->DoExportRules();
  in.open(std::filesystem::path(exportPath), std::ios::binary);
  bytes.assign((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  in.close();
  text.clear();
  for (std::size_t i = 2; i + 1 < bytes.size(); i += 2)
    text += static_cast<wchar_t>(static_cast<unsigned char>(bytes[i]) | (static_cast<unsigned char>(bytes[i + 1]) << 8));
  const auto lines = std::count(text.begin(), text.end(), L'\n');
  EXPECT_EQ(lines, 2);  // the title and the host's own rule; inherited rules are not written
  EXPECT_NE(text.find(L"The lab,gone@KELVO.TEST,10.0.0.0,255.255.255.0,ESX1,255.255.0.0,6,0,443,1,0"), std::wstring::npos)
      << text;
  std::filesystem::remove(exportPath);

  exportPath = L"/nonexistent-folder/rules.csv";
  CDialogDriver driver;  // one driver at a time: each hooks the thread
  page->DoExportRules();
  ASSERT_EQ(driver.boxes.size(), 1u);
  EXPECT_EQ(driver.boxes[0].text.rfind(Ui(263), 0), 0u);
}

// The server list's marker columns come from the page's marker cache (a host's
// level id and category colours; nothing for a server that carries no marker),
// each row shows its type's image; the rule list's rows show the rule image
// (inherited rules their own), the state image follows enabling, and the two
// port columns sort as numbers ("Any" as 0), not as text.
TEST_F(RulesPageTest, MarkerColumnsRowAndStateImagesAndPortsSortedAsNumbers) {
  const std::int32_t finance = settings.AddCategory(L"Finance", L"Money matters", 0x2060E0);
  const std::int32_t lab = settings.AddCategory(L"Lab", L"Test benches", 0x20A040);
  settings.SetPartaker(rarod::partaker_t{L"ESX1", rarod::partaker_type_t::Hypervisor, 3000, 0x10, finance | lab});
  for (std::uint32_t port : {9u, 100u, 10u}) {
    rarod::rule_t r = Rule(L"ESX1", L"alice@KELVO.TEST", L"port");
    r.description = L"port " + std::to_wstring(port);
    r.target_port = port;
    access.AddRule(r);
  }
  MakePage();
  ASSERT_TRUE(PumpUntil([] { return g_loaded; }));
  ASSERT_TRUE(PumpUntil([this] { return page->RuleRows().size() == 6u; }));
  HWND servers = page->TargetsList();
  EXPECT_EQ(page->GetLevelId(servers, 0), 3000);
  EXPECT_EQ(page->GetCategoryColors(servers, 0), (std::vector<COLORREF>{0x2060E0, 0x20A040}));
  EXPECT_EQ(page->GetLevelId(servers, 1), -1);  // a vCenter server carries no marker
  EXPECT_TRUE(page->GetCategoryColors(servers, 1).empty());
  EXPECT_EQ(page->GetLevelId(servers, 7), -1);  // no such row
  EXPECT_EQ(page->GetLevelId(page->RulesList(), 0), -1);
  const int serverImages[] = {5, 6, 2};  // host, vCenter server, server added by hand
  for (int row = 0; row < 3; ++row) EXPECT_EQ(page->TargetImage(row), serverImages[row]) << row;
  const int ruleImages[] = {4, 4, 4, 4, 7, 7};
  for (int row = 0; row < 6; ++row) {
    EXPECT_EQ(page->RuleImage(row), ruleImages[row]) << row;
    EXPECT_EQ(page->RuleStateImage(row), 1) << row;
  }
  page->SelectRules({1});
  page->EnableSelectedRules(false);
  Answered();
  EXPECT_EQ(page->RuleStateImage(1), 0);
  EXPECT_EQ(page->RuleStateImage(0), 1);

  ASSERT_TRUE(page->SortRules(6, false));
  std::vector<std::wstring> ports, images;
  for (int row = 0; row < 6; ++row) {
    ports.push_back(page->RuleRows()[static_cast<std::size_t>(row)][6]);
    images.push_back(std::to_wstring(page->RuleImage(row)));
  }
  EXPECT_EQ(ports, (std::vector<std::wstring>{L"", L"", L"9", L"10", L"100", L"443"}));
  EXPECT_EQ(images, (std::vector<std::wstring>{L"7", L"7", L"4", L"4", L"4", L"4"}));  // images go with their rows
  ASSERT_TRUE(page->SortRules(5, true));  // every source port is "Any": the order holds
  EXPECT_EQ(page->RuleRows()[5][6], L"443");
  ASSERT_TRUE(page->SortRules(6, false));
  page->SelectTargets({2});  // another server's rules, then the host's again: sorted as chosen
  page->SelectTargets({0});
  Answered();
  ASSERT_EQ(page->CurrentServer(), L"ESX1");
  ports.clear();
  for (const auto& row : page->RuleRows()) ports.push_back(row[6]);
  EXPECT_EQ(ports, (std::vector<std::wstring>{L"", L"", L"9", L"10", L"100", L"443"}));
  Golden("page-headless-markers.png");
}

// The server list holds no rows of its own, so a click on its header has the
// page sort them: by that column, the other way on a second click; the
// selection stays with its server, nothing is read again, and a refill (the
// search) keeps the order.
TEST_F(RulesPageTest, ServersSortedByAHeaderClickKeepTheirSelectionAndOrder) {
  HWND list = page->TargetsList();
  HWND header = reinterpret_cast<HWND>(::SendMessageW(list, LVM_GETHEADER, 0, 0));
  const auto click = [&](int column) {
    NMHEADERW nm{};
    nm.hdr.hwndFrom = header;
    nm.hdr.code = HDN_ITEMCLICKW;
    nm.iItem = column;
    ::SendMessageW(list, WM_NOTIFY, 0, reinterpret_cast<LPARAM>(&nm));
    Pump();
  };
  const auto names = [&] {
    std::vector<std::wstring> out;
    for (const auto& row : page->TargetRows()) out.push_back(row[0]);
    return out;
  };
  const auto selected = [&] {
    std::vector<int> rows;
    for (int row = -1; (row = static_cast<int>(::SendMessageW(list, LVM_GETNEXTITEM, static_cast<WPARAM>(row),
                                                               LVNI_SELECTED))) >= 0;)
      rows.push_back(row);
    return rows;
  };
  click(0);
  EXPECT_EQ(names(), (std::vector<std::wstring>{L"ESX1", L"VC1", L"WEB"}));
  click(0);
  EXPECT_EQ(names(), (std::vector<std::wstring>{L"WEB", L"VC1", L"ESX1"}));
  EXPECT_EQ(selected(), std::vector<int>{2});
  EXPECT_EQ(::SendMessageW(list, LVM_GETNEXTITEM, static_cast<WPARAM>(-1), LVNI_FOCUSED), 2);
  EXPECT_EQ(page->CurrentServer(), L"ESX1");
  EXPECT_EQ(page->RuleRows().size(), 3u);
  click(1);  // by type: "ESXi host", "Server", "vCenter server"
  EXPECT_EQ(names(), (std::vector<std::wstring>{L"ESX1", L"WEB", L"VC1"}));
  EXPECT_TRUE(CallsSince().empty());  // the same servers and rules, in another order
  page->OnTextChanged(L"e");
  page->OnTextChanged(L"");
  EXPECT_EQ(names(), (std::vector<std::wstring>{L"ESX1", L"WEB", L"VC1"}));
}

// With the setting "UpdateEsxDetailsOnStart" on, the first load reads the
// servers with the stored credentials, asked on the window thread while the
// loader waits; declined, the servers are left unread (nothing is asked of the
// daemon but the networking mode) and no error is shown.
TEST_F(RulesPageTest, TheFirstLoadReadsTheServersWithTheCredentialsWhenTheSettingSaysSo) {
  CRegistryKey key(ob_console::kProductKey, HKEY_CURRENT_USER, KEY_ALL_ACCESS, true);
  ASSERT_TRUE(key.SetValue(std::wstring(L"UpdateEsxDetailsOnStart"), DWORD{1}));
  pageSettings = std::make_unique<ob_console::CCfgImpl>();
  for (const bool decline : {false, true}) {
    SCOPED_TRACE(decline ? "declined" : "given");
    declineCredentials = decline;
    credentialThreads.clear();
    m_from = model.LoggedCallCount();
    MakePage();
    ASSERT_TRUE(PumpUntil([] { return g_loaded; }));
    Pump();
    EXPECT_EQ(credentialThreads, (std::vector<std::thread::id>{std::this_thread::get_id()}));
    const auto calls = CallsSince();
    const auto has = [&](CallId id) { return std::count(calls.begin(), calls.end(), static_cast<std::int32_t>(id)); };
    EXPECT_EQ(has(CallId::EnumTargets), 0);
    EXPECT_EQ(has(CallId::EnumTargetsEx), decline ? 0 : 1);
    EXPECT_EQ(has(CallId::GetNetworkingMode), 1);
    if (decline) {
      EXPECT_EQ(calls, (std::vector<std::int32_t>{static_cast<std::int32_t>(CallId::GetNetworkingMode)}));
      EXPECT_TRUE(page->TargetRows().empty());
      EXPECT_TRUE(page->RuleRows().empty());
    } else {
      EXPECT_EQ(calls.front(), static_cast<std::int32_t>(CallId::EnumTargetsEx));
      EXPECT_EQ(page->TargetRows().size(), 3u);
      EXPECT_EQ(page->RuleRows().size(), 3u);
    }
  }
  ASSERT_TRUE(key.SetValue(std::wstring(L"UpdateEsxDetailsOnStart"), DWORD{0}));
}

// The template rules page (5012) lays its columns out from the stored layout
// "TemplateRulesList", shows every rule with the rule image, and stores the
// layout again, as the columns were left, when the wizard goes.
TEST_F(RulesPageTest, TheTemplateRulesPageFollowsAndKeepsItsStoredLayout) {
  ob_console::CCfgImpl cfg;
  cfg.UseTemplateRulesList(ob_console::DefaultLayout({30, 30, 20, 20}));
  CRuleWzd wizard(L"ESX1", false, page->Principals(), {}, Ui(411), nullptr, {}, [] {
    console::RuleTemplate t;
    t.name = L"Web";
    t.descr = L"The web servers";
    t.rules = {Rule(L"", L"", L"HTTPS"), Rule(L"", L"", L"HTTP")};
    return std::vector<console::RuleTemplate>{t};
  });
  wizard.SetSettings(&cfg);
  CDialogDriver driver;
  std::vector<int> widths, images;
  int reference = 0;
  driver.answers.push_back(IDYES);  // leaving the wizard, confirmed
  driver.Run({[&](HWND sheet) { PropSheet_PressButton(sheet, PSBTN_NEXT); },
              CDialogDriver::When([](HWND sheet) { return CDialogDriver::ListHasRows(sheet, 1368); },
                                  [&](HWND sheet) {
                                    HWND list = GetDlgItem(PropSheet_GetCurrentPageHwnd(sheet), 1368);
                                    LVITEMW tick{};
                                    tick.stateMask = LVIS_STATEIMAGEMASK;
                                    tick.state = INDEXTOSTATEIMAGEMASK(2);
                                    SendMessageW(list, LVM_SETITEMSTATE, 0, reinterpret_cast<LPARAM>(&tick));
                                    PropSheet_PressButton(sheet, PSBTN_NEXT);
                                  }),
              [&](HWND sheet) {
                HWND list = wizard.TemplateRulesPage().List();
                RECT client{};
                GetClientRect(list, &client);
                reference = client.right - GetSystemMetrics(SM_CXVSCROLL);
                for (int c = 0; c < 4; ++c) widths.push_back(static_cast<int>(SendMessageW(list, LVM_GETCOLUMNWIDTH, c, 0)));
                for (int row = 0; row < static_cast<int>(SendMessageW(list, LVM_GETITEMCOUNT, 0, 0)); ++row) {
                  LVITEMW item{};
                  item.mask = LVIF_IMAGE;
                  item.iItem = row;
                  SendMessageW(list, LVM_GETITEMW, 0, reinterpret_cast<LPARAM>(&item));
                  images.push_back(item.iImage);
                }
                SendMessageW(list, LVM_SETCOLUMNWIDTH, 0, reference / 2);  // the administrator widens the first
                PropSheet_PressButton(sheet, PSBTN_CANCEL);
              }});
  wizard.DoModal(nullptr);
  ASSERT_EQ(widths.size(), 4u);
  ASSERT_GT(reference, 0);
  for (int c = 0; c < 4; ++c)
    EXPECT_EQ(widths[static_cast<std::size_t>(c)], ob_console::RestoredWidth(c < 2 ? 30.f : 20.f, reference,
                                                                              GetSystemMetrics(SM_CXVSCROLL)))
        << c;
  EXPECT_EQ(images, (std::vector<int>{4, 4}));
  const ob_console::ListColumnsLayout kept = cfg.GetTemplateRulesList();
  ASSERT_EQ(kept.ColumnCount(), 4u);
  EXPECT_NEAR(kept.widths[0], ob_console::CapturedPercent(reference / 2, reference), 0.01);
  EXPECT_NEAR(kept.widths[1], 30.f, 1.f);
}

// The loader gathers and the window thread makes the rows (the first server's
// rules read with them) before the networking mode is read: while that last
// call is held at the daemon the rows are in but the page is not loaded.
TEST_F(RulesPageTest, TheRowsAreMadeBeforeTheNetworkingModeIsRead) {
  rarod_standin::CScenario scenario(model);
  scenario.Nth<CallId::GetNetworkingMode>(1).Hold("mode");
  const std::size_t before = model.CallCount(static_cast<std::int32_t>(CallId::GetNetworkingMode));
  const std::size_t rulesBefore = model.CallCount(static_cast<std::int32_t>(CallId::EnumRules));
  g_loaded = false;
  MakePage();
  ASSERT_TRUE(PumpUntil(
      [&] { return model.CallCount(static_cast<std::int32_t>(CallId::GetNetworkingMode)) > before; }));
  Pump();
  EXPECT_EQ(page->TargetRows().size(), 3u);
  EXPECT_EQ(page->RuleRows().size(), 3u);
  EXPECT_GT(model.CallCount(static_cast<std::int32_t>(CallId::EnumRules)), rulesBefore);
  EXPECT_EQ(page->Principals().count(L"Alice"), 1u);
  EXPECT_FALSE(page->IsLoaded());
  scenario.Release("mode");
  // The loader has ended (its word to the host is queued) but the window thread
  // has not taken the mode yet: the page is not loaded, so a host asking now
  // does not show it before it is complete.
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  MSG word{};
  while (!::PeekMessageW(&word, m_host, console::kPageLoadedMessage, console::kPageLoadedMessage, PM_NOREMOVE) &&
         std::chrono::steady_clock::now() < end)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  ASSERT_EQ(word.message, console::kPageLoadedMessage);
  EXPECT_FALSE(page->IsLoaded());
  ASSERT_TRUE(PumpUntil([this] { return page->IsLoaded(); }));
}

// Editing a server sends only what changed; removing servers asks, sends
// their names once and lists the rest; the events of a server go to page 175.
TEST_F(RulesPageTest, ServerEditRemovalAndEvents) {
  page->SelectTargets({2});  // WEB, a server added by hand
  CDialogDriver driver;
  driver.Run({[&](HWND d) {
    CDialogDriver::Type(d, 1047, L"Rack two");
    CDialogDriver::Click(d, IDOK);
  }});
  page->DoEditServer();
  Answered();
  EXPECT_EQ(page->TargetRows()[2][7], L"Rack two");
  page->OnShowAudit();
  driver.answers = {IDYES};  // the removal's question
  page->SelectTargets({1, 2});
  page->OnRemoveServers();
  Answered();
  ASSERT_EQ(page->TargetRows().size(), 1u);
  EXPECT_EQ(page->TargetRows()[0][0], L"ESX1");
  const std::vector<Sent> changed{{1271, 0, L""}, {172, 0, L""}, {173, 0, L""}, {250, 0, L""}};
  std::vector<Sent> expected = changed;  // the edit, the events, the removal
  expected.push_back({175, 2, L"WEB"});
  expected.insert(expected.end(), changed.begin(), changed.end());
  EXPECT_EQ(sent, expected);
  EXPECT_EQ(LoggedSince(CallId::EnumRules), (std::vector<rarod_standin::CLoggedCall>{
                       Call<CallId::ChangeTargetName>(1, {2u, L"WEB", L"WEB", L"Rack two"}),
                       Call<CallId::RemoveTargets>(1, {{L"VC1", L"WEB"}})}));
}

// The server commands leave their call to the page's worker: each returns
// while the daemon holds its call, the list unchanged until the answer, and
// the answer is applied once the call is let go.
TEST_F(RulesPageTest, EachServerCommandReturnsWhileItsCallIsHeld) {
  CDialogDriver driver;
  struct SCase {
    const char* name;
    CallId call;
    std::function<void()> prepare;
    int command;
    std::function<void()> asBefore, applied;
  };
  const SCase cases[] = {
      {"edit", CallId::ChangeTargetName,
       [&] {
         page->SelectTargets({2});
         Answered();  // the server's rules
         driver.Run({[&](HWND d) {
           CDialogDriver::Type(d, 1047, L"Rack two");
           CDialogDriver::Click(d, IDOK);
         }});
       },
       1005, [&] { EXPECT_EQ(page->TargetRows()[2][7], L"Rack \\E( two"); },
       [&] { EXPECT_EQ(page->TargetRows()[2][7], L"Rack two"); }},
      {"remove", CallId::RemoveTargets,
       [&] {
         driver.answers = {IDYES};
         page->SelectTargets({1, 2});
         Answered();
       },
       1007, [&] { EXPECT_EQ(page->TargetRows().size(), 3u); },
       [&] {
         ASSERT_EQ(page->TargetRows().size(), 1u);
         EXPECT_EQ(page->TargetRows()[0][0], L"ESX1");
       }},
  };
  for (const SCase& c : cases) {
    SCOPED_TRACE(c.name);
    c.prepare();
    const auto run = rarod_standin::RunWhileHeld(
        model, c.call, [&] { ::SendMessageW(page->GetHwnd(), WM_COMMAND, MAKEWPARAM(c.command, BN_CLICKED), 0); },
        [&] {
          for (int i = 0; i < 5; ++i) Pump();
          EXPECT_TRUE(page->CallsOut());
          c.asBefore();
        });
    EXPECT_TRUE(run.held);
    EXPECT_LT(run.took, rarod_standin::kReturnBound);
    Answered();
    c.applied();
  }
  EXPECT_EQ(LoggedSince(CallId::EnumRules), (std::vector<rarod_standin::CLoggedCall>{
                       Call<CallId::ChangeTargetName>(1, {2u, L"WEB", L"WEB", L"Rack two"}),
                       Call<CallId::RemoveTargets>(1, {{L"VC1", L"WEB"}})}));
}

// The rule dialogs open with the principals' answer: the command returns while
// the daemon holds the read, under the wait cursor and with no dialog yet, and
// the dialog opens once the read is let go; the calls are the reads alone.
TEST_F(RulesPageTest, EachRuleDialogOpensAfterItsPrincipalReadWhichIsHeld) {
  CDialogDriver driver;
  struct SCase {
    const char* name;
    int command;
    CDialogDriver::SStep close;
  };
  const SCase cases[] = {
      {"change", 1003, [](HWND d) { CDialogDriver::Click(d, IDCANCEL); }},
      {"add", 1001, [&](HWND sheet) {
         driver.answers = {IDYES};  // leaving the wizard, confirmed
         PropSheet_PressButton(sheet, PSBTN_CANCEL);
       }},
  };
  page->SelectRules({0});
  for (const SCase& c : cases) {
    SCOPED_TRACE(c.name);
    driver.Run({c.close});
    bool waitCursor = false;
    const auto run = rarod_standin::RunWhileHeld(
        model, CallId::EnumPrincipals,
        [&] { ::SendMessageW(page->GetHwnd(), WM_COMMAND, MAKEWPARAM(c.command, BN_CLICKED), 0); },
        [&] {
          for (int i = 0; i < 5; ++i) Pump();
          EXPECT_TRUE(page->CallsOut());
          EXPECT_FALSE(driver.Done());  // no dialog before the answer
          EXPECT_EQ(::GetActiveWindow(), m_host);
          waitCursor = ::SendMessageW(page->GetHwnd(), WM_SETCURSOR, reinterpret_cast<WPARAM>(page->GetHwnd()),
                                      HTCLIENT) == TRUE;
        });
    EXPECT_TRUE(run.held);
    EXPECT_LT(run.took, rarod_standin::kReturnBound);
    EXPECT_TRUE(waitCursor);
    Answered();
    EXPECT_TRUE(driver.Done());  // the dialog came with the answer and was closed
  }
  EXPECT_EQ(CallsSince(), (std::vector<std::int32_t>{static_cast<std::int32_t>(CallId::EnumPrincipals),
                                                     static_cast<std::int32_t>(CallId::EnumPrincipals)}));
}

// The wizard's templates page is shown before its templates come: while the
// daemon holds their read the list is empty and Next is off; the rows and Next
// come with the answer.
TEST_F(RulesPageTest, TheWizardsTemplatesComeWithTheirHeldRead) {
  rarod_standin::CScenario scenario(model);
  scenario.Nth<CallId::GetPredefRuleTmpls>(1).Hold("templates");
  CRuleWzd wizard(L"ESX1", false, page->Principals(), {}, Ui(411), nullptr);
  CDialogDriver driver;
  bool held = false, emptyWhileHeld = false, nextOffWhileHeld = false, busyWhileHeld = false;
  std::wstring shown;
  bool nextOnAfter = false;
  driver.answers.push_back(IDYES);  // leaving the wizard, confirmed
  driver.Run({[&](HWND sheet) { PropSheet_PressButton(sheet, PSBTN_NEXT); },
              [&](HWND sheet) {
                held = scenario.WaitHeld("templates");
                CDialogDriver::Settle();
                emptyWhileHeld = !CDialogDriver::ListHasRows(sheet, 1368);
                nextOffWhileHeld = !CDialogDriver::Enabled(sheet, ID_WIZNEXT);
                busyWhileHeld = wizard.TemplatesPage().CallsOut();
                scenario.Release("templates");
              },
              CDialogDriver::When([](HWND sheet) { return CDialogDriver::ListHasRows(sheet, 1368); },
                                  [&](HWND sheet) {
                                    CDialogDriver::Settle();
                                    shown = CDialogDriver::Text(PropSheet_GetCurrentPageHwnd(sheet), 1042);
                                    nextOnAfter = CDialogDriver::Enabled(sheet, ID_WIZNEXT);
                                    PropSheet_PressButton(sheet, PSBTN_CANCEL);
                                  })});
  wizard.DoModal(m_host);
  EXPECT_TRUE(driver.Done());
  EXPECT_TRUE(held);
  EXPECT_TRUE(emptyWhileHeld);
  EXPECT_TRUE(nextOffWhileHeld);
  EXPECT_TRUE(busyWhileHeld);
  EXPECT_EQ(shown, L"The web servers");
  EXPECT_TRUE(nextOnAfter);
  EXPECT_EQ(CallsSince(), (std::vector<std::int32_t>{static_cast<std::int32_t>(CallId::GetPredefRuleTmpls)}));
}

// A server chosen in the list: its rules are read on the page's worker, the
// list empty under the server's caption until they answer; of two reads one
// after the other only the last is listed.
TEST_F(RulesPageTest, AChosenServersRulesComeWithTheirReadsAnswer) {
  page->SelectTargets({1});  // VC1
  Answered();
  const auto vcRules = page->RuleRows();
  ASSERT_EQ(vcRules.size(), 3u);
  page->SelectTargets({0});
  Answered();
  const auto hostRules = page->RuleRows();
  ASSERT_NE(hostRules, vcRules);
  const auto run = rarod_standin::RunWhileHeld(
      model, CallId::EnumRules, [&] { page->SelectTargets({1}); },
      [&] {
        for (int i = 0; i < 5; ++i) Pump();
        EXPECT_TRUE(page->CallsOut());
        EXPECT_TRUE(page->RuleRows().empty());
      });
  EXPECT_TRUE(run.held);
  EXPECT_LT(run.took, rarod_standin::kReturnBound);
  Answered();
  EXPECT_EQ(page->RuleRows(), vcRules);
  page->SelectTargets({0});
  page->SelectTargets({1});
  Answered();
  EXPECT_EQ(page->RuleRows(), vcRules);
}

// A refresh reads the servers and the principals on the page's worker: it
// returns while the read is held, the list as it was until the answer.
TEST_F(RulesPageTest, ARefreshReturnsWhileItsReadIsHeld) {
  auto world = infra.State();
  world.targets.push_back(rarod::target_t(L"LAB", rarod::TARGET_CUSTOM, L"", L"", L"", 0, 0, L"", 0));
  infra.SetState(world);
  const auto run = rarod_standin::RunWhileHeld(
      model, CallId::EnumTargetsEx,
      [&] { ::SendMessageW(page->GetHwnd(), WM_COMMAND, MAKEWPARAM(1012, BN_CLICKED), 0); },
      [&] {
        for (int i = 0; i < 5; ++i) Pump();
        EXPECT_TRUE(page->CallsOut());
        EXPECT_EQ(page->TargetRows().size(), 3u);
        EXPECT_EQ(::SendMessageW(page->GetHwnd(), WM_SETCURSOR, reinterpret_cast<WPARAM>(page->GetHwnd()), HTCLIENT),
                  TRUE);
      });
  EXPECT_TRUE(run.held);
  EXPECT_LT(run.took, rarod_standin::kReturnBound);
  Answered();
  EXPECT_EQ(page->TargetRows().size(), 4u);
  EXPECT_EQ(credentialThreads, (std::vector<std::thread::id>{std::this_thread::get_id()}));
}

// A completed quick start shows the deployment page, reads the servers with
// the stored credentials and switches the offer off.
TEST_F(RulesPageTest, ACompletedQuickStartShowsDeploymentAndIsNotOfferedAgain) {
  auto held = access.State();
  held.quickStart = true;
  access.SetState(held);
  quickStartCompleted = true;
  g_loaded = false;
  MakePage();
  ASSERT_TRUE(PumpUntil([] { return g_loaded; }));
  ASSERT_TRUE(PumpUntil([this] { return !page->TargetRows().empty(); }));
  const std::size_t from = model.LoggedCallCount();
  ::SendMessageW(page->GetHwnd(), WM_USER + 2, 0, 0);
  ::SendMessageW(page->GetHwnd(), WM_USER + 2, 0, 0);
  Pump();
  Answered();
  EXPECT_EQ(quickStarts, 1);
  EXPECT_FALSE(access.State().quickStart);
  std::vector<std::int32_t> ids;
  const auto log = model.CallLog();
  for (std::size_t i = from; i < log.size(); ++i) ids.push_back(log[i].callId);
  const auto has = [&](CallId id) { return std::find(ids.begin(), ids.end(), static_cast<std::int32_t>(id)) != ids.end(); };
  EXPECT_TRUE(has(CallId::EnumTargetsEx));
  EXPECT_TRUE(has(CallId::TurnOnQuickStartWizard));
  EXPECT_EQ(std::count(ids.begin(), ids.end(), static_cast<std::int32_t>(CallId::RunQuickStartWizard)), 1);
  ASSERT_EQ(shownPages.size(), 1u);
  EXPECT_EQ(shownPages[0].first, 173u);
}

// A failed read of the principals before a rule dialog tries one reconnection;
// after it the configuration page hears of it and the read is made again.
TEST_F(RulesPageTest, PrincipalsReadAgainAfterAReconnection) {
  rarod_standin::CScenario scenario(model);
  scenario.Nth<CallId::EnumPrincipals>(1).Refuse(1, "connection reset");
  scenario.Nth<CallId::EnumPrincipals>(3).Refuse(1, "connection reset");
  scenario.Nth<CallId::EnumPrincipals>(4).Refuse(1, "connection reset");
  page->SelectRules({0});
  CDialogDriver driver;
  driver.Run({[&](HWND d) { CDialogDriver::Click(d, IDCANCEL); }});
  page->DoChangeRule();  // refused, reconnected, read again: the dialog opens
  Answered();
  EXPECT_TRUE(driver.Done());
  EXPECT_EQ(reconnects, 1);
  EXPECT_EQ(sent, (std::vector<Sent>{{172, 0, L""}}));
  EXPECT_TRUE(driver.boxes.empty());
  reconnectAnswer = false;  // refused twice more: no second reconnection, the error shown
  page->DoChangeRule();
  Answered();
  EXPECT_EQ(reconnects, 2);
  ASSERT_EQ(driver.boxes.size(), 1u);
  EXPECT_EQ(driver.boxes[0].text.rfind(Ui(172), 0), 0u);
}

TEST_F(RulesPageTest, MessagesFromOtherPagesAndTheQuickStartOfferedOnce) {
  EXPECT_TRUE(page->Receive({1, L""}));
  CDialogDriver driver;
  EXPECT_FALSE(page->Receive({5, L""}));
  ASSERT_EQ(driver.boxes.size(), 1u);
  EXPECT_EQ(driver.boxes[0].text, L"Not implemented.");
  const auto before = model.CallCount(static_cast<std::int32_t>(CallId::RunQuickStartWizard));
  EXPECT_EQ(before, 1u);  // the first showing asked
  ::SendMessageW(page->GetHwnd(), WM_USER + 2, 0, 0);
  EXPECT_EQ(model.CallCount(static_cast<std::int32_t>(CallId::RunQuickStartWizard)), before);
  // Data changed elsewhere: the next showing reads the servers again, without credentials.
  EXPECT_TRUE(page->Receive({0, L""}));
  ::SendMessageW(page->GetHwnd(), WM_USER + 2, 0, 0);
  Answered();
  const auto calls = CallsSince();
  EXPECT_NE(std::find(calls.begin(), calls.end(), static_cast<std::int32_t>(CallId::EnumTargets)), calls.end());
}

}  // namespace
}  // namespace kelvo_rules
