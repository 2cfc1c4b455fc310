/*
 * Runs the helpers against what they touch: registry values, a real child process, sockets inside
 * a network namespace, and a name server started by the test. State is shared through the
 * product's registry key and the process environment, so the order of set-up and cleanup within a
 * test matters. The Kerberos test also needs a process in which no Kerberos context exists yet,
 * because it points KRB5_CONFIG at a file of its own.
 */
#include "db-util/role-helpers.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "commonlib/error.h"
#include "commonlib/registry.h"
#include "dns-standin.h"
#include "kerberos/context.h"
#include "kerberos/profile/profile.h"
#include "platform/base/errors.h"
#include "platform/net/testing/netns.h"

namespace {

namespace fs = std::filesystem;
const wchar_t kKey[] = L"SOFTWARE\\Orbeline\\Kelvo\\";

TEST(RoleHelpers, TheRefreshGoesToTheSubnetsFirstAddressThatIsNotTheSharedOne) {
  const struct {
    const char *internal, *mask, *shared, *destination;
  } cases[] = {{"10.0.0.5", "255.255.255.0", "10.0.0.50", "10.0.0.1"},
               {"10.0.0.5", "255.255.255.0", "10.0.0.1", "10.0.0.2"},
               {"172.16.9.9", "255.255.0.0", "172.16.0.7", "172.16.0.1"}};
  for (const auto& c : cases) {
    // inet_addr already yields network order, which is what the function takes and returns, so the
    // result goes into in_addr without a byte swap.
    in_addr d{dbutil::ArpRefreshDestination(inet_addr(c.internal), inet_addr(c.mask), inet_addr(c.shared))};
    EXPECT_STREQ(inet_ntoa(d), c.destination);
  }
}

TEST(RoleHelpers, JournaledRegistryWritesAreUndone) {
  CRegistryKey key(kKey, HKEY_LOCAL_MACHINE, KEY_ALL_ACCESS, true);
  // One value exists and two do not, so the undo has to take both of its ways: writing the old
  // value back and deleting the new one.
  key.SetValue(std::wstring(L"AuditDbIface"), std::wstring(L"10.0.0.5"));
  key.DeleteValue(std::wstring(L"ClusterRole"));
  key.DeleteValue(std::wstring(L"GreltExtIface"));
  {
    // The block ends without a Commit, and that is what makes the journal undo the three writes
    // below.
    RollbackJournal journal;
    dbutil::SetRegString(kKey, L"AuditDbIface", L"10.0.0.50", &journal);
    dbutil::SetRegString(kKey, L"GreltExtIface", L"10.0.0.50", &journal);
    dbutil::SetRegDword(kKey, L"ClusterRole", 1, &journal);
    DWORD role = 0;
    // Shows that the write really happened; without this, setters that did nothing would pass the
    // checks after the block.
    EXPECT_TRUE(key.GetValue(std::wstring(L"ClusterRole"), role));
    EXPECT_EQ(role, 1u);
  }
  std::wstring text;
  EXPECT_TRUE(key.GetValue(std::wstring(L"AuditDbIface"), text));
  EXPECT_EQ(text, L"10.0.0.5");
  // Values that did not exist before are gone again, not left as 0 or empty.
  DWORD role = 0;
  EXPECT_FALSE(key.GetValue(std::wstring(L"ClusterRole"), role));
  EXPECT_FALSE(key.GetValue(std::wstring(L"GreltExtIface"), text));
}

// "ipconfig" of the test: prints the file named by its environment, exits with
// the code in another.
class RunCmdTest : public ::testing::Test {
 protected:
  // Puts a script called ipconfig at the front of PATH, so that a command run by its bare name
  // finds it before any other. InstallDir has to name an existing folder because RunCmd runs its
  // commands there.
  static void SetUpTestSuite() {
    char pattern[] = "/tmp/kelvo-runcmd-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    s_folder = pattern;
    const fs::path tool = s_folder / "ipconfig";
    // The temporary stream closes at the end of this statement, so the script is complete and no
    // longer open for writing when it is first run. The exit code is 0 while its variable is unset
    // or empty.
    std::ofstream(tool) << "#!/bin/sh\ncat \"$KELVO_IPCONFIG_TEXT\"\nexit ${KELVO_IPCONFIG_EXIT:-0}\n";
    ::chmod(tool.c_str(), 0755);
    ::setenv("PATH", (s_folder.string() + ":" + ::getenv("PATH")).c_str(), 1);
    CRegistryKey(kKey, HKEY_LOCAL_MACHINE, KEY_ALL_ACCESS, true).SetValue(std::wstring(L"InstallDir"), s_folder.wstring());
  }
  static void TearDownTestSuite() { fs::remove_all(s_folder); }
  // Sets what the next run of the script prints; each call replaces the earlier text.
  static void Output(const std::string& text) {
    const fs::path file = s_folder / "text";
    std::ofstream(file) << text;
    ::setenv("KELVO_IPCONFIG_TEXT", file.c_str(), 1);
  }
  static fs::path s_folder;
};
fs::path RunCmdTest::s_folder;

TEST_F(RunCmdTest, CapturesTheOutputAndReportsFailures) {
  Output("   IPv4 Address. . . : 10.0.0.5(Duplicate)\n");
  EXPECT_TRUE(dbutil::IpconfigContains("Duplicate"));
  EXPECT_FALSE(dbutil::IpconfigContains("duplicate"));
  EXPECT_FALSE(dbutil::IpconfigContains("Tentative"));
  ::setenv("KELVO_IPCONFIG_EXIT", "1", 1);
  // The output still contains the word here, so this shows that a non-zero exit code wins over a
  // match.
  try {
    dbutil::IpconfigContains("Duplicate");
    FAIL();
  } catch (const CObError& e) {
    EXPECT_EQ(e.What(), "RunCmd ERROR");
  }
  ::unsetenv("KELVO_IPCONFIG_EXIT");
  // A command that does not end is stopped after the time-out setting.
  CRegistryKey(kKey, HKEY_LOCAL_MACHINE, KEY_ALL_ACCESS, true).SetValue(std::wstring(L"RunCmdTimeout"), DWORD{1});
  // With the limit at 1 second the command is cut off early; under the default of 600 it would run
  // for about as long as the limit itself.
  EXPECT_THROW(dbutil::RunCmd(L"sleep 600"), CObError);
  // Later commands of this process get the default limit back.
  CRegistryKey(kKey, HKEY_LOCAL_MACHINE, KEY_ALL_ACCESS, true).DeleteValue(std::wstring(L"RunCmdTimeout"));
}

TEST(RoleHelpers, TheRefreshDatagramLeavesFromTheSharedAddress) {
  if (::geteuid() != 0) GTEST_SKIP() << "network namespaces need root";
  // The body gathers its findings in a string, which stays empty on success, and the one assertion
  // is made outside the namespace.
  const std::string problems = platform_test::InNamespace(
      {"ip link set lo up", "ip link add v0 type veth peer name v1", "ip addr add 10.1.2.3/24 dev v0",
       "ip addr add 10.1.2.50/24 dev v0", "ip link set v0 up", "ip link set v1 up"},
      [] {
        std::string problems;
        try {
          dbutil::SendUdpPacket(inet_addr("10.1.2.50"), inet_addr("10.1.2.1"));
        } catch (const CObError& e) {
          problems += "send: " + e.What() + "\n";
        }
        try {
          dbutil::SendUdpPacket(inet_addr("10.9.9.9"), inet_addr("10.1.2.1"));
          problems += "sent from an address the host does not have\n";
        } catch (const CObError& e) {
          // An address that the host does not own must surface as error 10049, not as a datagram
          // sent from some other source.
          if (e.Code() != 10049) problems += "code " + std::to_string(e.Code()) + "\n";
        }
        // SwitchRoles makes this call just before its Commit, so an exception from here would undo
        // a switch that is otherwise complete.
        dbutil::UpdateNeighboursArp("10.1.2.3", "255.255.255.0", "10.9.9.9");  // logged, not thrown
        return problems;
      });
  EXPECT_EQ(problems, "");
}

// A known domain gets a realm of its own in the Kerberos configuration (an
// existing realm keeps its KDCs), and its best controller comes from the DNS.
TEST(RoleHelpers, KnownDomainsGetARealmAndTheirBestController) {
  ASSERT_EQ(g_pKerberosContext, nullptr) << "the process's Kerberos context must read this test's file";
  dns_standin::CDnsStandin dns;
  // The preferred controller, the one with the lower priority number, is listed second: priority 0
  // for dc1 has to beat priority 5 for dc2 whatever the order of the records.
  dns.SetSrv("_kerberos._tcp.dc._msdcs.corp.test", {{5, 0, 88, "dc2.corp.test"}, {0, 0, 88, "dc1.corp.test"}});
  const std::wstring server = L"127.0.0.1#" + std::to_wstring(dns.Port());
  // The name server lives as long as this test; later tests of this process
  // must not ask a closed port.
  struct CNameServer {
    CRegistryKey key{L"SYSTEM\\CurrentControlSet\\Services\\Tcpip\\Parameters", HKEY_LOCAL_MACHINE, KEY_ALL_ACCESS,
                     true};
    ~CNameServer() { key.DeleteValue(std::wstring(L"NameServer")); }
  } nameServer;
  nameServer.key.SetValue(std::wstring(L"NameServer"), server);
  const fs::path conf = fs::path(std::getenv("KELVO_MACHINE_ROOT")) / "krb5-domains.conf";
  // EXISTING.TEST has a KDC that differs from its domain name and carries a port, so an
  // overwritten realm would show in the checks below.
  std::ofstream(conf) << "[libdefaults]\n default_realm = KELVO.TEST\n[realms]\n KELVO.TEST = {\n  kdc = kdc.kelvo.test\n }\n"
                         " EXISTING.TEST = {\n  kdc = keep.existing.test:88\n }\n";
  ::setenv("KRB5_CONFIG", conf.c_str(), 1);

  EXPECT_EQ(dbutil::UpdateRealmForDomain("corp.test"), "dc1.corp.test");
  EXPECT_EQ(dbutil::UpdateRealmForDomain("existing.test"), "existing.test");  // no controller in the DNS
  const RealmKdcMap realms = CKerberosProfile::GetKdcList().realms;
  // The port is empty because the added KDC is the bare domain name.
  EXPECT_EQ(realms.at("CORP.TEST"), (std::vector<KdcEntry>{{"corp.test", ""}}));
  EXPECT_EQ(realms.at("EXISTING.TEST"), (std::vector<KdcEntry>{{"keep.existing.test", "88"}}));
  EXPECT_EQ(realms.at("KELVO.TEST"), (std::vector<KdcEntry>{{"kdc.kelvo.test", ""}}));
  std::stringstream text;
  text << std::ifstream(conf).rdbuf();
  // Reads the file itself, since the new realm must be written there and not just be known to this
  // process.
  EXPECT_NE(text.str().find("CORP.TEST"), std::string::npos) << text.str();

  // A name server that does not answer: the locator's error.
  dns.Silence(true);
  // An answer that names no controller falls back to the domain, as with existing.test above; no
  // answer at all has to throw instead.
  try {
    dbutil::GetBestDc("corp.test");
    ADD_FAILURE() << "a silent name server named a controller";
  } catch (const CObError& e) {
    EXPECT_EQ(e.Code(), static_cast<int>(ERROR_NO_SUCH_DOMAIN));
  }
}

}  // namespace
