// The changes viewer's model: the differences fetched through the real client
// library from the stand-in and marked, the panel kinds with their titles,
// columns, pictures and templates, the records of one opening with their
// summaries, and the details dialog's checksum time.
#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <ctime>
#include <stdexcept>

#include "cmid/cmid.h"
#include "commonlib/error.h"
#include "commonlib/testing/test-machine.h"
#include "tools/rarod-standin/standin-integrity.h"
#include "tools/rarod-standin/standin-server.h"
#include "vmx-panel-build.h"
#include "vmx-processor.h"
#include "vmx-records.h"

namespace vmx_diff_ui {
namespace {

using rarod_standin::CIntegrityModel;

// Initialised at namespace scope so that the call runs before the tests do; the pointer itself is
// not used again in these tests.
const auto* const kMachine = ob_test::InstallTestMachine("integrity_tests");

struct CServer {
  rarod_standin::CRarodModel model;
  CIntegrityModel integrity;
  rarod_standin::CRarodStandin server{model};

  CServer() {
    integrity.Install(model);
    std::wstring host = L"127.0.0.1", port = std::to_wstring(server.Port());
    cmidConnectToRarod(host, port, 30);
  }
};

// The group holding the attribute of that name.
const rarod::AttrGroupDiff& WithAttr(const std::vector<rarod::AttrGroupDiff>& groups, const std::wstring& attr) {
  for (const auto& g : groups) {
    for (const auto& a : g.attributes) {
      // The name is compared exactly and the first group holding it is returned, as a reference
      // into the caller's vector, which must outlive the use.
      if (AttrName(a) == attr) return g;
    }
  }
  // Throwing makes a misspelt attribute name fail the test loudly instead of checking some other
  // group.
  throw std::logic_error("no attribute");
}

TEST(VmxProcessor, FetchesThroughCall120MarksDevicesAndFindsFilesAndNetworks) {
  CServer s;
  // Two machines get a diff and vm-99 gets none, so that asking for it later is refused.
  s.integrity.SetVmxDiff(L"vm-17", CIntegrityModel::EveryKindDiff());
  s.integrity.SetVmxDiff(L"vm-18", CIntegrityModel::SmallDiff());
  const VmxProcessor processor(L"ESX01.LAB", L"vm-17", L"[ds1] vm/vm.vmx");
  const auto& groups = processor.GetDiff();
  ASSERT_EQ(groups.size(), CIntegrityModel::EveryKindDiff().size());
  EXPECT_TRUE(processor.HasUngroupedChanges());

  // Added by a reference "FALSE", removed by action 3, changed left as sent.
  struct SCase {
    const wchar_t* group;
    std::int32_t action;
    const wchar_t* file;     // disks
    const wchar_t* network;  // adapters
  };
  // Actions are 1 changed, 2 added and 3 removed. The names differ by state too: the removed disk
  // still answers with its old file, because a removed group is read from its reference values.
  const SCase cases[] = {
      {L"scsi0:0.virtualdev", 1, L"[ds2] vm/vm.vmdk", L""}, {L"scsi0:1.present", 2, L"[ds2] vm/vm_1.vmdk", L""},
      {L"ide0:1.present", 3, L"[ds1] vm/old.vmdk", L""}, {L"ethernet0.virtualdev", 1, L"", L"DMZ"},
      {L"ethernet1.present", 2, L"", L"Backup"},         {L"ethernet2.present", 3, L"", L"Lab"},
      {L"usb0.virtualdev", 1, L"", L""},                 {L"usb1.present", 2, L"", L""},
      {L"usb2.present", 3, L"", L""},
  };
  for (const auto& c : cases) {
    const auto& g = WithAttr(groups, c.group);
    EXPECT_EQ(GroupAction(g), c.action) << c.group;
    EXPECT_EQ(processor.GetFileName(g), c.file) << c.group;
    // Each case checks both lookups, so a disk must give an empty network name and an adapter an
    // empty file name.
    EXPECT_EQ(processor.GetNetworkName(g), c.network) << c.group;
  }
  // Every group type the daemon sends has a panel kind.
  for (const auto& g : groups) {
    // Type 0 holds the ungrouped changes and has no panel kind; GetHardwareType throws for it.
    if (GroupType(g) != 0) { EXPECT_NO_THROW(VmxProcessor::GetHardwareType(GroupType(g))) << GroupType(g); }
  }

  // A second machine replaces nothing of the first; an unknown one is refused
  // with the daemon's text, and the log holds the three calls in order.
  const VmxProcessor second(L"ESX02.LAB", L"vm-18", L"[ds3] small/small.vmx");
  EXPECT_FALSE(second.HasUngroupedChanges());
  // The reference stays valid within this expression because the groups belong to the second
  // processor, which lives on.
  EXPECT_EQ(GroupAction(WithAttr(second.GetDiff(), L"sata0:0.present")), 2);
  try {
    VmxProcessor unknown(L"ESX01.LAB", L"vm-99", L"x.vmx");
    // Reached only if the constructor does not throw; without it a missing exception would pass
    // unnoticed.
    ADD_FAILURE() << "no exception";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "Virtual machine is not found");
  }
  EXPECT_EQ(CIntegrityModel::DescribeCalls(s.integrity.Calls()),
            "GetVmxDiff(ESX01.LAB, vm-17, [ds1] vm/vm.vmx)\n"
            "GetVmxDiff(ESX02.LAB, vm-18, [ds3] small/small.vmx)\n"
            "GetVmxDiff(ESX01.LAB, vm-99, x.vmx)\n");
}

TEST(VmxProcessor, PresenceRulesTheLastDecidingAttributeAndSuffixMatches) {
  using A = rarod::attr_diff_t;
  struct SCase {
    const char* what;
    std::vector<A> attrs;
    std::int32_t expected;
  };
  // The group starts with action 7, a value none of the rules gives, so 7 in a result means that
  // nothing decided. MakeAttr takes the name, the reference value, the current value and
  // optionally the attribute's own action. An attribute decides for 2 when its action is 2 or its
  // reference is false, and otherwise for 3 when its action is 3 or its current value is false.
  const SCase cases[] = {
      {"action 2", {MakeAttr(L"d.present", L"x", L"y", 2)}, 2},
      {"reference False in any case", {MakeAttr(L"d.present", L"fAlSe", L"TRUE")}, 2},
      {"added wins over a current false", {MakeAttr(L"d.present", L"false", L"false")}, 2},
      {"action 3", {MakeAttr(L"d.present", L"x", L"y", 3)}, 3},
      {"current FALSE", {MakeAttr(L"d.present", L"true", L"FALSE")}, 3},
      {"undecided keeps the daemon's", {MakeAttr(L"d.present", L"true", L"yes")}, 7},
      {"text after .present counts", {MakeAttr(L"d.presentx", L"false", L"true")}, 2},
      {"case-sensitive search", {MakeAttr(L"d.Present", L"false", L"true")}, 7},
      {"the last deciding one", {MakeAttr(L"a.present", L"false", L"true"), MakeAttr(L"b.present", L"true", L"false")}, 3},
      {"a later undecided one changes nothing",
       {MakeAttr(L"a.present", L"true", L"false"), MakeAttr(L"b.present", L"true", L"true")}, 3},
  };
  for (const auto& c : cases) {
    // Marking happens in the constructor, so the action can be read from the diff straight away.
    const VmxProcessor p({rarod::AttrGroupDiff{L"d", 0x40, 7, c.attrs}});
    EXPECT_EQ(GroupAction(p.GetDiff()[0]), c.expected) << c.what;
  }

  // Names: the key must be a proper suffix; a removed group reads the reference.
  const rarod::AttrGroupDiff disk{L"scsi0:0", 0x40, 1,
                                  {MakeAttr(L"scsi0:0.filename", L"exact", L"exact"),
                                   MakeAttr(L"x.scsi0:0.filename", L"old", L"new")}};
  // The first attribute's name equals the searched key in full and is passed over; the second has
  // the key after "x." and gives "new".
  const VmxProcessor p({disk});
  EXPECT_EQ(p.GetFileName(p.GetDiff()[0]), L"new");
  auto removed = disk;
  removed.number_b = 3;
  // The lookup works on the group passed in, here the local one with its action set to 3, and so
  // returns the reference value "old".
  EXPECT_EQ(VmxProcessor({removed}).GetFileName(removed), L"old");
  EXPECT_EQ(p.GetNetworkName(p.GetDiff()[0]), L"");

  // Ungrouped changes: only the first type-0 group counts.
  EXPECT_FALSE(VmxProcessor(std::vector<rarod::AttrGroupDiff>{}).HasUngroupedChanges());
  // The first type-0 group has no attributes and settles the answer; the change in the second is
  // not looked at.
  EXPECT_FALSE(VmxProcessor({{L"", 0, 1, {}}, {L"", 0, 1, {MakeAttr(L"a", L"b", L"c")}}}).HasUngroupedChanges());
  // A type-0 group need not be the first of the list, since groups of other types are skipped in
  // the search.
  EXPECT_TRUE(VmxProcessor({{L"x", 0x40, 1, {}}, {L"", 0, 1, {MakeAttr(L"a", L"b", L"c")}}}).HasUngroupedChanges());
}

TEST(VmxProcessor, HardwareTypesMapToPanelKindsAndOthersThrowWithTheText) {
  // Types are single bits and the kinds follow no formula from them, so the full table is spelt
  // out.
  const std::pair<std::int32_t, std::int32_t> table[] = {
      {0x1, 0},    {0x2, 2},    {0x4, 1},     {0x8, 3},     {0x10, 33},   {0x20, 36},  {0x40, 12},   {0x80, 15},
      {0x100, 18}, {0x200, 39}, {0x400, 21},  {0x800, 27},  {0x1000, 24}, {0x2000, 9}, {0x4000, 4},  {0x8000, 7},
  };
  for (const auto& [type, kind] : table) EXPECT_EQ(VmxProcessor::GetHardwareType(type), kind) << type;
  // The value 3 combines two known bits and is still refused: the map is searched for the whole
  // value, not bit by bit. The text shows the type in decimal, so 0x10000 appears as 65536.
  for (const auto& [type, text] : {std::pair{0, "Attribute group 0 has not been found in panel map"},
                                   std::pair{0x10000, "Attribute group 65536 has not been found in panel map"},
                                   std::pair{3, "Attribute group 3 has not been found in panel map"}}) {
    try {
      VmxProcessor::GetHardwareType(type);
      ADD_FAILURE() << type;
    } catch (const CObError& e) {
      EXPECT_EQ(e.What(), text);
      // The code has its top bit set and does not fit a signed 32-bit number, so it is compared as
      // unsigned.
      EXPECT_EQ(static_cast<std::uint32_t>(e.Code()), 0x80004005u);
    }
  }
}

TEST(VmxPanelKinds, TitlesColumnsPicturesAndTemplates) {
  struct SCase {
    std::int32_t kind;
    const wchar_t* title;
    std::size_t columns;
    const wchar_t* picture;
  };
  // Hardware with three states has three kinds in a row, changed, added and removed: 12 is a
  // changed disk and 13 an added one, 39 a changed IDE controller and 41 a removed one. The values
  // -1 and 44 lie just outside the range and give an empty title and picture but still two
  // columns.
  const SCase cases[] = {
      {kHeadingKind, L"", 2, L""},
      {42, L"Files of the virtual machine", 3, L"files.png"},
      {43, L"Guest files", 3, L"guestfiles.png"},
      {1, L"Memory", 2, L"mem.png"},
      {-1, L"", 2, L""},
      {44, L"", 2, L""},
      {13, L"Hard disk added", 2, L"hd_add.png"},
      {36, L"SATA controller changed", 2, L"SATA_.png"},
      {41, L"IDE controller removed", 2, L"IDE_del.png"},
      {0, L"Other settings", 2, L"unknown.png"},
  };
  for (const auto& c : cases) {
    VmxPanelData panel;
    panel.SetKind(c.kind);
    panel.SetKind(c.kind);  // twice: no columns added
    EXPECT_EQ(panel.kind, c.kind);
    EXPECT_EQ(panel.title, c.title) << c.kind;
    ASSERT_EQ(panel.columns.size(), c.columns) << c.kind;
    EXPECT_EQ(GetPanelPictureName(c.kind), c.picture) << c.kind;
  }
  VmxPanelData files;
  files.SetKind(42);
  EXPECT_EQ(files.columns, (PanelColumns{{L"File", 2}, {L"State", 4}, {L"Last checked", 4}}));
  // The same record goes from a file kind to a device kind, so its three columns must be replaced
  // by two and not added to.
  files.SetKind(1);
  EXPECT_EQ(files.columns, (PanelColumns{{L"Reference value", 2}, {L"Current value", 2}}));

  // Every kind 0..43 has a title and a picture; the 46 names are unique.
  for (std::int32_t k = 0; k <= 43; ++k) {
    EXPECT_FALSE(GetPanelTitle(k).empty()) << k;
    EXPECT_EQ(GetPanelTitle(k).find(L"not found"), std::wstring::npos) << k;
    EXPECT_FALSE(GetPanelPictureName(k).empty()) << k;
  }
  auto names = AllPanelPictureNames();
  ASSERT_EQ(names.size(), 46u);
  // Sorting comes first because std::unique finds only neighbouring duplicates.
  std::sort(names.begin(), names.end());
  EXPECT_EQ(std::unique(names.begin(), names.end()), names.end());

  // Device and file panel kinds.
  EXPECT_EQ(DevicePanelKind(9, 3), 11);
  // The kind of a changed device plus the action less one: 12 + 2 - 1 = 13. Kind 7 has no added or
  // removed form and stays 7 whatever is asked here.
  EXPECT_EQ(DevicePanelKind(12, 2), 13);
  EXPECT_EQ(DevicePanelKind(7, 2), 7);
  // Group 2 holds the guest files; the other groups tried, 1 and 3, fall to the machine's files.
  EXPECT_EQ(FilePanelKind(2), 43);
  EXPECT_EQ(FilePanelKind(1), 42);
  EXPECT_EQ(FilePanelKind(3), 42);

  // Templates: 36 entries, insert-on-miss with the default.
  CVmxPanelTemplates templates;
  EXPECT_EQ(templates.Size(), 36u);
  EXPECT_EQ(templates.For(kHeadingKind).currentSet, L"paneltext.xml");
  EXPECT_EQ(templates.For(kHeadingKind).setsPath, L"vmxpanelstemplate.xml\\paneltextsub_sets");
  EXPECT_EQ(templates.For(12).setsPath, L"vmxpanelstemplate.xml\\panelcategorytemplate_sets");
  EXPECT_EQ(templates.For(7).setsPath, L"vmxpanelstemplate.xml\\paneltemplate_sets");
  EXPECT_EQ(templates.For(36).currentSet, L"paneltemplate.xml");
  // The lookups of the heading, 12 and 7 found entries already there; 36 was the one miss, hence
  // 36 + 1.
  EXPECT_EQ(templates.Size(), 37u);

  // The names grow by a "1" from "panel01" and are listed longest first; a count of zero gives an
  // empty list.
  EXPECT_EQ(PanelNames(3), (std::vector<std::wstring>{L"panel0111", L"panel011", L"panel01"}));
  EXPECT_TRUE(PanelNames(0).empty());
  // Three boxes at a pitch of 18 make the width 3 * 18 = 54, and each box starts one pixel into
  // its place: 1, 19 and 37.
  const SStripLayout strip = CategoryStripLayout(3);
  EXPECT_EQ(strip.width, 54);
  EXPECT_EQ(strip.height, 18);
  EXPECT_EQ(strip.boxX, (std::vector<int>{1, 19, 37}));
  // An index exists for exact level values; 1500 lies between two levels and gives -1, no image.
  EXPECT_EQ(SmarkerLevelImageIndex(3000), 2);
  EXPECT_EQ(SmarkerLevelImageIndex(1500), -1);
}

// The texts all differ from one another, so an expected line shows which of them was used.
SVmxTexts Texts() { return {L"<unset>", L"ON", L"OFF", L"Monitored", L"Other"}; }

TEST(VmxPanelRecords, SummaryLinesAndCells) {
  const SVmxTexts t = Texts();
  struct SMiB {
    const wchar_t* value;
    std::int32_t mib;
  };
  // The number is read as far as it goes: leading spaces and a sign are accepted, and reading
  // stops at the first other character. Values beyond int are held at its limits before the
  // division, so the large ones give 2147483647 / 1048576 = 2047 and -2048. Division drops the
  // remainder, which makes 1048575 bytes 0 MB.
  for (const auto& c : {SMiB{L"16777216", 16}, SMiB{L"8388608", 8}, SMiB{L"1048575", 0}, SMiB{L"abc", 0},
                        SMiB{L"  +33554432x", 32}, SMiB{L"99999999999999", INT_MAX / 1048576},
                        SMiB{L"-99999999999999", INT_MIN / 1048576}, SMiB{L"", 0}}) {
    EXPECT_EQ(ValueInMiB(c.value), c.mib) << c.value;
  }
  // Listed names only, exact; lines joined by CR LF without a trailing one.
  const std::vector<rarod::attr_diff_t> attrs = {
      MakeAttr(L"numvcpus", L"<NOT SET>", L"4"),       MakeAttr(L"unlisted", L"a", L"b"),
      MakeAttr(L"memsize", L"<Empty>", L"8192"),       MakeAttr(L"MEMSIZE", L"1", L"2"),
      MakeAttr(L"svga.vramsize", L"16777216", L"x"),   MakeAttr(L"disable_acceleration", L"", L"FALSE"),
      MakeAttr(L"vmci0.unrestricted", L"", L"TRUE"),   MakeAttr(L"guest.commands.disable", L"", L"<not set>"),
  };
  // An empty marker leaves its place blank, hence the two spaces after "Memory:". MEMSIZE gives no
  // line because names are compared by case, and the video memory "x" is no number and reads as 0.
  EXPECT_EQ(DeviceSummary(attrs, t),
            L"Processors: <unset> -> 4\r\nMemory:  MB -> 8192 MB\r\nVideo memory: 16 MB -> 0 MB\r\n"
            L"Hardware acceleration: ON\r\nUnrestricted VMCI: ON\r\nGuest commands: OFF");
  // The attribute disables, so its value is turned round: true shows as OFF, and the case of the
  // value does not matter.
  EXPECT_EQ(DeviceSummary({MakeAttr(L"disable_acceleration", L"", L"true")}, t), L"Hardware acceleration: OFF");
  EXPECT_EQ(DeviceSummary({MakeAttr(L"other", L"", L"true")}, t), L"");
  // A value not set replaces the whole cell, name included, while an empty value keeps the name
  // with empty quotes. Both markers are recognised in any case.
  EXPECT_EQ(ShownCell(L"a", L"<Not Set>", t), L"<unset>");
  EXPECT_EQ(ShownCell(L"a", L"<EMPTY>", t), L"a = \"\"");
  EXPECT_EQ(ShownCell(L"a", L"v", t), L"a = \"v\"");
}

TEST(VmxPanelRecords, SectionsHeadingsFilesAndRows) {
  const SVmxTexts t = Texts();
  // The fields are kind, action, attributes, markers and the monitored flag. Kind 12 with action 2
  // must come out as panel 13.
  VmxDeviceChange monitored{12, 2, {MakeAttr(L"scsi0:1.present", L"FALSE", L"TRUE")}, {3000, L"Secret", {0xFF, 0xFF00}, L"A; B"}, true};
  // Kind 9 with action 3 gives panel 11, in the unmonitored section.
  VmxDeviceChange other{9, 3, {MakeAttr(L"usb.present", L"TRUE", L"<not set>")}, {}, false};
  VmxDeviceChange bare{7, 2, {}, {}, false};  // no attribute: its log line must not read one
  // Key 2 is present without rows and must give no panel; keys 1 and 3 both give kind 42.
  const ChangedFiles files = {{1, {{L"a.vmdk", L"disk", L"t1"}}}, {2, {}}, {3, {{L"b.log", L"log", L"t2"}}}};

  struct SCase {
    const char* what;
    std::vector<VmxDeviceChange> devices;
    ChangedFiles files;
    std::vector<std::int32_t> kinds;
    std::vector<std::wstring> titles;  // of the headings, in order
  };
  // Monitored devices come first under their own heading. Unmonitored devices and files follow
  // under a single shared one, and a section without panels gets no heading, so the case with
  // nothing but an empty file list gives no records.
  const SCase cases[] = {
      {"only unmonitored", {other, bare}, {}, {kHeadingKind, 11, 7}, {L"Other"}},
      {"monitored and files", {monitored}, files, {kHeadingKind, 13, kHeadingKind, 42, 42}, {L"Monitored", L"Other"}},
      {"unmonitored and files share one heading", {other}, files, {kHeadingKind, 11, 42, 42}, {L"Other"}},
      {"nothing", {}, {{2, {}}}, {}, {}},
      {"guest files", {}, {{2, {{L"g", L"G", L"t"}}}}, {kHeadingKind, 43}, {L"Other"}},
  };
  for (const auto& c : cases) {
    const auto panels = BuildPanelRecords(c.devices, c.files, t);
    std::vector<std::int32_t> kinds;
    std::vector<std::wstring> headings;
    for (const auto& p : panels) {
      kinds.push_back(p.kind);
      // Titles are gathered from headings alone, as device and file panels have titles of their
      // own.
      if (p.kind == kHeadingKind) {
        headings.push_back(p.title);
        EXPECT_EQ(p.columns.size(), 2u);
      }
    }
    EXPECT_EQ(kinds, c.kinds) << c.what;
    EXPECT_EQ(headings, c.titles) << c.what;
  }
  // No files are passed, so the result is one heading and the device panel at index 1.
  const auto panels = BuildPanelRecords({monitored}, {}, t);
  ASSERT_EQ(panels.size(), 2u);
  EXPECT_EQ(panels[1].levelId, 3000);
  EXPECT_EQ(panels[1].levelName, L"Secret");
  EXPECT_EQ(panels[1].categoriesText, L"A; B");
  EXPECT_EQ(panels[1].categoryColors.size(), 2u);
  // One row per attribute, with the reference value in the first cell and the current one in the
  // second.
  EXPECT_EQ(panels[1].rows, (std::vector<std::vector<std::wstring>>{
                                {L"scsi0:1.present = \"FALSE\"", L"scsi0:1.present = \"TRUE\""}}));
  EXPECT_EQ(panels[1].title, L"Hard disk added");
}

// Records whose rows are made as their lists show are the records made with
// their rows: the same panels, and the same rows when asked for.
TEST(VmxPanelRecords, RowsMadeWhenShownAreTheRowsMadeAtOnce) {
  const SVmxTexts t{L"<unset>", L"on", L"off", L"Monitored", L"Other"};
  // Disks and adapters are monitored and the other devices are not, so both sections take part in
  // the comparison.
  const std::vector<VmxDeviceChange> devices =
      DeviceChangesOf(VmxProcessor(CIntegrityModel::EveryKindDiff()).GetDiff(), kTypeDisk | kTypeNetwork);
  const ChangedFiles files = {{1, {{L"a.vmx", L"vmx", L"today"}}}};
  const auto now = BuildPanelRecords(devices, files, t);
  const auto later = BuildPanelRecords(devices, files, t, RowsMade::kWhenShown);
  ASSERT_EQ(later.size(), now.size());
  std::size_t deferred = 0;
  for (std::size_t i = 0; i < now.size(); ++i) {
    EXPECT_EQ(later[i].kind, now[i].kind) << i;
    EXPECT_EQ(later[i].summary, now[i].summary) << i;
    EXPECT_EQ(later[i].columns, now[i].columns) << i;
    // PanelRows is asked of both forms: it makes the rows of a deferred panel and returns those a
    // finished one already has, so a caller need not know which it holds.
    EXPECT_EQ(PanelRows(later[i], t), now[i].rows) << i;
    EXPECT_EQ(PanelRows(now[i], t), now[i].rows) << i;
    // A panel whose rows are still to be made keeps its attributes instead; the two are not held
    // together.
    if (later[i].attrs != nullptr) {
      ++deferred;
      EXPECT_TRUE(later[i].rows.empty()) << i;
    }
  }
  // Without this the test would also pass if no panel had been deferred at all.
  EXPECT_GT(deferred, 0u);
}

// The dialog's opening hands the groups over rather than copying them: the same
// device changes, and the processor holds none after.
TEST(VmxPanelRecords, DeviceChangesFromGroupsHandedOverEqualThoseFromACopy) {
  VmxProcessor processor(CIntegrityModel::EveryKindDiff());
  const std::uint32_t mask = kTypeDisk | kTypeNetwork;
  // The copy is made first, because TakeDiff below leaves the processor empty.
  const std::vector<VmxDeviceChange> copied = DeviceChangesOf(processor.GetDiff(), mask);
  ASSERT_FALSE(processor.GetDiff().empty());
  const std::vector<VmxDeviceChange> taken = DeviceChangesOf(processor.TakeDiff(), mask);
  EXPECT_TRUE(processor.GetDiff().empty());
  ASSERT_EQ(taken.size(), copied.size());
  // Two empty lists would be equal too, so there must be something to compare.
  ASSERT_FALSE(copied.empty());
  for (std::size_t i = 0; i < copied.size(); ++i) {
    EXPECT_EQ(taken[i].kind, copied[i].kind) << i;
    EXPECT_EQ(taken[i].action, copied[i].action) << i;
    EXPECT_EQ(taken[i].monitored, copied[i].monitored) << i;
    EXPECT_EQ(taken[i].attrs, copied[i].attrs) << i;
  }
}

TEST(VmxDetails, ChecksumTimeIsLocalAndOutOfRangeGivesNothing) {
  // In TZ the sign is reversed: "MSK-3" is three hours ahead of UTC, so 22:13:20 on the 14th
  // becomes 01:13:20 on the 15th.
  setenv("TZ", "MSK-3", 1);
  tzset();
  const std::wstring format = L"%d-%m-%Y %H:%M:%S";
  // Zero means that no check has taken place and gives an empty text, not the first day of 1970.
  EXPECT_EQ(FormatChecksumTime(0, format), L"");
  EXPECT_EQ(FormatChecksumTime(1700000000, format), L"15-11-2023 01:13:20");
  // A year this far out does not fit the calendar fields, so the conversion fails and the text is
  // empty.
  EXPECT_EQ(FormatChecksumTime(INT64_MAX, format), L"");
  EXPECT_EQ(FormatChecksumTime(INT64_MIN, format), L"");
  EXPECT_EQ(FormatChecksumTime(1700000000, std::wstring(200, L'x')), L"");  // does not fit
  // The zone belongs to the whole process, so it is put back for tests that run later.
  unsetenv("TZ");
  tzset();
}

}  // namespace
}  // namespace vmx_diff_ui
