/*
 * Reads the live IPv4 setup through the Windows-style IP helper calls and edits the address lists
 * stored per interface in the registry; the two sides do not touch each other. The live queries
 * first ask for the buffer size, then fill a buffer of that size. MapIP2AdapterNames takes its
 * masks from GetIPSubnets, joined by address text. The registry editors find their interface
 * through FindInterfaceKeyByIp and do nothing when it finds none.
 */
#include "commonlib/networkIP/networkIP.h"

#include <arpa/inet.h>

#include <algorithm>
#include <vector>

#include "commonlib/error.h"
#include "commonlib/registry.h"
#include "commonlib/str.h"
#include "platform/base/codepage.h"
#include "platform/base/errors.h"
#include "platform/net/iphlpapi.h"

namespace ob_net {

namespace {
[[noreturn]] void Throw(DWORD code, const std::string& where) {
  ob::ThrowCode(code, where);
}
}  // namespace

std::string IpToStr(std::uint32_t address) {
  in_addr a{address};
  return ::inet_ntoa(a);
}

void ClearArpCache() {
  ULONG size = 0;
  DWORD result = GetIpNetTable(nullptr, &size, FALSE);
  // An empty table (some systems answer ERROR_NO_DATA) has nothing to clear.
  if (result == ERROR_NO_DATA) return;
  if (result != ERROR_INSUFFICIENT_BUFFER) Throw(result, OB_WHERE);
  // Elements of 8 bytes align the buffer for the table, and the extra one covers the division's
  // remainder: 28 bytes give 4 elements, 32 bytes.
  std::vector<std::uint64_t> buffer(size / sizeof(std::uint64_t) + 1);
  auto* table = reinterpret_cast<MIB_IPNETTABLE*>(buffer.data());
  result = GetIpNetTable(table, &size, FALSE);
  // The table may have become empty since the size was asked.
  if (result == ERROR_NO_DATA) return;
  if (result != ERROR_SUCCESS) Throw(result, OB_WHERE);
  // Entries are walked but whole interfaces are flushed, so an interface with three neighbours is
  // flushed three times.
  for (DWORD i = 0; i < table->dwNumEntries; ++i) {
    result = FlushIpNetTable(table->table[i].dwIndex);
    if (result != ERROR_SUCCESS) Throw(result, OB_WHERE);
  }
}

std::map<std::string, std::wstring> GetIPSubnets() {
  ULONG size = 0;
  DWORD result = GetAdaptersInfo(nullptr, &size);
  // Unlike in ClearArpCache, having no data is an error here. Other codes of the size query are
  // not looked at; the second call must succeed.
  if (result == ERROR_NO_DATA) Throw(result, OB_WHERE);
  std::vector<std::uint64_t> buffer(size / sizeof(std::uint64_t) + 1);
  auto* info = reinterpret_cast<IP_ADAPTER_INFO*>(buffer.data());
  result = GetAdaptersInfo(info, &size);
  if (result != ERROR_SUCCESS) Throw(result, OB_WHERE);
  std::map<std::string, std::wstring> out;
  for (auto* a = info; a; a = a->Next) {
    for (auto* s = &a->IpAddressList; s; s = s->Next) {
      out[s->IpAddress.String] = ob_str::ToWide(s->IpMask.String, CP_ACP);
    }
  }
  return out;
}

// Maps each address to its adapter's friendly name and mask. An address without a known mask stays
// in the map with an empty one.
std::map<std::string, std::pair<std::wstring, std::wstring>> MapIP2AdapterNames() {
  const auto masks = GetIPSubnets();
  ULONG size = 0;
  DWORD result = GetAdaptersAddresses(AF_INET, 0, nullptr, nullptr, &size);
  if (result != ERROR_BUFFER_OVERFLOW) Throw(result, OB_WHERE);
  std::vector<std::uint64_t> buffer(size / sizeof(std::uint64_t) + 1);
  auto* addrs = reinterpret_cast<IP_ADAPTER_ADDRESSES*>(buffer.data());
  result = GetAdaptersAddresses(AF_INET, 0, nullptr, addrs, &size);
  if (result != ERROR_SUCCESS) Throw(result, OB_WHERE);
  std::map<std::string, std::pair<std::wstring, std::wstring>> out;
  for (auto* a = addrs; a; a = a->Next) {
    for (auto* u = a->FirstUnicastAddress; u; u = u->Next) {
      // The cast holds because only AF_INET addresses were asked for.
      const std::string text = ::inet_ntoa(reinterpret_cast<sockaddr_in*>(u->Address.lpSockaddr)->sin_addr);
      const auto mask = masks.find(text);
      out[text] = {a->FriendlyName ? std::wstring(a->FriendlyName) : std::wstring(),
                   mask == masks.end() ? std::wstring() : mask->second};
    }
  }
  if (out.empty()) ob::ThrowError(E_FAIL, "There are no adapters info", OB_WHERE);
  return out;
}

}  // namespace ob_net

// Returns the bare subkey name of the first interface, in enumeration order, that lists the
// address, or an empty string. The comparison is on exact text.
std::wstring FindInterfaceKeyByIp(const std::wstring& address) {
  CRegistryKey interfaces(kTcpipInterfacesKey, HKEY_LOCAL_MACHINE, KEY_QUERY_VALUE | KEY_ENUMERATE_SUB_KEYS, false);
  std::vector<std::wstring> names;
  interfaces.EnumKeys(names);
  for (const auto& name : names) {
    CRegistryKey key((std::wstring(kTcpipInterfacesKey) + name).c_str(), HKEY_LOCAL_MACHINE, KEY_QUERY_VALUE, false);
    std::vector<std::wstring> list;
    key.GetValue(std::wstring(L"IPAddress"), list);
    if (std::find(list.begin(), list.end(), address) != list.end()) return name;
  }
  return {};
}

void RemoveIpFromInterfaceSettings(const std::wstring& address) {
  const std::wstring name = FindInterfaceKeyByIp(address);
  if (name.empty()) return;
  CRegistryKey key((std::wstring(kTcpipInterfacesKey) + name).c_str(), HKEY_LOCAL_MACHINE,
                   KEY_QUERY_VALUE | KEY_SET_VALUE, false);
  std::vector<std::wstring> addresses, masks;
  key.GetValue(std::wstring(L"IPAddress"), addresses);
  const auto at = static_cast<std::size_t>(std::find(addresses.begin(), addresses.end(), address) - addresses.begin());
  addresses.erase(addresses.begin() + static_cast<std::ptrdiff_t>(at));
  key.SetValue(std::wstring(L"IPAddress"), addresses);
  key.GetValue(std::wstring(L"SubnetMask"), masks);
  // A shorter mask list has no entry at that position to remove.
  if (at < masks.size()) masks.erase(masks.begin() + static_cast<std::ptrdiff_t>(at));
  key.SetValue(std::wstring(L"SubnetMask"), masks);
}

// The existing address only selects the interface and is left as it is.
void AddIpToInterfaceSettings(const std::wstring& newAddress, const std::wstring& newMask, const std::wstring& existing) {
  const std::wstring name = FindInterfaceKeyByIp(existing);
  if (name.empty()) return;
  CRegistryKey key((std::wstring(kTcpipInterfacesKey) + name).c_str(), HKEY_LOCAL_MACHINE,
                   KEY_QUERY_VALUE | KEY_SET_VALUE, false);
  std::vector<std::wstring> addresses, masks;
  key.GetValue(std::wstring(L"IPAddress"), addresses);
  addresses.push_back(newAddress);
  key.SetValue(std::wstring(L"IPAddress"), addresses);
  key.GetValue(std::wstring(L"SubnetMask"), masks);
  // Both lists grow at the end, so lists of equal length stay paired: after two addresses and two
  // masks, the new pair is at position 2.
  masks.push_back(newMask);
  key.SetValue(std::wstring(L"SubnetMask"), masks);
}
