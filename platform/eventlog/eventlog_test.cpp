/*
 * Writes events through the Windows calls and reads them back with ReadEventLog, or edits the log
 * file directly to see what the reader makes of damage. The fixture tests cover the round trip,
 * refused arguments and garbled records; the EventLogFaults tests bring in a full disk and writers
 * killed at work. Report and Ids carry most of this: one writes an event known by its id, the
 * other lists the ids that can be read, so a lost or surplus record shows up as a difference
 * between id lists.
 */
#include "platform/eventlog/eventlog.h"

#include <algorithm>
#include <array>
#include <set>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <fstream>
#include <string>
#include <vector>

#include <unistd.h>

#include <gtest/gtest.h>

#include "platform/base/errors.h"
#include "platform/base/system.h"
#include "platform/kernel/kernel.h"
#include "platform/base/testing/fault-kit.h"
#include "platform/base/testing/machine-root.h"

namespace {

class EventLog : public ::testing::Test {
 protected:
  // googletest builds a new fixture for each test, so each one starts with a root of its own and
  // sees no log of another test.
  ob_test::CMachineRoot m_root{{.prefix = "evt"}};
};

TEST_F(EventLog, ReportsReadBackInOrderWithTheirFields) {
  const std::wstring source = L"Integrity Checker Service";
  HANDLE h = RegisterEventSourceW(nullptr, source.c_str());
  ASSERT_NE(h, nullptr) << GetLastError();
  struct Case {
    WORD type;
    DWORD id;
    std::vector<std::wstring> strings;
    std::string data;
  };
  // The rows take the format to its edges: no data, no strings, a lone surrogate and data holding
  // a zero byte. The surrogate comes back unchanged because strings are stored as one 32-bit
  // number per wchar_t, not as UTF-8. The data's length 3 is given explicitly, since the text
  // would otherwise end at its first zero.
  const auto cases = std::to_array<Case>({
      {EVENTLOG_SUCCESS, 0, {L"started"}, ""},
      {EVENTLOG_ERROR_TYPE, 0xC0000010, {L"disk", L"\u0444\u0430\u0439\u043b", std::wstring(1, wchar_t(0xD800))}, ""},
      {EVENTLOG_WARNING_TYPE, 7, {}, std::string("\0\1\2", 3)},
  });
  FILETIME before{};
  GetSystemTimeAsFileTime(&before);
  for (const Case& c : cases) {
    std::vector<LPCWSTR> strings;
    // These pointers lead into the strings of `cases`, which outlive the call.
    for (const auto& s : c.strings) strings.push_back(s.c_str());
    ASSERT_TRUE(ReportEventW(h, c.type, 3, c.id, nullptr, static_cast<WORD>(strings.size()), static_cast<DWORD>(c.data.size()),
                             strings.empty() ? nullptr : strings.data(),
                             c.data.empty() ? nullptr : const_cast<char*>(c.data.data())))
        << GetLastError();
  }
  // Deregistered before reading: the reader needs only the source's name, not a handle.
  ASSERT_TRUE(DeregisterEventSource(h));

  const auto records = platform::ReadEventLog(source);
  ASSERT_EQ(records.size(), cases.size());
  // Joins the two halves into one 64-bit number, because the low half alone wraps round and cannot
  // be compared.
  const auto stamp = [](const FILETIME& t) { return (ULONGLONG(t.dwHighDateTime) << 32) | t.dwLowDateTime; };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    EXPECT_EQ(records[i].type, cases[i].type) << "row " << i;
    EXPECT_EQ(records[i].category, 3) << "row " << i;
    EXPECT_EQ(records[i].eventId, cases[i].id) << "row " << i;
    EXPECT_EQ(records[i].processId, static_cast<DWORD>(::getpid())) << "row " << i;
    EXPECT_EQ(records[i].strings, cases[i].strings) << "row " << i;
    EXPECT_EQ(std::string(records[i].data.begin(), records[i].data.end()), cases[i].data) << "row " << i;
    EXPECT_GE(stamp(records[i].timeGenerated), stamp(before)) << "row " << i;
  }

  // A record cut short by a killed writer is not read; the whole ones are.
  std::ofstream(platform::EventLogPath(source), std::ios::app | std::ios::binary) << "KLEV\x40\0\0\0abc";
  // The added tail is shorter than the 16 bytes of a head and a trailer, so the reader's loop ends
  // before parsing it.
  EXPECT_EQ(platform::ReadEventLog(source).size(), cases.size());
}

TEST_F(EventLog, BadHandlesAndArgumentsAreRefused) {
  HANDLE h = RegisterEventSourceW(nullptr, L"../escape");
  ASSERT_NE(h, nullptr);
  LPCWSTR one[] = {L"x"};
  ASSERT_TRUE(ReportEventW(h, EVENTLOG_INFORMATION_TYPE, 0, 1, nullptr, 1, 0, one, nullptr));
  // The file name becomes "%2E.%2Fescape.evt": a dot is escaped only in first place and a slash
  // always, so the path stays in the eventlog folder.
  EXPECT_EQ(platform::EventLogPath(L"../escape").parent_path(), m_root.Path() / "eventlog");
  EXPECT_TRUE(std::filesystem::exists(platform::EventLogPath(L"../escape")));

  struct Case {
    const char* what;
    std::function<bool()> call;
    DWORD error;
  };
  int notAHandle = 0;
  // The rows share `h` and depend on their order. The first needs it registered, because
  // ReportEventW checks the handle before the strings; the last two run after it has been
  // deregistered.
  const auto cases = std::to_array<Case>({
      {"strings announced but missing",
       [&] { return ReportEventW(h, EVENTLOG_ERROR_TYPE, 0, 1, nullptr, 2, 0, nullptr, nullptr) != FALSE; },
       ERROR_INVALID_PARAMETER},
      {"an unknown handle",
       [&] { return ReportEventW(&notAHandle, EVENTLOG_ERROR_TYPE, 0, 1, nullptr, 0, 0, nullptr, nullptr) != FALSE; },
       ERROR_INVALID_HANDLE},
      {"a source closed as a kernel handle", [&] { return CloseHandle(h) != FALSE; }, ERROR_INVALID_HANDLE},
      {"a kernel handle as a source",
       [&] {
         HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
         const BOOL reported = ReportEventW(event, EVENTLOG_ERROR_TYPE, 0, 1, nullptr, 0, 0, nullptr, nullptr);
         const DWORD error = GetLastError();
         CloseHandle(event);
         // Puts back the error of ReportEventW, which CloseHandle may have changed and which the
         // loop compares.
         SetLastError(error);
         return reported != FALSE;
       },
       ERROR_INVALID_HANDLE},
      {"a remote computer", [] { return RegisterEventSourceW(L"\\\\far", L"x") != nullptr; }, RPC_S_SERVER_UNAVAILABLE},
      {"no source name", [] { return RegisterEventSourceW(nullptr, L"") != nullptr; }, ERROR_INVALID_PARAMETER},
      {"deregistered twice", [&] { DeregisterEventSource(h); return DeregisterEventSource(h) != FALSE; },
       ERROR_INVALID_HANDLE},
      {"reported after deregistering",
       [&] { return ReportEventW(h, EVENTLOG_ERROR_TYPE, 0, 1, nullptr, 0, 0, nullptr, nullptr) != FALSE; },
       ERROR_INVALID_HANDLE},
  });
  for (std::size_t i = 0; i < cases.size(); ++i) {
    // Cleared so that an error left by the row before cannot pass for this row's, as several rows
    // expect the same one.
    SetLastError(0);
    EXPECT_FALSE(cases[i].call()) << "row " << i << ": " << cases[i].what;
    EXPECT_EQ(GetLastError(), cases[i].error) << "row " << i << ": " << cases[i].what;
  }
  // A source that never reported has no file; the stream yields no bytes and the result is empty
  // rather than an error.
  EXPECT_EQ(platform::ReadEventLog(L"never").size(), 0u);
}

// `dataSize` only makes the record bigger. Its filler of 'd' bytes cannot be mistaken for a
// record's magic when the reader searches for the next one.
bool Report(HANDLE h, DWORD id, std::size_t dataSize = 0) {
  std::string data(dataSize, 'd');
  const std::wstring text = L"event " + std::to_wstring(id);
  LPCWSTR strings[] = {text.c_str()};
  return ReportEventW(h, EVENTLOG_INFORMATION_TYPE, 0, id, nullptr, 1, static_cast<DWORD>(data.size()), strings,
                      data.empty() ? nullptr : data.data()) != FALSE;
}

std::vector<DWORD> Ids(const std::wstring& source) {
  std::vector<DWORD> ids;
  for (const auto& r : platform::ReadEventLog(source)) ids.push_back(r.eventId);
  return ids;
}

std::string FileBytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Whatever damages one record, the records after it are read.
TEST_F(EventLog, DamagedRecordsAreSkippedAndLaterOnesRead) {
  const std::wstring source = L"damage";
  HANDLE h = RegisterEventSourceW(nullptr, source.c_str());
  ASSERT_NE(h, nullptr);
  ASSERT_TRUE(Report(h, 1));
  // The file size after each report marks the record borders: record 2 covers the bytes from `one`
  // up to `two`, and record 3 starts at `two`.
  const auto one = std::filesystem::file_size(platform::EventLogPath(source));
  ASSERT_TRUE(Report(h, 2));
  const auto two = std::filesystem::file_size(platform::EventLogPath(source));
  ASSERT_TRUE(Report(h, 3));
  const std::string whole = FileBytes(platform::EventLogPath(source));
  const std::string second = whole.substr(one, two - one);

  struct Case {
    const char* what;
    std::function<std::string()> damaged;  // the file's bytes, record 2 damaged
  };
  // XOR with a nonzero mask is sure to change the byte. Offsets count from the start of record 2:
  // 0 to 3 hold the magic, 4 to 7 the length, lowest byte first, and the last eight bytes the
  // repeated length and the end mark.
  const auto garbled = [&](std::size_t offset) {
    std::string b = whole;
    b[one + offset] = static_cast<char>(b[one + offset] ^ 0x5A);
    return b;
  };
  // Record 2 has a body of 64 bytes. Garbling offset 4 turns that length into 26, so the trailer
  // is looked for inside the body and does not match; garbling offset 6 makes it 5898304, far past
  // the end of the file. In the cut rows the missing bytes are taken from record 3, the check
  // fails, and the search for the next magic finds record 3 whole.
  const auto cases = std::to_array<Case>({
      {"its length too large", [&] { return garbled(6); }},
      {"its length too small", [&] { return garbled(4); }},
      {"its magic", [&] { return garbled(0); }},
      {"its trailing length", [&] { return garbled(second.size() - 8); }},
      {"its end mark", [&] { return garbled(second.size() - 1); }},
      {"cut short by a killed writer, later records appended",
       [&] { return whole.substr(0, one) + second.substr(0, second.size() / 2) + whole.substr(two); }},
      {"cut just after its magic", [&] { return whole.substr(0, one) + second.substr(0, 5) + whole.substr(two); }},
      {"only its head left", [&] { return whole.substr(0, one) + second.substr(0, 8) + whole.substr(two); }},
  });
  for (std::size_t i = 0; i < cases.size(); ++i) {
    {
      // Truncating starts each row from fresh bytes, without the damage or the event 4 of the row
      // before. The block closes the stream, so the bytes are in the file before it is read.
      std::ofstream out(platform::EventLogPath(source), std::ios::binary | std::ios::trunc);
      out << cases[i].damaged();
    }
    EXPECT_EQ(Ids(source), (std::vector<DWORD>{1, 3})) << "row " << i << ": " << cases[i].what;
    // A writer after the damage appends whole records that are read too.
    ASSERT_TRUE(Report(h, 4)) << "row " << i;
    EXPECT_EQ(Ids(source), (std::vector<DWORD>{1, 3, 4})) << "row " << i << ": " << cases[i].what;
  }
  DeregisterEventSource(h);
}

// A report that does not fit fails with ERROR_DISK_FULL and leaves no part of
// itself; once room is made, later reports are read back.
TEST(EventLogFaults, FullDiskCutsTheRecordBackAndLaterReportsAreRead) {
  ob_test::CSmallDisk disk(1u << 20);
  if (!disk.Available()) GTEST_SKIP() << "needs root to mount a small disk";
  // The root lies on the small disk, so the log file is what runs out of room.
  ob_test::CMachineRoot root(disk.Path() / "machine");
  const std::wstring source = L"full";
  HANDLE h = RegisterEventSourceW(nullptr, source.c_str());
  ASSERT_NE(h, nullptr);
  ASSERT_TRUE(Report(h, 1));
  const auto before = std::filesystem::file_size(platform::EventLogPath(source));
  disk.Fill(16 * 1024);
  for (int i = 0; i < 3; ++i) {
    SetLastError(0);
    EXPECT_FALSE(Report(h, 100 + i, 64 * 1024)) << "try " << i;
    EXPECT_EQ(GetLastError(), ERROR_DISK_FULL) << "try " << i;
    // The size is what proves the cut: the reader would skip a leftover fragment, so the ids alone
    // would not show it.
    EXPECT_EQ(std::filesystem::file_size(platform::EventLogPath(source)), before) << "try " << i;
  }
  disk.Unfill();
  std::vector<DWORD> expected{1};
  for (DWORD id = 2; id < 22; ++id) {
    ASSERT_TRUE(Report(h, id, 1024)) << id;
    expected.push_back(id);
  }
  EXPECT_EQ(Ids(source), expected);
  DeregisterEventSource(h);
}

// Writers killed at random moments lose no event they had acknowledged, and
// their cut records hide none written after them.
TEST(EventLogFaults, KilledWritersLoseNoAcknowledgedEvent) {
  ob_test::CMachineRoot root({.prefix = "evtkill"});
  const std::wstring source = L"killed";
  HANDLE h = RegisterEventSourceW(nullptr, source.c_str());
  ASSERT_NE(h, nullptr);
  constexpr int kRounds = 100;
  std::set<DWORD> acknowledged;
  int killed = 0;
  for (int round = 0; round < kRounds; ++round) {
    // Keeps the ids of different rounds apart as long as one round writes fewer than 100000
    // events.
    const DWORD base = static_cast<DWORD>(round) * 100000;
    const auto run = ob_test::RunAndKill(
        [&](const auto& ack) {
          // The loop has no end of its own; only the kill stops it, which is why the count of
          // killed rounds must equal kRounds.
          for (DWORD i = 0;; ++i) {
            // Acknowledged only after the report succeeded, so each acknowledged id must be in the
            // file. The large payload gives the kill more chance to land in the middle of a write.
            if (Report(h, base + i, 48 * 1024)) ack(base + i);
          }
        },
        ob_test::RandomDelay(std::chrono::microseconds(200), std::chrono::microseconds(5000)));
    killed += run.killed ? 1 : 0;
    for (auto n : run.acknowledged) acknowledged.insert(static_cast<DWORD>(n));
  }
  EXPECT_EQ(killed, kRounds);
  // Written after the last kill, possibly right behind a cut record, and they must be readable all
  // the same. A killed writer's file lock ends with its process, so these reports do not wait for
  // it.
  for (DWORD id = 1; id <= 5; ++id) {
    ASSERT_TRUE(Report(h, id));
    acknowledged.insert(id);
  }
  const auto ids = Ids(source);
  const std::set<DWORD> read(ids.begin(), ids.end());
  std::vector<DWORD> lost;
  // Compared in one direction only: a writer killed between writing and acknowledging leaves an
  // event that is read but was not acknowledged, and that is no loss. Both inputs are sets because
  // set_difference needs sorted ranges.
  std::set_difference(acknowledged.begin(), acknowledged.end(), read.begin(), read.end(), std::back_inserter(lost));
  // The message is evaluated only on failure, so lost.front() is not reached while `lost` is
  // empty.
  EXPECT_TRUE(lost.empty()) << lost.size() << " of " << acknowledged.size() << " acknowledged events lost, first "
                            << lost.front();
  DeregisterEventSource(h);
}

}  // namespace
