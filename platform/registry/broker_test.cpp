// The registry against a second, unprivileged local user: the raw store refuses
// it everything, and through the broker (the service supervisor) it reads the
// machine's hive as every Windows user can, but neither writes it nor reads the
// keys that only administrators read; it reads and writes its own
// HKEY_CURRENT_USER there, within bounds, and no other user's.
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstring>
#include <thread>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/base/testing/fault-kit.h"
#include "platform/base/testing/machine-root.h"
#include "platform/base/testing/test-user.h"
#include "platform/base/testing/trickle.h"
#include "platform/base/utf16.h"
#include "platform/registry/broker.h"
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
  std::pair<std::string, int> AsUser(std::vector<std::string> args) { return As(m_user, std::move(args)); }
  std::pair<std::string, int> As(const ob_test::CTestUser& user, std::vector<std::string> args) {
    args.insert(args.begin(), {"--uid", user.UidText()});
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

// With no broker to reach, a user's registry calls fail with
// RPC_S_SERVER_UNAVAILABLE (1722): the broker is not there, which is no
// permission error.
// A broker started for a machine root that is gone (removed as it started)
// ends at once and makes nothing: no folder, no socket, no process left behind.
TEST(RegistryBrokerStart, AMachineRootThatIsGoneIsNeitherMadeNorServed) {
  ob_test::CMachineRoot holder;
  const std::filesystem::path gone = holder.Folder() / "removed";
  ::setenv("KELVO_MACHINE_ROOT", gone.c_str(), 1);
  EXPECT_EQ(platform::registry::RunBroker(), 0);
  EXPECT_FALSE(std::filesystem::exists(gone));
  ::setenv("KELVO_MACHINE_ROOT", holder.Path().c_str(), 1);
}

TEST_F(RegistryBroker, UnreachableBrokerIsServerUnavailable) {
  if (!m_user.Available()) GTEST_SKIP() << "needs root to make a second user";
  ASSERT_EQ(::chmod(m_root.c_str(), 0755), 0);
  // No process of the machine's accounts has opened the registry: no broker runs.
  struct SCase {
    std::vector<std::string> args;
    std::string line;
    int exit;
  };
  const std::vector<SCase> cases = {
      {{"--hkcu", "set", "Software\\Orbeline\\Kelvo", "Run", "x"}, "", RPC_S_SERVER_UNAVAILABLE & 0xFF},
      {{"read", "SOFTWARE\\Orbeline\\Kelvo", "InstallDir"}, "error 1722", 0},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const auto [line, exit] = AsUser(cases[i].args);
    EXPECT_EQ(line, cases[i].line) << "row " << i;
    EXPECT_EQ(exit, cases[i].exit) << "row " << i;
  }
}

// A user's first HKEY_CURRENT_USER write makes the user's hive in the broker; on
// a nearly full disk that fails with ERROR_DISK_FULL, and the broker every user
// reads the machine's hive through serves on.
TEST_F(RegistryBroker, AUsersFirstWriteOnANearlyFullDiskFailsAndTheBrokerServesOn) {
  if (!m_user.Available()) GTEST_SKIP() << "needs root to make a second user";
  ob_test::CSmallDisk disk(16u << 20);
  if (!disk.Available()) GTEST_SKIP() << "needs root to mount a small disk";
  ob_test::CMachineRoot machine(disk.Path() / "machine");
  ASSERT_EQ(::chmod(machine.Path().c_str(), 0755), 0);
  SetText(L"SOFTWARE\\Orbeline\\Kelvo", L"InstallDir", L"/opt/kelvo");
  const std::vector<std::string> read = {"read", "SOFTWARE\\Orbeline\\Kelvo", "InstallDir"};
  ASSERT_EQ(AsUser(read).first, "/opt/kelvo");
  // Room for one more page at a time: at some size the database's files fit and
  // the hive's signal page does not.
  int full = 0;
  bool made = false;
  for (std::size_t i = 0; i < 48 && !made; ++i) {
    disk.Fill(i * 4096);
    const auto [line, exit] = AsUser({"--hkcu", "set", "Software\\Orbeline\\Kelvo", "Run", "x"});
    EXPECT_TRUE(exit == 0 || exit == (ERROR_DISK_FULL & 0xFF)) << "row " << i << ": " << exit;
    full += exit != 0 ? 1 : 0;
    made = exit == 0;
    EXPECT_EQ(AsUser(read).first, "/opt/kelvo") << "row " << i << ": the broker did not serve on";
    disk.Unfill();
  }
  EXPECT_GT(full, 0);
  EXPECT_TRUE(made);
  EXPECT_EQ(AsUser({"--hkcu", "set", "Software\\Orbeline\\Kelvo", "Run", "y"}).second, 0);
  EXPECT_EQ(AsUser({"--hkcu", "read", "Software\\Orbeline\\Kelvo", "Run"}).first, "y");
}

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

// Each ordinary user keeps a hive of their own through the broker: written,
// read back, listed and deleted by its user, unseen by another, kept in a file
// of the machine accounts, and chosen by the connection's user whatever key
// number a request names.
TEST_F(RegistryBroker, EachUserReadsAndWritesOnlyTheirOwnCurrentUserHive) {
  if (!m_user.Available()) GTEST_SKIP() << "needs root to make a second user";
  ob_test::CTestUser other;
  ASSERT_TRUE(other.Available());
  ASSERT_EQ(::chmod(m_root.c_str(), 0755), 0);
  SetText(L"SOFTWARE\\Orbeline\\Kelvo", L"InstallDir", L"/opt/kelvo");
  const std::string product = "Software\\Orbeline\\Kelvo";
  struct SCase {
    const ob_test::CTestUser& user;
    std::vector<std::string> args;
    std::string line;
    int exit;
  };
  const std::vector<SCase> cases = {
      {m_user, {"--hkcu", "set", product, "Run", "/opt/kelvo/client"}, "", 0},
      {m_user, {"--hkcu", "set", product, "Hide", "1"}, "", 0},
      {m_user, {"--hkcu", "set", product, "Secret", "mine"}, "", 0},
      {m_user, {"--hkcu", "read", "software\\orbeline\\kelvo\\", "run"}, "/opt/kelvo/client", 0},
      {m_user, {"--hkcu", "values", product}, "Run,Hide,Secret,count=3", 0},
      {m_user, {"--hkcu", "list", "Software\\Orbeline"}, "Kelvo,values=0", 0},
      // The other user sees none of it, and keeps the same names apart.
      {other, {"--hkcu", "read", product, "Run"}, "error 2", 0},
      {other, {"--hkcu", "list", "Software"}, "error 2", 0},
      {other, {"--hkcu", "set", product, "Run", "/home/other/client"}, "", 0},
      {other, {"--hkcu", "read", product, "Run"}, "/home/other/client", 0},
      {m_user, {"--hkcu", "read", product, "Run"}, "/opt/kelvo/client", 0},
      // No key number reaches another user's hive: the broker picks the hive.
      {other, {"probe", "Secret", "64"}, "none", 0},
      {m_user, {"probe", "Secret", "64"}, "seen 4", 0},
      // Deleting a value, then the key.
      {m_user, {"--hkcu", "delvalue", product, "Hide"}, "ok", 0},
      {m_user, {"--hkcu", "delvalue", product, "Hide"}, "error 2", 0},
      {m_user, {"--hkcu", "values", product}, "Run,Secret,count=2", 0},
      {m_user, {"--hkcu", "delkey", "Software\\Orbeline"}, "error 5", 0},  // it has a subkey
      {m_user, {"--hkcu", "delkey", product}, "ok", 0},
      {m_user, {"--hkcu", "read", product, "Run"}, "error 2", 0},
      {other, {"--hkcu", "read", product, "Run"}, "/home/other/client", 0},
      // The machine's hive stays read-only, for requests made by hand too
      // (making a key, setting and deleting a value, deleting a key).
      {m_user, {"set", "SOFTWARE\\Orbeline\\Kelvo", "InstallDir", "/tmp/evil"}, "", 5},
      {m_user, {"forge", "6"}, "status 5", 0},
      {m_user, {"forge", "7"}, "status 5", 0},
      {m_user, {"forge", "8"}, "status 5", 0},
      {m_user, {"forge", "9"}, "status 5", 0},
      // ... where a request on the user's hive goes through.
      {m_user, {"forge", std::to_string(0x100 | 7)}, "status 0", 0},
      {m_user, {"--hkcu", "big", "", "Forged"}, "size 1 sum 120", 0},
      {m_user, {"read", "SOFTWARE\\Orbeline\\Kelvo", "InstallDir"}, "/opt/kelvo", 0},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const auto [line, exit] = As(cases[i].user, cases[i].args);
    EXPECT_EQ(line, cases[i].line) << "case " << i;
    EXPECT_EQ(exit, cases[i].exit) << "case " << i;
  }

  // The hives are files of the machine's accounts, out of their users' reach.
  for (const ob_test::CTestUser* user : {&m_user, &other}) {
    const std::filesystem::path hive = m_root / "registry" / ("user-" + user->UidText() + ".db");
    struct stat st {};
    ASSERT_EQ(::stat(hive.c_str(), &st), 0) << hive;
    EXPECT_EQ(st.st_uid, ::geteuid());
    EXPECT_EQ(st.st_mode & 0077, 0u);
    EXPECT_EQ(As(*user, {"raw", hive.native()}).first, "error 13");
  }
  HKEY machine = nullptr;
  ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, nullptr, 0, KEY_READ, &machine), 0);
  EXPECT_EQ(RegQueryValueExW(machine, L"Forged", nullptr, nullptr, nullptr, nullptr), ERROR_FILE_NOT_FOUND);
  RegCloseKey(machine);
  // The machine account's own HKEY_CURRENT_USER is a file apart, as before.
  HKEY mine = nullptr;
  EXPECT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, L"Software\\Orbeline\\Kelvo", 0, KEY_READ, &mine), ERROR_FILE_NOT_FOUND);
}

// One user's hive is bounded in the size of a value, its whole size, its keys
// and their depth; a write past a bound is refused with ERROR_NOT_ENOUGH_QUOTA
// and what was stored stays.
TEST_F(RegistryBroker, ACurrentUserHiveIsBoundedAndKeepsWhatItHolds) {
  if (!m_user.Available()) GTEST_SKIP() << "needs root to make a second user";
  ASSERT_EQ(::chmod(m_root.c_str(), 0755), 0);
  SetText(L"SOFTWARE\\Orbeline\\Kelvo", L"InstallDir", L"/opt/kelvo");
  const auto quota = " error " + std::to_string(ERROR_NOT_ENOUGH_QUOTA);
  const std::string value = std::to_string(platform::registry::kUserHiveLimits.maxValue);
  const std::string pastValue = std::to_string(platform::registry::kUserHiveLimits.maxValue + 1);

  ASSERT_EQ(AsUser({"--hkcu", "set", "Software\\Kept", "Run", "/opt/kelvo/client"}).second, 0);
  // A value past its bound, and one past a request's frame.
  EXPECT_EQ(AsUser({"--hkcu", "fill", "Software\\Big", pastValue, "1"}).first, "set 0" + quota);
  EXPECT_EQ(AsUser({"--hkcu", "fill", "Software\\Big", "2000000", "1"}).first, "set 0" + quota);
  // The hive's size: values of the largest size until one is refused.
  const std::string filled = AsUser({"--hkcu", "fill", "Software\\Big", value, "64"}).first;
  ASSERT_TRUE(filled.starts_with("set ") && filled.ends_with(quota)) << filled;
  const unsigned stored = static_cast<unsigned>(std::stoul(filled.substr(4)));
  EXPECT_GE(stored, 12u);
  EXPECT_LE(stored * platform::registry::kUserHiveLimits.maxValue, std::size_t{platform::registry::kUserHiveLimits.maxBytes});
  // Every value set before the refusal is there; the refused one is not.
  const auto [names, exit] = AsUser({"--hkcu", "values", "Software\\Big"});
  EXPECT_TRUE(names.ends_with(",count=" + std::to_string(stored))) << names;
  EXPECT_EQ(AsUser({"--hkcu", "big", "Software\\Big", "f" + std::to_string(stored - 1)}).first,
            "size " + value + " sum " + std::to_string(0x5AULL * platform::registry::kUserHiveLimits.maxValue));
  EXPECT_EQ(AsUser({"--hkcu", "read", "Software\\Big", "f" + std::to_string(stored)}).first, "error 2");
  EXPECT_EQ(AsUser({"--hkcu", "read", "Software\\Kept", "Run"}).first, "/opt/kelvo/client");
  // Deleting makes room again.
  EXPECT_EQ(AsUser({"--hkcu", "delvalue", "Software\\Big", "f0"}).first, "ok");
  EXPECT_EQ(AsUser({"--hkcu", "fill", "Software\\Big", value, "1"}).first, "set 1");

  // A key too deep is refused with none of its path made.
  std::string deep = "Deep";
  for (std::size_t i = 1; i <= platform::registry::kUserHiveLimits.maxDepth; ++i) deep += "\\d";
  EXPECT_EQ(AsUser({"--hkcu", "set", deep, "Run", "x"}).second, static_cast<int>(ERROR_NOT_ENOUGH_QUOTA & 0xFF));
  EXPECT_EQ(AsUser({"--hkcu", "list", "Deep"}).first, "error 2");
  deep.erase(deep.rfind('\\'));
  EXPECT_EQ(AsUser({"--hkcu", "set", deep, "Run", "x"}).second, 0) << "at the bound";

  // The count of keys (with the room the values took given back): made until
  // refused, and the hive still answers.
  EXPECT_EQ(AsUser({"--hkcu", "delkey", "Software\\Big"}).first, "ok");
  const std::string made = AsUser({"--hkcu", "keys", "Software\\Many", "5000"}).first;
  ASSERT_TRUE(made.starts_with("made ") && made.ends_with(quota)) << made;
  EXPECT_GT(std::stoul(made.substr(5)), 4000u);
  EXPECT_EQ(AsUser({"--hkcu", "keys", "Software\\More", "1"}).first, "made 0" + quota);
  EXPECT_EQ(AsUser({"--hkcu", "list", "Software\\More"}).first, "error 2") << "no part of the path made";
  EXPECT_EQ(AsUser({"--hkcu", "read", "Software\\Kept", "Run"}).first, "/opt/kelvo/client");
}

// A user who opens as many connections as it may, each announcing a whole frame
// and then sending it a byte at a time, holds them only for the time one request
// may take: then the broker closes them, and meanwhile another user is served
// at once.
TEST_F(RegistryBroker, TricklingRequestsAreClosedAndOthersServed) {
  if (!m_user.Available()) GTEST_SKIP() << "needs root to make a second user";
  ASSERT_EQ(::chmod(m_root.c_str(), 0755), 0);
  SetText(L"SOFTWARE\\Orbeline\\Kelvo", L"InstallDir", L"/opt/kelvo");
  ASSERT_EQ(AsUser({"read", "SOFTWARE\\Orbeline\\Kelvo", "InstallDir"}).first, "/opt/kelvo");
  const std::string path = platform::registry::BrokerSocketPath();
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  const pid_t trickler = ::fork();
  ASSERT_GE(trickler, 0);
  if (trickler == 0) {
    ::close(ready[0]);
    if (::setgid(m_user.Uid()) != 0 || ::setuid(m_user.Uid()) != 0) ::_exit(100);
    std::vector<int> open;
    for (int i = 0; i < 16; ++i) {
      const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
      sockaddr_un address{};
      address.sun_family = AF_UNIX;
      std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
      const unsigned char header[4] = {0x00, 0x00, 0x10, 0x00};  // a frame of 1 MiB
      if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
          ::send(fd, header, sizeof header, MSG_NOSIGNAL) != 4) {
        ::_exit(101);
      }
      open.push_back(fd);
    }
    [[maybe_unused]] const auto n = ::write(ready[1], "r", 1);
    const int closed = ob_test::TrickleUntilClosed(open, std::chrono::milliseconds(200));
    ::_exit(closed);
  }
  ::close(ready[1]);
  char byte = 0;
  ASSERT_EQ(::read(ready[0], &byte, 1), 1);
  ::close(ready[0]);
  ob_test::CTestUser other;
  ASSERT_TRUE(other.Available());
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(As(other, {"read", "SOFTWARE\\Orbeline\\Kelvo", "InstallDir"}).first, "/opt/kelvo");
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
  int status = 0;
  ASSERT_EQ(::waitpid(trickler, &status, 0), trickler);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 16) << "connections the broker closed";
}

}  // namespace
