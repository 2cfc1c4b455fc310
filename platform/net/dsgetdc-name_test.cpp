/*
 * Tests the lookup of domain names against a small Kerberos configuration written for the purpose.
 * CKrbConfig writes the file and directs the Kerberos library to it through the environment, then
 * puts the environment back. A table of names runs through DsGetDcNameW, comparing result, domain
 * and controller, and a last call asks for another computer.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "platform/base/errors.h"
#include "platform/base/system.h"
#include "platform/base/testing/machine-root.h"
#include "platform/net/dsgetdc.h"

namespace {

// A Kerberos configuration of the test's own in KRB5_CONFIG for its lifetime.
class CKrbConfig {
 public:
  explicit CKrbConfig(const std::string& text) {
    m_path = platform::MachineRoot() / "krb5.conf";
    // The temporary stream closes at the end of this statement, so the text is on disk before
    // KRB5_CONFIG names the file.
    std::ofstream(m_path) << text;
    const char* old = std::getenv("KRB5_CONFIG");
    // Copied, because the pointer from getenv may not survive the setenv below. m_had tells a
    // variable that was unset from one that was empty.
    if (old != nullptr) m_saved = old;
    m_had = old != nullptr;
    ::setenv("KRB5_CONFIG", m_path.c_str(), 1);
  }
  ~CKrbConfig() {
    if (m_had) ::setenv("KRB5_CONFIG", m_saved.c_str(), 1); else ::unsetenv("KRB5_CONFIG");
  }

 private:
  std::filesystem::path m_path;
  std::string m_saved;
  bool m_had = false;
};

// Each realm covers one case: two KDCs, of which the first must be chosen; a bracketed IPv6
// address with a port; and no KDC at all.
const char kConfig[] =
    "[libdefaults]\n  default_realm = CORP.EXAMPLE\n"
    "[realms]\n"
    "  CORP.EXAMPLE = {\n    kdc = kdc1.corp.example:88\n    kdc = kdc2.corp.example\n  }\n"
    "  LAB.TEST = {\n    kdc = [fd00::2]:750\n  }\n"
    "  EMPTY.TEST = {\n  }\n";

}  // namespace

// A name equal to a realm or to its first label, in any case, answers that realm
// and its first KDC; anything else is a domain nobody knows.
TEST(DsGetDcName, AnswersFromTheKerberosConfiguration) {
  // Declared before the configuration, whose file lies under MachineRoot(), and so destroyed after
  // it.
  ob_test::CMachineRoot root;
  CKrbConfig config(kConfig);
  struct Case {
    const wchar_t* name;
    ULONG flags;
    DWORD result;
    const wchar_t* domain;
    const wchar_t* controller;
  };
  // The null name expects the default realm, and "empty" expects a controller of just two
  // backslashes. "example" is a second label and "corp.example.com" is longer than the realm, so
  // neither matches.
  const Case cases[] = {
      {L"corp", DS_RETURN_DNS_NAME, ERROR_SUCCESS, L"CORP.EXAMPLE", L"\\\\kdc1.corp.example"},
      {L"Corp.Example", DS_RETURN_DNS_NAME, ERROR_SUCCESS, L"CORP.EXAMPLE", L"\\\\kdc1.corp.example"},
      {L"CORP", DS_RETURN_FLAT_NAME, ERROR_SUCCESS, L"CORP", L"\\\\kdc1.corp.example"},
      {nullptr, DS_RETURN_DNS_NAME, ERROR_SUCCESS, L"CORP.EXAMPLE", L"\\\\kdc1.corp.example"},
      {L"lab", DS_RETURN_DNS_NAME, ERROR_SUCCESS, L"LAB.TEST", L"\\\\fd00::2"},
      {L"empty", DS_RETURN_DNS_NAME, ERROR_SUCCESS, L"EMPTY.TEST", L"\\\\"},
      {L"example", DS_RETURN_DNS_NAME, ERROR_NO_SUCH_DOMAIN, nullptr, nullptr},
      {L"other", DS_RETURN_DNS_NAME, ERROR_NO_SUCH_DOMAIN, nullptr, nullptr},
      {L"corp.example.com", DS_RETURN_DNS_NAME, ERROR_NO_SUCH_DOMAIN, nullptr, nullptr},
  };
  for (const Case& c : cases) {
    // Failures are labelled with the length of the name, 0 for null.
    SCOPED_TRACE(c.name ? std::wstring(c.name).size() : 0);
    PDOMAIN_CONTROLLER_INFOW info = nullptr;
    EXPECT_EQ(DsGetDcNameW(nullptr, c.name, nullptr, nullptr, c.flags, &info), c.result);
    if (c.result != ERROR_SUCCESS) {
      EXPECT_EQ(info, nullptr);
      continue;
    }
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(std::wstring(info->DomainName), c.domain);
    EXPECT_EQ(std::wstring(info->DomainControllerName), c.controller);
    EXPECT_EQ(std::wstring(info->DnsForestName).empty(), false);
    // This one call frees the structure and its strings, so the comparisons must come before it.
    EXPECT_EQ(NetApiBufferFree(info), static_cast<DWORD>(ERROR_SUCCESS));
  }
  PDOMAIN_CONTROLLER_INFOW info = nullptr;
  // "corp" is a known realm, so the error can only come from the computer name.
  EXPECT_EQ(DsGetDcNameW(L"ANOTHER-PC", L"corp", nullptr, nullptr, DS_RETURN_DNS_NAME, &info),
            static_cast<DWORD>(RPC_S_SERVER_UNAVAILABLE));
}
