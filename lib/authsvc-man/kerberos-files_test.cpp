// The registration's Kerberos configuration file, byte for byte (CR LF) and as
// the Kerberos library's profile reads it, and the file operations with their
// backups.
#include "authsvc-man/kerberos-files.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "commonlib/crt.h"
#include "commonlib/error.h"
#include "commonlib/testing/test-machine.h"
#include "kerberos/profile/profile.h"
#include "platform/base/errors.h"
#include "platform/base/system.h"
#include "platform/base/testing/fault-kit.h"

namespace {

namespace fs = std::filesystem;

// Initialised before main, so the machine is in place when the first test runs.
ob_test::CTestMachine* const g_machine = ob_test::InstallTestMachine("authsvc_man_tests");

// A file that cannot be opened reads as the empty text, so a missing file shows up as a failed
// comparison and not as an exception.
std::string Read(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Covers the cases the text builder tells apart: the server's own realm, another realm in lower
// case that must come out in capitals, a KDC without a port and one with its own port.
Authsvc_man::Server_config Example() {
  Authsvc_man::Server_config c;
  c.realm = L"SRV.LOCAL";
  c.realms = {{L"SRV.LOCAL", {{L"srv", L"88"}}}, {L"corp.example", {{L"dc1", L""}, {L"dc2", L"750"}}}};
  c.domain_realm = {{L"corp.example", L"CORP.EXAMPLE"}};
  return c;
}

// SRV.LOCAL stands last although it is first in Example's list, since the builder writes the
// server's realm after the others.
const char kExample[] =
    "[domain_realm]\r\n"
    "\tcorp.example = CORP.EXAMPLE\r\n"
    "[libdefaults]\r\n"
    "\tdefault_realm = SRV.LOCAL\r\n"
    "\tnoaddresses = yes\r\n"
    "\tdefault_keytab_name = \"C:/Program Files/P/Kerberos/krb5kt.3\"\r\n"
    "\tmax_in_tkt_loops = 2\r\n"
    "[realms]\r\n"
    "\tCORP.EXAMPLE = {\r\n"
    "\t\tkdc = dc1:88\r\n"
    "\t\tkdc = dc2:750\r\n"
    "\t}\r\n"
    "\tSRV.LOCAL = {\r\n"
    "\t\tkdc = srv:88\r\n"
    "\t}\r\n";

TEST(KerberosConfig, TheExampleFileByteForByte) {
  EXPECT_EQ(Atoms::kerberos_config_text(L"C:\\Program Files\\P", 3, L"srv", Example(), "SRV.LOCAL"), kExample);
  // No domain map: the file starts with [libdefaults]; a realm that differs from
  // the server's only in case is left out.
  Authsvc_man::Server_config c = Example();
  c.domain_realm.clear();
  c.realms.push_back({L"srv.local", {{L"other", L"1"}}});
  const std::string text = Atoms::kerberos_config_text(L"/opt/p", 0, L"10.0.0.5", c, "SRV.LOCAL");
  EXPECT_EQ(text.rfind("[libdefaults]\r\n", 0), 0u);
  // "other" is the KDC of the srv.local entry alone, so its absence shows that the whole entry was
  // skipped.
  EXPECT_EQ(text.find("other"), std::string::npos);
  EXPECT_NE(text.find("\tdefault_keytab_name = \"/opt/p/Kerberos/krb5kt.0\"\r\n"), std::string::npos);
  // The KDC is the server argument, not the "srv" that Example lists for this realm.
  EXPECT_NE(text.find("\tSRV.LOCAL = {\r\n\t\tkdc = 10.0.0.5:88\r\n\t}\r\n"), std::string::npos);
}

TEST(KerberosConfig, TheWrittenFileIsWhatTheKerberosLibraryReads) {
  // KELVO_MACHINE_ROOT must be set, because a path cannot be made from the null pointer getenv
  // gives otherwise.
  const fs::path install = fs::path(std::getenv("KELVO_MACHINE_ROOT")) / "install";
  fs::create_directories(install);
  // Force is off, so the SRV.LOCAL expected below also depends on the computer's domain not being
  // corp.example.
  auto manager = Atoms::make_kerberos_config_manager(4, L"srv", install.wstring(), Example(), false, nullptr);
  EXPECT_FALSE(manager->config_exists());
  manager->create_config();
  EXPECT_EQ(manager->config_path(), (install / "krb5.4.ini").wstring());
  const std::string text = Read(install / "krb5.4.ini");
  EXPECT_EQ(text, Atoms::kerberos_config_text(install.wstring(), 4, L"srv", Example(), "SRV.LOCAL"));

  // Points the profile reader at the file just written. The assertion stops the test if this
  // fails, since the checks below would then read some other configuration.
  ASSERT_EQ(::setenv("KRB5_CONFIG", (install / "krb5.4.ini").c_str(), 1), 0);
  const KrbProfileInfo info = CKerberosProfile::GetKdcList();
  EXPECT_EQ(info.defaultRealm, "SRV.LOCAL");
  EXPECT_EQ(info.domainRealms, (std::map<std::string, std::string>{{"corp.example", "CORP.EXAMPLE"}}));
  // The reader sees port 88 for dc1 because the writer filled it in.
  EXPECT_EQ(info.realms.at("CORP.EXAMPLE"), (std::vector<KdcEntry>{{"dc1", "88"}, {"dc2", "750"}}));
  EXPECT_EQ(info.realms.at("SRV.LOCAL"), (std::vector<KdcEntry>{{"srv", "88"}}));
}

// A configuration that does not fit (a full disk) fails with the disk's error
// and leaves no file, whole or cut, that a registration would take as its own.
TEST(KerberosConfig, AConfigurationOnAFullDiskIsNotLeftBehind) {
  ob_test::CSmallDisk disk(1u << 20);
  if (!disk.Available()) GTEST_SKIP() << "needs root to mount a small disk";
  Authsvc_man::Server_config config = Example();
  // Each added realm takes 37 to 40 bytes, about 119,000 in all, far above the 16,384 given to
  // Fill.
  for (int i = 0; i < 3000; ++i) config.realms.push_back({L"R" + std::to_wstring(i) + L".EXAMPLE", {{L"kdc", L"88"}}});
  disk.Fill(16 * 1024);
  auto manager = Atoms::make_kerberos_config_manager(5, L"srv", disk.Path().wstring(), config, true, nullptr);
  try {
    manager->create_config();
    ADD_FAILURE() << "a configuration was written on a full disk";
  } catch (const CObError& e) {
    EXPECT_EQ(e.Code(), static_cast<int>(ERROR_DISK_FULL)) << e.What();
  }
  EXPECT_FALSE(manager->config_exists());
  // Counting the folder's entries also catches a temporary file left under another name, which
  // config_exists would miss.
  EXPECT_EQ(std::distance(fs::directory_iterator(disk.Path()), fs::directory_iterator()), 1)
      << "a part of the configuration left";  // the filler
}

TEST(KerberosConfig, TheDefaultRealmIsTheComputersDomainWhenItIsOneOfTheRealms) {
  const fs::path root = std::getenv("KELVO_MACHINE_ROOT");
  fs::create_directories(root / "security");
  // Spelled differently from the corp.example in Example, so a match shows that case is ignored;
  // the written realm is in capitals whichever spelling is used.
  std::ofstream(root / "security/dns-domain") << "corp.Example\n";
  const fs::path install = root / "install";
  fs::create_directories(install);
  // Both passes use id 1, so the second also shows create_config replacing the file of the first.
  for (const bool force : {false, true}) {
    auto manager = Atoms::make_kerberos_config_manager(1, L"srv", install.wstring(), Example(), force, nullptr);
    manager->create_config();
    const std::string text = Read(install / "krb5.1.ini");
    EXPECT_NE(text.find(force ? "default_realm = SRV.LOCAL\r\n" : "default_realm = CORP.EXAMPLE\r\n"),
              std::string::npos)
        << text;
  }
  EXPECT_TRUE(Atoms::domain_is_server_realm({L"x", L"CORP.EXAMPLE"}, nullptr));
  // Leaves the computer without a domain for the next check and for tests that run later in this
  // process.
  fs::remove(root / "security/dns-domain");
  // The empty name in the list must not count as equal to the empty domain.
  EXPECT_FALSE(Atoms::domain_is_server_realm({L"", L"CORP.EXAMPLE"}, nullptr));
}

TEST(KerberosFiles, BackupsMoveAndComeBackAndAFolderWithAFileStays) {
  const fs::path install = fs::path(std::getenv("KELVO_MACHINE_ROOT")) / "install";
  fs::create_directories(install);
  // A fixed seed makes the backup name the same in every run.
  ob_crt::Srand(7);
  // Holds only if no earlier test left a Kerberos folder in the shared install folder; this test
  // deletes its own at the end.
  EXPECT_FALSE(Atoms::kerberos_folder_exists(install.wstring(), nullptr));
  Atoms::kerberos_folder_create(install.wstring());
  Atoms::kerberos_folder_create(install.wstring());  // already there: unchanged
  const std::wstring keytab = Atoms::keytab_path(install.wstring(), 2);
  EXPECT_EQ(keytab, (install / "Kerberos/krb5kt.2").wstring());
  std::ofstream(fs::path(keytab)) << "old";
  const std::wstring backup = Atoms::generate_keytab_backup_id(keytab);
  // 13 is the dot, eight random characters and .bak. An assertion, because the next line's substr
  // needs at least four characters.
  ASSERT_EQ(backup.size(), keytab.size() + 13);
  EXPECT_EQ(backup.substr(backup.size() - 4), L".bak");
  std::ofstream(fs::path(backup)) << "stale";
  Atoms::backup_computer_keytab(keytab, backup);  // replaces the stale one
  EXPECT_FALSE(Atoms::computer_keytab_exists(keytab));
  EXPECT_EQ(Read(backup), "old");
  Atoms::restore_computer_keytab(keytab, backup);
  EXPECT_EQ(Read(keytab), "old");
  // The restored keytab is still inside, so rmdir refuses and the folder stays for the steps
  // below.
  EXPECT_THROW(Atoms::kerberos_folder_delete(install.wstring()), CObError);
  Atoms::delete_computer_keytab(keytab);
  EXPECT_THROW(Atoms::delete_computer_keytab(keytab), CObError);
  // The restore renamed the backup back to the keytab's name, so nothing is left under this one.
  Atoms::delete_computer_keytab_backup(backup);  // missing: no error
  Atoms::kerberos_folder_delete(install.wstring());
  EXPECT_FALSE(Atoms::kerberos_folder_exists(install.wstring(), nullptr));
}

TEST(KerberosFiles, RandomTextsFollowTheIndexFormula) {
  EXPECT_EQ(Authsvc_man::random_index(62, 0, 0, 0), 0);
  EXPECT_EQ(Authsvc_man::random_index(62, 32767, 32767, 32767), 61);
  // 16384 falls just short of one half after scaling: f * 62 is about 30.99999997 and truncates to
  // 30, not 31.
  EXPECT_EQ(Authsvc_man::random_index(62, 16384, 0, 0), 30);
  ob_crt::Srand(1);
  const std::wstring a = Authsvc_man::RandomAlnumString(8);
  ob_crt::Srand(1);
  // Equal only because the generator is seeded again first; otherwise the second text would
  // continue the sequence.
  EXPECT_EQ(Authsvc_man::RandomAlnumString(8), a);
  EXPECT_EQ(a.size(), 8u);
}

}  // namespace
