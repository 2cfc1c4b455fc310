#include "platform/security/accounts.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>

#include "platform/base/errors.h"
#include "platform/base/testing/machine-root.h"

namespace {

TEST(Accounts, SidValidity) {
  const std::vector<std::pair<std::vector<std::uint8_t>, BOOL>> rows = {
      {{1, 2, 0, 0, 0, 0, 0, 22, 1, 0, 0, 0, 0, 0, 0, 0}, TRUE},
      {{1, 15, 0, 0, 0, 0, 0, 5}, TRUE},
      {{1, 16, 0, 0, 0, 0, 0, 5}, FALSE},
      {{2, 1, 0, 0, 0, 0, 0, 5}, FALSE},
      {{0, 0, 0, 0, 0, 0, 0, 0}, FALSE},
  };
  for (const auto& [sid, valid] : rows) EXPECT_EQ(IsValidSid(const_cast<std::uint8_t*>(sid.data())), valid);
  EXPECT_FALSE(IsValidSid(nullptr));
}

TEST(Accounts, UsersAndTheComputerBothWays) {
  ob_test::CMachineRoot root{{.prefix = "rpc", .reachable = true}};
  std::filesystem::create_directories(root.Path() / "security");
  std::ofstream(root.Path() / "security" / "computer-name") << "WS-07\n";
  struct Case {
    const wchar_t* name;
    const wchar_t* shownAs;
    SID_NAME_USE use;
  };
  const Case cases[] = {{L"root", L"root", SidTypeUser},
                        {L"ws-07\\ROOT", L"root", SidTypeUser},
                        {L"WS-07$", L"WS-07$", SidTypeComputer},
                        {L"ws-07", L"WS-07", SidTypeDomain}};
  for (const Case& c : cases) {
    std::uint8_t sid[SECURITY_MAX_SID_SIZE];
    DWORD sidSize = sizeof sid, domainSize = 64;
    wchar_t domain[64];
    SID_NAME_USE use{};
    ASSERT_TRUE(LookupAccountNameW(nullptr, c.name, sid, &sidSize, domain, &domainSize, &use)) << GetLastError();
    EXPECT_EQ(use, c.use);
    EXPECT_EQ(std::wstring(domain), L"WS-07");
    wchar_t name[64];
    DWORD nameSize = 64;
    domainSize = 64;
    ASSERT_TRUE(LookupAccountSidW(nullptr, sid, name, &nameSize, domain, &domainSize, &use));
    EXPECT_EQ(std::wstring(name), c.shownAs);
    EXPECT_EQ(nameSize, std::wcslen(c.shownAs));
  }
  // root is S-1-22-1-0.
  std::uint8_t sid[SECURITY_MAX_SID_SIZE];
  DWORD sidSize = sizeof sid, domainSize = 64;
  wchar_t domain[64];
  SID_NAME_USE use{};
  ASSERT_TRUE(LookupAccountNameW(nullptr, L"root", sid, &sidSize, domain, &domainSize, &use));
  EXPECT_EQ(std::vector<std::uint8_t>(sid, sid + sidSize), platform::security::SidOfUser(0));
  EXPECT_EQ(sidSize, 16u);
}

TEST(Accounts, FailuresOfTheLookups) {
  ob_test::CMachineRoot root{{.prefix = "rpc", .reachable = true}};
  std::uint8_t sid[SECURITY_MAX_SID_SIZE];
  DWORD sidSize = sizeof sid, domainSize = 64;
  wchar_t domain[64];
  SID_NAME_USE use{};
  EXPECT_FALSE(LookupAccountNameW(nullptr, L"no-such-user-here", sid, &sidSize, domain, &domainSize, &use));
  EXPECT_EQ(GetLastError(), ERROR_NONE_MAPPED);
  EXPECT_FALSE(LookupAccountNameW(L"\\\\ELSEWHERE", L"root", sid, &sidSize, domain, &domainSize, &use));
  EXPECT_EQ(GetLastError(), RPC_S_SERVER_UNAVAILABLE);
  sidSize = 4;
  EXPECT_FALSE(LookupAccountNameW(nullptr, L"root", sid, &sidSize, domain, &domainSize, &use));
  EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
  EXPECT_EQ(sidSize, 16u);
  const auto nobody = platform::security::SidOfUser(0x7FFFFFF0);
  wchar_t name[8];
  DWORD nameSize = 8;
  domainSize = 64;
  EXPECT_FALSE(LookupAccountSidW(nullptr, const_cast<std::uint8_t*>(nobody.data()), name, &nameSize, domain,
                                 &domainSize, &use));
  EXPECT_EQ(GetLastError(), ERROR_NONE_MAPPED);
  const auto rootSid = platform::security::SidOfUser(0);
  nameSize = 2;
  EXPECT_FALSE(LookupAccountSidW(nullptr, const_cast<std::uint8_t*>(rootSid.data()), name, &nameSize, domain,
                                 &domainSize, &use));
  EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
  EXPECT_EQ(nameSize, 5u);
}

TEST(Accounts, SessionOfAProcess) {
  DWORD session = 0;
  ASSERT_TRUE(ProcessIdToSessionId(static_cast<DWORD>(::getpid()), &session));
  EXPECT_EQ(session, static_cast<DWORD>(::getsid(0)));
  EXPECT_FALSE(ProcessIdToSessionId(0x7FFFFFF0, &session));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
}

}  // namespace
