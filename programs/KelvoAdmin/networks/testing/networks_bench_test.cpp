// The VLAN page in the console program on the GUI bench: KelvoAdmin logged in
// against the daemon stand-in and the test realm's KDC, the VLAN page chosen in
// the navigation panel; its load asks the virtual infrastructure's credentials
// (typed by XTest into the console's prompt). Then, by XTest only: a VLAN added
// by hand through the wizard, two added from the infrastructure (merged, the
// listed one hidden), one changed, two removed with the second refused (the
// first leaves the list, the refused one stays), a marker set, the switches
// read. Each step
// matches a reviewed golden, and the stand-in's ordered log matches the table.
// And the configuration page's item opens the protected subnets dialog in the
// program, which reads the server's subnets once.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <thread>

#include "commonlib/registry.h"
#include "console-bench.h"
#include "commonlib/shredder.h"
#include "commonlib/utf8.h"
#include "kerberos/testing/test_realm.h"
#include "platform/ui/testing/bench.h"
#include "platform/ui/testing/own-process.h"
#include "tools/rarod-standin/standin-config.h"
#include "tools/rarod-standin/standin-console.h"
#include "tools/rarod-standin/standin-networks.h"
#include "tools/rarod-standin/standin-settings.h"
#include "tools/rarod-standin/testing/standin-beside.h"

namespace {

using platform::ui::testing::CBench;
using rarod::CallId;
using rarod_standin::Call;
using rarod_standin::CWorld;

const char kPassword[] = "erin-pass-42";
const char kVcenterCaption[] = "Подключение к серверу виртуализации";
const char kWizardCaption[] = "Добавление VLAN";
const char kPropsCaption[] = "Свойства VLAN";
const char kBoxCaption[] = "Консоль управления Kelvo";
const char kMarkerCaption[] = "Метка безопасности";
const char kSubnetsCaption[] = "Защищаемые подсети";

// The pointer out of every window: no hover look or tip in a picture.
void Rest(CBench& bench) { bench.Move(1020, 764); }

// A click on a page where nothing is: below a control (or a drawn item) of the
// page, in the page's white; the frame has the focus afterwards. False when
// the page does not show the control.
bool ClickBelow(CBench& bench, xcb_window_t frame, const std::optional<platform::ui::testing::SControl>& control,
                int below) {
  if (!control || !control->visible) return false;
  bench.Click(frame, control->rect.x + control->rect.width / 2, control->rect.y + control->rect.height + below);
  return true;
}

// The navigation's items, the VLAN page's list and buttons, the wizard's and
// the dialogs' fields and buttons, reached through the bench's look-up.
constexpr char kVlansItem[] = "286";
constexpr char kConfigurationItem[] = "172";
constexpr int kIdVlans = 288;
constexpr int kIdSwitches = 1167;
// The configuration page's last link of its left column.
constexpr char kVirtServerEdit[] = "01virtserver_edit_cmd";
constexpr int kIdAdd = 1001;
constexpr int kIdRemove = 1002;
constexpr int kIdMarker = 1108;
constexpr int kIdRead = 1015;
constexpr int kIdIdentifier = 291;
constexpr int kIdAnnotation = 292;
constexpr int kIdTickAll = 1371;
constexpr int kIdNext = 12324;
constexpr int kIdFinish = 12325;
constexpr int kIdLevels = 1101;
constexpr int kIdCategories = 1100;
constexpr int kIdOk = 1;

// The VLAN list's rows: the identifier, the annotation, the level and the category.
const std::vector<std::string> kVlan10{"10", "Office", "Unclassified", ""};
const std::vector<std::string> kVlan10Hq{"10", "Office HQ", "Unclassified", ""};
const std::vector<std::string> kVlan20{"20", "Lab", "Unclassified", ""};
const std::vector<std::string> kVlan30{"30", "", "Unclassified", ""};
const std::vector<std::string> kVlan40{"40", "", "Unclassified", ""};
const std::vector<std::string> kVlan42{"42", "Backup", "Unclassified", ""};

TEST(VlansInTheConsole, AddedByHandAndFromTheInfrastructureChangedRemovedAndMarked) {
  // The program's one realm and world keep what a test made in them: among
  // other tests, this one runs again in a process of its own.
  if (platform::ui::testing::RanInOwnProcess()) return;
  CBench bench({.goldens = NETWORKS_GOLDENS, .shots = NETWORKS_SHOTS});
  ASSERT_EQ(bench.Error(), "");
  auto& realm = ob_test::TestRealm();
  realm.AddPrincipal("erin", kPassword);
  auto& world = CWorld::Get({.prefix = "networks", .instances = {""}, .rarodService = true, .realm = true});
  rarod_standin::CStandinBeside beside(world);
  rarod_standin::CConsoleModel console;
  admin_test::InstallConsoleFamily(console, world, "erin");
  rarod_standin::CSettingsModel settings;
  settings.SetState(rarod_standin::CSettingsModel::FreshState());
  settings.AddCategory(L"Finance", L"Money matters", 0x2060E0);
  settings.Install(world.Model());
  rarod_standin::CNetworksModel networks;
  auto sample = rarod_standin::CNetworksModel::Sample();
  sample.refuseVlanRemoval[30] = "VLAN 30 carries the backup traffic.";
  sample.infrastructureUser = L"administrator";
  networks.SetState(sample);
  networks.Install(world.Model());
  admin_test::InstallConsoleOnWorld(world, KELVOADMIN);

  auto program = bench.Start(KELVOADMIN);
  const xcb_window_t frame = admin_test::LogInConsole(bench, "erin", kPassword);
  ASSERT_NE(frame, 0u) << program->Output();

  // The VLAN page: its load asks the infrastructure's credentials.
  EXPECT_TRUE(bench.ClickItem(frame, kVlansItem));
  const xcb_window_t prompt = bench.WaitForWindow(kVcenterCaption);
  ASSERT_NE(prompt, 0u) << program->Output();
  EXPECT_TRUE(bench.Type("vc.kelvo.test"));
  EXPECT_TRUE(bench.Keys({"Tab"}));
  EXPECT_TRUE(bench.Type("administrator"));
  EXPECT_TRUE(bench.Keys({"Tab"}));
  EXPECT_TRUE(bench.Type("vc-pass"));
  EXPECT_TRUE(bench.Keys({"Return"}));
  EXPECT_TRUE(bench.WindowMatches(frame, "vlan-page.png", {}, std::chrono::seconds(20))) << program->Output();

  // By hand: the wizard's second choice, then the identifier typed with zeros.
  EXPECT_TRUE(bench.ClickControl(frame, kIdAdd));
  const xcb_window_t wizard = bench.WaitForWindow(kWizardCaption);
  ASSERT_NE(wizard, 0u) << program->Output();
  EXPECT_TRUE(bench.WindowMatches(wizard, "wizard-choice.png"));
  EXPECT_TRUE(bench.ClickItem(wizard, "choice2"));  // a double click goes straight to the hand entry
  EXPECT_TRUE(bench.ClickItem(wizard, "choice2"));
  EXPECT_TRUE(bench.WindowMatches(wizard, "wizard-manual.png"));
  EXPECT_TRUE(bench.ClickControl(wizard, kIdIdentifier));
  EXPECT_TRUE(bench.Keys({"End"}));
  EXPECT_TRUE(bench.Keys({"BackSpace"}));
  EXPECT_TRUE(bench.Type("0042"));
  EXPECT_TRUE(bench.Keys({"Tab"}));
  EXPECT_TRUE(bench.Type("Backup"));
  EXPECT_TRUE(bench.WindowMatches(wizard, "wizard-manual-typed.png"));
  EXPECT_TRUE(bench.ClickControl(wizard, kIdFinish));
  Rest(bench);
  EXPECT_TRUE(bench.WindowMatches(frame, "vlan-added-by-hand.png"));
  EXPECT_TRUE(bench.RowsAre(frame, kIdVlans, {kVlan10, kVlan20, kVlan42}));
  const std::size_t before = bench.ListRows(frame, kIdVlans).size();
  EXPECT_GE(bench.RowOf(frame, kIdVlans, "42"), 0) << ::testing::PrintToString(bench.ListRows(frame, kIdVlans));

  // From the infrastructure: its VLANs merged, the listed 20 hidden, both ticked.
  EXPECT_TRUE(bench.ClickControl(frame, kIdAdd));
  const xcb_window_t wizard2 = bench.WaitForWindow(kWizardCaption);
  ASSERT_NE(wizard2, 0u) << program->Output();
  EXPECT_TRUE(bench.WindowMatches(wizard2, "wizard-choice.png"));
  EXPECT_TRUE(bench.ClickControl(wizard2, kIdNext));  // the infrastructure, the first choice
  EXPECT_TRUE(bench.WindowMatches(wizard2, "wizard-existing.png"));
  EXPECT_TRUE(bench.ClickControl(wizard2, kIdTickAll));
  EXPECT_TRUE(bench.WindowMatches(wizard2, "wizard-existing-ticked.png"));
  EXPECT_TRUE(bench.ClickControl(wizard2, kIdFinish));
  Rest(bench);
  EXPECT_TRUE(bench.WindowMatches(frame, "vlan-added-from-infrastructure.png"));
  EXPECT_TRUE(bench.RowsAre(frame, kIdVlans, {kVlan10, kVlan20, kVlan42, kVlan30, kVlan40}));
  EXPECT_EQ(bench.ListRows(frame, kIdVlans).size(), before + 2);

  // A change: a double click on VLAN 10 opens its properties.
  EXPECT_TRUE(bench.ClickRow(frame, kIdVlans, 0));
  EXPECT_TRUE(bench.ClickRow(frame, kIdVlans, 0));
  const xcb_window_t props = bench.WaitForWindow(kPropsCaption);
  ASSERT_NE(props, 0u) << program->Output();
  EXPECT_TRUE(bench.WindowMatches(props, "vlan-props.png"));
  EXPECT_TRUE(bench.ClickControl(props, kIdAnnotation));
  EXPECT_TRUE(bench.Keys({"End"}));
  EXPECT_TRUE(bench.Type(" HQ"));
  EXPECT_TRUE(bench.WindowMatches(props, "vlan-props-typed.png"));
  EXPECT_TRUE(bench.ClickControl(props, kIdOk));
  Rest(bench);
  EXPECT_TRUE(bench.WindowMatches(frame, "vlan-changed.png"));

  // Two removed, the second refused: 42 goes, 30 stays.
  const std::size_t listed = bench.ListRows(frame, kIdVlans).size();
  EXPECT_TRUE(bench.ClickRow(frame, kIdVlans, 2));
  EXPECT_TRUE(bench.Keys({"Shift_L", "Down"}));
  EXPECT_TRUE(bench.ClickControl(frame, kIdRemove));
  const xcb_window_t question = bench.WaitForWindow(kBoxCaption);
  ASSERT_NE(question, 0u) << program->Output();
  EXPECT_TRUE(bench.WindowMatches(question, "../../../integrity/testing/data/integrity-guest-files-question.png"));
  EXPECT_TRUE(bench.Keys({"Return"}));
  Rest(bench);
  EXPECT_TRUE(bench.WindowMatches(frame, "vlan-remove-refused.png"));
  EXPECT_TRUE(bench.RowsAre(frame, kIdVlans, {kVlan10Hq, kVlan20, kVlan30, kVlan40}));  // 42 gone with its answer
  EXPECT_TRUE(bench.Keys({"Return"}));
  EXPECT_TRUE(bench.WindowMatches(frame, "vlan-removed.png"));
  EXPECT_TRUE(bench.RowsAre(frame, kIdVlans, {kVlan10Hq, kVlan20, kVlan30, kVlan40}));
  EXPECT_EQ(bench.ListRows(frame, kIdVlans).size(), listed - 1);
  EXPECT_EQ(bench.RowOf(frame, kIdVlans, "42"), -1);
  EXPECT_GE(bench.RowOf(frame, kIdVlans, "30"), 0);

  // A marker for VLAN 40.
  EXPECT_TRUE(bench.ClickRow(frame, kIdVlans, bench.RowOf(frame, kIdVlans, "40")));
  EXPECT_TRUE(bench.ClickControl(frame, kIdMarker));
  const xcb_window_t marker = bench.WaitForWindow(kMarkerCaption);
  ASSERT_NE(marker, 0u) << program->Output();
  Rest(bench);
  EXPECT_TRUE(bench.WindowMatches(marker, "vlan-marker.png"));
  EXPECT_TRUE(bench.TickRow(marker, kIdLevels, 2));      // the third level
  EXPECT_TRUE(bench.TickRow(marker, kIdCategories, 0));  // the category
  Rest(bench);
  EXPECT_TRUE(bench.WindowMatches(marker, "vlan-marker-chosen.png"));
  EXPECT_TRUE(bench.ClickControl(marker, kIdOk));
  Rest(bench);
  EXPECT_TRUE(bench.WindowMatches(frame, "vlan-marked.png"));

  // The distributed switches, read on request with the credentials held.
  EXPECT_TRUE(bench.ClickControl(frame, kIdRead));
  Rest(bench);
  EXPECT_TRUE(bench.WindowMatches(frame, "vlan-switches.png"));

  EXPECT_TRUE(ClickBelow(bench, frame, bench.Control(frame, kIdSwitches), 60));  // the page's empty part
  EXPECT_TRUE(bench.Keys({"Alt_L", "F4"}));
  EXPECT_EQ(program->Wait(), 1) << program->Output();

  // The server holds what the page shows.
  EXPECT_EQ(networks.State().vlans,
            (std::vector<rarod::vlan_t>{{10, L"Office HQ"}, {20, L"Lab"}, {30, L""}, {40, L""}}));
  const std::uint64_t c = world.Model().Openings().size();
  const rarod::creds_t vcCreds(L"VC.KELVO.TEST", L"administrator", rarod::Password(ob_str::shredded_wstring(L"vc-pass")));
  using rarod::partaker_type_t;
  beside.Expect(admin_test::Then(admin_test::LoginCalls(c), std::vector<rarod_standin::CLoggedCall>{
      // the page's load: the credentials asked, tested and told; the VLANs and their markers
      Call<CallId::TestVcConnection>(c, {vcCreds}), Call<CallId::VcCredsChanged>(c, {vcCreds}),
      Call<CallId::EnumVlans>(c), Call<CallId::EnumSmarkerLevels>(c),
      Call<CallId::EnumSmarkerCategories>(c), Call<CallId::GetObjectsSmarkers>(c, {partaker_type_t::Vlan}),
      // by hand, the zeros dropped; from the infrastructure, the listed 20 not offered
      Call<CallId::AddVlan>(c, {rarod::vlan_t{42, L"Backup"}}), Call<CallId::EnumVlanInfos>(c, {vcCreds}),
      Call<CallId::AddVlan>(c, {rarod::vlan_t{30, L""}}), Call<CallId::AddVlan>(c, {rarod::vlan_t{40, L""}}),
      Call<CallId::ChangeVlan>(c, {rarod::vlan_t{10, L"Office"}, rarod::vlan_t{10, L"Office HQ"}}),
      // two removed: 30 refused after 42 went
      Call<CallId::RemoveVlan>(c, {42}), Call<CallId::RemoveVlan>(c, {30}),
      // the marker dialog: the object's marker and the choices, then the save
      Call<CallId::GetObjectSmarker>(c, {L"40", partaker_type_t::Vlan}), Call<CallId::EnumSmarkerLevels>(c),
      Call<CallId::EnumSmarkerLevelsEx>(c), Call<CallId::EnumSmarkerCategories>(c),
      Call<CallId::GetProxyRole>(c),
      Call<CallId::SetObjectSmarkers>(c, {rarod::creds_t{}, {L"40"}, partaker_type_t::Vlan,
                                          rarod::smarker_t{3000, 0, 1}}),
      // the switches with the credentials held, and their markers
      Call<CallId::EnumDVSwitches>(c, {vcCreds}), Call<CallId::EnumSmarkerLevels>(c),
      Call<CallId::EnumSmarkerCategories>(c), Call<CallId::GetObjectsSmarkers>(c, {partaker_type_t::DvSwitch})}));
}

TEST(VlansInTheConsole, TheConfigurationPagesItemOpensTheProtectedSubnets) {
  // The program's one realm and world keep what a test made in them: among
  // other tests, this one runs again in a process of its own.
  if (platform::ui::testing::RanInOwnProcess()) return;
  CBench bench({.goldens = NETWORKS_GOLDENS, .shots = NETWORKS_SHOTS});
  ASSERT_EQ(bench.Error(), "");
  auto& realm = ob_test::TestRealm();
  realm.AddPrincipal("erin", kPassword);
  auto& world = CWorld::Get({.prefix = "subnets", .instances = {""}, .rarodService = true, .realm = true});
  world.Reset();
  rarod_standin::CSettingsModel settings;
  settings.SetState(rarod_standin::CSettingsModel::FreshState());
  settings.Install(world.Model());
  rarod_standin::CNetworksModel networks;
  networks.SetState(rarod_standin::CNetworksModel::Sample());
  networks.Install(world.Model());
  rarod_standin::CConsoleModel console;
  admin_test::InstallConsoleFamily(console, world, "erin");
  rarod_standin::CConfigModel config;
  config.Install(world.Model());
  admin_test::InstallConsoleOnWorld(world, KELVOADMIN);

  auto program = bench.Start(KELVOADMIN);
  const xcb_window_t frame = admin_test::LogInConsole(bench, "erin", kPassword);
  ASSERT_NE(frame, 0u) << program->Output();
  const auto served = [&](CallId id) { return world.Model().CallCount(static_cast<std::int32_t>(id)); };

  // The configuration page, shown once its loader is done; then its settings
  // item "Protected networks..." (one click: a second one could land in the
  // dialog it opens).
  EXPECT_TRUE(bench.ClickItem(frame, kConfigurationItem));
  Rest(bench);
  EXPECT_TRUE(bench.WindowMatches(frame, "console-config-page.png", {}, std::chrono::seconds(20)))
      << program->Output();
  EXPECT_TRUE(bench.ClickItem(frame, "01settings_subnets_cmd"));
  const xcb_window_t dialog = bench.WaitForWindow(kSubnetsCaption);
  ASSERT_NE(dialog, 0u) << program->Output();
  Rest(bench);
  EXPECT_TRUE(bench.WindowMatches(dialog, "console-subnets.png")) << program->Output();
  EXPECT_EQ(served(CallId::GetProtectedNetworks), 1u);
  EXPECT_TRUE(bench.Keys({"Escape"}));
  EXPECT_TRUE(ClickBelow(bench, frame, bench.Item(frame, kVirtServerEdit), 120));  // the page's empty part
  EXPECT_TRUE(bench.Keys({"Alt_L", "F4"}));
  EXPECT_EQ(program->Wait(), 1) << program->Output();
}

}  // namespace
