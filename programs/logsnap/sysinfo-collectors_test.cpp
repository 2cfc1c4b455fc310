/*
 * Runs the network, routing, system version and driver collectors against canned Windows records
 * and checks their console text and dump files. The fixture tests fill the canned facade, let the
 * factory create a collector by its id, and compare the dump with a golden file or a literal. The
 * facade has to be with the factory before a collector runs. The tests that loop over failing
 * calls therefore reset the factory and the message log, configure again and register a new facade
 * in each round. The formatting helpers are static and are also called directly.
 */
#include "logsnap/sysinfo-collectors.h"

#include <arpa/inet.h>

#include "logsnap/testing/logsnap-testing.h"

namespace logsnap_test {
namespace {

IP_ADDR_STRING Ip(const char* address, const char* mask = "") {
  IP_ADDR_STRING s{};
  std::strncpy(s.IpAddress.String, address, 15);
  std::strncpy(s.IpMask.String, mask, 15);
  return s;
}

DWORD Addr(const char* text) {
  in_addr a{};
  ::inet_pton(AF_INET, text, &a);
  return a.s_addr;
}

template <typename Table, typename Row>
std::vector<unsigned char> MakeTable(const std::vector<Row>& rows) {
  // The table type already contains its first row, so three rows need the table plus two more.
  // With no rows the subtraction would wrap around, hence the test for empty; the buffer then
  // still holds one zeroed row behind a count of 0.
  std::vector<unsigned char> bytes(sizeof(Table) + (rows.empty() ? 0 : rows.size() - 1) * sizeof(Row));
  auto* t = reinterpret_cast<Table*>(bytes.data());
  t->dwNumEntries = static_cast<DWORD>(rows.size());
  for (std::size_t i = 0; i < rows.size(); ++i) t->table[i] = rows[i];
  return bytes;
}

class SysInfoTest : public LogsnapTest {
 protected:
  SysInfoTest() {
    // The base constructor has already reset the factory, so configuration and facade are set
    // here, after it. The member api is initialised before this body runs, although it is declared
    // further down.
    Configure({});
    logsnap::CObjectFactory::SetWinApiAccessor(api);
  }
  // Returns all the console text gathered so far, not just that of this run. A test that runs a
  // collector repeatedly and checks the text has to clear the console in between.
  std::string Run(std::int32_t id) {
    logsnap::CObjectFactory::CreateCollector(id)->CollectInformation();
    return console.str();
  }
  std::shared_ptr<CCannedApi> api = std::make_shared<CCannedApi>();
};

void CannedNetwork(CCannedApi& api) {
  std::strcpy(api.fixed.HostName, "kelvo-host");
  std::strcpy(api.fixed.DomainName, "example.local");
  api.fixed.EnableDns = 1;
  api.fixed.DnsServerList = Ip("10.0.0.1");
  // The facade chains this entry behind the first server, so a collector finds it just by
  // following Next.
  api.moreDns = {Ip("10.0.0.2")};
  api.fixed.NodeType = 8;
  api.fixed.EnableProxy = 1;
  CCannedApi::Adapter first;
  auto& a = first.info;
  a.Index = 7;
  std::strcpy(a.AdapterName, "{4D36E972-E325-11CE-BFC1-08002BE10318}");
  std::strcpy(a.Description, "Intel(R) Ethernet Connection");
  a.AddressLength = 6;
  const BYTE mac[] = {0x00, 0x1a, 0x2b, 0x3c, 0x4d, 0x5e};
  std::memcpy(a.Address, mac, 6);
  a.Type = 6;
  a.DhcpEnabled = 1;
  a.DhcpServer = Ip("10.0.0.1");
  a.LeaseObtained = 0;
  // 86399 seconds after the start at 0 is 23 hours, 59 minutes and 59 seconds, one second short of
  // a full day.
  a.LeaseExpires = 86399;
  a.IpAddressList = Ip("10.0.0.5", "255.255.255.0");
  first.moreIps = {Ip("10.0.0.6", "255.255.0.0")};
  a.GatewayList = Ip("10.0.0.1");
  a.HaveWins = 1;
  a.PrimaryWinsServer = Ip("10.0.0.9");
  a.SecondaryWinsServer = Ip("10.0.0.10");
  CCannedApi::Adapter second;
  auto& b = second.info;
  b.Index = 12;
  std::strcpy(b.AdapterName, "wlan0");
  std::strcpy(b.Description, "Wireless");
  b.Type = 71;
  b.IpAddressList = Ip("0.0.0.0", "0.0.0.0");
  b.GatewayList = Ip("0.0.0.0");
  api.adapterList = {first, second};
}

TEST_F(SysInfoTest, NetworkDumpFromCannedRecords) {
  CannedNetwork(*api);
  // The first GetAdaptersInfo call that passes a buffer uses this up. GetNetworkParams doesn't
  // look at it, so the basic settings are not affected.
  api->growOnce = 1;  // the adapter list grows between the calls: asked again
  EXPECT_EQ("Collecting network configuration...\nFinished.\n", Run(logsnap::CollectorType::Network));
  EXPECT_TRUE(MatchesGolden("Network_Adapters_Dump.txt", ReadFile(OutputFolder() / "Network_Adapters_Dump.txt")));
}

// Each section's failures: its own line, the other section still written.
TEST_F(SysInfoTest, NetworkSectionFailures) {
  // The codes are what the facade returns to a size query. A 0 there claims success although no
  // data was given, and the collector has to report it as a failure just like ERROR_NO_DATA. The
  // last row is the good case, with DNS switched on.
  const struct {
    DWORD paramsFirst, adaptersFirst;
    bool dns;
    std::string console;
  } cases[] = {
      {0, ERROR_BUFFER_OVERFLOW, false,
       "  Error:   Fixed network info cannot be retrieved.\n           Basic network settings will not be provided.\n"},
      {ERROR_BUFFER_OVERFLOW, ERROR_NO_DATA, false,
       "  Error:   Adapters info cannot be retrieved.\n           Network adapters information will not be provided.\n"},
      {ERROR_BUFFER_OVERFLOW, ERROR_BUFFER_OVERFLOW, true, ""},
  };
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    console.str("");
    logsnap::CObjectFactory::Reset();
    logsnap::CLogMessage::ResetForTests();
    Configure({});
    auto canned = std::make_shared<CCannedApi>();
    CannedNetwork(*canned);
    // Has to follow CannedNetwork, which sets EnableDns to 1.
    canned->fixed.EnableDns = cases[i].dns;
    canned->paramsFirst = cases[i].paramsFirst;
    canned->adaptersFirst = cases[i].adaptersFirst;
    logsnap::CObjectFactory::SetWinApiAccessor(canned);
    EXPECT_EQ("Collecting network configuration...\n" + cases[i].console + "Finished.\n",
              Run(logsnap::CollectorType::Network))
        << i;
    const std::string dump = ReadFile(OutputFolder() / "Network_Adapters_Dump.txt");
    EXPECT_EQ(cases[i].paramsFirst != 0, dump.find("Basic network settings:\r\n") != std::string::npos) << i;
    EXPECT_EQ(cases[i].adaptersFirst != ERROR_NO_DATA, dump.find("Network adapters information:\r\n") != std::string::npos) << i;
    // Row 0 has no basic section at all and row 1 has DNS off, so the line is expected in row 2
    // alone.
    EXPECT_EQ(cases[i].dns, dump.find("\tDNS enabled\r\n") != std::string::npos) << i;
  }
}

TEST_F(SysInfoTest, RoutingDumpFromCannedTables) {
  MIB_IPADDRROW a1{}, a2{};
  a1.dwAddr = Addr("10.0.0.5");
  a1.dwIndex = 7;
  a2.dwAddr = Addr("10.0.0.6");
  // Both addresses share interface 7, so a route over that index matches two rows of the address
  // table.
  a2.dwIndex = 7;
  api->addresses = MakeTable<MIB_IPADDRTABLE>(std::vector<MIB_IPADDRROW>{a1, a2});
  auto route = [](const char* dest, const char* mask, const char* hop, DWORD index, DWORD metric) {
    MIB_IPFORWARDROW r{};
    r.dwForwardDest = Addr(dest);
    r.dwForwardMask = Addr(mask);
    r.dwForwardNextHop = Addr(hop);
    r.dwForwardIfIndex = index;
    r.dwForwardMetric1 = metric;
    return r;
  };
  // The metric 4294967295 is the largest DWORD and would show as -1 if it were printed as signed.
  // Interface 99 has no row in the address table, which covers a route whose interface address
  // can't be found.
  api->forward = MakeTable<MIB_IPFORWARDTABLE>(std::vector<MIB_IPFORWARDROW>{
      route("0.0.0.0", "0.0.0.0", "10.0.0.1", 7, 25), route("10.0.0.0", "255.255.255.0", "0.0.0.0", 7, 4294967295u),
      route("192.168.100.0", "255.255.255.255", "0.0.0.0", 99, 1)});
  EXPECT_EQ("Collecting routing configuration...\nFinished.\n", Run(logsnap::CollectorType::Routing));
  EXPECT_TRUE(MatchesGolden("Network_Routing_Dump.txt", ReadFile(OutputFolder() / "Network_Routing_Dump.txt")));
  EXPECT_EQ("        0.0.0.0", logsnap::CRoutingCollector::FormatIpAddress(0));
  EXPECT_EQ("255.255.255.255", logsnap::CRoutingCollector::FormatIpAddress(0xFFFFFFFF));
}

TEST_F(SysInfoTest, RoutingTableFailures) {
  // Unlike the two network sections, the tables depend on each other: if either can't be read, the
  // whole report is dropped.
  const struct {
    DWORD addressesFirst, forwardFirst;
    const char* line;
  } cases[] = {
      {0, ERROR_INSUFFICIENT_BUFFER, "IP address table cannot be retrieved."},
      {ERROR_INSUFFICIENT_BUFFER, ERROR_NOT_SUPPORTED, "Routing table cannot be retrieved."},
  };
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    console.str("");
    logsnap::CObjectFactory::Reset();
    logsnap::CLogMessage::ResetForTests();
    Configure({});
    auto canned = std::make_shared<CCannedApi>();
    // An empty table still has the bytes of its header and one row, so the size query reports a
    // size above 0.
    canned->addresses = MakeTable<MIB_IPADDRTABLE>(std::vector<MIB_IPADDRROW>{});
    canned->forward = MakeTable<MIB_IPFORWARDTABLE>(std::vector<MIB_IPFORWARDROW>{});
    canned->addressesFirst = cases[i].addressesFirst;
    canned->forwardFirst = cases[i].forwardFirst;
    logsnap::CObjectFactory::SetWinApiAccessor(canned);
    EXPECT_EQ(std::string("Collecting routing configuration...\n  Error:   ") + cases[i].line +
                  "\n           Routing configuration will not be provided.\nFinished.\n",
              Run(logsnap::CollectorType::Routing))
        << i;
    // ReadFile gives "" for a missing file as well as for an empty one, so this accepts both.
    EXPECT_EQ("", ReadFile(OutputFolder() / "Network_Routing_Dump.txt")) << i;
  }
}

// The product line of the version records (rows from the Windows editions and
// this system's own).
TEST_F(SysInfoTest, OperatingSystemVersionLines) {
  // The rows are chosen in contrast: 6.1.7601 is Windows 7 with product type 1 but Home Server
  // 2011 with type 3 and edition 34, and 10.0 is not a known version. The Linux row has build 0,
  // yet its line shows "6.1.0-18-amd64", which comes from the facade's GetOsRelease.
  const struct {
    DWORD major, minor, build;
    BYTE productType;
    WORD arch, suite;
    DWORD edition;
    bool productOk;
    const wchar_t* csd;
    DWORD platform;
    const char* expected;
  } cases[] = {
      {6, 1, 7601, 1, 9, 0, 1, true, L"Service Pack 1", 2,
       "Microsoft Windows 7 Ultimate Edition, 64-bit (6.1.7601)\nService Pack 1 (1.0)"},
      {6, 3, 9600, 1, 9, 0, 101, true, L"", 2, "Microsoft Windows 8.1 , 64-bit (6.3.9600)\nNo service pack"},
      {6, 0, 6002, 1, 0, 0, 0, false, L"", 2, "Microsoft Windows Vista , 32-bit (6.0.6002)\nNo service pack"},
      {6, 1, 7601, 3, 9, 0, 34, true, L"", 2, "Microsoft Windows Home Server 2011, 64-bit (6.1.7601)\nNo service pack"},
      {6, 2, 9200, 3, 6, 0, 7, true, L"", 2, "Microsoft Windows 2012 Standard Edition (6.2.9200)\nNo service pack"},
      {5, 1, 2600, 1, 0, 0x0200, 0, true, L"", 2, "Microsoft Windows XP Home Edition (5.1.2600)\nNo service pack"},
      {5, 2, 3790, 1, 9, 0, 0, true, L"", 2,
       "Microsoft Windows XP Professional x64 Edition (5.2.3790)\nNo service pack"},
      {5, 2, 3790, 3, 6, 0, 0, true, L"", 2, "Microsoft Windows Server 2003,  (5.2.3790)\nNo service pack"},
      {10, 0, 19045, 1, 9, 0, 48, true, L"", 2, "Unknown (10.0.19045)\nNo service pack"},
      {6, 1, 0, 1, 9, 0, 0, true, L"", logsnap::VER_PLATFORM_LINUX,
       "Debian GNU/Linux 12 (bookworm), 64-bit (6.1.0-18-amd64)\nNo service pack"},
  };
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const auto& c = cases[i];
    logsnap::OSVERSIONINFOEXW v{};
    v.dwMajorVersion = c.major;
    v.dwMinorVersion = c.minor;
    v.dwBuildNumber = c.build;
    v.wProductType = c.productType;
    v.wSuiteMask = c.suite;
    v.dwPlatformId = c.platform;
    // Derived from the text, so that "Service Pack 1" goes with major number 1 and gives "(1.0)",
    // and an empty text goes with 0.
    v.wServicePackMajor = c.csd[0] ? 1 : 0;
    std::wcsncpy(v.szCSDVersion, c.csd, 127);
    logsnap::SYSTEM_INFO si{};
    si.wProcessorArchitecture = c.arch;
    api->productType = c.edition;
    api->productOk = c.productOk;
    // Version and system records are passed in directly; the edition can reach Compose just
    // through the facade, which is why it is set on api.
    EXPECT_EQ(c.expected, logsnap::COSVersionCollector::Compose(*api, v, si)) << i;
  }
}

TEST_F(SysInfoTest, OperatingSystemVersionFile) {
  api->version.dwMajorVersion = 6;
  api->version.dwMinorVersion = 1;
  api->version.dwBuildNumber = 7601;
  api->version.dwPlatformId = 2;
  api->version.wProductType = 1;
  api->system.wProcessorArchitecture = 9;
  api->productType = 1;
  // The collector makes no folder of its own: without one, no file.
  EXPECT_EQ(
      "Collecting operation system version information...\n  Error:   Cannot create output file for the operating "
      "system version informatio           n dump.\n           Operation system information will not be provided.\nFinished.\n",
      Run(logsnap::CollectorType::OSVersion));
  fs::create_directories(OutputFolder());
  // The console still holds the text of the first run, so this run bypasses Run and is judged by
  // its file.
  logsnap::CObjectFactory::CreateCollector(logsnap::CollectorType::OSVersion)->CollectInformation();
  // The file has CRLF line ends and one after the last line, where Compose gives a bare line feed
  // between its two lines.
  EXPECT_EQ("Microsoft Windows 7 Ultimate Edition, 64-bit (6.1.7601)\r\nNo service pack\r\n",
            ReadFile(OutputFolder() / "OS_Version_Information_Dump.txt"));
}

TEST_F(SysInfoTest, DriversTableFromCannedServices) {
  // The three numbers are state, type and start, in the order of the Service fields. The names of
  // 16 and 24 characters and the display name of 75 test the column widths, the tab and line feed
  // test the cleaning of text, and "broken" is listed but can't be queried.
  api->services = {
      {L"ACPI", L"Microsoft ACPI Driver", L"C:\\Windows\\system32\\drivers\\ACPI.sys", 4, 1, 0},
      {L"abcdefghijklmnopqrstuvwx", L"Display\twith tab\nand line feed", L"system32\\drivers\\long.sys", 1, 2, 3},
      {L"exactly16chars!!", L"", L"\\SystemRoot\\x.sys", 7, 8, 9},
      {L"broken", L"Cannot be queried", L"", 1, 1, 1, false},
      {L"NTFS", std::wstring(75, L'D'), L"C:\\Windows\\system32\\drivers\\ntfs.sys", 2, 2, 4},
  };
  api->growOnce = 1;  // a driver list that grows between the calls is asked again
  EXPECT_EQ("Collecting list of installed drivers...\nFinished.\n", Run(logsnap::CollectorType::Drivers));
  // The facade records the requested type mask without filtering by it, so the mask has to be
  // checked here.
  EXPECT_EQ(0x0Bu, api->enumType);
  EXPECT_TRUE(MatchesGolden("Drivers_Information_Dump.txt", ReadFile(OutputFolder() / "Drivers_Information_Dump.txt")));
}

TEST_F(SysInfoTest, DriversListThatCannotBeReadIsReported) {
  api->enumOk = false;
  EXPECT_EQ("Collecting list of installed drivers...\n  Error:   Cannot list the drivers.\n           List of installed "
            "drivers will not be provided.\nFinished.\n",
            Run(logsnap::CollectorType::Drivers));
}

TEST(DriversColumns, EnsureStringLength) {
  // Three stops of 8 make a column of 24. 16 or 23 characters need one more tab, and an empty text
  // needs three. 24 characters would leave no room for a tab, so the text is cut to 20, plus "..."
  // and the tab. Tabs and line feeds become spaces, but a carriage return stays.
  const std::pair<std::wstring, std::wstring> cases[] = {
      {std::wstring(16, L'a'), std::wstring(16, L'a') + L"\t"},
      {std::wstring(23, L'a'), std::wstring(23, L'a') + L"\t"},
      {std::wstring(24, L'a'), std::wstring(20, L'a') + L"...\t"},
      {L"", L"\t\t\t"},
      {L"a\tb\nc\r", L"a b c\r\t\t\t"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(out, logsnap::CDriversCollector::EnsureStringLength(in, 3));
}

}  // namespace
}  // namespace logsnap_test
