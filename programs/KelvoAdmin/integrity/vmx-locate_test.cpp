// What the integrity page hands the changes dialog: datastores and VLANs found
// for disks and adapters with their markers from the caches the daemon fills
// (the stand-in's settings model, through the real client library), the
// changed files split into machine and guest files, the device changes, the
// checksum files picker's paths and the guest files dialog's rules.
#include <gtest/gtest.h>

#include "cmid/cmid.h"
#include "tools/rarod-standin/standin-integrity.h"
#include "tools/rarod-standin/standin-server.h"
#include "tools/rarod-standin/standin-settings.h"
#include "checksum-files-dlg.h"
#include "guest-files.h"
#include "vmx-locate.h"
#include "vmx-processor.h"

namespace vmx_diff_ui {
namespace {

using rarod::partaker_type_t;

struct CMarkedServer {
  rarod_standin::CRarodModel model;
  rarod_standin::CSettingsModel settings;
  rarod_standin::CRarodStandin server{model};
  console::CSmarkersCache datastores, networks;

  CMarkedServer() {
    settings.Install(model);
    settings.AddCategoryAt({1, L"Finance", L"", 0x0000C0});
    settings.AddCategoryAt({2, L"HR", L"", 0x00A000});
    // The last number combines category ids: 1 is Finance, 2 is HR, and 3 on ds-2b gives both,
    // read back as "Finance; HR". The third value is the level.
    settings.SetPartaker({L"ds-1", partaker_type_t::Datastore, 3000, 0, 1});
    settings.SetPartaker({L"ds-2", partaker_type_t::Datastore, 4000, 0, 2});
    settings.SetPartaker({L"ds-2b", partaker_type_t::Datastore, 2000, 0, 3});
    settings.SetPartaker({L"ds-3", partaker_type_t::Datastore, 5000, 0, 0});
    // A VLAN's key is its port group number as text, the form LocateVlan asks for.
    settings.SetPartaker({L"20", partaker_type_t::Vlan, 4000, 0, 1});
    std::wstring host = L"127.0.0.1", port = std::to_wstring(server.Port());
    cmidConnectToRarod(host, port, 30);
    // Loading comes last: it needs the connection, and it reads the settings made above.
    datastores.Load(partaker_type_t::Datastore);
    networks.Load(partaker_type_t::Vlan);
  }
};

rarod::datastore_t Datastore(std::wstring uid, std::wstring name, std::wstring url) {
  rarod::datastore_t d;
  d.uid = std::move(uid);
  d.name = std::move(name);
  d.url = std::move(url);
  return d;
}

// The order matters: the URL of ds-2 is the beginning of that of ds-2b, so a file in the vm folder
// matches both and shows that the later entry decides.
const std::vector<rarod::datastore_t> kDatastores = {
    Datastore(L"ds-1", L"ds1", L"ds:///vmfs/volumes/5f1a2b3c-4d5e6f70-1a2b-0123456789ab/"),
    Datastore(L"ds-2", L"nfs", L"ds:///vmfs/volumes/nfs-share/"),
    Datastore(L"ds-2b", L"nfs-vm", L"ds:///vmfs/volumes/nfs-share/vm/"),
    Datastore(L"ds-3", L"odd", L""),  // no token and no URL: matched nothing but an equally tokenless disk
};

TEST(VmxLocate, DatastoresByTokenOrUrlTheLastMatchWinsAndNoTokenIsNoMatch) {
  // The search ignores case but returns the token as written, so comparing two tokens must ignore
  // case as well.
  EXPECT_EQ(ExtractDatastoreUuid(L"x/5F1A2B3C-4D5E6F70-1A2B-0123456789AB/y"), L"5F1A2B3C-4D5E6F70-1A2B-0123456789AB");
  // The last group has eleven digits instead of twelve, which is no token.
  EXPECT_EQ(ExtractDatastoreUuid(L"5f1a2b3c-4d5e6f70-1a2b-0123456789a"), L"");
  EXPECT_EQ(ExtractDatastoreUuid(L""), L"");

  CMarkedServer s;
  struct SCase {
    const wchar_t* path;
    bool found;
    std::int32_t level;
    const wchar_t* categories;
  };
  const SCase cases[] = {
      {L"/vmfs/volumes/5F1A2B3C-4D5E6F70-1A2B-0123456789AB/vm/vm.vmdk", true, 3000, L"Finance"},
      {L"/vmfs/volumes/nfs-share/disk.vmdk", true, 4000, L"HR"},
      {L"/vmfs/volumes/NFS-SHARE/vm/disk.vmdk", true, 2000, L"Finance; HR"},  // both contain it: the last decides
      {L"[local] vm/vm.vmdk", false, 1000, L""},  // neither a token nor a URL: unknown, not "odd"'s 5000
  };
  for (const auto& c : cases) {
    const SMarkerLocation where = LocateDatastore(c.path, kDatastores, s.datastores);
    EXPECT_EQ(where.found, c.found) << c.path;
    // Level 1000 in the unmatched case is the default, which differs from every level given to a
    // datastore here.
    EXPECT_EQ(where.markers.levelId, c.level) << c.path;
    EXPECT_EQ(where.markers.categoriesText, c.categories) << c.path;
  }

  // Two groups whose names differ only in case, and both equal "Dmz". Number 20 comes last and has
  // the settings made above, so level 4000 proves that the last match was taken.
  std::vector<rarod::port_group_t> groups(2);
  groups[0].text_a = L"DMZ";
  groups[0].number = 10;
  groups[1].text_a = L"dmz";
  groups[1].number = 20;
  const SMarkerLocation vlan = LocateVlan(L"Dmz", groups, s.networks);
  EXPECT_TRUE(vlan.found);
  EXPECT_EQ(vlan.markers.levelId, 4000);
  EXPECT_EQ(vlan.markers.categoryColors, (std::vector<std::uint32_t>{0x0000C0}));
  EXPECT_FALSE(LocateVlan(L"Backup", groups, s.networks).found);

  // Device changes: controlled when every type bit is in the mask; a disk file
  // without "/" is located by the configuration file's path.
  const std::vector<rarod::AttrGroupDiff> diff = {
      {L"", 0, 1, {MakeAttr(L"annotation", L"a", L"b")}},
      {L"0:0", 0x40, 1, {MakeAttr(L"scsi0:0.filename", L"old.vmdk", L"new.vmdk")}},
      {L"0", 0x400, 1, {MakeAttr(L"ethernet0.networkname", L"x", L"DMZ")}},
      {L"cpu", 0x2, 1, {MakeAttr(L"numvcpus", L"1", L"2")}},
  };
  // The mask 0x42 covers the disk and the cpu group but not the adapter's 0x400. The first group
  // has type 0 and gives no device, so four groups become three.
  const auto devices = BuildChangeGroups(diff, 0x40 | 0x2, L"/vmfs/volumes/nfs-share/vm/vm.vmx", kDatastores, groups,
                                         s.datastores, s.networks);
  ASSERT_EQ(devices.size(), 3u);
  EXPECT_EQ(devices[0].kind, 12);
  EXPECT_TRUE(devices[0].monitored);
  // "new.vmdk" has no slash, so the .vmx path is searched instead; it contains the URLs of both
  // ds-2 and ds-2b, and ds-2b is the later one.
  EXPECT_EQ(devices[0].markers.levelId, 2000) << "located by the .vmx path";
  EXPECT_EQ(devices[1].kind, 21);
  EXPECT_FALSE(devices[1].monitored);
  EXPECT_EQ(devices[1].markers.levelId, 4000);
  EXPECT_EQ(devices[2].kind, 2);
  EXPECT_TRUE(devices[2].monitored);
  // A cpu group is looked up in neither cache and keeps the default markers.
  EXPECT_EQ(devices[2].markers.levelId, 1000);
}

TEST(VmxLocate, ChangedFilesLeaveTheVmxOutAndSplitGuestFiles) {
  // Check times are shown in local time, so the zone is fixed to UTC; tzset makes the C library
  // take up the change.
  setenv("TZ", "UTC0", 1);
  tzset();
  // The fields are first path, second path, type, state and check time. The first row is the
  // configuration file in capitals, which must be left out like a lower-case one.
  const std::vector<rarod::file_state_t> states = {
      {L"/vm/VM.VMX", L"", 'V', 'C', 1700000000},
      {L"/vm/vm.nvram", L"", 'V', 'C', 1700000000},
      {L"/vm/a.log", L"[ds1] vm/a.log", 'V', 'N', 0},
      {L"hosts", L"C:\\Windows\\hosts", 'G', 'E', 0},
      {L"x", L"", 'V', 'Z', 0},
  };
  ChangedFiles files;
  EXPECT_TRUE(SplitChangedFiles(states, L"%d-%m-%Y %H:%M:%S", files));
  // A second path replaces the first, time 0 gives an empty text, and the unlisted letter 'Z'
  // reads as not checked.
  EXPECT_EQ(files[1], (std::vector<FileRow>{{L"/vm/vm.nvram", L"Changed", L"14-11-2023 22:13:20"},
                                            {L"[ds1] vm/a.log", L"New", L""},
                                            {L"x", L"Not checked", L""}}));
  EXPECT_EQ(files[2], (std::vector<FileRow>{{L"C:\\Windows\\hosts", L"Error", L""}}));
  ChangedFiles none;
  // With nothing but the configuration file the answer is false, yet both keys are there for a
  // caller to read.
  EXPECT_FALSE(SplitChangedFiles({{L"/vm/vm.vmx", L"", 'V', 'C', 0}}, L"%d", none));
  EXPECT_EQ(none.size(), 2u);
  EXPECT_TRUE(none[1].empty() && none[2].empty());
  unsetenv("TZ");
  tzset();
}

}  // namespace
}  // namespace vmx_diff_ui

namespace vmx_diff_ui {
namespace {

TEST(ChecksumFiles, ChosenNamesBecomeFullPathsAndTheFilterSplitsAtBars) {
  // A slash is added between folder and name unless the folder already ends in one; an absolute
  // name is kept as it is.
  EXPECT_EQ(JoinChosenFiles(L"/home/admin/sums", {L"a.json"}), (std::vector<std::wstring>{L"/home/admin/sums/a.json"}));
  EXPECT_EQ(JoinChosenFiles(L"/home/admin/sums/", {L"a.json", L"b.json", L"c d.json"}),
            (std::vector<std::wstring>{L"/home/admin/sums/a.json", L"/home/admin/sums/b.json",
                                       L"/home/admin/sums/c d.json"}));
  EXPECT_EQ(JoinChosenFiles(L"/x", {L"/abs/e.json"}), (std::vector<std::wstring>{L"/abs/e.json"}));
  EXPECT_TRUE(JoinChosenFiles(L"/x", {}).empty());
  // The length is passed because the text holds NULs: without it the string would end after
  // "Sums". The count is 5 + 7 + 4 + 4 = 20, each part with its NUL.
  EXPECT_EQ(FilterFromBars(L"Sums|*.json|All|*.*|"), std::wstring(L"Sums\0*.json\0All\0*.*\0", 20));
  EXPECT_EQ(FilterFromBars(L"A|B"), std::wstring(L"A\0B", 3));
}

}  // namespace
}  // namespace vmx_diff_ui

namespace vmx_diff_ui {
namespace {

TEST(GuestFiles, MaskPathTestQuestionAndRemovalThroughTheDaemon) {
  EXPECT_EQ(GuestFileMask(L"vm-42"), L"*vm-42*.json");
  struct SCase {
    const wchar_t* path;
    const wchar_t* uid;
    bool names;
  };
  // The machine's id may stand anywhere in the path in any case, and an empty id accepts any path.
  for (const auto& c : {SCase{L"C:\\sums\\VM-42_host.json", L"vm-42", true}, SCase{L"C:\\sums\\other.json", L"vm-42", false},
                        SCase{L"/sums/x.json", L"", true}}) {
    EXPECT_EQ(PathNamesMachine(c.path, c.uid), c.names) << c.path;
  }
  // The extra sentence goes in front of the question when the flag is true and is left out
  // otherwise.
  EXPECT_EQ(CancelControlQuestion(true, L"Stop controlling them?", L"All files are chosen. "),
            L"All files are chosen. Stop controlling them?");
  EXPECT_EQ(CancelControlQuestion(false, L"Stop controlling them?", L"All files are chosen. "), L"Stop controlling them?");

  rarod_standin::CRarodModel model;
  rarod_standin::CIntegrityModel integrity;
  integrity.Install(model);
  rarod_standin::CRarodStandin server{model};
  std::wstring host = L"127.0.0.1", port = std::to_wstring(server.Port());
  cmidConnectToRarod(host, port, 30);
  integrity.SetGuestFiles(L"vm-42", {L"C:\\Windows\\hosts", L"C:\\boot.ini", L"C:\\app\\app.cfg"});
  std::vector<rarod::guest_file_path_t> listed;
  cmidGetGuestFilePaths(L"vm-42", &listed);
  // Stops the test here on a wrong count, as the elements 0 and 2 are read next.
  ASSERT_EQ(listed.size(), 3u);
  // The first and the third path are chosen, so the one left in the middle shows that removal goes
  // by path and not by position.
  const auto records = RemovalRecords(L"vm-42", {listed[0].file_path, listed[2].file_path});
  ASSERT_EQ(records.size(), 2u);
  // A removal record carries the machine's id and the path; its other fields stay empty or zero.
  EXPECT_EQ(records[0], (rarod::guest_file_path_t{L"vm-42", L"", 0, L"C:\\Windows\\hosts", L"", 0}));
  cmidRemoveGuestFilePaths(rarod::creds_t(L"vc", L"admin", {}), records);
  EXPECT_EQ(integrity.GuestFiles(L"vm-42"), (std::vector<std::wstring>{L"C:\\boot.ini"}));
  // Both paths travel in a single removal call, each paired with its machine.
  EXPECT_EQ(rarod_standin::CIntegrityModel::DescribeCalls(integrity.Calls()),
            "GetGuestFilePaths(vm-42)\n"
            "RemoveGuestFilePaths(vm-42:C:\\Windows\\hosts, vm-42:C:\\app\\app.cfg)\n");
}

}  // namespace
}  // namespace vmx_diff_ui
