/*
 * Answers a domain controller request from the realms in the Kerberos configuration, without
 * asking the DNS. DsGetDcNameW first refuses a foreign computer name, then has FindRealm turn the
 * domain name into a realm and its first KDC host. The answer is packed into a single allocation,
 * with the strings placed behind the structure that points to them. No state is kept between
 * calls.
 */
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "platform/base/codepage.h"
#include "platform/base/errors.h"
#include "platform/net/dsgetdc.h"
#include "platform/security/accounts.h"

// After the layer's headers: the Kerberos headers define TRUE and FALSE as macros.
#include <krb5.h>
#include <profile.h>

namespace {

// The name keeps the configuration's spelling, not the caller's: a request for "corp" is answered
// with "CORP.EXAMPLE".
struct SRealm {
  std::string name;
  std::string kdcHost;  // empty when the configuration lists no KDC
};

bool SameText(const std::string& a, const std::string& b) {
  // The length test makes this a comparison of whole names, so "corp" does not equal
  // "corp.example".
  return a.size() == b.size() && ::strncasecmp(a.data(), b.data(), a.size()) == 0;
}

// The host of a "host[:port]" or "[v6-address][:port]" KDC entry.
std::string HostOf(std::string kdc) {
  if (!kdc.empty() && kdc.front() == '[') {
    const auto close = kdc.find(']');
    // "[fd00::2]:750" has its ']' at index 8, so 7 characters from index 1 give "fd00::2". Without
    // a ']' the entry is returned unchanged.
    return close == std::string::npos ? kdc : kdc.substr(1, close - 1);
  }
  const auto colon = kdc.find(':');
  // A single colon separates a port, as in "kdc1.corp.example:88". Two or more mean a bare IPv6
  // address, which is kept whole.
  return colon != std::string::npos && kdc.find(':', colon + 1) == std::string::npos ? kdc.substr(0, colon) : kdc;
}

// The realm the name stands for, as the Kerberos library's configuration has it.
std::optional<SRealm> FindRealm(const std::string& wanted) {
  krb5_context context = nullptr;
  if (krb5_init_context(&context) != 0) return std::nullopt;
  std::optional<SRealm> found;
  profile_t profile = nullptr;
  if (krb5_get_profile(context, &profile) == 0) {
    std::string name = wanted;
    // With no default realm either, the name stays empty, the search is skipped and the caller
    // gets nullopt.
    if (name.empty()) {
      char* realm = nullptr;
      if (krb5_get_default_realm(context, &realm) == 0) {
        name = realm;
        krb5_free_default_realm(context, realm);
      }
    }
    const char* realmsPath[] = {"realms", nullptr};
    char** realms = nullptr;
    if (!name.empty() && profile_get_subsection_names(profile, realmsPath, &realms) == 0) {
      for (char** r = realms; r != nullptr && *r != nullptr && !found; ++r) {
        const std::string realm = *r;
        // Compares the whole realm, then its first label: "corp" finds CORP.EXAMPLE but "example"
        // does not. The first match in the list wins, and a realm without a dot is its own first
        // label.
        if (!SameText(realm, name) && !SameText(realm.substr(0, realm.find('.')), name)) continue;
        found = SRealm{realm, {}};
        const char* kdcPath[] = {"realms", *r, "kdc", nullptr};
        char** kdcs = nullptr;
        // A realm without a KDC entry still counts as found; its host stays empty.
        if (profile_get_values(profile, kdcPath, &kdcs) == 0) {
          if (kdcs != nullptr && kdcs[0] != nullptr) found->kdcHost = HostOf(kdcs[0]);
          profile_free_list(kdcs);
        }
      }
      profile_free_list(realms);
    }
    profile_release(profile);
  }
  krb5_free_context(context);
  return found;
}

std::wstring Wide(const std::string& text) { return platform::WideFromUtf8(text); }

}  // namespace

DWORD DsGetDcNameW(LPCWSTR computerName, LPCWSTR domainName, GUID* /*domainGuid*/, LPCWSTR /*siteName*/, ULONG flags,
                   PDOMAIN_CONTROLLER_INFOW* domainControllerInfo) {
  if (domainControllerInfo == nullptr) return ERROR_INVALID_PARAMETER;
  *domainControllerInfo = nullptr;
  if (computerName != nullptr && *computerName != L'\0') {
    const std::wstring local = platform::security::ComputerName();
    const std::wstring asked(computerName);
    // Equal lengths are required first, which also keeps local[i] within range.
    bool same = asked.size() == local.size();
    for (std::size_t i = 0; same && i < asked.size(); ++i) {
      same = platform::UpcaseInvariant(asked[i]) == platform::UpcaseInvariant(local[i]);
    }
    if (!same) return RPC_S_SERVER_UNAVAILABLE;
  }
  std::string wanted;
  // A null domain name leaves the text empty, which FindRealm takes as the default realm.
  if (domainName != nullptr) platform::AppendUtf8(domainName, platform::LoneSurrogate::kReplace, wanted);
  const std::optional<SRealm> realm = FindRealm(wanted);
  if (!realm) return ERROR_NO_SUCH_DOMAIN;

  const std::wstring domain =
      Wide((flags & DS_RETURN_FLAT_NAME) != 0 ? realm->name.substr(0, realm->name.find('.')) : realm->name);
  const std::wstring controller = L"\\\\" + Wide(realm->kdcHost);
  const std::wstring forest = Wide(realm->name);
  // The order must match that of the slots below, since the copy loop pairs them by index.
  const std::wstring texts[] = {controller, controller, domain, forest, L"", L""};
  std::size_t bytes = sizeof(DOMAIN_CONTROLLER_INFOW);
  // Each string takes its length plus a terminator: "CORP" needs 5 wchar_t.
  for (const std::wstring& t : texts) bytes += (t.size() + 1) * sizeof(wchar_t);
  // Must come from the malloc family because NetApiBufferFree calls std::free. Zeroed memory also
  // leaves DomainGuid at zero.
  auto* info = static_cast<DOMAIN_CONTROLLER_INFOW*>(std::calloc(1, bytes));
  if (info == nullptr) return ERROR_NOT_ENOUGH_MEMORY;
  // The structure holds pointers, so its end is aligned strictly enough for wchar_t.
  auto* next = reinterpret_cast<wchar_t*>(info + 1);
  LPWSTR* slots[] = {&info->DomainControllerName, &info->DomainControllerAddress, &info->DomainName,
                     &info->DnsForestName,        &info->DcSiteName,              &info->ClientSiteName};
  for (std::size_t i = 0; i < std::size(texts); ++i) {
    *slots[i] = next;
    std::memcpy(next, texts[i].c_str(), (texts[i].size() + 1) * sizeof(wchar_t));
    next += texts[i].size() + 1;
  }
  info->DomainControllerAddressType = DS_INET_ADDRESS;
  info->Flags = DS_KDC_FLAG | DS_DNS_DOMAIN_FLAG | DS_DNS_FOREST_FLAG;
  *domainControllerInfo = info;
  return ERROR_SUCCESS;
}
