/*
 * Tests the size text, the threshold decisions and the reading of settings. CFakeDisks replaces
 * the system query where exact sizes or roots are needed, while registry keys are written and
 * events read back with a CMachineRoot in place. The settings test also runs the system query on
 * the real file system, so there it compares roots with each other and not with fixed paths.
 */
#include "verityd/disk-space.h"

#include <gtest/gtest.h>

#include <map>

#include "commonlib/registry.h"
#include "platform/base/testing/machine-root.h"
#include "platform/eventlog/eventlog.h"
#include "verityd/reporter.h"
#include "verityd/settings.h"

namespace {

constexpr std::uint64_t MiB = 1ull << 20;
constexpr std::uint64_t GiB = 1ull << 30;

class CFakeDisks : public verityd::IDiskQuery {
 public:
  std::map<std::string, std::pair<std::uint64_t, std::uint64_t>> drives;  // free, total
  // The root is everything before the second slash: /srv/reports gives /srv. Searching from
  // position 1 skips the leading slash, and a text with no later slash is returned whole.
  std::string RootOf(const std::string& folder) override { return folder.substr(0, folder.find('/', 1)); }
  bool Measure(const std::string& root, std::uint64_t& freeBytes, std::uint64_t& totalBytes) override {
    const auto it = drives.find(root);
    if (it == drives.end()) return false;
    freeBytes = it->second.first;
    totalBytes = it->second.second;
    return true;
  }
};

TEST(DiskSpace, SizeText) {
  // 0 and 1023 stay in KB, MiB is the first value shown in MB, and ~0ull is the largest input. For
  // 5 GiB and 300 MiB the fraction is 300 * 100 / 1024 = 29, cut and not rounded.
  const std::pair<std::uint64_t, const char*> cases[] = {
      {0, "0,00 KB"},         {1023, "0,99 KB"},      {1536, "1,50 KB"},
      {MiB, "1,00 MB"},       {5 * GiB + 300 * MiB, "5,29 GB"}, {~0ull, "15,99 EB"},
  };
  for (const auto& [bytes, text] : cases) EXPECT_EQ(verityd::SizeText(bytes), text) << bytes;
}

// Each short drive is reported; any drive below a stop threshold asks for the
// stop, whichever drive comes first.
TEST(DiskSpace, ThresholdsDecideEachDrive) {
  struct Case {
    const char* name;
    std::map<std::string, std::pair<std::uint64_t, std::uint64_t>> drives;
    bool stop;
    std::vector<std::wstring> reported;
  };
  // The checker's defaults apply: warn below 10 % or 1024 MiB, stop below 5 % or 512 MiB. 2 GiB of
  // 50 GiB stops by its 4 % alone, as 2048 MiB is above both space limits.
  const std::vector<Case> cases = {
      {"exactly 10 % and enough MiB", {{"/a", {10 * GiB, 100 * GiB}}}, false, {}},
      {"4 % of a big drive", {{"/a", {2 * GiB, 50 * GiB}}}, true, {L"/a"}},
      {"8 % and 600 MiB", {{"/a", {600 * MiB, 7500 * MiB}}}, false, {L"/a"}},
      {"short first, stopping second",
       {{"/a", {600 * MiB, 7500 * MiB}}, {"/b", {100 * MiB, 100 * GiB}}},
       true,
       {L"/a", L"/b"}},
      {"a drive of size 0 and one that fails", {{"/a", {0, 0}}}, false, {}},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].name);
    ob_test::CMachineRoot root;
    CRegistryKey(verityd::kProductKey, HKEY_LOCAL_MACHINE, KEY_ALL_ACCESS, true);
    auto disks = std::make_shared<CFakeDisks>();
    disks->drives = cases[i].drives;
    verityd::CDiskFreeSpaceChecker checker(disks);
    // Set by hand in place of ReadSettings. The empty root and /missing are in no case's map, so
    // each case also checks that a drive that cannot be measured is skipped.
    checker.drives = {"", "/a", "/b", "/missing"};
    EXPECT_EQ(checker.Check(), cases[i].stop) << i;
    std::vector<std::wstring> reported;
    for (const auto& e : platform::ReadEventLog(verityd::kEventSource)) {
      EXPECT_EQ(e.eventId, 0x81000006u);
      reported.push_back(e.strings.at(0));
    }
    // The set is walked in sorted order, so /a is reported before /b.
    EXPECT_EQ(reported, cases[i].reported) << i;
  }
}

TEST(DiskSpace, ReadsThresholdsAndFolders) {
  ob_test::CMachineRoot root;
  auto disks = std::make_shared<CFakeDisks>();
  {
    CRegistryKey key(verityd::kProductKey, HKEY_LOCAL_MACHINE, KEY_ALL_ACCESS, true);
    key.SetValue(std::string("MinFreeDiskSpaceLeft"), DWORD{7});
    // A stored zero must arrive as a value of its own and not be taken for a missing one.
    key.SetValue(std::string("FreeSpaceCheckFrequency"), DWORD{0});
    key.SetValue(std::string("ReportViewerDir"), std::string("/srv/reports"));
    key.SetValue(std::string("InstallDir"), std::string("/srv/kelvo"));
    // Only the 9.2 key is written here, so the PostgreSQL root has to come through the fallback
    // from 9.4.
    CRegistryKey pg(L"SOFTWARE\\PostgreSQL\\Installations\\postgresql-9.2", HKEY_LOCAL_MACHINE, KEY_ALL_ACCESS, true);
    pg.SetValue(std::string("Base Directory"), std::string("/pg/15"));
  }
  verityd::CDiskFreeSpaceChecker checker(disks);
  checker.ReadSettings();
  EXPECT_EQ(checker.warningSpace, 7u);
  EXPECT_EQ(checker.warningShare, 10u);
  EXPECT_EQ(checker.stopSpace, 512u);
  EXPECT_EQ(checker.stopShare, 5u);
  EXPECT_EQ(checker.frequency, 0u);
  EXPECT_EQ(checker.drives, (std::set<std::string>{"/pg", "/srv"}));

  // The system's query: two folders of one file system give one root; a
  // relative folder gives the empty root.
  verityd::CDiskFreeSpaceChecker system;
  const std::string folder = root.Folder().string();
  {
    CRegistryKey key(verityd::kProductKey, HKEY_LOCAL_MACHINE, KEY_ALL_ACCESS, true);
    key.SetValue(std::string("ReportViewerDir"), folder + "/reports");
    key.SetValue(std::string("InstallDir"), folder);
  }
  system.ReadSettings();
  const auto query = verityd::SystemDiskQuery();
  const std::string mount = query->RootOf(folder);
  EXPECT_EQ(folder.rfind(mount, 0), 0u) << mount;
  // These folders were never made, so RootOf has to climb to the nearest one that exists.
  EXPECT_EQ(query->RootOf(folder + "/reports/not/made/yet"), mount);
  EXPECT_TRUE(system.drives.count(mount));
  EXPECT_LE(system.drives.size(), 2u);  // with the PostgreSQL folder's
  std::uint64_t freeBytes = 0, totalBytes = 0;
  EXPECT_TRUE(query->Measure(mount, freeBytes, totalBytes));
  EXPECT_GT(totalBytes, 0u);
  EXPECT_EQ(query->RootOf("reports"), "");
  EXPECT_FALSE(query->Measure("", freeBytes, totalBytes));

  // No product key at all: the defaults, and the PostgreSQL root still.
  ob_test::CMachineRoot bare;
  {
    CRegistryKey pg(L"SOFTWARE\\PostgreSQL\\Installations\\postgresql-9.4", HKEY_LOCAL_MACHINE, KEY_ALL_ACCESS, true);
    pg.SetValue(std::string("Base Directory"), std::string("/pg9/x"));
  }
  verityd::CDiskFreeSpaceChecker defaults(disks);
  defaults.ReadSettings();
  EXPECT_EQ(defaults.warningSpace, 1024u);
  EXPECT_EQ(defaults.frequency, 60u);
  // The set holds no empty root: the product key fails to open, which ends that block before a
  // folder is added.
  EXPECT_EQ(defaults.drives, (std::set<std::string>{"/pg9"}));
}

}  // namespace
