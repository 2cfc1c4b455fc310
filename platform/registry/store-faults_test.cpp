// The registry's store on a full disk and after losing committed changes: a
// store made with little room left fails with ERROR_DISK_FULL and never faults;
// a write that does not fit says the disk is full and loses nothing before it;
// a write-ahead log damaged after the writer died is reported once, with the
// numbers of the last change kept and the last one committed.
#include <array>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "platform/base/errors.h"
#include "platform/base/testing/fault-kit.h"
#include "platform/base/testing/machine-root.h"
#include "platform/eventlog/eventlog.h"
#include "platform/registry/registry.h"

namespace {

namespace fs = std::filesystem;

LSTATUS SetDword(const char* path, const char* name, DWORD value, HKEY root = HKEY_LOCAL_MACHINE) {
  HKEY key = nullptr;
  LSTATUS e = RegCreateKeyExA(root, path, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr);
  if (e != ERROR_SUCCESS) return e;
  e = RegSetValueExA(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof value);
  RegCloseKey(key);
  return e;
}

// Whatever room is left, making the store and its first key either works or
// fails with ERROR_DISK_FULL: no signal, no other code.
TEST(RegistryStoreFaults, StoreMadeOnANearlyFullDiskFailsWithDiskFull) {
  ob_test::CSmallDisk disk(16u << 20);
  if (!disk.Available()) GTEST_SKIP() << "needs root to mount a small disk";
  const auto freeSizes = std::to_array<std::uint64_t>({0, 4096, 8192, 12288, 16384, 20480, 28672, 36864, 45056, 53248,
                                                       65536, 81920, 98304, 131072});
  int failed = 0, made = 0;
  for (std::size_t i = 0; i < freeSizes.size(); ++i) {
    ob_test::CMachineRoot root(disk.Path() / ("m" + std::to_string(i)));
    fs::create_directories(root.Path() / "registry");
    disk.Fill(freeSizes[i]);
    const LSTATUS e = SetDword("SOFTWARE\\Orbeline\\Kelvo", "Port", 3802);
    EXPECT_TRUE(e == ERROR_SUCCESS || e == ERROR_DISK_FULL) << "row " << i << ": " << e;
    (e == ERROR_SUCCESS ? made : failed) += 1;
    disk.Unfill();
  }
  EXPECT_GT(failed, 0);
}

// A write that does not fit fails with ERROR_DISK_FULL; what was written before
// stays, and once room is made writes go on.
TEST(RegistryStoreFaults, WriteOnAFullDiskSaysSoAndKeepsEarlierValues) {
  ob_test::CSmallDisk disk(8u << 20);
  if (!disk.Available()) GTEST_SKIP() << "needs root to mount a small disk";
  ob_test::CMachineRoot root(disk.Path() / "machine");
  ASSERT_EQ(SetDword("SOFTWARE\\Orbeline\\Kelvo", "Before", 1), ERROR_SUCCESS);
  HKEY key = nullptr;
  ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Orbeline\\Kelvo", 0, KEY_ALL_ACCESS, &key), ERROR_SUCCESS);
  disk.Fill(0);
  const std::string big(512 * 1024, 'b');
  LSTATUS e = ERROR_SUCCESS;
  for (int i = 0; i < 20 && e == ERROR_SUCCESS; ++i) {
    e = RegSetValueExA(key, ("Big" + std::to_string(i)).c_str(), 0, REG_BINARY,
                       reinterpret_cast<const BYTE*>(big.data()), static_cast<DWORD>(big.size()));
  }
  EXPECT_EQ(e, ERROR_DISK_FULL);
  DWORD value = 0, size = sizeof value;
  EXPECT_EQ(RegQueryValueExA(key, "Before", nullptr, nullptr, reinterpret_cast<BYTE*>(&value), &size), ERROR_SUCCESS);
  EXPECT_EQ(value, 1u);
  disk.Unfill();
  EXPECT_EQ(SetDword("SOFTWARE\\Orbeline\\Kelvo", "After", 2), ERROR_SUCCESS);
  RegCloseKey(key);
}

// Committed changes lost with a damaged write-ahead log: the next process that
// opens the store reports it once, as an event of the machine with the two
// change numbers, and goes on with what the database holds.
TEST(RegistryStoreFaults, LostCommittedChangesAreReported) {
  ob_test::CMachineRoot root({.prefix = "regrollback"});
  constexpr int kRounds = 10;
  int detected = 0;
  for (int round = 0; round < kRounds; ++round) {
    ob_test::CMachineRoot machine(root.Path() / ("m" + std::to_string(round)));
    // A writer in a child commits values until it is killed; its log is then
    // damaged after the first frames, as a cut or garbled file leaves it.
    // HKEY_USERS: a store of this process alone, no broker holds it open.
    const auto run = ob_test::RunAndKill(
        [](const auto& ack) {
          for (DWORD i = 0;; ++i) {
            if (SetDword("Flood", ("v" + std::to_string(i)).c_str(), i, HKEY_USERS) == ERROR_SUCCESS) ack(i);
          }
        },
        ob_test::RandomDelay(std::chrono::milliseconds(300), std::chrono::milliseconds(600)));
    ASSERT_GT(run.acknowledged.size(), 0u) << "round " << round << ", in this process: "
                                            << SetDword("Probe", "x", 1, HKEY_USERS);
    const fs::path wal = machine.Path() / "registry" / "users.db-wal";
    ASSERT_TRUE(fs::exists(wal)) << "round " << round;
    ob_test::GarbleFile(wal, 32 + 24 + 4096 + 24 + 100, 64);

    DWORD count = 0;
    HKEY key = nullptr;
    if (RegOpenKeyExA(HKEY_USERS, "Flood", 0, KEY_READ, &key) == ERROR_SUCCESS) {
      RegQueryInfoKeyA(key, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &count, nullptr, nullptr, nullptr,
                       nullptr);
      RegCloseKey(key);
    }
    const auto events = platform::ReadEventLog(L"Registry");
    if (count >= run.acknowledged.size()) {
      EXPECT_TRUE(events.empty()) << "round " << round << ": nothing was lost";
      continue;
    }
    ++detected;
    ASSERT_EQ(events.size(), 1u) << "round " << round << ": " << count << " of " << run.acknowledged.size() << " kept";
    EXPECT_EQ(events[0].type, EVENTLOG_ERROR_TYPE);
    ASSERT_EQ(events[0].strings.size(), 1u);
    const std::wstring& text = events[0].strings[0];
    EXPECT_NE(text.find(L"was rolled back: its last change is "), std::wstring::npos) << round;
    EXPECT_NE(text.find(L" had been committed."), std::wstring::npos) << round;
    // The store goes on: a new write is kept.
    EXPECT_EQ(SetDword("Flood", "after", 1, HKEY_USERS), ERROR_SUCCESS);
  }
  EXPECT_GT(detected, 0) << "no round lost a committed change";
}

}  // namespace
