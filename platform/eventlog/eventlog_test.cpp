#include "platform/eventlog/eventlog.h"

#include <array>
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
#include "platform/base/testing/machine-root.h"

namespace {

class EventLog : public ::testing::Test {
 protected:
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
  const auto cases = std::to_array<Case>({
      {EVENTLOG_SUCCESS, 0, {L"started"}, ""},
      {EVENTLOG_ERROR_TYPE, 0xC0000010, {L"disk", L"\u0444\u0430\u0439\u043b", std::wstring(1, wchar_t(0xD800))}, ""},
      {EVENTLOG_WARNING_TYPE, 7, {}, std::string("\0\1\2", 3)},
  });
  FILETIME before{};
  GetSystemTimeAsFileTime(&before);
  for (const Case& c : cases) {
    std::vector<LPCWSTR> strings;
    for (const auto& s : c.strings) strings.push_back(s.c_str());
    ASSERT_TRUE(ReportEventW(h, c.type, 3, c.id, nullptr, static_cast<WORD>(strings.size()), static_cast<DWORD>(c.data.size()),
                             strings.empty() ? nullptr : strings.data(),
                             c.data.empty() ? nullptr : const_cast<char*>(c.data.data())))
        << GetLastError();
  }
  ASSERT_TRUE(DeregisterEventSource(h));

  const auto records = platform::ReadEventLog(source);
  ASSERT_EQ(records.size(), cases.size());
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
  EXPECT_EQ(platform::ReadEventLog(source).size(), cases.size());
}

TEST_F(EventLog, BadHandlesAndArgumentsAreRefused) {
  HANDLE h = RegisterEventSourceW(nullptr, L"../escape");
  ASSERT_NE(h, nullptr);
  LPCWSTR one[] = {L"x"};
  ASSERT_TRUE(ReportEventW(h, EVENTLOG_INFORMATION_TYPE, 0, 1, nullptr, 1, 0, one, nullptr));
  EXPECT_EQ(platform::EventLogPath(L"../escape").parent_path(), m_root.Path() / "eventlog");
  EXPECT_TRUE(std::filesystem::exists(platform::EventLogPath(L"../escape")));

  struct Case {
    const char* what;
    std::function<bool()> call;
    DWORD error;
  };
  int notAHandle = 0;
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
    SetLastError(0);
    EXPECT_FALSE(cases[i].call()) << "row " << i << ": " << cases[i].what;
    EXPECT_EQ(GetLastError(), cases[i].error) << "row " << i << ": " << cases[i].what;
  }
  EXPECT_EQ(platform::ReadEventLog(L"never").size(), 0u);
}

}  // namespace
