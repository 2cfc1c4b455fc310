// The VLAN page on the headless window layer against the daemon stand-in
// through the real client library: the first load asks the credentials on the
// window thread and reads on the loader; declined credentials read nothing; a
// refresh keeps the selection; a type-0 message reloads when the page is shown
// again; the audit events command tells the events page; the switch list is
// read on request with its markers; the enabling of the commands.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "cmid/cmid.h"
#include "commonlib/testing/test-machine.h"
#include "platform/ui/commctrl/commctrl.h"
#include "platform/ui/testing/pump.h"
#include "tools/rarod-standin/standin-networks.h"
#include "tools/rarod-standin/standin-server.h"
#include "tools/rarod-standin/standin-settings.h"
#include "tools/rarod-standin/testing/held-call.h"
#include "../../users/testing/dialog-driver.h"
#include "subnets-dlg.h"
#include "tools/rarod-standin/standin-scenario.h"
#include "vlan-dialogs.h"
#include "vlan-page.h"

namespace kelvo_networks {
namespace {

const auto* const kMachine = ob_test::InstallTestMachine("kelvoadmin_networks_page_tests");

using platform::ui::testing::Pump;
using platform::ui::testing::PumpUntil;
using rarod::CallId;

std::vector<std::pair<UINT, WPARAM>> g_hostHeard;

LRESULT CALLBACK HostProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  if (msg == console::kPageLoadedMessage || msg == WM_USER + 1) {
    g_hostHeard.emplace_back(msg, wp);
    return 0;
  }
  return DefWindowProcW(hwnd, msg, wp, lp);
}

class VlanPageTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    WNDCLASSW host{};
    host.lpfnWndProc = &HostProc;
    host.lpszClassName = L"VlanPageTestHost";
    RegisterClassW(&host);
  }
  void SetUp() override {
    g_hostHeard.clear();
    settings.SetState(rarod_standin::CSettingsModel::FreshState());
    settings.Install(model);
    networks.SetState(rarod_standin::CNetworksModel::Sample());
    networks.Install(model);
    std::wstring hostName = L"127.0.0.1", port = std::to_wstring(server.Port());
    cmidConnectToRarod(hostName, port, 30);
    m_host = CreateWindowExW(WS_EX_CONTROLPARENT, L"VlanPageTestHost", L"host", WS_POPUP | WS_VISIBLE, 0, 0, 900, 600,
                             nullptr, nullptr, nullptr, nullptr);
  }
  void Start() {
    SNetworksSeams seams;
    seams.credentials = [this]() -> std::optional<console::SObtainedCreds> {
      askedOn.push_back(std::this_thread::get_id());
      if (!giveCredentials) return std::nullopt;
      return console::SObtainedCreds{rarod::creds_t(L"vc1", L"administrator", rarod::Password(L"p")), news};
    };
    seams.ask = [](HWND, unsigned) { return true; };
    seams.error = [this](HWND, unsigned text, const std::exception&) { errors.push_back(text); };
    seams.sendToPage = [this](int pageId, const console::ConsoleMessage& message) {
      sent.emplace_back(pageId, message.type, message.text);
      return true;
    };
    page = std::make_unique<CVlanPage>(nullptr, std::move(seams));
    ASSERT_TRUE(page->Create(m_host));
    ASSERT_TRUE(PumpUntil([] { return !g_hostHeard.empty(); }));
    Pump({.rounds = 3});
  }
  void TearDown() override {
    if (page && page->GetHwnd()) ::DestroyWindow(page->GetHwnd());
    page.reset();
    if (m_host) DestroyWindow(m_host);
  }
  HWND List() const { return page->VlanListWindow(); }
  int Rows(HWND list) const { return static_cast<int>(SendMessageW(list, LVM_GETITEMCOUNT, 0, 0)); }
  std::wstring Cell(HWND list, int row, int column) const {
    wchar_t text[128] = {};
    LVITEMW item{};
    item.iSubItem = column;
    item.pszText = text;
    item.cchTextMax = 127;
    SendMessageW(list, LVM_GETITEMTEXTW, static_cast<WPARAM>(row), reinterpret_cast<LPARAM>(&item));
    return text;
  }
  void Select(HWND list, const std::vector<int>& rows) {
    LVITEMW clear{};
    clear.stateMask = LVIS_SELECTED | LVIS_FOCUSED;
    SendMessageW(list, LVM_SETITEMSTATE, static_cast<WPARAM>(-1), reinterpret_cast<LPARAM>(&clear));
    for (int row : rows) {
      LVITEMW set{};
      set.stateMask = LVIS_SELECTED;
      set.state = LVIS_SELECTED;
      SendMessageW(list, LVM_SETITEMSTATE, static_cast<WPARAM>(row), reinterpret_cast<LPARAM>(&set));
    }
  }
  // Sends a command and takes the answers of the daemon calls it made (they answer on the page's worker).
  void Command(int id, WORD code = BN_CLICKED) {
    SendMessageW(page->GetHwnd(), WM_COMMAND, MAKEWPARAM(id, code), 0);
    if (page->CallsOut()) { ASSERT_TRUE(platform::ui::testing::PumpUntil([this] { return !page->CallsOut(); })); }
  }
  int RowImage(HWND list, int row) const {
    LVITEMW item{};
    item.mask = LVIF_IMAGE;
    item.iItem = row;
    SendMessageW(list, LVM_GETITEMW, 0, reinterpret_cast<LPARAM>(&item));
    return item.iImage;
  }
  bool Enabled(int id) const { return IsWindowEnabled(GetDlgItem(page->GetHwnd(), id)) != FALSE; }
  std::wstring Text(int id) const {
    wchar_t text[128] = {};
    GetWindowTextW(GetDlgItem(page->GetHwnd(), id), text, 127);
    return text;
  }

  // The wizard's seams: credentials for "vc1" (the daemon told of them when
  // `told` is given) and the errors kept.
  SNetworksSeams WizardSeams(const std::optional<rarod::creds_t>& told = std::nullopt) {
    SNetworksSeams seams;
    seams.credentials = [told]() -> std::optional<console::SObtainedCreds> {
      if (!told) return console::SObtainedCreds{rarod::creds_t(L"vc1", L"administrator", rarod::Password(L"p")), {}};
      return console::SObtainedCreds{*told, [told] { cmidVcCredsChanged(*told); }};
    };
    seams.error = [this](HWND, unsigned text, const std::exception&) { errors.push_back(text); };
    return seams;
  }
  // The wizard's first step: its infrastructure's page, the third, shown.
  static void ToTheInfrastructurePage(HWND sheet) {
    PropSheet_SetCurSel(sheet, nullptr, 2);
    users_test::CDialogDriver::Settle();
  }
  // How the infrastructure's page looks: whether its list is empty, its
  // worker's calls are out, and it shows the wait cursor.
  struct SLook {
    bool empty = false, busy = false, cursor = false;
    bool operator==(const SLook&) const = default;
    friend void PrintTo(const SLook& look, std::ostream* os) {
      *os << "empty " << look.empty << ", busy " << look.busy << ", cursor " << look.cursor;
    }
  };
  static constexpr SLook kWaitingEmpty{true, true, true};  // while its call is held
  static SLook Look(HWND sheet, CVlanWizard& wizard) {
    HWND page = PropSheet_GetCurrentPageHwnd(sheet);
    return {!users_test::CDialogDriver::ListHasRows(page, 1368), wizard.ExistingPage().CallsOut(),
            SendMessageW(page, WM_SETCURSOR, reinterpret_cast<WPARAM>(page), HTCLIENT) == TRUE};
  }
  // The wizard's last step: once the page's calls have answered, its rows
  // counted into `rows` (and `then` run on the page), and Cancel.
  static users_test::CDialogDriver::SStep CountRowsAndCancel(CVlanWizard& wizard, int& rows,
                                                             const std::function<void(HWND page)>& then = nullptr) {
    return users_test::CDialogDriver::When([&wizard](HWND) { return !wizard.ExistingPage().CallsOut(); },
                                           [&rows, then](HWND sheet) {
                                             HWND page = PropSheet_GetCurrentPageHwnd(sheet);
                                             rows = static_cast<int>(
                                                 SendMessageW(GetDlgItem(page, 1368), LVM_GETITEMCOUNT, 0, 0));
                                             if (then) then(page);
                                             PropSheet_PressButton(sheet, PSBTN_CANCEL);
                                           });
  }

  rarod_standin::CRarodModel model;
  rarod_standin::CSettingsModel settings;
  rarod_standin::CNetworksModel networks;
  rarod_standin::CRarodStandin server{model};
  HWND m_host = nullptr;
  std::unique_ptr<CVlanPage> page;
  bool giveCredentials = true;
  std::function<void()> news;  // what the daemon is to hear of the credentials given
  std::vector<std::thread::id> askedOn;
  std::vector<unsigned> errors;
  std::vector<std::tuple<int, int, std::wstring>> sent;
};

TEST_F(VlanPageTest, LoadAsksOnTheWindowThreadReadsOnTheLoaderAndFills) {
  Start();
  ASSERT_EQ(askedOn.size(), 1u);
  EXPECT_EQ(askedOn[0], std::this_thread::get_id());
  EXPECT_TRUE(page->IsLoaded());
  ASSERT_EQ(Rows(List()), 2);
  EXPECT_EQ(Cell(List(), 0, 0), L"10");
  EXPECT_EQ(Cell(List(), 0, 1), L"Office");
  EXPECT_EQ(Cell(List(), 1, 2), L"Unclassified");
  EXPECT_EQ(Text(1071), L"Selected: 1 of 2");  // the first row selected
  EXPECT_TRUE(Enabled(1003) && Enabled(1446) && Enabled(1002) && Enabled(1108));
  Select(List(), {0, 1});
  Pump({.rounds = 2});
  EXPECT_TRUE(Enabled(1002) && Enabled(1108));
  EXPECT_FALSE(Enabled(1003) || Enabled(1446));
  Select(List(), {});
  Pump({.rounds = 2});
  EXPECT_FALSE(Enabled(1002) || Enabled(1108) || Enabled(1003) || Enabled(1446));
  EXPECT_EQ(Text(1071), L"Total: 2");
  EXPECT_TRUE(errors.empty());
}

TEST_F(VlanPageTest, DeclinedCredentialsReadNothing) {
  giveCredentials = false;
  Start();
  EXPECT_EQ(Rows(List()), 0);
  EXPECT_EQ(model.CallCount(static_cast<std::int32_t>(CallId::EnumVlans)), 0u);
  EXPECT_EQ(Text(1071), L"Total: 0");
}

TEST_F(VlanPageTest, RefreshKeepsTheSelectionAndAMessageReloadsWhenShown) {
  Start();
  Select(List(), {1});  // VLAN 20
  auto state = networks.State();
  state.vlans.insert(state.vlans.begin(), rarod::vlan_t{5, L"First"});
  networks.SetState(state);
  Command(1012);
  ASSERT_EQ(Rows(List()), 3);
  EXPECT_EQ(SendMessageW(List(), LVM_GETSELECTEDCOUNT, 0, 0), 1);
  const int selected = static_cast<int>(SendMessageW(List(), LVM_GETNEXTITEM, static_cast<WPARAM>(-1), LVNI_SELECTED));
  EXPECT_EQ(Cell(List(), selected, 0), L"20");

  // Another page's change: reloaded the next time the host shows the page.
  state.vlans.push_back({50, L"Late"});
  networks.SetState(state);
  EXPECT_TRUE(page->Receive({0, L""}));
  EXPECT_FALSE(page->Receive({2, L"x"}));
  EXPECT_EQ(Rows(List()), 3);
  SendMessageW(page->GetHwnd(), WM_USER + 2, 0, 0);
  ASSERT_TRUE(PumpUntil([this] { return !page->CallsOut(); }));
  EXPECT_EQ(Rows(List()), 4);
}

// The commands that call the daemon leave the call to the page's worker: each
// returns while the daemon holds its call, under the wait cursor, the lists
// as they were until the answer, which is applied once the call is let go.
TEST_F(VlanPageTest, EachCommandReturnsWhileItsCallIsHeld) {
  Start();
  HWND switches = page->SwitchListWindow();
  struct SCase {
    const char* name;
    CallId call;
    std::function<void()> prepare;
    int command;
    std::function<void()> asBefore, applied;
  };
  const SCase cases[] = {
      {"remove", CallId::RemoveVlan, [&] { Select(List(), {0}); }, 1002, [&] { EXPECT_EQ(Rows(List()), 2); },
       [&] {
         ASSERT_EQ(Rows(List()), 1);
         EXPECT_EQ(Cell(List(), 0, 0), L"20");
         EXPECT_FALSE(page->List().Has(10));
       }},
      {"refresh", CallId::EnumVlans,
       [&] {
         auto state = networks.State();
         state.vlans.push_back({50, L"Late"});
         networks.SetState(state);
       },
       1012, [&] { EXPECT_EQ(Rows(List()), 1); }, [&] { EXPECT_EQ(Rows(List()), 2); }},
      {"switches", CallId::EnumDVSwitches, [] {}, 1015, [&] { EXPECT_EQ(Rows(switches), 0); },
       [&] { EXPECT_EQ(Rows(switches), 2); }},
  };
  for (const SCase& c : cases) {
    SCOPED_TRACE(c.name);
    c.prepare();
    const auto run = rarod_standin::RunWhileHeld(
        model, c.call, [&] { SendMessageW(page->GetHwnd(), WM_COMMAND, MAKEWPARAM(c.command, BN_CLICKED), 0); },
        [&] {
          Pump({.rounds = 5});
          EXPECT_TRUE(page->CallsOut());
          EXPECT_EQ(SendMessageW(page->GetHwnd(), WM_SETCURSOR, reinterpret_cast<WPARAM>(page->GetHwnd()), HTCLIENT),
                    TRUE);
          c.asBefore();
        });
    EXPECT_TRUE(run.held);
    EXPECT_LT(run.took, rarod_standin::kReturnBound);
    ASSERT_TRUE(PumpUntil([this] { return !page->CallsOut(); }));
    c.applied();
  }
  EXPECT_TRUE(errors.empty());
}

// The wizard's infrastructure page is shown before its VLANs come: while the
// daemon holds their read the list is empty, its tick buttons and Finish off,
// under the wait cursor; the rows and the buttons come with the answer.
TEST_F(VlanPageTest, TheWizardsVlansComeWithTheirHeldRead) {
  using users_test::CDialogDriver;
  const std::vector<rarod::vlan_t> configured;
  rarod_standin::CScenario scenario(model);
  scenario.Nth<CallId::EnumVlanInfos>(1).Hold("vlans");
  const SNetworksSeams seams = WizardSeams();  // (the wizard borrows them)
  CVlanWizard wizard(&configured, nullptr, seams);
  CDialogDriver driver;
  bool held = false, offWhileHeld = false;
  SLook whileHeld;
  int rows = 0;
  bool tickOnAfter = false;
  driver.answers = {IDYES};  // leaving the wizard, confirmed
  driver.Run({ToTheInfrastructurePage,
              [&](HWND sheet) {
                held = scenario.WaitHeld("vlans");
                CDialogDriver::Settle();
                HWND page = PropSheet_GetCurrentPageHwnd(sheet);
                whileHeld = Look(sheet, wizard);
                offWhileHeld = !CDialogDriver::Enabled(page, 1371) && !CDialogDriver::Enabled(sheet, ID_WIZFINISH);
                scenario.Release("vlans");
              },
              CountRowsAndCancel(wizard, rows, [&](HWND page) { tickOnAfter = CDialogDriver::Enabled(page, 1371); })});
  wizard.DoModal(m_host);
  EXPECT_TRUE(driver.Done());
  EXPECT_TRUE(held);
  EXPECT_EQ(whileHeld, kWaitingEmpty);
  EXPECT_TRUE(offWhileHeld);
  EXPECT_GT(rows, 0);
  EXPECT_TRUE(tickOnAfter);
  EXPECT_TRUE(errors.empty());
}

// Credentials the wizard's infrastructure page had to ask for: the daemon
// hears of them on the page's worker before its VLANs are read; while that
// news is held the page is up, its list empty, under the wait cursor; let go,
// the read follows and the rows come.
TEST_F(VlanPageTest, TheNewsOfAskedCredentialsIsHeldOnTheWizardsWorkerBeforeItsRead) {
  using users_test::CDialogDriver;
  model.SetHandler<CallId::VcCredsChanged>([](const auto&) { return std::tuple<>(); });
  const std::vector<rarod::vlan_t> configured;
  rarod_standin::CScenario scenario(model);
  scenario.Nth<CallId::VcCredsChanged>(1).Hold("news");
  const auto from = model.LoggedCallCount();
  const SNetworksSeams seams = WizardSeams(rarod::creds_t(L"vc1", L"administrator", rarod::Password(L"p")));
  CVlanWizard wizard(&configured, nullptr, seams);
  CDialogDriver driver;
  bool held = false;
  SLook whileHeld;
  std::size_t readWhileHeld = 99;
  int rows = 0;
  driver.answers = {IDYES};  // leaving the wizard, confirmed
  driver.Run({ToTheInfrastructurePage,
              [&](HWND sheet) {
                held = scenario.WaitHeld("news");
                CDialogDriver::Settle();
                whileHeld = Look(sheet, wizard);
                readWhileHeld = model.CallCount(static_cast<std::int32_t>(CallId::EnumVlanInfos));
                scenario.Release("news");
              },
              CountRowsAndCancel(wizard, rows)});
  const std::size_t readBefore = model.CallCount(static_cast<std::int32_t>(CallId::EnumVlanInfos));
  wizard.DoModal(m_host);
  EXPECT_TRUE(driver.Done());
  EXPECT_TRUE(held);
  EXPECT_EQ(whileHeld, kWaitingEmpty);
  EXPECT_EQ(readWhileHeld, readBefore);
  EXPECT_GT(rows, 0);
  EXPECT_TRUE(errors.empty());
  std::vector<std::int32_t> order;
  const auto log = model.CallLog();
  for (std::size_t i = from; i < log.size(); ++i)
    if (log[i].callId == static_cast<std::int32_t>(CallId::VcCredsChanged) ||
        log[i].callId == static_cast<std::int32_t>(CallId::EnumVlanInfos))
      order.push_back(log[i].callId);
  EXPECT_EQ(order, (std::vector<std::int32_t>{static_cast<std::int32_t>(CallId::VcCredsChanged),
                                              static_cast<std::int32_t>(CallId::EnumVlanInfos)}));
}

// Cancelled while the news of its credentials is held, the wizard ends within
// the bound; let go after, the news goes on alone: the VLANs are never read
// and nothing reaches the wizard gone.
TEST_F(VlanPageTest, TheWizardCancelledWhileTheNewsIsHeldEndsAndReadsNothing) {
  using users_test::CDialogDriver;
  model.SetHandler<CallId::VcCredsChanged>([](const auto&) { return std::tuple<>(); });
  const std::vector<rarod::vlan_t> configured;
  rarod_standin::CScenario scenario(model);
  scenario.Nth<CallId::VcCredsChanged>(1).Hold("news");
  const std::size_t readsBefore = model.CallCount(static_cast<std::int32_t>(CallId::EnumVlanInfos));
  const SNetworksSeams seams = WizardSeams(rarod::creds_t(L"vc1", L"administrator", rarod::Password(L"p")));
  CVlanWizard wizard(&configured, nullptr, seams);
  CDialogDriver driver;
  bool held = false;
  std::chrono::steady_clock::time_point cancelled{};
  driver.answers = {IDYES};  // leaving the wizard, confirmed
  driver.Run({ToTheInfrastructurePage,
              [&](HWND sheet) {
                held = scenario.WaitHeld("news");
                cancelled = std::chrono::steady_clock::now();
                PropSheet_PressButton(sheet, PSBTN_CANCEL);
              }});
  wizard.DoModal(m_host);
  const auto ended = std::chrono::steady_clock::now();
  EXPECT_TRUE(held);
  EXPECT_LT(ended - cancelled, rarod_standin::kReturnBound);  // the news still held
  scenario.Release("news");
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (model.CallCount(static_cast<std::int32_t>(CallId::VcCredsChanged)) < 1 &&
         std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  Pump();
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_EQ(model.CallCount(static_cast<std::int32_t>(CallId::EnumVlanInfos)), readsBefore);
  EXPECT_TRUE(errors.empty());
}

// The protected subnets dialog reads and removes on a worker of its own: it is
// made, and a removal returns, while the daemon holds the call; the rows come
// with the answer.
TEST_F(VlanPageTest, TheSubnetsDialogOpensAndRemovesWhileItsCallIsHeld) {
  auto state = networks.State();
  state.networks = {L"10.0.0.0/8", L"192.168.1.0/24", L"172.20.0.0/16"};
  networks.SetState(state);
  SNetworksSeams seams;
  seams.ask = [](HWND, unsigned) { return true; };
  seams.error = [this](HWND, unsigned text, const std::exception&) { errors.push_back(text); };
  CProtectedSubnetsDlg dialog(nullptr, seams);
  HWND list = nullptr;
  const auto opened = rarod_standin::RunWhileHeld(
      model, CallId::GetProtectedNetworks, [&] { ASSERT_TRUE(dialog.Create(m_host)); },
      [&] {
        list = ::GetDlgItem(dialog.m_hWnd, 1204);
        Pump({.rounds = 5});
        EXPECT_TRUE(dialog.CallsOut());
        EXPECT_EQ(Rows(list), 0);  // the dialog is there before the subnets
      });
  EXPECT_TRUE(opened.held);
  EXPECT_LT(opened.took, rarod_standin::kReturnBound);
  ASSERT_TRUE(PumpUntil([&] { return !dialog.CallsOut(); }));
  ASSERT_EQ(Rows(list), 3);
  Select(list, {0});
  const auto removed = rarod_standin::RunWhileHeld(
      model, CallId::RemoveProtectedNetwork,
      [&] { SendMessageW(dialog.m_hWnd, WM_COMMAND, MAKEWPARAM(1002, BN_CLICKED), 0); },
      [&] {
        Pump({.rounds = 5});
        EXPECT_TRUE(dialog.CallsOut());
        EXPECT_EQ(Rows(list), 3);
      });
  EXPECT_TRUE(removed.held);
  EXPECT_LT(removed.took, rarod_standin::kReturnBound);
  ASSERT_TRUE(PumpUntil([&] { return !dialog.CallsOut(); }));
  EXPECT_EQ(Rows(list), 2);
  EXPECT_TRUE(dialog.IsChanged());
  EXPECT_EQ(networks.State().networks, (std::vector<std::wstring>{L"192.168.1.0/24", L"172.20.0.0/16"}));
  EXPECT_TRUE(errors.empty());
  ::DestroyWindow(dialog.m_hWnd);
}

TEST_F(VlanPageTest, AuditEventsTellTheEventsPageAndBringItForward) {
  Start();
  Select(List(), {});
  Command(1446);
  EXPECT_TRUE(sent.empty());  // nothing selected: nothing
  Select(List(), {1});
  Command(1446);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0], std::make_tuple(175, 2, std::wstring(L"VLAN 20")));
  Pump({.rounds = 2});
  EXPECT_NE(std::find(g_hostHeard.begin(), g_hostHeard.end(), std::make_pair(UINT{WM_USER + 1}, WPARAM{175})),
            g_hostHeard.end());
}

TEST_F(VlanPageTest, SwitchesReadOnRequestWithTheirMarkers) {
  settings.SetPartaker({L"50 2e 8b 4d", rarod::partaker_type_t::DvSwitch, 2000, 0x40, 0});
  Start();
  HWND switches = page->SwitchListWindow();
  EXPECT_EQ(Rows(switches), 0);
  Command(1015);
  ASSERT_EQ(Rows(switches), 2);
  EXPECT_EQ(Cell(switches, 0, 0), L"dvs-a");
  EXPECT_EQ(Cell(switches, 0, 4), L"No");
  EXPECT_EQ(Cell(switches, 1, 2), L"Restricted");
  EXPECT_EQ(Cell(switches, 1, 4), L"Yes");
  EXPECT_EQ(Text(1073), L"Total: 2");
  EXPECT_EQ(askedOn.size(), 2u);
  // Both lists show the network picture of the console's images, from one list
  // that neither destroys with itself.
  const auto images = reinterpret_cast<HIMAGELIST>(SendMessageW(List(), LVM_GETIMAGELIST, LVSIL_SMALL, 0));
  ASSERT_NE(images, nullptr);
  EXPECT_GT(ImageList_GetImageCount(images), 12);
  EXPECT_EQ(reinterpret_cast<HIMAGELIST>(SendMessageW(switches, LVM_GETIMAGELIST, LVSIL_SMALL, 0)), images);
  EXPECT_TRUE(GetWindowLongW(List(), GWL_STYLE) & LVS_SHAREIMAGELISTS);
  EXPECT_TRUE(GetWindowLongW(switches, GWL_STYLE) & LVS_SHAREIMAGELISTS);
  EXPECT_EQ(RowImage(List(), 0), 12);
  EXPECT_EQ(RowImage(switches, 1), 12);
}

}  // namespace
}  // namespace kelvo_networks
