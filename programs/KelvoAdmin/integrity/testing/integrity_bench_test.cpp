// The integrity page in the console program on the GUI bench: KelvoAdmin logged
// in against the daemon stand-in and the test realm's KDC, the page chosen in
// the navigation panel, the vCenter's credentials typed into its prompt; the
// inventory tree opened level by level, the flat list, a machine's changes
// accepted through the changes dialog (a background recalculation) and F5
// showing the new state, another machine rolled back from the dialog, the guest
// files dialog, and the jump to the machine's events; the stand-in's ordered
// log compared with a table.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include <unistd.h>

#include "commonlib/registry.h"
#include "console-bench.h"
#include "commonlib/utf8.h"
#include "guest-chsum-calc/checksum-reader.h"
#include "kerberos/testing/test_realm.h"
#include "platform/ui/testing/bench.h"
#include "tools/rarod-standin/standin-console.h"
#include "tools/rarod-standin/standin-events.h"
#include "tools/rarod-standin/standin-infra.h"
#include "tools/rarod-standin/standin-integrity.h"
#include "tools/rarod-standin/standin-markerdialogs.h"
#include "tools/rarod-standin/standin-settings.h"
#include "tools/rarod-standin/testing/standin-beside.h"

namespace {

using platform::ui::testing::CBench;
using rarod::CallId;
using rarod_standin::Call;
using rarod_standin::CIntegrityModel;
using rarod_standin::CWorld;

const char kPassword[] = "erin-pass-42";
const char kVcenterCaption[] = "Connect to the virtualisation server";
const char kChangesWeb01[] = "Configuration changes 'web-01'";
const char kChangesDb01[] = "Configuration changes 'db-01'";
const char kChangesBuild07[] = "Configuration changes 'build-07'";
const char kGuestFilesCaption[] = "Guest files under control";
const char kBoxCaption[] = "Kelvo management console";
const char kDetailsCaption[] = "Virtual machine";
constexpr int kNameX = 245, kNameY = 293, kOpenX = 441;  // the file dialog's name field and Open
const char kMarkerCaption[] = "Security marker";
const char kOpenCaption[] = "Open";  // the layer's file dialog speaks the run's English

const std::wstring kWeb01 = L"564d0001-0000-0000-0000-000000000001";
const std::wstring kDb01 = L"564d0001-0000-0000-0000-000000000003";
const std::wstring kBuild07 = L"564d0001-0000-0000-0000-000000000004";

// Whether the window is gone from the display within the bound.
bool WindowGone(CBench& bench, xcb_window_t window) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (std::chrono::steady_clock::now() < until) {
    if (bench.Geometry(window).width == 0) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

TEST(IntegrityInTheConsole, TreeListAcceptRollbackGuestFilesAndEvents) {
  CBench bench({.goldens = INTEGRITY_GOLDENS, .shots = INTEGRITY_SHOTS});
  ASSERT_EQ(bench.Error(), "");
  auto& realm = ob_test::TestRealm();
  realm.AddPrincipal("erin", kPassword);
  auto& world = CWorld::Get({.prefix = "integrity", .instances = {""}, .rarodService = true, .realm = true});
  rarod_standin::CStandinBeside beside(world);

  rarod_standin::CSettingsModel settings;
  settings.SetState(rarod_standin::CSettingsModel::FreshState());
  settings.Install(world.Model());
  const std::int32_t finance = settings.AddCategory(L"Finance", L"", 0x0000FF);
  settings.SetPartaker({kWeb01, static_cast<rarod::partaker_type_t>(86), 3000, 0, finance});
  rarod_standin::CInfraModel infra;
  auto infraState = infra.State();
  infraState.user = L"administrator";
  infraState.password = L"vc-pass";
  infra.SetState(infraState);
  infra.Install(world.Model());
  rarod_standin::CMarkerDialogsModel markerDialogs;
  markerDialogs.Install(world.Model());
  rarod_standin::CConsoleModel console;
  console.Install(world.Model());
  auto state = console.State();
  state.principal = FromUtf8("erin@" + realm.Realm());
  rarod::target_t vc1, vc2;
  vc1.name = L"vc.kelvo.test";
  vc1.type = rarod::TARGET_VCENTER;
  vc2.name = L"vc2.kelvo.test";
  vc2.type = rarod::TARGET_VCENTER;
  state.targets = {vc1, vc2};
  console.SetState(state);
  CIntegrityModel integrity;
  auto inventory = CIntegrityModel::ScenarioInventory();  // (changed again further down)
  inventory.machines[2].number_b = 'X';  // db-01: its configuration alone changed
  integrity.SetInventory(inventory);
  // web-01's changed disk lies on the datastore ds2 (its identifier in both),
  // which carries the marker Confidential / Finance.
  auto web01Diff = CIntegrityModel::EveryKindDiff();
  for (auto& group : web01Diff) {
    for (auto& attr : group.attributes) {
      if (attr.text_a == L"scsi0:0.filename") {
        attr.text_c = L"/vmfs/volumes/6b1b2c3d-11112222-3333-444455556666/web-01/web-01.vmdk";
      }
    }
  }
  integrity.SetVmxDiff(kWeb01, web01Diff);
  settings.SetPartaker({L"datastore-2", static_cast<rarod::partaker_type_t>(83), 3000, 0, finance});
  integrity.SetVmxDiff(kDb01, CIntegrityModel::SmallDiff());
  integrity.SetVmxDiff(kBuild07, CIntegrityModel::SmallDiff());
  integrity.SetGuestFiles(kWeb01, {L"C:\\boot.ini", L"C:\\Windows\\win.ini"});
  integrity.Install(world.Model());
  rarod_standin::CEventsModel events;
  events.SetState(rarod_standin::CEventsModel::Sample(5));
  events.Install(world.Model());

  // The template checksum files, each naming its machine ("nobody" names none).
  // (lower-case letters and digits only, so typing its path needs no Shift)
  const auto folder = std::filesystem::path("/tmp") / ("kelvo-integrity-sums-" + std::to_string(::getpid()));
  std::filesystem::create_directories(folder);
  struct SRemove {
    std::filesystem::path path;
    ~SRemove() { std::filesystem::remove_all(path); }
  } removeFolder{folder};
  const std::vector<std::filesystem::path> sums = {folder / "one.json", folder / "a.json", folder / "b.json",
                                                   folder / "c.json"};
  const std::vector<std::string> named = {"any", "564d0001-0000-0000-0000-000000000002", "nobody",
                                          "564d0001-0000-0000-0000-000000000003"};
  for (std::size_t i = 0; i < sums.size(); ++i) {
    std::ofstream(sums[i], std::ios::binary)
        << R"({"version": "3.0", "vm": ")" << named[i]
        << R"(", "comp": "calc", "files": [{"time": "2017-03-01 12:34:56", "diskid": "d", "partoff": 1, )"
        << R"("fname": "f", "dname": "D:f", "chsum": "0a0B0c0D"}]})";
  }
  // A guest checksum file for web-01, named after it (so no question).
  const auto guestSum = folder / "web-564d0001-0000-0000-0000-000000000001.json";  // after c.json
  std::ofstream(guestSum, std::ios::binary)
      << R"({"version": "3.0", "vm": "564d0001-0000-0000-0000-000000000001", "comp": "calc", "files": [)"
      << R"({"time": "2017-03-01 12:34:56", "diskid": "d", "partoff": 1, "fname": "f", "dname": "D:app.exe", )"
      << R"("chsum": "0a0B0c0D"}]})";
  ::setenv("TZ", "UTC", 1);  // the details' checksum time
  admin_test::InstallConsoleOnWorld(world, KELVOADMIN);

  ::setenv("KELVO_UI_LANG", "en", 1);  // this road is walked in English
  auto program = bench.Start(KELVOADMIN);
  const xcb_window_t frame = admin_test::LogInConsole(bench, "erin", kPassword);
  ASSERT_NE(frame, 0u) << program->Output();
  EXPECT_TRUE(bench.WindowMatches(frame, "../../../shell/testing/data/admin-shell-en.png", {}, std::chrono::seconds(20))) << program->Output();

  // The page: its first load asks the vCenter's credentials.
  bench.Click(frame, 87, 282);
  const xcb_window_t prompt = bench.WaitForWindow(kVcenterCaption);
  ASSERT_NE(prompt, 0u) << program->Output();
  EXPECT_TRUE(bench.Type("vc.kelvo.test"));
  EXPECT_TRUE(bench.Keys({"Tab"}));
  EXPECT_TRUE(bench.Type("administrator"));
  EXPECT_TRUE(bench.Keys({"Tab"}));
  EXPECT_TRUE(bench.Type("vc-pass"));
  EXPECT_TRUE(bench.Keys({"Return"}));
  EXPECT_TRUE(bench.WindowMatches(frame, "integrity-tree.png", {}, std::chrono::seconds(20))) << program->Output();

  // The vCenter opened level by level: Right on a row not opened yet asks for
  // its children.
  bench.Click(frame, 330, 191);
  for (int level = 0; level < 5; ++level) {
    EXPECT_TRUE(bench.Keys({"Right"}));
    EXPECT_TRUE(bench.Keys({"Down"}));
  }
  EXPECT_TRUE(bench.WindowMatches(frame, "integrity-tree-open.png"));

  // The flat list: every machine the daemon knows, the first selected.
  bench.Click(frame, 820, 343);
  EXPECT_TRUE(bench.WindowMatches(frame, "integrity-list.png"));

  // web-01 changed its configuration and files: the changes dialog with actions
  // not allowed (no roll back, OK accepts); wheel, Tab and arrows move through
  // its panels; OK starts the recalculation under the wait cursor.
  bench.Click(frame, 836, 200);
  const xcb_window_t changes = bench.WaitForWindow(kChangesWeb01);
  ASSERT_NE(changes, 0u) << program->Output();
  EXPECT_TRUE(bench.WindowMatches(changes, "integrity-changes-web-01.png"));
  EXPECT_TRUE(bench.Keys({"Down"}));
  EXPECT_TRUE(bench.Keys({"Down"}));
  EXPECT_TRUE(bench.WindowMatches(changes, "integrity-changes-down.png"));
  EXPECT_TRUE(bench.Keys({"Up"}));
  EXPECT_TRUE(bench.WindowMatches(changes, "integrity-changes-up.png"));
  EXPECT_TRUE(bench.Keys({"Tab"}));
  EXPECT_TRUE(bench.WindowMatches(changes, "integrity-changes-down.png"));
  for (int turn = 0; turn < 3; ++turn) bench.Click(changes, 360, 300, 5);  // the wheel, down
  EXPECT_TRUE(bench.WindowMatches(changes, "integrity-changes-wheel.png"));
  // The disk on ds2 shows its datastore's marker; the categories on hover.
  for (int turn = 0; turn < 10; ++turn) bench.Click(changes, 360, 300, 4);  // the wheel, up to the top
  bench.Click(changes, 360, 300, 5);
  bench.Click(changes, 300, 160);  // "Hard disk changed" opens
  EXPECT_TRUE(bench.WindowMatches(changes, "integrity-changes-disk.png"));
  const auto place = bench.Geometry(changes);
  bench.Move(place.x + 152, place.y + 219);  // over the category strip
  EXPECT_TRUE(bench.ScreenMatches("integrity-changes-tooltip.png"));
  integrity.HoldRecalculations(true);
  bench.Click(changes, 533, 488);  // OK: accept
  // Busy: the state says so, the change commands are off until the worker ends.
  EXPECT_TRUE(bench.WindowMatches(frame, "integrity-list-busy.png"));
  // The views switch meanwhile (both hold what they showed; nothing reloads).
  bench.Click(frame, 822, 343);
  EXPECT_TRUE(bench.WindowMatches(frame, "integrity-tree-busy.png"));
  bench.Click(frame, 820, 343);
  EXPECT_TRUE(bench.WindowMatches(frame, "integrity-list-busy.png"));
  integrity.HoldRecalculations(false);
  const xcb_window_t done = bench.WaitForWindow(kBoxCaption);
  ASSERT_NE(done, 0u) << program->Output();
  EXPECT_TRUE(bench.WindowMatches(done, "integrity-recalculated.png"));
  EXPECT_TRUE(bench.Keys({"Return"}));
  EXPECT_TRUE(WindowGone(bench, done));
  EXPECT_TRUE(bench.WindowMatches(frame, "integrity-list-recalculating.png"));
  EXPECT_TRUE(bench.Keys({"F5"}));
  EXPECT_TRUE(bench.WindowMatches(frame, "integrity-list-refreshed.png"));

  // db-01 changed its configuration alone: the second opening shows only it,
  // with roll back allowed; rolling back asks, then tells.
  bench.Click(frame, 300, 208);
  EXPECT_TRUE(bench.WindowMatches(frame, "integrity-list-db-01.png"));
  bench.Click(frame, 836, 200);
  const xcb_window_t second = bench.WaitForWindow(kChangesDb01);
  ASSERT_NE(second, 0u) << program->Output();
  EXPECT_TRUE(bench.WindowMatches(second, "integrity-changes-db-01.png"));
  bench.Click(second, 403, 488);  // roll back
  const xcb_window_t question = bench.WaitForWindow(kBoxCaption);
  ASSERT_NE(question, 0u) << program->Output();
  EXPECT_TRUE(bench.WindowMatches(question, "integrity-rollback-question.png"));
  EXPECT_TRUE(bench.Keys({"Return"}));
  EXPECT_TRUE(WindowGone(bench, question));
  const xcb_window_t rolled = bench.WaitForWindow(kBoxCaption);
  ASSERT_NE(rolled, 0u) << program->Output();
  EXPECT_TRUE(bench.Keys({"Return"}));
  EXPECT_TRUE(WindowGone(bench, rolled));
  EXPECT_TRUE(bench.WindowMatches(frame, "integrity-list-rolled-back.png"));

  // build-07 changes again behind the page's back: the dialog opens for it
  // alone, and Cancel does nothing.
  inventory = integrity.Inventory();
  inventory.machines[3].number_b = 'X';
  integrity.SetInventory(inventory);
  bench.Click(frame, 300, 225);
  bench.Click(frame, 836, 200);
  const xcb_window_t third = bench.WaitForWindow(kChangesBuild07);
  ASSERT_NE(third, 0u) << program->Output();
  EXPECT_TRUE(bench.WindowMatches(third, "integrity-changes-build-07.png"));
  bench.Click(third, 662, 488);  // Cancel
  EXPECT_TRUE(WindowGone(bench, third));

  // The details of web-01.
  bench.Click(frame, 300, 174);
  bench.Click(frame, 815, 155);
  const xcb_window_t details = bench.WaitForWindow(kDetailsCaption);
  ASSERT_NE(details, 0u) << program->Output();
  EXPECT_TRUE(bench.WindowMatches(details, "integrity-details.png"));
  EXPECT_TRUE(bench.Keys({"Escape"}));
  EXPECT_TRUE(WindowGone(bench, details));  // while it is up, the frame takes no click

  // Its guest files: listed; a checksum file imported through the file
  // dialog (its file then listed); one file taken out of control.
  bench.Click(frame, 826, 246);
  const xcb_window_t guest = bench.WaitForWindow(kGuestFilesCaption);
  ASSERT_NE(guest, 0u) << program->Output();
  EXPECT_TRUE(bench.WindowMatches(guest, "integrity-guest-files.png"));
  bench.Click(guest, 490, 66);  // Import...
  const xcb_window_t guestPicker = bench.WaitForWindow(kOpenCaption);
  ASSERT_NE(guestPicker, 0u) << program->Output();
  bench.Click(guestPicker, kNameX, kNameY);  // the name field, holding the machine's mask
  EXPECT_TRUE(bench.Keys({"End"}));
  for (int i = 0; i < 50; ++i) EXPECT_TRUE(bench.Keys({"BackSpace"}));
  EXPECT_TRUE(bench.Type(guestSum.string()));
  EXPECT_TRUE(bench.Keys({"Return"}));
  const xcb_window_t guestImported = bench.WaitForWindow(kBoxCaption);
  ASSERT_NE(guestImported, 0u) << program->Output();
  EXPECT_TRUE(bench.Keys({"Return"}));
  EXPECT_TRUE(WindowGone(bench, guestImported));
  EXPECT_TRUE(bench.WindowMatches(guest, "integrity-guest-files-imported.png"));
  bench.Click(guest, 60, 61);  // C:\boot.ini
  bench.Click(guest, 490, 96);  // Cancel control
  const xcb_window_t removeQuestion = bench.WaitForWindow(kBoxCaption);
  ASSERT_NE(removeQuestion, 0u) << program->Output();
  EXPECT_TRUE(bench.WindowMatches(removeQuestion, "integrity-guest-files-question.png"));
  EXPECT_TRUE(bench.Keys({"Return"}));
  EXPECT_TRUE(WindowGone(bench, removeQuestion));
  EXPECT_TRUE(bench.WindowMatches(guest, "integrity-guest-files-removed.png"));
  EXPECT_TRUE(bench.Keys({"Escape"}));
  EXPECT_TRUE(WindowGone(bench, guest));
  EXPECT_NE(program->Output().find("INPUT: " + guestSum.string()), std::string::npos);

  // Template checksums: one file for the selected machine, then three picked
  // at once, each for the machine it names (the second names none).
  bench.Click(frame, 848, 268);
  const xcb_window_t how = bench.WaitForWindow(kBoxCaption);
  ASSERT_NE(how, 0u) << program->Output();
  EXPECT_TRUE(bench.WindowMatches(how, "integrity-import-choice.png"));
  bench.Click(how, 150, 92);  // one file for the selected machines
  EXPECT_TRUE(WindowGone(bench, how));
  xcb_window_t picker = bench.WaitForWindow(kOpenCaption);
  ASSERT_NE(picker, 0u) << program->Output();
  bench.Click(picker, kNameX, kNameY);  // the name field
  EXPECT_TRUE(bench.Type(sums[0].string()));
  EXPECT_TRUE(bench.Keys({"Return"}));
  const xcb_window_t imported = bench.WaitForWindow(kBoxCaption);
  ASSERT_NE(imported, 0u) << program->Output();
  EXPECT_TRUE(bench.WindowMatches(imported, "integrity-imported.png"));
  EXPECT_TRUE(bench.Keys({"Return"}));
  EXPECT_TRUE(WindowGone(bench, imported));
  bench.Click(frame, 848, 268);
  const xcb_window_t how2 = bench.WaitForWindow(kBoxCaption);
  ASSERT_NE(how2, 0u) << program->Output();
  bench.Click(how2, 150, 137);  // several files, each for its machine
  EXPECT_TRUE(WindowGone(bench, how2));
  picker = bench.WaitForWindow(kOpenCaption);
  ASSERT_NE(picker, 0u) << program->Output();
  bench.Click(picker, kNameX, kNameY);
  EXPECT_TRUE(bench.Type(sums[1].parent_path().string()));
  EXPECT_TRUE(bench.Keys({"Return"}));
  // a.json, b.json and c.json: the first clicked, two more with Shift+Down.
  bench.Click(picker, 100, 89);
  EXPECT_TRUE(bench.Keys({"Shift_L", "Down"}));
  EXPECT_TRUE(bench.Keys({"Shift_L", "Down"}));
  bench.Click(picker, kOpenX, kNameY);  // Open
  const xcb_window_t summary = bench.WaitForWindow(kBoxCaption);
  ASSERT_NE(summary, 0u) << program->Output();
  EXPECT_TRUE(bench.WindowMatches(summary, "integrity-import-summary.png"));
  EXPECT_TRUE(bench.Keys({"Return"}));
  EXPECT_TRUE(WindowGone(bench, summary));
  // The client library opened each file by its full path.
  for (const auto& file : sums) EXPECT_NE(program->Output().find("INPUT: " + file.string()), std::string::npos) << file;

  // A marker for web-02: the console's marker dialog, then the row's cells.
  bench.Click(frame, 300, 191);
  bench.Click(frame, 827, 177);
  const xcb_window_t marker = bench.WaitForWindow(kMarkerCaption);
  ASSERT_NE(marker, 0u) << program->Output();
  bench.Move(2, 2);  // no control under the pointer: no hover look in the pictures
  EXPECT_TRUE(bench.WindowMatches(marker, "integrity-marker.png"));
  bench.Click(marker, 21, 93);   // the level "Secret"
  bench.Click(marker, 263, 60);  // the category "Finance"
  EXPECT_TRUE(bench.WindowMatches(marker, "integrity-marker-chosen.png"));
  bench.Click(marker, 448, 324);  // OK
  EXPECT_TRUE(WindowGone(bench, marker));
  bench.Move(2, 2);
  EXPECT_TRUE(bench.WindowMatches(frame, "integrity-list-marked.png"));
  // Sorted by name from its header: the rows in order, web-02 still selected.
  bench.Click(frame, 290, 155);
  bench.Move(2, 2);
  EXPECT_TRUE(bench.WindowMatches(frame, "integrity-list-sorted.png"));

  // Its events: the events page, filtered by its uid.
  bench.Click(frame, 832, 291);
  EXPECT_TRUE(bench.WindowMatches(frame, "integrity-events.png", {}, std::chrono::seconds(20)));

  EXPECT_TRUE(bench.Keys({"Alt_L", "F4"}));
  EXPECT_EQ(program->Wait(), 1) << program->Output();
  const std::uint64_t c = world.Model().Openings().size();
  const rarod::creds_t vc(L"VC.KELVO.TEST", L"administrator", rarod::Password(ob_str::shredded_wstring(L"vc-pass")));
  const auto node = [](std::wstring name, std::int32_t kind, std::wstring label) {
    return rarod::tree_node_t{name, kind, label, label, L"", false};
  };
  const auto markers = [c](std::int32_t kind) {
    return std::vector<rarod_standin::CLoggedCall>{
        Call<CallId::EnumSmarkerLevels>(c), Call<CallId::EnumSmarkerCategories>(c),
        Call<CallId::GetObjectsSmarkers>(c, {static_cast<rarod::partaker_type_t>(kind)})};
  };
  // Opening the changes dialog: the state again, the differences, the changed
  // files, the datastores and port groups with their markers, the parameters.
  const auto opening = [&](const std::wstring& uid, const std::wstring& host, const std::wstring& vmx) {
    std::vector<rarod_standin::CLoggedCall> calls{Call<CallId::GetVmIntegrityPolicyState>(c, {uid}),
                                                  Call<CallId::GetVmxDiff>(c, {host, uid, vmx}),
                                                  Call<CallId::GetChangedFileStates>(c, {uid}),
                                                  Call<CallId::EnumDatastores>(c, {vc}),
                                                  Call<CallId::GetServerPortGroups>(c, {vc, host})};
    for (const auto& call : markers(83)) calls.push_back(call);
    for (const auto& call : markers(78)) calls.push_back(call);
    calls.push_back(Call<CallId::GetVmIntegrityParamsState>(c, {uid}));
    return calls;
  };
  rarod::filter_t all;
  all.component = L"*";
  all.count = 2000;
  all.category_severity = (7 << 24) | (5 << 10);
  all.application = 3;
  rarod::filter_t byUid = all;
  byUid.body_text = L"564d0001-0000-0000-0000-000000000002";  // the machine last selected: web-02
  std::vector<rarod_standin::CLoggedCall> table{
      Call<CallId::GetCurrentPrincipal>(c), Call<CallId::GetProxyDomainName>(c), Call<CallId::GetKelvoMode>(c),
      Call<CallId::GetReservationIPs>(c),
      // the page's first load: the prompt's test of the credentials, the
      // machines' markers, the linked vCenters and the registered servers
      Call<CallId::TestVcConnection>(c, {vc}), Call<CallId::VcCredsChanged>(c, {vc})};
  const auto add = [&table](const std::vector<rarod_standin::CLoggedCall>& calls) {
    table.insert(table.end(), calls.begin(), calls.end());
  };
  add(markers(86));
  add({Call<CallId::GetLinkedVCenters>(c, {vc}), Call<CallId::EnumTargets>(c, {6u}),
       // the tree, level by level
       Call<CallId::GetNodeChildren>(c, {vc, node(L"vc.kelvo.test", 1, L"vc.kelvo.test")}),
       Call<CallId::GetNodeChildren>(c, {vc, node(L"dc-1", 2, L"Datacenter 1")}),
       Call<CallId::GetNodeChildren>(c, {vc, node(L"cl-1", 6, L"Cluster A")}),
       Call<CallId::GetNodeChildren>(c, {vc, node(L"esx1.lab", 3, L"esx1.lab")}),
       Call<CallId::GetNodeChildren>(c, {vc, node(L"f-web", 4, L"Web")})});
  // the flat list
  add(markers(86));
  add({Call<CallId::EnumVmInfo>(c, {vc})});
  // web-01 accepted: the recalculation on the worker
  add(opening(kWeb01, L"esx1.lab", L"[ds1] web-01/web-01.vmx"));
  add({Call<CallId::RecalculateChecksums>(c, {L"esx1.lab", L"[ds1] web-01/web-01.vmx", kWeb01})});
  // F5
  add(markers(86));
  add({Call<CallId::EnumVmInfo>(c, {vc})});
  // db-01 rolled back from the dialog
  add(opening(kDb01, L"esx2.lab", L"[ds1] db-01/db-01.vmx"));
  add({Call<CallId::RollbackVmxChanges>(c, {L"esx2.lab", L"[ds1] db-01/db-01.vmx"})});
  // build-07's dialog, cancelled
  add(opening(kBuild07, L"esx2.lab", L"[ds1] build-07/build-07.vmx"));
  // the guest files of web-01: listed, a file imported and the list read
  // again, one file taken out of control
  rarod::guest_checksums_t guestChecksums;
  ReadCheckSums(guestSum.wstring(), guestChecksums);
  add({Call<CallId::GetGuestFilePaths>(c, {kWeb01}),
       Call<CallId::SetGuestFileChecksums>(c, {vc, std::vector<std::wstring>{kWeb01}, guestChecksums}),
       Call<CallId::GetGuestFilePaths>(c, {kWeb01}),
       Call<CallId::RemoveGuestFilePaths>(
           c, {vc, std::vector<rarod::guest_file_path_t>{{kWeb01, L"", 0, L"C:\\boot.ini", L"", 0}}})});
  // the imports: one file for web-01, then each file for the machine it names
  const std::vector<std::vector<std::wstring>> importedFor = {
      {kWeb01}, {L"564d0001-0000-0000-0000-000000000002"}, {L"nobody"}, {kDb01}};
  for (std::size_t i = 0; i < sums.size(); ++i) {
    rarod::guest_checksums_t checksums;
    ReadCheckSums(sums[i].wstring(), checksums);
    add({Call<CallId::SetGuestFileChecksums>(c, {vc, importedFor[i], checksums})});
  }
  // web-02's marker: the dialog's reading and saving, then the row's state again
  const std::wstring web02 = L"564d0001-0000-0000-0000-000000000002";
  const auto vmKind = static_cast<rarod::partaker_type_t>(86);
  add({Call<CallId::GetObjectSmarker>(c, {web02, vmKind}), Call<CallId::EnumSmarkerLevels>(c),
       Call<CallId::EnumSmarkerLevelsEx>(c), Call<CallId::EnumSmarkerCategories>(c), Call<CallId::GetProxyRole>(c),
       Call<CallId::SetObjectSmarkers>(c, {vc, {web02}, vmKind, rarod::smarker_t{4000, 0, finance}}),
       Call<CallId::GetVmIntegrityPolicyState>(c, {web02})});
  add({// its events
       Call<CallId::GetEventTraits>(c, {1049}),
       Call<CallId::GetEvents>(c, {all}), Call<CallId::GetEvents>(c, {byUid}),
       Call<CallId::GetOptions>(c, {std::vector<std::wstring>{L"AuditAutorefreshInterval", L"AuditFullrefreshFrequency"}})});
  beside.Expect(table);
}

}  // namespace
