// The integrity page in the console program on the GUI bench: KelvoAdmin logged
// in against the daemon stand-in and the test realm's KDC, the page chosen in
// the navigation panel, the vCenter's credentials typed into its prompt; one
// test per behaviour: the inventory tree opened level by level; the flat list
// and its sort; a machine's changes accepted through the changes dialog (a
// background recalculation, the views switched meanwhile) and F5 showing the
// new state; another machine rolled back from the dialog and a third dialog
// cancelled; the details and the guest files dialog; the template checksum
// imports; a marker and the jump to the machine's events. The runs speak
// Russian, the default, and reach the page's views, links and the dialogs'
// controls by their ids through the bench's look-up, checking a list's rows at
// each step that adds or removes one. Each test compares the stand-in's
// ordered log with a table.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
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
using platform::ui::testing::CRows;
using rarod::CallId;
using rarod_standin::Call;
using rarod_standin::CIntegrityModel;
using rarod_standin::CLoggedCall;
using rarod_standin::CWorld;

const char kPassword[] = "erin-pass-42";
const char kVcenterCaption[] = "Подключение к серверу виртуализации";
const char kGuestFilesCaption[] = "Гостевые файлы на контроле";
const char kBoxCaption[] = "Консоль управления Kelvo";
const char kDetailsCaption[] = "Виртуальная машина";
const char kMarkerCaption[] = "Метка безопасности";
const char kOpenCaption[] = "Открытие";  // the layer's file dialog
// The changes dialog of a machine.
std::string ChangesCaption(const std::string& machine) { return "Изменения конфигурации '" + machine + "'"; }

// The login dialog's and the vCenter prompt's server, user and password.
constexpr int kIdPromptServer = 1046;
constexpr int kIdPromptUser = 1053;
constexpr int kIdPromptPassword = 1054;
// The navigation's item of the page; the page's views and links.
constexpr char kIntegrityItem[] = "176";
constexpr int kIdList = 1024;
constexpr int kIdTree = 1033;
constexpr int kIdDetails = 1375;
constexpr int kIdSetMarker = 1108;
constexpr int kIdAccept = 1015;
constexpr int kIdGuestFiles = 1017;
constexpr int kIdImport = 1018;
constexpr int kIdShowEvents = 1446;
constexpr int kIdListView = 1019;
constexpr int kIdTreeView = 1020;
// The changes dialog's roll back; the details' name; the guest
// files' list, import and removal; the file dialog's list and name; the marker
// dialog's levels and categories; OK and Cancel.
constexpr int kIdRollBack = 1207;
constexpr int kIdDetailsName = 1199;
constexpr int kIdGuestList = 1349;
constexpr int kIdGuestImport = 1350;
constexpr int kIdGuestRemove = 1002;
constexpr int kIdFileList = 0x460;
constexpr int kIdFileName = 0x480;
constexpr int kIdLevels = 1101;
constexpr int kIdCategories = 1100;
constexpr int kIdOk = 1;
constexpr int kIdCancel = 2;

const std::wstring kWeb01 = L"564d0001-0000-0000-0000-000000000001";
const std::wstring kWeb02 = L"564d0001-0000-0000-0000-000000000002";
const std::wstring kDb01 = L"564d0001-0000-0000-0000-000000000003";
const std::wstring kBuild07 = L"564d0001-0000-0000-0000-000000000004";
constexpr std::int32_t kVmKind = 86;

// The stand-in's inventory as a Russian server's administrator names it, so
// that a Russian run shows no English: the tree's datacenters, cluster, pool,
// application and folder, the port groups, the machines' descriptions.
CIntegrityModel::SInventory RussianInventory() {
  auto inventory = CIntegrityModel::ScenarioInventory();
  const std::map<std::wstring, std::wstring> names = {
      {L"Datacenter 1", L"Центр данных 1"}, {L"Datacenter 2", L"Центр данных 2"}, {L"Cluster A", L"Кластер А"},
      {L"Pool A", L"Пул А"},                 {L"Shop", L"Магазин"},                {L"Web", L"Веб"},
      {L"VM Network", L"Сеть машин"},         {L"DMZ", L"ДМЗ"},                     {L"Backup", L"Резерв"}};
  const auto rename = [&](std::wstring& text) {
    if (const auto found = names.find(text); found != names.end()) text = found->second;
  };
  for (auto& [parent, nodes] : inventory.children)
    for (auto& node : nodes) {
      rename(node.label);
      rename(node.text_c);
    }
  for (auto& group : inventory.portGroups) rename(group.text_a);
  const auto describe = [](std::vector<rarod::vm_info_t>& machines) {
    for (auto& vm : machines) {
      if (vm.description == L"public web server") vm.description = L"общедоступный веб-сервер";
      if (vm.description == L"database") vm.description = L"база данных";
    }
  };
  describe(inventory.machines);
  for (auto& [node, machines] : inventory.nodeMachines) describe(machines);
  inventory.machines[2].number_b = 'X';  // db-01: its configuration alone changed
  return inventory;
}

// The process's number in eight digits: the folder's path, shown in the
// import's summary, is as long in every run.
std::string Padded(pid_t pid) {
  std::string digits = std::to_string(pid);
  return std::string(digits.size() < 8 ? 8 - digits.size() : 0, '0') + digits;
}

// The template checksum files, each naming its machine ("nobody" names none),
// and a guest checksum file named after web-01 (so no question), in a folder of
// the run's own (lower-case letters and digits only: typing its path needs no
// Shift).
struct CChecksumFiles {
  CChecksumFiles() {
    std::filesystem::create_directories(folder);
    const std::vector<std::string> named = {"any", "564d0001-0000-0000-0000-000000000002", "nobody",
                                            "564d0001-0000-0000-0000-000000000003"};
    for (std::size_t i = 0; i < sums.size(); ++i) {
      std::ofstream(sums[i], std::ios::binary)
          << R"({"version": "3.0", "vm": ")" << named[i]
          << R"(", "comp": "calc", "files": [{"time": "2017-03-01 12:34:56", "diskid": "d", "partoff": 1, )"
          << R"("fname": "f", "dname": "D:f", "chsum": "0a0B0c0D"}]})";
    }
    std::ofstream(guest, std::ios::binary)
        << R"({"version": "3.0", "vm": "564d0001-0000-0000-0000-000000000001", "comp": "calc", "files": [)"
        << R"({"time": "2017-03-01 12:34:56", "diskid": "d", "partoff": 1, "fname": "f", "dname": "D:app.exe", )"
        << R"("chsum": "0a0B0c0D"}]})";
  }
  ~CChecksumFiles() { std::filesystem::remove_all(folder); }
  const std::filesystem::path folder =
      std::filesystem::path("/tmp") / ("kelvo-integrity-sums-" + Padded(::getpid()));
  const std::vector<std::filesystem::path> sums = {folder / "one.json", folder / "a.json", folder / "b.json",
                                                   folder / "c.json"};
  const std::filesystem::path guest = folder / "web-564d0001-0000-0000-0000-000000000001.json";  // after c.json
};

// Clicks the page's link of the id on its text (the filter box beside the list
// holds controls of the same ids, so the link is the visible static of the id).
bool ClickLink(CBench& bench, xcb_window_t frame, int id) {
  for (const auto& control : bench.Controls(frame)) {
    if (control.id != id || control.cls != "Static" || !control.visible) continue;
    bench.Click(frame, control.rect.x + 8, control.rect.y + control.rect.height / 2);
    return true;
  }
  return false;
}

// A part of the changes dialog's panels, as its look-up names it: the member
// `member` ("panel_caption", its header; "kelvo_img", its marker's category strip)
// of the entry whose caption reads `caption`. The entries are named by their
// place in the page, so an entry is found by what it shows.
std::optional<platform::ui::testing::SControl> PanelPartNow(CBench& bench, xcb_window_t changes,
                                                           const std::string& caption, const std::string& member) {
  const auto controls = bench.Controls(changes);
  std::string entry;
  for (const auto& c : controls) {
    const std::size_t slash = c.name.rfind('/');
    if (c.cls == "item" && slash != std::string::npos && c.name.substr(slash + 1) == "panel_caption" &&
        c.text == caption)
      entry = c.name.substr(0, slash);
  }
  if (entry.empty()) return std::nullopt;
  for (const auto& c : controls)
    if (c.cls == "item" && c.name == entry + "/" + member) return c;
  return std::nullopt;
}

// The part once it stays where it is: the look-up is answered on the window's
// thread ahead of the input still queued there (wheel turns just sent), so an
// answer is taken when the next one, a moment later, gives the same place.
std::optional<platform::ui::testing::SControl> PanelPart(CBench& bench, xcb_window_t changes,
                                                        const std::string& caption, const std::string& member) {
  const auto same = [](const platform::ui::testing::SControl& a, const platform::ui::testing::SControl& b) {
    return a.rect.x == b.rect.x && a.rect.y == b.rect.y && a.rect.width == b.rect.width &&
           a.rect.height == b.rect.height;
  };
  auto last = PanelPartNow(bench, changes, caption, member);
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    auto next = PanelPartNow(bench, changes, caption, member);
    if (last && next && same(*last, *next)) return next;
    last = std::move(next);
  }
  return std::nullopt;
}

// Whether the window is gone from the display within the bound.
bool WindowGone(CBench& bench, xcb_window_t window) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (std::chrono::steady_clock::now() < until) {
    if (bench.Geometry(window).width == 0) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

// Waits until the stand-in has served `n` calls of the kind.
bool WaitForCall(rarod_standin::CRarodModel& model, CallId id, std::size_t n) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (model.CallCount(static_cast<std::int32_t>(id)) < n) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

// The calls the tests' tables are made of (connection c).
const rarod::creds_t& Creds() {
  static const rarod::creds_t creds(L"VC.KELVO.TEST", L"administrator",
                                    rarod::Password(ob_str::shredded_wstring(L"vc-pass")));
  return creds;
}

std::vector<CLoggedCall> Markers(std::uint64_t c, std::int32_t kind) {
  return {Call<CallId::EnumSmarkerLevels>(c), Call<CallId::EnumSmarkerCategories>(c),
          Call<CallId::GetObjectsSmarkers>(c, {static_cast<rarod::partaker_type_t>(kind)})};
}

void Add(std::vector<CLoggedCall>& table, const std::vector<CLoggedCall>& calls) {
  table.insert(table.end(), calls.begin(), calls.end());
}

// The login, then the page's first load: the prompt's test of the credentials,
// the machines' markers, the linked vCenters and the registered servers.
std::vector<CLoggedCall> LoginAndLoad(std::uint64_t c) {
  std::vector<CLoggedCall> table = admin_test::LoginCalls(c);
  Add(table, {Call<CallId::TestVcConnection>(c, {Creds()}), Call<CallId::VcCredsChanged>(c, {Creds()})});
  Add(table, Markers(c, kVmKind));
  Add(table, {Call<CallId::GetLinkedVCenters>(c, {Creds()}), Call<CallId::EnumTargets>(c, {6u})});
  return table;
}

// The flat list read when first shown: the markers, then the machines.
std::vector<CLoggedCall> ListRead(std::uint64_t c) {
  auto calls = Markers(c, kVmKind);
  calls.push_back(Call<CallId::EnumVmInfo>(c, {Creds()}));
  return calls;
}

// Opening the changes dialog: the state again, the differences, the changed
// files, the datastores and port groups with their markers, the parameters.
std::vector<CLoggedCall> Opening(std::uint64_t c, const std::wstring& uid, const std::wstring& host,
                                 const std::wstring& vmx) {
  std::vector<CLoggedCall> calls{Call<CallId::GetVmIntegrityPolicyState>(c, {uid}),
                                 Call<CallId::GetVmxDiff>(c, {host, uid, vmx}),
                                 Call<CallId::GetChangedFileStates>(c, {uid}),
                                 Call<CallId::EnumDatastores>(c, {Creds()}),
                                 Call<CallId::GetServerPortGroups>(c, {Creds(), host})};
  Add(calls, Markers(c, 83));
  Add(calls, Markers(c, 78));
  calls.push_back(Call<CallId::GetVmIntegrityParamsState>(c, {uid}));
  return calls;
}

// The console's world for one test: the bench, the stand-in beside it with the
// console's, settings (a category "Финансы" on web-01 and on the datastore ds2,
// the levels named in Russian), infrastructure (the vCenter's credentials),
// marker dialog, integrity (the Russian inventory, the machines' differences
// and web-01's guest files) and events families; erin in the test realm, the
// program installed.
struct CIntegrityConsole {
  CIntegrityConsole() : world(ErinsWorld()), beside(world) {
    ::unsetenv("KELVO_UI_LANG");  // the run's own language: Russian
    ::setenv("TZ", "UTC", 1);     // the details' checksum time
    settings.SetState(rarod_standin::CSettingsModel::FreshState());
    settings.Install(world.Model());
    admin_test::NameLevelsInRussian(settings);
    finance = settings.AddCategory(L"Финансы", L"", 0x0000FF);
    settings.SetPartaker({kWeb01, static_cast<rarod::partaker_type_t>(kVmKind), 3000, 0, finance});
    // web-01's changed disk lies on the datastore ds2 (its identifier in both),
    // which carries the marker Confidential / Финансы.
    settings.SetPartaker({L"datastore-2", static_cast<rarod::partaker_type_t>(83), 3000, 0, finance});
    auto infraState = infra.State();
    infraState.user = L"administrator";
    infraState.password = L"vc-pass";
    infra.SetState(infraState);
    infra.Install(world.Model());
    markerDialogs.Install(world.Model());
    admin_test::InstallConsoleFamily(console, world, "erin");
    auto state = console.State();
    rarod::target_t vc1, vc2;
    vc1.name = L"vc.kelvo.test";
    vc1.type = rarod::TARGET_VCENTER;
    vc2.name = L"vc2.kelvo.test";
    vc2.type = rarod::TARGET_VCENTER;
    state.targets = {vc1, vc2};
    console.SetState(state);
    integrity.SetInventory(RussianInventory());
    auto web01Diff = CIntegrityModel::EveryKindDiff();
    for (auto& group : web01Diff)
      for (auto& attr : group.attributes)
        if (attr.text_a == L"scsi0:0.filename")
          attr.text_c = L"/vmfs/volumes/6b1b2c3d-11112222-3333-444455556666/web-01/web-01.vmdk";
    integrity.SetVmxDiff(kWeb01, web01Diff);
    integrity.SetVmxDiff(kDb01, CIntegrityModel::SmallDiff());
    integrity.SetVmxDiff(kBuild07, CIntegrityModel::SmallDiff());
    integrity.SetGuestFiles(kWeb01, {L"C:\\boot.ini", L"C:\\Windows\\win.ini"});
    integrity.Install(world.Model());
    events.SetState(rarod_standin::CEventsModel::Sample(5));
    events.Install(world.Model());
    admin_test::InstallConsoleOnWorld(world, KELVOADMIN);
    // The page opens in its tree and its lists at their first widths, whatever
    // a test before left stored.
    const CRegistryKey user(L"SOFTWARE\\Orbeline\\Kelvo\\", HKEY_CURRENT_USER, KEY_ALL_ACCESS, true);
    for (const wchar_t* stored : {L"IntegrityViewList", L"VmsList", L"GuestFiles"}) user.DeleteValue(std::wstring(stored));
  }
  static CWorld& ErinsWorld() {
    static const bool added = (ob_test::TestRealm().AddPrincipal("erin", kPassword), true);
    (void)added;
    return CWorld::Get({.prefix = "integrity", .instances = {""}, .rarodService = true, .realm = true});
  }

  // Starts the console, logs erin in, opens the page and types the vCenter's
  // credentials into its prompt; the page shows the tree of the linked
  // vCenters. Says which step did not come otherwise.
  ::testing::AssertionResult Open() {
    program = bench.Start(KELVOADMIN);
    // The login: each field typed over (a second start may know the user).
    const xcb_window_t login = bench.WaitForWindow(admin_test::kLoginCaptionRu);
    if (login == 0) return ::testing::AssertionFailure() << "no login dialog\n" << program->Output();
    if (auto typed = TypeOver(login, {{kIdPromptUser, "erin"}, {kIdPromptPassword, kPassword}}); !typed) return typed;
    frame = bench.WaitForWindow(admin_test::kFrameTitleRu);
    if (frame == 0 || !bench.WaitForTitle(frame, admin_test::kFrameTitleRu))
      return ::testing::AssertionFailure() << "no console frame\n" << program->Output();
    if (shellGolden != nullptr)
      if (auto shown = bench.WindowMatches(frame, shellGolden, {}, std::chrono::seconds(20)); !shown) return shown;
    if (!bench.ClickItem(frame, kIntegrityItem)) return ::testing::AssertionFailure() << "no page item";
    const xcb_window_t prompt = bench.WaitForWindow(kVcenterCaption);
    if (prompt == 0) return ::testing::AssertionFailure() << "no prompt";
    // (The console remembers the server's name.)
    if (auto typed = TypeOver(prompt, {{kIdPromptServer, "vc.kelvo.test"},
                                       {kIdPromptUser, "administrator"},
                                       {kIdPromptPassword, "vc-pass"}});
        !typed)
      return typed;
    if (!WaitForCall(world.Model(), CallId::EnumTargets, 1))
      return ::testing::AssertionFailure() << "the page's load did not come\n" << program->Output();
    return bench.RowsAre(frame, kIdTree, TreeRows());
  }
  // Types each field's text over what it holds (the password's unread), then Return.
  ::testing::AssertionResult TypeOver(xcb_window_t dialog, std::initializer_list<std::pair<int, const char*>> fields) {
    for (const auto& [id, text] : fields) {
      if (!bench.ClickControl(dialog, id) || !bench.Keys({"End"}) || !bench.Keys({"Shift_L", "Home"}) ||
          !bench.Type(text))
        return ::testing::AssertionFailure() << "field " << id << " not typed";
      if (id != kIdPromptPassword)
        if (auto typed = bench.TextIs(dialog, id, text); !typed) return typed;
    }
    if (!bench.Keys({"Return"})) return ::testing::AssertionFailure() << "no Return";
    return ::testing::AssertionSuccess();
  }
  // The flat list from its link: every machine the daemon knows, the first
  // selected.
  ::testing::AssertionResult OpenList() {
    if (!ClickLink(bench, frame, kIdListView)) return ::testing::AssertionFailure() << "no list link";
    if (!WaitForCall(world.Model(), CallId::EnumVmInfo, 1)) return ::testing::AssertionFailure() << "no list read";
    return bench.RowsAre(frame, kIdList, ListRows());
  }
  // Clicks the list's row of the machine.
  bool SelectMachine(const std::string& name) {
    const int row = bench.RowOf(frame, kIdList, name);
    return row >= 0 && bench.ClickRow(frame, kIdList, row);
  }
  // Alt+F4 and the program's status.
  int Close() {
    EXPECT_TRUE(bench.Keys({"Alt_L", "F4"}));
    return program->Wait();
  }
  std::uint64_t Connection() { return world.Model().Openings().size(); }

  // The tree as the first load leaves it: the root over the two registered
  // linked vCenters.
  static CRows TreeRows() {
    return {{"Связанные серверы vCenter", "", "", ""}, {"vc.kelvo.test", "", "", ""}, {"VC2.kelvo.test", "", "", ""}};
  }
  // The flat list in the daemon's order: name, state, level, categories, host.
  static CRows ListRows() {
    return {{"web-01", "Изменена конфигурация", "Конфиденциально", "Финансы", "esx1.lab"},
            {"web-02", "Изменены файлы", "Несекретно", "", "esx1.lab"},
            {"db-01", "Изменена конфигурация", "Несекретно", "", "esx2.lab"},
            {"build-07", "Откачена", "Несекретно", "", "esx2.lab"},
            {"mail-01", "Ошибка", "Несекретно", "", "esx1.lab"},
            {"tpl-linux", "Не проверена", "Несекретно", "", "esx2.lab"},
            {"lab-03", "Нет агента", "Несекретно", "", "esx1.lab"},
            {"orphan", "Не контролируется", "Несекретно", "", "esx2.lab"}};
  }

  CBench bench{{.goldens = INTEGRITY_GOLDENS, .shots = INTEGRITY_SHOTS}};
  CWorld& world;
  rarod_standin::CStandinBeside beside;
  rarod_standin::CSettingsModel settings;
  rarod_standin::CInfraModel infra;
  rarod_standin::CMarkerDialogsModel markerDialogs;
  rarod_standin::CConsoleModel console;
  CIntegrityModel integrity;
  rarod_standin::CEventsModel events;
  std::int32_t finance = 0;
  std::unique_ptr<platform::ui::testing::CProgramUnderTest> program;
  xcb_window_t frame = 0;
  const char* shellGolden = nullptr;  // the console as the login leaves it, when given
};

// Each test's console: made before the test body (which may add to it), then
// started on the integrity page by Start.
class IntegrityInTheConsole : public ::testing::Test {
 protected:
  // Logs in and opens the page; with `list` the machines' list is shown.
  void Start(bool list) {
    ASSERT_EQ(bench.Error(), "");
    ASSERT_TRUE(env.Open());
    frame = env.frame;
    if (list) {
      ASSERT_TRUE(env.OpenList());
    }
  }

  CIntegrityConsole env;
  CBench& bench = env.bench;
  xcb_window_t frame = 0;
};

// The tree opened level by level from the keyboard: Right on a row not opened
// yet asks for its children, Down goes to the first of them once they came.
TEST_F(IntegrityInTheConsole, TheTreeOpensLevelByLevel) {
  env.shellGolden = "../../../shell/testing/data/admin-shell.png";
  ASSERT_NO_FATAL_FAILURE(Start(false));
  EXPECT_TRUE(bench.WindowMatches(frame, "integrity-tree.png", {}, std::chrono::seconds(20)));

  EXPECT_TRUE(bench.ClickRow(frame, kIdTree, 1));
  for (int level = 0; level < 5; ++level) {
    const std::size_t before = bench.ListRows(frame, kIdTree).size();
    EXPECT_TRUE(bench.Keys({"Right"}));
    // The children come from the page's worker: Down once they are under the row.
    EXPECT_TRUE(bench.WaitForControl(frame, kIdTree, [&](const platform::ui::testing::SControl& tree) {
      return tree.rows.size() > before;
    }));
    EXPECT_TRUE(bench.Keys({"Down"}));
  }
  EXPECT_TRUE(bench.RowsAre(frame, kIdTree,
                            {{"Связанные серверы vCenter", "", "", ""},
                             {"vc.kelvo.test", "", "", ""},
                             {"Центр данных 1", "", "", ""},
                             {"Кластер А", "", "", ""},
                             {"esx1.lab", "", "", ""},
                             {"Веб", "", "", ""},
                             {"web-01", "Изменена конфигурация", "Конфиденциально", "Финансы"},
                             {"web-02", "Изменены файлы", "Несекретно", ""},
                             {"mail-01", "Ошибка", "Несекретно", ""},
                             {"Пул А", "", "", ""},
                             {"Магазин", "", "", ""},
                             {"VC2.kelvo.test", "", "", ""}}));
  EXPECT_TRUE(bench.WindowMatches(frame, "integrity-tree-open.png"));

  EXPECT_EQ(env.Close(), 1) << env.program->Output();
  const std::uint64_t c = env.Connection();
  const auto node = [](std::wstring name, std::int32_t kind, std::wstring label) {
    return rarod::tree_node_t{name, kind, label, label, L"", false};
  };
  auto table = LoginAndLoad(c);
  Add(table, {Call<CallId::GetNodeChildren>(c, {Creds(), node(L"vc.kelvo.test", 1, L"vc.kelvo.test")}),
              Call<CallId::GetNodeChildren>(c, {Creds(), node(L"dc-1", 2, L"Центр данных 1")}),
              Call<CallId::GetNodeChildren>(c, {Creds(), node(L"cl-1", 6, L"Кластер А")}),
              Call<CallId::GetNodeChildren>(c, {Creds(), node(L"esx1.lab", 3, L"esx1.lab")}),
              Call<CallId::GetNodeChildren>(c, {Creds(), node(L"f-web", 4, L"Веб")})});
  env.beside.Expect(table);
}

// The flat list: every machine the daemon knows, the first selected; sorted by
// name from its header, the machine selected stays selected.
TEST_F(IntegrityInTheConsole, TheListShowsEveryMachineAndSortsByName) {
  ASSERT_NO_FATAL_FAILURE(Start(true));
  bench.Move(2, 2);
  EXPECT_TRUE(bench.WindowMatches(frame, "integrity-list.png"));

  EXPECT_TRUE(env.SelectMachine("web-02"));
  const auto list = bench.Control(frame, kIdList);
  ASSERT_TRUE(list.has_value());
  bench.Click(frame, list->rect.x + 30, list->rect.y + 8);  // the name column's header
  bench.Move(2, 2);
  EXPECT_TRUE(bench.RowsAre(frame, kIdList,
                            {{"build-07", "Откачена", "Несекретно", "", "esx2.lab"},
                             {"db-01", "Изменена конфигурация", "Несекретно", "", "esx2.lab"},
                             {"lab-03", "Нет агента", "Несекретно", "", "esx1.lab"},
                             {"mail-01", "Ошибка", "Несекретно", "", "esx1.lab"},
                             {"orphan", "Не контролируется", "Несекретно", "", "esx2.lab"},
                             {"tpl-linux", "Не проверена", "Несекретно", "", "esx2.lab"},
                             {"web-01", "Изменена конфигурация", "Конфиденциально", "Финансы", "esx1.lab"},
                             {"web-02", "Изменены файлы", "Несекретно", "", "esx1.lab"}}));
  EXPECT_TRUE(bench.WindowMatches(frame, "integrity-list-sorted.png"));

  EXPECT_EQ(env.Close(), 1) << env.program->Output();
  const std::uint64_t c = env.Connection();
  auto table = LoginAndLoad(c);
  Add(table, ListRead(c));
  env.beside.Expect(table);
}

// web-01 changed its configuration and files: the changes dialog with actions
// not allowed (no roll back, OK accepts); arrows, Tab and the wheel move through
// its panels; the disk on ds2 shows its datastore's marker, the categories on
// hover. OK starts the recalculation: while it runs the state says so, the
// change commands are off, and the views switch holding what they showed
// (nothing is read); its end is told, and F5 reads the list again.
TEST_F(IntegrityInTheConsole, AcceptedChangesAreRecalculatedInTheBackground) {
  ASSERT_NO_FATAL_FAILURE(Start(true));

  EXPECT_TRUE(ClickLink(bench, frame, kIdAccept));
  const xcb_window_t changes = bench.WaitForWindow(ChangesCaption("web-01"));
  ASSERT_NE(changes, 0u) << env.program->Output();
  EXPECT_TRUE(bench.WindowMatches(changes, "integrity-changes-web-01.png"));
  EXPECT_TRUE(bench.Keys({"Down"}));
  EXPECT_TRUE(bench.Keys({"Down"}));
  EXPECT_TRUE(bench.WindowMatches(changes, "integrity-changes-down.png"));
  EXPECT_TRUE(bench.Keys({"Up"}));
  EXPECT_TRUE(bench.WindowMatches(changes, "integrity-changes-up.png"));
  EXPECT_TRUE(bench.Keys({"Tab"}));
  EXPECT_TRUE(bench.WindowMatches(changes, "integrity-changes-down.png"));
  // The wheel over the panels' middle; the disk's entry and its marker strip
  // through the look-up of the panels' parts.
  std::optional<platform::ui::testing::SControl> panels;
  for (const auto& control : bench.Controls(changes))
    if (control.cls.find("CVMXPanelsCtrls") != std::string::npos) panels = control;
  ASSERT_TRUE(panels.has_value());
  const int wheelX = panels->rect.x + panels->rect.width / 2, wheelY = panels->rect.y + panels->rect.height / 2;
  for (int turn = 0; turn < 3; ++turn) bench.Click(changes, wheelX, wheelY, 5);  // the wheel, down
  EXPECT_TRUE(bench.WindowMatches(changes, "integrity-changes-wheel.png"));
  for (int turn = 0; turn < 10; ++turn) bench.Click(changes, wheelX, wheelY, 4);  // the wheel, up to the top
  bench.Click(changes, wheelX, wheelY, 5);
  // The disk's header opens it.
  const auto disk = PanelPart(bench, changes, "Жёсткий диск изменён", "panel_caption");
  ASSERT_TRUE(disk.has_value());
  bench.Click(changes, disk->rect.x + disk->rect.width / 2, disk->rect.y + disk->rect.height / 2);
  EXPECT_TRUE(bench.WindowMatches(changes, "integrity-changes-disk.png"));
  const auto strip = PanelPart(bench, changes, "Жёсткий диск изменён", "kelvo_img");
  ASSERT_TRUE(strip.has_value());
  const auto place = bench.Geometry(changes);
  // Over its category strip, a few pixels into its left end, where its first
  // category's colour is.
  bench.Move(place.x + strip->rect.x + 9, place.y + strip->rect.y + 8);
  EXPECT_TRUE(bench.ScreenMatches("integrity-changes-tooltip.png"));
  env.integrity.HoldRecalculations(true);
  EXPECT_TRUE(bench.ClickControl(changes, kIdOk));  // accept
  EXPECT_TRUE(WindowGone(bench, changes));
  bench.Move(2, 2);
  EXPECT_TRUE(bench.WindowMatches(frame, "integrity-list-busy.png"));
  EXPECT_TRUE(ClickLink(bench, frame, kIdTreeView));
  bench.Move(2, 2);
  EXPECT_TRUE(bench.RowsAre(frame, kIdTree, CIntegrityConsole::TreeRows()));
  EXPECT_TRUE(bench.WindowMatches(frame, "integrity-tree-busy.png"));
  EXPECT_TRUE(ClickLink(bench, frame, kIdListView));
  bench.Move(2, 2);
  EXPECT_TRUE(bench.WindowMatches(frame, "integrity-list-busy.png"));
  env.integrity.HoldRecalculations(false);
  const xcb_window_t done = bench.WaitForWindow(kBoxCaption);
  ASSERT_NE(done, 0u) << env.program->Output();
  EXPECT_TRUE(bench.WindowMatches(done, "integrity-recalculated.png"));
  EXPECT_TRUE(bench.Keys({"Return"}));
  EXPECT_TRUE(WindowGone(bench, done));
  EXPECT_TRUE(bench.WindowMatches(frame, "integrity-list-recalculating.png"));
  EXPECT_TRUE(bench.Keys({"F5"}));
  ASSERT_TRUE(WaitForCall(env.world.Model(), CallId::EnumVmInfo, 2));
  auto refreshed = CIntegrityConsole::ListRows();
  refreshed[0] = {"web-01", "Целостна", "Конфиденциально", "Финансы", "esx1.lab"};
  EXPECT_TRUE(bench.RowsAre(frame, kIdList, refreshed));
  EXPECT_TRUE(bench.WindowMatches(frame, "integrity-list-refreshed.png"));

  EXPECT_EQ(env.Close(), 1) << env.program->Output();
  const std::uint64_t c = env.Connection();
  auto table = LoginAndLoad(c);
  Add(table, ListRead(c));
  // web-01 accepted: the recalculation on the worker; then F5
  Add(table, Opening(c, kWeb01, L"esx1.lab", L"[ds1] web-01/web-01.vmx"));
  Add(table, {Call<CallId::RecalculateChecksums>(c, {L"esx1.lab", L"[ds1] web-01/web-01.vmx", kWeb01})});
  Add(table, ListRead(c));
  env.beside.Expect(table);
}

// db-01 changed its configuration alone: its dialog allows the roll back, which
// asks, then tells, and the row shows the machine rolled back. build-07 changes
// again behind the page's back: its dialog opens for it alone, and Cancel does
// nothing.
TEST_F(IntegrityInTheConsole, ARollbackFromTheChangesDialogAndACancelledOne) {
  ASSERT_NO_FATAL_FAILURE(Start(true));

  EXPECT_TRUE(env.SelectMachine("db-01"));
  bench.Move(2, 2);
  EXPECT_TRUE(bench.WindowMatches(frame, "integrity-list-db-01.png"));
  EXPECT_TRUE(ClickLink(bench, frame, kIdAccept));
  const xcb_window_t second = bench.WaitForWindow(ChangesCaption("db-01"));
  ASSERT_NE(second, 0u) << env.program->Output();
  EXPECT_TRUE(bench.WindowMatches(second, "integrity-changes-db-01.png"));
  EXPECT_TRUE(bench.ClickControl(second, kIdRollBack));
  const xcb_window_t question = bench.WaitForWindow(kBoxCaption);
  ASSERT_NE(question, 0u) << env.program->Output();
  EXPECT_TRUE(bench.WindowMatches(question, "integrity-rollback-question.png"));
  EXPECT_TRUE(bench.Keys({"Return"}));
  EXPECT_TRUE(WindowGone(bench, question));
  const xcb_window_t rolled = bench.WaitForWindow(kBoxCaption);
  ASSERT_NE(rolled, 0u) << env.program->Output();
  EXPECT_TRUE(bench.Keys({"Return"}));
  EXPECT_TRUE(WindowGone(bench, rolled));
  auto rows = CIntegrityConsole::ListRows();
  rows[2] = {"db-01", "Откачена", "Несекретно", "", "esx2.lab"};
  EXPECT_TRUE(bench.RowsAre(frame, kIdList, rows));
  bench.Move(2, 2);
  EXPECT_TRUE(bench.WindowMatches(frame, "integrity-list-rolled-back.png"));

  auto inventory = env.integrity.Inventory();
  inventory.machines[3].number_b = 'X';
  env.integrity.SetInventory(inventory);
  EXPECT_TRUE(env.SelectMachine("build-07"));
  EXPECT_TRUE(ClickLink(bench, frame, kIdAccept));
  const xcb_window_t third = bench.WaitForWindow(ChangesCaption("build-07"));
  ASSERT_NE(third, 0u) << env.program->Output();
  EXPECT_TRUE(bench.WindowMatches(third, "integrity-changes-build-07.png"));
  EXPECT_TRUE(bench.ClickControl(third, kIdCancel));
  EXPECT_TRUE(WindowGone(bench, third));

  EXPECT_EQ(env.Close(), 1) << env.program->Output();
  const std::uint64_t c = env.Connection();
  auto table = LoginAndLoad(c);
  Add(table, ListRead(c));
  Add(table, Opening(c, kDb01, L"esx2.lab", L"[ds1] db-01/db-01.vmx"));
  Add(table, {Call<CallId::RollbackVmxChanges>(c, {L"esx2.lab", L"[ds1] db-01/db-01.vmx"})});
  Add(table, Opening(c, kBuild07, L"esx2.lab", L"[ds1] build-07/build-07.vmx"));
  env.beside.Expect(table);
}

// web-01's details; then its guest files: listed, a checksum file imported
// through the file dialog (its file then listed), one file taken out of
// control after the question.
TEST_F(IntegrityInTheConsole, TheDetailsAndTheGuestFilesOfAMachine) {
  CChecksumFiles files;
  ASSERT_NO_FATAL_FAILURE(Start(true));

  EXPECT_TRUE(env.SelectMachine("web-01"));
  EXPECT_TRUE(ClickLink(bench, frame, kIdDetails));
  const xcb_window_t details = bench.WaitForWindow(kDetailsCaption);
  ASSERT_NE(details, 0u) << env.program->Output();
  EXPECT_TRUE(bench.TextIs(details, kIdDetailsName, "web-01"));
  EXPECT_TRUE(bench.WindowMatches(details, "integrity-details.png"));
  EXPECT_TRUE(bench.Keys({"Escape"}));
  EXPECT_TRUE(WindowGone(bench, details));

  EXPECT_TRUE(ClickLink(bench, frame, kIdGuestFiles));
  const xcb_window_t guest = bench.WaitForWindow(kGuestFilesCaption);
  ASSERT_NE(guest, 0u) << env.program->Output();
  EXPECT_TRUE(bench.RowsAre(guest, kIdGuestList, {{"C:\\boot.ini"}, {"C:\\Windows\\win.ini"}}));
  EXPECT_TRUE(bench.WindowMatches(guest, "integrity-guest-files.png"));
  EXPECT_TRUE(bench.ClickControl(guest, kIdGuestImport));
  const xcb_window_t picker = bench.WaitForWindow(kOpenCaption);
  ASSERT_NE(picker, 0u) << env.program->Output();
  EXPECT_TRUE(bench.ClickControl(picker, kIdFileName));  // holding the machine's mask
  EXPECT_TRUE(bench.Keys({"End"}));
  EXPECT_TRUE(bench.Keys({"Shift_L", "Home"}));
  EXPECT_TRUE(bench.Type(files.guest.string()));
  EXPECT_TRUE(bench.TextIs(picker, kIdFileName, files.guest.string()));
  EXPECT_TRUE(bench.Keys({"Return"}));
  const xcb_window_t imported = bench.WaitForWindow(kBoxCaption);
  ASSERT_NE(imported, 0u) << env.program->Output();
  EXPECT_TRUE(bench.Keys({"Return"}));
  EXPECT_TRUE(WindowGone(bench, imported));
  EXPECT_TRUE(bench.RowsAre(guest, kIdGuestList, {{"C:\\boot.ini"}, {"C:\\Windows\\win.ini"}, {"D:app.exe"}}));
  EXPECT_TRUE(bench.WindowMatches(guest, "integrity-guest-files-imported.png"));
  EXPECT_TRUE(bench.ClickRow(guest, kIdGuestList, 0));  // C:\boot.ini
  EXPECT_TRUE(bench.ClickControl(guest, kIdGuestRemove));
  const xcb_window_t removeQuestion = bench.WaitForWindow(kBoxCaption);
  ASSERT_NE(removeQuestion, 0u) << env.program->Output();
  EXPECT_TRUE(bench.WindowMatches(removeQuestion, "integrity-guest-files-question.png"));
  EXPECT_TRUE(bench.Keys({"Return"}));
  EXPECT_TRUE(WindowGone(bench, removeQuestion));
  EXPECT_TRUE(bench.RowsAre(guest, kIdGuestList, {{"C:\\Windows\\win.ini"}, {"D:app.exe"}}));
  EXPECT_TRUE(bench.WindowMatches(guest, "integrity-guest-files-removed.png"));
  EXPECT_TRUE(bench.Keys({"Escape"}));
  EXPECT_TRUE(WindowGone(bench, guest));
  EXPECT_NE(env.program->Output().find("INPUT: " + files.guest.string()), std::string::npos);

  EXPECT_EQ(env.Close(), 1) << env.program->Output();
  const std::uint64_t c = env.Connection();
  auto table = LoginAndLoad(c);
  Add(table, ListRead(c));
  rarod::guest_checksums_t guestChecksums;
  ReadCheckSums(files.guest.wstring(), guestChecksums);
  Add(table, {Call<CallId::GetGuestFilePaths>(c, {kWeb01}),
              Call<CallId::SetGuestFileChecksums>(c, {Creds(), std::vector<std::wstring>{kWeb01}, guestChecksums}),
              Call<CallId::GetGuestFilePaths>(c, {kWeb01}),
              Call<CallId::RemoveGuestFilePaths>(
                  c, {Creds(), std::vector<rarod::guest_file_path_t>{{kWeb01, L"", 0, L"C:\\boot.ini", L"", 0}}})});
  env.beside.Expect(table);
}

// Template checksums: one file for the selected machine, then three picked at
// once in the file dialog, each for the machine it names (the second names
// none): one summary.
TEST_F(IntegrityInTheConsole, TemplateChecksumsForTheSelectionAndEachForItsMachine) {
  CChecksumFiles files;
  ASSERT_NO_FATAL_FAILURE(Start(true));

  EXPECT_TRUE(ClickLink(bench, frame, kIdImport));
  const xcb_window_t how = bench.WaitForWindow(kBoxCaption);
  ASSERT_NE(how, 0u) << env.program->Output();
  EXPECT_TRUE(bench.WindowMatches(how, "integrity-import-choice.png"));
  EXPECT_TRUE(bench.ClickItem(how, "panel00/panel"));  // one file for the selected machines
  EXPECT_TRUE(WindowGone(bench, how));
  xcb_window_t picker = bench.WaitForWindow(kOpenCaption);
  ASSERT_NE(picker, 0u) << env.program->Output();
  EXPECT_TRUE(bench.ClickControl(picker, kIdFileName));
  EXPECT_TRUE(bench.Type(files.sums[0].string()));
  EXPECT_TRUE(bench.TextIs(picker, kIdFileName, files.sums[0].string()));
  EXPECT_TRUE(bench.Keys({"Return"}));
  const xcb_window_t imported = bench.WaitForWindow(kBoxCaption);
  ASSERT_NE(imported, 0u) << env.program->Output();
  EXPECT_TRUE(bench.WindowMatches(imported, "integrity-imported.png"));
  EXPECT_TRUE(bench.Keys({"Return"}));
  EXPECT_TRUE(WindowGone(bench, imported));

  EXPECT_TRUE(ClickLink(bench, frame, kIdImport));
  const xcb_window_t how2 = bench.WaitForWindow(kBoxCaption);
  ASSERT_NE(how2, 0u) << env.program->Output();
  EXPECT_TRUE(bench.ClickItem(how2, "panel01/panel"));  // several files, each for its machine
  EXPECT_TRUE(WindowGone(bench, how2));
  picker = bench.WaitForWindow(kOpenCaption);
  ASSERT_NE(picker, 0u) << env.program->Output();
  EXPECT_TRUE(bench.ClickControl(picker, kIdFileName));
  EXPECT_TRUE(bench.Type(files.folder.string()));
  EXPECT_TRUE(bench.Keys({"Return"}));
  // a.json, b.json and c.json: the first clicked, two more with Shift+Down.
  ASSERT_TRUE(bench.WaitForControl(picker, kIdFileList, [](const platform::ui::testing::SControl& list) {
    return list.rows.size() == 5;
  }));
  EXPECT_TRUE(bench.ClickRow(picker, kIdFileList, bench.RowOf(picker, kIdFileList, "a.json")));
  EXPECT_TRUE(bench.Keys({"Shift_L", "Down"}));
  EXPECT_TRUE(bench.Keys({"Shift_L", "Down"}));
  EXPECT_TRUE(bench.ClickControl(picker, kIdOk));  // Open
  const xcb_window_t summary = bench.WaitForWindow(kBoxCaption);
  ASSERT_NE(summary, 0u) << env.program->Output();
  EXPECT_TRUE(bench.WindowMatches(summary, "integrity-import-summary.png"));
  EXPECT_TRUE(bench.Keys({"Return"}));
  EXPECT_TRUE(WindowGone(bench, summary));
  // The client library opened each file by its full path.
  for (const auto& file : files.sums)
    EXPECT_NE(env.program->Output().find("INPUT: " + file.string()), std::string::npos) << file;

  EXPECT_EQ(env.Close(), 1) << env.program->Output();
  const std::uint64_t c = env.Connection();
  auto table = LoginAndLoad(c);
  Add(table, ListRead(c));
  // one file for web-01, then each file for the machine it names
  const std::vector<std::vector<std::wstring>> importedFor = {{kWeb01}, {kWeb02}, {L"nobody"}, {kDb01}};
  for (std::size_t i = 0; i < files.sums.size(); ++i) {
    rarod::guest_checksums_t checksums;
    ReadCheckSums(files.sums[i].wstring(), checksums);
    Add(table, {Call<CallId::SetGuestFileChecksums>(c, {Creds(), importedFor[i], checksums})});
  }
  env.beside.Expect(table);
}

// A marker for web-02 through the console's marker dialog: the level and the
// category ticked, the row's cells after OK; then its events: the events page,
// filtered by its uid.
TEST_F(IntegrityInTheConsole, AMarkerForAMachineAndItsEvents) {
  ASSERT_NO_FATAL_FAILURE(Start(true));

  EXPECT_TRUE(env.SelectMachine("web-02"));
  EXPECT_TRUE(ClickLink(bench, frame, kIdSetMarker));
  const xcb_window_t marker = bench.WaitForWindow(kMarkerCaption);
  ASSERT_NE(marker, 0u) << env.program->Output();
  bench.Move(2, 2);  // no control under the pointer: no hover look in the pictures
  EXPECT_TRUE(bench.WindowMatches(marker, "integrity-marker.png"));
  EXPECT_TRUE(bench.TickRow(marker, kIdLevels, 3));      // "Секретно"
  EXPECT_TRUE(bench.TickRow(marker, kIdCategories, 0));  // "Финансы"
  bench.Move(2, 2);
  EXPECT_TRUE(bench.WindowMatches(marker, "integrity-marker-chosen.png"));
  EXPECT_TRUE(bench.ClickControl(marker, kIdOk));
  EXPECT_TRUE(WindowGone(bench, marker));
  auto rows = CIntegrityConsole::ListRows();
  rows[1] = {"web-02", "Изменены файлы", "Секретно", "Финансы", "esx1.lab"};
  EXPECT_TRUE(bench.RowsAre(frame, kIdList, rows));
  bench.Move(2, 2);
  EXPECT_TRUE(bench.WindowMatches(frame, "integrity-list-marked.png"));

  EXPECT_TRUE(ClickLink(bench, frame, kIdShowEvents));
  ASSERT_TRUE(WaitForCall(env.world.Model(), CallId::GetEvents, 2));
  EXPECT_TRUE(bench.WindowMatches(frame, "integrity-events.png", {}, std::chrono::seconds(20)));

  EXPECT_EQ(env.Close(), 1) << env.program->Output();
  const std::uint64_t c = env.Connection();
  auto table = LoginAndLoad(c);
  Add(table, ListRead(c));
  const auto vmKind = static_cast<rarod::partaker_type_t>(kVmKind);
  Add(table, {Call<CallId::GetObjectSmarker>(c, {kWeb02, vmKind}), Call<CallId::EnumSmarkerLevels>(c),
              Call<CallId::EnumSmarkerLevelsEx>(c), Call<CallId::EnumSmarkerCategories>(c),
              Call<CallId::GetProxyRole>(c),
              Call<CallId::SetObjectSmarkers>(c, {Creds(), {kWeb02}, vmKind, rarod::smarker_t{4000, 0, env.finance}}),
              Call<CallId::GetVmIntegrityPolicyState>(c, {kWeb02})});
  rarod::filter_t all;
  all.component = L"*";
  all.count = 2000;
  all.category_severity = (7 << 24) | (5 << 10);
  all.application = 3;
  rarod::filter_t byUid = all;
  byUid.body_text = kWeb02;
  Add(table, {Call<CallId::GetEventTraits>(c, {1049}), Call<CallId::GetEvents>(c, {all}),
              Call<CallId::GetEvents>(c, {byUid}),
              Call<CallId::GetOptions>(
                  c, {std::vector<std::wstring>{L"AuditAutorefreshInterval", L"AuditFullrefreshFrequency"}})});
  env.beside.Expect(table);
}

}  // namespace
