/*
 * Collects network, routing, operating system and driver details through the Windows API accessor
 * and writes each set to its own text file in the output folder. Initialize must run before
 * CollectInformation, since it fetches the configuration, folder and accessor that the latter
 * uses. Each collector adds its file to the configuration's results once the file is open. The
 * network and routing collectors read variable-sized answers through ReadTable, whose exceptions
 * they turn into log lines; the driver collector has a retry loop of its own.
 */
#include "logsnap/sysinfo-collectors.h"

#include <ctime>

#include "logsnap/collector-base.h"
#include "logsnap/heap-buffer.h"
#include "platform/base/errors.h"

namespace fs = std::filesystem;

namespace logsnap {
namespace {

constexpr DWORD kInsufficient = ERROR_INSUFFICIENT_BUFFER;  // 122
constexpr int kAttempts = 4;  // a table that grows between the calls is asked again

// Logs the failure and rethrows it as output_folder_creation_error, so a collector that calls this
// stops before it tries to open its file.
void CreateOutputFolder(const fs::path& folder) {
  try {
    CreateFolders(folder);
  } catch (const fs::filesystem_error& e) {
    ReportFilesystemError(e);
    throw output_folder_creation_error(e);
  }
}

// A section of the network and routing collectors: running out of memory stops
// the run; the section's own failures print their line; the rest the ladder.
template <typename NotAvailable, typename Error, typename F>
void Section(const std::string& notProvided, const char* notAvailableText, const char* errorText, F&& step) {
  // The order of the handlers matters: bad_alloc is picked out before the catch-all, and the
  // memory_allocation_error thrown from its handler is not caught by the handlers beside it, so it
  // leaves Section. A failure that ends in a log line lets the caller go on with its next section.
  try {
    step();
  } catch (const std::bad_alloc& e) {
    CLogMessage(CLogMessage::Debug, boost::format("Heap memory allocation error.\nResult code: 0x%08X.\nLocation: %s.") %
                                        0x8007000Eu % "process heap");
    throw memory_allocation_error(e);
  } catch (const NotAvailable&) {
    CLogMessage(CLogMessage::Error, boost::format(notAvailableText) % notProvided);
  } catch (const Error&) {
    CLogMessage(CLogMessage::Error, boost::format(errorText) % notProvided);
  } catch (...) {
    // A bare throw inside the lambda raises the exception still being handled again, which lets
    // Guarded sort it by type. It works only while this catch block is active.
    Guarded(notProvided, [] { throw; });
  }
}

// The two-call read of a variable-sized answer: first for the size, then (again
// while the answer keeps growing) for the data.
template <typename NotAvailable, typename Error, typename Call>
void ReadTable(HeapBuffer& buffer, DWORD overflow, Call&& call) {
  ULONG size = 0;
  // With no buffer the call is expected to fail with the overflow code and store the size it
  // needs. Any other answer, success included, becomes NotAvailable.
  DWORD rc = call(nullptr, &size);
  if (rc != overflow || size == 0) throw NotAvailable();
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    // The buffer takes the size last reported. If 600 bytes were announced and the table has since
    // grown to 900, this call fails, size becomes 900 and the next pass allocates that. After
    // kAttempts passes the function gives up with Error.
    buffer.assign(size, 0);
    rc = call(buffer.data(), &size);
    if (rc == 0) return;
    if (rc != overflow || size <= buffer.size()) break;
  }
  throw Error();
}

// Stops at the first zero byte or after max bytes, so a fixed array filled to its end without a
// terminator is not read past its bounds.
std::string Text(const char* s, std::size_t max) { return std::string(s, strnlen(s, max)); }

}  // namespace

void CSysInfoCollectorBase::InitializeFrame(bool withAccessor) {
  m_configuration = CObjectFactory::GetConfiguration();
  m_outputFolder = ToPath(m_configuration->GetOutputFolder());
  if (withAccessor) m_accessor = CObjectFactory::GetWinApiAccessor();
}

// ---- network ----------------------------------------------------------------

CNetworkCollector::CNetworkCollector() { LOGSNAP_TRACE("logsnap::CNetworkCollector::CNetworkCollector"); }

void CNetworkCollector::Initialize() {
  LOGSNAP_TRACE("logsnap::CNetworkCollector::Initialize");
  InitializeFrame(true);
}

void CNetworkCollector::CollectInformation() {
  LOGSNAP_TRACE("logsnap::CNetworkCollector::CollectInformation");
  CLogMessage scope(boost::format("Collecting %s...") % "network configuration", "Finished.");
  CreateOutputFolder(m_outputFolder);
  const fs::path path = m_outputFolder / "Network_Adapters_Dump.txt";
  CTextFile out(path);
  if (!out.IsOpen()) {
    CLogMessage(CLogMessage::Error, boost::format("Cannot create output file for network information dump.\n%s") %
                                        "Network configuration will not be provided.");
    return;
  }
  // Registered only now that the file is known to be open, so a failed open leaves no path in the
  // results. A later read failure does not remove it.
  m_configuration->AddResultPath(ToWide(path));
  CLogMessage(CLogMessage::Details,
              boost::format("Creating output file for network information dump at\n%s.") % path.string());
  // The two sections are independent: when the basic settings cannot be read, the adapters are
  // still tried. Only an exception that leaves Section skips the second one.
  Section<fixed_network_info_not_available, fixed_network_info_error>(
      "Basic network settings will not be provided.", "Fixed network info cannot be retrieved.\n%s",
      "Fixed network info retrieval error.\n%s", [&] {
        CLogMessage(CLogMessage::Details, "Retrieving basic network settings.");
        FormatNetworkParams(out);
      });
  Section<adapters_info_not_available, adapters_info_error>(
      "Network adapters information will not be provided.", "Adapters info cannot be retrieved.\n%s",
      "Adapters info retrieval error.\n%s", [&] {
        CLogMessage(CLogMessage::Details, "Retrieving network adapters information.");
        FormatAdaptersInfo(out);
      });
}

void CNetworkCollector::FormatNetworkParams(CTextFile& out) {
  LOGSNAP_TRACE("logsnap::CNetworkCollector::FormatNetworkParams");
  HeapBuffer buffer;
  ReadTable<fixed_network_info_not_available, fixed_network_info_error>(
      buffer, ERROR_BUFFER_OVERFLOW,
      [&](unsigned char* data, ULONG* size) { return m_accessor->GetNetworkParams(reinterpret_cast<PFIXED_INFO>(data), size); });
  const auto& info = *reinterpret_cast<const FIXED_INFO*>(buffer.data());
  std::string s = "Basic network settings:\n";
  s += "\tHost name\t\t: " + Text(info.HostName, sizeof info.HostName) + "\n";
  s += "\tDomain name\t\t: " + Text(info.DomainName, sizeof info.DomainName) + "\n";
  if (info.EnableDns) {
    s += "\tDNS enabled\n\t\tDNS servers list:\n";
    int n = 0;
    for (const IP_ADDR_STRING* a = &info.DnsServerList; a; a = a->Next)
      s += (boost::format("\t\t\tDNS server #%d\t: ") % ++n).str() + Text(a->IpAddress.String, 16) + "\n";
  } else {
    s += "\tDNS disabled\n";
  }
  static const std::map<UINT, const char*> nodeTypes = {{1, "Broadcast"}, {2, "Peer to Peer"}, {4, "Mixed"}, {8, "Hybryd"}};
  const auto node = nodeTypes.find(info.NodeType);
  s += std::string("\tNode type\t\t: ") + (node == nodeTypes.end() ? "" : node->second) + "\n";
  s += "\tDHCP scope name\t\t: " + Text(info.ScopeId, sizeof info.ScopeId) + "\n";
  s += info.EnableRouting ? "\tRouting enabled\n" : "\tRouting disabled\n";
  s += info.EnableProxy ? "\tARP proxy enabled\n" : "\tARP proxy disabled\n";
  s += "\n";
  out << s;
  out.Flush();
}

// Takes seconds since 1970 and prints them in UTC: 86399 gives "1970-Jan-01 23:59:59". tm_year
// counts from 1900 and tm_mon from 0, which is why one is shifted and the other can index months
// directly.
std::string CNetworkCollector::FormatLeaseTime(std::int64_t seconds) {
  static const char* months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  const std::time_t t = static_cast<std::time_t>(seconds);
  std::tm tm{};
  gmtime_r(&t, &tm);
  return (boost::format("%04d-%s-%02d %02d:%02d:%02d") % (tm.tm_year + 1900) % months[tm.tm_mon] % tm.tm_mday %
          tm.tm_hour % tm.tm_min % tm.tm_sec)
      .str();
}

void CNetworkCollector::FormatSingleAdapter(CTextFile& out, const IP_ADAPTER_INFO& a) {
  std::string s = (boost::format("\tAdapter #%d name\t: ") % a.Index).str() + Text(a.AdapterName, sizeof a.AdapterName) + "\n";
  s += "\tDescription\t\t: " + Text(a.Description, sizeof a.Description) + "\n";
  s += "\tAddress\t\t\t: ";
  // Both limits are needed: AddressLength says how many bytes count, the constant is the size of
  // the array. Bytes 00, 1A, 2B print as 00-1A-2B; the cast keeps boost::format from printing a
  // byte as a character.
  for (UINT i = 0; i < a.AddressLength && i < MAX_ADAPTER_ADDRESS_LENGTH; ++i)
    s += (boost::format(i ? "-%02X" : "%02X") % static_cast<unsigned>(a.Address[i])).str();
  s += "\n";
  static const std::map<UINT, const char*> types = {{1, "Other"}, {6, "Ethernet"}, {9, "Token Ring"}, {15, "FDDI"},
                                                    {23, "PPP"},  {24, "Loopback"}, {28, "Slip"}};
  const auto type = types.find(a.Type);
  s += std::string("\tType\t\t\t: ") + (type == types.end() ? "Unknown" : type->second) + "\n";
  if (a.DhcpEnabled) {
    s += "\tDHCP enabled\n";
    s += "\t\tDHCP server\t: " + Text(a.DhcpServer.IpAddress.String, 16) + "\n";
    s += "\t\tLease obtained\t: " + FormatLeaseTime(a.LeaseObtained) + "\n";
    s += "\t\tLease expires\t: " + FormatLeaseTime(a.LeaseExpires) + "\n";
  } else {
    s += "\tDHCP disabled\n";
  }
  s += "\tIP address list:\n";
  // The address, gateway and secondary WINS lists each begin with a node embedded in the structure
  // and go on through Next, so a list that is printed has at least one entry. n starts from 0 for
  // each list to restart the numbering.
  int n = 0;
  for (const IP_ADDR_STRING* e = &a.IpAddressList; e; e = e->Next) {
    s += (boost::format("\t\tIP address #%d\t: ") % ++n).str() + Text(e->IpAddress.String, 16) + "\n";
    s += "\t\tNetwork mask\t: " + Text(e->IpMask.String, 16) + "\n";
  }
  s += "\tGateway list\t\t: \n";
  n = 0;
  for (const IP_ADDR_STRING* e = &a.GatewayList; e; e = e->Next)
    s += (boost::format("\t\tGateway #%d\t: ") % ++n).str() + Text(e->IpAddress.String, 16) + "\n";
  if (a.HaveWins) {
    s += "\tHas Wins\n";
    s += "\t\tPrimary server\t: " + Text(a.PrimaryWinsServer.IpAddress.String, 16) + "\n";
    n = 0;
    for (const IP_ADDR_STRING* e = &a.SecondaryWinsServer; e; e = e->Next)
      s += (boost::format("\t\tSecondary server #%d\t: ") % ++n).str() + Text(e->IpAddress.String, 16) + "\n";
  } else {
    s += "\tWins disabled\n";
  }
  s += "\n";
  out << s;
}

void CNetworkCollector::FormatAdaptersInfo(CTextFile& out) {
  LOGSNAP_TRACE("logsnap::CNetworkCollector::FormatAdaptersInfo");
  HeapBuffer buffer;
  ReadTable<adapters_info_not_available, adapters_info_error>(
      buffer, ERROR_BUFFER_OVERFLOW, [&](unsigned char* data, ULONG* size) {
        return m_accessor->GetAdaptersInfo(reinterpret_cast<PIP_ADAPTER_INFO>(data), size);
      });
  // The heading is written only after ReadTable has succeeded, so a failed read leaves no empty
  // section in the file.
  out << "Network adapters information:\n";
  // Records are chained through Next rather than laid out as an array, so step by pointer and not
  // by index. They live in buffer, which must outlast the loop.
  for (auto* a = reinterpret_cast<const IP_ADAPTER_INFO*>(buffer.data()); a; a = a->Next) FormatSingleAdapter(out, *a);
  out.Flush();
}

// ---- routing ----------------------------------------------------------------

CRoutingCollector::CRoutingCollector() { LOGSNAP_TRACE("logsnap::CRoutingCollector::CRoutingCollector"); }

void CRoutingCollector::Initialize() {
  LOGSNAP_TRACE("logsnap::CRoutingCollector::Initialize");
  InitializeFrame(true);
}

// The first part of the address sits in the lowest byte: 0x0100A8C0 gives 192.168.0.1. The text is
// padded on the left to 15 characters, the longest an address can be, so this one gets four blanks
// and the columns line up.
std::string CRoutingCollector::FormatIpAddress(DWORD address) {
  const std::string text = (boost::format("%d.%d.%d.%d") % (address & 0xFF) % ((address >> 8) & 0xFF) %
                            ((address >> 16) & 0xFF) % ((address >> 24) & 0xFF))
                               .str();
  return std::string(text.size() < 15 ? 15 - text.size() : 0, ' ') + text;
}

void CRoutingCollector::CollectInformation() {
  LOGSNAP_TRACE("logsnap::CRoutingCollector::CollectInformation");
  CLogMessage scope(boost::format("Collecting %s...") % "routing configuration", "Finished.");
  CreateOutputFolder(m_outputFolder);
  const fs::path path = m_outputFolder / "Network_Routing_Dump.txt";
  const std::string notProvided = "Routing configuration will not be provided.";
  CTextFile out(path);
  if (!out.IsOpen()) {
    CLogMessage(CLogMessage::Error, boost::format("Cannot create output file for routing table.\n%s") % notProvided);
    return;
  }
  m_configuration->AddResultPath(ToWide(path));
  CLogMessage(CLogMessage::Details,
              boost::format("Creating output file for routing information dump at\n%s.") % path.string());
  try {
    // Both tables are needed before a line can be written, because each route gets its interface
    // address from the address table. If either read fails, the method logs it and returns,
    // leaving the file empty.
    HeapBuffer addresses, routes;
    try {
      CLogMessage(CLogMessage::Details, "Retrieving IP address table.");
      // The table calls report a short buffer with ERROR_INSUFFICIENT_BUFFER, not with
      // ERROR_BUFFER_OVERFLOW as the adapter calls do, so ReadTable has to be told which code to
      // expect. TRUE asks for a sorted table.
      ReadTable<ip_addr_table_not_available, ip_addr_table_error>(addresses, kInsufficient, [&](unsigned char* d, ULONG* s) {
        return m_accessor->GetIpAddrTable(reinterpret_cast<PMIB_IPADDRTABLE>(d), s, TRUE);
      });
      CLogMessage(CLogMessage::Details, "Retrieving routing table.");
      ReadTable<ip_forward_table_not_available, ip_forward_table_error>(routes, kInsufficient, [&](unsigned char* d, ULONG* s) {
        return m_accessor->GetIpForwardTable(reinterpret_cast<PMIB_IPFORWARDTABLE>(d), s, TRUE);
      });
    } catch (const ip_addr_table_not_available&) {
      CLogMessage(CLogMessage::Error, boost::format("IP address table cannot be retrieved.\n%s") % notProvided);
      return;
    } catch (const ip_addr_table_error&) {
      CLogMessage(CLogMessage::Error, boost::format("IP address table retrieval error.\n%s") % notProvided);
      return;
    } catch (const ip_forward_table_not_available&) {
      CLogMessage(CLogMessage::Error, boost::format("Routing table cannot be retrieved.\n%s") % notProvided);
      return;
    } catch (const ip_forward_table_error&) {
      CLogMessage(CLogMessage::Error, boost::format("Routing table retrieval error.\n%s") % notProvided);
      return;
    }
    const auto& addressTable = *reinterpret_cast<const MIB_IPADDRTABLE*>(addresses.data());
    const auto& routeTable = *reinterpret_cast<const MIB_IPFORWARDTABLE*>(routes.data());
    std::string s = "Network address\t\tNetwork mask\t\tGateway address\t\tInterface\t\tMetric\n";
    for (DWORD i = 0; i < routeTable.dwNumEntries; ++i) {
      const MIB_IPFORWARDROW& r = routeTable.table[i];
      // Padded to the 15 characters FormatIpAddress returns, so a route without a matching address
      // keeps its column.
      std::string iface = "      UNMATCHED";
      // The first address row with the route's interface index wins, so an interface with several
      // addresses is shown by one of them.
      for (DWORD j = 0; j < addressTable.dwNumEntries; ++j)
        if (addressTable.table[j].dwIndex == r.dwForwardIfIndex) {
          iface = FormatIpAddress(addressTable.table[j].dwAddr);
          break;
        }
      s += FormatIpAddress(r.dwForwardDest) + "\t\t" + FormatIpAddress(r.dwForwardMask) + "\t\t" +
           FormatIpAddress(r.dwForwardNextHop) + "\t\t" + iface + "\t\t" + std::to_string(r.dwForwardMetric1) + "\n";
    }
    s += "\n";
    out << s;
  } catch (const std::bad_alloc& e) {
    CLogMessage(CLogMessage::Debug, boost::format("Heap memory allocation error.\nResult code: 0x%08X.\nLocation: %s.") %
                                        0x8007000Eu % "process heap");
    throw memory_allocation_error(e);
  } catch (...) {
    Guarded(notProvided, [] { throw; });
  }
}

// ---- operating system version ------------------------------------------------

namespace {

// fullName decides how text is used: true replaces the whole product name, false appends text to
// the name chosen by version.
struct Edition {
  DWORD code;
  const char* text;
  bool fullName;
};

// Found by a linear search on code, so the order is free but a repeated code would hide the later
// row. A code that is not listed, such as 21, leaves the edition blank; 101 is listed with an
// empty text and has the same result.
const Edition kEditions[] = {
    {1, "Ultimate Edition", false}, {2, "Home Basic Edition", false}, {3, "Home Premium Edition", false},
    {4, "Enterprise Edition", false}, {5, "Home Basic N", false}, {6, "Business Edition", false},
    {7, "Standard Edition", false}, {8, "Datacenter Edition", false}, {9, "Small Business Server", false},
    {10, "Enterprise Edition", false}, {11, "Starter Edition", false},
    {12, "Datacenter Edition (core installation)", false}, {13, "Standard Server Core", false},
    {14, "Enterprise Edition (core installation)", false}, {15, "Enterprise Edition for Itanium-based Systems", false},
    {16, "Business N", false}, {17, "Web Server Edition", false}, {18, "Cluster Server Edition", false},
    {19, "Windows Storage Server 2008 R2 Essentials", true}, {20, "Storage Server Expess", false},
    {22, "Storage Server Workgroup", false}, {23, "Storage Server Enterprise", false},
    {24, "Windows Server 2008 for Windows Essential Server Solutions", true},
    {25, "Small Business Server Premium Edition", false}, {26, "Home Premium N", false}, {27, "Enterprise N", false},
    {28, "Ultimate N", false}, {29, "Web Server (core installation)", false},
    {30, "Windows Essential Business Server Management Server", true},
    {31, "Windows Essential Business Server Security Server", true},
    {32, "Windows Essential Business Server Messaging Server", true}, {33, "Foundation Edition", false},
    {34, "Windows Home Server 2011", true},
    {35, "Windows Server 2008 without Hyper-V for Windows Essential Server Solutions", true},
    {36, "Standard Edition without Hyper-V", false}, {37, "Datacenter Edition without Hyper-V", false},
    {38, "Enterprise Edition without Hyper-V", false},
    {39, "Datacenter Edition without Hyper-V (core installation)", false},
    {40, "Standard Edition without Hyper-V (core installation)", false},
    {41, "Enterprise Edition without Hyper-V (core installation)", false}, {42, "Hyper-V Server", true},
    {43, "Storage Server Express (core installation)", false}, {44, "Storage Server Standard (core installation)", false},
    {45, "Storage Server Workgroup (core installation)", false},
    {46, "Storage Server Enterprise (core installation)", false}, {47, "Starter N", false}, {48, "Professional", false},
    {49, "Professional N", false}, {50, "Windows Small Business Server 2011 Essentials", true},
    {51, "Server For Small Business Solutions", false}, {52, "Server Solutions Premium", false},
    {53, "Server Solutions Premium (core installation)", false}, {54, "Server For Small Business Solutions EM", false},
    {55, "Server For Small Business Solutions EM", false}, {56, "Windows MultiPoint Server", true},
    {59, "Windows Essential Server Solution Management", true},
    {60, "Windows Essential Server Solution Additional", true},
    {61, "Windows Essential Server Solution Management SVC", true},
    {62, "Windows Essentail Server Solution Additional SVC", true},
    {63, "Small Business Server Premium (core installation)", false}, {64, "Cluster Server Hyper Core V", false},
    {66, "Starter E", false}, {67, "Home Basic E", false}, {68, "Home Premium E", false}, {69, "Professional E", false},
    {70, "Enterprise E", false}, {71, "Ultimate E", false}, {72, "Enterprise Edition (evaluation installation)", false},
    {74, "Consumer Preview", false}, {76, "Windows MultiPoint Server Standard", true},
    {77, "Windows MultiPoint Server Premium", true}, {79, "Standard Edition (evaluation installation)", false},
    {80, "Datacenter Edition (evaluation installation)", false}, {84, "Enterprise N (evaluation installation)", false},
    {95, "Storage Server Workgroup (evaluation installation)", false}, {98, "N", false}, {99, "China", false},
    {100, "Single Language", false}, {101, "", false}, {103, "Professional with Media Center", false},
};

// Single bits of wSuiteMask. Several may be set at once, so in Compose the order of the tests
// decides which name wins.
constexpr WORD kSuiteEnterprise = 0x0002, kSuiteDatacenter = 0x0080, kSuitePersonal = 0x0200, kSuiteBlade = 0x0400,
               kSuiteStorage = 0x2000, kSuiteCompute = 0x4000, kSuiteHome = 0x8000;

}  // namespace

COSVersionCollector::COSVersionCollector() { LOGSNAP_TRACE("logsnap::COSVersionCollector::COSVersionCollector"); }

void COSVersionCollector::Initialize() {
  LOGSNAP_TRACE("logsnap::COSVersionCollector::Initialize");
  InitializeFrame(true);
}

std::string COSVersionCollector::Compose(IWinApiAccessor& accessor, const OSVERSIONINFOEXW& v, const SYSTEM_INFO& si) {
  const WORD arch = si.wProcessorArchitecture;
  if (v.dwPlatformId != VER_PLATFORM_WIN32_NT) {
    // Another system: its own name, the processor width and its kernel release.
    std::string name, release;
    // For name "Linux", release "6.1" and an AMD64 processor the result is "Linux, 64-bit (6.1)"
    // and, on a second line, "No service pack". A processor that is neither in the wide list nor
    // Intel gets no width.
    accessor.GetOsRelease(name, release);
    const bool wide = arch == PROCESSOR_ARCHITECTURE_AMD64 || arch == PROCESSOR_ARCHITECTURE_ARM64 ||
                      arch == PROCESSOR_ARCHITECTURE_IA64;
    return name + (wide ? ", 64-bit" : arch == PROCESSOR_ARCHITECTURE_INTEL ? ", 32-bit" : "") + " (" + release +
           ")\nNo service pack";
  }
  const bool workstation = v.wProductType == VER_NT_WORKSTATION;
  const WORD suite = v.wSuiteMask;
  std::string company = "Microsoft ", name, edition, suffix;
  const DWORD major = v.dwMajorVersion, minor = v.dwMinorVersion;
  if (major == 5 && minor == 0) {
    name = "Windows 2000 ";
    // The product type comes first here, so suite bits matter only for servers; for 5.1 below, the
    // suite bit alone decides.
    edition = workstation ? "Professional"
              : (suite & kSuiteDatacenter) ? "Datacenter Server"
              : (suite & kSuiteEnterprise) ? "Advanced Server"
                                           : "Server";
  } else if (major == 5 && minor == 1) {
    name = "Windows XP ";
    edition = (suite & kSuitePersonal) ? "Home Edition" : "Professional";
  } else if (major == 5 && minor == 2) {
    // These tests go from special to general: a non-zero metric 89 settles the name before the
    // suite bits are looked at, and plain Server 2003 is what remains.
    if (accessor.GetSystemMetrics(89) != 0)
      name = "Windows Server 2003 R2, ";
    else if (suite & kSuiteStorage)
      name = "Windows Storage Server 2003";
    else if (suite & kSuiteHome)
      name = "Windows Home Server";
    else if (workstation && arch == PROCESSOR_ARCHITECTURE_AMD64)
      name = "Windows XP Professional x64 Edition";
    else
      name = "Windows Server 2003, ";
    // A workstation gets no edition text, so the x64 name above stands by itself. The processor is
    // checked before the suite bits because the edition texts differ by architecture.
    if (!workstation) {
      if (arch == PROCESSOR_ARCHITECTURE_IA64)
        edition = (suite & kSuiteDatacenter)   ? "Datacenter Edition for Itanium-based Systems"
                  : (suite & kSuiteEnterprise) ? "Enterprise Edition for Itanium-based Systems"
                                               : "";
      else if (arch == PROCESSOR_ARCHITECTURE_AMD64)
        edition = (suite & kSuiteDatacenter)   ? "Datacenter x64 Edition"
                  : (suite & kSuiteEnterprise) ? "Enterprise x64 Edition"
                                               : "Standard x64 Edition";
      else
        edition = (suite & kSuiteCompute)      ? "Compute Cluster Edition"
                  : (suite & kSuiteDatacenter) ? "Datacenter Edition"
                  : (suite & kSuiteEnterprise) ? "Enterprise Edition"
                  : (suite & kSuiteBlade)      ? "Web Edition"
                                               : "Standard Edition";
    }
  } else if (major == 6 && minor <= 3) {
    // Indexed by minor version, 0 to 3, and then by workstation or server. The minor <= 3 test in
    // the branch condition keeps the index inside the array, so a new row needs both changed.
    static const char* names[4][2] = {{"Windows Vista ", "Windows Server 2008 "},
                                      {"Windows 7 ", "Windows Server 2008 R2 "},
                                      {"Windows 8 ", "Windows 2012 "},
                                      {"Windows 8.1 ", "Windows 2012 R2 "}};
    name = names[minor][workstation ? 0 : 1];
    DWORD type = 0;
    if (accessor.GetProductInfo(major, minor, v.wServicePackMajor, v.wServicePackMinor, &type)) {
      for (const auto& e : kEditions)
        if (e.code == type) {
          if (e.fullName)
            name = e.text;
          else
            edition = e.text;
          break;
        }
    }
    suffix = arch == PROCESSOR_ARCHITECTURE_AMD64 ? ", 64-bit" : arch == PROCESSOR_ARCHITECTURE_INTEL ? ", 32-bit" : "";
  } else {
    // Version pairs without a branch print as "Unknown" followed by the numbers, for example
    // "Unknown (7.0.100)".
    company = "Unknown";
  }
  std::string csd = CTextFile::Narrow(std::wstring(v.szCSDVersion, wcsnlen(v.szCSDVersion, 128)));
  const std::string servicePack =
      csd.empty() ? "No service pack" : (boost::format("%s (%d.%d)") % csd % v.wServicePackMajor % v.wServicePackMinor).str();
  // Version 6.1 on an AMD64 workstation with type 48, build 7601 and "Service Pack 1" ends up as
  // "Microsoft Windows 7 Professional, 64-bit (6.1.7601)" and "Service Pack 1 (1.0)" when the pack
  // numbers are 1 and 0. The blanks between the parts belong to company and name, not to the
  // format string.
  return (boost::format("%s%s%s%s (%d.%d.%d)\n%s") % company % name % edition % suffix % major % minor % v.dwBuildNumber %
          servicePack)
      .str();
}

void COSVersionCollector::CollectInformation() {
  LOGSNAP_TRACE("logsnap::COSVersionCollector::CollectInformation");
  CLogMessage scope(boost::format("Collecting %s...") % "operation system version information", "Finished.");
  const std::string notProvided = "Operation system information will not be provided.";
  Guarded(notProvided, [&] {
    OSVERSIONINFOEXW version{};
    // Windows reads this field to learn which version structure it was given, so it must be filled
    // in before the call.
    version.dwOSVersionInfoSize = sizeof version;
    if (!m_accessor->GetVersionExW(&version)) {
      CLogMessage(CLogMessage::Error,
                  boost::format("Cannot retrieve the information about the operating system.\n%s") % notProvided);
      return;
    }
    SYSTEM_INFO system{};
    m_accessor->GetSystemInfo(&system);
    const fs::path path = m_outputFolder / "OS_Version_Information_Dump.txt";
    std::error_code ec;
    // This collector does not create the folder: if it is missing, an empty path goes to CTextFile
    // and the IsOpen test below deals with the outcome. The error_code overload keeps is_directory
    // from throwing on a file system error. The version is read earlier, so a failed query creates
    // no file.
    CTextFile out(fs::is_directory(m_outputFolder, ec) ? path : fs::path());
    if (!out.IsOpen()) {
      CLogMessage(CLogMessage::Error,
                  boost::format("Cannot create output file for the operating system version information dump.\n%s") %
                      notProvided);
      return;
    }
    m_configuration->AddResultPath(ToWide(path));
    out << Compose(*m_accessor, version, system) << "\n";
  });
}

// ---- drivers ----------------------------------------------------------------

CDriversCollector::CDriversCollector() { LOGSNAP_TRACE("logsnap::CDriversCollector::CDriversCollector"); }

void CDriversCollector::Initialize() {
  LOGSNAP_TRACE("logsnap::CDriversCollector::Initialize");
  InitializeFrame(true);
}

// Fills a column that is stops tab stops wide, 8 characters each. For 3 stops, a 10-character text
// has used one and gets two tabs, ending at 24; a text of 24 or more is cut to 20 characters plus
// "..." and one tab, which ends at 24 too. stops must be at least 1, or the subtraction in the cut
// wraps round.
std::wstring CDriversCollector::EnsureStringLength(std::wstring text, std::size_t stops) {
  for (auto& c : text)
    if (c == L'\t' || c == L'\n') c = L' ';
  const std::size_t used = text.size() / 8;
  if (used < stops) return text + std::wstring(stops - used, L'\t');
  return text.substr(0, stops * 8 - 4) + L"...\t";
}

// Indexed by the service state code, 0 to 7. Texts under 8 characters carry their own tab, so with
// the tab the caller adds each one ends at column 16: "Stopped" with two tabs, "Continuing" with
// one.
std::string CDriversCollector::FormatServiceState(DWORD state) {
  static const char* texts[] = {"Status unknown", "Stopped\t", "Starting", "Stopping", "Running\t",
                                "Continuing",     "Pausing\t", "Paused\t"};
  return state < 8 ? texts[state] : "Status unknown";
}

std::string CDriversCollector::FormatServiceType(DWORD type) {
  return type == 1 ? "Device driver\t" : type == 2 ? "Filesystem driver" : "Unknown driver\t";
}

std::string CDriversCollector::FormatServiceStartType(DWORD type) {
  static const char* texts[] = {"Boot\t", "System\t", "Auto\t", "On demand", "Disabled"};
  return type < 5 ? texts[type] : "Unknown\t";
}

void CDriversCollector::CollectInformation() {
  LOGSNAP_TRACE("logsnap::CDriversCollector::CollectInformation");
  CLogMessage scope(boost::format("Collecting %s...") % "list of installed drivers", "Finished.");
  CreateOutputFolder(m_outputFolder);
  const std::string notProvided = "List of installed drivers will not be provided.";
  const fs::path path = m_outputFolder / "Drivers_Information_Dump.txt";
  CTextFile out(path);
  if (!out.IsOpen()) {
    CLogMessage(CLogMessage::Error,
                boost::format("Cannot create output file for the list of installed drivers.\n%s") % notProvided);
    return;
  }
  m_configuration->AddResultPath(ToWide(path));
  Guarded(notProvided, [&] {
    IWinApiAccessor& api = *m_accessor;
    SC_HANDLE manager = api.OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ENUMERATE_SERVICE);
    // A shared_ptr built from nullptr with a deleter still runs the deleter, so the manager handle
    // is closed on each way out of the lambda, early return and exception included. The check
    // inside covers a failed open.
    std::shared_ptr<void> managerGuard(nullptr, [&](void*) {
      if (manager) api.CloseServiceHandle(manager);
    });
    HeapBuffer list;
    DWORD count = 0;
    bool listed = false;
    if (manager) {
      DWORD needed = 0, resume = 0;
      BOOL ok = api.EnumServicesStatusW(manager, 0x0B, SERVICE_STATE_ALL, nullptr, 0, &needed, &count, &resume);
      listed = ok;
      for (int attempt = 0; !ok && needed > 0 && attempt < kAttempts; ++attempt) {
        list.assign(needed, 0);
        // Resets the position so that each attempt starts at the first service instead of where
        // the previous one stopped.
        resume = 0;
        ok = api.EnumServicesStatusW(manager, 0x0B, SERVICE_STATE_ALL, reinterpret_cast<LPENUM_SERVICE_STATUSW>(list.data()),
                                     static_cast<DWORD>(list.size()), &needed, &count, &resume);
        listed = ok;
      }
      if (!ok) count = 0;
    }
    out << "Service name\t\tService description\t\t\t\t\t\t\tCurrent status\tDriver type\t\tStart type\tBinary path\n";
    if (!listed) {
      CLogMessage(CLogMessage::Error, boost::format("Cannot list the drivers.\n%s") % notProvided);
      return;
    }
    // The entries and the strings they point to live in list, which must not be reassigned while
    // the loop runs.
    const auto* entries = reinterpret_cast<const ENUM_SERVICE_STATUSW*>(list.data());
    for (DWORD i = 0; i < count; ++i) {
      const ENUM_SERVICE_STATUSW& e = entries[i];
      SC_HANDLE service = api.OpenServiceW(manager, e.lpServiceName, SERVICE_QUERY_CONFIG);
      HeapBuffer config;
      bool valid = false;
      if (service) {
        DWORD needed = 0;
        // A two-step read like the one for the list, but without a retry: the first call is meant
        // to fail and store the size. A driver that cannot be opened or queried gets one line in
        // the file and the loop goes on.
        if (!api.QueryServiceConfigW(service, nullptr, 0, &needed) && needed > 0) {
          config.assign(needed, 0);
          valid = api.QueryServiceConfigW(service, reinterpret_cast<LPQUERY_SERVICE_CONFIGW>(config.data()), needed,
                                          &needed);
        }
      }
      if (!valid) {
        out << "Information about the driver cannot be retrieved\n";
      } else {
        const auto& c = *reinterpret_cast<const QUERY_SERVICE_CONFIGW*>(config.data());
        const std::wstring path = c.lpBinaryPathName ? c.lpBinaryPathName : L"";
        std::vector<WCHAR> folded(260, 0);
        // Shortens the path by putting an environment variable in place of a known folder; when
        // the call returns false, the full path is shown.
        const std::wstring shown = api.PathUnExpandEnvStringsW(path.c_str(), folded.data(), 260)
                                       ? std::wstring(folded.data())
                                       : path;
        out << EnsureStringLength(e.lpServiceName ? e.lpServiceName : L"", 3)
            << EnsureStringLength(c.lpDisplayName ? c.lpDisplayName : L"", 9)
            << FormatServiceState(e.ServiceStatus.dwCurrentState) << "\t" << FormatServiceType(c.dwServiceType) << "\t"
            << FormatServiceStartType(c.dwStartType) << "\t" << shown << "\n";
      }
      if (service) api.CloseServiceHandle(service);
    }
  });
}

}  // namespace logsnap
