/*
 * Answers the calls with variable-size results from the vectors of the canned facade. Each fills
 * the caller's buffer with the fixed records first and puts list entries or strings behind them,
 * so the pointers in the records lead into that same buffer and are valid as long as it is.
 * Without a large enough buffer a call reports the size it needs and fails.
 */
#include "logsnap/testing/logsnap-testing.h"

namespace logsnap_test {

namespace {

// Lays the list entries out after the records and chains them.
void Chain(IP_ADDR_STRING& first, const std::vector<IP_ADDR_STRING>& more, IP_ADDR_STRING*& spare) {
  IP_ADDR_STRING* last = &first;
  last->Next = nullptr;
  for (const auto& m : more) {
    *spare = m;
    spare->Next = nullptr;
    last->Next = spare;
    // spare refers to the caller's pointer, so the next call goes on behind the entries placed
    // here.
    last = spare++;
  }
}

}  // namespace

DWORD CCannedApi::GetAdaptersInfo(PIP_ADAPTER_INFO out, ULONG* size) {
  std::size_t extra = 0;
  for (const auto& a : adapterList) extra += a.moreIps.size() + a.moreGateways.size() + a.moreWins.size();
  // Two adapters with one further address between them need two adapter records and one list
  // entry.
  const ULONG need = static_cast<ULONG>(adapterList.size() * sizeof(IP_ADAPTER_INFO) + extra * sizeof(IP_ADDR_STRING));
  if (!out || growOnce > 0 || *size < need) {
    // A list that grows meanwhile asks for more than the caller has.
    *size = out && growOnce > 0 ? *size + 64 : need;
    // A size query without a buffer leaves the counter alone, so the refusal hits a caller that
    // has already allocated.
    if (out && growOnce > 0) --growOnce;
    return adaptersFirst;
  }
  auto* spare = reinterpret_cast<IP_ADDR_STRING*>(out + adapterList.size());
  for (std::size_t i = 0; i < adapterList.size(); ++i) {
    out[i] = adapterList[i].info;
    // Set after the record is copied, since the copy overwrites Next.
    out[i].Next = i + 1 < adapterList.size() ? &out[i + 1] : nullptr;
    Chain(out[i].IpAddressList, adapterList[i].moreIps, spare);
    Chain(out[i].GatewayList, adapterList[i].moreGateways, spare);
    Chain(out[i].SecondaryWinsServer, adapterList[i].moreWins, spare);
  }
  return 0;
}

DWORD CCannedApi::GetNetworkParams(PFIXED_INFO out, ULONG* size) {
  const ULONG need = static_cast<ULONG>(sizeof(FIXED_INFO) + moreDns.size() * sizeof(IP_ADDR_STRING));
  // growOnce is not consulted here.
  if (!out || *size < need) {
    *size = need;
    return paramsFirst;
  }
  *out = fixed;
  auto* spare = reinterpret_cast<IP_ADDR_STRING*>(out + 1);
  Chain(out->DnsServerList, moreDns, spare);
  return 0;
}

BOOL CCannedApi::EnumServicesStatusW(SC_HANDLE, DWORD type, DWORD, LPENUM_SERVICE_STATUSW out, DWORD size,
                                     LPDWORD needed, LPDWORD returned, LPDWORD) {
  enumType = type;
  *returned = 0;
  if (!enumOk) {
    *needed = 0;
    return FALSE;
  }
  std::size_t total = services.size() * sizeof(ENUM_SERVICE_STATUSW);
  for (const auto& s : services) total += (s.name.size() + s.display.size() + 2) * sizeof(WCHAR);
  // With no services the call succeeds even without a buffer.
  if (services.empty()) {
    *needed = 0;
    return TRUE;
  }
  // A simulated growth asks for 64 bytes more than the caller offered, so a retry with exactly
  // that size is larger than before.
  if (!out || size < total || growOnce > 0) {
    *needed = static_cast<DWORD>(out && growOnce > 0 ? size + 64 : total);
    if (out && growOnce > 0) --growOnce;
    return FALSE;
  }
  auto* text = reinterpret_cast<WCHAR*>(out + services.size());
  for (std::size_t i = 0; i < services.size(); ++i) {
    out[i] = {};
    out[i].lpServiceName = text;
    text = std::copy(services[i].name.begin(), services[i].name.end(), text);
    *text++ = 0;
    out[i].lpDisplayName = text;
    text = std::copy(services[i].display.begin(), services[i].display.end(), text);
    *text++ = 0;
    out[i].ServiceStatus.dwServiceType = services[i].type;
    out[i].ServiceStatus.dwCurrentState = services[i].state;
  }
  *returned = static_cast<DWORD>(services.size());
  return TRUE;
}

BOOL CCannedApi::QueryServiceConfigW(SC_HANDLE service, LPQUERY_SERVICE_CONFIGW config, DWORD size, LPDWORD needed) {
  // Undoes the numbering of OpenServiceW, which gives 100 plus the index; at() throws for a handle
  // outside the list.
  const std::size_t i = reinterpret_cast<std::uintptr_t>(service) - 100;
  const Service& s = services.at(i);
  if (!s.queryable) {
    *needed = 0;
    return FALSE;
  }
  // The 2 stands for the terminators of path and display name.
  const std::size_t total = sizeof(QUERY_SERVICE_CONFIGW) + (s.path.size() + s.display.size() + 2) * sizeof(WCHAR);
  *needed = static_cast<DWORD>(total);
  if (!config || size < total) return FALSE;
  *config = {};
  config->dwServiceType = s.type;
  config->dwStartType = s.start;
  auto* text = reinterpret_cast<WCHAR*>(config + 1);
  config->lpBinaryPathName = text;
  text = std::copy(s.path.begin(), s.path.end(), text);
  *text++ = 0;
  config->lpDisplayName = text;
  text = std::copy(s.display.begin(), s.display.end(), text);
  *text++ = 0;
  return TRUE;
}

}  // namespace logsnap_test
