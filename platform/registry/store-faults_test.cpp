// The registry's store on a full disk and after losing committed changes: a
// store made with little room left fails with ERROR_DISK_FULL and never faults;
// a write that does not fit says the disk is full and loses nothing before it;
// a write-ahead log damaged after the writer died is reported once, with the
// numbers of the last change kept and the last one committed, also when the
// writer died copying the log into the database and left it unreadable.
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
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

// The latest version of each page of the committed frames of a write-ahead log,
// by page number.
std::map<std::uint32_t, std::string> CommittedPages(const fs::path& wal, std::uint32_t* pageSize) {
  std::ifstream in(wal, std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  auto be32 = [&](std::size_t at) {
    return static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at])) << 24 |
           static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at + 1])) << 16 |
           static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at + 2])) << 8 |
           static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at + 3]));
  };
  std::map<std::uint32_t, std::string> pages, pending;
  if (bytes.size() < 32) return pages;
  *pageSize = be32(8);
  for (std::size_t at = 32; at + 24 + *pageSize <= bytes.size(); at += 24 + *pageSize) {
    if (be32(at + 8) != be32(16) || be32(at + 12) != be32(20)) break;  // a frame of an earlier round
    pending[be32(at)] = bytes.substr(at + 24, *pageSize);
    if (be32(at + 4) != 0) {  // a commit frame
      for (auto& [page, data] : pending) pages[page] = std::move(data);
      pending.clear();
    }
  }
  return pages;
}

// What the next opening finds once the write-ahead log is damaged after its
// first frames, as a cut or garbled file leaves it: the key "Flood" of
// HKEY_USERS opened (or why not), its values, and the machine's events of the
// registry.
struct SReopened {
  LSTATUS opened;
  DWORD count;
  std::vector<platform::CEventRecord> events;
};

SReopened DamageTheLogAndReopen(const fs::path& wal) {
  ob_test::GarbleFile(wal, 32 + 24 + 4096 + 24 + 100, 64);
  SReopened found{ERROR_SUCCESS, 0, {}};
  HKEY key = nullptr;
  found.opened = RegOpenKeyExA(HKEY_USERS, "Flood", 0, KEY_READ, &key);
  if (found.opened == ERROR_SUCCESS) {
    RegQueryInfoKeyA(key, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &found.count, nullptr, nullptr,
                     nullptr, nullptr);
    RegCloseKey(key);
  }
  found.events = platform::ReadEventLog(L"Registry");
  return found;
}

// The one event a rolled back store gives: an error whose text names the last
// change kept and the last one committed (`committed`, a part of that text).
void ExpectTheRollbackReported(const std::vector<platform::CEventRecord>& events, const std::wstring& committed) {
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].type, EVENTLOG_ERROR_TYPE);
  ASSERT_EQ(events[0].strings.size(), 1u);
  const std::wstring& text = events[0].strings[0];
  EXPECT_NE(text.find(L"was rolled back: its last change is "), std::wstring::npos);
  EXPECT_NE(text.find(committed), std::wstring::npos);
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
        ob_test::RandomDelay(std::chrono::milliseconds(300), std::chrono::milliseconds(600)),
        ob_test::EKillAfter::kFirstAck);
    ASSERT_GT(run.acknowledged.size(), 0u) << "round " << round << ", in this process: "
                                            << SetDword("Probe", "x", 1, HKEY_USERS);
    const fs::path wal = machine.Path() / "registry" / "users.db-wal";
    ASSERT_TRUE(fs::exists(wal)) << "round " << round;
    const auto [opened, count, events] = DamageTheLogAndReopen(wal);
    if (count >= run.acknowledged.size()) {
      EXPECT_TRUE(events.empty()) << "round " << round << ": nothing was lost";
      continue;
    }
    ++detected;
    {
      SCOPED_TRACE("round " + std::to_string(round) + ": " + std::to_string(count) + " of " +
                   std::to_string(run.acknowledged.size()) + " kept (open: " + std::to_string(opened) + ")");
      ASSERT_NO_FATAL_FAILURE(ExpectTheRollbackReported(events, L" had been committed."));
    }
    // The store goes on: a new write is kept, unless the kill cut short the
    // copy of the log into the database and left it unreadable, which every
    // call then says.
    EXPECT_EQ(SetDword("Flood", "after", 1, HKEY_USERS), opened == ERROR_REGISTRY_CORRUPT ? ERROR_REGISTRY_CORRUPT
                                                                                         : ERROR_SUCCESS)
        << "round " << round;
  }
  EXPECT_GT(detected, 0) << "no round lost a committed change";
}

// A writer killed while it copied its write-ahead log into the database leaves
// the database part old, part new; with the log then damaged, the changes only
// the log held are gone, and the store reports it, whatever part was copied.
TEST(RegistryStoreFaults, ChangesLostWithACopyCutShortAreReported) {
  ob_test::CMachineRoot root({.prefix = "regtorn"});
  // The share of the log's pages copied before the kill, in percent.
  for (const std::size_t copied : {25u, 50u, 75u, 90u}) {
    ob_test::CMachineRoot machine(root.Path() / ("m" + std::to_string(copied)));
    const fs::path db = machine.Path() / "registry" / "users.db";
    constexpr DWORD kValues = 300;
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      // Half the values go into the database, the rest stay in the log; the
      // child ends as a killed one does, with its store open.
      for (DWORD i = 0; i < kValues; ++i) {
        if (i == kValues / 2) {
          sqlite3* own = nullptr;
          if (sqlite3_open(db.c_str(), &own) != SQLITE_OK ||
              sqlite3_exec(own, "PRAGMA wal_checkpoint(TRUNCATE)", nullptr, nullptr, nullptr) != SQLITE_OK) {
            ::_exit(2);
          }
          sqlite3_close(own);
        }
        if (SetDword("Flood", ("v" + std::to_string(i)).c_str(), i, HKEY_USERS) != ERROR_SUCCESS) ::_exit(1);
      }
      ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;

    // What a copy cut short leaves: the lowest-numbered pages of the log's
    // latest versions written over the database, in page order.
    const fs::path wal = machine.Path() / "registry" / "users.db-wal";
    std::uint32_t pageSize = 0;
    const auto pages = CommittedPages(wal, &pageSize);
    ASSERT_GT(pages.size(), 4u);
    {
      std::fstream out(db, std::ios::in | std::ios::out | std::ios::binary);
      std::size_t n = 0;
      for (const auto& [page, data] : pages) {
        if (n++ >= copied * pages.size() / 100) break;
        out.seekp(static_cast<std::streamoff>(page - 1) * pageSize);
        out.write(data.data(), static_cast<std::streamsize>(data.size()));
      }
    }
    const auto [opened, count, events] = DamageTheLogAndReopen(wal);
    {
      SCOPED_TRACE(std::to_string(copied) + ": " + std::to_string(count) + " of " + std::to_string(kValues) +
                   " kept (open: " + std::to_string(opened) + ")");
      ASSERT_NO_FATAL_FAILURE(
          ExpectTheRollbackReported(events, L", changes up to " + std::to_wstring(kValues + 1) + L" had been committed."));
    }
    // A database left unreadable says so on every call, and is reported once.
    const LSTATUS after = SetDword("Flood", "after", 1, HKEY_USERS);
    EXPECT_TRUE(opened == ERROR_SUCCESS ? after == ERROR_SUCCESS : after == ERROR_REGISTRY_CORRUPT)
        << copied << ": " << opened << ", then " << after;
    EXPECT_EQ(platform::ReadEventLog(L"Registry").size(), 1u) << copied;
  }
}

}  // namespace
