// The host's IPv4 configuration as the role switch needs it: address text, the
// subnets of the adapters' addresses, the adapter of each address, the ARP cache
// flush, and the persistent TCP/IP interface settings in the registry
// ("SYSTEM\CurrentControlSet\Services\Tcpip\Parameters\Interfaces\<id>" with the
// multi-string values "IPAddress" and "SubnetMask", entries by position).
// Failures throw CObError with the failing call's code.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <utility>

namespace ob_net {

std::string IpToStr(std::uint32_t networkOrderAddress);
// Flushes the neighbour entries of every interface that has some; an empty
// table is nothing to clear.
void ClearArpCache();
std::map<std::string, std::wstring> GetIPSubnets();
std::map<std::string, std::pair<std::wstring, std::wstring>> MapIP2AdapterNames();

}  // namespace ob_net

inline constexpr const wchar_t* kTcpipInterfacesKey = L"SYSTEM\\CurrentControlSet\\Services\\Tcpip\\Parameters\\Interfaces\\";

std::wstring FindInterfaceKeyByIp(const std::wstring& address);
void RemoveIpFromInterfaceSettings(const std::wstring& address);
void AddIpToInterfaceSettings(const std::wstring& newAddress, const std::wstring& newMask, const std::wstring& existing);
