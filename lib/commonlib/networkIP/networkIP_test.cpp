/*
 * Checks the live network queries against a small network built in a namespace, and the registry
 * editors against a temporary machine root. The first test needs root and is skipped without it;
 * its body collects problems as text, and an empty text means success. The second fills two
 * interface keys and reads them back after each change.
 */
#include "commonlib/networkIP/networkIP.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>

#include "commonlib/error.h"
#include "commonlib/registry.h"
#include "platform/base/errors.h"
#include "platform/net/iphlpapi.h"
#include "platform/net/testing/netns.h"

namespace {

using platform_test::InNamespace;

TEST(NetworkIp, AdaptersSubnetsAndTheArpCacheInANamespace) {
  if (::geteuid() != 0) GTEST_SKIP() << "network namespaces need root";
  const std::string problems = InNamespace(
      {"ip link set lo up", "ip link add v0 type veth peer name v1", "ip addr add 10.1.2.3/24 dev v0",
       "ip link set v0 up", "ip link set v1 up"},
      [] {
        // Each failed check adds a line instead of ending the body, so one run reports them all.
        std::string problems;
        // An empty neighbour table is nothing to clear.
        try {
          ob_net::ClearArpCache();
        } catch (const CObError& e) {
          problems += "empty table: " + std::to_string(e.Code()) + "\n";
        }
        if (std::system("ip neigh replace 10.1.2.9 lladdr 02:00:00:00:00:09 dev v0 nud permanent") != 0) {
          problems += "neigh\n";
        }
        ob_net::ClearArpCache();
        ULONG size = 0;
        std::vector<std::uint64_t> buffer(256);
        // The size is passed in bytes: 256 elements of 8 bytes offer 2048.
        size = static_cast<ULONG>(buffer.size() * 8);
        GetIpNetTable(reinterpret_cast<MIB_IPNETTABLE*>(buffer.data()), &size, FALSE);
        if (reinterpret_cast<MIB_IPNETTABLE*>(buffer.data())->dwNumEntries != 0) problems += "not flushed\n";

        const auto subnets = ob_net::GetIPSubnets();
        if (subnets != std::map<std::string, std::wstring>{{"0.0.0.0", L"0.0.0.0"}, {"10.1.2.3", L"255.255.255.0"}}) {
          problems += "subnets\n";
        }
        const auto adapters = ob_net::MapIP2AdapterNames();
        // The loopback address is no adapter's in the subnet map: no mask.
        if (adapters.at("10.1.2.3") != std::make_pair(std::wstring(L"v0"), std::wstring(L"255.255.255.0")) ||
            adapters.at("127.0.0.1") != std::make_pair(std::wstring(L"lo"), std::wstring())) {
          problems += "adapter map\n";
        }
        // inet_addr gives network byte order, the form IpToStr expects.
        if (ob_net::IpToStr(inet_addr("192.168.1.10")) != "192.168.1.10") problems += "IpToStr\n";
        return problems;
      });
  EXPECT_EQ(problems, "");
}

TEST(NetworkIp, InterfaceSettingsKeepAddressesAndMasksByPosition) {
  // mkdtemp writes the final name over the X characters, so this must be a writable array and not
  // a pointer to a literal.
  char pattern[] = "/tmp/kelvo-netip-XXXXXX";
  ASSERT_NE(::mkdtemp(pattern), nullptr);
  ::setenv("KELVO_MACHINE_ROOT", pattern, 1);
  const std::wstring base = kTcpipInterfacesKey;
  // Creates the interface key when needed and stores both lists; the get helper below opens it
  // without creating it.
  auto set = [&](const std::wstring& id, std::vector<std::wstring> ips, std::vector<std::wstring> masks) {
    CRegistryKey key((base + id).c_str(), HKEY_LOCAL_MACHINE, KEY_ALL_ACCESS, true);
    key.SetValue(std::wstring(L"IPAddress"), ips);
    key.SetValue(std::wstring(L"SubnetMask"), masks);
  };
  auto get = [&](const std::wstring& id, const wchar_t* name) {
    CRegistryKey key((base + id).c_str(), HKEY_LOCAL_MACHINE, KEY_QUERY_VALUE, false);
    std::vector<std::wstring> list;
    key.GetValue(std::wstring(name), list);
    return list;
  };
  set(L"{A}", {L"10.0.0.5", L"10.0.0.9"}, {L"255.0.0.0", L"255.255.255.0"});
  set(L"{B}", {L"10.0.0.9"}, {L"255.255.0.0"});
  EXPECT_EQ(FindInterfaceKeyByIp(L"10.0.0.9"), L"{A}");
  EXPECT_EQ(FindInterfaceKeyByIp(L"10.9.9.9"), L"");
  // An address that no interface has must change nothing; the exact lists expected below would
  // show it.
  RemoveIpFromInterfaceSettings(L"10.9.9.9");
  RemoveIpFromInterfaceSettings(L"10.0.0.9");
  EXPECT_EQ(get(L"{A}", L"IPAddress"), std::vector<std::wstring>{L"10.0.0.5"});
  // The mask left is that of position 0, which shows that the second mask went with the second
  // address.
  EXPECT_EQ(get(L"{A}", L"SubnetMask"), std::vector<std::wstring>{L"255.0.0.0"});
  AddIpToInterfaceSettings(L"10.0.0.100", L"255.255.255.0", L"10.0.0.5");
  EXPECT_EQ(get(L"{A}", L"IPAddress"), (std::vector<std::wstring>{L"10.0.0.5", L"10.0.0.100"}));
  EXPECT_EQ(get(L"{A}", L"SubnetMask"), (std::vector<std::wstring>{L"255.0.0.0", L"255.255.255.0"}));
  std::filesystem::remove_all(pattern);
}

}  // namespace
