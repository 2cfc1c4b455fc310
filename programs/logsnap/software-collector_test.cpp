/*
 * Checks the software inventory from both ends. One test plants registry entries and a dpkg status
 * file, runs the collector and compares the whole XML with a golden file; the other feeds the text
 * helpers single values. The fixture points the machine sources into the test folder, so the
 * package list comes from the test's own file.
 */
#include "logsnap/software-records.h"
#include "logsnap/sysinfo-collectors.h"
#include "logsnap/testing/logsnap-testing.h"

namespace logsnap_test {
namespace {

const std::string kUninstall = "Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\";

class SoftwareTest : public LogsnapTest {
 protected:
  SoftwareTest() {
    ::setenv("KELVO_MACHINE_SOURCES", (dir / "sources").c_str(), 1);
    Configure({});
  }
  // The environment belongs to the whole process, so a variable left set would reach later tests.
  ~SoftwareTest() override { ::unsetenv("KELVO_MACHINE_SOURCES"); }
  CRegistryKey Entry(const std::string& name, const std::wstring& display = L"") {
    auto key = Key(kUninstall + name);
    key.SetValue(std::wstring(L"UninstallString"), std::wstring(L"uninstall.exe"));
    if (!display.empty()) key.SetValue(std::wstring(L"DisplayName"), display);
    return key;
  }
};

TEST_F(SoftwareTest, InventoryDocument) {
  const std::string guid = "{12345678-ABCD-EF01-2345-6789ABCDEF01}";
  auto tool = Entry(guid, L"Example Tool");
  tool.SetValue(std::wstring(L"DisplayVersion"), DWORD{0x0E000B6E});
  tool.SetValue(std::wstring(L"InstallDate"), std::wstring(L"20170315"));
  tool.SetValue(std::wstring(L"Publisher"), std::wstring(L"  Orbeline \t"));
  Entry(guid + ".KB123");
  // Made with Key instead of Entry, which would add the UninstallString this case has to lack.
  Key(kUninstall + "NoUninstall").SetValue(std::wstring(L"DisplayName"), std::wstring(L"Never listed"));
  Entry("SysComp", L"Hidden").SetValue(std::wstring(L"SystemComponent"), DWORD{1});
  Entry("SysCompText", L"Shown").SetValue(std::wstring(L"SystemComponent"), std::wstring(L"1"));
  Entry("NumPublisher", L"Numeric publisher").SetValue(std::wstring(L"Publisher"), DWORD{5});
  Entry("Zeta", L"Zeta after it");
  Entry("Orphan", L"Orphan").SetValue(std::wstring(L"ParentKeyName"), std::wstring(L"MissingParent"));
  // Two keys with one display name: both must survive the re-keying by name, DupA ahead of DupB.
  Entry("DupA", L"Same");
  Entry("DupB", L"Same");
  auto versioned = Entry("Versioned", L"Versioned & <escaped>");
  versioned.SetValue(std::wstring(L"VersionMajor"), DWORD{10});
  versioned.SetValue(std::wstring(L"VersionMinor"), DWORD{2});
  Key("S-1-5-21-7\\" + kUninstall + "UserApp", HKEY_USERS).SetValue(std::wstring(L"UninstallString"), std::wstring(L"x"));
  // CollectUsersSoftware skips this SID, so the entry must not reach the document.
  Key("S-1-5-18\\" + kUninstall + "SystemApp", HKEY_USERS).SetValue(std::wstring(L"UninstallString"), std::wstring(L"x"));
  // The empty hive is needed: users are enumerated from HKEY_USERS, and only for those found there
  // is the installer data below read.
  Key("S-1-5-21-9", HKEY_USERS);
  auto props = Key("Software\\Microsoft\\Windows\\CurrentVersion\\Installer\\UserData\\S-1-5-21-9\\Products\\"
                   "87654321DCBA10FE32547698BADCFE10\\InstallProperties");
  props.SetValue(std::wstring(L"DisplayName"), std::wstring(L"Installer product"));
  props.SetValue(std::wstring(L"InstallDate"), DWORD{20170315});
  // The second record is not in the installed state and covers the filter for installed packages.
  WriteFile(dir / "sources" / "var/lib/dpkg/status",
            "Package: zlib1g\nStatus: install ok installed\nMaintainer: Debian <d@example.org>\nVersion: 1:1.2.13\n"
            "Description: compression\n library\n\nPackage: gone\nStatus: deinstall ok config-files\nVersion: 1\n\n");
  // The comma operator runs the collector before console.str() is read, so the text compared is
  // that of the finished run.
  EXPECT_EQ("Collecting list of installed software...\nFinished.\n",
            (logsnap::CObjectFactory::CreateCollector(logsnap::CollectorType::Software)->CollectInformation(),
             console.str()));
  EXPECT_TRUE(MatchesGolden("Software_Information_Dump.xml", ReadFile(OutputFolder() / "Software_Information_Dump.xml")));
}

TEST(SoftwareRecords, TextRules) {
  using namespace logsnap;
  // The first three groups are reversed whole, 12345678 to 87654321; in the last two each pair of
  // digits is swapped, 2345 to 3254.
  EXPECT_EQ(L"87654321DCBA10FE32547698BADCFE10", PackProductCode(L"{12345678-ABCD-EF01-2345-6789ABCDEF01}"));
  EXPECT_EQ(L"not a code", PackProductCode(L"not a code"));
  // The top byte 0x10 gives 16, the next byte 0, and the low word 0x0FA2 gives 4002. The value
  // below has a zero top byte and comes out as a plain decimal number.
  EXPECT_EQ(L"16.0.4002", FormatVersionNumber(0x10000FA2));
  EXPECT_EQ(L"16777215", FormatVersionNumber(0xFFFFFF));
  // Eight leading digits are enough and the rest is dropped; a date with dashes is returned
  // unchanged.
  EXPECT_EQ(L"15.03.2017", NormalizeInstallDate(L"20170315xyz"));
  EXPECT_EQ(L"2017-03-15", NormalizeInstallDate(L"2017-03-15"));
  const auto [guid, name] = SplitGuidKeyName(L"{12345678-ABCD-EF01-2345-6789ABCDEF01}_Name");
  EXPECT_EQ(L"{12345678-ABCD-EF01-2345-6789ABCDEF01}", guid);
  EXPECT_EQ(L"Name", name);
  EXPECT_EQ((std::pair<std::wstring, std::wstring>{L"{12345678-ABCD-EF01-2345-6789ABCDEF01}", L""}),
            SplitGuidKeyName(L"{12345678-ABCD-EF01-2345-6789ABCDEF01}."));
  EXPECT_EQ(L"a b", TrimWhiteSpace(L" \ta b\t "));
}

}  // namespace
}  // namespace logsnap_test
