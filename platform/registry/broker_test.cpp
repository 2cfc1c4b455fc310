// The registry against a second, unprivileged local user: the raw store refuses
// it everything, and through the broker (the service supervisor) it reads the
// machine's hive as every Windows user can, but neither writes it nor reads the
// keys that only administrators read.
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/base/testing/test-user.h"
#include "platform/base/utf16.h"
#include "platform/registry/registry.h"
#include "platform/registry/testing/child.h"
#include "platform/service/service.h"
#include "platform/service/testing/service_fixture.h"

namespace {

using platform::svc::testing::CServiceFixture;

class RegistryBroker : public CServiceFixture {
 protected:
  // One command of the registry child as the second user: its first line
  // (without the line end) and its exit code.
  std::pair<std::string, int> AsUser(std::vector<std::string> args) {
    args.insert(args.begin(), {"--uid", m_user.UidText()});
    registry_testing::CChild child(std::move(args));
    std::string line;
    if (!child.ReadLine(&line)) line.clear();
    if (!line.empty() && line.back() == '\n') line.pop_back();
    const int status = child.Wait();
    return {line, WIFEXITED(status) ? WEXITSTATUS(status) : -1};
  }

  void SetText(const wchar_t* subKey, const wchar_t* name, const std::wstring& text) {
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, subKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr), 0);
    const auto bytes = platform::utf16::ToBytesLE(text, true);
    ASSERT_EQ(RegSetValueExW(key, name, 0, REG_SZ, bytes.data(), static_cast<DWORD>(bytes.size())), 0);
    RegCloseKey(key);
  }

  ob_test::CTestUser m_user;
};

TEST_F(RegistryBroker, OtherUserReadsTheMachineHiveOnlyThroughTheBroker) {
  if (!m_user.Available()) GTEST_SKIP() << "needs root to make a second user";
  ASSERT_EQ(::chmod(m_root.c_str(), 0755), 0);
  SetText(L"SOFTWARE\\Orbeline\\Kelvo", L"InstallDir", L"/opt/kelvo");
  SetText(L"SECURITY\\Policy", L"Secret", L"hidden");
  SetText(L"SAM\\Domains", L"Secret", L"hidden");

  // The raw store: the machine account's alone, whatever the umask was.
  const std::filesystem::path folder = m_root / "registry";
  struct stat st {};
  ASSERT_EQ(::stat(folder.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0700u);
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    ASSERT_EQ(::stat(entry.path().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0077, 0u) << entry.path();
    EXPECT_EQ(AsUser({"raw", entry.path().native()}).first, "error 13") << entry.path();
  }
  // No supervisor runs (no service does): the broker serves all the same.
  EXPECT_TRUE(SupervisorEnds());
  struct SCase {
    std::vector<std::string> args;
    std::string line;
    int exit;
  };
  const std::vector<SCase> cases = {
      {{"read", "SOFTWARE\\Orbeline\\Kelvo", "InstallDir"}, "/opt/kelvo", 0},
      {{"read", "software\\orbeline\\kelvo\\", "installdir"}, "/opt/kelvo", 0},
      {{"read", "SOFTWARE\\Orbeline\\Kelvo", "Missing"}, "error 2", 0},
      {{"read", "SOFTWARE\\Orbeline\\Nothing", "InstallDir"}, "error 2", 0},
      {{"list", "SOFTWARE"}, "Orbeline,values=0", 0},
      {{"list", "SOFTWARE\\Orbeline\\Kelvo"}, "values=1", 0},
      // Administrators' keys stay closed, however they are reached.
      {{"read", "SECURITY\\Policy", "Secret"}, "error 5", 0},
      {{"read", "sam\\Domains", "Secret"}, "error 5", 0},
      {{"list", "SECURITY"}, "error 5", 0},
      // Writes are refused: setting a value, making a key.
      {{"set", "SOFTWARE\\Orbeline\\Kelvo", "InstallDir", "/tmp/evil"}, "", 5},
      {{"set", "SOFTWARE\\Orbeline\\New", "Value", "x"}, "", 5},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const auto [line, exit] = AsUser(cases[i].args);
    EXPECT_EQ(line, cases[i].line) << "case " << i;
    EXPECT_EQ(exit, cases[i].exit) << "case " << i;
  }
  EXPECT_EQ(AsUser({"read", "SOFTWARE\\Orbeline\\Kelvo", "InstallDir"}).first, "/opt/kelvo") << "nothing was written";
}

// Values that hold secrets are the machine accounts' alone: another user can
// neither read them nor see them listed, whatever the case of their names; the
// rest of their keys, a value of 300,000 bytes included, reads as before.
TEST_F(RegistryBroker, SecretValuesAreRefusedAndLargeValuesServed) {
  if (!m_user.Available()) GTEST_SKIP() << "needs root to make a second user";
  ASSERT_EQ(::chmod(m_root.c_str(), 0755), 0);
  SetText(L"SOFTWARE\\Orbeline\\Kelvo", L"InstallDir", L"/opt/kelvo");
  for (const wchar_t* name : {L"DbExt", L"obconf", L"obaudt", L"DbPassword"}) {
    SetText(L"SOFTWARE\\Orbeline\\Kelvo", name, L"c2VjcmV0IGJ5dGVz");
  }
  SetText(L"SYSTEM\\CurrentControlSet\\Services\\KelvoNdisDriver", L"ResetMarker", L"marker");
  SetText(L"SYSTEM\\CurrentControlSet\\Services\\KelvoNdisDriver", L"Algo", L"1");
  std::vector<BYTE> big(300'000);
  unsigned long long sum = 0;
  for (std::size_t i = 0; i < big.size(); ++i) {
    big[i] = static_cast<BYTE>(i * 7 + 3);
    sum += big[i];
  }
  HKEY key = nullptr;
  ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Orbeline\\Kelvo", 0, KEY_SET_VALUE, &key), 0);
  ASSERT_EQ(RegSetValueExW(key, L"Large", 0, REG_BINARY, big.data(), static_cast<DWORD>(big.size())), 0);
  RegCloseKey(key);
  EXPECT_TRUE(SupervisorEnds()) << "no supervisor needed";

  struct SCase {
    std::vector<std::string> args;
    std::string line;
  };
  const std::vector<SCase> cases = {
      {{"read", "SOFTWARE\\Orbeline\\Kelvo", "DbExt"}, "error 5"},
      {{"read", "software\\orbeline\\kelvo\\", "DBEXT"}, "error 5"},
      {{"read", "SOFTWARE\\Orbeline\\Kelvo", "obconf"}, "error 5"},
      {{"read", "SOFTWARE\\Orbeline\\Kelvo", "obaudt"}, "error 5"},
      {{"read", "SOFTWARE\\Orbeline\\Kelvo", "DbPassword"}, "error 5"},
      {{"read", "SYSTEM\\CurrentControlSet\\Services\\KelvoNdisDriver", "ResetMarker"}, "error 5"},
      {{"read", "SYSTEM\\CurrentControlSet\\Services\\KelvoNdisDriver", "Algo"}, "1"},
      {{"values", "SOFTWARE\\Orbeline\\Kelvo"}, "InstallDir,Large,count=2"},
      {{"values", "SYSTEM\\CurrentControlSet\\Services\\KelvoNdisDriver"}, "Algo,count=1"},
      {{"big", "SOFTWARE\\Orbeline\\Kelvo", "Large"}, "size 300000 sum " + std::to_string(sum)},
      {{"read", "SOFTWARE\\Orbeline\\Kelvo", "InstallDir"}, "/opt/kelvo"},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    EXPECT_EQ(AsUser(cases[i].args).first, cases[i].line) << "case " << i;
  }
  // The machine's accounts read them as ever.
  HKEY product = nullptr;
  ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Orbeline\\Kelvo", 0, KEY_QUERY_VALUE, &product), 0);
  DWORD size = 0;
  EXPECT_EQ(RegQueryValueExW(product, L"DbExt", nullptr, nullptr, nullptr, &size), 0);
  EXPECT_GT(size, 0u);
  RegCloseKey(product);
}

}  // namespace
