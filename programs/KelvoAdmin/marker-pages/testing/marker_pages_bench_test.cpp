// The marker pages in the console program on the GUI bench: KelvoAdmin logged
// in against the daemon stand-in and the test realm's KDC; the adapters page
// and the datastores page chosen in the navigation panel (the vCenter
// credentials asked once), a marker set on an adapter and on a datastore
// through the console's marker dialog, and the jump to the events page filtered
// by the object; the stand-in's ordered log compared with a table.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include "commonlib/registry.h"
#include "console-bench.h"
#include "commonlib/utf8.h"
#include "kerberos/testing/test_realm.h"
#include "platform/ui/testing/bench.h"
#include "tools/rarod-standin/standin-config.h"
#include "tools/rarod-standin/standin-console.h"
#include "tools/rarod-standin/standin-events.h"
#include "tools/rarod-standin/standin-infra.h"
#include "tools/rarod-standin/standin-settings.h"
#include "tools/rarod-standin/testing/standin-beside.h"

namespace {

using platform::ui::testing::CBench;
using rarod::CallId;
using rarod_standin::Call;
using rarod_standin::CWorld;

const char kPassword[] = "frank-pass-42";

bool WaitForCall(rarod_standin::CRarodModel& model, CallId id, std::size_t n) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (model.CallCount(static_cast<std::int32_t>(id)) < n) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

// The navigation's items of the two pages, their lists and buttons, and the
// marker dialog's levels and OK, reached through the bench's look-up.
constexpr char kAdaptersItem[] = "250";
constexpr char kDatastoresItem[] = "261";
constexpr int kIdAdapters = 1113;
constexpr int kIdAdapterMarker = 1109;
constexpr int kIdAdaptersRefresh = 1112;
constexpr int kIdEvents = 1446;
constexpr int kIdDatastores = 1114;
constexpr int kIdDatastoreMarker = 1108;
constexpr int kIdDatastoreDetails = 1375;
constexpr int kIdLevels = 1101;
constexpr int kIdOk = 1;

TEST(MarkerPagesInTheConsole, AdaptersAndDatastoresMarkedAndTheirEvents) {
  CBench bench({.goldens = MARKER_PAGES_GOLDENS, .shots = MARKER_PAGES_SHOTS});
  ASSERT_EQ(bench.Error(), "");
  auto& realm = ob_test::TestRealm();
  realm.AddPrincipal("frank", kPassword);
  auto& world = CWorld::Get({.prefix = "markerpages", .instances = {""}, .rarodService = true, .realm = true});
  rarod_standin::CStandinBeside beside(world);
  rarod_standin::CEventsModel events;
  events.SetState(rarod_standin::CEventsModel::Sample(5));
  events.Install(world.Model());
  rarod_standin::CSettingsModel settings;
  // Two categories, named in Russian as the run speaks; the first datastore and the second hypervisor already
  // marked with them (the chips beside the level icons).
  auto fresh = rarod_standin::CSettingsModel::FreshState();
  fresh.categories = {{1, L"Финансы", L"", 0x3050C0}, {2, L"Аудит", L"", 0x20A040}};
  fresh.partakers = {{L"ds-0001", rarod::partaker_type_t::Datastore, 2000, 0, 3},
                     {L"esx-02.kelvo.test", rarod::partaker_type_t::Hypervisor, 4000, 0x10, 1}};
  settings.SetState(fresh);
  settings.Install(world.Model());
  // The run speaks Russian: the levels are named in Russian as well.
  admin_test::NameLevelsInRussian(settings);
  rarod_standin::CConsoleModel console;
  admin_test::InstallConsoleFamily(console, world, "frank");
  rarod_standin::CInfraModel infra;
  infra.Install(world.Model());
  rarod_standin::CConfigModel config;
  config.Install(world.Model());
  rarod_standin::CMarkerPagesModel inventory;
  inventory.SetState(rarod_standin::CMarkerPagesModel::Sample());
  inventory.Install(world.Model());
  admin_test::InstallConsoleOnWorld(world, KELVOADMIN);

  auto program = bench.Start(KELVOADMIN);
  const xcb_window_t frame = admin_test::LogInConsole(bench, "frank", kPassword);
  ASSERT_NE(frame, 0u) << program->Output();

  // The adapters page: the vCenter credentials are asked for once.
  EXPECT_TRUE(bench.ClickItem(frame, kAdaptersItem));
  ASSERT_NE(bench.WaitForWindow("Подключение к серверу виртуализации"), 0u) << program->Output();
  EXPECT_TRUE(bench.Type("vc.kelvo.test"));
  EXPECT_TRUE(bench.Keys({"Tab"}));
  EXPECT_TRUE(bench.Type("administrator@vsphere.local"));
  EXPECT_TRUE(bench.Keys({"Tab"}));
  EXPECT_TRUE(bench.Type("vc-secret"));
  EXPECT_TRUE(bench.Keys({"Return"}));
  EXPECT_TRUE(WaitForCall(world.Model(), CallId::EnumDbEsxes, 1));
  EXPECT_TRUE(bench.WindowMatches(frame, "adapters-page.png")) << program->Output();

  // A marker on the second adapter through the marker dialog.
  EXPECT_TRUE(bench.ClickRow(frame, kIdAdapters, 1));
  EXPECT_TRUE(bench.ClickControl(frame, kIdAdapterMarker));
  const xcb_window_t marker = bench.WaitForWindow("Метка безопасности");
  ASSERT_NE(marker, 0u) << program->Output();
  EXPECT_TRUE(bench.ScreenMatches("adapters-marker-dialog.png"));
  EXPECT_TRUE(bench.TickRow(marker, kIdLevels, 2));  // the third level
  EXPECT_TRUE(bench.WindowMatches(marker, "adapters-marker-chosen.png"));  // checked, OK enabled
  EXPECT_TRUE(bench.ClickControl(marker, kIdOk));
  EXPECT_TRUE(WaitForCall(world.Model(), CallId::SetObjectSmarkers, 1));
  EXPECT_TRUE(bench.WindowMatches(frame, "adapters-marked.png")) << program->Output();

  // The adapters read again (the hypervisor's properties and the markers): the
  // adapter chosen stays selected.
  EXPECT_TRUE(bench.ClickControl(frame, kIdAdaptersRefresh));
  EXPECT_TRUE(WaitForCall(world.Model(), CallId::GetEsxProps, 1));
  EXPECT_TRUE(bench.WindowMatches(frame, "adapters-refreshed.png")) << program->Output();

  // Its events: the events page, filtered by the adapter's address.
  EXPECT_TRUE(bench.ClickControl(frame, kIdEvents));
  EXPECT_TRUE(WaitForCall(world.Model(), CallId::GetEvents, 2));
  EXPECT_TRUE(bench.WindowMatches(frame, "adapters-events.png")) << program->Output();

  // The datastores page: the credentials are held now.
  EXPECT_TRUE(bench.ClickItem(frame, kDatastoresItem));
  EXPECT_TRUE(WaitForCall(world.Model(), CallId::EnumDatastores, 1));
  EXPECT_TRUE(bench.WindowMatches(frame, "datastores-page.png")) << program->Output();
  EXPECT_TRUE(bench.ClickRow(frame, kIdDatastores, 1));  // the second datastore
  EXPECT_TRUE(bench.ClickControl(frame, kIdDatastoreMarker));
  const xcb_window_t second = bench.WaitForWindow("Метка безопасности");
  ASSERT_NE(second, 0u) << program->Output();
  EXPECT_TRUE(bench.ScreenMatches("datastores-marker-dialog.png"));
  EXPECT_TRUE(bench.TickRow(second, kIdLevels, 3));  // the fourth level
  EXPECT_TRUE(bench.WindowMatches(second, "datastores-marker-chosen.png"));
  EXPECT_TRUE(bench.ClickControl(second, kIdOk));
  EXPECT_TRUE(WaitForCall(world.Model(), CallId::SetObjectSmarkers, 2));
  EXPECT_TRUE(bench.WindowMatches(frame, "datastores-marked.png")) << program->Output();
  EXPECT_TRUE(bench.ClickControl(frame, kIdDatastoreDetails));
  const xcb_window_t details = bench.WaitForWindow("Хранилище данных");
  EXPECT_NE(details, 0u) << program->Output();
  EXPECT_TRUE(bench.ScreenMatches("datastore-details.png"));
  EXPECT_TRUE(bench.Keys({"Escape"}));
  // The details gone first: while it is up, the frame takes no click.
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (details && bench.Geometry(details).width != 0 && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_TRUE(bench.ClickControl(frame, kIdEvents));
  EXPECT_TRUE(WaitForCall(world.Model(), CallId::GetEvents, 3));
  EXPECT_TRUE(bench.WindowMatches(frame, "datastores-events.png")) << program->Output();

  EXPECT_TRUE(bench.Keys({"Alt_L", "F4"}));
  EXPECT_EQ(program->Wait(), 1) << program->Output();

  // The stand-in's log: the login; the adapters page (the credentials checked
  // and reported, the hypervisors, both caches); the marker dialog's reads and
  // its one write; the events page, first as it is, then filtered by the
  // adapter; the datastores page (its cache, then the datastores); the marker
  // dialog again; the events filtered by the datastore.
  using rarod::partaker_type_t;
  const rarod::creds_t vc{L"VC.KELVO.TEST", L"administrator@vsphere.local", rarod::Password(L"vc-secret")};
  const auto filtered = [](const std::wstring& text) {
    rarod::filter_t f;
    f.body_text = text;
    f.component = L"*";
    f.category_severity = (7 << 24) | (5 << 10);  // every trait checked
    f.application = 3;
    f.count = 2000;
    return f;
  };
  const std::vector<std::wstring> refresh{L"AuditAutorefreshInterval", L"AuditFullrefreshFrequency"};
  const auto cache = [](partaker_type_t type) {
    return std::vector<rarod_standin::CLoggedCall>{Call<CallId::EnumSmarkerLevels>(1),
                                                   Call<CallId::EnumSmarkerCategories>(1),
                                                   Call<CallId::GetObjectsSmarkers>(1, {type})};
  };
  const auto dialog = [&](const std::wstring& object, partaker_type_t type, std::int32_t level) {
    return std::vector<rarod_standin::CLoggedCall>{
        Call<CallId::GetObjectSmarker>(1, {object, type}), Call<CallId::EnumSmarkerLevels>(1),
        Call<CallId::EnumSmarkerLevelsEx>(1), Call<CallId::EnumSmarkerCategories>(1), Call<CallId::GetProxyRole>(1),
        Call<CallId::SetObjectSmarkers>(1, {rarod::creds_t{}, {object}, type, rarod::smarker_t{level, 0, 0}})};
  };
  std::vector<rarod_standin::CLoggedCall> table = admin_test::LoginCalls(1);
  const auto append = [&table](const std::vector<rarod_standin::CLoggedCall>& more) {
    table.insert(table.end(), more.begin(), more.end());
  };
  append({Call<CallId::TestVcConnection>(1, {vc}), Call<CallId::VcCredsChanged>(1, {vc}),
          Call<CallId::EnumDbEsxes>(1, {vc})});
  append(cache(partaker_type_t::Hypervisor));
  append(cache(partaker_type_t::NetworkAdapter));
  append(dialog(L"00:50:56:aa:00:02", partaker_type_t::NetworkAdapter, 3000));
  append(cache(partaker_type_t::NetworkAdapter));
  append({Call<CallId::GetEsxProps>(1, {vc, std::wstring(L"esx-01.kelvo.test")})});
  append({Call<CallId::GetEventTraits>(1, {std::int32_t{1049}}), Call<CallId::GetEvents>(1, {filtered(L"")}),
          Call<CallId::GetEvents>(1, {filtered(L"00:50:56:aa:00:02")}), Call<CallId::GetOptions>(1, {refresh})});
  append(cache(partaker_type_t::Datastore));
  append({Call<CallId::EnumDatastores>(1, {vc})});
  append(dialog(L"ds-0002", partaker_type_t::Datastore, 4000));
  append({Call<CallId::GetEvents>(1, {filtered(L"ds-0002")}), Call<CallId::GetOptions>(1, {refresh})});
  beside.Expect(table);
}

}  // namespace
