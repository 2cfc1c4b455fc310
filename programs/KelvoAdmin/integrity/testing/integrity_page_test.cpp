// The integrity page on the headless window layer against the daemon stand-in
// through the real client library: the tree of linked vCenters opened level by
// level, the flat list with states, markers and the literal filter, accepting a
// machine's changes through the changes dialog with a reload during the
// background recalculation, rolling back, both checksum imports with their one
// summary, markers set and carried to the other view, the consistency check,
// the jump to the events, the guest files dialog; and the calls the stand-in
// saw, in order.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <optional>
#include <thread>

#include "cmid/cmid.h"
#include "commonlib/error.h"
#include "commonlib/testing/test-machine.h"
#include "console-pages/testing/page-test-host.h"
#include "guest-files-dlg.h"
#include "integrity-page.h"
#include "platform/base/system.h"
#include "platform/ui/testing/pump.h"
#include "tools/rarod-standin/standin-infra.h"
#include "tools/rarod-standin/standin-integrity.h"
#include "tools/rarod-standin/standin-markerdialogs.h"
#include "tools/rarod-standin/standin-server.h"
#include "tools/rarod-standin/standin-settings.h"
#include "tools/rarod-standin/testing/held-call.h"

namespace integrity {
namespace {

const auto* const kMachine = ob_test::InstallTestMachine("kelvoadmin_integrity_page_tests");

using platform::ui::testing::Pump;
using platform::ui::testing::PumpUntil;
using rarod::CallId;
using rarod_standin::CIntegrityModel;

using console_test::LoadedMessages;

const std::wstring kWeb01 = L"564d0001-0000-0000-0000-000000000001";
const std::wstring kWeb02 = L"564d0001-0000-0000-0000-000000000002";
const std::wstring kDb01 = L"564d0001-0000-0000-0000-000000000003";

std::wstring ChecksumFile(const std::string& name, const std::wstring& vm) {
  const auto path = kMachine->Folder() / name;
  std::ofstream(path, std::ios::binary)
      << R"({"version": "3.0", "vm": ")" << std::string(vm.begin(), vm.end())
      << R"(", "comp": "calc", "files": [{"time": "2017-03-01 12:34:56", "diskid": "d", "partoff": 1, )"
      << R"("fname": "f", "dname": "D:f", "chsum": "0a0B0c0D"}]})";
  return path.wstring();
}

class IntegrityPageTest : public ::testing::Test {
 protected:
  void Start(bool listView) {
    auto settingsState = rarod_standin::CSettingsModel::FreshState();
    settings.SetState(settingsState);
    settings.Install(model);
    category = settings.AddCategory(L"Finance", L"", 0x0000FF);
    settings.SetPartaker({kWeb01, static_cast<rarod::partaker_type_t>(86), 3000, 0, category});
    auto infraState = infra.State();
    rarod::target_t vc1, vc2;
    vc1.name = L"vc.kelvo.test";
    vc1.type = rarod::TARGET_VCENTER;
    vc2.name = L"VC2.KELVO.TEST";
    vc2.type = rarod::TARGET_VCENTER;
    infraState.targets = {vc1, vc2};
    infra.SetState(infraState);
    infra.Install(model);
    markerDialogs.Install(model);
    integrityModel.SetInventory(CIntegrityModel::ScenarioInventory());
    integrityModel.SetVmxDiff(kWeb01, CIntegrityModel::EveryKindDiff());
    integrityModel.SetVmxDiff(kWeb02, CIntegrityModel::SmallDiff());
    integrityModel.Install(model);
    std::wstring hostName = L"127.0.0.1", port = std::to_wstring(server.Port());
    cmidConnectToRarod(hostName, port, 30);
    m_host = console_test::CreatePageTestHost();
    SIntegritySeams seams;
    seams.credentials = [this](HWND) {
      return std::optional<console::SObtainedCreds>(console::SObtainedCreds{
          rarod::creds_t(L"VC.KELVO.TEST", L"administrator@vsphere.local", rarod::Password(std::wstring(L"vc-secret"))),
          news});
    };
    seams.credentialsEmpty = [] { return false; };
    seams.ask = [this](HWND, const std::wstring& text) {
      asked.push_back(text);
      return answer;
    };
    seams.inform = [this](HWND, const std::wstring& text) { informed.push_back(text); };
    seams.warn = [this](HWND, const std::wstring& text, const std::wstring& details) {
      warned.emplace_back(text, details);
    };
    seams.error = [this](HWND, unsigned id, const std::exception& e, bool show) {
      errors.push_back(std::to_string(id) + (show ? " shown " : " logged ") + ob::GetExceptionText(e));
    };
    seams.importChoice = [this](HWND) { return importChoice; };
    seams.openFile = [this](HWND) { return std::optional<std::wstring>(oneFile); };
    seams.openFiles = [this](HWND) { return std::optional<std::vector<std::wstring>>(manyFiles); };
    seams.changes = [this](HWND, const std::wstring& name, bool allowed,
                           const std::vector<vmx_diff_ui::VmxDeviceChange>& changes,
                           const vmx_diff_ui::ChangedFiles& files) {
      changesShown.push_back({name, allowed, changes.size(), files.at(1).size() + files.at(2).size()});
      return changesResult;
    };
    seams.details = [this](HWND, const rarod::vm_info_t& vm, const std::wstring& state) {
      detailsShown.push_back(vm.name + L" " + state);
    };
    seams.setMarker = [this](HWND, const std::vector<std::wstring>& uids) -> std::optional<rarod::smarker_t> {
      markerAsked = uids;
      return rarod::smarker_t{4000, 0, category};
    };
    seams.conflicts = [this](HWND, const std::wstring& uid, const std::wstring& name,
                             const std::vector<rarod::smarker_conflict_t>& conflicts, const console::CSmarkersCache&) {
      conflictsShown.push_back(uid + L" " + name + L" " + std::to_wstring(conflicts.size()));
    };
    seams.showEvents = [this](HWND, const std::wstring& uid) { eventsShown.push_back(uid); };
    seams.markersChanged = [this] { ++markersChanged; };
    seams.storedListView = [listView] { return listView; };
    seams.storeListView = [this](bool list) { storedList = list; };
    page = std::make_unique<CIntegrityControlPage>(nullptr, std::move(seams));
    ASSERT_TRUE(page->Create(m_host));
    ASSERT_TRUE(PumpUntil([this] { return !LoadedMessages().empty() && page->IsLoaded(); }));
    EXPECT_EQ(LoadedMessages()[0].second, 176);
    ::SendMessageW(page->GetHwnd(), WM_USER + 2, 0, 0);  // the host shows the page: nothing reloads the first time
    integrityModel.ClearCalls();
  }
  void TearDown() override {
    if (page && page->GetHwnd()) ::DestroyWindow(page->GetHwnd());
    page.reset();
    if (m_host) DestroyWindow(m_host);
  }
  // Sends a command and takes the answers of the daemon calls it made (they answer on the page's worker).
  void Command(int id, int code = 0) {
    ::SendMessageW(page->GetHwnd(), WM_COMMAND, MAKEWPARAM(id, code), 0);
    if (page->CallsOut()) { ASSERT_TRUE(PumpUntil([this] { return !page->CallsOut(); })); }
  }
  // Opens a tree row and takes the answer of its children's read; the row's label.
  std::wstring Expand(int row) {
    const std::wstring label = page->ExpandRow(row);
    if (page->CallsOut()) {
      EXPECT_TRUE(PumpUntil([this] { return !page->CallsOut(); }));
    }
    return label;
  }
  bool Shown(int id) { return (::GetWindowLongW(::GetDlgItem(page->GetHwnd(), id), GWL_STYLE) & WS_VISIBLE) != 0; }
  bool Enabled(int id) { return ::IsWindowEnabled(::GetDlgItem(page->GetHwnd(), id)) != FALSE; }
  int RowNamed(const std::wstring& name) {
    for (int row = 0; row < page->Rows(); ++row)
      if (page->CellText(row, 0) == name) return row;
    return -1;
  }
  std::string Log() { return CIntegrityModel::DescribeCalls(integrityModel.Calls()); }

  struct SShownChanges {
    std::wstring name;
    bool allowed;
    std::size_t devices, files;
  };

  rarod_standin::CRarodModel model;
  rarod_standin::CSettingsModel settings;
  rarod_standin::CInfraModel infra;
  rarod_standin::CMarkerDialogsModel markerDialogs;
  CIntegrityModel integrityModel;
  rarod_standin::CRarodStandin server{model};
  HWND m_host = nullptr;
  std::unique_ptr<CIntegrityControlPage> page;
  std::int32_t category = 0;
  std::function<void()> news;  // what the daemon is to hear of the credentials the seam gives
  bool answer = true;
  int importChoice = 100;
  INT_PTR changesResult = IDOK;
  std::wstring oneFile;
  std::vector<std::wstring> manyFiles;
  std::vector<std::wstring> asked, informed, detailsShown, conflictsShown, eventsShown, markerAsked;
  std::vector<std::pair<std::wstring, std::wstring>> warned;
  std::vector<std::string> errors;
  std::vector<SShownChanges> changesShown;
  int markersChanged = 0;
  bool storedList = false;
};

TEST_F(IntegrityPageTest, TheTreeOpensLevelByLevelAndTheSelectionDecidesTheCommands) {
  Start(false);
  ASSERT_EQ(page->View(), 1);
  // Two vCenters shown under the root; the third is not a registered server.
  ASSERT_EQ(page->Rows(), 3);
  EXPECT_EQ(page->CellText(0, 0), L"Linked vCenter servers");
  EXPECT_EQ(page->CellText(1, 0), L"vc.kelvo.test");
  EXPECT_EQ(page->CellText(2, 0), L"VC2.kelvo.test");
  EXPECT_TRUE(errors.empty()) << errors.front();

  EXPECT_EQ(Expand(1), L"vc.kelvo.test");
  ASSERT_EQ(RowNamed(L"Datacenter 1"), 2);
  Expand(2);
  Expand(RowNamed(L"Cluster A"));
  Expand(RowNamed(L"esx1.lab"));
  Expand(RowNamed(L"Web"));
  // Opening a row twice asks nothing again.
  Expand(RowNamed(L"Web"));
  EXPECT_EQ(Log(),
            "GetNodeChildren(vc.kelvo.test, 1)\nGetNodeChildren(dc-1, 2)\nGetNodeChildren(cl-1, 6)\n"
            "GetNodeChildren(esx1.lab, 3)\nGetNodeChildren(f-web, 4)\n");
  const int web01 = RowNamed(L"web-01");
  ASSERT_GT(web01, RowNamed(L"Web"));
  EXPECT_EQ(page->CellText(web01, 1), L"Configuration changed");
  EXPECT_EQ(page->CellText(web01, 3), L"Finance");
  EXPECT_EQ(page->CellText(RowNamed(L"web-02"), 1), L"Files changed");
  EXPECT_EQ(page->CellText(RowNamed(L"mail-01"), 1), L"Error");
  // Marker columns answer for machine rows only.
  EXPECT_EQ(page->GetLevelId(page->TreeWindow(), web01), 3000);
  EXPECT_EQ(page->GetCategoryColors(page->TreeWindow(), web01).size(), 1u);
  EXPECT_TRUE(page->GetCategoryColors(page->TreeWindow(), RowNamed(L"Web")).empty());

  // One machine: its commands; with a folder selected too, none that need uids.
  page->SelectRows({web01});
  EXPECT_TRUE(Enabled(1375));
  EXPECT_TRUE(Enabled(1015));
  EXPECT_TRUE(Enabled(1108));
  EXPECT_FALSE(Enabled(1016));
  EXPECT_EQ(page->CellText(web01, 0), L"web-01");
  wchar_t caption[64] = {};
  ::GetDlgItemTextW(page->GetHwnd(), 1015, caption, 64);
  EXPECT_STREQ(caption, L"Show changes");
  // Each link's picture is enabled with its link.
  const std::pair<int, int> pictures[] = {{1375, 1030}, {1108, 1025}, {1015, 1026}, {1016, 1027},
                                          {1017, 1028}, {1446, 1022}, {1447, 1023}};
  for (const auto& [link, picture] : pictures) EXPECT_EQ(Enabled(picture), Enabled(link)) << picture;
  page->SelectRows({RowNamed(L"Web"), web01});
  EXPECT_FALSE(Enabled(1108));
  EXPECT_FALSE(Enabled(1015));
  EXPECT_FALSE(Enabled(1375));
  for (const auto& [link, picture] : pictures) EXPECT_EQ(Enabled(picture), Enabled(link)) << picture;
  // The tree view button shows in the list view only, each with its picture.
  EXPECT_TRUE(Shown(1019));
  EXPECT_TRUE(Shown(1031));
  EXPECT_FALSE(Shown(1020));
  EXPECT_FALSE(Shown(1032));
  EXPECT_TRUE(Shown(1033));
  EXPECT_FALSE(Shown(1024));
  // The consistency check stays hidden with its picture; every picture has its bitmap.
  EXPECT_FALSE(Shown(1447));
  EXPECT_FALSE(Shown(1023));
  for (int id : {1014, 1022, 1023, 1025, 1026, 1027, 1028, 1029, 1030, 1031, 1032})
    EXPECT_NE(::SendMessageW(::GetDlgItem(page->GetHwnd(), id), STM_GETIMAGE, IMAGE_BITMAP, 0), 0) << id;
  // Each picture shows one square image and ends before its link's text begins.
  const auto place = [&](int id) {
    RECT r{};
    ::GetWindowRect(::GetDlgItem(page->GetHwnd(), id), &r);
    return r;
  };
  for (const auto& [link, picture] : pictures) {
    const RECT p = place(picture), l = place(link);
    EXPECT_EQ(p.right - p.left, p.bottom - p.top) << picture;
    EXPECT_LE(p.right, l.left) << picture;
  }
}

TEST_F(IntegrityPageTest, TheListShowsStatesMarkersAndFiltersLiterally) {
  Start(true);
  ASSERT_EQ(page->View(), 0);
  ASSERT_EQ(page->Rows(), 8);
  const int web01 = RowNamed(L"web-01");
  EXPECT_EQ(page->CellText(web01, 1), L"Configuration changed");
  EXPECT_EQ(page->CellText(web01, 3), L"Finance");
  EXPECT_EQ(page->CellText(web01, 4), L"esx1.lab");
  EXPECT_EQ(page->CellText(RowNamed(L"orphan"), 1), L"Not controlled");
  EXPECT_EQ(page->CellText(RowNamed(L"build-07"), 1), L"Rolled back");
  EXPECT_EQ(page->SelectedRows(), (std::vector<int>{0}));  // nothing saved: the first row

  page->OnTextChanged(L"WEB-0");
  EXPECT_EQ(page->Rows(), 2);
  page->OnTextChanged(L"b.0");  // the dot is no wildcard
  EXPECT_EQ(page->Rows(), 0);
  page->OnTextChanged(L"database");  // the description
  EXPECT_EQ(page->Rows(), 1);
  page->OnTextChanged(L"");
  EXPECT_EQ(page->Rows(), 8);

  // A refresh keeps the selection by uid.
  page->SelectRows({RowNamed(L"db-01"), RowNamed(L"lab-03")});
  Command(1012);
  std::vector<std::wstring> names;
  for (int row : page->SelectedRows()) names.push_back(page->CellText(row, 0));
  EXPECT_EQ(names, (std::vector<std::wstring>{L"db-01", L"lab-03"}));
  // F5 from any control is the refresh.
  Command(176, 0x412);
  EXPECT_EQ(Log(), "EnumVmInfo(administrator@vsphere.local)\nEnumVmInfo(administrator@vsphere.local)\n");

  // A page message: a single digit is the server kind, two digits are not.
  EXPECT_TRUE(page->Receive({0, L"42"}));
  EXPECT_EQ(page->ServerKind(), 2);
  EXPECT_TRUE(page->Receive({0, L"4"}));
  EXPECT_EQ(page->ServerKind(), 4);
  EXPECT_FALSE(page->Receive({1, L""}));
  // Stale now: the host's next showing reloads the list, against a single host.
  auto inventory = integrityModel.Inventory();
  inventory.serverKind = rarod::TARGET_ESXI;
  integrityModel.SetInventory(inventory);
  ::SendMessageW(page->GetHwnd(), WM_USER + 2, 0, 0);
  EXPECT_FALSE(Enabled(1020));

  ::DestroyWindow(page->GetHwnd());
  EXPECT_TRUE(storedList);
}

// The flat list holds no items of its own: the page sorts its rows on a header
// click, the selection follows the machines, a refill keeps the order, and the
// rows' images and texts are the page's answers.
TEST_F(IntegrityPageTest, TheListSortsItsRowsAndTheSelectionFollowsTheMachines) {
  Start(true);
  HWND list = page->ListWindow();
  ASSERT_NE(::GetWindowLongW(list, GWL_STYLE) & LVS_OWNERDATA, 0);
  const auto names = [&] {
    std::vector<std::wstring> shown;
    for (int row = 0; row < page->Rows(); ++row) shown.push_back(page->CellText(row, 0));
    return shown;
  };
  const auto clickHeader = [&](int column) {
    NMHEADERW click{};
    click.hdr.hwndFrom = reinterpret_cast<HWND>(::SendMessageW(list, LVM_GETHEADER, 0, 0));
    click.hdr.code = HDN_ITEMCLICKW;
    click.iItem = column;
    ::SendMessageW(list, WM_NOTIFY, 0, reinterpret_cast<LPARAM>(&click));
  };
  std::vector<std::wstring> sorted = names();
  std::sort(sorted.begin(), sorted.end());
  ASSERT_NE(names(), sorted);  // the daemon's order is not the names'
  page->SelectRows({RowNamed(L"web-02"), RowNamed(L"db-01")});
  clickHeader(0);
  EXPECT_EQ(names(), sorted);
  std::vector<std::wstring> selected;
  for (int row : page->SelectedRows()) selected.push_back(page->CellText(row, 0));
  EXPECT_EQ(selected, (std::vector<std::wstring>{L"db-01", L"web-02"}));
  EXPECT_EQ(::SendMessageW(list, LVM_GETNEXTITEM, static_cast<WPARAM>(-1), LVNI_FOCUSED), RowNamed(L"web-02"));
  clickHeader(0);  // the same column again: descending
  EXPECT_EQ(names(), std::vector<std::wstring>(sorted.rbegin(), sorted.rend()));
  EXPECT_EQ(page->SelectedRows().size(), 2u);
  // A keystroke of the filter refills in the order chosen.
  page->OnTextChanged(L"web");
  EXPECT_EQ(names(), (std::vector<std::wstring>{L"web-02", L"web-01"}));
  page->OnTextChanged(L"");
  EXPECT_EQ(names(), std::vector<std::wstring>(sorted.rbegin(), sorted.rend()));

  // The row's image is the machine's: no uid, or one under control.
  const auto image = [&](int row) {
    NMLVDISPINFOW info{};
    info.hdr.hwndFrom = list;
    info.hdr.idFrom = 1024;
    info.hdr.code = LVN_GETDISPINFOW;
    info.item.mask = LVIF_IMAGE;
    info.item.iItem = row;
    info.item.iImage = -7;
    ::SendMessageW(page->GetHwnd(), WM_NOTIFY, 1024, reinterpret_cast<LPARAM>(&info));
    return info.item.iImage;
  };
  EXPECT_EQ(image(RowNamed(L"orphan")), 16);
  EXPECT_EQ(image(RowNamed(L"lab-03")), 3);
  EXPECT_EQ(image(page->Rows()), -7);  // past the rows: nothing answered
  EXPECT_EQ(page->CellText(page->Rows(), 0), L"");
}

TEST_F(IntegrityPageTest, AcceptingRunsTheRecalculationAndAReloadDuringItIsSafe) {
  Start(true);
  page->SelectRows({RowNamed(L"web-01")});
  // The daemon keeps the recalculation while the reload below is given.
  integrityModel.HoldRecalculations(true);
  Command(1015);
  ASSERT_EQ(changesShown.size(), 1u) << (errors.empty() ? "" : errors.front()) << Log();
  EXPECT_EQ(changesShown[0].name, L"web-01");
  EXPECT_FALSE(changesShown[0].allowed);  // files changed beside the configuration
  EXPECT_EQ(changesShown[0].files, 2u);   // the .vmx itself is not listed
  // While the worker runs the reload may replace every row. The reload reads
  // on the page's worker, beside the recalculation's call: whichever of the
  // results and the reload's answer comes last shows, each on the rows there
  // are then (the results the machine being recalculated, the reload the
  // daemon's record).
  ::SendMessageW(page->GetHwnd(), WM_COMMAND, MAKEWPARAM(1012, 0), 0);
  EXPECT_TRUE(page->CallsOut());
  EXPECT_TRUE(page->Busy());
  integrityModel.HoldRecalculations(false);
  ASSERT_TRUE(PumpUntil([this] { return !page->Busy() && !informed.empty() && !page->CallsOut(); }));
  EXPECT_EQ(informed.back(), L"The checksums were recalculated.");
  const std::wstring shownState = page->CellText(RowNamed(L"web-01"), 1);
  EXPECT_TRUE(shownState == L"Recalculating" || shownState == L"Intact") << shownState;
  EXPECT_TRUE(Enabled(1015));
  const std::string log = Log();
  EXPECT_NE(log.find("GetVmIntegrityPolicyState(" + std::string(kWeb01.begin(), kWeb01.end()) + ")\nGetVmxDiff("),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("RecalculateChecksums(esx1.lab, [ds1] web-01/web-01.vmx, " +
                     std::string(kWeb01.begin(), kWeb01.end()) + ")"),
            std::string::npos)
      << log;
  Command(1012);
  EXPECT_EQ(page->CellText(RowNamed(L"web-01"), 1), L"Intact");

  // Two machines: one question, the failure of one summed up.
  integrityModel.FailCall(CallId::RecalculateChecksums, 2, "agent unreachable");
  page->SelectRows({RowNamed(L"db-01"), RowNamed(L"web-02")});
  Command(1015);
  EXPECT_EQ(asked.back(), L"Accept the changes of the selected virtual machines?");
  ASSERT_TRUE(PumpUntil([this] { return !page->Busy() && !warned.empty(); }));
  EXPECT_EQ(warned.back().first, L"The checksums of some virtual machines could not be recalculated.");
  EXPECT_EQ(warned.back().second, L"\"db-01\" : \"agent unreachable\"\r\n" + std::wstring(72, L'-') + L"\r\n");
}

// The page goes while its worker waits for the daemon: WM_DESTROY waits for
// the worker (it ends as soon as the daemon answers), and nothing of the run
// reaches the page afterwards.
TEST_F(IntegrityPageTest, ClosingThePageWaitsForTheRecalculation) {
  Start(true);
  integrityModel.HoldRecalculations(true);
  page->SelectRows({RowNamed(L"db-01")});
  Command(1015);  // not changed: the question, then the worker
  ASSERT_TRUE(page->Busy());
  // Busy: the page takes the cursor (the wait cursor), the change commands are
  // off with their pictures, and the row says it is being recalculated.
  EXPECT_EQ(::SendMessageW(page->GetHwnd(), WM_SETCURSOR, reinterpret_cast<WPARAM>(page->GetHwnd()), HTCLIENT), TRUE);
  for (int id : {1108, 1025, 1015, 1026, 1016, 1027}) EXPECT_FALSE(Enabled(id)) << id;
  EXPECT_EQ(page->CellText(RowNamed(L"db-01"), 1), L"Recalculating");
  page->OnTextChanged(L"db-");  // a keystroke of the filter keeps it so
  EXPECT_EQ(page->CellText(0, 1), L"Recalculating");
  // The daemon answers once the call has reached it, from another thread,
  // while the window thread is inside WM_DESTROY.
  std::thread release([this] {
    for (int i = 0; i < 2000; ++i) {
      const std::string log = CIntegrityModel::DescribeCalls(integrityModel.Calls());
      if (log.find("RecalculateChecksums") != std::string::npos) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    integrityModel.HoldRecalculations(false);
  });
  ::DestroyWindow(page->GetHwnd());
  release.join();
  EXPECT_FALSE(page->Busy());
  EXPECT_EQ(integrityModel.Machine(kDb01).number_b, 1);
  Pump({.rounds = 3});
  EXPECT_TRUE(informed.empty());  // the results went nowhere: the window is gone
}

TEST_F(IntegrityPageTest, RollbackFromTheDialogAndOverASelection) {
  Start(true);
  // The dialog's roll back: the question for a dialog, then the machine's state.
  integrityModel.ClearCalls();
  changesResult = 1207;
  page->SelectRows({RowNamed(L"web-01")});
  Command(1015);
  EXPECT_EQ(asked.back(),
            L"Roll back the configuration changes? The settings outside the devices are rolled back too.");
  EXPECT_EQ(page->CellText(RowNamed(L"web-01"), 1), L"Rolled back");
  EXPECT_EQ(informed.back(), L"The configuration changes were rolled back.");
  // A rolled back machine accepted alone: the question names its servers.
  page->SelectRows({RowNamed(L"build-07")});
  answer = false;
  Command(1015);
  EXPECT_EQ(asked.back(),
            L"The configuration of this virtual machine was rolled back on esx2.lab (host esx2.lab). Accept its present "
            L"state?");
  answer = true;
  // Over two machines: the one in 'X' only; a refusal stops with the error.
  Command(1012);
  integrityModel.ClearCalls();
  auto inventory = integrityModel.Inventory();
  inventory.machines[1].number_b = 'X';
  integrityModel.SetInventory(inventory);
  Command(1012);
  page->SelectRows({RowNamed(L"web-02"), RowNamed(L"db-01")});
  EXPECT_TRUE(Enabled(1016));
  Command(1016);
  EXPECT_EQ(asked.back(), L"Roll back the configuration changes of the selected virtual machines?");
  EXPECT_EQ(Log(), "EnumVmInfo(administrator@vsphere.local)\nRollbackVmxChanges(esx1.lab, [ds1] web-02/web-02.vmx)\n");
}

// The commands that call the daemon leave the call to the page's worker: each
// returns while the daemon holds its call, nothing shown until the answer,
// which is applied once the call is let go.
TEST_F(IntegrityPageTest, EachCommandReturnsWhileItsCallIsHeld) {
  Start(true);
  auto inventory = integrityModel.Inventory();
  inventory.machines[1].number_b = 'X';
  integrityModel.SetInventory(inventory);
  Command(1012);
  oneFile = ChecksumFile("one.json", L"ignored");
  struct SCase {
    const char* name;
    rarod::CallId call;
    std::function<void()> prepare;
    int command;
    bool waitCursor;
    std::function<void()> applied;
  };
  const SCase cases[] = {
      {"roll back", rarod::CallId::RollbackVmxChanges, [&] { page->SelectRows({RowNamed(L"web-02")}); }, 1016, true,
       [&] {
         EXPECT_EQ(page->CellText(RowNamed(L"web-02"), 1), L"Rolled back");
         EXPECT_EQ(informed.back(), L"The configuration changes were rolled back.");
       }},
      {"import", rarod::CallId::SetGuestFileChecksums, [&] { page->SelectRows({RowNamed(L"web-01")}); }, 1018, false,
       [&] {
         ASSERT_EQ(integrityModel.Imports().size(), 1u);
         EXPECT_EQ(informed.back(), L"The checksums were imported.");
       }},
      {"check markers", rarod::CallId::CheckSmarkersConsistency, [&] { page->SelectRows({RowNamed(L"db-01")}); },
       1447, true, [&] { EXPECT_EQ(informed.back(), L"#1451"); }},
      // The changes dialog shows after the machine's state, its differences and
      // the infrastructure were read, each on the worker.
      {"accept with its changes", rarod::CallId::GetVmIntegrityPolicyState,
       [&] {
         page->SelectRows({RowNamed(L"web-01")});
         changesResult = IDCANCEL;
       },
       1015, false, [&] {
         ASSERT_EQ(changesShown.size(), 1u);
         EXPECT_EQ(changesShown[0].name, L"web-01");
       }},
      {"set a marker", rarod::CallId::GetVmIntegrityPolicyState, [&] { page->SelectRows({RowNamed(L"db-01")}); },
       1108, true, [&] {
         EXPECT_EQ(markersChanged, 1);
         EXPECT_EQ(page->VmMarkers().GetObjectSmarkerLevelId(kDb01), 4000u);
       }},
  };
  for (const SCase& c : cases) {
    SCOPED_TRACE(c.name);
    c.prepare();
    const std::size_t shown = informed.size();
    const auto run = rarod_standin::RunWhileHeld(
        model, c.call, [&] { ::SendMessageW(page->GetHwnd(), WM_COMMAND, MAKEWPARAM(c.command, 0), 0); },
        [&] {
          Pump({.rounds = 5});
          EXPECT_TRUE(page->CallsOut());
          EXPECT_EQ(informed.size(), shown);  // no box before the answer
          EXPECT_EQ(markersChanged, 0);      // the other pages are told after it
          // The wait cursor while the call is out, where the command has one.
          EXPECT_EQ(::SendMessageW(page->GetHwnd(), WM_SETCURSOR, reinterpret_cast<WPARAM>(page->GetHwnd()), HTCLIENT),
                    c.waitCursor ? TRUE : FALSE);
        });
    EXPECT_TRUE(run.held);
    EXPECT_LT(run.took, rarod_standin::kReturnBound);
    ASSERT_TRUE(PumpUntil([this] { return !page->CallsOut(); }));
    EXPECT_EQ(informed.size(), shown + (c.call == rarod::CallId::GetVmIntegrityPolicyState ? 0 : 1));
    c.applied();
  }
  EXPECT_TRUE(errors.empty());
}

// The refresh reads on the page's worker in either view: it returns while the
// daemon holds its call, the view keeps its rows under the wait cursor until
// the answer, which refills it with what the daemon holds then (the list keeps
// the machines selected), and the calls made are those of a refresh always.
TEST_F(IntegrityPageTest, RefreshReturnsWhileItsCallIsHeldInEitherView) {
  Start(true);
  const auto selectedNames = [&] {
    std::vector<std::wstring> names;
    for (int row : page->SelectedRows()) names.push_back(page->CellText(row, 0));
    return names;
  };
  const auto waitCursor = [&] {
    return ::SendMessageW(page->GetHwnd(), WM_SETCURSOR, reinterpret_cast<WPARAM>(page->GetHwnd()), HTCLIENT);
  };
  const auto refresh = [&] { ::SendMessageW(page->GetHwnd(), WM_COMMAND, MAKEWPARAM(1012, 0), 0); };

  // The list: a machine the daemon holds now shows after the answer.
  ASSERT_EQ(page->Rows(), 8);
  page->SelectRows({RowNamed(L"db-01"), RowNamed(L"lab-03")});
  auto inventory = integrityModel.Inventory();
  rarod::vm_info_t added = inventory.machines.front();
  added.uid = L"564d0001-0000-0000-0000-0000000000aa";
  added.name = L"new-01";
  inventory.machines.push_back(added);
  integrityModel.SetInventory(inventory);
  const auto listRun = rarod_standin::RunWhileHeld(model, CallId::EnumVmInfo, refresh, [&] {
    Pump({.rounds = 5});
    EXPECT_TRUE(page->CallsOut());
    EXPECT_EQ(page->Rows(), 8);
    EXPECT_EQ(RowNamed(L"new-01"), -1);
    EXPECT_EQ(selectedNames(), (std::vector<std::wstring>{L"db-01", L"lab-03"}));
    EXPECT_EQ(waitCursor(), TRUE);
  });
  EXPECT_TRUE(listRun.held);
  EXPECT_LT(listRun.took, rarod_standin::kReturnBound);
  ASSERT_TRUE(PumpUntil([this] { return !page->CallsOut(); }));
  EXPECT_EQ(page->Rows(), 9);
  EXPECT_GE(RowNamed(L"new-01"), 0);
  EXPECT_EQ(selectedNames(), (std::vector<std::wstring>{L"db-01", L"lab-03"}));
  EXPECT_EQ(waitCursor(), FALSE);
  EXPECT_EQ(Log(), "EnumVmInfo(administrator@vsphere.local)\n");

  // The tree: one linked vCenter left shows alone, without the root row.
  Command(1020);
  ASSERT_EQ(page->View(), 1);
  ASSERT_EQ(page->Rows(), 3);
  inventory = integrityModel.Inventory();
  inventory.linked.erase(inventory.linked.begin() + 1, inventory.linked.end());
  integrityModel.SetInventory(inventory);
  integrityModel.ClearCalls();
  const auto treeRun = rarod_standin::RunWhileHeld(model, CallId::GetLinkedVCenters, refresh, [&] {
    Pump({.rounds = 5});
    EXPECT_TRUE(page->CallsOut());
    EXPECT_EQ(page->Rows(), 3);
    EXPECT_EQ(waitCursor(), TRUE);
  });
  EXPECT_TRUE(treeRun.held);
  EXPECT_LT(treeRun.took, rarod_standin::kReturnBound);
  ASSERT_TRUE(PumpUntil([this] { return !page->CallsOut(); }));
  ASSERT_EQ(page->Rows(), 1);
  EXPECT_EQ(page->CellText(0, 0), L"vc.kelvo.test");
  EXPECT_EQ(Log(), "GetLinkedVCenters(administrator@vsphere.local)\n");
  EXPECT_TRUE(errors.empty()) << errors.front();
}

// A view switch shows the view at once and reads a view not read yet (or told
// to reload) on the page's worker; so does the page shown again after a
// change: each returns while the daemon holds its read, the view keeps what it
// showed under the wait cursor, and the answer fills it with the calls a read
// of that view always makes.
TEST_F(IntegrityPageTest, ASwitchOrAShowingReadsTheViewWhileItsCallIsHeld) {
  Start(false);  // the tree: the list is not read yet
  ASSERT_EQ(page->View(), 1);
  ASSERT_EQ(page->Rows(), 3);
  const auto waitCursor = [&] {
    return ::SendMessageW(page->GetHwnd(), WM_SETCURSOR, reinterpret_cast<WPARAM>(page->GetHwnd()), HTCLIENT);
  };
  const auto send = [&](UINT message, WPARAM wParam) { ::SendMessageW(page->GetHwnd(), message, wParam, 0); };
  struct SCase {
    const char* name;
    bool reload;       // the daemon's objects changed first (the console's message)
    UINT message;      // what shows the view
    WPARAM wParam;
    std::optional<CallId> held;  // none: nothing is read
    int view;          // the view shown while the call is held, and after
    int rowsHeld;      // its rows meanwhile
    int rowsAfter;
    const char* calls;  // the integrity calls the read made
  };
  const SCase cases[] = {
      {"to the list, not read yet", false, WM_COMMAND, MAKEWPARAM(1019, 0), CallId::EnumVmInfo, 0, 0, 8,
       "EnumVmInfo(administrator@vsphere.local)\n"},
      {"back to the tree, read already", false, WM_COMMAND, MAKEWPARAM(1020, 0), std::nullopt, 1, 3, 3, ""},
      {"to the list after a change", true, WM_COMMAND, MAKEWPARAM(1019, 0), CallId::EnumVmInfo, 0, 8, 8,
       "EnumVmInfo(administrator@vsphere.local)\n"},
      {"shown again after a change", true, WM_USER + 2, 0, CallId::EnumVmInfo, 0, 8, 8,
       "EnumVmInfo(administrator@vsphere.local)\n"},
      {"to the tree after a change", true, WM_COMMAND, MAKEWPARAM(1020, 0), CallId::GetLinkedVCenters, 1, 3, 3,
       "GetLinkedVCenters(administrator@vsphere.local)\n"},
  };
  for (const SCase& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.reload) {
      EXPECT_TRUE(page->Receive({0, L""}));
    }
    integrityModel.ClearCalls();
    if (!c.held) {
      send(c.message, c.wParam);
      EXPECT_FALSE(page->CallsOut());
    } else {
      const auto run = rarod_standin::RunWhileHeld(model, *c.held, [&] { send(c.message, c.wParam); }, [&] {
        Pump({.rounds = 5});
        EXPECT_TRUE(page->CallsOut());
        EXPECT_EQ(page->View(), c.view);
        EXPECT_EQ(Shown(c.view == 0 ? 1024 : 1033), true);
        EXPECT_EQ(page->Rows(), c.rowsHeld);
        EXPECT_EQ(waitCursor(), TRUE);
      });
      EXPECT_TRUE(run.held);
      EXPECT_LT(run.took, rarod_standin::kReturnBound);
      ASSERT_TRUE(PumpUntil([this] { return !page->CallsOut(); }));
    }
    EXPECT_EQ(page->View(), c.view);
    EXPECT_EQ(page->Rows(), c.rowsAfter);
    EXPECT_EQ(waitCursor(), FALSE);
    EXPECT_EQ(Log(), c.calls);
  }
  EXPECT_EQ(page->CellText(1, 0), L"vc.kelvo.test");
  EXPECT_TRUE(errors.empty()) << errors.front();
}

// Credentials the page had to ask for: the daemon hears of them before the
// page's next call, off the window thread. On the first load the loader tells
// it before its reads; on a refresh the page's worker does, and while that news
// is held the refresh has returned, the page keeps its rows under the wait
// cursor and nothing else has gone.
TEST_F(IntegrityPageTest, TheNewsOfAskedCredentialsGoesBeforeThePagesNextCall) {
  model.SetHandler<CallId::VcCredsChanged>([](const auto&) { return std::tuple<>(); });
  const DWORD windowThread = GetCurrentThreadId();
  std::atomic<int> toldOnWindow{0};
  const rarod::creds_t vc(L"VC.KELVO.TEST", L"administrator@vsphere.local", rarod::Password(std::wstring(L"vc-secret")));
  news = [&toldOnWindow, windowThread, vc] {
    if (GetCurrentThreadId() == windowThread) ++toldOnWindow;
    cmidVcCredsChanged(vc);
  };
  const auto from = model.LoggedCallCount();
  Start(true);
  const auto order = [&](std::size_t since) {
    std::vector<std::int32_t> ids;
    const auto log = model.CallLog();
    for (std::size_t i = since; i < log.size(); ++i) {
      const auto id = static_cast<CallId>(log[i].callId);
      if (id == CallId::VcCredsChanged || id == CallId::GetLinkedVCenters || id == CallId::EnumVmInfo)
        ids.push_back(log[i].callId);
    }
    return ids;
  };
  EXPECT_EQ(order(from), (std::vector<std::int32_t>{static_cast<std::int32_t>(CallId::VcCredsChanged),
                                                    static_cast<std::int32_t>(CallId::GetLinkedVCenters),
                                                    static_cast<std::int32_t>(CallId::EnumVmInfo)}));
  const auto beforeRefresh = model.LoggedCallCount();
  std::size_t readWhileHeld = 99;
  const auto run = rarod_standin::RunWhileHeld(
      model, CallId::VcCredsChanged, [&] { ::SendMessageW(page->GetHwnd(), WM_COMMAND, MAKEWPARAM(1012, 0), 0); },
      [&] {
        Pump({.rounds = 5});
        EXPECT_TRUE(page->CallsOut());
        EXPECT_EQ(page->Rows(), 8);
        EXPECT_EQ(::SendMessageW(page->GetHwnd(), WM_SETCURSOR, reinterpret_cast<WPARAM>(page->GetHwnd()), HTCLIENT),
                  TRUE);
        readWhileHeld = model.CallCount(static_cast<std::int32_t>(CallId::EnumVmInfo));
      });
  EXPECT_TRUE(run.held);
  EXPECT_LT(run.took, rarod_standin::kReturnBound);
  EXPECT_EQ(readWhileHeld, 1u);  // the load's only
  ASSERT_TRUE(PumpUntil([this] { return !page->CallsOut(); }));
  EXPECT_EQ(order(beforeRefresh), (std::vector<std::int32_t>{static_cast<std::int32_t>(CallId::VcCredsChanged),
                                                             static_cast<std::int32_t>(CallId::EnumVmInfo)}));
  EXPECT_EQ(toldOnWindow, 0);
  EXPECT_TRUE(errors.empty()) << errors.front();
}

// A tree row's children are read on the page's worker: the opening returns
// while the daemon holds the read, the row is asked once however often it is
// opened meanwhile, and the children come under it with the answer; a refused
// read shows its error and the row may be opened again.
TEST_F(IntegrityPageTest, OpeningATreeRowReturnsWhileItsChildrenAreHeld) {
  Start(false);
  ASSERT_EQ(page->Rows(), 3);
  const auto open = [&] { ::SendMessageW(page->GetHwnd(), WM_COMMAND, MAKEWPARAM(1033, 1039), 0); };
  page->SelectRows({1});
  const auto run = rarod_standin::RunWhileHeld(model, CallId::GetNodeChildren, open, [&] {
    Pump({.rounds = 5});
    EXPECT_TRUE(page->CallsOut());
    EXPECT_EQ(page->Rows(), 3);
    EXPECT_EQ(::SendMessageW(page->GetHwnd(), WM_SETCURSOR, reinterpret_cast<WPARAM>(page->GetHwnd()), HTCLIENT),
              TRUE);
    open();  // opened again while the answer is out
  });
  EXPECT_TRUE(run.held);
  EXPECT_LT(run.took, rarod_standin::kReturnBound);
  ASSERT_TRUE(PumpUntil([this] { return !page->CallsOut(); }));
  ASSERT_EQ(page->Rows(), 4);
  EXPECT_EQ(page->CellText(2, 0), L"Datacenter 1");
  EXPECT_EQ(Log(), "GetNodeChildren(vc.kelvo.test, 1)\n");

  integrityModel.ClearCalls();
  integrityModel.FailCall(CallId::GetNodeChildren, 1, "the vCenter is unreachable");
  page->SelectRows({2});
  open();
  ASSERT_TRUE(PumpUntil([this] { return !page->CallsOut(); }));
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_NE(errors[0].find("167 shown"), std::string::npos) << errors[0];
  EXPECT_EQ(page->Rows(), 4);
  open();
  ASSERT_TRUE(PumpUntil([this] { return !page->CallsOut(); }));
  EXPECT_EQ(page->Rows(), 5);
  EXPECT_EQ(page->CellText(3, 0), L"Cluster A");
  EXPECT_EQ(Log(), "GetNodeChildren(dc-1, 2)\nGetNodeChildren(dc-1, 2)\n");
}

// The guest files dialog reads and removes on a worker of its own: it is made,
// and a removal returns, while the daemon holds the call.
TEST_F(IntegrityPageTest, TheGuestFilesDialogOpensAndRemovesWhileItsCallIsHeld) {
  Start(true);
  integrityModel.SetGuestFiles(kWeb01, {L"C:\\boot.ini", L"C:\\Windows\\win.ini"});
  // The removal's credentials are asked: their news goes first, on the dialog's worker.
  std::atomic<std::size_t> removedBeforeNews{99};
  const DWORD windowThread = GetCurrentThreadId();
  std::atomic<bool> toldOnWindow{false};
  SGuestFilesSeams seams;
  seams.credentials = [&](HWND) {
    return std::optional<console::SObtainedCreds>(console::SObtainedCreds{rarod::creds_t(L"vc", L"u", {}), [&] {
      toldOnWindow = GetCurrentThreadId() == windowThread;
      removedBeforeNews = model.CallCount(static_cast<std::int32_t>(rarod::CallId::RemoveGuestFilePaths));
    }});
  };
  seams.ask = [](HWND, const std::wstring&) { return true; };
  seams.error = [this](HWND, unsigned id, const std::exception& e) {
    errors.push_back(std::to_string(id) + " " + ob::GetExceptionText(e));
  };
  seams.storeLayout = [](HWND) {};
  CGuestFilesDlg dialog(kWeb01, nullptr, seams);
  const auto opened = rarod_standin::RunWhileHeld(
      model, rarod::CallId::GetGuestFilePaths, [&] { ASSERT_TRUE(dialog.Create(m_host)); },
      [&] {
        Pump({.rounds = 5});
        EXPECT_TRUE(dialog.CallsOut());
        EXPECT_TRUE(dialog.Rows().empty());
      });
  EXPECT_TRUE(opened.held);
  EXPECT_LT(opened.took, rarod_standin::kReturnBound);
  ASSERT_TRUE(PumpUntil([&] { return !dialog.CallsOut(); }));
  ASSERT_EQ(dialog.Rows().size(), 2u);
  dialog.SelectRows({0});
  const auto removed = rarod_standin::RunWhileHeld(
      model, rarod::CallId::RemoveGuestFilePaths,
      [&] { ::SendMessageW(dialog.m_hWnd, WM_COMMAND, MAKEWPARAM(CGuestFilesDlg::kCancelControl, BN_CLICKED), 0); },
      [&] {
        Pump({.rounds = 5});
        EXPECT_TRUE(dialog.CallsOut());
        EXPECT_EQ(dialog.Rows().size(), 2u);
      });
  EXPECT_TRUE(removed.held);
  EXPECT_LT(removed.took, rarod_standin::kReturnBound);
  ASSERT_TRUE(PumpUntil([&] { return !dialog.CallsOut(); }));
  EXPECT_EQ(dialog.Rows(), std::vector<std::wstring>{L"C:\\Windows\\win.ini"});
  EXPECT_EQ(removedBeforeNews, 0u);
  EXPECT_FALSE(toldOnWindow);
  EXPECT_TRUE(errors.empty());
  ::DestroyWindow(dialog.m_hWnd);
}

TEST_F(IntegrityPageTest, ChecksumImportsGoToTheirMachinesWithOneSummary) {
  Start(true);
  // One file for the selection: the machine without uid and the template refused.
  oneFile = ChecksumFile("one.json", L"ignored");
  page->SelectRows({RowNamed(L"web-01"), RowNamed(L"orphan"), RowNamed(L"tpl-linux")});
  Command(1018);
  auto imports = integrityModel.Imports();
  ASSERT_EQ(imports.size(), 1u);
  EXPECT_EQ(imports[0].machines, (std::vector<std::wstring>{kWeb01}));
  ASSERT_EQ(warned.size(), 1u);
  EXPECT_EQ(warned[0].first, L"Some checksums could not be imported.");
  const std::wstring rule = std::wstring(72, L'-') + L"\r\n";
  EXPECT_EQ(warned[0].second, L"\"564d0001-0000-0000-0000-000000000006\" : \"tpl-linux "
                              L"(564d0001-0000-0000-0000-000000000006) is a template: its checksums are not "
                              L"imported.\"\r\n" +
                                  rule + L"\"orphan\" : \"The virtual machine orphan has no identifier.\"\r\n" + rule);

  // Three files, each for the machine it names; the second names none known.
  importChoice = 101;
  manyFiles = {ChecksumFile("a.json", kWeb02), ChecksumFile("b.json", L"nobody"), ChecksumFile("c.json", kDb01)};
  integrityModel.ClearCalls();
  Command(1018);
  imports = integrityModel.Imports();
  ASSERT_EQ(imports.size(), 3u);
  EXPECT_EQ(imports[1].machines, (std::vector<std::wstring>{kWeb02}));
  EXPECT_EQ(imports[2].machines, (std::vector<std::wstring>{kDb01}));
  ASSERT_EQ(warned.size(), 2u);
  EXPECT_EQ(warned[1].second, L"\"" + manyFiles[1] + L"\" : \"Virtual machine 'nobody' is not found\"\r\n" + rule);
  EXPECT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0].rfind("487 logged", 0), 0u);
  // Every one succeeding: the information alone.
  manyFiles = {manyFiles[0]};
  Command(1018);
  EXPECT_EQ(informed.back(), L"The checksums were imported.");
  // Cancelled: nothing sent.
  importChoice = IDCANCEL;
  integrityModel.ClearCalls();
  Command(1018);
  EXPECT_EQ(Log(), "");
}

TEST_F(IntegrityPageTest, MarkersAreSetInBothViewsAndTheCheckOpensTheConflicts) {
  Start(true);
  page->SelectRows({RowNamed(L"web-02"), RowNamed(L"db-01")});
  Command(1108);
  EXPECT_EQ(markerAsked, (std::vector<std::wstring>{kWeb02, kDb01}));
  EXPECT_EQ(markersChanged, 1);
  EXPECT_EQ(page->CellText(RowNamed(L"web-02"), 3), L"Finance");
  EXPECT_EQ(page->VmMarkers().GetObjectSmarkerLevelId(kDb01), 4000u);
  // The tree, opened down to web-02, shows the marker set in the list.
  Command(1020);
  ASSERT_EQ(page->View(), 1);
  Expand(1);
  Expand(RowNamed(L"Datacenter 1"));
  Expand(RowNamed(L"Cluster A"));
  Expand(RowNamed(L"esx1.lab"));
  Expand(RowNamed(L"Web"));
  // (the tree reloaded its cache: the stand-in kept no marker, so the page's own
  // assignment shows only in the view it was made in and its sibling rows)
  const int web02 = RowNamed(L"web-02");
  ASSERT_GE(web02, 0);
  // Set in the tree: the hidden list follows.
  page->SelectRows({web02});
  Command(1108);
  EXPECT_EQ(page->CellText(web02, 3), L"Finance");
  Command(1019);
  ASSERT_EQ(page->View(), 0);
  EXPECT_EQ(page->CellText(RowNamed(L"web-02"), 3), L"Finance");

  // The consistency check: conflicts open the dialog, none inform.
  rarod::smarker_conflict_t conflict;
  conflict.left.text_a = L"web-02";
  markerDialogs.SetConflicts(kWeb02, {conflict});
  page->SelectRows({RowNamed(L"web-02"), RowNamed(L"db-01")});
  Command(1447);
  EXPECT_EQ(conflictsShown, (std::vector<std::wstring>{kWeb02 + L" web-02 1"}));
  page->SelectRows({RowNamed(L"db-01")});
  Command(1447);
  EXPECT_EQ(informed.back(), L"#1451");  // the markers area's text, not in this test's module

  // Events of the machine, details of it.
  Command(1446);
  EXPECT_EQ(eventsShown, (std::vector<std::wstring>{kDb01}));
  Command(1375);
  EXPECT_EQ(detailsShown, (std::vector<std::wstring>{L"db-01 Intact"}));
}

TEST_F(IntegrityPageTest, GuestFilesAreListedImportedAndTakenOutOfControl) {
  Start(true);
  integrityModel.SetGuestFiles(kWeb01, {L"C:\\boot.ini", L"C:\\Windows\\win.ini", L"C:\\app\\app.exe"});
  SGuestFilesSeams seams;
  seams.credentials = [](HWND) {
    return std::optional<console::SObtainedCreds>(console::SObtainedCreds{rarod::creds_t(L"vc", L"u", {}), {}});
  };
  seams.ask = [this](HWND, const std::wstring& text) {
    asked.push_back(text);
    return answer;
  };
  seams.inform = [this](HWND, const std::wstring& text) { informed.push_back(text); };
  seams.error = [this](HWND, unsigned id, const std::exception& e) {
    errors.push_back(std::to_string(id) + " " + ob::GetExceptionText(e));
  };
  std::wstring offered;
  seams.openFile = [&](HWND, const std::wstring& mask) {
    offered = mask;
    return std::optional<std::wstring>(ChecksumFile("guest.json", kWeb01));
  };
  // A store that fails as the dialog closes: logged, never thrown.
  seams.storeLayout = [](HWND) { ob::ThrowError(E_FAIL, "registry refused", OB_WHERE); };
  CGuestFilesDlg dialog(kWeb01, nullptr, seams);
  ASSERT_TRUE(dialog.Create(m_host));
  ASSERT_TRUE(PumpUntil([&] { return !dialog.CallsOut(); }));  // its files, read on its worker
  EXPECT_EQ(dialog.Rows(), (std::vector<std::wstring>{L"C:\\boot.ini", L"C:\\Windows\\win.ini", L"C:\\app\\app.exe"}));
  EXPECT_TRUE(::IsWindowEnabled(dialog.GetDlgItem(1002)));

  dialog.Import();
  ASSERT_TRUE(PumpUntil([&] { return !dialog.CallsOut(); }));
  EXPECT_EQ(offered, L"*" + kWeb01 + L"*.json");
  EXPECT_EQ(integrityModel.Imports().back().machines, (std::vector<std::wstring>{kWeb01}));
  EXPECT_EQ(informed.back(), L"The checksums were imported.");
  // The imported file is under control now: the list read again shows it.
  EXPECT_EQ(dialog.Rows(),
            (std::vector<std::wstring>{L"C:\\boot.ini", L"C:\\Windows\\win.ini", L"C:\\app\\app.exe", L"D:f"}));

  // Some rows: string 204 alone; all rows: 478 then 204.
  dialog.SelectRows({0, 2});
  answer = false;
  dialog.CancelControl();
  if (dialog.CallsOut()) { ASSERT_TRUE(PumpUntil([&] { return !dialog.CallsOut(); })); }
  EXPECT_EQ(asked.back(), L"Do you want to remove the selected objects?");
  dialog.SelectRows({0, 1, 2, 3});
  dialog.CancelControl();
  if (dialog.CallsOut()) { ASSERT_TRUE(PumpUntil([&] { return !dialog.CallsOut(); })); }
  EXPECT_EQ(asked.back(), L"Every file is selected. Do you want to remove the selected objects?");
  answer = true;
  dialog.SelectRows({0, 2});
  integrityModel.FailCall(CallId::RemoveGuestFilePaths, 1, "refused");
  dialog.CancelControl();
  if (dialog.CallsOut()) { ASSERT_TRUE(PumpUntil([&] { return !dialog.CallsOut(); })); }
  EXPECT_EQ(dialog.Rows().size(), 4u);  // a failed removal removes no row
  dialog.CancelControl();
  if (dialog.CallsOut()) { ASSERT_TRUE(PumpUntil([&] { return !dialog.CallsOut(); })); }
  EXPECT_EQ(dialog.Rows(), (std::vector<std::wstring>{L"C:\\Windows\\win.ini", L"D:f"}));
  EXPECT_EQ(integrityModel.GuestFiles(kWeb01), (std::vector<std::wstring>{L"C:\\Windows\\win.ini", L"D:f"}));
  EXPECT_FALSE(::IsWindowEnabled(dialog.GetDlgItem(1002)));
  ::DestroyWindow(dialog.m_hWnd);
}

}  // namespace
}  // namespace integrity
