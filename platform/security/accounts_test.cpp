/*
 * Checks the lookups, the name calls and the session call against the passwd database, host name
 * and /proc of the machine the tests run on. A test that needs a certain computer name, machine
 * SID or DNS domain first makes a machine root and writes the files the calls read. The size
 * variables are both input and output, so they are set again wherever an earlier call has changed
 * them and the next one needs the full room.
 */
#include "platform/security/accounts.h"
#include "platform/security/caller.h"

#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "platform/base/errors.h"
#include "platform/base/system.h"
#include "platform/base/testing/fault-kit.h"
#include "platform/base/testing/machine-root.h"

namespace {

TEST(Accounts, SidValidity) {
  // Only the first two bytes decide, so the row that claims 15 sub-authorities can stop after 8
  // bytes. 15 is the highest count accepted and 16 the first refused; revisions 0 and 2 are
  // refused as well.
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
  // The rows cover a bare user name, a user with domain and in the wrong case, the computer
  // account and the domain. The SID each name gives is fed back to the lookup by SID, which must
  // answer the stored spelling.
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
    // The lookup by name left 5 here, the length of WS-07 without its terminator. The next call
    // needs 6 and would fail with ERROR_INSUFFICIENT_BUFFER without the reset.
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

// The computer's SID is made once and stored for every process: on a disk with
// no room for it the lookups fail with the disk's error (no two callers get
// different SIDs, no empty file is kept), and once there is room it is made
// and stays the same.
TEST(Accounts, TheComputerSidIsStoredWholeOrNotAtAll) {
  ob_test::CSmallDisk disk(1u << 20);
  if (!disk.Available()) GTEST_SKIP() << "needs root to mount a small disk";
  ob_test::CMachineRoot root(disk.Path() / "machine");
  const std::filesystem::path folder = root.Path() / "security";
  std::filesystem::create_directories(folder);
  std::ofstream(folder / "computer-name") << "WS-07\n";
  // Returns the last error, and fills `out` only on success, cut to the size the lookup reported.
  auto lookup = [](const wchar_t* name, std::vector<std::uint8_t>& out) -> DWORD {
    std::uint8_t sid[SECURITY_MAX_SID_SIZE];
    DWORD sidSize = sizeof sid, domainSize = 64;
    wchar_t domain[64];
    SID_NAME_USE use{};
    if (!LookupAccountNameW(nullptr, name, sid, &sidSize, domain, &domainSize, &use)) return GetLastError();
    out.assign(sid, sid + sidSize);
    return ERROR_SUCCESS;
  };
  disk.Fill(0);
  // These names all need the machine SID; a user name would succeed even now, as its SID comes
  // from the uid.
  for (const wchar_t* name : {L"WS-07", L"WS-07$", L"ws-07"}) {
    std::vector<std::uint8_t> sid;
    EXPECT_EQ(lookup(name, sid), static_cast<DWORD>(ERROR_DISK_FULL)) << "a SID made on a full disk";
  }
  // The one entry left is computer-name, so the temporary file must be gone too.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder), std::filesystem::directory_iterator()), 1)
      << "a machine-sid file or a part of one kept";
  disk.Unfill();
  std::vector<std::uint8_t> first, second, computer;
  ASSERT_EQ(lookup(L"WS-07", first), static_cast<DWORD>(ERROR_SUCCESS));
  ASSERT_EQ(lookup(L"ws-07", second), static_cast<DWORD>(ERROR_SUCCESS));
  ASSERT_EQ(lookup(L"WS-07$", computer), static_cast<DWORD>(ERROR_SUCCESS));
  EXPECT_EQ(first, second);
  // 24 bytes for the domain and 28 for the computer account, whose relative ID is one more
  // sub-authority.
  ASSERT_EQ(computer.size(), first.size() + 4);
  // Compared from byte 8 on, because the headers differ: byte 1 holds the count, 4 in one and 5 in
  // the other.
  EXPECT_TRUE(std::equal(first.begin() + 8, first.end(), computer.begin() + 8)) << "the computer's SID is in its domain";
  wchar_t name[64], domain[64];
  DWORD nameSize = 64, domainSize = 64;
  SID_NAME_USE use{};
  ASSERT_TRUE(LookupAccountSidW(nullptr, computer.data(), name, &nameSize, domain, &domainSize, &use)) << GetLastError();
  EXPECT_EQ(std::wstring(name), L"WS-07$");
}

// A stored computer SID that is not one (cut, emptied, garbled) is refused: the
// lookups fail with ERROR_INVALID_DATA rather than each answering a SID of its
// own, and the file stays for a person to look at.
TEST(Accounts, ADamagedComputerSidIsRefused) {
  ob_test::CMachineRoot root{{.prefix = "sid"}};
  const std::filesystem::path folder = root.Path() / "security";
  std::filesystem::create_directories(folder);
  std::ofstream(folder / "computer-name") << "WS-07\n";
  // No number, two numbers, and a letter in place of the second. Each time the first read fails,
  // link finds the name taken and the second read fails too, which leads to ERROR_INVALID_DATA.
  for (const char* damaged : {"", "12 34", "12 x 56\n"}) {
    { std::ofstream(folder / "machine-sid", std::ios::trunc) << damaged; }
    for (const wchar_t* name : {L"WS-07", L"WS-07$"}) {
      std::uint8_t sid[SECURITY_MAX_SID_SIZE];
      DWORD sidSize = sizeof sid, domainSize = 64;
      wchar_t domain[64];
      SID_NAME_USE use{};
      EXPECT_FALSE(LookupAccountNameW(nullptr, name, sid, &sidSize, domain, &domainSize, &use)) << '"' << damaged << '"';
      EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_DATA)) << '"' << damaged << '"';
    }
    std::ifstream in(folder / "machine-sid");
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()), damaged);
  }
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
  // A user SID takes 16 bytes. The domain still fits, so this shows that a short SID buffer alone
  // fails the call and gets the size needed.
  sidSize = 4;
  EXPECT_FALSE(LookupAccountNameW(nullptr, L"root", sid, &sidSize, domain, &domainSize, &use));
  EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
  EXPECT_EQ(sidSize, 16u);
  // A uid no passwd entry is expected to have; SidOfUser does not ask the database, so the SID can
  // be built all the same.
  const auto nobody = platform::security::SidOfUser(0x7FFFFFF0);
  wchar_t name[8];
  DWORD nameSize = 8;
  // The failed call above left the size the domain needs here, not the 64 characters the buffer
  // holds.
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
  EXPECT_EQ(session, static_cast<DWORD>(platform::SessionIdOf(::getpid())));
  // Far above the highest process ID Linux gives out, so /proc has no entry for it.
  EXPECT_FALSE(ProcessIdToSessionId(0x7FFFFFF0, &session));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
}

}  // namespace

// The account the process runs as, and the computer's names in each form with
// Windows' size rules.
TEST(Accounts, UserAndComputerNames) {
  const passwd* self = ::getpwuid(::geteuid());
  ASSERT_NE(self, nullptr);
  const std::string narrow(self->pw_name);
  const std::wstring me(narrow.begin(), narrow.end());  // account names here are ASCII
  // A null buffer asks for the size needed, which then makes the string below just large enough.
  DWORD size = 0;
  EXPECT_FALSE(GetUserNameW(nullptr, &size));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
  EXPECT_EQ(size, me.size() + 1);
  std::wstring name(size, L'\0');
  ASSERT_TRUE(GetUserNameW(name.data(), &size));
  EXPECT_EQ(size, me.size() + 1);  // the terminator counts on success
  EXPECT_EQ(std::wstring(name.c_str()), me);

  char host[256] = {};
  ::gethostname(host, sizeof host - 1);
  std::string shortHost(host);
  shortHost = shortHost.substr(0, shortHost.find('.'));
  ob_test::CMachineRoot root;
  std::filesystem::create_directories(platform::MachineRoot() / "security");
  std::ofstream(platform::MachineRoot() / "security" / "dns-domain") << "corp.example\n";
  struct Case {
    COMPUTER_NAME_FORMAT format;
    std::wstring expected;
  };
  const std::wstring hostW(shortHost.begin(), shortHost.end());
  // This root has no computer-name file, so the NetBIOS row is checked against ComputerName
  // itself, which takes the host name in capitals and cuts it at 15. The DNS rows expect the host
  // name in its own case and full length.
  const Case cases[] = {
      {ComputerNameNetBIOS, platform::security::ComputerName()},
      {ComputerNameDnsHostname, hostW},
      {ComputerNameDnsDomain, L"corp.example"},
      {ComputerNameDnsFullyQualified, hostW + L".corp.example"},
      {ComputerNamePhysicalDnsFullyQualified, hostW + L".corp.example"},
  };
  for (const Case& c : cases) {
    DWORD needed = 0;
    EXPECT_FALSE(GetComputerNameExW(c.format, nullptr, &needed));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_MORE_DATA));
    EXPECT_EQ(needed, c.expected.size() + 1);
    std::wstring out(needed, L'\0');
    ASSERT_TRUE(GetComputerNameExW(c.format, out.data(), &needed));
    // Unlike with GetUserNameW, the terminator is left out on success: corp.example needs 13
    // characters and then reports 12.
    EXPECT_EQ(needed, c.expected.size());
    EXPECT_EQ(std::wstring(out.c_str()), c.expected);
  }
  DWORD any = 16;
  wchar_t buffer[16];
  // ComputerNameMax is no format of its own and ends in the default case, which fails without
  // touching the buffer or the size.
  EXPECT_FALSE(GetComputerNameExW(ComputerNameMax, buffer, &any));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
}
