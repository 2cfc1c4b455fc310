/*
 * Tests the controller locator against a local DNS server that serves prepared SRV records.
 * SetNameServer writes that server's address and port into the registry, where the locator looks
 * for its name servers. Controllers then opens a context, collects the hosts and closes it, and
 * the test compares the lists and errors for valid, empty, unknown and malformed domains. The
 * server is silenced last, since the earlier cases need its answers.
 */
#include "platform/net/dsgetdc.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dns-standin.h"
#include "platform/base/errors.h"
#include "platform/base/utf16.h"
#include "platform/registry/registry.h"

namespace {

// Points the machine's TCP/IP settings at a name server.
void SetNameServer(const std::wstring& value) {
  HKEY key = nullptr;
  ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, L"SYSTEM\\CurrentControlSet\\Services\\Tcpip\\Parameters", 0, nullptr,
                            0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
            ERROR_SUCCESS);
  const std::vector<std::uint8_t> data = platform::utf16::ToBytesLE(value, true);
  ASSERT_EQ(RegSetValueExW(key, L"NameServer", 0, REG_SZ, data.data(), static_cast<DWORD>(data.size())),
            ERROR_SUCCESS);
  RegCloseKey(key);
}

// Every controller the locator names for the domain, or the open's error.
std::vector<std::string> Controllers(const char* domain, ULONG flags, DWORD* error) {
  std::vector<std::string> hosts;
  HANDLE context = nullptr;
  *error = DsGetDcOpenA(domain, DS_ONLY_DO_SITE_NAME, nullptr, nullptr, nullptr, flags, &context);
  if (*error != ERROR_SUCCESS) return hosts;
  // The limit ends the loop even if the locator never reports the end of its list.
  for (int i = 0; i < 20; ++i) {
    // Starts at a value other than 0, so the check below proves that the call wrote it.
    ULONG count = 7;
    LPSOCKET_ADDRESS addresses = nullptr;
    LPSTR host = nullptr;
    const DWORD r = DsGetDcNextA(context, &count, &addresses, &host);
    if (r == ERROR_NO_MORE_ITEMS) break;
    EXPECT_EQ(r, ERROR_SUCCESS);
    EXPECT_EQ(count, 0u);
    // Copies the text before the buffer is freed.
    hosts.emplace_back(host);
    NetApiBufferFree(host);
  }
  DsGetDcCloseW(context);
  return hosts;
}

TEST(DomainControllerLocator, NamesTheControllersOfTheDnsBestFirst) {
  dns_standin::CDnsStandin dns;
  // Given out of order on purpose: dc1 and dc2 share priority 0 and weight 50 beats 10, dc3
  // follows with priority 10, and the "." record must not appear.
  dns.SetSrv("_kerberos._tcp.dc._msdcs.corp.test", {{10, 5, 88, "dc3.corp.test"},
                                                    {0, 10, 88, "dc2.corp.test"},
                                                    {0, 50, 88, "dc1.corp.test"},
                                                    {20, 0, 88, "."}});
  // A different host under the other service shows which of the two names was queried.
  dns.SetSrv("_ldap._tcp.dc._msdcs.corp.test", {{0, 0, 389, "ldap.corp.test"}});
  dns.SetSrv("_kerberos._tcp.dc._msdcs.bare.test", {});
  SetNameServer(L"127.0.0.1#" + std::to_wstring(dns.Port()));

  // 0x1401 is DS_WRITABLE_REQUIRED, DS_KDC_REQUIRED and DS_FORCE_REDISCOVERY together (0x1000 +
  // 0x400 + 0x1). Of these only the KDC bit affects the lookup; with flags 0 the LDAP records are
  // used.
  const struct {
    const char* domain;
    ULONG flags;
    DWORD error;
    std::vector<std::string> hosts;
  } cases[] = {
      {"corp.test", 0x1401, ERROR_SUCCESS, {"dc1.corp.test", "dc2.corp.test", "dc3.corp.test"}},
      {"CORP.test.", DS_KDC_REQUIRED, ERROR_SUCCESS, {"dc1.corp.test", "dc2.corp.test", "dc3.corp.test"}},
      {"corp.test", 0, ERROR_SUCCESS, {"ldap.corp.test"}},
      {"bare.test", 0x1401, ERROR_SUCCESS, {}},     // known, without controllers
      {"nowhere.test", 0x1401, ERROR_SUCCESS, {}},  // unknown to the DNS
      {"bad name.test", 0x1401, ERROR_INVALID_DOMAINNAME, {}},
      {"", 0x1401, ERROR_INVALID_DOMAINNAME, {}},
      {"a..b", 0x1401, ERROR_INVALID_DOMAINNAME, {}},
  };
  for (const auto& c : cases) {
    DWORD error = 0;
    // The hosts are compared first because this call also fills in the error checked next.
    EXPECT_EQ(Controllers(c.domain, c.flags, &error), c.hosts) << c.domain;
    EXPECT_EQ(error, c.error) << c.domain;
  }

  // A name server that does not answer: the domain cannot be contacted.
  dns.Silence(true);
  DWORD error = 0;
  // The same domain and flags succeeded above, so the failure comes from the silence and not from
  // the name.
  EXPECT_TRUE(Controllers("corp.test", 0x1401, &error).empty());
  EXPECT_EQ(error, static_cast<DWORD>(ERROR_NO_SUCH_DOMAIN));

  // A handle of another kind is refused.
  EXPECT_EQ(DsGetDcNextA(nullptr, nullptr, nullptr, nullptr), static_cast<DWORD>(ERROR_INVALID_HANDLE));
}

}  // namespace
