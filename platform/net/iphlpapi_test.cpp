/*
 * Checks the IP Helper calls against interfaces, routes and neighbours set up by ip commands, so
 * the expected values are known in advance. Each test passes InNamespace the commands and a
 * lambda; the lambda gathers mismatches as text and returns them, and the test expects the result
 * to be empty. One test covers the two adapter calls, the other the tables, the flush and the
 * network parameters. Both need root and are skipped without it.
 */
#include "platform/net/iphlpapi.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <net/if.h>
#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "platform/base/errors.h"
#include "platform/net/testing/netns.h"

namespace {

using platform_test::InNamespace;

const std::vector<std::string> kPair = {
    "ip link set lo up",
    "ip link add v0 type veth peer name v1",
    "ip link set v0 address 02:00:00:00:00:01",
    "ip addr add 10.1.2.3/24 dev v0",
    "ip addr add 10.1.2.4/24 dev v0",
    "ip link set v0 up",
    "ip link set v1 up",
    "ip route add default via 10.1.2.1",
    "ip neigh replace 10.1.2.9 lladdr 02:00:00:00:00:09 dev v0 nud permanent",
    "ip neigh replace 10.1.2.10 lladdr 02:00:00:00:00:0a dev v0 nud reachable",
};

// Flattens a linked address list to "address/mask;" per entry, so that one string comparison
// checks the values, their order and the links.
std::string Text(const IP_ADDR_STRING* s) {
  std::string out;
  for (; s; s = s->Next) out += std::string(s->IpAddress.String) + "/" + s->IpMask.String + ";";
  return out;
}

// Needs a std::string named problems in scope and appends to it instead of stopping, so one run
// reports several mismatches. Each argument is evaluated once, which matters for calls that write
// to buffers, and both must be numbers that std::to_string accepts.
#define CHECK_EQ_TEXT(a, b)                                                                            \
  do {                                                                                                 \
    const auto x = (a);                                                                                \
    const auto y = (b);                                                                                \
    if (!(x == y)) problems += std::string(#a) + " is " + std::to_string(x) + ", not " + std::to_string(y) + "\n"; \
  } while (0)

class IpHelperTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Skipping in SetUp also keeps the test body from running.
    if (::geteuid() != 0) GTEST_SKIP() << "network namespaces need root";
  }
};

TEST_F(IpHelperTest, AdaptersWithTheirAddressesAndGateways) {
  const std::string problems = InNamespace(kPair, [] {
              std::string problems;
              ULONG size = 0;
              CHECK_EQ_TEXT(GetAdaptersInfo(nullptr, &size), ERROR_BUFFER_OVERFLOW);
              // Elements of 64 bits give the buffer the alignment that the records' pointers need,
              // and the + 1 makes up for the division rounding down: 20 bytes need 3 elements, not
              // 2.
              std::vector<std::uint64_t> buffer(size / 8 + 1);
              auto* info = reinterpret_cast<IP_ADAPTER_INFO*>(buffer.data());
              CHECK_EQ_TEXT(GetAdaptersInfo(info, &size), ERROR_SUCCESS);
              std::string seen;
              for (auto* a = info; a; a = a->Next) {
                seen += std::string(a->AdapterName) + "=" + Text(&a->IpAddressList) + "gw:" + Text(&a->GatewayList) + " ";
                if (std::string(a->AdapterName) == "v0") {
                  CHECK_EQ_TEXT(a->AddressLength, 6u);
                  // The last byte of the address 02:00:00:00:00:01 that kPair gave to v0.
                  CHECK_EQ_TEXT(a->Address[5], 1);
                  CHECK_EQ_TEXT(a->Index, if_nametoindex("v0"));
                  CHECK_EQ_TEXT(a->Type, MIB_IF_TYPE_ETHERNET);
                }
              }
              // Adapters come in index order, and the test does not assume which end of the pair
              // has the lower index, so both orders are accepted. The loopback interface must be
              // in neither.
              const std::string expected =
                  "v1=0.0.0.0/0.0.0.0;gw:0.0.0.0/0.0.0.0; "
                  "v0=10.1.2.3/255.255.255.0;10.1.2.4/255.255.255.0;gw:10.1.2.1/0.0.0.0; ";
              const std::string expectedOther =
                  "v0=10.1.2.3/255.255.255.0;10.1.2.4/255.255.255.0;gw:10.1.2.1/0.0.0.0; "
                  "v1=0.0.0.0/0.0.0.0;gw:0.0.0.0/0.0.0.0; ";
              if (seen != expected && seen != expectedOther) problems += "adapters: " + seen + "\n";

              // Starts again from zero, since size still holds the value from the previous call.
              size = 0;
              CHECK_EQ_TEXT(GetAdaptersAddresses(AF_INET, 0, nullptr, nullptr, &size), ERROR_BUFFER_OVERFLOW);
              std::vector<std::uint64_t> more(size / 8 + 1);
              auto* addrs = reinterpret_cast<IP_ADAPTER_ADDRESSES*>(more.data());
              CHECK_EQ_TEXT(GetAdaptersAddresses(AF_INET, 0, nullptr, addrs, &size), ERROR_SUCCESS);
              std::string listed;
              for (auto* a = addrs; a; a = a->Next) {
                listed += std::string(a->AdapterName) + ":";
                for (auto* u = a->FirstUnicastAddress; u; u = u->Next) {
                  char text[INET_ADDRSTRLEN] = {};
                  ::inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(u->Address.lpSockaddr)->sin_addr, text, sizeof text);
                  listed += std::string(text) + "/" + std::to_string(u->OnLinkPrefixLength) + ",";
                }
                listed += " ";
                // Here the loopback interface must be listed, unlike in the result of
                // GetAdaptersInfo.
                if (std::string(a->AdapterName) == "lo") CHECK_EQ_TEXT(a->IfType, MIB_IF_TYPE_LOOPBACK);
              }
              // Searching for each part leaves the order of the interfaces open. The trailing
              // comma and space show that no further address follows: v0 has exactly its two.
              if (listed.find("lo:127.0.0.1/8, ") == std::string::npos ||
                  listed.find("v0:10.1.2.3/24,10.1.2.4/24, ") == std::string::npos) {
                problems += "addresses: " + listed + "\n";
              }
              // An unknown family is refused before the buffer is looked at, even though the
              // buffer would do.
              CHECK_EQ_TEXT(GetAdaptersAddresses(99, 0, nullptr, addrs, &size), ERROR_INVALID_PARAMETER);
              return problems;
            });
  EXPECT_EQ(problems, "");
  // Only the loopback interface: no adapter.
  const std::string loopbackOnly = InNamespace({"ip link set lo up"}, [] {
    // A size query is enough: with no adapter left the call returns ERROR_NO_DATA before it
    // compares sizes.
    ULONG size = 0;
    return GetAdaptersInfo(nullptr, &size) == ERROR_NO_DATA ? std::string() : std::string("not ERROR_NO_DATA");
  });
  EXPECT_EQ(loopbackOnly, "");
}

TEST_F(IpHelperTest, TablesOfAddressesRoutesAndNeighbours) {
  const std::string problems = InNamespace(kPair, [] {
              std::string problems;
              const DWORD v0 = if_nametoindex("v0");
              ULONG size = 0;
              CHECK_EQ_TEXT(GetIpNetTable(nullptr, &size, TRUE), ERROR_INSUFFICIENT_BUFFER);
              // These 8192 bytes serve all the tables in turn, so each result must be checked
              // before the next call overwrites it.
              std::vector<std::uint64_t> buffer(1024);
              auto* net = reinterpret_cast<MIB_IPNETTABLE*>(buffer.data());
              size = static_cast<ULONG>(buffer.size() * 8);
              CHECK_EQ_TEXT(GetIpNetTable(net, &size, TRUE), ERROR_SUCCESS);
              CHECK_EQ_TEXT(net->dwNumEntries, 2u);
              if (net->dwNumEntries == 2) {
                CHECK_EQ_TEXT(net->table[0].dwAddr, inet_addr("10.1.2.9"));
                CHECK_EQ_TEXT(net->table[0].dwType, MIB_IPNET_TYPE_STATIC);
                CHECK_EQ_TEXT(net->table[0].dwIndex, v0);
                CHECK_EQ_TEXT(net->table[0].bPhysAddr[5], 9);
                CHECK_EQ_TEXT(net->table[1].dwType, MIB_IPNET_TYPE_DYNAMIC);
              }

              // Another user may not flush; root may, and then the table is empty.
              const pid_t child = ::fork();
              // The rights are given up in a child process because a root process that calls
              // setuid cannot get them back, and the parent still needs them for its own flush.
              if (child == 0) {
                // The group goes first, as after setuid the process may no longer change it. Exit
                // code 2 means the rights could not be dropped, and 1 that the flush gave another
                // result than ERROR_ACCESS_DENIED.
                if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(2);
                ::_exit(FlushIpNetTable(v0) == ERROR_ACCESS_DENIED ? 0 : 1);
              }
              int status = 0;
              ::waitpid(child, &status, 0);
              CHECK_EQ_TEXT(WEXITSTATUS(status), 0);
              // The entries must still be there at this point, and the permanent one has to go as
              // well as the reachable one.
              CHECK_EQ_TEXT(FlushIpNetTable(v0), ERROR_SUCCESS);
              CHECK_EQ_TEXT(FlushIpNetTable(9999), ERROR_INVALID_PARAMETER);
              size = static_cast<ULONG>(buffer.size() * 8);
              CHECK_EQ_TEXT(GetIpNetTable(net, &size, TRUE), ERROR_SUCCESS);
              // An empty table is a success with a count of 0, not an error.
              CHECK_EQ_TEXT(net->dwNumEntries, 0u);

              size = static_cast<ULONG>(buffer.size() * 8);
              auto* addrs = reinterpret_cast<MIB_IPADDRTABLE*>(buffer.data());
              CHECK_EQ_TEXT(GetIpAddrTable(addrs, &size, FALSE), ERROR_SUCCESS);
              bool found = false;
              for (DWORD i = 0; i < addrs->dwNumEntries; ++i) {
                if (addrs->table[i].dwAddr == inet_addr("10.1.2.4")) {
                  found = true;
                  CHECK_EQ_TEXT(addrs->table[i].dwIndex, v0);
                  CHECK_EQ_TEXT(addrs->table[i].dwMask, inet_addr("255.255.255.0"));
                }
              }
              if (!found) problems += "10.1.2.4 not in the address table\n";

              size = static_cast<ULONG>(buffer.size() * 8);
              auto* routes = reinterpret_cast<MIB_IPFORWARDTABLE*>(buffer.data());
              CHECK_EQ_TEXT(GetIpForwardTable(routes, &size, TRUE), ERROR_SUCCESS);
              CHECK_EQ_TEXT(routes->dwNumEntries, 2u);
              // Destination 0 is the lowest, so the sorted table starts with the default route.
              CHECK_EQ_TEXT(routes->table[0].dwForwardDest, 0u);
              CHECK_EQ_TEXT(routes->table[0].dwForwardNextHop, inet_addr("10.1.2.1"));
              CHECK_EQ_TEXT(routes->table[0].dwForwardType, MIB_IPROUTE_TYPE_INDIRECT);
              CHECK_EQ_TEXT(routes->table[1].dwForwardDest, inet_addr("10.1.2.0"));
              CHECK_EQ_TEXT(routes->table[1].dwForwardIfIndex, v0);

              size = 0;
              CHECK_EQ_TEXT(GetNetworkParams(nullptr, &size), ERROR_BUFFER_OVERFLOW);
              size = static_cast<ULONG>(buffer.size() * 8);
              auto* params = reinterpret_cast<FIXED_INFO*>(buffer.data());
              CHECK_EQ_TEXT(GetNetworkParams(params, &size), ERROR_SUCCESS);
              char host[256] = {};
              ::gethostname(host, sizeof host);
              // Only a prefix is compared, because GetNetworkParams cuts the host name at its
              // first dot.
              if (std::string(host).rfind(params->HostName, 0) != 0) problems += "host name\n";
              return problems;
            });
  EXPECT_EQ(problems, "");
}

}  // namespace
