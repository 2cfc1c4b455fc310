/*
 * Finds a domain's controllers through DNS SRV records and hands them out one at a time.
 * DsGetDcOpenA checks the name, runs the query and stores the sorted list in a kernel object
 * behind a handle. DsGetDcNextA moves through that list without further network traffic, and
 * DsGetDcCloseW removes the object. Host names are returned in malloc memory that the caller
 * releases with NetApiBufferFree.
 */
#include "platform/net/dsgetdc.h"

#include <arpa/inet.h>
#include <arpa/nameser.h>
#include <netdb.h>
#include <netinet/in.h>
#include <resolv.h>

#include <algorithm>
#include <cctype>
#include <memory>
#include <mutex>
#include <cstdlib>
#include <cstring>
#include <string>
#include <tuple>
#include <vector>

#include "platform/base/errors.h"
#include "platform/base/utf16.h"
#include "platform/kernel/object.h"
#include "platform/registry/registry.h"

namespace {

// A lower priority is better; within one priority a higher weight is better. QuerySrv sorts by
// these, after which only the host is used.
struct CController {
  unsigned priority, weight;
  std::string host;
};

// The kernel object behind a locator handle: the controllers still to give.
class CLocatorContext final : public platform::kernel::CKernelObject {
 public:
  explicit CLocatorContext(std::vector<CController> list) : m_list(std::move(list)) {}
  // Locator handles are ended by DsGetDcCloseW instead.
  bool ClosedByCloseHandle() const noexcept override { return false; }
  // The lock gives each host to one caller when threads share a handle. At the end of the list
  // *host is left untouched.
  bool Next(std::string* host) {
    std::lock_guard guard(m_lock);
    if (m_next >= m_list.size()) return false;
    *host = m_list[m_next++].host;
    return true;
  }

 private:
  std::mutex m_lock;
  std::vector<CController> m_list;
  std::size_t m_next = 0;
};

// A DNS name: labels of letters, digits, "-" and "_", 1..63 bytes each, 253 in all.
bool IsDomainName(const std::string& name) {
  if (name.empty() || name.size() > 253) return false;
  std::size_t start = 0;
  for (;;) {
    const std::size_t dot = name.find('.', start);
    const std::size_t end = dot == std::string::npos ? name.size() : dot;
    // An empty label passes only after a final dot: "corp.test." is accepted, while "a..b" and "."
    // are not. A label over 63 bytes fails here too.
    if (end == start || end - start > 63) return dot == std::string::npos && end == start && start > 0;
    for (std::size_t i = start; i < end; ++i) {
      // isalnum is undefined for negative values, which a plain char may hold.
      const unsigned char c = static_cast<unsigned char>(name[i]);
      if (!std::isalnum(c) && c != '-' && c != '_') return false;
    }
    if (dot == std::string::npos) return true;
    start = dot + 1;
  }
}

// The name servers of the machine's TCP/IP settings, when it has any.
std::vector<sockaddr_in> ConfiguredNameServers() {
  std::vector<sockaddr_in> servers;
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"SYSTEM\\CurrentControlSet\\Services\\Tcpip\\Parameters", 0, KEY_QUERY_VALUE,
                    &key) != ERROR_SUCCESS) {
    return servers;
  }
  // String data is UTF-16LE bytes.
  std::uint8_t bytes[1024] = {};
  // size goes in as the buffer's capacity and comes back as the bytes stored. A value over 1024
  // bytes makes the query fail, so no servers are returned and the system's resolver settings
  // apply.
  DWORD size = sizeof bytes, type = 0;
  const LSTATUS r = RegQueryValueExW(key, L"NameServer", nullptr, &type, bytes, &size);
  RegCloseKey(key);
  if (r != ERROR_SUCCESS || type != REG_SZ) return servers;
  std::string list;
  for (wchar_t c : platform::utf16::FromBytesLE(bytes, size)) {
    if (c == L'\0') break;
    // A '?' in the address part makes inet_pton refuse it, so a non-ASCII character there costs
    // only its own entry.
    list += c < 0x80 ? static_cast<char>(c) : '?';
  }
  std::replace(list.begin(), list.end(), ',', ' ');
  std::size_t at = 0;
  // MAXNS is the capacity of the resolver's address list that QuerySrv copies these into.
  while (at < list.size() && servers.size() < MAXNS) {
    const std::size_t start = list.find_first_not_of(' ', at);
    if (start == std::string::npos) break;
    // find gives npos for the last entry; min turns that into the end of the text.
    const std::size_t end = std::min(list.find(' ', start), list.size());
    const std::string entry = list.substr(start, end - start);
    // Moves on before the port test, whose continue would otherwise meet the same entry forever.
    at = end;
    const std::size_t hash = entry.find('#');
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(NAMESERVER_PORT);
    if (hash != std::string::npos) {
      const long port = std::strtol(entry.c_str() + hash + 1, nullptr, 10);
      if (port <= 0 || port > 65535) continue;
      address.sin_port = htons(static_cast<std::uint16_t>(port));
    }
    // Without '#' the hash is npos and substr takes the whole entry. Only numeric IPv4 addresses
    // are accepted; others are skipped.
    if (::inet_pton(AF_INET, entry.substr(0, hash).c_str(), &address.sin_addr) == 1) servers.push_back(address);
  }
  return servers;
}

// The SRV records of a name; ERROR_SUCCESS with none for an unknown name or one
// without records.
DWORD QuerySrv(const std::string& name, std::vector<CController>* out) {
  // A resolver state of its own keeps the changes below away from the process-wide one.
  struct __res_state state {};
  if (res_ninit(&state) != 0) return ERROR_NO_SUCH_DOMAIN;
  // Closes the state on every return path from here on.
  struct CClose {
    struct __res_state* s;
    ~CClose() { res_nclose(s); }
  } close{&state};
  const std::vector<sockaddr_in> servers = ConfiguredNameServers();
  if (!servers.empty()) {
    // The configured servers replace those res_ninit loaded; they are not added to them.
    state.nscount = static_cast<int>(servers.size());
    for (std::size_t i = 0; i < servers.size(); ++i) state.nsaddr_list[i] = servers[i];
  }
  // A short timeout in seconds and few tries bound the wait for servers that stay silent.
  state.retrans = 2;
  state.retry = 2;
  std::vector<unsigned char> answer(NS_MAXMSG);
  const int length = res_nquery(&state, name.c_str(), ns_c_in, ns_t_srv, answer.data(), static_cast<int>(answer.size()));
  if (length < 0) {
    // These two codes are definite answers that there is nothing, so the list stays empty with
    // success. Other codes mean no usable answer came.
    return state.res_h_errno == HOST_NOT_FOUND || state.res_h_errno == NO_DATA ? ERROR_SUCCESS : ERROR_NO_SUCH_DOMAIN;
  }
  ns_msg message{};
  if (ns_initparse(answer.data(), length, &message) != 0) return ERROR_NO_SUCH_DOMAIN;
  for (int i = 0; i < ns_msg_count(message, ns_s_an); ++i) {
    ns_rr record{};
    if (ns_parserr(&message, ns_s_an, i, &record) != 0) return ERROR_NO_SUCH_DOMAIN;
    // SRV data is priority, weight and port at 2 bytes each, then the target, which takes at least
    // 1 byte: 7 in all. Other record types in the answer, such as aliases, are passed over.
    if (ns_rr_type(record) != ns_t_srv || ns_rr_rdlen(record) < 7) continue;
    const unsigned char* data = ns_rr_rdata(record);
    char target[NS_MAXDNAME] = {};
    // The target may be compressed with pointers into the message, so the expansion needs the
    // bounds of the whole message.
    if (dn_expand(ns_msg_base(message), ns_msg_end(message), data + 6, target, sizeof target) < 0) {
      return ERROR_NO_SUCH_DOMAIN;
    }
    // "." is the record that says there is no such service.
    if (target[0] == '\0' || std::strcmp(target, ".") == 0) continue;
    out->push_back({ns_get16(data), ns_get16(data + 2), target});
  }
  std::sort(out->begin(), out->end(), [](const CController& a, const CController& b) {
    // The weight is negated so that heavier sorts first, and cast to a signed type because
    // negating an unsigned value would wrap. With priority 0, weight 50 becomes -50 and precedes
    // weight 10 at -10. The host name settles ties, which keeps the order repeatable.
    return std::make_tuple(a.priority, -static_cast<long>(a.weight), a.host) <
           std::make_tuple(b.priority, -static_cast<long>(b.weight), b.host);
  });
  return ERROR_SUCCESS;
}

}  // namespace

DWORD DsGetDcOpenA(LPCSTR dnsName, ULONG, LPCSTR, GUID*, LPCSTR, ULONG dcFlags, PHANDLE context) {
  if (!context) return ERROR_INVALID_PARAMETER;
  *context = nullptr;
  if (!dnsName || !IsDomainName(dnsName)) return ERROR_INVALID_DOMAINNAME;
  std::string domain = dnsName;
  // The name check has ruled out an empty string, so back() is valid.
  if (domain.back() == '.') domain.pop_back();
  const std::string service = (dcFlags & DS_KDC_REQUIRED) ? "_kerberos._tcp.dc._msdcs." : "_ldap._tcp.dc._msdcs.";
  std::vector<CController> list;
  if (const DWORD r = QuerySrv(service + domain, &list); r != ERROR_SUCCESS) return r;
  const HANDLE handle = platform::kernel::InsertObject(std::make_shared<CLocatorContext>(std::move(list)), 0);
  if (!handle) return ERROR_NOT_ENOUGH_MEMORY;
  *context = handle;
  return ERROR_SUCCESS;
}

DWORD DsGetDcNextA(HANDLE context, ULONG* sockAddressCount, LPSOCKET_ADDRESS* sockAddresses, LPSTR* dnsHostName) {
  // Held for the whole call, because locator points into this object.
  const auto object = platform::kernel::FindObjectOfKind(context, &platform::kernel::IsObjectOf<CLocatorContext>);
  auto* locator = dynamic_cast<CLocatorContext*>(object.get());
  if (!locator) return ERROR_INVALID_HANDLE;
  if (sockAddressCount) *sockAddressCount = 0;
  if (sockAddresses) *sockAddresses = nullptr;
  std::string host;
  // The position moves on even when the caller passes no dnsHostName.
  if (!locator->Next(&host)) return ERROR_NO_MORE_ITEMS;
  if (dnsHostName) {
    char* copy = static_cast<char*>(std::malloc(host.size() + 1));
    if (!copy) return ERROR_NOT_ENOUGH_MEMORY;
    std::memcpy(copy, host.c_str(), host.size() + 1);
    *dnsHostName = copy;
  }
  return ERROR_SUCCESS;
}

void DsGetDcCloseW(HANDLE context) {
  platform::kernel::RemoveObjectOfKind(context, &platform::kernel::IsObjectOf<CLocatorContext>);
}

NET_API_STATUS NetApiBufferFree(LPVOID buffer) {
  // std::free accepts null, so a null buffer also succeeds.
  std::free(buffer);
  return ERROR_SUCCESS;
}
